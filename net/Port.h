#pragma once

#include <QString>

#include <optional>

// Reads a port text strictly: optional blanks around a whole decimal number
// from minimum to 65535. Nothing else (fractions, signs, letters) passes.
std::optional<quint16> parsePort(const QString &text, int minimum = 1);
