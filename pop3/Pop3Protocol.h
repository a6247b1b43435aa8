#pragma once

// The POP3 grammar this program speaks (RFC 1939), as pure functions that
// know no socket and no widget.
//
//   reply        = status [text] CRLF             (RFC 1939 3: one line)
//   status       = "+OK" / "-ERR"
//   stat-reply   = "+OK" SP count SP size [SP any] (RFC 1939 5, STAT)
//   command      = word [SP argument] CRLF         word: USER, PASS, STAT, QUIT
//
// Replies are framed on bytes: a reply is complete at its CRLF and pieces
// are joined until then. The text is decoded as UTF-8 once the line is whole.

#include <QByteArray>
#include <QString>

#include <optional>

// Reply framing works on the buffer of bytes received and not yet taken.
// Bytes after a line's CRLF stay in the buffer for the next reply.

// A line this long without its CRLF is no POP3 reply (RFC 1939 3 allows 512
// octets with the CRLF); past it the server is sending garbage, and the
// client stops collecting rather than grow without end.
constexpr qsizetype Pop3MaxReplyLength = 64 * 1024;

// The length of the first whole line of buffer, its CRLF included, or 0
// while no line is complete: the framer the session's channel uses.
qsizetype pop3ReplyLength(const QByteArray &buffer);

enum class Pop3Status {
    Ok,         // "+OK"
    Refused,    // "-ER", the start of "-ERR"
    Unexpected, // anything else
};

// Blanks (spaces only) removed at both ends, letters upper-cased, the first
// three characters judged: "+OK" or "-ER". Case does not matter.
Pop3Status pop3ReplyStatus(const QString &reply);

// A refusal of USER or PASS that says the server takes no login over an
// unencrypted connection, as Dovecot's "-ERR [AUTH] Plaintext
// authentication disallowed on non-secure (SSL/TLS) connections." does.
// The response code [AUTH] alone (RFC 3206 4) also comes with a wrong
// password, so the text must speak of plaintext, encryption, SSL or TLS.
bool refusesPlaintextLogin(const QString &reply);

// A command text that would make more than one command line on the wire.
bool holdsLineBreak(const QString &text);

struct MailboxStatistics
{
    qint64 messageCount = 0;
    qint64 mailboxSize = 0;
};

// What is wrong with a STAT answer that cannot be read, as facts.
struct StatProblem
{
    enum class Kind {
        NoNumbers,  // "+OK" alone, or "+OK " and nothing after
        BadStart,   // it does not begin with "+OK" and one blank
        NoSize,     // a count and no blank and size after it
        Missing,    // number: empty (two blanks, or a blank at the end)
        NotANumber, // number: not digits
        Negative,   // number: "-" and digits
        Signed,     // number: "+" and digits, which RFC 1939 does not allow
        TooLarge,   // number: past 2^53, more than any mailbox holds
    };
    enum class Number { Count, Size };

    Kind kind = Kind::BadStart;
    Number number = Number::Count; // which number, for the kinds that name one
    QString text = {};             // that number as the server sent it

    bool operator==(const StatProblem &) const = default;
};

// Reads "+OK count size" (RFC 1939 5, STAT). The count and the size are
// whole decimal numbers of digits only, at most 2^53, one blank after "+OK"
// and one between them; anything after the size and a blank is ignored, as
// the RFC lets a server add text there. Anything else gives nothing, and
// problem (when given) says what is wrong.
std::optional<MailboxStatistics> readStatReply(const QString &reply, StatProblem *problem = nullptr);

// The problem as a clause for the status log's line ("the message count
// "-3" is negative"), the number shortened to 30 characters.
QString statProblemLogText(const StatProblem &problem);
