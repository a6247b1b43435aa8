// The Check Email panel as a user meets it: the field checks, Check Mail
// disabled from the press until the result box is dismissed, the status log
// shown and trimmed, the progress, the result box texts, "Show Port Status"
// ticked mid-check, and a check that ends with its window. The dialogue's
// faults are the session's suite; here a scripted server or a real Dovecot
// only drives the window.

#include "CertificateFingerprint.h"
#include "CheckEmailPanel.h"
#include "DovecotServer.h"
#include "FreePort.h"
#include "OffscreenWarnings.h"
#include "Pop3CheckHarness.h"
#include "Pop3Script.h"
#include "ScriptedServer.h"
#include "SecureMailServer.h"
#include "TestCertificates.h"

#include "MailSecurityDialog.h"

#include <QComboBox>

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using namespace Pop3Script;

namespace {

// The text shared by the failed checks in this suite, whatever went wrong; the cause is compared
// apart, through shownDetails(). It is compared letter by letter, so it has to match the window's
// text exactly.
const QString kError = QStringLiteral("An error occured getting message from the server.");

// The window leaves security to Automatic: on a plain port it asks CAPA
// first, and these scripted servers answer as an older server without CAPA
// does, so the plain dialogue follows.
const QByteArray kNoCapa = "-ERR unknown command\r\n";
// The first two lines of a plain check's log under Automatic: CAPA is asked, and because it is
// refused the window says that the login goes unencrypted.
const QString logCapa = QStringLiteral("Server Command: CAPA");
const QString logNoStls =
    QStringLiteral("The POP3 server does not offer STLS: the user name and password go unencrypted.");

// Greeting, USER and PASS accepted, then this STAT answer and QUIT's.
Script mailboxOf(const QByteArray &statReply)
{
    // Each expect() stands for one command of the client, in the order CAPA, USER, PASS, STAT,
    // QUIT. The STAT answer is passed without its line end, which is added here, so that callers
    // can use the same bytes for the expected log line.
    return {send(kGreeting), expect(), send(kNoCapa), expect(), send("+OK\r\n"), expect(), send("+OK\r\n"), expect(),
            send(statReply + "\r\n"), expect(), send("+OK bye\r\n")};
}

// The list's texts from top to bottom, so the oldest line comes first and a whole log can be
// compared in one go.
QStringList linesOf(const QListWidget &list)
{
    QStringList lines;
    for (int row = 0; row < list.count(); ++row)
        lines << list.item(row)->text();
    return lines;
}

} // namespace

// Drives the real window against a scripted or local mail server and compares what the user would
// see. Tests build their own window, so no log, field or trusted certificate passes from one to
// the next through it. What is shared are the servers that take long to start: they are started on
// first use, kept in the members and released after the last test. A slot with a _data partner
// runs once for each row that partner adds.
class TestPop3Check : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test.
    void initTestCase() { dropSizeHintsWarnings(); }

    void fieldsAreCheckedBeforeAnythingHappens_data();
    void fieldsAreCheckedBeforeAnythingHappens();
    void serverOfBlanksFailsToConnect();
    void resultBoxAfterTheCheck_data();
    void resultBoxAfterTheCheck();
    void checkMailStaysDisabledUntilTheBoxIsDismissed();
    void checkRunsWhileAnotherBoxIsOpen();
    void appendingALineTrimsOnlyAfterAStateLine_data();
    void appendingALineTrimsOnlyAfterAStateLine();
    void longLogKeepsTheNewestHundredLines();
    void tickingShowPortStatusMidCheck();
    void secondCheckStartsAfresh();
    void editsDuringACheckDoNotChangeIt();
    void closingTheWindowEndsAWaitingCheck();
    void destroyingTheWindowMidCheck();
    void dovecotMailboxesAsTheUserSeesThem_data();
    void dovecotMailboxesAsTheUserSeesThem();
    void portInTheServerFieldWinsOverThePortField();
    void untrustedCertificateIsPutToTheUser_data();
    void untrustedCertificateIsPutToTheUser();
    void closingTheWindowWithTheQuestionOpenStartsNothing();
    void plaintextLoginRefusalSuggestsTls();
    void startTlsChosenInMailSecurity();
    // Called once after the last test. The servers go here, while the certificates that the secure
    // ones were made from still exist.
    void cleanupTestCase()
    {
        m_dovecot.reset();
        m_secure.clear();
    }

private:
    // Gives the running server for this kind of certificate, starting it on the first request.
    // Callers check m_certificatesMade and the server's why() before they use it, because a
    // failure is not reported here.
    SecureMailServer &secureServer(TestCertificates::Kind kind);
    // Declared before m_secure, so it is destroyed after the servers that were constructed with
    // it.
    TestCertificates m_certificates;
    // Stays false when making the certificates failed; the next call of secureServer() then tries
    // again.
    bool m_certificatesMade = false;
    // Shared pointers because QMap copies its values, which unique ones do not allow. An entry
    // stays until cleanupTestCase(), so a reference to its server is good for the whole of a test.
    QMap<TestCertificates::Kind, std::shared_ptr<SecureMailServer>> m_secure;

    std::unique_ptr<DovecotServer> m_dovecot; // started by the first test that needs it
    // The result of the one start(). A failed start is not repeated, since m_dovecot is set by
    // then; the rows that follow fail with the same why().
    bool m_dovecotStarted = false;
};

