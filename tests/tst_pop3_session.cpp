// The mailbox check's session without a window: against a scripted fake
// POP3 server for the faults a real server will not produce on demand (each
// row: the server's lines, the exact commands the client must send and
// nothing more, the log, the progress and the result), and against a real
// Dovecot on loopback.

#include "CheckEmailPanel.h"
#include "DovecotServer.h"
#include "FreePort.h"
#include "Pop3CheckHarness.h"
#include "Pop3RawClient.h"
#include "Pop3SessionRecorder.h"
#include "Pop3Script.h"
#include "ScriptedServer.h"

#include "pop3/Pop3CheckJob.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using Failure = Pop3Outcome;
// Outcomes travel through the data tables as columns, and Qt stores those by metatype. The
// declaration has to stand outside any namespace and before the first addColumn or QFETCH of that
// type; it names the real type because Failure is only an alias for it.
Q_DECLARE_METATYPE(Pop3Outcome)

using namespace Pop3Script;

namespace {

// These four are commands as the fake server receives them, without the "Server Command: " prefix
// that the log puts before them. The password is already replaced by <password>, so they are to be
// compared with maskedLines(), not with the raw bytes.
const QString sentUser = QStringLiteral("USER alice");
const QString sentPass = QStringLiteral("PASS <password>");
const QString sentStat = QStringLiteral("STAT");
const QString sentQuit = QStringLiteral("QUIT");

// The 0.3 seconds in logSilence come from the reply limit of 300 ms that the silent rows set. A
// row with another limit needs its own text: the dripping-server test, with 400 ms, expects 0.4.
const QString logHangUp = QStringLiteral("The POP3 server closed the connection.");
const QString logSilence = QStringLiteral("No reply from the POP3 server within 0.3 seconds.");
const QString logLineBreak = QStringLiteral("Command not sent: it holds a line break.");

// Greeting, USER and PASS accepted: the server now waits for STAT.
Script loggedIn()
{
    // The last expect() takes STAT, so whatever a test appends to this script has to begin with
    // the answer to STAT.
    return {send(kGreeting), expect(), send("+OK\r\n"), expect(), send("+OK logged in\r\n"), expect()};
}

using Recorded = RecordedCheck;

} // namespace

// Qt Test runs each private slot as a test and, where a slot of the same name ending in _data
// exists, calls that first and then the test once per row. A new table therefore needs both slots,
// with matching names. The scripted tests build their own server each time; the Dovecot tests
// share the one held in this object.
class TestPop3Session : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Scripted faults.
    void dialogue_data();
    void dialogue();
    void userNameGoesOutUnchanged_data();
    void userNameGoesOutUnchanged();
    void passwordIsMaskedWhateverItIs_data();
    void passwordIsMaskedWhateverItIs();
    void lineBreakInAFieldSendsNothingMore_data();
    void lineBreakInAFieldSendsNothingMore();
    void unusableServerOrPortConnectsNowhere_data();
    void unusableServerOrPortConnectsNowhere();
    void showPortStatusLogsEverySocketEvent();
    void pieceWithoutLineEndIsNoReply();
    void socketErrorIsAlwaysLogged_data();
    void socketErrorIsAlwaysLogged();
    void tickingShowPortStatusTakesEffectFromTheNextEvent_data();
    void tickingShowPortStatusTakesEffectFromTheNextEvent();
    void drippingServerCannotHoldACheck();
    void destroyingTheSessionMidDialogueEndsIt();
    void troubleAtQuitIsToldBesideTheCounts_data();
    void troubleAtQuitIsToldBesideTheCounts();
    void pipeliningSendsCommandsTogether_data();
    void pipeliningSendsCommandsTogether();

    // Dovecot.
    void checkReportsWhatDovecotCounts_data();
    void checkReportsWhatDovecotCounts();
    void refusedLoginStopsBeforeStat_data();
    void refusedLoginStopsBeforeStat();
    void showPortStatusLogsTheDovecotDialogueButNotThePassword();
    void pipelinedCheckReportsWhatDovecotCounts();

private:
    // This stands outside the slots so that Qt Test does not run it as a test of its own.
    void needDovecot();

    // One server serves all Dovecot tests, started once because starting it for each row would be
    // slow. The checks made against it only log in, ask for STAT and quit, so the counts one test
    // relies on are not changed by another.
    DovecotServer m_dovecot;
    bool m_dovecotRunning = false;
    // Why Dovecot cannot be used, as the text for a skip or a failure; it stays empty when the
    // server started.
    QString m_dovecotProblem;
};

// Qt Test calls this once before all tests. A missing or broken Dovecot is only noted here and not
// reported, because a failure or skip at this point would take the scripted tests down too, and
// they need no Dovecot.
void TestPop3Session::initTestCase()
{
    if (!DovecotServer::installed()) {
        m_dovecotProblem = QStringLiteral("Dovecot is not installed: scripts/test installs dovecot-pop3d");
        return;
    }
    m_dovecotRunning = m_dovecot.start();
    if (!m_dovecotRunning)
        m_dovecotProblem = m_dovecot.why();
}

void TestPop3Session::needDovecot()
{
    // Installed but not starting is a failure, not a skip.
    if (!DovecotServer::installed())
        QSKIP(qPrintable(m_dovecotProblem));
    QVERIFY2(m_dovecotRunning, qPrintable(m_dovecotProblem));
}

