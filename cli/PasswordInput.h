#pragma once

// Where tavrin-mail gets a password: the first line of a file, or the
// terminal with echo off. Standard input is left alone (send reads the
// message body from it).

#include <QString>

#include <optional>

// The longest password each protocol can carry, in UTF-8 bytes: POP3's
// command line is at most 255 octets with "PASS " and CR LF (RFC 2449 4);
// SMTP's AUTH PLAIN line at most 12288 (RFC 4954 4), with the user name and
// two NULs inside its base64.
qsizetype pop3PasswordLimit();
qsizetype smtpPasswordLimit(const QString &user);

// Why these bytes cannot go out as the password that was typed: empty, a NUL
// byte or a carriage return in it, not UTF-8 (a replaced byte would send
// another password), or longer than maxBytes. Empty when they can.
QString passwordProblem(const QByteArray &password, qsizetype maxBytes);

// The file's first line, without its line end; nothing (and why) when the
// file cannot be read or the line cannot be sent as it is.
std::optional<QString> passwordFromFile(const QString &path, qsizetype maxBytes, QString *problem);

// Asks on the controlling terminal without echoing what is typed; nothing
// (and why) when there is no terminal to ask on or the answer cannot be sent
// as it is.
std::optional<QString> passwordFromTerminal(const QString &prompt, qsizetype maxBytes, QString *problem);