// Each row has one or two bad fields and the one message that must answer them. Rows with a bad
// port in both places or none are not needed: the server field's own faults carry a message that
// quotes the faulty part.
void TestPop3Check::fieldsAreCheckedBeforeAnythingHappens_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");

    const QString askServer = QStringLiteral("Plese enter the POP3 server name");
    const QString askPort = QStringLiteral("Please enter the POP3 server and Port (Default = 110)");
    const QString noBreaks = QStringLiteral("The user name and the password must not hold line breaks.");
    // Two faults at once fix the order of the checks: the server is looked at before the port, and
    // the first fault ends it with a single message.
    QTest::newRow("empty server and port 0: only the server message") << "" << "0" << kUser << kPassword << askServer;
    QTest::newRow("empty server") << "" << "110" << kUser << kPassword << askServer;
    QTest::newRow("port 0") << "127.0.0.1" << "0" << kUser << kPassword << askPort;
    QTest::newRow("empty port") << "127.0.0.1" << "" << kUser << kPassword << askPort;
    QTest::newRow("port not a number") << "127.0.0.1" << "pop" << kUser << kPassword << askPort;
    QTest::newRow("port with a fraction") << "127.0.0.1" << "110.5" << kUser << kPassword << askPort;
    QTest::newRow("negative port") << "127.0.0.1" << "-110" << kUser << kPassword << askPort;
    // 65535 is the highest port there is, so 65536 is the first number that must be refused.
    QTest::newRow("port above 65535") << "127.0.0.1" << "65536" << kUser << kPassword << askPort;
    QTest::newRow("port beyond 16 bits signed") << "127.0.0.1" << "99999" << kUser << kPassword << askPort;
    QTest::newRow("port in the server field not a number")
        << "pop.example.org:pop" << "110" << kUser << kPassword
        << "\"pop\" is not a valid port in the \"POP3 Server\" box: enter a whole number from 1 to 65535.";
    // The Port field would be good by itself. The refusal shows that a bad port in the server
    // field is reported and not quietly replaced by 110.
    QTest::newRow("port in the server field above 65535, with a good port field")
        << "pop.example.org:99999" << "110" << kUser << kPassword
        << "\"99999\" is not a valid port in the \"POP3 Server\" box: enter a whole number from 1 to 65535.";
    QTest::newRow("a scheme of another protocol")
        << "imap://pop.example.org" << "110" << kUser << kPassword
        << "The \"POP3 Server\" box starts with \"imap://\", which is not for this server: use pop3:// or "
           "pop3s://, or the server name alone.";
    QTest::newRow("a path after the server name")
        << "pop.example.org/inbox" << "110" << kUser << kPassword
        << "The \"POP3 Server\" box holds \"/inbox\" after the server name; enter the server name alone, or "
           "with \":\" and a port.";
    // A POP3 command ends at its line break, so this name sent as it stands would reach the server
    // as "USER alice" followed by a second command, "DELE 1". The next row does the same with a
    // bare line feed in the password.
    QTest::newRow("user name that would add a command")
        << "127.0.0.1" << "110" << "alice\r\nDELE 1" << kPassword << noBreaks;
    QTest::newRow("password that would add a command")
        << "127.0.0.1" << "110" << kUser << "pw\nDELE 1" << noBreaks;
}

// A line left in the log serves as the marker: a check that starts clears the log, so the line
// still being there shows that none started.
void TestPop3Check::fieldsAreCheckedBeforeAnythingHappens()
{
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);

    Pop3CheckHarness harness;
    harness.ui.lstStatus->addItem(QStringLiteral("from the last check"));
    harness.fill(server, port, user, password);
    QVERIFY(harness.check());

    QCOMPARE(harness.shownMessages(), QStringList{message});
    // Nothing touched: the log kept, no progress, the button enabled all along.
    QCOMPARE(harness.messages.messages.first().snapshot, (QStringList{"enabled", "0"}));
    QCOMPARE(harness.log(), QStringList{"from the last check"});
    QVERIFY(harness.progress.isEmpty());
    QVERIFY(harness.ui.cmdCheckEmail->isEnabled());
}

// Blanks are not an empty field: "" is answered by the request for a server name, while three
// blanks pass the field checks and fail on connecting. That is why a log line and a detail are
// expected here, and the general error text.
void TestPop3Check::serverOfBlanksFailsToConnect()
{
    Pop3CheckHarness harness;
    harness.fill(QStringLiteral("   "), QStringLiteral("110"), kUser, kPassword);
    QVERIFY(harness.check());
    QCOMPARE(harness.shownMessages(), QStringList{kError});
    QCOMPARE(harness.shownDetails(), QStringList{"No host name or address was given."});
    QCOMPARE(harness.log(), QStringList{"Could not connect: No host name or address was given."});
    QVERIFY(harness.ui.cmdCheckEmail->isEnabled());
}

