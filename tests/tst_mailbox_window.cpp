// The Mailbox window as a user meets it, against a real Dovecot on
// loopback: opened from File > Mailbox..., fed by the Check Email panel's
// fields, the list in the server's order and sorted by a column, a row's
// header block, and the watch checking again (new mail delivered between two
// checks; a failed check said on the status line, and the next one still
// coming), telling the desktop of new mail: a small fake notification
// service on a private session bus (dbus-daemon started here).

#include "DovecotFiles.h"
#include "DovecotServer.h"
#include "FormControls.h"
#include "OffscreenWarnings.h"

#include "CheckEmailPanel.h"
#include "MailboxWindow.h"
#include "frmChat.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest>

#include <unistd.h>


namespace {

QAction *mailboxCommand(frmChat &window)
{
    return window.findChild<QAction *>(QStringLiteral("mnuMailbox"));
}

// The Check Email panel filled in for a Dovecot user, security "None"
// left to Automatic: the test Dovecot offers no STLS.
void fillCheckEmail(frmChat &window, quint16 port, const QString &user)
{
    FormControls ui(window);
    ui.txtServer->setText(QStringLiteral("127.0.0.1"));
    ui.txtPOP3Port->setText(QString::number(port));
    ui.txtUser->setText(user);
    ui.txtPassword->setText(DovecotServer::password());
}

// Puts a message into the user's Maildir as a mail server delivers it: into
// new/, owned by the mail user.
bool deliver(const DovecotServer &dovecot, const QString &user, const QString &name, const QByteArray &subject)
{
    const QString path = dovecot.maildir(user) + QStringLiteral("/new/") + name;
    QFile mail(path);
    if (!mail.open(QIODevice::WriteOnly))
        return false;
    mail.write("From: Late <late@example.org>\nSubject: " + subject
               + "\nDate: Wed, 16 Dec 2026 12:00:00 +0000\n\nHello\n");
    mail.close();
    const DovecotFiles::Users users = DovecotFiles::users();
    return ::chown(QFile::encodeName(path).constData(), users.mailUid, users.mailGid) == 0;
}

// Takes a message out of the user's Maildir as another client (a phone)
// deleting it would: its file, whatever flags the server has added to its
// name since.
bool removeMessage(const DovecotServer &dovecot, const QString &user, const QString &namePrefix)
{
    for (const QString &folder : {QStringLiteral("/cur"), QStringLiteral("/new")}) {
        QDir dir(dovecot.maildir(user) + folder);
        const QStringList names = dir.entryList({namePrefix + u'*'}, QDir::Files);
        if (names.size() == 1)
            return dir.remove(names.first());
    }
    return false;
}

QStringList column(const QTreeWidget &list, int index)
{
    QStringList out;
    for (int row = 0; row < list.topLevelItemCount(); ++row)
        out << list.topLevelItem(row)->text(index);
    return out;
}

} // namespace