// Each row is one conversation and all that must come of it. The values are streamed in the order
// of the addColumn calls, and a row must fill every column; a value of the wrong type or in the
// wrong place stops the test program rather than failing one row.
void TestPop3Session::dialogue_data()
{
    QTest::addColumn<QString>("target"); // "scripted", "refused" or a host name
    QTest::addColumn<Script>("script");
    // The limit for each wait. Rows in which something arrives use 3000, so that a slow machine
    // does not turn them into timeouts; rows about silence use 300, so that they end soon and
    // match logSilence.
    QTest::addColumn<int>("limitMs");
    // Compared for the scripted target only: the other targets have no fake server that could have
    // received anything.
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QList<int>>("progress");
    // A count of -1 means that none was read, and the size is then 0. Zero messages is a proper
    // result, so the two must not be mixed up.
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<Failure>("failure");
    // What checkFailureReason() makes of the result. It is empty after a completed check, but also
    // when the offending line was itself empty, so it cannot stand in for the outcome.
    QTest::addColumn<QString>("reason");

    const QStringList all{sentUser, sentPass, sentStat, sentQuit};
    const QStringList upToStat{sentUser, sentPass, sentStat};
    const QStringList fiveLines{logUser, logPass, logStat, QStringLiteral("Server Reply: +OK 2 320"), logQuit};
    // The steps belong to the dialogue: 20 goes with USER, 40 and 60 with PASS, and 80 and 100
    // come only once STAT's answer has been read. The closing 0 clears the bar however the check
    // ended.
    const QList<int> full{20, 40, 60, 80, 100, 0};
    // Used for failures at STAT as well as at PASS. The bar reaches 60 even if PASS is refused or
    // never answered, and nothing is added until the statistics are there, so both kinds of
    // failure leave the same trail.
    const QList<int> stoppedAtPass{20, 40, 60, 0};
    const QList<int> stoppedAtUser{20, 0};
    const QList<int> none{0};
    // Continues loggedIn(): the first step answers the STAT already taken, the expect() then waits
    // for QUIT.
    const Script statAndQuit{send("+OK 2 320\r\n"), expect(), send("+OK bye\r\n"), Step::hangUp()};
    // Fills the target column, so a row made with it continues at the script. The return type is
    // spelled out as a reference because the values that follow must go into that same row; a
    // deduced type would ask for a copy.
    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name) << QStringLiteral("scripted"); };
    const qint64 noCount = -1;

    // The plain case that the others vary. After login the server says "+OK 2 320", the client
    // logs that line, takes 2 as the count and 320 as the size, and sends QUIT. The answer to QUIT
    // is not logged, so the log has five lines for four commands.
    row("all accepted") << loggedIn() + statAndQuit << 3000 << all << fiveLines << full << qint64(2) << qint64(320)
                        << Failure::Checked << "";

    // Refusals at each step.
    row("-ERR greeting: nothing sent")
        << Script{send("-ERR too busy\r\n"), Step::silence()} << 3000 << QStringList{}
        << QStringList{"The POP3 server refused the connection.", "Data: -ERR too busy"} << none << noCount
        << qint64(0) << Failure::Refused << "-ERR too busy";
    // The script ends in silence and not in a hang-up, so the close that dialogue() waits for has
    // to come from the client. The same holds for the other rows that end this way after a
    // refusal.
    row("-ERR at USER: PASS never sent")
        << Script{send(kGreeting), expect(), send("-ERR no such user\r\n"), Step::silence()} << 3000
        << QStringList{sentUser} << QStringList{logUser, "Error with command: USER"} << stoppedAtUser << noCount
        << qint64(0) << Failure::Refused << "-ERR no such user";
    row("-ERR at PASS: STAT and QUIT never sent")
        << Script{send(kGreeting), expect(), send("+OK\r\n"), expect(), send("-ERR [AUTH] wrong\r\n"),
                  Step::silence()}
        << 3000 << QStringList{sentUser, sentPass} << QStringList{logUser, logPass, "Error with command: PASS"}
        << stoppedAtPass << noCount << qint64(0) << Failure::Refused << "-ERR [AUTH] wrong";
    // The login succeeded here, yet QUIT is not sent: a check that fails before the counts are
    // read drops the connection without a farewell.
    row("-ERR at STAT: QUIT never sent")
        << loggedIn() + Script{send("-ERR mailbox locked\r\n"), Step::silence()} << 3000 << upToStat
        << QStringList{logUser, logPass, logStat, "Error with command: STAT"} << stoppedAtPass << noCount
        << qint64(0) << Failure::Refused << "-ERR mailbox locked";
    // By this point the counts are in hand, so the refusal is logged but the outcome stays Checked
    // and the reason stays empty. Compare the same -ERR one step earlier, which costs the whole
    // result.
    row("-ERR at QUIT: the statistics still count")
        << loggedIn() + Script{send("+OK 2 320\r\n"), expect(), send("-ERR oops\r\n"), Step::silence()} << 3000
        << all << fiveLines + QStringList{"Error with command: QUIT"} << full << qint64(2) << qint64(320)
        << Failure::Checked << "";

    // Answers that are neither +OK nor -ERR.
    row("unexpected data at USER")
        << Script{send(kGreeting), expect(), send("hello there\r\n"), Step::silence()} << 3000
        << QStringList{sentUser} << QStringList{logUser, "Unexpected data from POP3 server.", "Data: hello there"}
        << stoppedAtUser << noCount << qint64(0) << Failure::UnexpectedReply << "hello there";
    // An empty line is a complete reply and ends the wait at once, rather than being skipped until
    // something better comes. The reason is the line itself and therefore empty; the log keeps
    // "Data: " with its trailing blank.
    row("empty answer at USER")
        << Script{send(kGreeting), expect(), send("\r\n"), Step::silence()} << 3000 << QStringList{sentUser}
        << QStringList{logUser, "Unexpected data from POP3 server.", "Data: "} << stoppedAtUser << noCount
        << qint64(0) << Failure::UnexpectedReply << "";
    row("unexpected data at PASS: progress still reaches 60")
        << Script{send(kGreeting), expect(), send("+OK\r\n"), expect(), send("* what\r\n"), Step::silence()}
        << 3000 << QStringList{sentUser, sentPass}
        << QStringList{logUser, logPass, "Unexpected data from POP3 server.", "Data: * what"} << stoppedAtPass
        << noCount << qint64(0) << Failure::UnexpectedReply << "* what";
    // 70000 bytes without a line end pass the limit of 65536, so the check ends as Overlong well
    // before the 3000 ms are up. The bytes themselves are not logged; the reason is the sentence
    // about the length.
    row("endless line without CR LF at USER")
        << Script{send(kGreeting), expect(), send(QByteArray(70000, 'x')), Step::silence()} << 3000
        << QStringList{sentUser}
        << QStringList{logUser, "The POP3 server sent a line of more than 65536 bytes without an end."}
        << stoppedAtUser << noCount << qint64(0) << Failure::Overlong
        << "The POP3 server sent a line of more than 65536 bytes without an end.";
    // The status word is recognised whatever its case and with blanks before it, in the greeting's
    // successors as for USER ("  +ok") and PASS (" +Ok").
    row("lower-case +ok with blanks before is accepted")
        << Script{send(kGreeting), expect(), send("  +ok\r\n"), expect(), send(" +Ok\r\n"), expect()}
               + statAndQuit
        << 3000 << all << fiveLines << full << qint64(2) << qint64(320) << Failure::Checked << "";
    // Not a POP3 server, or not a ready one: the user name must not go to it.
    row("a greeting neither +OK nor -ERR: nothing sent")
        << Script{send("HELLO THERE\r\n"), Step::silence()} << 3000 << QStringList{}
        << QStringList{"Unexpected data from POP3 server.", "Data: HELLO THERE"} << none << noCount << qint64(0)
        << Failure::UnexpectedReply << "HELLO THERE";
    row("an empty greeting: nothing sent")
        << Script{send("\r\n"), Step::silence()} << 3000 << QStringList{}
        << QStringList{"Unexpected data from POP3 server.", "Data: "} << none << noCount << qint64(0)
        << Failure::UnexpectedReply << "";

    // Framing: pieces are joined until CR LF; the rest waits for the next reply.
    row("greeting and replies byte by byte")
        << Script{Step::sendBytewise(kGreeting, 2), expect(), Step::sendBytewise("+OK\r\n", 2), expect(),
                  Step::sendBytewise("+OK\r\n", 2), expect(), Step::sendBytewise("+OK 2 320\r\n", 2), expect(),
                  Step::sendBytewise("+OK bye\r\n", 2)}
        << 3000 << all << fiveLines << full << qint64(2) << qint64(320) << Failure::Checked << "";
    // Were "+OK POP3" accepted as a greeting before its line end came, USER would go out early and
    // " ready" would be read as its answer, giving UnexpectedReply. Refused with "-ERR who?" shows
    // that the two pieces were joined first.
    row("a late piece of the greeting is not USER's answer")
        << Script{send("+OK POP3"), Step::pause(100), send(" ready\r\n"), expect(), send("-ERR who?\r\n"),
                  Step::silence()}
        << 3000 << QStringList{sentUser} << QStringList{logUser, "Error with command: USER"} << stoppedAtUser
        << noCount << qint64(0) << Failure::Refused << "-ERR who?";
    // The piece "+OK\r\n+OK 2 3" holds PASS's answer and the start of the next line. The first
    // part is used, "+OK 2 3" is kept, and the later "20\r\n" completes it to "+OK 2 320". If the
    // rest were dropped when a command is sent, STAT's answer would be just "20".
    row("a reply and the next one's start in one piece")
        << Script{send(kGreeting), expect(), send("+OK\r\n"), expect(), send("+OK\r\n+OK 2 3"), expect(),
                  send("20\r\n"), expect(), send("+OK bye\r\n")}
        << 3000 << all << fiveLines << full << qint64(2) << qint64(320) << Failure::Checked << "";
    // A CR at the end of a piece does not end the line yet. If it did, the LF arriving 50 ms later
    // would be left over and become the first character of USER's answer.
    row("a CR and its LF in two pieces")
        << Script{send("+OK hi\r"), Step::pause(50), send("\n"), expect(), send("-ERR no\r\n"), Step::silence()}
        << 3000 << QStringList{sentUser} << QStringList{logUser, "Error with command: USER"} << stoppedAtUser
        << noCount << qint64(0) << Failure::Refused << "-ERR no";

    // The STAT answer.
    row("STAT with text after the size (RFC 1939 5)")
        << loggedIn() + Script{send("+OK 2 320 messages (320 octets)\r\n"), expect(), send("+OK\r\n")} << 3000
        << all
        << QStringList{logUser, logPass, logStat, "Server Reply: +OK 2 320 messages (320 octets)", logQuit} << full
        << qint64(2) << qint64(320) << Failure::Checked << "";
    // 3000000000 is above 2147483647, the most a signed 32-bit integer holds, and 40000 is above
    // the 32767 of a signed 16-bit one. Count and size must stay 64 bits wide all the way to the
    // result.
    row("huge count and size")
        << loggedIn() + Script{send("+OK 40000 3000000000\r\n"), expect(), send("+OK\r\n")} << 3000 << all
        << QStringList{logUser, logPass, logStat, "Server Reply: +OK 40000 3000000000", logQuit} << full
        << qint64(40000) << qint64(3000000000LL) << Failure::Checked << "";
    row("one message") << loggedIn() + Script{send("+OK 1 512\r\n"), expect(), send("+OK\r\n")} << 3000 << all
                       << QStringList{logUser, logPass, logStat, "Server Reply: +OK 1 512", logQuit} << full
                       << qint64(1) << qint64(512) << Failure::Checked << "";
    // A count of 0 must come out as a completed check with progress to 100, not be taken for a
    // missing count.
    row("empty mailbox") << loggedIn() + Script{send("+OK 0 0\r\n"), expect(), send("+OK\r\n")} << 3000 << all
                         << QStringList{logUser, logPass, logStat, "Server Reply: +OK 0 0", logQuit} << full
                         << qint64(0) << qint64(0) << Failure::Checked << "";
    // An unreadable STAT answer: the log and the reason say what is wrong
    // with it, not only the line.
    const auto unreadableStat = [&](const char *name, const QString &answer, const QString &why) {
        // For the answer "+OK two 320" this becomes: The answer to STAT cannot be read: the
        // message count "two" is not a number. That sentence closes the log, and the reason adds
        // the server's line in quotes after it.
        const QString said = QStringLiteral("The answer to STAT cannot be read: %1.").arg(why);
        // The answer is logged as "Server Reply" first, since it did begin with +OK, and a second
        // time as "Data" once its numbers fail to parse. QUIT is not sent afterwards.
        row(name) << loggedIn() + Script{send(answer.toUtf8() + "\r\n"), Step::silence()} << 3000 << upToStat
                  << QStringList{logUser, logPass, logStat, "Server Reply: " + answer,
                                 "Unexpected data from POP3 server.", "Data: " + answer, said}
                  << stoppedAtPass << noCount << qint64(0) << Failure::UnexpectedReply
                  << said + " The server sent: \"" + answer + "\"";
    };
    unreadableStat("STAT without numbers", "+OK two 320", "the message count \"two\" is not a number");
    // Only the count is there: "+OK 2" must not be taken as two messages of size 0.
    unreadableStat("STAT without a size", "+OK 2",
                   "it holds no mailbox size after the message count (one blank between them)");
    // Both numbers are negative, but only the count is complained of: it is read first and the
    // first fault ends the reading. Without this rule "-1" could pass for the value that means no
    // count.
    unreadableStat("STAT with negative numbers", "+OK -3 -4096", "the message count \"-3\" is negative");
    // 2^53 is 9007199254740992, so this is the first size above the limit. The comparison has to
    // be made on integers: as a double this number would round down to 2^53 itself and be let
    // through.
    unreadableStat("STAT with a size past 2^53", "+OK 1 9007199254740993",
                   "the mailbox size \"9007199254740993\" is larger than 2^53, more than any mailbox holds");

    // Silence and hang-ups.
    row("silent server: no greeting")
        << Script{Step::silence()} << 300 << QStringList{} << QStringList{logSilence} << none << noCount << qint64(0)
        << Failure::TimedOut << logSilence;
    row("silence after STAT") << loggedIn() + Script{Step::silence()} << 300 << upToStat
                              << QStringList{logUser, logPass, logStat, logSilence} << stoppedAtPass << noCount
                              << qint64(0) << Failure::TimedOut << logSilence;
    // PASS has gone out but has no answer, and 60 is reported all the same: the progress does not
    // say that the login succeeded.
    row("silence after PASS: progress still reaches 60")
        << Script{send(kGreeting), expect(), send("+OK\r\n"), expect(), Step::silence()} << 300
        << QStringList{sentUser, sentPass} << QStringList{logUser, logPass, logSilence} << stoppedAtPass << noCount
        << qint64(0) << Failure::TimedOut << logSilence;
    // Same silence as after STAT, other verdict: the timeout is logged, but with the counts
    // already read the outcome is Checked.
    row("silence after QUIT: the statistics still count")
        << loggedIn() + Script{send("+OK 2 320\r\n"), expect(), Step::silence()} << 300 << all
        << fiveLines + QStringList{logSilence} << full << qint64(2) << qint64(320) << Failure::Checked << "";
    row("hang-up before the greeting") << Script{Step::hangUp()} << 3000 << QStringList{}
                                       << QStringList{logHangUp} << none << noCount << qint64(0)
                                       << Failure::ConnectionClosed << logHangUp;
    // What came before the hang-up looks like a good greeting but has no line end, so it counts
    // for nothing: no USER goes out, and the outcome is the closed connection rather than a reply.
    row("hang-up in the middle of the greeting")
        << Script{send("+OK POP3"), Step::hangUp()} << 3000 << QStringList{} << QStringList{logHangUp} << none
        << noCount << qint64(0) << Failure::ConnectionClosed << logHangUp;
    row("hang-up after USER") << Script{send(kGreeting), expect(), Step::hangUp()} << 3000 << QStringList{sentUser}
                              << QStringList{logUser, logHangUp} << stoppedAtUser << noCount << qint64(0)
                              << Failure::ConnectionClosed << logHangUp;
    row("hang-up after PASS")
        << Script{send(kGreeting), expect(), send("+OK\r\n"), expect(), Step::hangUp()} << 3000
        << QStringList{sentUser, sentPass} << QStringList{logUser, logPass, logHangUp} << stoppedAtPass << noCount
        << qint64(0) << Failure::ConnectionClosed << logHangUp;
    row("hang-up after STAT") << loggedIn() + Script{Step::hangUp()} << 3000 << upToStat
                              << QStringList{logUser, logPass, logStat, logHangUp} << stoppedAtPass << noCount
                              << qint64(0) << Failure::ConnectionClosed << logHangUp;
    row("hang-up after QUIT: the statistics still count")
        << loggedIn() + Script{send("+OK 2 320\r\n"), expect(), Step::hangUp()} << 3000 << all
        << fiveLines + QStringList{logHangUp} << full << qint64(2) << qint64(320) << Failure::Checked << "";

    // No server at all.
    const QString refusedText = QStringLiteral("The connection was refused: nobody is listening on that port.");
    // The script is empty because nobody reaches the fake server in this row; dialogue() points
    // the client at a free port instead. The error's number and its text make two log lines, and
    // the text alone is the reason.
    QTest::newRow("refused connection")
        << "refused" << Script{} << 3000 << QStringList{}
        << QStringList{"Error Number: \t10061", " Error Text: \t" + refusedText} << none << noCount << qint64(0)
        << Failure::ConnectionError << refusedText;
    const QString unknownHost = QStringLiteral("The host \"no-such-host.invalid\" could not be found.");
    // Names ending in .invalid are reserved and never exist in the public DNS, so the lookup fails
    // wherever the test runs.
    QTest::newRow("host that does not exist")
        << "no-such-host.invalid" << Script{} << 20000 << QStringList{} // a slow resolver is no failure
        << QStringList{"Error Number: \t11001", " Error Text: \t" + unknownHost} << none << noCount << qint64(0)
        << Failure::ConnectionError << unknownHost;
}

