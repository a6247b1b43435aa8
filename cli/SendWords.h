#pragma once

// What tavrin-mail says about a send, in its own plain words: one line a
// fact, for a person reading a terminal or a script's log. The exit code
// and standard output ("Mail Sent") are what a script reads.

#include "smtp/SmtpSession.h"

#include <QString>

// The line said for a send that failed (on standard error, after
// "tavrin-mail: "); a refused certificate is said by its own lines.
QString sendFailureLine(const SmtpResult &result);

// The --user login the send went on without, and why; empty when it was
// used or none was given.
QString unusedLoginNote(const SmtpResult &result);