// The desktop's notification service as the watch meets it
// (org.freedesktop.Notifications): every call recorded.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call
    {
        QString appName;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    QList<Call> calls;

public slots:
    uint Notify(const QString &appName, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int)
    {
        calls << Call{appName, summary, body, hints};
        return uint(calls.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup")}; }
};

// The fake service on the private session bus, for as long as a test runs.
class NotificationService
{
public:
    NotificationService()
        : m_connection(QDBusConnection::connectToBus(QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                     QStringLiteral("fake-notifications")))
    {
        m_registered = m_connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                                   QDBusConnection::ExportAllSlots)
                       && m_connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~NotificationService()
    {
        m_connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }
    bool registered() const { return m_registered; }

    FakeNotifications service;

private:
    QDBusConnection m_connection;
    bool m_registered = false;
};

class TestMailboxWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void commandOpensOneWindowBesideTheMainOne();
    void listInServerOrderThenSortedByAColumn();
    void enterOnARowShowsItsHeaderBlock_data();
    void enterOnARowShowsItsHeaderBlock();
    void watchSeesNewMailAndGoesOnAfterAFailure();
    void emptyServerFieldIsSaidNotTried();
    void unusableServerOrPortIsSaidOnTheStatusLine_data();
    void unusableServerOrPortIsSaidOnTheStatusLine();
    void newMailIsNotifiedButNeverWhatWasThereBefore();
    void olderMessageComingIntoTheListIsNotNew();
    void anotherUserIsAFirstLookAndComingBackSeesOnlyWhatCame();
    void noNotificationServiceIsSaidOnTheStatusLine();

private:
    void needBus();
    QProcess m_bus; // the private session bus

    QString m_busProblem;
    MailboxWindow *openMailbox(frmChat &window);
    MailboxList checkNow(MailboxWindow &mailbox);
};

void TestMailboxWindow::initTestCase()
{
    dropSizeHintsWarnings();
    // A session bus of our own, never the user's: nothing has asked for the
    // session bus yet, so the window's first notification finds this one.
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(5000) || !m_bus.waitForReadyRead(5000))
        m_busProblem = QStringLiteral("dbus-daemon did not start: scripts/test installs dbus-daemon");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.readLine().trimmed());
    if (!DovecotServer::installed())
        QSKIP("Dovecot is not installed: scripts/test installs dovecot-pop3d");
}

void TestMailboxWindow::cleanupTestCase()
{
    m_bus.terminate();
    m_bus.waitForFinished(5000);
}

void TestMailboxWindow::needBus()
{
    QVERIFY2(m_busProblem.isEmpty(), qPrintable(m_busProblem));
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), qPrintable(QDBusConnection::sessionBus().lastError().message()));
}

MailboxWindow *TestMailboxWindow::openMailbox(frmChat &window)
{
    QAction *command = mailboxCommand(window);
    if (!command)
        return nullptr;
    command->trigger();
    return window.findChild<MailboxWindow *>();
}

MailboxList TestMailboxWindow::checkNow(MailboxWindow &mailbox)
{
    QSignalSpy checked(&mailbox, &MailboxWindow::checked);
    mailbox.findChild<QPushButton *>(QStringLiteral("cmdCheckNow"))->click();
    if (!checked.wait(15000))
        return {};
    return checked.first().first().value<MailboxList>();
}

void TestMailboxWindow::commandOpensOneWindowBesideTheMainOne()
{
    frmChat window;
    window.show();
    FormControls ui(window);
    // In File, after Mail Security, before Exit.
    const QList<QAction *> actions = ui.mnuFile->actions();
    QAction *command = mailboxCommand(window);
    QVERIFY(command);
    QCOMPARE(command->text(), QStringLiteral("Mail&box..."));
    QCOMPARE(actions.indexOf(command), actions.indexOf(ui.mnuMailSecurity) + 1);
    QCOMPARE(actions.last(), ui.mnuExit);

    MailboxWindow *mailbox = openMailbox(window);
    QVERIFY(mailbox);
    QCOMPARE(mailbox->objectName(), QStringLiteral("frmMailbox"));
    QVERIFY(mailbox->isVisible());
    QVERIFY(mailbox->isWindow());
    QCOMPARE(mailbox->windowModality(), Qt::NonModal);
    // Asked again: the same window, not a second one.
    command->trigger();
    QCOMPARE(window.findChildren<MailboxWindow *>().size(), 1);

    // The controls, as named and captioned.
    QCOMPARE(mailbox->findChild<QPushButton *>(QStringLiteral("cmdCheckNow"))->text(), QStringLiteral("Check Now"));
    QCOMPARE(mailbox->findChild<QCheckBox *>(QStringLiteral("chkWatch"))->text(), QStringLiteral("Check every"));
    QVERIFY(!mailbox->findChild<QCheckBox *>(QStringLiteral("chkWatch"))->isChecked());
    auto *minutes = mailbox->findChild<QSpinBox *>(QStringLiteral("spnWatchMinutes"));
    QCOMPARE(minutes->minimum(), 1);
    QCOMPARE(minutes->maximum(), 120);
    QCOMPARE(minutes->value(), 10);
    auto *list = mailbox->findChild<QTreeWidget *>(QStringLiteral("lstMessages"));
    QCOMPARE(list->headerItem()->text(0), QStringLiteral("From"));
    QCOMPARE(list->headerItem()->text(1), QStringLiteral("Subject"));
    QCOMPARE(list->headerItem()->text(2), QStringLiteral("Date"));
    QCOMPARE(list->headerItem()->text(3), QStringLiteral("Size"));

    // Closing the main window takes it along.
    window.close();
}

