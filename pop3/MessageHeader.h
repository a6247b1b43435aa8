#pragma once

// What a message's header says, read by GMime (a library made for mail)
// rather than by hand: RFC 2047 encoded words in whatever charset iconv
// knows (UTF-8, ISO-8859-x, Windows-125x, KOI8-R, ISO-2022-JP, GB18030...),
// folded lines (RFC 5322 2.2.3), and raw 8-bit text read as UTF-8 or else
// Windows-1252. Pure functions: bytes in, text out, no socket.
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
    QDateTime date;
    // The Date header's decoded text, whatever it holds.
    QString dateText;
    Field fromState = Field::Missing;
    Field subjectState = Field::Missing;
    Field dateState = Field::Missing;
};

// Reads From, Subject and Date from a header block (the lines up to the
// blank line, CRLF or LF; a block cut off anywhere is read as far as it
// goes).
MessageHeaderSummary summarizeHeader(const QByteArray &header);

// The whole header block for reading: one "Name: value" line a header,
// values unfolded and decoded, in the order the message has them.
QString headerBlockText(const QByteArray &header);
