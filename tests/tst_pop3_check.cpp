// The mailbox check against a scripted fake POP3 server, for the faults a
// real server will not produce on demand: each row gives the server's
// lines, the exact commands the client must send (and nothing more), the
// log, the progress values and the result box.

#include "FreePort.h"
#include "Pop3CheckHarness.h"
#include "ScriptedServer.h"

#include <QElapsedTimer>
#include <QtTest>

using Script = QList<Step>;
Q_DECLARE_METATYPE(Script)

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("Pw-Secret-42");

const QByteArray kGreeting = "+OK POP3 ready\r\n";
const QString kError = QStringLiteral("An error occured getting message from the server.");
const QString kTwo = QStringLiteral("There are 2 messages on the server. They are 320 total bytes in size.");

const QString sentUser = QStringLiteral("USER alice");
const QString sentPass = QStringLiteral("PASS <password>");
const QString sentStat = QStringLiteral("STAT");
const QString sentQuit = QStringLiteral("QUIT");

const QString logUser = QStringLiteral("Server Command: USER alice");
const QString logPass = QStringLiteral("Server Command: PASS ********");
const QString logStat = QStringLiteral("Server Command: STAT");
const QString logQuit = QStringLiteral("Server Command: QUIT");
const QString logHangUp = QStringLiteral("The POP3 server closed the connection.");
const QString logSilence = QStringLiteral("No reply from the POP3 server within 0.3 seconds.");

Step send(const QByteArray &bytes) { return Step::send(bytes); }
Step expect() { return Step::expectLine(); }

// Greeting, USER and PASS accepted: the server now waits for STAT.
Script loggedIn()
{
    return {send(kGreeting), expect(), send("+OK\r\n"), expect(), send("+OK logged in\r\n"), expect()};
}

} // namespace

class TestPop3Check : public QObject
{
    Q_OBJECT

private slots:
    void dialogue_data();
    void dialogue();
    void fieldsAreCheckedBeforeAnythingHappens_data();
    void fieldsAreCheckedBeforeAnythingHappens();
    void serverOfBlanksFailsToConnect();
    void editsDuringACheckDoNotChangeIt();
    void closingTheWindowEndsAWaitingCheck();
};

