#pragma once

// The Check Email panel's status log as the window keeps it.

class QListWidget;
class QString;

// Appends one line. After a socket state line the oldest lines go so that
// at most the newest 100 remain (a log of 101 is left as it is), and the
// newest line is selected to keep it in view; other lines never trim.
void appendStatusLogLine(QListWidget &log, const QString &text, bool isStateLine);
