#pragma once

// Turns chat text into what the transcript shows. Pure text work, no widgets.
//
// The peer's own line breaks stay line breaks: CR LF, a bare LF and a bare CR
// each become one '\n' (the transcript's only break), also when a CR LF pair
// is split between two pieces of received data. Every other character is
// shown as net/ShownText.h shows someone else's text.

#include <QString>
#include <QStringView>

// Shapes one piece of received text. endedWithCr carries over from one piece
// to the next: whether the previous piece ended with CR, so that an LF which
// opens this piece is not a second break. Start a connection with false.
QString shapeIncomingText(QStringView piece, bool &endedWithCr);

// The last `keep` characters of what shapeIncomingText(piece, endedWithCr)
// gives, with the same effect on endedWithCr, but shaping only the end of
// the piece: a flood's large arrival costs what can be kept, not its size.
// *cut tells whether the shaped piece was longer than keep.
QString shapeIncomingTail(QStringView piece, bool &endedWithCr, qsizetype keep, bool *cut = nullptr);

// The shaping of one connection's received text, piece after piece: it
// carries over whether the last piece ended with CR, so a CR LF split
// between two pieces is one break. Reset it for each new connection.
class IncomingTextShaper
{
public:
    void reset() { m_endedWithCr = false; }
    // shapeIncomingTail for the next piece of the connection.
    QString shapeTail(QStringView piece, qsizetype keep, bool *cut = nullptr)
    {
        return shapeIncomingTail(piece, m_endedWithCr, keep, cut);
    }

private:
    bool m_endedWithCr = false;
};

// Where to start decoding received UTF-8 bytes so that the last `keep`
// characters of their shaped text come out as from all of them (0 when
// all are needed). No character shaped takes more than four bytes (a CR LF
// takes two), so the start lies a little over 4 * keep bytes from the end,
// moved past the continuation bytes of a character cut there; decoded
// from there, the shaped text is always longer than keep.
qsizetype shownTailStart(QByteArrayView bytes, qsizetype keep);

// Shapes text that stands alone (a line of our own).
QString shapeIncomingText(QStringView text);

// Breaks every line longer than maxLength characters into lines of at most
// maxLength (never inside a surrogate pair). The transcript lays out a
// visible line in full at every change, so one endless line from a peer
// would cost more at each arrival; lines this long wrap on screen anyway.
QString breakLongLines(const QString &text, qsizetype maxLength);
