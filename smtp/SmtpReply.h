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
#include <QList>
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

// A reply as the dialogue judges it: its code as a number, its lines, and
// whether it is a reply at all. The dialogue never compares raw bytes.
struct SmtpReply
{
    enum class Form {
        Good,       // every line a reply line with the same code
        Garbled,    // a line that is no reply line (badLine)
        MixedCodes, // well-formed lines whose codes disagree (codes)
    };
    Form form = Form::Garbled;
    int code = 0;          // Good: the reply's code, e.g. 250; 0 otherwise
    QByteArrayList lines;  // each line without its line end
    QByteArray text;       // the reply as it came, line ends included
    bool ended = false;    // its last line ended (a complete reply)
    QByteArray badLine;    // Garbled: the first line that is no reply line
    QList<int> codes;      // MixedCodes: each code once, in the order it came

    // A well-formed reply carrying this code.
    bool is(int awaited) const { return form == Form::Good && code == awaited; }
};
SmtpReply readSmtpReply(const QByteArray &reply);

// The name we give in HELO (RFC 5321 4.1.4): the machine's fully qualified
// domain name where it has one, otherwise the address literal of our end of
// the connection, e.g. "[127.0.0.1]" or "[IPv6:::1]".
QString heloDomainFor(const QString &hostName, const QString &domainName, const QString &localAddress);