void TestPop3Check::dialogue_data()
{
    QTest::addColumn<QString>("target"); // "scripted", "refused" or a host name
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<QString>("result");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("size");

    const QStringList all{sentUser, sentPass, sentStat, sentQuit};
    const QStringList upToStat{sentUser, sentPass, sentStat};
    const QStringList fiveLines{logUser, logPass, logStat, QStringLiteral("Server Reply: +OK 2 320"), logQuit};
    const QList<int> full{20, 40, 60, 80, 100, 0};
    const QList<int> stoppedAtPass{20, 40, 60, 0};
    const QList<int> stoppedAtUser{20, 0};
    const QList<int> none{};
    const Script statAndQuit{send("+OK 2 320\r\n"), expect(), send("+OK bye\r\n"), Step::hangUp()};
    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name) << QStringLiteral("scripted"); };

    row("all accepted") << loggedIn() + statAndQuit << 3000 << all << fiveLines << full << kTwo << qint64(2)
                        << qint64(320);

    // Refusals at each step.
    row("-ERR greeting: nothing sent")
        << Script{send("-ERR too busy\r\n"), Step::silence()} << 3000 << QStringList{}
        << QStringList{"The POP3 server refused the connection.", "Data: -ERR too busy"} << none << kError
        << qint64(-1) << qint64(0);
    row("-ERR at USER: PASS never sent")
        << Script{send(kGreeting), expect(), send("-ERR no such user\r\n"), Step::silence()} << 3000
        << QStringList{sentUser} << QStringList{logUser, "Error with command: USER"} << stoppedAtUser << kError
        << qint64(-1) << qint64(0);
    row("-ERR at PASS: STAT and QUIT never sent")
        << Script{send(kGreeting), expect(), send("+OK\r\n"), expect(), send("-ERR [AUTH] wrong\r\n"),
                  Step::silence()}
        << 3000 << QStringList{sentUser, sentPass} << QStringList{logUser, logPass, "Error with command: PASS"}
        << stoppedAtPass << kError << qint64(-1) << qint64(0);
    row("-ERR at STAT: QUIT never sent")
        << loggedIn() + Script{send("-ERR mailbox locked\r\n"), Step::silence()} << 3000 << upToStat
        << QStringList{logUser, logPass, logStat, "Error with command: STAT"} << stoppedAtPass << kError
        << qint64(-1) << qint64(0);
    row("-ERR at QUIT: the statistics still count")
        << loggedIn() + Script{send("+OK 2 320\r\n"), expect(), send("-ERR oops\r\n"), Step::silence()} << 3000
        << all << fiveLines + QStringList{"Error with command: QUIT"} << full << kTwo << qint64(2) << qint64(320);

    // Answers that are neither +OK nor -ERR.
    row("unexpected data at USER")
        << Script{send(kGreeting), expect(), send("hello there\r\n"), Step::silence()} << 3000
        << QStringList{sentUser} << QStringList{logUser, "Unexpected data from POP3 server.", "Data: hello there"}
        << stoppedAtUser << kError << qint64(-1) << qint64(0);
    row("empty answer at USER")
        << Script{send(kGreeting), expect(), send("\r\n"), Step::silence()} << 3000 << QStringList{sentUser}
        << QStringList{logUser, "Unexpected data from POP3 server.", "Data: "} << stoppedAtUser << kError
        << qint64(-1) << qint64(0);
    row("endless line without CR LF at USER")
        << Script{send(kGreeting), expect(), send(QByteArray(70000, 'x')), Step::silence()} << 3000
        << QStringList{sentUser}
        << QStringList{logUser, "The POP3 server sent a line of more than 65536 bytes without an end."}
        << stoppedAtUser << kError << qint64(-1) << qint64(0);
    row("lower-case +ok with blanks before is accepted")
        << Script{send(kGreeting), expect(), send("  +ok\r\n"), expect(), send(" +Ok\r\n"), expect()}
               + statAndQuit
        << 3000 << all << fiveLines << full << kTwo << qint64(2) << qint64(320);

    // Framing: pieces are joined until CR LF; the rest waits for the next reply.
    row("greeting and replies byte by byte")
        << Script{Step::sendBytewise(kGreeting, 2), expect(), Step::sendBytewise("+OK\r\n", 2), expect(),
                  Step::sendBytewise("+OK\r\n", 2), expect(), Step::sendBytewise("+OK 2 320\r\n", 2), expect(),
                  Step::sendBytewise("+OK bye\r\n", 2)}
        << 3000 << all << fiveLines << full << kTwo << qint64(2) << qint64(320);
    row("a late piece of the greeting is not USER's answer")
        << Script{send("+OK POP3"), Step::pause(100), send(" ready\r\n"), expect(), send("-ERR who?\r\n"),
                  Step::silence()}
        << 3000 << QStringList{sentUser} << QStringList{logUser, "Error with command: USER"} << stoppedAtUser
        << kError << qint64(-1) << qint64(0);
    row("a reply and the next one's start in one piece")
        << Script{send(kGreeting), expect(), send("+OK\r\n"), expect(), send("+OK\r\n+OK 2 3"), expect(),
                  send("20\r\n"), expect(), send("+OK bye\r\n")}
        << 3000 << all << fiveLines << full << kTwo << qint64(2) << qint64(320);

    // The STAT answer.
    row("STAT with text after the size (RFC 1939 5)")
        << loggedIn() + Script{send("+OK 2 320 messages (320 octets)\r\n"), expect(), send("+OK\r\n")} << 3000
        << all
        << QStringList{logUser, logPass, logStat, "Server Reply: +OK 2 320 messages (320 octets)", logQuit} << full
        << kTwo << qint64(2) << qint64(320);
    row("huge count and size")
        << loggedIn() + Script{send("+OK 40000 3000000000\r\n"), expect(), send("+OK\r\n")} << 3000 << all
        << QStringList{logUser, logPass, logStat, "Server Reply: +OK 40000 3000000000", logQuit} << full
        << "There are 40000 messages on the server. They are 3000000000 total bytes in size." << qint64(40000)
        << qint64(3000000000LL);
    row("one message") << loggedIn() + Script{send("+OK 1 512\r\n"), expect(), send("+OK\r\n")} << 3000 << all
                       << QStringList{logUser, logPass, logStat, "Server Reply: +OK 1 512", logQuit} << full
                       << "There is one message waiting on the server. It is 512 bytes in size." << qint64(1)
                       << qint64(512);
    row("STAT without numbers is unexpected data")
        << loggedIn() + Script{send("+OK two 320\r\n"), Step::silence()} << 3000 << upToStat
        << QStringList{logUser, logPass, logStat, "Server Reply: +OK two 320", "Unexpected data from POP3 server.",
                       "Data: +OK two 320"}
        << stoppedAtPass << kError << qint64(-1) << qint64(0);
    row("STAT without a size is unexpected data")
        << loggedIn() + Script{send("+OK 2\r\n"), Step::silence()} << 3000 << upToStat
        << QStringList{logUser, logPass, logStat, "Server Reply: +OK 2", "Unexpected data from POP3 server.",
                       "Data: +OK 2"}
        << stoppedAtPass << kError << qint64(-1) << qint64(0);

    // Silence and hang-ups.
    row("silent server: no greeting")
        << Script{Step::silence()} << 300 << QStringList{} << QStringList{logSilence} << none << kError << qint64(-1)
        << qint64(0);
    row("silence after STAT") << loggedIn() + Script{Step::silence()} << 300 << upToStat
                              << QStringList{logUser, logPass, logStat, logSilence} << stoppedAtPass << kError
                              << qint64(-1) << qint64(0);
    row("silence after QUIT: the statistics still count")
        << loggedIn() + Script{send("+OK 2 320\r\n"), expect(), Step::silence()} << 300 << all
        << fiveLines + QStringList{logSilence} << full << kTwo << qint64(2) << qint64(320);
    row("hang-up before the greeting") << Script{Step::hangUp()} << 3000 << QStringList{}
                                       << QStringList{logHangUp} << none << kError << qint64(-1) << qint64(0);
    row("hang-up in the middle of the greeting")
        << Script{send("+OK POP3"), Step::hangUp()} << 3000 << QStringList{} << QStringList{logHangUp} << none
        << kError << qint64(-1) << qint64(0);
    row("hang-up after USER") << Script{send(kGreeting), expect(), Step::hangUp()} << 3000 << QStringList{sentUser}
                              << QStringList{logUser, logHangUp} << stoppedAtUser << kError << qint64(-1)
                              << qint64(0);
    row("hang-up after PASS")
        << Script{send(kGreeting), expect(), send("+OK\r\n"), expect(), Step::hangUp()} << 3000
        << QStringList{sentUser, sentPass} << QStringList{logUser, logPass, logHangUp} << stoppedAtPass << kError
        << qint64(-1) << qint64(0);
    row("hang-up after STAT") << loggedIn() + Script{Step::hangUp()} << 3000 << upToStat
                              << QStringList{logUser, logPass, logStat, logHangUp} << stoppedAtPass << kError
                              << qint64(-1) << qint64(0);
    row("hang-up after QUIT: the statistics still count")
        << loggedIn() + Script{send("+OK 2 320\r\n"), expect(), Step::hangUp()} << 3000 << all
        << fiveLines + QStringList{logHangUp} << full << kTwo << qint64(2) << qint64(320);

    // No server at all.
    QTest::newRow("refused connection")
        << "refused" << Script{} << 3000 << QStringList{}
        << QStringList{"Error Number: \t10061",
                       " Error Text: \tThe connection was refused: nobody is listening on that port."}
        << none << kError << qint64(-1) << qint64(0);
    QTest::newRow("host that does not exist")
        << "no-such-host.invalid" << Script{} << 20000 << QStringList{} // a slow resolver is no failure
        << QStringList{"Error Number: \t11001",
                       " Error Text: \tThe host \"no-such-host.invalid\" could not be found."}
        << none << kError << qint64(-1) << qint64(0);
}