void TestPop3Session::dialogue()
{
    // Every QFETCH must name a column and its exact type as declared in dialogue_data(); a
    // mismatch aborts the run.
    QFETCH(QString, target);
    QFETCH(Script, script);
    QFETCH(int, limitMs);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, log);
    QFETCH(QList<int>, progress);
    QFETCH(qint64, count);
    QFETCH(qint64, size);
    QFETCH(Failure, failure);
    QFETCH(QString, reason);

    // Built for every row, even those that do not use it, so that the checks at the end can refer
    // to it. It is declared before the recorder and thus outlives the client's session.
    ScriptedServer server(script);
    Pop3Settings settings;
    if (target == u"scripted")
        settings = settingsFor(QStringLiteral("127.0.0.1"), server.portText());
    else if (target == u"refused")
        settings = settingsFor(QStringLiteral("127.0.0.1"), QString::number(freeLoopbackPort()));
    else
        settings = settingsFor(target, QStringLiteral("110"));
    // Set after the settings were chosen, because each settingsFor() call above produces a whole
    // new object and would overwrite it.
    settings.replyLimit = std::chrono::milliseconds(limitMs);

    Recorded check(settings);
    // Everything below reads finished results, so a check that did not end stops the row here.
    QVERIFY(check.run());

    QCOMPARE(check.maskedLog(), log);
    QCOMPARE(check.progress, progress);
    // One result exactly, and tested before first() is called, which may not be used on an empty
    // list.
    QCOMPARE(check.results.size(), 1);
    const Pop3Result &result = check.results.first();
    QCOMPARE(result.messageCount, count);
    QCOMPARE(result.mailboxSize, size);
    QCOMPARE(result.outcome, failure);
    QCOMPARE(checkFailureReason(result), reason);
    QVERIFY(!check.session->running());
    QVERIFY(!check.passwordShown());
    if (target == u"scripted") {
        // The connection is closed at the end of every check, and nothing
        // more went out than the row's commands.
        QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
        // Compared only after the client has closed, when no further command can arrive. Looked at
        // earlier, a command sent too many could still be on its way and go unnoticed.
        QCOMPARE(maskedLines(server.receivedLines(), kPassword), sent);
    }
    QCOMPARE(check.results.size(), 1); // still one: nothing came after the end
}

