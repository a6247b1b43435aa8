#pragma once

// What a message's header says: RFC 2047 encoded words in whatever charset
// iconv knows (UTF-8, ISO-8859-x, Windows-125x, KOI8-R, ISO-2022-JP,
// GB18030...), folded lines (RFC 5322 2.2.3), and raw 8-bit text read as
// UTF-8 or else Windows-1252. Pure functions: bytes in, text out, no socket.
//
// The fields are read as Python's email package (policy=default) reads
// them, where that is sound: the first of two Subject lines counts; each
// encoded word is decoded on its own (GMime 3.2 joins the text of adjacent
// words before decoding, which loses what follows a padded base64 word),
// the bytes of adjacent words in one charset joined before conversion (a
// character may be split between them), the blanks between encoded words
// dropped (RFC 2047 6.2); base64 that cannot be read shows as written; a
// NUL byte cuts nothing. GMime reads the addresses of From and converts
// charsets; the header's lines and dates are read here.
//
// The header is other people's text shown to this user: control characters
// (a terminal's escape sequences among them) come out as visible pictures
// and the invisible characters that reorder a line by name ("<U+202E>"),
// as the chat shows them, so no sender can rewrite the line around theirs.

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct MessageHeaderSummary
{
    enum class Field {
        Present,
        Missing, // no such header
        Broken,  // there, but it does not read as what it should be
                 // (a Date that is no date, a From with no address)
    };

    // "Name <address>" or the address alone; a broken one as it was written.
    QString from;
    QString subject;
    // The sender's own time and offset from UTC; invalid unless Present.
    // A date whose zone is missing, -0000 or a name nobody agrees on
    // (RFC 5322 4.3) is held in UTC, and dateOffsetKnown is false. A
    // numeric zone of a day or more (+2500) places the time nowhere: the
    // date is Broken, as Python reads it.
    QDateTime date;
    bool dateOffsetKnown = false;
    // The Date header's decoded text, whatever it holds.
    QString dateText;
    Field fromState = Field::Missing;
    Field subjectState = Field::Missing;
    Field dateState = Field::Missing;
};

// Reads From, Subject and Date from a header block (the lines up to the
// blank line, CRLF or LF; a block cut off anywhere is read as far as it
// goes). Of a field given twice, the first counts.
MessageHeaderSummary summarizeHeader(const QByteArray &header);

// The date of a Present one in ISO 8601 with the sender's offset
// ("2026-12-14T10:02:00+01:00", "Z" for +0000); where the sender gave no
// offset, "-00:00" (RFC 3339 4.3: the time in UTC, the local offset
// unknown). Empty unless the date is Present.
QString isoDateText(const MessageHeaderSummary &summary);

// The whole header block for reading: one "Name: value" line a header,
// values unfolded and decoded, in the order the message has them.
QString headerBlockText(const QByteArray &header);
