#pragma once

// The status log of the mailbox check keeps the newest lines only. The rule
// runs when a socket state line has just been appended: a log whose last
// line has an index above 100 (102 lines or more) is cut back to exactly
// the newest 100; a log of 101 lines is left as it is.

#include <QtGlobal>

constexpr int StatusLogKeptLines = 100;

// How many of the oldest lines to remove from a log of lineCount lines.
int statusLogLinesToTrim(int lineCount);
