/*
 * Prints a finished mailbox list, as lines for a reader or as one JSON array, and words the notes
 * about what the list lacks. writeList makes, writes and drops one message at a time through
 * listLine or listObject, which both start from the message's header summary. listNotes collects
 * text and prints nothing, so its caller decides where the notes go. A negative size is shown as
 * unknown: "?" in a line, null in JSON.
 */
#include "MailboxListOutput.h"

#include "words/MailboxListWords.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace {

using Field = MessageHeaderSummary::Field;
namespace Words = MailboxListWords;

// Present is the one state whose date goes to isoDateText; a date that is there but unreadable is
// worded differently from none. The switch has no default, so a compiler can warn when Field gains
// a state.
QString dateShown(const MessageHeaderSummary &summary)
{
    switch (summary.dateState) {
    case Field::Present:
        return isoDateText(summary);
    case Field::Broken:
        return Words::unreadableDate();
    case Field::Missing:
        break;
    }
    return Words::noDate();
}

// A broken field still gives its text; null is kept for a field the header does not have, so a
// script can tell it from an empty one.
QJsonValue textOrNull(const QString &text, Field state)
{
    return state == Field::Missing ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString plural(qint64 count, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

void write(FILE *out, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
}

} // namespace

QString listLine(const ListedMessage &message)
{
    const QString size = message.size >= 0 ? QString::number(message.size) : QStringLiteral("?");
    if (!message.headerRead)
        return QStringLiteral("%1  %2").arg(Words::headerNotRead(), size);
    const MessageHeaderSummary summary = message.summary();
    // One call with four arguments fills the places in a single pass. Chained calls would search
    // the inserted text too, and a "%4" in a sender's name would be replaced by the subject.
    return QStringLiteral("%1  %2  %3  %4")
        .arg(dateShown(summary), size, Words::sender(summary), Words::subject(summary));
}

QJsonObject listObject(const ListedMessage &message)
{
    const bool read = message.headerRead;
    const MessageHeaderSummary summary = message.summary();
    const QString uidl = message.uidl();
    // A default QJsonValue is null, so a header that was not read gives null for sender, subject
    // and date. A broken date is null too, unlike a broken text field. QJsonObject sorts its keys,
    // so the order here is not the printed one.
    return QJsonObject{
        {QStringLiteral("uidl"), uidl.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(uidl)},
        {QStringLiteral("from"), read ? textOrNull(summary.from, summary.fromState) : QJsonValue()},
        {QStringLiteral("subject"), read ? textOrNull(summary.subject, summary.subjectState) : QJsonValue()},
        {QStringLiteral("date"), read && summary.dateState == Field::Present
                                     ? QJsonValue(isoDateText(summary))
                                     : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("size"), message.size >= 0 ? QJsonValue(message.size) : QJsonValue(QJsonValue::Null)},
    };
}

void writeList(const MailboxList &list, bool json, FILE *out)
{
    if (json) {
        // The compact array QJsonDocument writes, "[" objects joined by ","
        // "]", without the array of every object held at once.
        write(out, "[");
        // The comma goes before every object but the first, so an empty list comes out as "[]".
        for (qsizetype i = 0; i < list.messages.size(); ++i) {
            if (i > 0)
                write(out, ",");
            write(out, QJsonDocument(listObject(list.messages[i])).toJson(QJsonDocument::Compact));
        }
        write(out, "]\n");
    } else {
        for (const ListedMessage &message : list.messages)
            write(out, listLine(message).toUtf8() + '\n');
        // The totals come from the check, not from the lines printed, so they can exceed them when
        // messages were left out.
        write(out, QStringLiteral("%1 messages, %2 bytes\n")
                       .arg(list.check.messageCount)
                       .arg(list.check.mailboxSize)
                       .toUtf8());
    }
    std::fflush(out);
}

QStringList listNotes(const MailboxList &list)
{
    QStringList notes;
    if (list.notListed != MailboxList::NotListed::No)
        notes << QStringLiteral("%1 (it answered \"%2\"): only the count and size are shown")
                     .arg(Words::whyNotListed(list.notListed), list.notListedReply);
    if (list.olderLeftOut > 0)
        notes << QStringLiteral("%1: the newest %2 are listed at once")
                     .arg(Words::olderNotListed(list.olderLeftOut))
                     .arg(list.messages.size());
    if (list.cutShort)
        notes << QStringLiteral("the server sent more than %1 bytes for the list: %2")
                     .arg(list.limits.maxTotalBytes)
                     .arg(Words::headersNotRead(list.headersNotRead));
    qint64 truncated = 0;
    qint64 refused = 0;
    QString firstRefusal;
    for (const ListedMessage &message : list.messages) {
        if (message.headerTruncated)
            ++truncated;
        if (message.headerRead)
            continue;
        // The counter rises for every refusal because the text is tested first, while only the
        // first text is kept: refusals "a", "b" and "c" leave 3 and "a". An unread header with no
        // refusal is not counted.
        if (const QString refusal = message.topRefusal(); !refusal.isEmpty() && refused++ == 0)
            firstRefusal = refusal;
    }
    if (truncated > 0)
        notes << QStringLiteral("%1 longer than %2 bytes: the beginning is shown")
                     .arg(plural(truncated, QStringLiteral("header is"), QStringLiteral("headers are")))
                     .arg(list.limits.maxHeaderBytes);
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