void TestPop3Check::dialogue()
{
    QFETCH(QString, target);
    QFETCH(Script, script);
    QFETCH(int, limitMs);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, log);
    QFETCH(QList<int>, progress);
    QFETCH(QString, result);
    QFETCH(qint64, count);
    QFETCH(qint64, size);

    ScriptedServer server(script);
    Pop3CheckHarness harness{std::chrono::milliseconds(limitMs)};
    if (target == u"scripted")
        harness.fill(QStringLiteral("127.0.0.1"), server.portText(), kUser, kPassword);
    else if (target == u"refused")
        harness.fill(QStringLiteral("127.0.0.1"), QString::number(freeLoopbackPort()), kUser, kPassword);
    else
        harness.fill(target, QStringLiteral("110"), kUser, kPassword);

    harness.check();

    QCOMPARE(harness.shownMessages(), QStringList{result});
    // The button stays disabled until the result box is closed.
    QCOMPARE(harness.messages.messages.first().snapshot, (QStringList{"disabled", "0"}));
    QCOMPARE(harness.log(), log);
    QCOMPARE(harness.progress, progress);
    QCOMPARE(harness.window.MessageCount, count);
    QCOMPARE(harness.window.MailboxSize, size);
    QVERIFY(harness.window.cmdCheckEmail->isEnabled());
    QCOMPARE(harness.window.Winsock3->state(), qint16(Winsock::Closed));
    QVERIFY(!harness.anywhereShown(kPassword));
    if (target == u"scripted") {
        // The connection is closed at the end of every check.
        QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
        QCOMPARE(maskedLines(server.receivedLines(), kPassword), sent);
    }
}

