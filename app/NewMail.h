#pragma once

// What the Mailbox window's watch tells the desktop when new mail comes:
// which messages are new (a UIDL never seen on that account, not a place in
// the list), the words of the notification, and sending it to the
// freedesktop notification service over D-Bus
// (org.freedesktop.Notifications.Notify), without waiting for its answer.

#include "pop3/MailboxList.h"
#include "pop3/Pop3Connection.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

// The messages whose UIDL is not among known, in the server's order. A
// message without a UIDL cannot be told from one seen before: never new.
QList<ListedMessage> newMessages(const QSet<QString> &known, const QList<ListedMessage> &messages);

// Whose mailbox a check reads: the host it connects to (in lower case: a
// host name's case means nothing), the port and the user.
struct MailAccount
{
    QString host;
    quint16 port = 0;
    QString user;

    friend bool operator==(const MailAccount &, const MailAccount &) = default;
};
size_t qHash(const MailAccount &account, size_t seed = 0);

// The account of a check with these settings, read as the check reads them
// (a port in the server field wins over the port field).
MailAccount mailAccount(const Pop3Settings &settings);

// What a watch has seen, account by account: every UIDL of each mailbox it
// listed, the older messages past the list's bound included, so that one
// coming into the list when a newer one is deleted elsewhere is not news.
class SeenMail
{
public:
    // The watch begins: no account seen yet.
    void clear() { m_seen.clear(); }
    bool knows(const MailAccount &account) const { return m_seen.contains(account); }

    // The listed messages whose UIDL was never seen on account, in the
    // server's order; every UIDL of the list is seen from then on. The first
    // look at an account finds nothing new: what waits there then is not
    // news. A check that did not list gives nothing and teaches nothing; a
    // first look whose UIDL answer was cut short is none (what it left out
    // would be news at the next check).
    QList<ListedMessage> look(const MailAccount &account, const MailboxList &list);

private:
    QHash<MailAccount, QSet<QString>> m_seen;
};

struct NewMailNotice
{
    QString summary; // "3 new messages"
    // The first senders and subjects, one a line ("Ann <ann@example.org>:
    // Lunch"), and how many more. Escaped for the services that read the
    // body as markup, so that a sender's text cannot become a link or load
    // an image.
    QString body;
};

NewMailNotice newMailNotice(const QList<ListedMessage> &fresh);

class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Sends the notice and returns; delivered() or failed() follows.
    void notify(const NewMailNotice &notice);

signals:
    void delivered();
    // No session bus, no notification service on it, or its error (a
    // sentence for the status line).
    void failed(const QString &why);
};