// Each name must reach the server as typed: not trimmed, not folded in case, not rejected. The odd
// ones are names a server may well accept or refuse, and that is left to the server.
void TestPop3Session::userNameGoesOutUnchanged_data()
{
    QTest::addColumn<QString>("user");
    QTest::newRow("plain") << "alice";
    QTest::newRow("blanks kept at both ends") << "  alice ";
    QTest::newRow("lower-case command-like name") << "user";
    QTest::newRow("a tab inside") << "al\tice";
    // On the wire "jörg" takes five bytes, since the ö is two in UTF-8; the log line keeps the
    // four characters.
    QTest::newRow("non-ASCII, as UTF-8") << "jörg";
    // An empty name is still sent, as "USER " with the blank and the line end, and the server's
    // refusal is what the user gets to see.
    QTest::newRow("empty") << "";
}

void TestPop3Session::userNameGoesOutUnchanged()
{
    QFETCH(QString, user);

    // USER is refused straight away, so the whole of what the server receives is that one line and
    // can be compared as a single byte string.
    ScriptedServer server({send(kGreeting), expect(), send("-ERR no\r\n"), Step::silence()});
    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), server.portText(), user));
    QVERIFY(check.run());

    QCOMPARE(check.log, (QStringList{"Server Command: USER " + user, "Error with command: USER"}));
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    // The raw bytes are compared, including the line end, because splitting into lines first could
    // hide an extra or missing CR LF. For "  alice " they are "USER   alice \r\n", with three
    // blanks after USER: the separator and the two from the name.
    QCOMPARE(server.received(), "USER " + user.toUtf8() + "\r\n");
}

void TestPop3Session::passwordIsMaskedWhateverItIs_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << kPassword;
    // The password equals the mask, so the log looks the same whether or not it was masked; this
    // row can only show that such a password is sent and handled like others.
    QTest::newRow("eight asterisks") << "********";
    // A common letter would turn up in other log lines by chance and look like a leak. Capital Z
    // is in none of the commands and replies of this dialogue.
    QTest::newRow("one character") << "Z";
    QTest::newRow("blanks inside") << "my pass phrase";
    QTest::newRow("non-ASCII") << "päss-wört";
}

void TestPop3Session::passwordIsMaskedWhateverItIs()
{
    QFETCH(QString, password);

    // PASS is refused so that the dialogue ends right after the command under test.
    ScriptedServer server({send(kGreeting), expect(), send("+OK\r\n"), expect(), send("-ERR [AUTH] no\r\n"),
                           Step::silence()});
    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), server.portText(), kUser, password));
    check.session->setLogSocketStatus(true); // the most there is to log
    QVERIFY(check.run());

    // The same line is expected for the one character "Z" and for the fourteen of "my pass
    // phrase", so the mask does not tell the length either.
    QVERIFY(check.log.contains(logPass));
    QCOMPARE(check.log.last(), QStringLiteral("Error with command: PASS"));
    if (password != u"********") // the mask itself, naturally, is shown
        QVERIFY(!check.passwordShown());
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    // Masking is for the log alone: the server must get the real password, in UTF-8 and with its
    // blanks.
    QCOMPARE(server.received(), "USER alice\r\nPASS " + password.toUtf8() + "\r\n");
}

void TestPop3Session::lineBreakInAFieldSendsNothingMore_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<QStringList>("sent");

    // Sent as it stands, this name would reach the server as two commands, "USER alice" and "DELE
    // 1". The log shows the command with its break and then says that it was not sent, while the
    // server receives nothing.
    QTest::newRow("CR LF in the user name")
        << "alice\r\nDELE 1" << kPassword << QStringList{"Server Command: USER alice\r\nDELE 1", logLineBreak}
        << QList<int>{20, 0} << QStringList{};
    // POP3 ends a line with CR LF, but a server may accept a bare LF as well, so either one has to
    // stop the command.
    QTest::newRow("a bare LF in the user name")
        << "alice\nDELE 1" << kPassword << QStringList{"Server Command: USER alice\nDELE 1", logLineBreak}
        << QList<int>{20, 0} << QStringList{};
    // NUL is held back like a line break and logged with the same words. It is appended as a QChar
    // because a text literal turned into a QString would end at the NUL and the row would test
    // plain "alice".
    QTest::newRow("NUL in the user name") << QStringLiteral("alice") + QChar(0) << kPassword
                                          << QStringList{QStringLiteral("Server Command: USER alice") + QChar(0),
                                                         logLineBreak}
                                          << QList<int>{20, 0} << QStringList{};
    // USER was fine and has gone out by the time the password is looked at, so the server has one
    // line and the progress runs to 60. The log shows only the masked command, and the break
    // inside the password is not visible there.
    QTest::newRow("CR LF in the password")
        << kUser << "half\r\nDELE 1" << QStringList{logUser, logPass, logLineBreak} << QList<int>{20, 40, 60, 0}
        << QStringList{sentUser};
}

