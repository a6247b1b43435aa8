#pragma once

// Where tavrin-mail gets a password: the first line of a file, or the
// terminal with echo off. Standard input is left alone (send reads the
// message body from it).

#include <QString>

#include <optional>

// The file's first line, without its line end; nothing (and why) when the
// file cannot be read.
std::optional<QString> passwordFromFile(const QString &path, QString *problem);

// Asks on the controlling terminal without echoing what is typed; nothing
// when there is no terminal to ask on.
std::optional<QString> passwordFromTerminal(const QString &prompt);