// Each row is a server script with all that the window must make of it: the complete log, the
// values the progress went through, the box's text and its detail.
void TestPop3Check::resultBoxAfterTheCheck_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("detail"); // the reason behind a failure

    // A successful check goes through all five steps and back to 0. A failure breaks off earlier:
    // after 20 when the server goes away at USER, after 60 when PASS or STAT is refused, and then
    // 0 as well.
    const QList<int> full{20, 40, 60, 80, 100, 0};
    // The box keeps its text; that the login went in the clear is its detail.
    const QString unencryptedLogin =
        QStringLiteral("The user name and password went unencrypted: this server does not offer STLS. Use port 995 "
                       "(or write pop3s:// before the server name) if your provider offers it.");
    // A row for a check that succeeds: the same reply is put in the script and in the expected log
    // line, so a row only names the reply and the sentence made from it. All of these servers
    // refuse CAPA, hence the same detail about the unencrypted login.
    auto statRow = [&](const char *name, const QByteArray &reply, const char *result) {
        QTest::newRow(name) << mailboxOf(reply)
                            << QStringList{logCapa, logNoStls, logUser, logPass, logStat, "Server Reply: " + QString::fromUtf8(reply),
                                           logQuit}
                            << full << QString::fromUtf8(result) << unencryptedLogin;
    };
    // None, one and several messages each have a wording of their own; the rows take one example
    // of each.
    statRow("no messages", "+OK 0 0", "There are no messages waiting on the server...");
    statRow("one message", "+OK 1 512", "There is one message waiting on the server. It is 512 bytes in size.");
    statRow("two messages", "+OK 2 320", "There are 2 messages on the server. They are 320 total bytes in size.");
    // 40000 is above 32767 and 3000000000 is above 2147483647, so a count held in a signed 16-bit
    // number or a size held in a signed 32-bit one would come out wrong.
    statRow("counts beyond 16 and 32 bits", "+OK 40000 3000000000",
            "There are 40000 messages on the server. They are 3000000000 total bytes in size.");
    // After a refusal no QUIT is expected: the script waits for none and the log ends with the
    // error line. The server's own words become the detail.
    QTest::newRow("refused password")
        << Script{send(kGreeting), expect(), send(kNoCapa), expect(), send("+OK\r\n"), expect(), send("-ERR [AUTH] wrong\r\n"),
                  Step::silence()}
        << QStringList{logCapa, logNoStls, logUser, logPass, "Error with command: PASS"} << QList<int>{20, 40, 60, 0} << kError
        << "-ERR [AUTH] wrong";
    // The progress is the same as for a refused password; the log tells the two apart, because
    // here STAT has gone out and is the command named in the error.
    QTest::newRow("mailbox locked")
        << Script{send(kGreeting), expect(), send(kNoCapa), expect(), send("+OK\r\n"), expect(), send("+OK\r\n"), expect(),
                  send("-ERR [IN-USE] mailbox locked\r\n"), Step::silence()}
        << QStringList{logCapa, logNoStls, logUser, logPass, logStat, "Error with command: STAT"} << QList<int>{20, 40, 60, 0} << kError
        << "-ERR [IN-USE] mailbox locked";
    // The reply begins with +OK, so it is logged as a server reply first and fails only when its
    // numbers are read. The detail joins the reason with the line as the server sent it.
    QTest::newRow("STAT that cannot be read: the box as ever, what is wrong its detail")
        << Script{send(kGreeting), expect(), send(kNoCapa), expect(), send("+OK\r\n"), expect(), send("+OK\r\n"), expect(),
                  send("+OK -3 -4096\r\n"), Step::silence()}
        << QStringList{logCapa, logNoStls, logUser, logPass, logStat, "Server Reply: +OK -3 -4096",
                       "Unexpected data from POP3 server.", "Data: +OK -3 -4096",
                       "The answer to STAT cannot be read: the message count \"-3\" is negative."}
        << QList<int>{20, 40, 60, 0} << kError
        << "The answer to STAT cannot be read: the message count \"-3\" is negative. The server sent: \"+OK -3 -4096\"";
    // The empty script is the mark for "nobody listens". No connection is made, so the progress
    // never moves, not even back to 0.
    QTest::newRow("no server there")
        << Script{} << QStringList{"Error Number: \t10061",
                                   " Error Text: \tThe connection was refused: nobody is listening on that port."}
        << QList<int>{} << kError << "The connection was refused: nobody is listening on that port.";
    // The connection ends with USER unanswered: no "Error with command" line is expected, as the
    // server refused nothing.
    QTest::newRow("hang-up after USER")
        << Script{send(kGreeting), expect(), send(kNoCapa), expect(), Step::hangUp()}
        << QStringList{logCapa, logNoStls, logUser, "The POP3 server closed the connection."} << QList<int>{20, 0} << kError
        << "The POP3 server closed the connection.";
}

// Runs one row from the press to the dismissed box and compares every trace the check leaves in
// the window.
void TestPop3Check::resultBoxAfterTheCheck()
{
    QFETCH(Script, script);
    QFETCH(QStringList, log);
    QFETCH(QList<int>, progress);
    QFETCH(QString, result);
    QFETCH(QString, detail);

    ScriptedServer server(script);
    Pop3CheckHarness harness;
    harness.ui.lstStatus->addItem(QStringLiteral("from the last check"));
    // A ScriptedServer is built for each row, but the row with the empty script is pointed at a
    // free port instead of the server's, so that the connection is refused.
    const QString port = script.isEmpty() ? QString::number(freeLoopbackPort()) : server.portText();
    harness.fill(QStringLiteral("127.0.0.1"), port, kUser, kPassword);
    QVERIFY(harness.check());

    QCOMPARE(harness.shownMessages(), QStringList{result});
    // The box's text is as it always was; the reason is its detail.
    QCOMPARE(harness.shownDetails(), QStringList{detail});
    // The box opens with Check Mail still disabled and the progress back at 0.
    QCOMPARE(harness.messages.messages.first().snapshot, (QStringList{"disabled", "0"}));
    // The harness has dismissed the box by now, which is what enables the button again; the
    // snapshot above was taken while the box was up.
    QVERIFY(harness.ui.cmdCheckEmail->isEnabled());
    QCOMPARE(harness.log(), log); // cleared at the start, then the check's lines
    // Both bars: the Send Email panel's, and the one beside the log.
    QCOMPARE(harness.progress, progress);
    // The two bars are recorded separately and must go through the same values in the same order.
    QCOMPARE(harness.panelProgress, progress);
    // Looked for after failures too, since the server's answers and the commands are both copied
    // into the log.
    QVERIFY(!harness.anywhereShown(kPassword));
}