void TestPop3Session::lineBreakInAFieldSendsNothingMore()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QStringList, log);
    QFETCH(QList<int>, progress);
    QFETCH(QStringList, sent);

    // The server would accept both commands and read on, so anything that slipped through would be
    // received and show up in the comparison with the row's list.
    ScriptedServer server({send(kGreeting), expect(), send("+OK\r\n"), expect(), send("+OK\r\n"), Step::silence()});
    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), server.portText(), user, password));
    QVERIFY(check.run());

    QCOMPARE(check.log, log);
    QCOMPARE(check.progress, progress);
    QCOMPARE(check.results.first().outcome, Failure::NotSent);
    QCOMPARE(check.results.first().messageCount, qint64(-1));
    QVERIFY(!check.passwordShown());
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    // Masked with the row's own password, which in one row is not kPassword. If part of it did get
    // out, the line would differ from the expected list.
    QCOMPARE(maskedLines(server.receivedLines(), password), sent);
}

// The settings here are faulty before any network is involved. Each row gives the log sentence
// and, apart from it, the facts in the result, since code that words its own message needs the
// facts and not the sentence.
void TestPop3Session::unusableServerOrPortConnectsNowhere_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("line");
    // Kept as an int so that the enum needs no metatype of its own; both sides are cast when
    // compared.
    QTest::addColumn<int>("serverFault"); // the fact: what is wrong with the server
    QTest::addColumn<QString>("badPort"); // the fact: the port text that names no port; null: none

    using F = ServerAddressProblem::Fault;
    QTest::newRow("server of blanks")
        << "   " << "110" << "Could not connect: No host name or address was given." << int(F::NoServer) << QString();
    QTest::newRow("empty server") << "" << "110" << "Could not connect: No host name or address was given."
                                  << int(F::NoServer) << QString();
    // Zero is a number but outside 1 to 65535, so it is treated like a word such as "pop". The
    // server's fault is None in these two rows: the two fields are judged apart.
    QTest::newRow("port 0") << "127.0.0.1" << "0"
                            << "Could not connect: \"0\" is not a valid port: enter a whole number from 1 to 65535."
                            << int(F::None) << "0";
    QTest::newRow("port not a number")
        << "127.0.0.1" << "pop" << "Could not connect: \"pop\" is not a valid port: enter a whole number from 1 to 65535."
        << int(F::None) << "pop";
    // The blank is inside the name, so unlike the row of blanks it is not an empty server but an
    // unreadable one, with a fault of its own.
    QTest::newRow("server that cannot be read")
        << "pop example.org" << "110" << "Could not connect: \"pop example.org\" cannot be read as a server name or address."
        << int(F::Blank) << QString();
}

void TestPop3Session::unusableServerOrPortConnectsNowhere()
{
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(QString, line);
    QFETCH(int, serverFault);
    QFETCH(QString, badPort);

    Recorded check(settingsFor(server, port));
    // start() is called directly, without run(), because the next two checks look at the moment
    // before the event loop has turned. A caller that connects or prepares something right after
    // start() depends on this.
    check.session->start();
    // Even this outcome comes from the event loop, not from inside start().
    QVERIFY(check.results.isEmpty());
    QVERIFY(check.log.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(check.results.size(), 1, 5000);
    QCOMPARE(check.log, QStringList{line});
    // Only the closing 0: the 20 belongs to USER, and this check never came that far.
    QCOMPARE(check.progress, QList<int>{0});
    QCOMPARE(check.results.first().messageCount, qint64(-1));
    QCOMPARE(check.results.first().outcome, Failure::UnusableAddress);
    // Facts each front end words; no sentence of the session's own.
    const Pop3Result &result = check.results.first();
    QCOMPARE(int(result.serverProblem.fault), serverFault);
    // The port text counts only if the result says that the port is at fault. In other rows an
    // empty string is compared, which QString treats as equal to the null one in the table.
    QCOMPARE(result.address == Pop3Result::AddressProblem::Port ? result.portText : QString(), badPort);
}

void TestPop3Session::showPortStatusLogsEverySocketEvent()
{
    ScriptedServer server(loggedIn() + Script{send("+OK 2 320\r\n"), expect(), send("+OK bye\r\n")});
    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), server.portText()));
    // Has to be set before run(), or the first event, the connecting, would be missing from the
    // log.
    check.session->setLogSocketStatus(true);
    QVERIFY(check.run());

    // Gives the three log lines for one received piece. The argument comes without CR LF, which is
    // added to the text and counted in the length: "+OK" yields a Data Length of 5. Counting
    // characters works because these replies are plain ASCII.
    const auto piece = [](const QString &data) {
        return QStringList{"Data Value:  \t" + data + "\r\n", "Data Length:  \t" + QString::number(data.size() + 2),
                           stateConnected};
    };
    const QStringList sendComplete{QStringLiteral("Send Complete"), stateConnected};
    // The order is the rule here: a piece is logged when it arrives, before the command it leads
    // to, and each command is followed by its own "Send Complete" and state. "Server Reply" comes
    // between STAT's piece and QUIT. After the answer to QUIT nothing follows, so the client's own
    // closing is not logged.
    const QStringList expected = QStringList{stateConnected} + piece("+OK POP3 ready") + QStringList{logUser}
                                 + sendComplete + piece("+OK") + QStringList{logPass} + sendComplete
                                 + piece("+OK logged in") + QStringList{logStat} + sendComplete + piece("+OK 2 320")
                                 + QStringList{"Server Reply: +OK 2 320", logQuit} + sendComplete
                                 + piece("+OK bye");
    QCOMPARE(check.maskedLog(), expected);
    QVERIFY2(check.misflagged.isEmpty(), qPrintable(check.misflagged.join(u'|')));
}

void TestPop3Session::pieceWithoutLineEndIsNoReply()
{
    // The greeting in two pieces: two data lines, one greeting, then USER.
    ScriptedServer server({send("+OK"), Step::pause(100), send(" hi\r\n"), expect(), send("-ERR no\r\n"),
                           Step::silence()});
    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), server.portText()));
    check.session->setLogSocketStatus(true);
    QVERIFY(check.run());

    // Lengths are those of the pieces as they came, 3 for "+OK" and 5 for " hi\r\n", not of the
    // joined line. All seven entries come before USER at index 7, so the first piece alone did not
    // set the dialogue going.
    QCOMPARE(check.log.mid(0, 7), (QStringList{stateConnected, "Data Value:  \t+OK", "Data Length:  \t3",
                                               stateConnected, "Data Value:  \t hi\r\n", "Data Length:  \t5",
                                               stateConnected}));
    QCOMPARE(check.log.at(7), logUser);
    // value(0) gives an empty array if nothing was received, so the comparison fails properly
    // where at(0) would abort.
    QCOMPARE(server.receivedLines().value(0), QByteArray("USER alice"));
}

