#pragma once

// Quoted-printable decoding (RFC 2045 6.7) for the tests: how a receiving
// mail reader turns an encoded body back into bytes, written here apart
// from the composer so that it can judge it.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The bytes behind encoded text: "=XY" gives the byte 0xXY, '=' before a
// line break is a soft break and goes with it, everything else stays. An
// '=' followed by anything else gives a NUL byte, which no test's text holds,
// so malformed output cannot pass for the expected text. lineBreak is the
// break the text uses: CR LF on the wire, LF where a server stored it.
QByteArray quotedPrintableBytes(QByteArrayView encoded, QByteArrayView lineBreak = "\r\n");

// The same, read as UTF-8 text.
QString quotedPrintableText(QByteArrayView encoded, QByteArrayView lineBreak = "\r\n");