// Keeps the result box open by hand and tries for a second check in the two ways there are: the
// button, and the function behind it.
void TestPop3Check::checkMailStaysDisabledUntilTheBoxIsDismissed()
{
    ScriptedServer server(mailboxOf("+OK 1 512"));
    Pop3CheckHarness harness;
    // Without this the harness would close the box itself and the time in between could not be
    // looked at.
    harness.messages.dismiss = false;
    harness.fill(QStringLiteral("127.0.0.1"), server.portText(), kUser, kPassword);
    harness.press();
    QVERIFY(!harness.ui.cmdCheckEmail->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(harness.messages.messages.size(), 1, 10000);

    // The result is in and the box is open: still no second check.
    QVERIFY(!harness.ui.cmdCheckEmail->isEnabled());
    const QStringList logBefore = harness.log();
    // Called directly because a disabled button ignores clicks: the function itself has to refuse
    // while the first check is not over. No new box, no second connection and an untouched log
    // show that it did.
    harness.window.cmdCheckEmail_Click();
    QCOMPARE(harness.messages.messages.size(), 1);
    QCOMPARE(server.connections(), 1);
    QCOMPARE(harness.log(), logBefore); // a second check would have cleared it

    // The box is found as a child of the window, so it has to be created with the window as its
    // parent.
    auto *box = harness.window.findChild<QMessageBox *>();
    QVERIFY(box);
    // Ends the box as a press of OK would. The next line does not wait, so the button must be
    // enabled before done() returns.
    box->done(QMessageBox::Ok);
    QVERIFY(harness.ui.cmdCheckEmail->isEnabled());
}

// With the harness leaving boxes open, the complaint about the missing server name stays up for
// the whole of the real check that follows, and the second box joins it.
void TestPop3Check::checkRunsWhileAnotherBoxIsOpen()
{
    ScriptedServer server(mailboxOf("+OK 2 320"));
    Pop3CheckHarness harness;
    harness.messages.dismiss = false;
    harness.fill(QString(), QStringLiteral("110"), kUser, kPassword);
    QVERIFY(harness.check()); // "enter the server name", left open
    harness.fill(QStringLiteral("127.0.0.1"), server.portText(), kUser, kPassword);
    // No box waits for its own loop: the check runs to its end under it.
    QVERIFY(harness.check());
    QCOMPARE(harness.shownMessages(),
             (QStringList{"Plese enter the POP3 server name",
                          "There are 2 messages on the server. They are 320 total bytes in size."}));
    // The server learns of the closed connection through the event loop, so this is waited for and
    // not tested once.
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
}

void TestPop3Check::appendingALineTrimsOnlyAfterAStateLine_data()
{
    QTest::addColumn<bool>("stateLine");
    QTest::addColumn<int>("linesBefore");
    QTest::addColumn<int>("linesAfter");
    QTest::addColumn<QString>("oldestKept");
    // The row selected afterwards, counted from 0: 99 is the last of 100 lines, 100 the last of
    // 101.
    QTest::addColumn<int>("selected");

    QTest::newRow("99 + 1: nothing removed") << true << 99 << 100 << "line 0" << 99;
    QTest::newRow("100 + 1: a log of 101 lines is left") << true << 100 << 101 << "line 0" << 100;
    QTest::newRow("101 + 1: the two oldest go") << true << 101 << 100 << "line 2" << 99;
    QTest::newRow("103 + 1: the four oldest go") << true << 103 << 100 << "line 4" << 99;
    // 151 lines are well past the bound and yet none is removed, and row 5, selected before the
    // call, is still the current one.
    QTest::newRow("other lines never trim, selection kept") << false << 150 << 151 << "line 0" << 5;
}

// Tests the function on a bare list, with no window or check behind it.
void TestPop3Check::appendingALineTrimsOnlyAfterAStateLine()
{
    QFETCH(bool, stateLine);
    QFETCH(int, linesBefore);
    QFETCH(int, linesAfter);
    QFETCH(QString, oldestKept);
    QFETCH(int, selected);

    QListWidget log;
    for (int i = 0; i < linesBefore; ++i)
        log.addItem(QStringLiteral("line %1").arg(i));
    // A row that is neither first nor last, so a selection that was moved to the newest line can
    // be told from one that was left alone.
    log.setCurrentRow(5);

    appendStatusLogLine(log, QStringLiteral("newest"), stateLine);

    QCOMPARE(log.count(), linesAfter);
    QCOMPARE(log.item(0)->text(), oldestKept);
    QCOMPARE(log.item(linesAfter - 1)->text(), QStringLiteral("newest"));
    QCOMPARE(log.currentRow(), selected);
}

// The same trimming as above, but in a real check: the log is compared with a record of every line
// that was ever added to it.
void TestPop3Check::longLogKeepsTheNewestHundredLines()
{
    // A greeting in many small pieces: three lines each with Show Port Status.
    ScriptedServer server({Step::sendBytewise("+OK a greeting sent one byte at a time, far past a hundred lines\r\n",
                                              2),
                           expect(), send(kNoCapa), expect(), send("-ERR no\r\n"), Step::silence()});
    Pop3CheckHarness harness{std::chrono::milliseconds(5000)};
    harness.ui.chkLogStatus->setChecked(true);
    QStringList everyLine;
    // Lines are noted as they are inserted, because the oldest are gone from the list by the time
    // the check ends. Lines are added one at a time, so the first inserted row is the only one.
    connect(harness.ui.lstStatus->model(), &QAbstractItemModel::rowsInserted, &harness.window,
            [&](const QModelIndex &, int first) { everyLine << harness.ui.lstStatus->item(first)->text(); });
    harness.fill(QStringLiteral("127.0.0.1"), server.portText(), kUser, kPassword);
    QVERIFY(harness.check());

    // The greeting has 66 bytes; if each arrived alone, three lines for each would make 198. Bytes
    // may arrive together, so the test asks only for enough lines to be sure that the log was
    // trimmed.
    QVERIFY2(everyLine.size() > 110, qPrintable(QString::number(everyLine.size())));
    // The last state line cut the log to 100; the check's own last line came after it.
    const QStringList shown = linesOf(*harness.ui.lstStatus);
    // 100 lines left by the last trimming and the error line after it, which is no state line and
    // so neither trims nor takes the selection.
    QCOMPARE(shown.size(), 101);
    QCOMPARE(shown, everyLine.mid(everyLine.size() - 101));
    QCOMPARE(shown.last(), QStringLiteral("Error with command: USER"));
    QCOMPARE(harness.ui.lstStatus->currentRow(), 99); // the newest state line, in view
}

// The option is read while the check runs: lines before the tick stay brief, and those after it
// have the port's details.
void TestPop3Check::tickingShowPortStatusMidCheck()
{
    ScriptedServer server({send(kGreeting), expect(), send(kNoCapa), expect(), send("-ERR no\r\n"), Step::silence()});
    Pop3CheckHarness harness;
    // The user ticks the box once USER has gone out.
    connect(harness.ui.lstStatus->model(), &QAbstractItemModel::rowsInserted, &harness.window,
            [&](const QModelIndex &, int first) {
                // The click is put off to the next turn of the event loop, because this code runs
                // while the list is still inserting the USER line.
                if (harness.ui.lstStatus->item(first)->text() == logUser)
                    QTimer::singleShot(0, harness.ui.chkLogStatus, [&] { harness.ui.chkLogStatus->click(); });
            });
    harness.fill(QStringLiteral("127.0.0.1"), server.portText(), kUser, kPassword);
    QVERIFY(harness.check());
    // CAPA went out before the tick and has no "Send Complete" after it; USER does. The length 9
    // is "-ERR no" with its 7 characters and the two of the line end.
    QCOMPARE(harness.log(), (QStringList{logCapa, logNoStls, logUser, "Send Complete", stateConnected, "Data Value:  \t-ERR no\r\n",
                                         "Data Length:  \t9", stateConnected, "Error with command: USER"}));
}

// The second server refuses USER, so its log is short, and any line left from the first,
// successful check would show up in the comparison.
void TestPop3Check::secondCheckStartsAfresh()
{
    ScriptedServer first(mailboxOf("+OK 3 4096"));
    ScriptedServer second({send(kGreeting), expect(), send(kNoCapa), expect(), send("-ERR who?\r\n"), Step::silence()});
    Pop3CheckHarness harness;
    harness.fill(QStringLiteral("127.0.0.1"), first.portText(), kUser, kPassword);
    QVERIFY(harness.check());
    harness.fill(QStringLiteral("127.0.0.1"), second.portText(), QStringLiteral("bob"), kPassword);
    QVERIFY(harness.check());
    QCOMPARE(harness.shownMessages().last(), kError);
    QCOMPARE(harness.log(), (QStringList{logCapa, logNoStls, "Server Command: USER bob", "Error with command: USER"}));
}

// The check works with the values the fields had at the press. All three are changed while it
// runs, and the dialogue must still be alice's.
void TestPop3Check::editsDuringACheckDoNotChangeIt()
{
    ScriptedServer server(mailboxOf("+OK 2 320"));
    Pop3CheckHarness harness;
    harness.fill(QStringLiteral("127.0.0.1"), server.portText(), kUser, kPassword);
    // The user types into the panel while the check waits for USER's answer.
    connect(&server, &ScriptedServer::progressed, &harness.window, [&] {
        // With one line received only CAPA is in, so the edits land before the server has read
        // USER or PASS. Values read from the fields later than the press would therefore reach the
        // server.
        if (server.receivedLines().size() == 1) {
            harness.ui.txtUser->setText(QStringLiteral("mallory"));
            harness.ui.txtPassword->setText(QStringLiteral("other-pw"));
            harness.ui.txtPOP3Port->setText(QStringLiteral("1"));
        }
    });
    QVERIFY(harness.check());
    QCOMPARE(harness.shownMessages(),
             QStringList{"There are 2 messages on the server. They are 320 total bytes in size."});
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    // The comparison masks kPassword, so this PASS line stands for the password that was in the
    // field at the press; "other-pw" would not match it.
    QCOMPARE(maskedLines(server.receivedLines(), kPassword),
             (QStringList{"CAPA", "USER alice", "PASS <password>", "STAT", "QUIT"}));
}

// Closing must drop the connection at once and without a word to the user.
void TestPop3Check::closingTheWindowEndsAWaitingCheck()
{
    // A server that never answers, and the full 50-second limit: only the
    // window closing can end this check early.
    ScriptedServer server({send(kGreeting), expect(), send(kNoCapa), expect(), Step::silence()});
    Pop3CheckHarness harness{std::chrono::milliseconds(50000)};
    harness.fill(QStringLiteral("127.0.0.1"), server.portText(), kUser, kPassword);
    harness.window.show();
    harness.press();
    // Waiting for USER's answer: both lines are in.
    QTRY_COMPARE_WITH_TIMEOUT(server.receivedLines().size(), 2, 5000);

    // The reply limit is 50 seconds and the bound below is 5, so an end within the bound cannot
    // come from the limit running out.
    QElapsedTimer elapsed;
    elapsed.start();
    harness.window.close();
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    QVERIFY2(elapsed.elapsed() < 5000, "the check went on after the window closed");
    QVERIFY(harness.shownMessages().isEmpty()); // no box over a closed window
    // No QUIT at the end: the connection is dropped where it stood, without a last exchange with
    // the server.
    QCOMPARE(maskedLines(server.receivedLines(), kPassword), (QStringList{"CAPA", "USER alice"}));
}

// Like the test before, but the window is destroyed without being closed first, so the clean-up
// cannot depend on the close event.
void TestPop3Check::destroyingTheWindowMidCheck()
{
    ScriptedServer server({send(kGreeting), expect(), send(kNoCapa), expect(), Step::silence()});
    WindowSettings settings;
    settings.pop3ReplyLimit = std::chrono::milliseconds(50000);
    // Held by a pointer of the test's own and not through the harness, so that it can be destroyed
    // while the check is still waiting.
    auto window = std::make_unique<frmChat>(settings);
    // Gives access to the controls inside the window; it must not be used after window.reset(),
    // which destroys them.
    FormControls ui(*window);
    ui.txtServer->setText(QStringLiteral("127.0.0.1"));
    ui.txtPOP3Port->setText(server.portText());
    ui.txtUser->setText(kUser);
    ui.txtPassword->setText(kPassword);
    ui.cmdCheckEmail->click();
    // Waiting for USER's answer: both lines are in.
    QTRY_COMPARE_WITH_TIMEOUT(server.receivedLines().size(), 2, 5000);

    window.reset();
    // The connection goes with the window; nothing is left to fire later.
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    QCOMPARE(maskedLines(server.receivedLines(), kPassword), (QStringList{"CAPA", "USER alice"}));
}

// The user name picks the mailbox. Sizes are those a real server reports, where the scripted rows
// above have theirs written into the STAT answer.
void TestPop3Check::dovecotMailboxesAsTheUserSeesThem_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("result");

    QTest::newRow("empty mailbox") << "empty" << DovecotServer::password()
                                   << "There are no messages waiting on the server...";
    QTest::newRow("one message of 512 bytes")
        << "one" << DovecotServer::password() << "There is one message waiting on the server. It is 512 bytes in size.";
    QTest::newRow("three messages of 4096 bytes")
        << "three" << DovecotServer::password()
        << "There are 3 messages on the server. They are 4096 total bytes in size.";
    QTest::newRow("wrong password") << "one" << "Not-The-Pw-9" << kError;
}

