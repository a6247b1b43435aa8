/*
 * Chooses the words for a mailbox list: a message's sender and subject or what stands in for them,
 * why nothing was listed, and how much was left out. The texts depend only on the arguments and,
 * for counts, on the user's locale.
 */
#include "MailboxListWords.h"

#include <QLocale>

namespace MailboxListWords {

namespace {

using Field = MessageHeaderSummary::Field;

// Only a count of exactly 1 takes the first form, so 0 reads as plural.
QString counted(qint64 count, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(QLocale().toString(count), count == 1 ? one : many);
}

} // namespace

QString sender(const MessageHeaderSummary &summary)
{
    switch (summary.fromState) {
    case Field::Present:
        return summary.from;
    case Field::Broken:
        // A broken header still shows whatever text was read from it, with a note that it holds no
        // address.
        return summary.from.isEmpty() ? QStringLiteral("(no sender address)")
                                      : summary.from + QStringLiteral(" (no address)");
    case Field::Missing:
        break;
    }
    return QStringLiteral("(no sender)");
}

QString subject(const MessageHeaderSummary &summary)
{
    return summary.subjectState == Field::Missing ? QStringLiteral("(no subject)") : summary.subject;
}

QString unreadableDate()
{
    return QStringLiteral("(unreadable date)");
}

QString noDate()
{
    return QStringLiteral("(no date)");
}

QString headerNotRead()
{
    return QStringLiteral("(header not read)");
}

QString whyNotListed(MailboxList::NotListed notListed)
{
    switch (notListed) {
    case MailboxList::NotListed::No:
        break;
    case MailboxList::NotListed::NoUidl:
        return QStringLiteral("the server does not offer UIDL, so its messages cannot be told apart");
    case MailboxList::NotListed::NoTop:
        return QStringLiteral("the server does not offer TOP, so a message's header cannot be read without "
                              "downloading it");
    }
    return {};
}

// The verb is part of the counted words so that it agrees: 1 gives "1 older message is not
// listed", 3 gives "3 older messages are not listed".
QString olderNotListed(qint64 count)
{
    return counted(count, QStringLiteral("older message is"), QStringLiteral("older messages are"))
         + QStringLiteral(" not listed");
}

QString headersNotRead(qint64 count)
{
    return counted(count, QStringLiteral("header was"), QStringLiteral("headers were")) + QStringLiteral(" not read");
}

} // namespace MailboxListWords
