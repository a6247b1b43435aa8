#pragma once

// Turns chat text into what the transcript shows. Pure text work, no widgets.
//
// The peer's own line breaks stay line breaks: CR LF, a bare LF and a bare CR
// each become one '\n' (the transcript's only break), also when a CR LF pair
// is split between two pieces of received data. Other control characters are
// shown as their Unicode "control pictures" (U+2400 block), so a stray
// backspace, bell or NUL can neither vanish nor upset the display.

#include <QString>
#include <QStringView>

// Shapes one piece of received text. endedWithCr carries over from one piece
// to the next: whether the previous piece ended with CR, so that an LF which
// opens this piece is not a second break. Start a connection with false.
QString shapeIncomingText(QStringView piece, bool &endedWithCr);

// Shapes text that stands alone (a line of our own).
QString shapeIncomingText(QStringView text);

// Breaks every line longer than maxLength characters into lines of at most
// maxLength (never inside a surrogate pair). The transcript lays out a
// visible line in full at every change, so one endless line from a peer
// would cost more at each arrival; lines this long wrap on screen anyway.
QString breakLongLines(const QString &text, qsizetype maxLength);