// The server is started by the first row and serves the others. The order matters: without an
// installed Dovecot the row is skipped before anything is started.
void TestPop3Check::dovecotMailboxesAsTheUserSeesThem()
{
    if (!DovecotServer::installed())
        QSKIP("Dovecot is not installed: scripts/test installs dovecot-pop3d");
    if (!m_dovecot) {
        m_dovecot = std::make_unique<DovecotServer>();
        m_dovecotStarted = m_dovecot->start();
    }
    // Tested for each row, so a server that did not start fails them all with its reason and none
    // of them waits for a connection.
    QVERIFY2(m_dovecotStarted, qPrintable(m_dovecot->why()));

    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, result);

    Pop3CheckHarness harness{std::chrono::milliseconds(10000)};
    harness.fill(QStringLiteral("127.0.0.1"), m_dovecot->portText(), user, password);
    QVERIFY(harness.check());
    QCOMPARE(harness.shownMessages(), QStringList{result});
    QCOMPARE(harness.messages.messages.first().snapshot, (QStringList{"disabled", "0"}));
    QVERIFY(harness.ui.cmdCheckEmail->isEnabled());
    QVERIFY(!harness.anywhereShown(password));
}

// The port in the server field is both used for the connection and enough to pass the field
// checks, which refuse a 0 in the Port field otherwise.
void TestPop3Check::portInTheServerFieldWinsOverThePortField()
{
    ScriptedServer server(mailboxOf("+OK 2 320"));
    Pop3CheckHarness harness;
    // The Port field alone would be refused; the server field names the port.
    harness.fill(QStringLiteral("127.0.0.1:") + server.portText(), QStringLiteral("0"), kUser, kPassword);
    QVERIFY(harness.check());
    QCOMPARE(harness.shownMessages(),
             QStringList{"There are 2 messages on the server. They are 320 total bytes in size."});
}

