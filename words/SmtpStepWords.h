#pragma once

// What a failed send awaited, as both front ends name it: "the greeting",
// "the reply to EHLO"... The window names the transaction's commands as
// the program sends them ("mail from"), tavrin-mail in capitals, as a
// reader of RFC 5321 knows them.

#include "smtp/SmtpSession.h"

#include <QString>

enum class CommandNames { AsSent, Capitals };

// Empty for Done, which awaits nothing.
QString smtpAwaitedText(SmtpState state, CommandNames names);
