// Mailbox checks against a real Dovecot POP3 server on loopback. Tavrin's
// figures are held against the STAT reply Dovecot gives a bare client.

#include "DovecotServer.h"
#include "Pop3CheckHarness.h"
#include "Pop3RawClient.h"

#include <QtTest>

// Dovecot answers in milliseconds; the limit only keeps a broken run short.
constexpr std::chrono::milliseconds kReplyLimit(10000);

// Runs whole mailbox checks through the window against a live server and compares what the user
// would see with what the server reports. One server is started before the first test and shared
// by all of them, while each test builds its own harness, fills in the login, runs the check and
// then reads messages, log and progress. The expected mailboxes are empty, one and three, with
// sizes fixed in the table.
class TestPop3Dovecot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checkReportsWhatDovecotCounts_data();
    void checkReportsWhatDovecotCounts();
    void refusedLoginStopsBeforeStat_data();
    void refusedLoginStopsBeforeStat();
    void showPortStatusLogsTheDialogueButNotThePassword();
    void secondCheckStartsAfresh();

private:
    DovecotServer m_server;
};

void TestPop3Dovecot::initTestCase()
{
    // A skip in initTestCase skips every test of the class, so a machine without the server
    // reports skipped tests and not failures. A server that is installed but does not start is a
    // failure.
    if (!DovecotServer::installed())
        QSKIP("Dovecot is not installed: scripts/test installs dovecot-pop3d");
    QVERIFY2(m_server.start(), qPrintable(m_server.why()));
}

void TestPop3Dovecot::checkReportsWhatDovecotCounts_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("statReply");
    QTest::addColumn<QString>("result");

    QTest::newRow("empty mailbox") << "empty" << QByteArray("+OK 0 0")
                                   << "There are no messages waiting on the server...";
    QTest::newRow("one message of 512 bytes")
        << "one" << QByteArray("+OK 1 512") << "There is one message waiting on the server. It is 512 bytes in size.";
    QTest::newRow("three messages of 4096 bytes")
        << "three" << QByteArray("+OK 3 4096")
        << "There are 3 messages on the server. They are 4096 total bytes in size.";
}

void TestPop3Dovecot::checkReportsWhatDovecotCounts()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, statReply);
    QFETCH(QString, result);

    QString why;
    // Asked before the check, over a separate client that shares no code path with the harness in
    // this test. If the mailbox is not as the table says, the test stops here and the check is not
    // blamed.
    const auto dovecotSays = Pop3RawClient::statLine(m_server.port(), user, DovecotServer::password, &why);
    QVERIFY2(dovecotSays, qPrintable(why));
    QCOMPARE(*dovecotSays, statReply); // the fixture is what we think it is

    Pop3CheckHarness harness(kReplyLimit);
    harness.fill(QStringLiteral("127.0.0.1"), m_server.portText(), user, DovecotServer::password);
    harness.check();

    QCOMPARE(harness.shownMessages(), QStringList{result});
    // Splitting "+OK 1 512" at the blanks gives "+OK", "1" and "512", so the count is at index 1
    // and the size at index 2.
    const QList<QByteArray> numbers = dovecotSays->split(' ');
    QCOMPARE(harness.window.MessageCount, numbers.at(1).toLongLong());
    QCOMPARE(harness.window.MailboxSize, numbers.at(2).toLongLong());
    // With Show Port Status off, exactly the dialogue's own five lines.
    QCOMPARE(harness.log(), (QStringList{"Server Command: USER " + user, "Server Command: PASS ********",
                                         "Server Command: STAT", "Server Reply: " + QString::fromUtf8(statReply),
                                         "Server Command: QUIT"}));
    // One value for each step from the greeting to the answer to QUIT; the final 0 puts the bar
    // back once the check is over.
    QCOMPARE(harness.progress, (QList<int>{20, 40, 60, 80, 100, 0}));
    QVERIFY(harness.window.cmdCheckEmail->isEnabled());
    QCOMPARE(harness.window.Winsock3->state(), qint16(Winsock::Closed));
    QVERIFY(!harness.anywhereShown(DovecotServer::password));
}

void TestPop3Dovecot::refusedLoginStopsBeforeStat_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    QTest::newRow("wrong password") << "one" << "Not-The-Pw-9";
    QTest::newRow("unknown user") << "nobody-here" << DovecotServer::password;
}