SecureMailServer &TestPop3Check::secureServer(TestCertificates::Kind kind)
{
    // A failure here does not stop the function; it shows as m_certificatesMade still being false.
    if (!m_certificatesMade)
        m_certificatesMade = m_certificates.make();
    if (!m_secure.contains(kind)) {
        // Stored whether or not it started: a server that failed is handed out again with its
        // why() and is not started a second time.
        auto server = std::make_shared<SecureMailServer>(m_certificates, kind);
        // POP3 only: the submission relay is never used here.
        server->start(freeLoopbackPort());
        m_secure.insert(kind, server);
    }
    return *m_secure.value(kind);
}

// Both rows are the same up to the question; the answer decides whether a login follows or the
// check fails.
void TestPop3Check::untrustedCertificateIsPutToTheUser_data()
{
    QTest::addColumn<bool>("trust");
    QTest::newRow("Trust this certificate") << true;
    QTest::newRow("Cancel") << false;
}

// The check stops at the certificate and asks. The test looks at the question while it is open,
// then answers it and follows the check to its result, which is the second message of the window.
void TestPop3Check::untrustedCertificateIsPutToTheUser()
{
    QFETCH(bool, trust);
    SecureMailServer &server = secureServer(TestCertificates::SelfSigned);
    QVERIFY2(m_certificatesMade, qPrintable(m_certificates.why()));
    QVERIFY2(server.why().isEmpty(), qPrintable(server.why()));

    Pop3CheckHarness harness(std::chrono::milliseconds(10000), m_certificates.caCertificates());
    // The question has to stay open until its text and buttons have been compared and one of them
    // is pressed below.
    harness.messages.dismiss = false;
    // The log when the question comes: no USER, no PASS yet.
    QStringList logWhenAsked;
    // A direct connection runs inside the signal, so the log is copied at the moment of the
    // question. Later messages overwrite the copy, so it has to be compared before the question is
    // answered.
    connect(&harness.window, &frmChat::messageShown, &harness.window,
            [&](QMessageBox *) { logWhenAsked = harness.log(); }, Qt::DirectConnection);
    // The scheme asks for TLS from the first byte, and the port in this field is the one used, not
    // the 110 beside it.
    harness.fill(QStringLiteral("pop3s://%1:%2").arg(server.host()).arg(server.pop3sPort()), QStringLiteral("110"),
                 server.user(), server.password());
    QVERIFY(harness.check());

    auto *question = harness.window.findChild<QMessageBox *>();
    QVERIFY(question);
    QCOMPARE(question->icon(), QMessageBox::Warning);
    const QString text = question->text();
    QVERIFY2(text.contains(server.host()), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("self-signed"), Qt::CaseInsensitive), qPrintable(text));
    // The SHA-256 fingerprint as a user compares it: hex pairs with colons.
    QVERIFY2(text.contains(shownFingerprint(m_certificates.certificate(TestCertificates::SelfSigned))),
             qPrintable(text));
    // Sorted before the comparison, because the order of a message box's buttons depends on the
    // platform's style.
    QStringList buttons;
    for (QAbstractButton *button : question->buttons())
        buttons << button->text();
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"Cancel", "Trust this certificate"}));
    // Enter presses the default button, so a user who does not read the question declines.
    QCOMPARE(question->defaultButton()->text(), QStringLiteral("Cancel"));
    // No command at all may have gone out, not even CAPA: nothing is said to the server before the
    // user has decided.
    for (const QString &line : logWhenAsked)
        QVERIFY2(!line.startsWith(QStringLiteral("Server Command: ")), qPrintable(line));
    QVERIFY(!harness.ui.cmdCheckEmail->isEnabled());

    // Has to be set before the answer is given, since the answer is what leads to the result box
    // that the harness must dismiss.
    harness.messages.dismiss = true; // the result box that follows
    if (trust) {
        // Trust is no standard button of QMessageBox and is found by its text; Cancel is one and
        // can be asked for directly.
        for (QAbstractButton *button : question->buttons()) {
            if (button->text() == u"Trust this certificate")
                button->click();
        }
    } else {
        question->button(QMessageBox::Cancel)->click();
    }
    // The question was the first message, so two means that the result has come.
    QTRY_COMPARE_WITH_TIMEOUT(harness.messages.messages.size(), 2, 20000);
    QVERIFY(harness.ui.cmdCheckEmail->isEnabled());
    if (trust) {
        QCOMPARE(harness.shownMessages().last(),
                 QStringLiteral("There are 3 messages on the server. They are 4096 total bytes in size."));
        // Trusted for the rest of the run: the next check asks nothing.
        QVERIFY(harness.check());
        // The question and two results. A second question would be a message too and would make
        // the number or the last text differ.
        QCOMPARE(harness.shownMessages().size(), 3);
        QCOMPARE(harness.shownMessages().last(),
                 QStringLiteral("There are 3 messages on the server. They are 4096 total bytes in size."));
    } else {
        QCOMPARE(harness.shownMessages().last(), kError);
        // The address is written out and has to agree with what server.host() gives. Only the
        // start is compared; the reason that follows it is left open.
        QVERIFY2(harness.shownDetails().last().startsWith(QStringLiteral("The certificate of 127.0.0.2 was not "
                                                                         "accepted: ")),
                 qPrintable(harness.shownDetails().last()));
        // After Cancel the log still holds no command, so neither the user name nor the password
        // was sent.
        for (const QString &line : harness.log())
            QVERIFY2(!line.startsWith(QStringLiteral("Server Command: ")), qPrintable(line));
    }
    QVERIFY(!harness.anywhereShown(server.password()));
}

