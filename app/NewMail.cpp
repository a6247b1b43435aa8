/*
 * Turns the outcome of a mailbox check into a desktop notification. SeenMail::look() filters a
 * check's messages against the UIDLs stored under that check's MailAccount, newMailNotice() words
 * what is left, and DesktopNotifier sends it over the session bus without blocking. The steps do
 * not call one another: the caller carries each result to the next. The stored UIDL sets only grow
 * until clear() drops them.
 */
#include "NewMail.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

// Lines of senders and subjects shown before "and N more".
constexpr qsizetype ShownMessages = 3;

using Field = MessageHeaderSummary::Field;

QString senderAndSubject(const ListedMessage &message)
{
    const MessageHeaderSummary summary = message.summary();
    const QString from = summary.fromState == Field::Present ? summary.from : QStringLiteral("(no sender)");
    // Only a missing subject gets the placeholder, while the sender above is replaced in every
    // state but Present.
    const QString subject = summary.subjectState == Field::Missing ? QStringLiteral("(no subject)") : summary.subject;
    return from + QStringLiteral(": ") + subject;
}

} // namespace

// Leaves known as it is, so look() has to add the listed UIDLs itself.
QList<ListedMessage> newMessages(const QSet<QString> &known, const QList<ListedMessage> &messages)
{
    QList<ListedMessage> fresh;
    for (const ListedMessage &message : messages) {
        const QString uidl = message.uidl();
        if (!uidl.isEmpty() && !known.contains(uidl))
            fresh << message;
    }
    return fresh;
}

// Hashes the same three fields that operator== compares, so equal accounts get equal hashes.
size_t qHash(const MailAccount &account, size_t seed)
{
    return qHashMulti(seed, account.host, account.port, account.user);
}

MailAccount mailAccount(const Pop3Settings &settings)
{
    const Pop3Target target = pop3Target(settings);
    // The user keeps its case: two spellings of a user name count as two accounts.
    return MailAccount{target.host.toLower(), target.port, settings.user};
}

QList<ListedMessage> SeenMail::look(const MailAccount &account, const MailboxList &list)
{
    if (!list.listed())
        return {};
    const auto learn = [&list](QSet<QString> &seen) {
        for (const ListedMessage &message : list.messages) {
            if (QString uidl = message.uidl(); !uidl.isEmpty())
                seen.insert(std::move(uidl));
        }
        for (const QString &uidl : list.olderUidls)
            seen.insert(uidl);
    };
    const auto seen = m_seen.find(account);
    if (seen == m_seen.end()) {
        // An empty mailbox counts as a first look even if uidlsComplete is false. The entry is
        // made with nothing in it, so the first message to arrive later is news.
        if (list.uidlsComplete || list.check.messageCount <= 0)
            learn(m_seen[account]);
        return {};
    }
    // What was seen stays seen, also when this list lacks it: a UIDL one
    // answer left out is not news when the next one gives it again.
    const QList<ListedMessage> fresh = newMessages(*seen, list.messages);
    // Has to follow newMessages(): learning first would make every listed UIDL known and leave
    // nothing fresh.
    learn(*seen);
    return fresh;
}

NewMailNotice newMailNotice(const QList<ListedMessage> &fresh)
{
    NewMailNotice notice;
    notice.summary = fresh.size() == 1 ? QStringLiteral("1 new message")
                                       : QStringLiteral("%1 new messages").arg(fresh.size());
    QStringList lines;
    for (qsizetype i = 0; i < fresh.size() && i < ShownMessages; ++i)
        lines << senderAndSubject(fresh[i]).toHtmlEscaped();
    // Five fresh messages give three lines and then "and 2 more".
    if (fresh.size() > ShownMessages)
        lines << QStringLiteral("and %1 more").arg(fresh.size() - ShownMessages);
    notice.body = lines.join(u'\n');
    return notice;
}

void DesktopNotifier::notify(const NewMailNotice &notice)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // From the event loop, as an answer from the bus would come.
        QMetaObject::invokeMethod(this, [this] {
            emit failed(QStringLiteral("there is no desktop session bus (D-Bus) to send it on."));
        }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("category"), QStringLiteral("email.arrived")}};
    // The 0 replaces no earlier notification, and the -1 leaves the display time to the service.
    call << QStringLiteral("Tavrin") << uint(0) << QString() << notice.summary << notice.body << QStringList()
         << hints << int(-1);
    // The watcher is a child of the notifier, so an answer still pending when the notifier goes is
    // dropped. After 5000 ms without a reply the call ends as an error and failed() is emitted.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        if (!reply.isError()) {
            emit delivered();
            return;
        }
        const QDBusError error = reply.error();
        if (error.type() == QDBusError::ServiceUnknown)
            emit failed(QStringLiteral("no notification service is running on the desktop."));
        else
            emit failed(QStringLiteral("the notification service answered: %1").arg(error.message()));
    });
}
