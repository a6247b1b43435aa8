#pragma once

// What tavrin-mail list prints: the list's facts in its own words.
//
// A listed message's header is read as its line is written and then
// dropped: thousands of messages never exist as decoded text all at once,
// only as the bytes the server sent.

#include "pop3/MailboxList.h"

#include <QJsonObject>
#include <QStringList>

#include <cstdio>

// One line a listed message:
// "2026-12-14T09:15:00+01:00  1320  Ann <ann@example.org>  Subject".
QString listLine(const ListedMessage &message);

// One object a listed message: uidl, from, subject, date (ISO 8601) and size;
// null where the message has none that could be read.
QJsonObject listObject(const ListedMessage &message);

// Every line, in the server's order, then the count and size; or (json) one
// compact JSON array of the objects and a line break, as QJsonDocument
// writes it. Written as each is made.
void writeList(const MailboxList &list, bool json, FILE *out);

// What was left out or could not be read, and why: for standard error.
QStringList listNotes(const MailboxList &list);