// Closing the window counts as no answer: it must neither trust the certificate nor end in a
// result box.
void TestPop3Check::closingTheWindowWithTheQuestionOpenStartsNothing()
{
    SecureMailServer &server = secureServer(TestCertificates::SelfSigned);
    QVERIFY2(m_certificatesMade, qPrintable(m_certificates.why()));
    QVERIFY2(server.why().isEmpty(), qPrintable(server.why()));

    Pop3CheckHarness harness(std::chrono::milliseconds(10000), m_certificates.caCertificates());
    harness.messages.dismiss = false;
    harness.fill(QStringLiteral("pop3s://%1:%2").arg(server.host()).arg(server.pop3sPort()), QStringLiteral("110"),
                 server.user(), server.password());
    harness.window.show();
    QVERIFY(harness.check());
    // A QPointer turns null if the box is deleted along with the closing, so the wait below can
    // accept a box that is gone as well as one that is hidden.
    QPointer<QMessageBox> question = harness.window.findChild<QMessageBox *>();
    QVERIFY(question);
    QCOMPARE(question->icon(), QMessageBox::Warning); // the question, not a result
    const QStringList logBefore = harness.log();

    int closings = 0;
    connect(&harness.window, &frmChat::closing, &harness.window, [&] { ++closings; });
    harness.window.close();
    // The window closes at the first attempt: an open question does not hold it back.
    QCOMPARE(closings, 1);
    QTRY_VERIFY_WITH_TIMEOUT(question.isNull() || !question->isVisible(), 5000);
    // Nothing answered the question, so nothing checks again.
    QCOMPARE(harness.log(), logBefore);
    // Still only the question: no result box was added after the window closed.
    QCOMPARE(harness.messages.messages.size(), 1);
}