void TestPop3Check::fieldsAreCheckedBeforeAnythingHappens_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("message");

    const QString askServer = QStringLiteral("Plese enter the POP3 server name");
    const QString askPort = QStringLiteral("Please enter the POP3 server and Port (Default = 110)");
    const QString noBreaks = QStringLiteral("The user name and the password must not hold line breaks.");
    QTest::newRow("empty server and port 0: only the server message") << "" << "0" << kUser << askServer;
    QTest::newRow("empty server") << "" << "110" << kUser << askServer;
    QTest::newRow("port 0") << "127.0.0.1" << "0" << kUser << askPort;
    QTest::newRow("empty port") << "127.0.0.1" << "" << kUser << askPort;
    QTest::newRow("port not a number") << "127.0.0.1" << "pop" << kUser << askPort;
    QTest::newRow("port with a fraction") << "127.0.0.1" << "110.5" << kUser << askPort;
    QTest::newRow("negative port") << "127.0.0.1" << "-110" << kUser << askPort;
    QTest::newRow("port above 65535") << "127.0.0.1" << "65536" << kUser << askPort;
    QTest::newRow("port beyond 16 bits signed") << "127.0.0.1" << "99999" << kUser << askPort;
    QTest::newRow("user name that would add a command") << "127.0.0.1" << "110" << "alice\r\nDELE 1" << noBreaks;
}

void TestPop3Check::fieldsAreCheckedBeforeAnythingHappens()
{
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(QString, message);

    Pop3CheckHarness harness;
    harness.window.lstStatus->addItem(QStringLiteral("from the last check"));
    harness.fill(server, port, user, kPassword);
    harness.check();

    QCOMPARE(harness.shownMessages(), QStringList{message});
    // Nothing touched: the log kept, no progress, the socket closed.
    QCOMPARE(harness.log(), QStringList{"from the last check"});
    QVERIFY(harness.progress.isEmpty());
    QCOMPARE(harness.window.Winsock3->state(), qint16(Winsock::Closed));
    QVERIFY(harness.window.cmdCheckEmail->isEnabled());
}

void TestPop3Check::serverOfBlanksFailsToConnect()
{
    Pop3CheckHarness harness;
    harness.fill(QStringLiteral("   "), QStringLiteral("110"), kUser, kPassword);
    harness.check();
    QCOMPARE(harness.shownMessages(), QStringList{kError});
    QCOMPARE(harness.log(), QStringList{"Could not connect: No host name or address was given."});
    QVERIFY(harness.window.cmdCheckEmail->isEnabled());
}

void TestPop3Check::editsDuringACheckDoNotChangeIt()
{
    ScriptedServer server(loggedIn() + Script{send("+OK 2 320\r\n"), expect(), send("+OK\r\n")});
    Pop3CheckHarness harness;
    harness.fill(QStringLiteral("127.0.0.1"), server.portText(), kUser, kPassword);
    // The user types into the panel while the check waits for USER's answer.
    connect(&server, &ScriptedServer::progressed, &harness.window, [&] {
        if (server.receivedLines().size() == 1) {
            harness.window.txtUser->setText(QStringLiteral("mallory"));
            harness.window.txtPassword->setText(QStringLiteral("other-pw"));
            harness.window.txtPOP3Port->setText(QStringLiteral("1"));
        }
    });
    harness.check();
    QCOMPARE(harness.shownMessages(), QStringList{kTwo});
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    QCOMPARE(maskedLines(server.receivedLines(), kPassword), (QStringList{sentUser, sentPass, sentStat, sentQuit}));
}

void TestPop3Check::closingTheWindowEndsAWaitingCheck()
{
    // A server that never answers, and the full 50-second limit: only the
    // window closing can end this wait early.
    ScriptedServer server({send(kGreeting), expect(), Step::silence()});
    Pop3CheckHarness harness{std::chrono::milliseconds(50000)};
    harness.fill(QStringLiteral("127.0.0.1"), server.portText(), kUser, kPassword);
    harness.window.show();
    QTimer::singleShot(0, &harness.window, [&] {
        // Close once USER is out and the check waits for its answer.
        auto closeWhenAsked = std::make_shared<QMetaObject::Connection>();
        *closeWhenAsked = connect(&server, &ScriptedServer::progressed, &harness.window, [&, closeWhenAsked] {
            if (!server.receivedLines().isEmpty()) {
                disconnect(*closeWhenAsked);
                harness.window.close();
            }
        });
    });
    QElapsedTimer elapsed;
    elapsed.start();
    harness.check();
    QVERIFY2(elapsed.elapsed() < 5000, "the check went on waiting after the window closed");
    QVERIFY(harness.window.isClosing());
    QVERIFY(harness.shownMessages().isEmpty()); // no box over a closed window
    QCOMPARE(maskedLines(server.receivedLines(), kPassword), QStringList{sentUser});
}

QTEST_MAIN(TestPop3Check)
#include "tst_pop3_check.moc"
