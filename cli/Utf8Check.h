#pragma once

// Whether bytes read from a file or a terminal are UTF-8 text, so that
// tavrin-mail never sends a replacement character in place of what it was
// given (a password that is not the one typed, a body with bytes lost).

#include <QByteArray>

// Where the first byte that is not part of a well-formed UTF-8 sequence
// stands, or -1 (RFC 3629 4: no overlong forms, no surrogates, nothing past
// U+10FFFF).
qsizetype firstBadUtf8Byte(const QByteArray &bytes);