void TestPop3Session::socketErrorIsAlwaysLogged_data()
{
    QTest::addColumn<bool>("logging");
    QTest::addColumn<QStringList>("log");

    // These two lines are what the user needs to know why the check failed, so the switch for
    // socket events must not hide them. It only decides about the state line that follows.
    const QStringList errorLines{"Error Number: \t10061",
                                 " Error Text: \tThe connection was refused: nobody is listening on that port."};
    QTest::newRow("Show Port Status off") << false << errorLines;
    QTest::newRow("Show Port Status on") << true << errorLines + QStringList{"Socket State: \tError"};
}

void TestPop3Session::socketErrorIsAlwaysLogged()
{
    QFETCH(bool, logging);
    QFETCH(QStringList, log);

    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), QString::number(freeLoopbackPort())));
    check.session->setLogSocketStatus(logging);
    QVERIFY(check.run());
    QCOMPARE(check.log, log);
    QVERIFY(check.misflagged.isEmpty());
}

void TestPop3Session::tickingShowPortStatusTakesEffectFromTheNextEvent_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("loggingAtStart");
    // Must equal a logged line exactly, since the test compares whole lines; otherwise the switch
    // never happens and the log shows one setting throughout.
    QTest::addColumn<QString>("switchAfter"); // the box changes once this line is logged
    QTest::addColumn<QStringList>("log");

    const QByteArray refusal = "-ERR no\r\n";
    // The connecting and the greeting happened with the box off and leave no trace. After the
    // tick, the sending of USER completes and is logged, then the refusal with its 9 bytes: seven
    // characters and the line end.
    QTest::newRow("ticked once USER has gone out")
        << Script{send(kGreeting), expect(), send(refusal), Step::silence()} << false << logUser
        << QStringList{logUser, "Send Complete", stateConnected, "Data Value:  \t-ERR no\r\n", "Data Length:  \t9",
                       stateConnected, "Error with command: USER"};
    // The box is cleared on the data line, yet the length and state of that same piece are still
    // logged, because the change takes effect between events. The second piece, 150 ms later, is
    // not logged any more, but it is read as usual and completes the greeting.
    QTest::newRow("unticked between two pieces of the greeting")
        << Script{send("+OK he"), Step::pause(150), send("llo\r\n"), expect(), send(refusal), Step::silence()}
        << true << "Data Value:  \t+OK he"
        << QStringList{stateConnected, "Data Value:  \t+OK he", "Data Length:  \t6", stateConnected, logUser,
                       "Error with command: USER"};
}

void TestPop3Session::tickingShowPortStatusTakesEffectFromTheNextEvent()
{
    QFETCH(Script, script);
    QFETCH(bool, loggingAtStart);
    QFETCH(QString, switchAfter);
    QFETCH(QStringList, log);

    ScriptedServer server(script);
    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), server.portText()));
    Pop3CheckJob *session = check.session.get();
    session->setLogSocketStatus(loggingAtStart);
    // As a user's click: between two events, never inside one.
    QObject::connect(session, &Pop3CheckJob::logLine, session, [&](const QString &text) {
        // A timer of zero fires only after the handler for the current socket event has returned.
        // Switching right here would cut that event's lines in two. With the session as context, a
        // pending call is dropped if the session goes first.
        if (text == switchAfter)
            QTimer::singleShot(0, session, [&] { session->setLogSocketStatus(!loggingAtStart); });
    });
    QVERIFY(check.run());
    QCOMPARE(check.log, log);
}

// A server that answers one byte at a time, slower than any limit: the
// limit counts from the start of the wait, so the trickle cannot keep a
// wait alive for ever.
void TestPop3Session::drippingServerCannotHoldACheck()
{
    // The text is 50 bytes with its line end, and at 50 ms a byte it takes about 2.5 seconds. A
    // limit of 400 ms started afresh with each byte would never run out, since the next byte is
    // always sooner.
    ScriptedServer server({Step::sendBytewise("+OK a greeting that takes far too long to arrive\r\n", 50)});
    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), server.portText(), QStringLiteral("user"),
                               QStringLiteral("secret"), 400));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(check.run());
    // The bound lies between the two behaviours: a limit counted from the start ends after about
    // 0.4 seconds, one renewed by each byte would last until the whole greeting had come, past 2
    // seconds.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(check.results.first().messageCount, qint64(-1));
    QCOMPARE(check.results.first().outcome, Failure::TimedOut);
    QCOMPARE(check.log, QStringList{"No reply from the POP3 server within 0.4 seconds."});
    QVERIFY(server.received().isEmpty()); // not even USER went out
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
}

void TestPop3Session::destroyingTheSessionMidDialogueEndsIt()
{
    // A server that never answers USER, and the full 50-second limit: only
    // destroying the session can end this check early.
    ScriptedServer server({send(kGreeting), expect(), Step::silence()});
    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), server.portText(), kUser, kPassword, 50000));
    int signalsAfter = 0;
    check.session->start();
    // USER having arrived proves that the session is connected and waiting for an answer, the
    // state in which it is to be destroyed.
    QTRY_VERIFY_WITH_TIMEOUT(!server.receivedLines().isEmpty(), 5000);
    // Connected only now, so that the log and progress of the opening dialogue are not counted.
    // From here on any signal would come from the destruction itself.
    QObject::connect(check.session.get(), &Pop3CheckJob::logLine, [&] { ++signalsAfter; });
    QObject::connect(check.session.get(), &Pop3CheckJob::progressChanged, [&] { ++signalsAfter; });
    QObject::connect(check.session.get(), &Pop3CheckJob::finished, [&] { ++signalsAfter; });

    QElapsedTimer clock;
    clock.start();
    // Destroys the session while a reply is outstanding. The macro after it runs the event loop,
    // which gives both the server time to see the close and a stray signal the chance to be
    // counted.
    check.session.reset();
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    // Far below the 50 seconds of the limit, so a close in this time cannot be the timeout's
    // doing.
    QVERIFY2(clock.elapsed() < 5000, "the connection outlived its session");
    QCOMPARE(signalsAfter, 0);
    // A destroyed session does not report a result, not even a failure; whoever destroys it cannot
    // wait for finished().
    QVERIFY(check.results.isEmpty());
    QCOMPARE(maskedLines(server.receivedLines(), kPassword), QStringList{sentUser});
}

// The counts were read and STAT changes nothing (RFC 1939 6): whatever
// becomes of QUIT, the check did what was asked, for the window and for
// tavrin-mail alike; what went wrong is a fact beside the counts.
void TestPop3Session::troubleAtQuitIsToldBesideTheCounts_data()
{
    QTest::addColumn<Script>("atQuit");
    QTest::addColumn<Failure>("trouble");
    // Filled only if the server said something in answer to QUIT; silence and a hang-up have no
    // line to quote.
    QTest::addColumn<QString>("quitLine");
    QTest::newRow("-ERR") << Script{send("-ERR oops\r\n"), Step::silence()} << Failure::Refused << "-ERR oops";
    QTest::newRow("silence") << Script{Step::silence()} << Failure::TimedOut << "";
    QTest::newRow("hang-up") << Script{Step::hangUp()} << Failure::ConnectionClosed << "";
}

void TestPop3Session::troubleAtQuitIsToldBesideTheCounts()
{
    QFETCH(Script, atQuit);
    // The expect() before the row's part takes QUIT, so each row starts at the point where QUIT
    // waits for its answer.
    ScriptedServer server(loggedIn() + Script{send("+OK 2 320\r\n"), expect()} + atQuit);
    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), server.portText(), kUser, kPassword, 300));
    QVERIFY(check.run());
    const Pop3Result &result = check.results.first();
    QVERIFY(result.succeeded());
    QCOMPARE(result.messageCount, qint64(2));
    // Tested before it is dereferenced: a failed QVERIFY leaves the function, so the next line is
    // not reached without a value.
    QVERIFY(result.quitTrouble);
    // QTEST compares with the value of the named column in the current row, so that column needs
    // no QFETCH; the types must match as they do there.
    QTEST(*result.quitTrouble, "trouble");
    QTEST(result.quitLine, "quitLine");
    // The line from QUIT has its own field. In serverLine it would look like the reason for a
    // failed check.
    QVERIFY(result.serverLine.isEmpty());
}

