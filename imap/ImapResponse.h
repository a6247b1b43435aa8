#pragma once

// Reading what an IMAP server sends (RFC 9051 7, RFC 3501 7), pure: bytes
// in, facts out, no socket.
//
//   response     = "* " untagged data or status CRLF
//                | "+ " continuation text CRLF
//                | tag SP ("OK" | "NO" | "BAD") SP [ "[" code "]" SP ] text CRLF
//   a line may end in a literal "{n}" CRLF followed by n bytes of anything
//   (CR and LF included), after which the response goes on.
//
// Everything here is bounded: the framer never lets a response grow past
// the channel's bound, a literal announced larger than ImapLimits::maxLiteral
// ends the response at once (the connection cannot follow it and closes), and
// the parser refuses lists nested deeper than ImapLimits::maxDepth or holding
// more than ImapLimits::maxItems values.

#include <QByteArray>
#include <QList>

#include <vector>

namespace ImapLimits {
// The largest literal read: a header of three fields is far smaller, and a
// server announcing more is not followed (a hostile {2147483648} fails at
// once instead of being buffered).
constexpr qint64 maxLiteral = 1024 * 1024;
// The largest response: a literal and the lines around it.
constexpr qsizetype maxResponse = 2 * 1024 * 1024;
constexpr int maxDepth = 16;
constexpr int maxItems = 10000;
} // namespace ImapLimits

// The length of the complete response at the start of buffer (its literals
// and its final CRLF included), or 0 while incomplete. A response whose line
// announces a literal larger than ImapLimits::maxLiteral (or a count that is
// no number) ends with that line: the parser reports it, the session closes.
// Fits LineChannel::Framer.
qsizetype imapResponseLength(const QByteArray &buffer);

// One value of a response's data: an atom (also a section such as
// BODY[HEADER.FIELDS (FROM)], held whole), a number, a string (quoted or
// literal, as its bytes), NIL, or a parenthesised list.
struct ImapValue
{
    enum class Kind { Atom, Number, String, Nil, List };
    Kind kind = Kind::Nil;
    QByteArray text = {};  // Atom, String
    quint64 number = 0;    // Number
    std::vector<ImapValue> items = {}; // List

    bool isAtom(const char *upperName) const;
};

struct ImapResponse
{
    enum class Kind {
        Tagged,       // the end of a command: tag and status
        Untagged,     // "* ...": status (OK, NO, BAD, PREAUTH, BYE) or data
        Continuation, // "+ ...": the server waits for more of the command
    };
    enum class Problem {
        None,
        Empty,            // no line at all, or no CRLF at the end
        NoSpace,          // tag or "*" not followed by a space
        BadTag,           // a tag holding what no tag holds
        BadStatus,        // a tagged response without OK, NO or BAD
        UnclosedCode,     // "[" without "]"
        UnclosedQuote,    // a quoted string without its closing quote
        BadEscape,        // a backslash before something other than \ or "
        UnclosedList,     // "(" without ")"
        StrayParenthesis, // ")" with no list open
        TooDeep,          // lists nested deeper than ImapLimits::maxDepth
        TooManyItems,     // more than ImapLimits::maxItems values
        LiteralTooLarge,  // "{n}" past ImapLimits::maxLiteral, or no number
        LiteralShort,     // fewer bytes than the literal announced
        BadCharacter,     // a byte no atom holds (NUL, a control character)
    };

    Kind kind = Kind::Untagged;
    Problem problem = Problem::None;
    QByteArray tag = {};     // Tagged
    // The status word, upper-cased: OK, NO, BAD, PREAUTH, BYE; empty for data.
    QByteArray status = {};
    // The response code in brackets, its name upper-cased ("UIDVALIDITY"),
    // and its arguments read as values.
    QByteArray code = {};
    std::vector<ImapValue> codeData = {};
    // The human-readable text after the status (and code), as sent.
    QByteArray text = {};
    // Data: "* 23 EXISTS" has number 23 and keyword EXISTS; "* CAPABILITY
    // ..." has keyword CAPABILITY and no number (-1). The rest as values.
    qint64 number = -1;
    QByteArray keyword = {};
    std::vector<ImapValue> data = {};

    bool ok() const { return problem == Problem::None; }
    bool isStatus(const char *upperStatus) const { return status == upperStatus; }
    bool isBye() const { return kind == Kind::Untagged && status == "BYE"; }
};

ImapResponse parseImapResponse(const QByteArray &bytes);

// The first line of a response for a log: up to its CRLF, a literal's
// bytes left out (its "{n}" stays).
QByteArray imapFirstLine(const QByteArray &bytes);

// The capabilities named by a CAPABILITY response or code, upper-cased.
QList<QByteArray> imapCapabilities(const std::vector<ImapValue> &values);

// A string as a quoted string ("\"" and "\\" escaped); empty optional-like
// result (isNull) when it holds a byte a quoted string cannot carry (CR, LF,
// NUL, or any byte past 0x7F).
QByteArray imapQuoted(const QByteArray &text);
