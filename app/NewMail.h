#pragma once

// What the Mailbox window's watch tells the desktop when new mail comes:
// which messages are new (their UIDL was not in the last check), the words
// of the notification, and sending it to the freedesktop notification
// service over D-Bus (org.freedesktop.Notifications.Notify), without
// waiting for its answer.

#include "pop3/Pop3ListSession.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

// The messages whose UIDL is not among known, in the server's order. A
// message without a UIDL cannot be told from one seen before: never new.
QList<ListedMessage> newMessages(const QSet<QString> &known, const QList<ListedMessage> &messages);

// The UIDLs of a list, to compare the next one with.
QSet<QString> uidlsOf(const QList<ListedMessage> &messages);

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
