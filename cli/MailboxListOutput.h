#pragma once

// What tavrin-mail list prints: the list's facts in its own words.

#include "pop3/Pop3ListSession.h"

#include <QJsonArray>
#include <QStringList>

// One line a listed message, in the server's order:
// "2026-12-14T09:15:00+01:00  1320  Ann <ann@example.org>  Subject".
QStringList listLines(const MailboxList &list);

// One object a listed message: uidl, from, subject, date (ISO 8601) and size;
// null where the message has none that could be read.
QJsonArray listJson(const MailboxList &list);

// What was left out or could not be read, and why: for standard error.
QStringList listNotes(const MailboxList &list);
