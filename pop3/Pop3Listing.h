#pragma once

// Reading the mailbox's list without touching it (RFC 1939 7): the lines
// of the multi-line answers to UIDL, LIST and TOP, as pure functions that
// know no socket.
//
//   UIDL         +OK, then "msg uid" a line, then "."     (uid: 1 to 70
//                characters from 0x21 to 0x7E)
//   LIST         +OK, then "msg octets" a line, then "."
//   TOP msg 0    +OK, then the header's lines, the blank line (and no body
//                line, as 0 asks), then "."
//
// In a multi-line answer a line that starts with "." has one more put in
// front (RFC 1939 3); the line "." alone ends the answer.

#include <QByteArray>
#include <QString>

#include <optional>

// The line of a multi-line answer as the server meant it: one leading dot
// of a dot-stuffed line removed. Call it on every line but the ending ".".
QByteArray unstuffedLine(const QByteArray &line);

struct UidlLine
{
    qint64 message = 0;
    QString uid;
};

// "msg uid" (RFC 1939 7, UIDL): msg a whole number from 1, one or more
// blanks, then the uid. Anything else gives nothing.
std::optional<UidlLine> readUidlLine(const QByteArray &line);

struct ListLine
{
    qint64 message = 0;
    qint64 size = 0;
};

// "msg octets" (RFC 1939 5, LIST); anything after the size and a blank is
// ignored, as the RFC lets a server add text there.
std::optional<ListLine> readListLine(const QByteArray &line);

// Collects the header of one message from the lines of its TOP answer, up
// to a bound on the bytes it keeps: a header that is larger is still read
// through to its end (so the next answer is found), but only its beginning
// is kept, the line that crosses the bound cut there. Past the bound, the
// first From, Subject and Date fields met are still kept (each up to an
// eighth of the bound), so that no large header line before them makes
// them look missing. Lines after the blank line (a body the server sent
// although 0 lines were asked for) are not kept.
class HeaderCollector
{
public:
    explicit HeaderCollector(qsizetype maxKept) : m_maxKept(maxKept) {}

    // One line of the answer, already unstuffed, without its CRLF.
    void addLine(const QByteArray &line);
    // The beginning of a line too long for the connection to carry whole:
    // wholeBytes is its size with its CRLF. The header counts as cut.
    void addCutLine(const QByteArray &start, qint64 wholeBytes);

    // The header's lines as received (or cut), each ended by CRLF: at most
    // mostKept(bound) bytes.
    const QByteArray &header() const { return m_header; }
    static qsizetype mostKept(qsizetype maxKept) { return maxKept + 3 * fieldBound(maxKept); }
    // The header was larger than what was kept; headerBytes() is how large.
    bool truncated() const { return m_truncated; }
    qint64 headerBytes() const { return m_headerBytes; }
    // The blank line that ends the header has come.
    bool headerEnded() const { return m_ended; }

private:
    static qsizetype fieldBound(qsizetype maxKept) { return maxKept / 8; }
    void add(const QByteArray &line, qint64 wholeBytes);
    void keepPastBound(const QByteArray &line);

    qsizetype m_maxKept;
    QByteArray m_header;
    qint64 m_headerBytes = 0;
    bool m_truncated = false;
    bool m_ended = false;
    bool m_pastBound = false;   // a line did not fit: only the three fields are kept now
    unsigned m_fieldsSeen = 0;  // From, Subject, Date met (kept, or cut at the bound)
    bool m_keepingField = false; // the field being read past the bound is one of them
    qsizetype m_fieldKept = 0;  // its bytes kept so far
};
