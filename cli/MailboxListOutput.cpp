#include "MailboxListOutput.h"

#include <QJsonObject>
#include <QJsonValue>

namespace {

using Field = MessageHeaderSummary::Field;

QString dateShown(const ListedMessage &message)
{
    switch (message.summary.dateState) {
    case Field::Present:
        return message.summary.date.toString(Qt::ISODate);
    case Field::Broken:
        return QStringLiteral("(unreadable date)");
    case Field::Missing:
        break;
    }
    return QStringLiteral("(no date)");
}

QString fromShown(const MessageHeaderSummary &summary)
{
    switch (summary.fromState) {
    case Field::Present:
        return summary.from;
    case Field::Broken:
        return summary.from.isEmpty() ? QStringLiteral("(no sender address)")
                                      : summary.from + QStringLiteral(" (no address)");
    case Field::Missing:
        break;
    }
    return QStringLiteral("(no sender)");
}

QString subjectShown(const MessageHeaderSummary &summary)
{
    return summary.subjectState == Field::Missing ? QStringLiteral("(no subject)") : summary.subject;
}

QJsonValue textOrNull(const QString &text, Field state)
{
    return state == Field::Missing ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString plural(qint64 count, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

} // namespace

QStringList listLines(const MailboxList &list)
{
    QStringList lines;
    for (const ListedMessage &message : list.messages) {
        const QString size = message.size >= 0 ? QString::number(message.size) : QStringLiteral("?");
        if (!message.headerRead) {
            lines << QStringLiteral("(header not read)  %1").arg(size);
            continue;
        }
        lines << QStringLiteral("%1  %2  %3  %4")
                     .arg(dateShown(message), size, fromShown(message.summary), subjectShown(message.summary));
    }
    return lines;
}

QJsonArray listJson(const MailboxList &list)
{
    QJsonArray array;
    for (const ListedMessage &message : list.messages) {
        const MessageHeaderSummary &summary = message.summary;
        const bool read = message.headerRead;
        QJsonObject object{
            {QStringLiteral("uidl"), message.uidl.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(message.uidl)},
            {QStringLiteral("from"), read ? textOrNull(summary.from, summary.fromState) : QJsonValue()},
            {QStringLiteral("subject"), read ? textOrNull(summary.subject, summary.subjectState) : QJsonValue()},
            {QStringLiteral("date"), read && summary.dateState == Field::Present
                                         ? QJsonValue(summary.date.toString(Qt::ISODate))
                                         : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("size"), message.size >= 0 ? QJsonValue(message.size) : QJsonValue(QJsonValue::Null)},
        };
        array.append(object);
    }
    return array;
}

QStringList listNotes(const MailboxList &list)
{
    QStringList notes;
    switch (list.notListed) {
    case MailboxList::NotListed::No:
        break;
    case MailboxList::NotListed::NoUidl:
        notes << QStringLiteral("the server does not offer UIDL (it answered \"%1\"), so its messages cannot be "
                                "told apart: only the count and size are shown")
                     .arg(list.notListedReply);
        break;
    case MailboxList::NotListed::NoTop:
        notes << QStringLiteral("the server does not offer TOP (it answered \"%1\"), so a header cannot be read "
                                "without downloading the whole message: only the count and size are shown")
                     .arg(list.notListedReply);
        break;
    }
    if (list.olderLeftOut > 0)
        notes << QStringLiteral("%1 not listed: the newest %2 are listed at once")
                     .arg(plural(list.olderLeftOut, QStringLiteral("older message is"),
                                 QStringLiteral("older messages are")))
                     .arg(list.messages.size());
    if (list.cutShort)
        notes << QStringLiteral("the server sent more than %1 bytes for the list: the headers of %2 not read")
                     .arg(MailboxListLimits{}.maxTotalBytes)
                     .arg(plural(list.headersNotRead, QStringLiteral("message were"), QStringLiteral("messages were")));
    qint64 truncated = 0;
    qint64 refused = 0;
    QString firstRefusal;
    for (const ListedMessage &message : list.messages) {
        if (message.headerTruncated)
            ++truncated;
        if (!message.topRefusal.isEmpty() && refused++ == 0)
            firstRefusal = message.topRefusal;
    }
    if (truncated > 0)
        notes << QStringLiteral("%1 longer than %2 bytes: the beginning is shown")
                     .arg(plural(truncated, QStringLiteral("header is"), QStringLiteral("headers are")))
                     .arg(MailboxListLimits{}.maxHeaderBytes);
    if (refused > 0)
        notes << QStringLiteral("the server refused the header of %1 (\"%2\")")
                     .arg(plural(refused, QStringLiteral("message"), QStringLiteral("messages")), firstRefusal);
    if (list.missingUidls > 0)
        notes << QStringLiteral("the server gave no UIDL for %1")
                     .arg(plural(list.missingUidls, QStringLiteral("message"), QStringLiteral("messages")));
    if (list.missingSizes > 0)
        notes << QStringLiteral("the server gave no size for %1")
                     .arg(plural(list.missingSizes, QStringLiteral("message"), QStringLiteral("messages")));
    if (list.strayLines > 0)
        notes << QStringLiteral("the server's UIDL or LIST answer held %1 naming no message of the mailbox, one "
                                "named twice, or unreadable; ignored")
                     .arg(plural(list.strayLines, QStringLiteral("line"), QStringLiteral("lines")));
    return notes;
}
