#pragma once

// Text boxes that stay responsive whatever is pasted into them.

class QPlainTextEdit;

// Keeps the box responsive when a paragraph holds a very long run of
// characters with no place to break it (a pasted hash, base64, a line of
// one repeated character).
//
// Qt's default wrapping (at word boundaries, else anywhere) first looks for
// a word boundary and only then breaks anywhere, and it does that again for
// every display line of the run: laying out a 300,000-character run costs
// time quadratic in its length (seconds per keystroke). While any paragraph
// holds such a run, the box wraps anywhere instead, which lays the run out
// in linear time; once none does, the box wraps as before. Only the display
// changes: the text (toPlainText()) stays exactly as typed.
void keepLongLinesResponsive(QPlainTextEdit *box);

// The longest run of characters with no white space in it that still wraps
// at word boundaries; a longer one switches the box to wrapping anywhere.
// The cost of laying out a run this long is a few milliseconds.
constexpr int longestWordWrappedRun = 2000;