// The server refuses a login in the clear, and the detail must tell the user what to change.
void TestPop3Check::plaintextLoginRefusalSuggestsTls()
{
    SecureMailServer &server = secureServer(TestCertificates::Good);
    QVERIFY2(m_certificatesMade, qPrintable(m_certificates.why()));
    QVERIFY2(server.why().isEmpty(), qPrintable(server.why()));

    // Left to Automatic the check would take the STLS this server offers;
    // "None" is the user's own choice of a plain connection.
    Pop3CheckHarness harness(std::chrono::milliseconds(10000), m_certificates.caCertificates());
    // The menu returns with the dialog still open, so the test can find it, set the choice by the
    // combo box's object name and accept it.
    harness.ui.mnuMailSecurity->trigger();
    auto *dialog = harness.window.findChild<MailSecurityDialog *>();
    QVERIFY(dialog);
    dialog->findChild<QComboBox *>(QStringLiteral("cboPop3Security"))->setCurrentText(QStringLiteral("None"));
    dialog->accept();
    harness.fill(server.host(), QString::number(server.pop3Port()), server.user(), server.password());
    QVERIFY(harness.check());
    QCOMPARE(harness.shownMessages(), QStringList{kError});
    const QString detail = harness.shownDetails().first();
    // The server's own answer comes first and the advice after it; of the advice only the two ways
    // out are compared, port 995 and STARTTLS.
    QVERIFY2(detail.startsWith(QStringLiteral("-ERR [AUTH] Plaintext authentication disallowed")), qPrintable(detail));
    QVERIFY2(detail.contains(QStringLiteral("port 995")), qPrintable(detail));
    QVERIFY2(detail.contains(QStringLiteral("STARTTLS")), qPrintable(detail));
    QVERIFY(!harness.anywhereShown(server.password()));
}

// Upgrades a plain connection with STLS before the login, with the server that the test before may
// already have started.
void TestPop3Check::startTlsChosenInMailSecurity()
{
    SecureMailServer &server = secureServer(TestCertificates::Good);
    QVERIFY2(m_certificatesMade, qPrintable(m_certificates.why()));
    QVERIFY2(server.why().isEmpty(), qPrintable(server.why()));

    Pop3CheckHarness harness(std::chrono::milliseconds(10000), m_certificates.caCertificates());
    harness.ui.mnuMailSecurity->trigger();
    auto *dialog = harness.window.findChild<MailSecurityDialog *>();
    QVERIFY(dialog);
    dialog->findChild<QComboBox *>(QStringLiteral("cboPop3Security"))->setCurrentText(QStringLiteral("STARTTLS"));
    dialog->accept();

    harness.fill(server.host(), QString::number(server.pop3Port()), server.user(), server.password());
    QVERIFY(harness.check());
    // A single message: this certificate is accepted against the CA certificates given to the
    // harness, so no question comes before the result.
    QCOMPARE(harness.shownMessages(),
             QStringList{"There are 3 messages on the server. They are 4096 total bytes in size."});
    const QStringList log = harness.log();
    // STLS is sent before any USER line, so the login that follows goes over the secured
    // connection.
    QCOMPARE(log.mid(0, 2), (QStringList{"Server Command: CAPA", "Server Command: STLS"}));
    // The minor version is left open, since it is settled between the two sides: TLS 1.2 and 1.3
    // both match.
    QVERIFY2(log.at(2).startsWith(QStringLiteral("Connection secured with TLSv1.")), qPrintable(log.join(u'\n')));
    // Dovecot offers PIPELINING: CAPA again over TLS, then USER with PASS and
    // STAT with QUIT, each pair logged as it goes out.
    QCOMPARE(log.mid(3), (QStringList{"Server Command: CAPA", "Server Command: USER tester", logPass, logStat,
                                      logQuit, "Server Reply: +OK 3 4096"}));
    // Sending commands in pairs does not change the steps: they are those of a check that sends
    // them one by one.
    QCOMPARE(harness.panelProgress, (QList<int>{20, 40, 60, 80, 100, 0}));
    QVERIFY(!harness.anywhereShown(server.password()));
}

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestPop3Check)
#include "tst_pop3_check.moc"
