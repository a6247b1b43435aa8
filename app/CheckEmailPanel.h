#pragma once

// The Check Email panel's status log as the window keeps it.

#include <QString>

class QListWidget;
struct Pop3Result;

// Appends one line. After a socket state line the oldest lines go so that
// at most the newest 100 remain (a log of 101 is left as it is), and the
// newest line is selected to keep it in view; other lines never trim.
void appendStatusLogLine(QListWidget &log, const QString &text, bool isStateLine);

// The reason behind a failed check, in the words the window has always
// used (the result box's detail, the Mailbox window's status line).
QString checkFailureReason(const Pop3Result &result);

// The status log's line for a certificate that failed its checks.
QString certificateRefusedLogLine(const Pop3Result &result);