void TestPop3Dovecot::refusedLoginStopsBeforeStat()
{
    QFETCH(QString, user);
    QFETCH(QString, password);

    Pop3CheckHarness harness(kReplyLimit);
    harness.fill(QStringLiteral("127.0.0.1"), m_server.portText(), user, password);
    harness.check();

    QCOMPARE(harness.shownMessages(), QStringList{"An error occured getting message from the server."});
    // -1 stands for no count, which keeps a failed check apart from an empty mailbox with its
    // count of 0.
    QCOMPARE(harness.window.MessageCount, qint64(-1));
    // Dovecot accepts any USER and refuses at PASS, so that it never tells
    // which names exist.
    QCOMPARE(harness.log(), (QStringList{"Server Command: USER " + user, "Server Command: PASS ********",
                                         "Error with command: PASS"}));
    // Stops at 60, the answer to PASS. Neither 80 for STAT nor 100 for QUIT appears, but the bar
    // is still reset to 0.
    QCOMPARE(harness.progress, (QList<int>{20, 40, 60, 0}));
    QVERIFY(harness.window.cmdCheckEmail->isEnabled());
    QVERIFY(!harness.anywhereShown(password));
}

void TestPop3Dovecot::showPortStatusLogsTheDialogueButNotThePassword()
{
    Pop3CheckHarness harness(kReplyLimit);
    harness.window.chkLogStatus->setChecked(true);
    // Confirms that ticking the box has reached the flag before the check runs; otherwise the
    // missing lines further down would be hard to explain.
    QVERIFY(harness.window.LogSocketStatus);
    harness.fill(QStringLiteral("127.0.0.1"), m_server.portText(), QStringLiteral("three"), DovecotServer::password);
    harness.check();

    QCOMPARE(harness.shownMessages(),
             QStringList{"There are 3 messages on the server. They are 4096 total bytes in size."});
    const QStringList log = harness.log();
    QVERIFY2(log.contains(QStringLiteral("Socket State: \tConnected")), qPrintable(log.join('\n')));
    QVERIFY(log.contains(QStringLiteral("Data Value:  \t+OK 3 4096\r\n")));
    // The length counts the line ending: "+OK 3 4096" has 10 characters, and the carriage return
    // and line feed make 12.
    QVERIFY(log.contains(QStringLiteral("Data Length:  \t12")));
    QVERIFY(log.contains(QStringLiteral("Send Complete")));
    QVERIFY(log.contains(QStringLiteral("Server Command: PASS ********")));
    QVERIFY(!harness.anywhereShown(DovecotServer::password));
    // The greeting is the first thing Dovecot says.
    const int greeting = log.indexOf(QRegularExpression(QStringLiteral("^Data Value:  \t\\+OK .*\r\n$")));
    // indexOf gives -1 when nothing matches, and -1 would pass the order check on the next line,
    // so the greeting must be shown to exist first.
    QVERIFY(greeting >= 0);
    QVERIFY(greeting < log.indexOf(QStringLiteral("Server Command: USER three")));
}

void TestPop3Dovecot::secondCheckStartsAfresh()
{
    // The same window is used for two checks, a good one and then a refused one, so figures left
    // over from the first would show. MessageCount must go from 3 to -1 and MailboxSize to 0, and
    // the log must begin with the second USER.
    Pop3CheckHarness harness(kReplyLimit);
    harness.fill(QStringLiteral("127.0.0.1"), m_server.portText(), QStringLiteral("three"), DovecotServer::password);
    harness.check();
    QCOMPARE(harness.window.MessageCount, qint64(3));

    harness.window.txtUser->setText(QStringLiteral("one"));
    harness.window.txtPassword->setText(QStringLiteral("wrong"));
    harness.check();
    QCOMPARE(harness.window.MessageCount, qint64(-1));
    QCOMPARE(harness.window.MailboxSize, qint64(0));
    QCOMPARE(harness.log().first(), QStringLiteral("Server Command: USER one"));
    // Reads the newest message only, so the test holds whether or not the first check's message is
    // still in the list.
    QCOMPARE(harness.shownMessages().last(), QStringLiteral("An error occured getting message from the server."));
}

QTEST_MAIN(TestPop3Dovecot)
#include "tst_pop3_dovecot.moc"