void TestMailboxWindow::listInServerOrderThenSortedByAColumn()
{
    DovecotServer dovecot;
    QVERIFY2(dovecot.start(), qPrintable(dovecot.why()));
    frmChat window;
    window.show();
    fillCheckEmail(window, dovecot.port(), QStringLiteral("charsets"));
    MailboxWindow *mailbox = openMailbox(window);
    QVERIFY(mailbox);
    const MailboxList list = checkNow(*mailbox);
    QVERIFY2(list.listed(), qPrintable(checkFailureReason(list.check)));

    auto *messages = mailbox->findChild<QTreeWidget *>(QStringLiteral("lstMessages"));
    QCOMPARE(column(*messages, 1),
             (QStringList{u"Überprüfung der Rechnung"_qs, u"Réunion à 10h"_qs, u"Отчёт за неделю"_qs,
                          u"会議の件"_qs, u"你好，世界"_qs, u"Привет из Киева"_qs, u"🎉 Party on Friday 🍕"_qs,
                          u"(no subject)"_qs, u"Menü du jour abc"_qs}));
    QCOMPARE(column(*messages, 0).at(2), u"Иван Петров <ivan@example.ru>"_qs);
    QCOMPARE(column(*messages, 0).at(7), u"(no sender address)"_qs);
    QCOMPARE(column(*messages, 2).at(8), u"(unreadable date)"_qs);

    // By size, as numbers (114 before 214, whatever the text).
    messages->sortByColumn(3, Qt::AscendingOrder);
    QList<qint64> sizes;
    for (const QString &size : column(*messages, 3))
        sizes << QLocale().toLongLong(size);
    QList<qint64> sorted = sizes;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sizes, sorted);
    QCOMPARE(sizes.first(), 114); // the fixture's smallest message

    // By date, as moments in time: those without a readable date first (in
    // the server's order), then Berlin's 09:15 +0100, Paris's 10:00 +0100 and
    // Moscow's 12:30 +0300 (08:15, 09:00 and 09:30 UTC), Tokyo's 08:00 +0900
    // of the 15th (23:00 UTC on the 14th), and so on.
    messages->sortByColumn(2, Qt::AscendingOrder);
    const QStringList byDate = column(*messages, 1);
    QCOMPARE(byDate, (QStringList{u"(no subject)"_qs, u"Menü du jour abc"_qs, u"Überprüfung der Rechnung"_qs,
                                  u"Réunion à 10h"_qs, u"Отчёт за неделю"_qs, u"会議の件"_qs, u"你好，世界"_qs,
                                  u"Привет из Киева"_qs, u"🎉 Party on Friday 🍕"_qs}));

    // A new check keeps the column the user chose.
    QVERIFY(checkNow(*mailbox).listed());
    QCOMPARE(column(*messages, 1), byDate);
}

