// Pop3Command on its own: which command texts go out and how they are
// logged, with the password masked whatever it is.

#include "Pop3CheckHarness.h"
#include "ScriptedServer.h"

#include <QtTest>

namespace {

// A window connected to the server, its greeting taken.
bool connectAndGreet(frmChat &window, ScriptedServer &server)
{
    if (!window.Winsock3->connectToHost(QStringLiteral("127.0.0.1"), server.portText()))
        return false;
    // Processes events until the flag is set, for at most five seconds. Returning earlier could
    // let the greeting be mistaken for the reply to the first command.
    return QTest::qWaitFor([&] { return window.Pop3ReplyArrived; }, 5000);
}

} // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row, so every
// row gets a new server and window. Because Q_OBJECT is used in a .cpp file, the moc include at
// the end has to stay.
class TestPop3Command : public QObject
{
    Q_OBJECT

private slots:
    void recognisedCommandGoesOutUnchanged_data();
    void recognisedCommandGoesOutUnchanged();
    void unhandledCommandSendsNothing_data();
    void unhandledCommandSendsNothing();
    void passwordIsMaskedInTheLog_data();
    void passwordIsMaskedInTheLog();
};

void TestPop3Command::recognisedCommandGoesOutUnchanged_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("upper case") << "USER alice";
    QTest::newRow("lower case") << "user alice";
    QTest::newRow("blanks before") << "  USER alice";
    // Accepted although USERS is not a POP3 command: matching the leading USER is enough.
    QTest::newRow("longer word that begins with USER") << "USERS alice";
    QTest::newRow("STAT in mixed case") << "sTaT";
    QTest::newRow("non-ASCII user name") << "USER jörg";
}

void TestPop3Command::recognisedCommandGoesOutUnchanged()
{
    QFETCH(QString, command);

    ScriptedServer server({Step::send("+OK hi\r\n"), Step::expectLine(), Step::send("+OK 0 0\r\n"), Step::silence()});
    Pop3CheckHarness harness;
    QVERIFY(connectAndGreet(harness.window, server));

    QVERIFY(harness.window.Pop3Command(command));
    QCOMPARE(harness.log().first(), "Server Command: " + command);
    // The bytes must match exactly: leading blanks and letter case are kept, jörg goes out as
    // UTF-8, and one CRLF is added.
    QTRY_COMPARE_WITH_TIMEOUT(server.received(), command.toUtf8() + "\r\n", 5000);
    QVERIFY(harness.shownMessages().isEmpty());
}

void TestPop3Command::unhandledCommandSendsNothing_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message"); // empty: refused without a box

    QTest::newRow("LIST") << "LIST" << "Unhandled POP3 command detected: LIST";
    QTest::newRow("DELE") << "DELE 1" << "Unhandled POP3 command detected: DELE 1";
    QTest::newRow("fewer than four characters") << "US" << "Unhandled POP3 command detected: US";
    QTest::newRow("empty") << "" << "Unhandled POP3 command detected: ";
    // Both line break rows begin with a recognised command, so the break alone causes the refusal.
    // Sent as it stands, this text would reach the server as two commands, USER and DELE.
    QTest::newRow("a second command after a line break") << "USER alice\r\nDELE 1" << "";
    QTest::newRow("a bare line feed") << "STAT\nDELE 1" << "";
}

void TestPop3Command::unhandledCommandSendsNothing()
{
    QFETCH(QString, command);
    QFETCH(QString, message);

    // The scripted reply is meant for the STAT at the end, not for the refused command.
    ScriptedServer server({Step::send("+OK hi\r\n"), Step::expectLine(), Step::send("+OK 0 0\r\n"), Step::silence()});
    Pop3CheckHarness harness;
    QVERIFY(connectAndGreet(harness.window, server));

    QVERIFY(!harness.window.Pop3Command(command));
    // An empty message stands for no box at all, hence an empty list and not a list holding one
    // empty string.
    QCOMPARE(harness.shownMessages(), message.isEmpty() ? QStringList{} : QStringList{message});
    if (message.isEmpty())
        QCOMPARE(harness.log().last(), QStringLiteral("Command not sent: it holds a line break."));
    else
        QVERIFY(harness.log().isEmpty());

    // The next command is the first thing the server sees.
    QVERIFY(harness.window.Pop3Command(QStringLiteral("STAT")));
    QTRY_COMPARE_WITH_TIMEOUT(server.received(), QByteArray("STAT\r\n"), 5000);
}

void TestPop3Command::passwordIsMaskedInTheLog_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << "Pw-Secret-42";
    QTest::newRow("eight asterisks") << "********";
    // The search for the password covers all shown text, so this letter must not occur in any
    // expected log line; an r, for example, would be found in "Server Command".
    QTest::newRow("one character") << "Z";
    QTest::newRow("blanks inside") << "my pass phrase";
    QTest::newRow("non-ASCII") << "päss-wört";
    QTest::newRow("a line break in it") << "half\r\nDELE 1";
}

void TestPop3Command::passwordIsMaskedInTheLog()
{
    QFETCH(QString, password);

    // The -ERR reply makes Pop3Command return false for passwords that are sent, so one check
    // covers both these and the refused one.
    ScriptedServer server({Step::send("+OK hi\r\n"), Step::expectLine(), Step::send("-ERR [AUTH] no\r\n"),
                           Step::silence()});
    Pop3CheckHarness harness;
    harness.window.chkLogStatus->setChecked(true);
    QVERIFY(connectAndGreet(harness.window, server));

    const bool breaks = password.contains(u'\n');
    QVERIFY(!harness.window.Pop3Command("PASS " + password));
    QVERIFY(harness.log().contains(QStringLiteral("Server Command: PASS ********")));
    QCOMPARE(harness.log().last(), breaks ? QStringLiteral("Command not sent: it holds a line break.")
                                          : QStringLiteral("Error with command: PASS"));
    if (password != u"********") // the mask itself, naturally, is shown
        QVERIFY(!harness.anywhereShown(password));
    // With a line break nothing is sent, and waiting for a line would only run into the timeout.
    if (!breaks) {
        QTRY_VERIFY_WITH_TIMEOUT(!server.receivedLines().isEmpty(), 5000);
        QCOMPARE(maskedLines(server.receivedLines(), password), QStringList{"PASS <password>"});
    }
}

QTEST_MAIN(TestPop3Command)
#include "tst_pop3_command.moc"