// Where the server's CAPA lists PIPELINING (RFC 2449 6.6): which commands
// came in one write (one arrival at the server), and that every answer is
// still judged in order. Security is left to Automatic, so CAPA is asked.
void TestPop3Session::pipeliningSendsCommandsTogether_data()
{
    QTest::addColumn<QByteArray>("capabilities"); // the lines of the CAPA answer, empty: CAPA refused
    // Starts after USER has been taken: the test itself plays the greeting, the CAPA answer and
    // the expect() that follows.
    QTest::addColumn<Script>("afterCapa");
    // Arrivals and not lines, because the lines are the same with and without pipelining; only the
    // grouping tells whether two commands went out together.
    QTest::addColumn<QStringList>("arrivals"); // each as it arrived, the password masked
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("reason");

    const QString noStls =
        QStringLiteral("The POP3 server does not offer STLS: the user name and password go unencrypted.");
    const QString logCapa = QStringLiteral("Server Command: CAPA");
    const QString userAndPass = QStringLiteral("USER alice\r\nPASS <password>\r\n");
    const QString statAndQuit = QStringLiteral("STAT\r\nQUIT\r\n");
    // One script for both ways of sending. Each expect() takes one command, so it works whether
    // PASS came along with USER or only after USER's "+OK".
    const Script accepted{send("+OK\r\n"), expect(), send("+OK logged in\r\n"), expect(),
                          send("+OK 2 320\r\n"), expect(), send("+OK bye\r\n"), Step::hangUp()};
    const QList<int> full{20, 40, 60, 80, 100, 0};

    // QUIT is logged before STAT's reply here, since it goes out in the same write and the answer
    // comes later. The progress and the result are the same as without pipelining.
    QTest::newRow("PIPELINING and USER: USER with PASS, STAT with QUIT")
        << QByteArray("PIPELINING\r\nUSER\r\n") << accepted
        << QStringList{"CAPA\r\n", userAndPass, statAndQuit}
        << QStringList{logCapa, noStls, logUser, logPass, logStat, logQuit, "Server Reply: +OK 2 320"} << full
        << qint64(2) << Failure::Checked << "";
    // Without USER among the capabilities the server has not said that a
    // password is welcome now: the password waits for USER's answer.
    QTest::newRow("PIPELINING without USER: PASS waits, STAT with QUIT")
        << QByteArray("PIPELINING\r\nSASL PLAIN\r\n") << accepted
        << QStringList{"CAPA\r\n", "USER alice\r\n", "PASS <password>\r\n", statAndQuit}
        << QStringList{logCapa, noStls, logUser, logPass, logStat, logQuit, "Server Reply: +OK 2 320"} << full
        << qint64(2) << Failure::Checked << "";
    // Here the reply to STAT stands before QUIT in the log again, because QUIT waits for it. That
    // one exchange of lines is the only difference from the first row's log.
    QTest::newRow("no PIPELINING: one command a reply, the log as ever")
        << QByteArray("USER\r\nUIDL\r\n") << accepted
        << QStringList{"CAPA\r\n", "USER alice\r\n", "PASS <password>\r\n", "STAT\r\n", "QUIT\r\n"}
        << QStringList{logCapa, noStls, logUser, logPass, logStat, "Server Reply: +OK 2 320", logQuit} << full
        << qint64(2) << Failure::Checked << "";
    // A refused CAPA does not fail the check. It is taken as a server that offers nothing: no
    // STLS, hence the same warning, and no PIPELINING.
    QTest::newRow("CAPA refused: one command a reply")
        << QByteArray() << accepted
        << QStringList{"CAPA\r\n", "USER alice\r\n", "PASS <password>\r\n", "STAT\r\n", "QUIT\r\n"}
        << QStringList{logCapa, noStls, logUser, logPass, logStat, "Server Reply: +OK 2 320", logQuit} << full
        << qint64(2) << Failure::Checked << "";
    // PASS's answer to a refused USER is never taken for anything.
    QTest::newRow("-ERR to USER inside the pair: the check ends there")
        << QByteArray("PIPELINING\r\nUSER\r\n")
        << Script{send("-ERR no such user\r\n"), expect(), send("-ERR no USER given\r\n"), Step::silence()}
        << QStringList{"CAPA\r\n", userAndPass}
        << QStringList{logCapa, noStls, logUser, logPass, "Error with command: USER"} << QList<int>{20, 0}
        << qint64(-1) << Failure::Refused << "-ERR no such user";
    // STAT is not sent along with the login pair, so a refused password still ends the check
    // before it, as in the unpaired dialogue.
    QTest::newRow("-ERR to PASS inside the pair: no STAT")
        << QByteArray("PIPELINING\r\nUSER\r\n")
        << Script{send("+OK\r\n"), expect(), send("-ERR [AUTH] wrong\r\n"), Step::silence()}
        << QStringList{"CAPA\r\n", userAndPass}
        << QStringList{logCapa, noStls, logUser, logPass, "Error with command: PASS"} << QList<int>{20, 40, 60, 0}
        << qint64(-1) << Failure::Refused << "-ERR [AUTH] wrong";
    // QUIT is already out and its "+OK bye" follows, but the first line after the login belongs to
    // STAT and decides. Were the answers not matched in order, the "+OK" could hide the refusal.
    QTest::newRow("-ERR to STAT inside the pair: QUIT's answer not taken for it")
        << QByteArray("PIPELINING\r\nUSER\r\n")
        << Script{send("+OK\r\n"), expect(), send("+OK in\r\n"), expect(), send("-ERR mailbox locked\r\n"),
                  expect(), send("+OK bye\r\n"), Step::silence()}
        << QStringList{"CAPA\r\n", userAndPass, statAndQuit}
        << QStringList{logCapa, noStls, logUser, logPass, logStat, logQuit, "Error with command: STAT"}
        << QList<int>{20, 40, 60, 0} << qint64(-1) << Failure::Refused << "-ERR mailbox locked";
    // The test's own expect() has taken USER, so the first one here takes PASS, and only then do
    // both answers leave together. The client has to use the first line for USER and keep the
    // second for PASS instead of dropping it; the same happens with STAT and QUIT.
    QTest::newRow("both answers of a pair in one piece")
        << QByteArray("PIPELINING\r\nUSER\r\n")
        << Script{expect(), send("+OK\r\n+OK in\r\n"), expect(), expect(), send("+OK 2 320\r\n+OK bye\r\n"),
                  Step::hangUp()}
        << QStringList{"CAPA\r\n", userAndPass, statAndQuit}
        << QStringList{logCapa, noStls, logUser, logPass, logStat, logQuit, "Server Reply: +OK 2 320"} << full
        << qint64(2) << Failure::Checked << "";
}