void TestMailboxWindow::enterOnARowShowsItsHeaderBlock_data()
{
    // The window keeps each header as the bytes the server sent and reads
    // them only here: each charset of the fixture must come out as its
    // sender wrote it.
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("UTF-8, quoted-printable and base64")
        << 0 << QStringList{u"From: Jürgen Müller <juergen@example.de>"_qs, u"Subject: Überprüfung der Rechnung"_qs,
                            u"Message-ID: <cs-1@example.de>"_qs};
    QTest::newRow("ISO-8859-1") << 1 << QStringList{u"From: Françoise <f@example.fr>"_qs,
                                                    u"Subject: Réunion à 10h"_qs};
    QTest::newRow("KOI8-R") << 2 << QStringList{u"From: Иван Петров <ivan@example.ru>"_qs,
                                                u"Subject: Отчёт за неделю"_qs};
    QTest::newRow("ISO-2022-JP") << 3 << QStringList{u"From: 山田太郎 <taro@example.jp>"_qs, u"Subject: 会議の件"_qs,
                                                     u"Message-ID: <cs-4@example.jp>"_qs};
    QTest::newRow("GB18030") << 4 << QStringList{u"From: 王小明 <wang@example.cn>"_qs, u"Subject: 你好，世界"_qs};
    QTest::newRow("Windows-1251, a folded subject") << 5 << QStringList{u"Subject: Привет из Киева"_qs};
    QTest::newRow("raw 8-bit Latin-1, no charset named")
        << 8 << QStringList{u"From: Café <cafe@example.org>"_qs, u"Message-ID: <cs-9@example.org>"_qs};
}

void TestMailboxWindow::enterOnARowShowsItsHeaderBlock()
{
    QFETCH(int, row);
    QFETCH(QStringList, lines);
    DovecotServer dovecot;
    QVERIFY2(dovecot.start(), qPrintable(dovecot.why()));
    frmChat window;
    window.show();
    fillCheckEmail(window, dovecot.port(), QStringLiteral("charsets"));
    MailboxWindow *mailbox = openMailbox(window);
    QVERIFY(mailbox);
    QVERIFY(checkNow(*mailbox).listed());
    auto *messages = mailbox->findChild<QTreeWidget *>(QStringLiteral("lstMessages"));
    messages->setFocus();
    messages->setCurrentItem(messages->topLevelItem(row));
    QTest::keyClick(messages, Qt::Key_Return);
    QDialog *header = nullptr;
    QTRY_VERIFY((header = mailbox->findChild<QDialog *>(QStringLiteral("frmMessageHeader"))));
    auto *text = header->findChild<QPlainTextEdit *>(QStringLiteral("txtHeader"));
    QVERIFY(text->isReadOnly());
    const QStringList block = text->toPlainText().split(u'\n');
    for (const QString &line : lines)
        QVERIFY2(block.contains(line), qPrintable(line + QStringLiteral(" not in:\n") + block.join(u'\n')));
    // The header only, no body line, no encoded word left undecoded.
    QVERIFY(!block.contains(QStringLiteral("A short body.")));
    for (const QString &line : block)
        QVERIFY2(!line.contains(QStringLiteral("?B?")) && !line.contains(QStringLiteral("?Q?")), qPrintable(line));
}

