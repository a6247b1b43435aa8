#pragma once

// Composing the outgoing message: the envelope lines, the header block and
// the body, from what the user typed and a clock reading. No widget, no
// socket: everything here is a function of its arguments.
//
// Message data on the wire (RFC 5321 4.5.2, RFC 5322), one buffer:
//
//   From: <FromName>                      the header
//   Date: <date and time, RFC 5322>
//   X-Mailer: Quorlex v 2.x
//   To: <ToEmailAddress>
//   Subject: <EmailSubject>
//   [MIME-Version / Content-Type / Content-Transfer-Encoding]
//                                         empty line ending the header
//   <body, CR LF line ends, dot-stuffed>
//                                         one empty line
//   .                                     end of data
//
// A message whose every field is plain ASCII goes out with the five header
// lines alone. Text beyond ASCII turns on MIME: the body goes out as UTF-8
// in quoted-printable and the subject as RFC 2047 encoded words, because
// plain SMTP after HELO is a 7-bit channel (RFC 6152). A subject holding
// "=?" is encoded too, so that no reader decodes what only looks like an
// encoded word.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "smtp/SmtpFields.h"

struct ComposedMessage
{
    QString mailFromLine;
    QStringList rcptToLines;     // one a recipient, in the order typed
    // Everything sent after the server's 354, in one write: the header
    // block and the empty line ending it, the body (CR LF line ends,
    // quoted-printable when MIME is on, dot-stuffed) and its last CR LF,
    // one empty line, and "." CR LF. The body is encoded straight into it
    // from the typed text, so a large body costs this buffer and nothing
    // more.
    QByteArray messageData;
};

// Composes every text from the five inputs. Several recipients get one
// "rcpt to:" line each and are listed in the To header, separated by ", "
// (RFC 5322 3.4: an address list is separated by commas).
// Expects fields that smtpFieldProblem() found nothing wrong with.
ComposedMessage composeMessage(const QString &FromName, const QString &FromEmailAddress,
                               const QString &ToEmailAddress, const QString &EmailSubject,
                               const QString &EmailBodyOfMessage, const QDateTime &now);

// The same from a body that is already UTF-8 (checked: valid UTF-8), as
// read from a file or a pipe: it is encoded straight from its bytes, so a
// large body costs the bytes and the message data, nothing in between.
ComposedMessage composeMessageFromUtf8(const QString &FromName, const QString &FromEmailAddress,
                                       const QString &ToEmailAddress, const QString &EmailSubject,
                                       QByteArrayView utf8Body, const QDateTime &now);

// An RFC 5322 date-time: English day and month names whatever the locale,
// and the real offset from UTC at that moment, e.g.
// "Tue, 05 Sep 2000 14:03:07 -0600".
QString rfc5322Date(const QDateTime &moment);

// Doubles the dot at the start of every line, the first line included, so
// that no line of the body can end the data early (RFC 5321 4.5.2).
QString dotStuffed(const QString &text);

// Quoted-printable (RFC 2045 6.7) of the UTF-8 bytes of text whose line
// ends are CR LF. Lines stay within 76 characters through soft line breaks.
QString quotedPrintable(const QString &text);

// The subject as RFC 2047 "B" encoded words in UTF-8, folded so that every
// line of the Subject header stays within 76 characters. No word splits a
// character.
QString encodedSubject(const QString &subject);

// True when the text can go into a 7-bit message as it is: ASCII only, no
// control characters other than tab and line breaks, and no line longer
// than RFC 5322's 998 characters.
bool isPlainSevenBit(const QString &text);