void TestPop3Session::pipeliningSendsCommandsTogether()
{
    QFETCH(QByteArray, capabilities);
    QFETCH(Script, afterCapa);
    QFETCH(QStringList, arrivals);
    QFETCH(QStringList, log);
    QFETCH(QList<int>, progress);
    QFETCH(qint64, count);
    QFETCH(Failure, failure);
    QFETCH(QString, reason);

    // A positive CAPA answer has several lines and ends with a dot on a line of its own; without
    // it the client would go on waiting for more. The refusal is a single line.
    const QByteArray capaAnswer = capabilities.isEmpty() ? QByteArray("-ERR unknown command\r\n")
                                                         : "+OK\r\n" + capabilities + ".\r\n";
    ScriptedServer server(Script{send(kGreeting), expect(), send(capaAnswer), expect()} + afterCapa);
    // Passing the security choice is what makes the client ask for CAPA. The other tests leave it
    // out, and their logs begin with USER.
    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), server.portText(), SecurityChoice::Automatic));
    QVERIFY(check.run());

    const Pop3Result &result = check.results.first();
    QCOMPARE(check.maskedLog(), log);
    QCOMPARE(check.progress, progress);
    QCOMPARE(result.messageCount, count);
    QCOMPARE(result.outcome, failure);
    QCOMPARE(checkFailureReason(result), reason);
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    QCOMPARE(maskedLines(server.arrivals(), kPassword), arrivals);
    QVERIFY(!check.passwordShown());
}

// ----- Dovecot ----------------------------------------------------------

void TestPop3Session::checkReportsWhatDovecotCounts_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("statReply");

    // The byte array is written out because Qt Test turns a bare literal into a QString, which
    // would not fit this column.
    QTest::newRow("empty mailbox") << "empty" << QByteArray("+OK 0 0");
    QTest::newRow("one message of 512 bytes") << "one" << QByteArray("+OK 1 512");
    QTest::newRow("three messages of 4096 bytes") << "three" << QByteArray("+OK 3 4096");
}

void TestPop3Session::checkReportsWhatDovecotCounts()
{
    needDovecot();
    QFETCH(QString, user);
    QFETCH(QByteArray, statReply);

    QString why;
    // A second, separate client asks Dovecot first. Its answer is the yardstick, so an error in
    // the session's own reading cannot confirm itself.
    const auto dovecotSays = Pop3RawClient::statLine(m_dovecot.port(), user, DovecotServer::password(), &why);
    QVERIFY2(dovecotSays, qPrintable(why));
    QCOMPARE(*dovecotSays, statReply); // the fixture is what we think it is

    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), m_dovecot.portText(), user, DovecotServer::password(),
                               10000));
    QVERIFY(check.run());

    const QList<QByteArray> numbers = dovecotSays->split(' ');
    // Splitting "+OK 3 4096" at the blanks gives "+OK", "3" and "4096", so index 1 is the count
    // and 2 the size. Both exist, as the line has just been compared with the row's.
    QCOMPARE(check.results.first().messageCount, numbers.at(1).toLongLong());
    QCOMPARE(check.results.first().mailboxSize, numbers.at(2).toLongLong());
    QCOMPARE(check.results.first().outcome, Failure::Checked);
    // With Show Port Status off, exactly the dialogue's own five lines.
    QCOMPARE(check.maskedLog(), (QStringList{"Server Command: USER " + user, logPass, logStat,
                                             "Server Reply: " + QString::fromUtf8(statReply), logQuit}));
    QCOMPARE(check.progress, (QList<int>{20, 40, 60, 80, 100, 0}));
    QVERIFY(!check.passwordShown());
}

void TestPop3Session::refusedLoginStopsBeforeStat_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    QTest::newRow("wrong password") << "one" << "Not-The-Pw-9";
    // The password is right for the real mailboxes, so only the name can be the cause of the
    // refusal.
    QTest::newRow("unknown user") << "nobody-here" << DovecotServer::password();
}

void TestPop3Session::refusedLoginStopsBeforeStat()
{
    needDovecot();
    QFETCH(QString, user);
    QFETCH(QString, password);

    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), m_dovecot.portText(), user, password, 10000));
    QVERIFY(check.run());

    const Pop3Result &result = check.results.first();
    QCOMPARE(result.messageCount, qint64(-1));
    QCOMPARE(result.outcome, Failure::Refused);
    // Only the start is fixed: the words after -ERR are Dovecot's own and may differ between its
    // releases. The actual text is printed if the check fails.
    QVERIFY2(checkFailureReason(result).startsWith(QStringLiteral("-ERR")), qPrintable(checkFailureReason(result)));
    // Dovecot accepts any USER and refuses at PASS, so that it never tells
    // which names exist.
    QCOMPARE(check.maskedLog(), (QStringList{"Server Command: USER " + user, logPass, "Error with command: PASS"}));
    QCOMPARE(check.progress, (QList<int>{20, 40, 60, 0}));
    QVERIFY(!check.passwordShown());
}

void TestPop3Session::showPortStatusLogsTheDovecotDialogueButNotThePassword()
{
    needDovecot();
    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), m_dovecot.portText(), QStringLiteral("three"),
                               DovecotServer::password(), 10000));
    check.session->setLogSocketStatus(true);
    QVERIFY(check.run());

    QCOMPARE(check.results.first().messageCount, qint64(3));
    const QStringList log = check.maskedLog();
    QVERIFY2(log.contains(stateConnected), qPrintable(log.join('\n')));
    // Single lines are looked for instead of the whole log, because the greeting and the login
    // answers are worded by Dovecot. "+OK 3 4096" has ten characters, which with CR LF makes the
    // 12 of the next check.
    QVERIFY(log.contains(QStringLiteral("Data Value:  \t+OK 3 4096\r\n")));
    QVERIFY(log.contains(QStringLiteral("Data Length:  \t12")));
    QVERIFY(log.contains(QStringLiteral("Send Complete")));
    QVERIFY(log.contains(logPass));
    QVERIFY(!check.passwordShown());
    QVERIFY(check.misflagged.isEmpty());
    // The greeting is the first thing Dovecot says.
    const int greeting = log.indexOf(QRegularExpression(QStringLiteral("^Data Value:  \t\\+OK .*\r\n$")));
    // indexOf() gives -1 if there is no such line, and -1 would pass the comparison below, so the
    // line has to be found first.
    QVERIFY(greeting >= 0);
    QVERIFY(greeting < log.indexOf(QStringLiteral("Server Command: USER three")));
}

// Dovecot offers PIPELINING: left to Automatic on its plain port (no STLS
// there), the pairs go out together and the count is still Dovecot's.
void TestPop3Session::pipelinedCheckReportsWhatDovecotCounts()
{
    needDovecot();
    Recorded check(settingsFor(QStringLiteral("127.0.0.1"), m_dovecot.portText(), SecurityChoice::Automatic,
                               QStringLiteral("three"), DovecotServer::password(), 10000));
    QVERIFY(check.run());

    const Pop3Result &result = check.results.first();
    QCOMPARE(result.outcome, Failure::Checked);
    QCOMPARE(result.messageCount, qint64(3));
    QCOMPARE(result.mailboxSize, qint64(4096));
    // QUIT standing before the server's reply shows that STAT and QUIT went out together; sent one
    // by one they would be logged the other way round. USER and PASS come in the same order either
    // way, so this log says nothing about that pair.
    QCOMPARE(check.maskedLog(),
             (QStringList{"Server Command: CAPA",
                          "The POP3 server does not offer STLS: the user name and password go unencrypted.",
                          "Server Command: USER three", logPass, logStat, logQuit, "Server Reply: +OK 3 4096"}));
    QCOMPARE(check.progress, (QList<int>{20, 40, 60, 80, 100, 0}));
    QVERIFY(!check.passwordShown());
}

// The guiless main sets up a QCoreApplication: sockets and timers get their event loop, and no
// display is needed. The moc file is included below because the class with Q_OBJECT is declared in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestPop3Session)
#include "tst_pop3_session.moc"