void TestMailboxWindow::watchSeesNewMailAndGoesOnAfterAFailure()
{
    DovecotServer dovecot;
    QVERIFY2(dovecot.start(), qPrintable(dovecot.why()));
    frmChat window;
    window.show();
    fillCheckEmail(window, dovecot.port(), QStringLiteral("one"));
    MailboxWindow *mailbox = openMailbox(window);
    QVERIFY(mailbox);
    mailbox->setMinuteLength(std::chrono::milliseconds(150));
    auto *messages = mailbox->findChild<QTreeWidget *>(QStringLiteral("lstMessages"));
    auto *status = mailbox->findChild<QLabel *>(QStringLiteral("lblStatus"));
    QSignalSpy checked(mailbox, &MailboxWindow::checked);
    // The status line as each check left it: the next one, 150 ms later,
    // says "Checking..." again.
    QStringList statuses;
    connect(mailbox, &MailboxWindow::checked, mailbox, [&] { statuses << status->text(); });
    mailbox->findChild<QSpinBox *>(QStringLiteral("spnWatchMinutes"))->setValue(1);
    mailbox->findChild<QCheckBox *>(QStringLiteral("chkWatch"))->setChecked(true);

    QVERIFY(checked.wait(10000));
    QCOMPARE(messages->topLevelItemCount(), 1);

    // Delivered between two checks.
    QVERIFY(deliver(dovecot, QStringLiteral("one"), QStringLiteral("1765709999.M9P9.delivered"),
                    "=?UTF-8?Q?Versp=C3=A4tet?="));
    QTRY_COMPARE_WITH_TIMEOUT(messages->topLevelItemCount(), 2, 10000);
    QVERIFY(column(*messages, 1).contains(u"Verspätet"_qs));
    QTRY_VERIFY2(statuses.last().contains(QStringLiteral("2 messages")), qPrintable(statuses.last()));

    // The server goes away: the failure on the status line, the last list
    // kept, and the watch checks again all the same.
    dovecot.stop();
    checked.clear();
    QVERIFY(checked.wait(10000));
    QVERIFY(!checked.last().first().value<MailboxList>().check.succeeded());
    QVERIFY2(statuses.last().contains(QStringLiteral("the check failed")), qPrintable(statuses.last()));
    QCOMPARE(messages->topLevelItemCount(), 2);
    QVERIFY(checked.wait(10000));
    QVERIFY(mailbox->findChild<QPushButton *>(QStringLiteral("cmdCheckNow"))->isEnabled());
}

void TestMailboxWindow::emptyServerFieldIsSaidNotTried()
{
    frmChat window;
    window.show();
    FormControls(window).txtServer->clear();
    MailboxWindow *mailbox = openMailbox(window);
    QVERIFY(mailbox);
    mailbox->findChild<QPushButton *>(QStringLiteral("cmdCheckNow"))->click();
    QVERIFY(!mailbox->checking());
    const QString status = mailbox->findChild<QLabel *>(QStringLiteral("lblStatus"))->text();
    QVERIFY2(status.contains(QStringLiteral("enter the POP3 server in the Check Email panel")), qPrintable(status));
}

// The check's session reports a server or port it cannot use as a fact;
// the status line says it as the window always has.
void TestMailboxWindow::unusableServerOrPortIsSaidOnTheStatusLine_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("said"); // how the status line ends

    QTest::newRow("a blank in the server")
        << "pop example.org" << "110"
        << ": the check failed. The server name \"pop example.org\" in the \"POP3 Server\" box holds a blank: a "
           "server name has none.";
    QTest::newRow("a port that is no port")
        << "127.0.0.1" << "pop"
        << ": the check failed. \"pop\" is not a valid port: enter a whole number from 1 to 65535.";
}

void TestMailboxWindow::unusableServerOrPortIsSaidOnTheStatusLine()
{
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(QString, said);
    frmChat window;
    window.show();
    FormControls ui(window);
    ui.txtServer->setText(server);
    ui.txtPOP3Port->setText(port);
    ui.txtUser->setText(QStringLiteral("one"));
    MailboxWindow *mailbox = openMailbox(window);
    QVERIFY(mailbox);
    QSignalSpy checked(mailbox, &MailboxWindow::checked);
    mailbox->findChild<QPushButton *>(QStringLiteral("cmdCheckNow"))->click();
    QVERIFY(checked.wait(10000));
    const QString status = mailbox->findChild<QLabel *>(QStringLiteral("lblStatus"))->text();
    QVERIFY2(status.startsWith(QStringLiteral("Checked at ")) && status.endsWith(said), qPrintable(status));
}

