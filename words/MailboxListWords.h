#pragma once

// What the Mailbox window and tavrin-mail list both say about a listed
// message and about a list that is empty or partial, from the list's facts.
// Each front end puts these into its own lines (the window's status line,
// tavrin-mail's notes on standard error) with what only it says.

#include "pop3/MessageHeader.h"
#include "pop3/MailboxList.h"

#include <QString>

namespace MailboxListWords {

// The From column: the sender, or why there is none to show.
QString sender(const MessageHeaderSummary &summary);
// The Subject column: the subject, or "(no subject)".
QString subject(const MessageHeaderSummary &summary);
// A Date header that reads as no date, and a header without one.
QString unreadableDate();
QString noDate();
// A listed message whose header was not read.
QString headerNotRead();

// Why a server's list is empty though it holds messages (notListed not No):
// "the server does not offer UIDL, so its messages cannot be told apart".
QString whyNotListed(MailboxList::NotListed notListed);
// "3 older messages are not listed" (the count in the user's locale).
QString olderNotListed(qint64 count);
// "2 headers were not read" (the count in the user's locale).
QString headersNotRead(qint64 count);

} // namespace MailboxListWords
