#pragma once

// Someone else's text made safe to show: the chat's transcript, a mail
// header, a server's reply on a terminal. Pure text work, shared by every
// protocol, so none of them reaches into another for it.
//
// Control characters other than a line break or a tab are shown as their
// Unicode "control pictures" (U+2400 block), so a stray backspace, bell or
// NUL can neither vanish nor upset the display. The invisible characters
// that reorder or hide text (directional embeddings, overrides and isolates
// U+202A-U+202E and U+2066-U+2069, zero width space U+200B, byte order mark
// U+FEFF) are shown by name, e.g. "<U+202E>", so a peer cannot make the user
// read a line in another order than it came.

#include <QString>

// Appends c as it is shown: LF and tab as they are, other controls as their
// pictures, the hidden formatting by name, the text layout's frame marks as
// U+FFFD. A CR is the caller's to decide (a break, or a space).
void appendShownCharacter(QString &out, char16_t c);

// Someone else's text on one line, safe to show (a mail header, a server's
// reply on a terminal): folds undone (RFC 5322 2.2.3), whatever line
// breaks and tabs are left as spaces, other control characters as their
// pictures as above, the C1 controls (U+0080 to U+009F, which a terminal
// may take for the start of an escape sequence) as U+FFFD; trimmed.
QString shownOnOneLine(QString text);