void TestMailboxWindow::newMailIsNotifiedButNeverWhatWasThereBefore()
{
    needBus();
    FakeNotifications service;
    QDBusConnection serviceSide = QDBusConnection::connectToBus(QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                                QStringLiteral("fake-notifications"));
    QVERIFY(serviceSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                       QDBusConnection::ExportAllSlots));
    QVERIFY(serviceSide.registerService(QStringLiteral("org.freedesktop.Notifications")));
    const auto unregister = qScopeGuard([&] {
        serviceSide.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    });

    DovecotServer dovecot;
    QVERIFY2(dovecot.start(), qPrintable(dovecot.why()));
    frmChat window;
    window.show();
    fillCheckEmail(window, dovecot.port(), QStringLiteral("one"));
    MailboxWindow *mailbox = openMailbox(window);
    QVERIFY(mailbox);
    mailbox->setMinuteLength(std::chrono::milliseconds(150));
    mailbox->findChild<QSpinBox *>(QStringLiteral("spnWatchMinutes"))->setValue(1);
    auto *status = mailbox->findChild<QLabel *>(QStringLiteral("lblStatus"));

    // Checked by hand, then mail comes before the watch begins: it was
    // there when watching began, so it is not news.
    QVERIFY(checkNow(*mailbox).listed());
    QVERIFY(deliver(dovecot, QStringLiteral("one"), QStringLiteral("1765709998.M1P1.early"), "Early"));
    QSignalSpy checked(mailbox, &MailboxWindow::checked);
    // The status line as each check left it: the next one, 150 ms later,
    // says "Checking..." again.
    QStringList statuses;
    connect(mailbox, &MailboxWindow::checked, mailbox, [&] { statuses << status->text(); });
    mailbox->findChild<QCheckBox *>(QStringLiteral("chkWatch"))->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(checked.size() >= 3, 10000);
    QCOMPARE(checked.first().first().value<MailboxList>().messages.size(), 2);
    QCOMPARE(service.calls.size(), 0);

    QVERIFY(deliver(dovecot, QStringLiteral("one"), QStringLiteral("1765709999.M2P1.late"),
                    "=?UTF-8?Q?Versp=C3=A4tet_<b>now</b>?="));
    QTRY_COMPARE_WITH_TIMEOUT(service.calls.size(), 1, 10000);
    const FakeNotifications::Call call = service.calls.first();
    QCOMPARE(call.appName, QStringLiteral("Tavrin"));
    QCOMPARE(call.summary, QStringLiteral("1 new message"));
    QCOMPARE(call.body, u"Late &lt;late@example.org&gt;: Verspätet &lt;b&gt;now&lt;/b&gt;"_qs);
    QCOMPARE(call.hints.value(QStringLiteral("category")).toString(), QStringLiteral("email.arrived"));
    QTRY_COMPARE(statuses.filter(QStringLiteral("1 new.")).size(), 1);

    // Seen once, never again.
    checked.clear();
    QTRY_VERIFY_WITH_TIMEOUT(checked.size() >= 2, 10000);
    QCOMPARE(service.calls.size(), 1);
    QCOMPARE(statuses.filter(QStringLiteral("new.")).size(), 1);
}

