#pragma once

// Reading the server's replies and naming ourselves in HELO.
//
// An SMTP reply (RFC 5321 4.2) is one or more lines, each ending in CR LF.
// Every line starts with the three-digit code; a hyphen after the code says
// that more lines follow, a blank (or nothing) marks the last line:
//
//   250-smtp.example.org greets you
//   250 8BITMIME
//
// Every line of a reply carries the same code, and the reply's code is the
// one on its last line (RFC 5321 4.2.1). A reply line is the three digits
// followed by a blank, a hyphen or the end of the line; "2200 hi" or "250x"
// is no reply line at all.
//
// Replies arrive in pieces of any size: a piece may hold half a reply or
// several replies, so bytes are collected in a buffer and taken off it one
// complete reply at a time.

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

// The length in bytes of the complete reply at the start of buffer, or 0
// when the reply is not complete yet. A bare LF is taken as a line end too.
// Only a well-formed "ddd-" line continues a reply: any other line ends it,
// so a garbled answer ends the wait and is judged as a whole.
qsizetype completeSmtpReplyLength(const QByteArray &buffer);

// A reply line may be 512 octets (RFC 5321 4.5.3.1.5); a server that sends
// this much without finishing its reply is sending garbage, and the client
// stops collecting rather than grow without end.
constexpr qsizetype SmtpMaxReplyLength = 64 * 1024;

// What a complete reply says.
struct SmtpReplyReading
{
    enum class Form {
        Good,       // every line a reply line with the same code
        Garbled,    // a line that is no reply line (badLine)
        MixedCodes, // well-formed lines whose codes disagree (codes)
    };
    Form form = Form::Garbled;
    QByteArray code;     // Good: the reply's code
    QByteArray badLine;  // Garbled: the first line that is no reply line, without its line end
    QByteArrayList codes; // MixedCodes: each code once, in the order it came
};
SmtpReplyReading readSmtpReply(const QByteArray &reply);

// The reply's code when the reply is well-formed, otherwise empty: a
// garbled or mixed reply carries no code to be judged by.
QByteArray smtpReplyCode(const QByteArray &reply);

// The name we give in HELO (RFC 5321 4.1.4): the machine's fully qualified
// domain name where it has one, otherwise the address literal of our end of
// the connection, e.g. "[127.0.0.1]" or "[IPv6:::1]".
QString heloDomainFor(const QString &hostName, const QString &domainName, const QString &localAddress);
