#pragma once

// The Mailbox window (frmMailbox): what waits on the POP3 server, one row a
// message, read without touching the mailbox (Pop3ListJob), checked on
// demand or every few minutes. Non-modal; it takes the Check Email panel's
// server, port, user, password and the Mail Security choice afresh at each
// check, through the function it is given.
//
//   lstMessages        From, Subject, Date, Size; the server's order, sortable;
//                      double-click or Enter shows the message's header block
//   cmdCheckNow        "Check Now"
//   chkWatch           "Check every" [spnWatchMinutes 1..120, 10] "minutes"
//   lblStatus          when it last checked and what happened
//
// Watching: ticking chkWatch checks at once and then every N minutes (never
// two checks at a time; a failed one is said on the status line and the next
// still comes). Messages whose UIDL was never seen on the account checked
// (server, port, user: the panel's fields may change between checks) are
// told to the desktop as a notification; never those that were there when
// watching began, nor those of an account when the watch first reads it.

#include "NewMail.h"

#include "pop3/Pop3ListJob.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <variant>

class DesktopNotifier;
class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class MailboxWindow : public QWidget
{
    Q_OBJECT

public:
    // The settings of the next check, or why there are none (a sentence).
    using SettingsSource = std::function<std::variant<Pop3Settings, QString>()>;

    explicit MailboxWindow(SettingsSource settings, QWidget *parent = nullptr);
    ~MailboxWindow() override;

    // Tests shorten the watch's minute; the window's minute is 60 s.
    void setMinuteLength(std::chrono::milliseconds minute);
    // Tests list a few messages where a real mailbox would need thousands.
    void setListLimits(const MailboxListLimits &limits) { m_limits = limits; }
    bool checking() const { return m_session != nullptr; }

signals:
    // A check ended and the list and status line show it.
    void checked(const MailboxList &list);

private:
    void cmdCheckNow_Click();
    void chkWatch_Click();
    void spnWatchMinutes_Change();
    void tmrWatch_Timer();
    void lstMessages_Activated(QTreeWidgetItem *item);

    void startCheck();
    void showList(const MailboxList &list, const MailAccount &account);
    QString statusFor(const MailboxList &list) const;
    void updateControls();
    void armWatch();

    SettingsSource m_settingsSource;
    std::chrono::milliseconds m_minute{60000};
    MailboxListLimits m_limits;
    QPointer<Pop3ListJob> m_session;
    // What was seen on each account since the watch began, so that what
    // was there then is never new.
    SeenMail m_seen;
    DesktopNotifier *m_notifier = nullptr;

    QTreeWidget *lstMessages = nullptr;
    QPushButton *cmdCheckNow = nullptr;
    QCheckBox *chkWatch = nullptr;
    QSpinBox *spnWatchMinutes = nullptr;
    QLabel *lblWatchMinutes = nullptr;
    QLabel *lblStatus = nullptr;
    QTimer *tmrWatch = nullptr;
};