// A mailbox larger than the list's bound (two here, for a real mailbox's
// 10,000): a phone deletes one, and the oldest, past the bound until then,
// comes into the list. It was in the mailbox all along: not news.
void TestMailboxWindow::olderMessageComingIntoTheListIsNotNew()
{
    needBus();
    NotificationService notifications;
    QVERIFY(notifications.registered());
    const QList<FakeNotifications::Call> &calls = notifications.service.calls;

    DovecotServer dovecot;
    QVERIFY2(dovecot.start(), qPrintable(dovecot.why()));
    frmChat window;
    window.show();
    fillCheckEmail(window, dovecot.port(), QStringLiteral("three"));
    MailboxWindow *mailbox = openMailbox(window);
    QVERIFY(mailbox);
    MailboxListLimits two;
    two.maxMessages = 2;
    mailbox->setListLimits(two);
    mailbox->setMinuteLength(std::chrono::milliseconds(150));
    mailbox->findChild<QSpinBox *>(QStringLiteral("spnWatchMinutes"))->setValue(1);
    auto *messages = mailbox->findChild<QTreeWidget *>(QStringLiteral("lstMessages"));
    QList<MailboxList> lists;
    connect(mailbox, &MailboxWindow::checked, mailbox, [&](const MailboxList &list) { lists << list; });
    mailbox->findChild<QCheckBox *>(QStringLiteral("chkWatch"))->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(!lists.isEmpty(), 10000);
    QVERIFY2(lists.first().listed(), qPrintable(checkFailureReason(lists.first().check)));
    QCOMPARE(lists.first().olderLeftOut, 1);
    QCOMPARE(column(*messages, 1), (QStringList{"Message 2 of three", "Message 3 of three"}));

    QVERIFY(removeMessage(dovecot, QStringLiteral("three"), QStringLiteral("1765706411.M2P1.")));
    QTRY_COMPARE_WITH_TIMEOUT(column(*messages, 1), (QStringList{"Message 1 of three", "Message 3 of three"}),
                              10000);
    // Two more checks: any notification of it has had time to come.
    const qsizetype after = lists.size();
    QTRY_VERIFY_WITH_TIMEOUT(lists.size() >= after + 2, 10000);
    QCOMPARE(calls.size(), 0);
    auto *status = mailbox->findChild<QLabel *>(QStringLiteral("lblStatus"));
    QVERIFY2(!status->text().contains(QStringLiteral("new.")), qPrintable(status->text()));

    // Mail that does come is still news, and only it.
    QVERIFY(deliver(dovecot, QStringLiteral("three"), QStringLiteral("1765709999.M3P1.late"), "Really new"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 1, 10000);
    QCOMPARE(calls.first().summary, QStringLiteral("1 new message"));
    QCOMPARE(calls.first().body, QStringLiteral("Late &lt;late@example.org&gt;: Really new"));
    QCOMPARE(column(*messages, 1), (QStringList{"Message 3 of three", "Really new"}));
}

// The watch reads the Check Email panel afresh at each check: another user
// there is another mailbox, whose messages were not news when first read;
// coming back, only what came to the first one meanwhile is.
void TestMailboxWindow::anotherUserIsAFirstLookAndComingBackSeesOnlyWhatCame()
{
    needBus();
    NotificationService notifications;
    QVERIFY(notifications.registered());
    const QList<FakeNotifications::Call> &calls = notifications.service.calls;

    DovecotServer dovecot;
    QVERIFY2(dovecot.start(), qPrintable(dovecot.why()));
    frmChat window;
    window.show();
    fillCheckEmail(window, dovecot.port(), QStringLiteral("one"));
    MailboxWindow *mailbox = openMailbox(window);
    QVERIFY(mailbox);
    mailbox->setMinuteLength(std::chrono::milliseconds(150));
    mailbox->findChild<QSpinBox *>(QStringLiteral("spnWatchMinutes"))->setValue(1);
    auto *messages = mailbox->findChild<QTreeWidget *>(QStringLiteral("lstMessages"));
    QList<MailboxList> lists;
    connect(mailbox, &MailboxWindow::checked, mailbox, [&](const MailboxList &list) { lists << list; });
    // Any notification of what the last check read has had time to come.
    const auto twoMoreChecks = [&] {
        const qsizetype now = lists.size();
        return QTest::qWaitFor([&] { return lists.size() >= now + 2; }, 10000);
    };
    mailbox->findChild<QCheckBox *>(QStringLiteral("chkWatch"))->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(!lists.isEmpty(), 10000);
    QCOMPARE(messages->topLevelItemCount(), 1);

    FormControls ui(window);
    ui.txtUser->setText(QStringLiteral("three"));
    QTRY_COMPARE_WITH_TIMEOUT(messages->topLevelItemCount(), 3, 10000);
    QVERIFY(twoMoreChecks());
    QCOMPARE(calls.size(), 0);

    QVERIFY(deliver(dovecot, QStringLiteral("three"), QStringLiteral("1765709999.M4P1.three"), "For three"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 1, 10000);
    QCOMPARE(calls.last().summary, QStringLiteral("1 new message"));
    QCOMPARE(calls.last().body, QStringLiteral("Late &lt;late@example.org&gt;: For three"));

    // Mail for the first user while the watch looked at the other: told
    // when the watch comes back to it, and nothing it told before.
    QVERIFY(deliver(dovecot, QStringLiteral("one"), QStringLiteral("1765709999.M5P1.one"), "For one"));
    ui.txtUser->setText(QStringLiteral("one"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 2, 10000);
    QCOMPARE(calls.last().summary, QStringLiteral("1 new message"));
    QCOMPARE(calls.last().body, QStringLiteral("Late &lt;late@example.org&gt;: For one"));
    QCOMPARE(messages->topLevelItemCount(), 2);

    // Back and forth again: nothing more is news.
    ui.txtUser->setText(QStringLiteral("three"));
    QTRY_COMPARE_WITH_TIMEOUT(messages->topLevelItemCount(), 4, 10000);
    QVERIFY(twoMoreChecks());
    QCOMPARE(calls.size(), 2);

    // A new watch has seen nothing: what waits is not news.
    mailbox->findChild<QCheckBox *>(QStringLiteral("chkWatch"))->setChecked(false);
    ui.txtUser->setText(QStringLiteral("one"));
    QVERIFY(deliver(dovecot, QStringLiteral("three"), QStringLiteral("1765709999.M6P1.three"), "Later"));
    mailbox->findChild<QCheckBox *>(QStringLiteral("chkWatch"))->setChecked(true);
    QVERIFY(twoMoreChecks());
    ui.txtUser->setText(QStringLiteral("three"));
    QTRY_COMPARE_WITH_TIMEOUT(messages->topLevelItemCount(), 5, 10000);
    QVERIFY(twoMoreChecks());
    QCOMPARE(calls.size(), 2);
}

void TestMailboxWindow::noNotificationServiceIsSaidOnTheStatusLine()
{
    needBus();
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
                QStringLiteral("org.freedesktop.Notifications")));
    DovecotServer dovecot;
    QVERIFY2(dovecot.start(), qPrintable(dovecot.why()));
    frmChat window;
    window.show();
    fillCheckEmail(window, dovecot.port(), QStringLiteral("one"));
    MailboxWindow *mailbox = openMailbox(window);
    QVERIFY(mailbox);
    // Long enough that the status line is read before the next check says
    // "Checking..." over it, even on a busy machine.
    mailbox->setMinuteLength(std::chrono::milliseconds(1500));
    mailbox->findChild<QSpinBox *>(QStringLiteral("spnWatchMinutes"))->setValue(1);
    QSignalSpy checked(mailbox, &MailboxWindow::checked);
    mailbox->findChild<QCheckBox *>(QStringLiteral("chkWatch"))->setChecked(true);
    QVERIFY(checked.wait(10000));
    QVERIFY(deliver(dovecot, QStringLiteral("one"), QStringLiteral("1765709999.M2P1.late"), "Late news"));
    auto *status = mailbox->findChild<QLabel *>(QStringLiteral("lblStatus"));
    QTRY_VERIFY2_WITH_TIMEOUT(status->text().contains(
                                  QStringLiteral("No desktop notification: no notification service is running")),
                              qPrintable(status->text()), 10000);
    // The list shows the new mail all the same, and the watch goes on.
    QCOMPARE(mailbox->findChild<QTreeWidget *>(QStringLiteral("lstMessages"))->topLevelItemCount(), 2);
    checked.clear();
    QVERIFY(checked.wait(10000));
}

QTEST_MAIN(TestMailboxWindow)
#include "tst_mailbox_window.moc"
