// The connection's dialogue (greeting, CAPA, STLS, login, QUIT) as a table,
// without sockets: each row a state, the reply read and what is known, and
// the exact bytes the move sends, the state after it, its log lines, its
// progress and how it ended. The same faults as the check's scripted rows,
// one move each; the jobs' own tables are in tst_pop3_jobs.

#include "pop3/Pop3Dialogue.h"

#include <QtTest>

using Failure = Pop3Outcome;
// Table tests for three pure functions, pop3Move, pop3Secured and pop3Quit. Each takes what is
// known so far, pop3Move also a state and a reply, and returns a Pop3Move holding the bytes to
// send, the next state, the log lines and the updated knowledge. The rows are independent: each
// starts from a Pop3Known built by the helpers below, so a dialogue is covered move by move and
// not as a run. The metatype declarations let these types be stored in the QVariant cells behind
// addColumn, QFETCH and QTEST.
Q_DECLARE_METATYPE(Pop3State)
Q_DECLARE_METATYPE(Pop3Known)
Q_DECLARE_METATYPE(Pop3Outcome)

namespace {

using Lines = QList<QByteArray>;

const QString logUser = QStringLiteral("Server Command: USER alice");
// The mask is eight asterisks while the test password has six characters, so the logged line gives
// away neither the password nor its length. Each row that logs PASS expects this text.
const QString logPass = QStringLiteral("Server Command: PASS ********");
const QString logQuit = QStringLiteral("Server Command: QUIT");
const QString logCapa = QStringLiteral("Server Command: CAPA");
const QString logStls = QStringLiteral("Server Command: STLS");
const QString unexpected = QStringLiteral("Unexpected data from POP3 server.");
// Expected just before the USER line where CAPA was asked on a plain port and the login goes on
// without STLS. The rows built on plain() do not expect it, since there no STLS was wanted.
const QString plainLogin =
    QStringLiteral("The POP3 server does not offer STLS: the user name and password go unencrypted.");
const QString noStls = QStringLiteral("The POP3 server does not offer STLS, so the connection cannot be secured; "
                                      "no user name or password was sent.");
// Expected after the command's own line: the log first shows what was about to go out, then says
// that it did not.
const QString notSent = QStringLiteral("Command not sent: it holds a line break.");

// The choice None: no CAPA, one command a reply.
Pop3Known plain()
{
    // Every flag is left at its default, and the greeting row relies on that: with stlsWanted
    // unset, +OK leads straight to USER without a CAPA.
    Pop3Known known;
    known.user = QStringLiteral("alice");
    known.password = QStringLiteral("s3cret");
    return known;
}

// Automatic on a plain port: CAPA, STLS where offered, else plain.
Pop3Known automatic()
{
    // The two flags work as a pair: stlsWanted makes the greeting lead to CAPA, and plainIfNoStls
    // allows the login to go on when that CAPA offers no STLS.
    Pop3Known known = plain();
    known.stlsWanted = true;
    known.plainIfNoStls = true;
    return known;
}

// STARTTLS chosen: STLS, or no login at all.
Pop3Known startTls()
{
    // Differs from automatic() in plainIfNoStls alone. That one flag decides whether a missing
    // STLS ends in a plain login or in Done with StlsNotOffered.
    Pop3Known known = plain();
    known.stlsWanted = true;
    return known;
}

// The last CAPA offered PIPELINING (and USER, unless told otherwise).
Pop3Known pipelined(bool user = true)
{
    // USER and PASS go in one write only where both flags are set; a server that offers PIPELINING
    // without USER gets USER alone. Passing false for user gives that second case.
    Pop3Known known = automatic();
    known.pipelining = true;
    known.userOffered = user;
    return known;
}

} // namespace

class TestPop3Dialogue : public QObject
{
    Q_OBJECT

private slots:
    void moves_data();
    void moves();
    void securedConnectionAsksAgainOnlyWherePipeliningWasOffered_data();
    void securedConnectionAsksAgainOnlyWherePipeliningWasOffered();
    void whatAMoveLearns();
    void plaintextLoginRefusalIsNoticedOnlyOnAPlainConnection_data();
    void plaintextLoginRefusalIsNoticedOnlyOnAPlainConnection();
    void quitOnceTheJobIsDone();
};

// Fills the table that moves() reads. The order of the values in a row must follow the order of
// the columns, and their types must match exactly, because QTestData checks the type of each value
// as it is streamed in.
void TestPop3Dialogue::moves_data()
{
    QTest::addColumn<Pop3State>("state");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Lines>("list"); // CAPA's lines after +OK
    QTest::addColumn<Pop3Known>("known");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<Pop3State>("next");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QList<int>>("progress");
    // Checked is also the value of a move that merely goes on, so it means no failure so far.
    // Whether the dialogue has ended is told by the next state, Done.
    QTest::addColumn<Failure>("failure");
    // The server's own words when it refused or answered unexpectedly. An empty string does not
    // prove success: the empty greeting fails with UnexpectedReply and has no text to show.
    QTest::addColumn<QString>("serverLine");

    using S = Pop3State;
    const Lines none;
    const Pop3Known withBreakInUser = [] {
        Pop3Known known = plain();
        // Sent as it stands, this name would put a second command, DELE 1, on the wire after USER.
        // The row built on it expects the whole command to be held back, not cut at the break.
        known.user = QStringLiteral("alice\r\nDELE 1");
        return known;
    }();
    const Pop3Known withBreakInPassword = [] {
        Pop3Known known = pipelined();
        // A bare line feed, without a carriage return, must be enough to hold PASS back. The
        // password is changed on a pipelined() base, but passSent stays unset, so PASS is still to
        // be sent when the answer to USER arrives.
        known.password = QStringLiteral("half\nDELE 1");
        return known;
    }();
    const Pop3Known userSentWithPass = [] {
        Pop3Known known = pipelined();
        // Records that PASS is already on the wire. The answer to USER must then lead to waiting
        // for the answer to PASS, because sending it again would put the replies out of step with
        // the commands.
        known.passSent = true;
        return known;
    }();
    const Pop3Known offeredStlsBefore = [] {
        Pop3Known known = automatic();
        known.stlsOfferedBefore = true;
        return known;
    }();
    const QString stlsWithdrawn = QStringLiteral("The POP3 server offered STLS before and does not offer it now, so "
                                                 "no user name or password was sent.");

    // The greeting.
    QTest::newRow("greeting, None: USER alone") << S::Greeting << QByteArray("+OK POP3 ready") << none << plain()
                                                << QByteArray("USER alice\r\n") << S::User << QStringList{logUser}
                                                << QList<int>{20} << Failure::Checked << "";
    QTest::newRow("greeting, Automatic: CAPA") << S::Greeting << QByteArray("+OK POP3 ready") << none << automatic()
                                               << QByteArray("CAPA\r\n") << S::Capa << QStringList{logCapa}
                                               << QList<int>{20} << Failure::Checked << "";
    QTest::newRow("greeting -ERR: nothing sent")
        << S::Greeting << QByteArray("-ERR too busy") << none << automatic() << QByteArray() << S::Done
        << QStringList{"The POP3 server refused the connection.", "Data: -ERR too busy"} << QList<int>{}
        << Failure::Refused << "-ERR too busy";
    QTest::newRow("greeting neither +OK nor -ERR: nothing sent")
        << S::Greeting << QByteArray("HELLO THERE") << none << plain() << QByteArray() << S::Done
        << QStringList{unexpected, "Data: HELLO THERE"} << QList<int>{} << Failure::UnexpectedReply << "HELLO THERE";
    // A reply with no text counts as neither +OK nor -ERR. The log still gets its Data line, which
    // ends after the blank, so the expected string keeps the trailing space.
    QTest::newRow("empty greeting: nothing sent") << S::Greeting << QByteArray() << none << plain() << QByteArray()
                                                  << S::Done << QStringList{unexpected, "Data: "} << QList<int>{}
                                                  << Failure::UnexpectedReply << "";
    // Progress reaches 20 because the greeting itself was accepted; the command fails afterwards.
    // The log shows the user name with its break, while the sent column stays empty.
    QTest::newRow("line break in the user name: nothing sent")
        << S::Greeting << QByteArray("+OK") << none << withBreakInUser << QByteArray() << S::Done
        << QStringList{"Server Command: USER alice\r\nDELE 1", notSent} << QList<int>{20} << Failure::NotSent << "";

    // CAPA before TLS.
    QTest::newRow("CAPA with STLS: STLS") << S::Capa << QByteArray("+OK") << Lines{"USER", "STLS", "PIPELINING"}
                                          << automatic() << QByteArray("STLS\r\n") << S::Stls
                                          << QStringList{logStls} << QList<int>{} << Failure::Checked << "";
    QTest::newRow("CAPA without STLS, Automatic: plain login")
        << S::Capa << QByteArray("+OK") << Lines{"USER", "UIDL"} << automatic() << QByteArray("USER alice\r\n")
        << S::User << QStringList{plainLogin, logUser} << QList<int>{} << Failure::Checked << "";
    // The next state is User although PASS has gone too. POP3 answers come in the order of the
    // commands, so the answer to USER is read first, and passSent remembers that a second one is
    // due.
    QTest::newRow("CAPA with PIPELINING and USER, Automatic: USER with PASS")
        << S::Capa << QByteArray("+OK") << Lines{"PIPELINING", "USER"} << automatic()
        << QByteArray("USER alice\r\nPASS s3cret\r\n") << S::User << QStringList{plainLogin, logUser, logPass}
        << QList<int>{} << Failure::Checked << "";
    // SASL PLAIN in the list does not stand in for USER. Without a USER line the login still tries
    // USER, but waits for its answer before the password is sent.
    QTest::newRow("CAPA with PIPELINING, no USER: USER alone")
        << S::Capa << QByteArray("+OK") << Lines{"PIPELINING", "SASL PLAIN"} << automatic()
        << QByteArray("USER alice\r\n") << S::User << QStringList{plainLogin, logUser} << QList<int>{}
        << Failure::Checked << "";
    QTest::newRow("CAPA refused, Automatic: an older server, plain login")
        << S::Capa << QByteArray("-ERR unknown command") << none << automatic() << QByteArray("USER alice\r\n")
        << S::User << QStringList{plainLogin, logUser} << QList<int>{} << Failure::Checked << "";
    // Someone between may have taken STLS out: never the password in the clear.
    QTest::newRow("CAPA without STLS, Automatic, offered before: the end, no login")
        << S::Capa << QByteArray("+OK") << Lines{"USER", "PIPELINING"} << offeredStlsBefore << QByteArray() << S::Done
        << QStringList{stlsWithdrawn} << QList<int>{} << Failure::StlsNotOffered << "";
    QTest::newRow("CAPA refused, Automatic, offered before: the end, no login")
        << S::Capa << QByteArray("-ERR unknown command") << none << offeredStlsBefore << QByteArray() << S::Done
        << QStringList{stlsWithdrawn} << QList<int>{} << Failure::StlsNotOffered << "";
    QTest::newRow("CAPA with STLS, offered before: STLS as ever")
        << S::Capa << QByteArray("+OK") << Lines{"STLS"} << offeredStlsBefore << QByteArray("STLS\r\n") << S::Stls
        << QStringList{logStls} << QList<int>{} << Failure::Checked << "";
    // The same kind of answer as in the plain login row, but plainIfNoStls is unset here. The move
    // ends in Done with nothing sent, so neither the name nor the password leaves the machine.
    QTest::newRow("CAPA without STLS, STARTTLS: the end, no login")
        << S::Capa << QByteArray("+OK") << Lines{"USER", "SASL PLAIN", "UIDL"} << startTls() << QByteArray()
        << S::Done << QStringList{noStls} << QList<int>{} << Failure::StlsNotOffered << "";
    QTest::newRow("CAPA refused, STARTTLS: no STLS either")
        << S::Capa << QByteArray("-ERR unknown command") << none << startTls() << QByteArray() << S::Done
        << QStringList{noStls} << QList<int>{} << Failure::StlsNotOffered << "";
    QTest::newRow("CAPA answered with neither") << S::Capa << QByteArray("* hi") << none << startTls()
                                                << QByteArray() << S::Done << QStringList{unexpected, "Data: * hi"}
                                                << QList<int>{} << Failure::UnexpectedReply << "* hi";

    // STLS and the handshake.
    QTest::newRow("STLS accepted: the handshake, nothing sent")
        << S::Stls << QByteArray("+OK Begin TLS") << none << startTls() << QByteArray() << S::Tls << QStringList{}
        << QList<int>{} << Failure::Checked << "";
    // A refusal after STLS was offered ends the dialogue even for automatic(), whose plainIfNoStls
    // is set. That flag covers a missing offer, not a refused command.
    QTest::newRow("STLS refused: never plain")
        << S::Stls << QByteArray("-ERR TLS not available now") << none << automatic() << QByteArray() << S::Done
        << QStringList{"Error with command: STLS"} << QList<int>{} << Failure::StlsRefused
        << "-ERR TLS not available now";
    QTest::newRow("STLS answered with neither") << S::Stls << QByteArray("220 ready") << none << startTls()
                                                << QByteArray() << S::Done
                                                << QStringList{unexpected, "Data: 220 ready"} << QList<int>{}
                                                << Failure::UnexpectedReply << "220 ready";
    // The line begins with +OK and is still unexpected. Between the answer to STLS and the end of
    // the handshake no POP3 reply is due, so the state decides here and not the wording.
    QTest::newRow("a line before the handshake is done: not TLS")
        << S::Tls << QByteArray("+OK this is not TLS at all") << none << startTls() << QByteArray() << S::Done
        << QStringList{unexpected, "Data: +OK this is not TLS at all"} << QList<int>{} << Failure::UnexpectedReply
        << "+OK this is not TLS at all";
    // No warning about an unencrypted login is expected, although known.secured is not set in this
    // row: the state CapaSecured alone tells that the CAPA was answered over TLS.
    QTest::newRow("CAPA over TLS with PIPELINING: USER with PASS")
        << S::CapaSecured << QByteArray("+OK") << Lines{"PIPELINING", "USER"} << startTls()
        << QByteArray("USER alice\r\nPASS s3cret\r\n") << S::User << QStringList{logUser, logPass} << QList<int>{}
        << Failure::Checked << "";
    QTest::newRow("CAPA over TLS without PIPELINING: USER alone")
        << S::CapaSecured << QByteArray("+OK") << Lines{"USER"} << startTls() << QByteArray("USER alice\r\n")
        << S::User << QStringList{logUser} << QList<int>{} << Failure::Checked << "";
    // A refused CAPA is no failure here. It only means that nothing is known to be offered, so the
    // login falls back to one command a reply and the refusal is not logged.
    QTest::newRow("CAPA over TLS refused: USER alone")
        << S::CapaSecured << QByteArray("-ERR no") << none << startTls() << QByteArray("USER alice\r\n") << S::User
        << QStringList{logUser} << QList<int>{} << Failure::Checked << "";

    // USER.
    QTest::newRow("USER accepted: PASS") << S::User << QByteArray("+OK") << none << plain()
                                         << QByteArray("PASS s3cret\r\n") << S::Pass << QStringList{logPass}
                                         << QList<int>{40} << Failure::Checked << "";
    // The status is found without regard to case and after leading blanks, so "  +ok" moves on
    // exactly as "+OK" does in the row above.
    QTest::newRow("lower-case +ok with blanks before") << S::User << QByteArray("  +ok") << none << plain()
                                                       << QByteArray("PASS s3cret\r\n") << S::Pass
                                                       << QStringList{logPass} << QList<int>{40} << Failure::Checked
                                                       << "";
    QTest::newRow("USER accepted, PASS went with it: its answer next")
        << S::User << QByteArray("+OK") << none << userSentWithPass << QByteArray() << S::Pass << QStringList{}
        << QList<int>{40} << Failure::Checked << "";
    QTest::newRow("-ERR at USER: PASS never sent")
        << S::User << QByteArray("-ERR no such user") << none << plain() << QByteArray() << S::Done
        << QStringList{"Error with command: USER"} << QList<int>{} << Failure::Refused << "-ERR no such user";
    QTest::newRow("-ERR at USER inside a pipelined pair: the end")
        << S::User << QByteArray("-ERR no such user") << none << userSentWithPass << QByteArray() << S::Done
        << QStringList{"Error with command: USER"} << QList<int>{} << Failure::Refused << "-ERR no such user";
    QTest::newRow("unexpected data at USER") << S::User << QByteArray("hello there") << none << plain()
                                             << QByteArray() << S::Done
                                             << QStringList{unexpected, "Data: hello there"} << QList<int>{}
                                             << Failure::UnexpectedReply << "hello there";
    // Two progress values come from one move: 40 because USER was accepted and 60 for the PASS
    // step, which then fails locally. The log line is masked as usual, so the broken password does
    // not show up there.
    QTest::newRow("line break in the password: PASS not sent, progress 60")
        << S::User << QByteArray("+OK") << none << withBreakInPassword << QByteArray() << S::Done
        << QStringList{logPass, notSent} << QList<int>{40, 60} << Failure::NotSent << "";

    // PASS. Accepted, the connection is the job's: what it sends first is
    // its own table's (tst_pop3_jobs).
    QTest::newRow("PASS accepted, no PIPELINING: logged in")
        << S::Pass << QByteArray("+OK logged in") << none << plain() << QByteArray() << S::Pass << QStringList{}
        << QList<int>{60} << Failure::Checked << "";
    QTest::newRow("PASS accepted, PIPELINING: logged in") << S::Pass << QByteArray("+OK logged in") << none
                                                          << pipelined(false) << QByteArray() << S::Pass
                                                          << QStringList{} << QList<int>{60} << Failure::Checked << "";
    // Progress 60 belongs to the arrival of an answer to PASS, whatever it says: accepted, refused
    // and unexpected answers all expect it. Refusal at USER, in contrast, reports no progress.
    QTest::newRow("-ERR at PASS: STAT never sent, progress 60")
        << S::Pass << QByteArray("-ERR [AUTH] wrong") << none << plain() << QByteArray() << S::Done
        << QStringList{"Error with command: PASS"} << QList<int>{60} << Failure::Refused << "-ERR [AUTH] wrong";
    QTest::newRow("unexpected data at PASS: progress 60") << S::Pass << QByteArray("* what") << none << plain()
                                                          << QByteArray() << S::Done
                                                          << QStringList{unexpected, "Data: * what"}
                                                          << QList<int>{60} << Failure::UnexpectedReply << "* what";

    // QUIT.
    QTest::newRow("QUIT answered") << S::Quit << QByteArray("+OK bye") << none << plain() << QByteArray()
                                   << S::Done << QStringList{} << QList<int>{100} << Failure::Checked << "";
    // The one kind of row where Checked comes with a server line. The job's result was complete
    // before QUIT, so the refusal is logged and kept without turning the outcome into a failure,
    // and progress still reaches 100.
    QTest::newRow("-ERR at QUIT: logged, the statistics stand") << S::Quit << QByteArray("-ERR oops") << none << plain() << QByteArray()
                                          << S::Done << QStringList{"Error with command: QUIT"} << QList<int>{100}
                                          << Failure::Checked << "-ERR oops";
}

// Runs one row: builds the reply from its status line and list, makes the single move and holds
// each part against the column of that name. The checks after the QTEST lines are rules for all
// rows and need no column.
void TestPop3Dialogue::moves()
{
    QFETCH(Pop3State, state);
    QFETCH(QByteArray, reply);
    QFETCH(Lines, list);
    QFETCH(Pop3Known, known);

    const Pop3Move move = pop3Move(state, Pop3Reply::of(reply, list), known);
    QTEST(move.send, "sent");
    QTEST(move.next, "next");
    QTEST(move.log, "log");
    QTEST(move.progress, "progress");
    QTEST(move.outcome, "failure");
    QTEST(move.serverLine, "serverLine");
    // Holds in one direction: a move that starts TLS must lead to the Tls state. A row that
    // reaches Tls without the flag would not be caught here.
    QVERIFY(!move.startTls || move.next == Pop3State::Tls);
    // Only QUIT's refusal leaves a success standing, and says so.
    QCOMPARE(move.quitRefused, state == Pop3State::Quit && !move.serverLine.isEmpty());
    // Only PASS accepted hands the connection over.
    QCOMPARE(move.loggedIn, state == Pop3State::Pass && move.next == Pop3State::Pass);
}

void TestPop3Dialogue::securedConnectionAsksAgainOnlyWherePipeliningWasOffered_data()
{
    QTest::addColumn<bool>("offeredBefore");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<Pop3State>("next");
    // RFC 2595 4: nothing learned before TLS is used after it; the second
    // CAPA is asked only where it can pay for itself.
    QTest::newRow("PIPELINING before TLS: CAPA again") << true << QByteArray("CAPA\r\n") << Pop3State::CapaSecured;
    QTest::newRow("no PIPELINING before TLS: USER, as ever")
        << false << QByteArray("USER alice\r\n") << Pop3State::User;
}

void TestPop3Dialogue::securedConnectionAsksAgainOnlyWherePipeliningWasOffered()
{
    QFETCH(bool, offeredBefore);
    // What CAPA said before TLS would allow USER with PASS: it is forgotten.
    Pop3Known known = pipelined();
    known.pipeliningBeforeTls = offeredBefore;
    // Takes no reply, because the end of the handshake is an event and not a line from the server.
    // The move has to choose the next command from the remembered facts alone.
    const Pop3Move move = pop3Secured(known);
    QTEST(move.send, "sent");
    QTEST(move.next, "next");
    // Checked in both rows. The input has pipelining and userOffered set, so these lines prove
    // that the move clears them; pipeliningBeforeTls decides whether CAPA is asked again, not
    // whether PASS may go along.
    QVERIFY(move.known.secured);
    QVERIFY(!move.known.pipelining);
    QVERIFY(!move.known.userOffered);
    QVERIFY(!move.known.passSent);
}

// Looks at the knowledge a move hands on, which the big table does not cover. Two CAPA answers
// that differ only in the STLS line are compared, both for automatic().
void TestPop3Dialogue::whatAMoveLearns()
{
    // CAPA with STLS: PIPELINING is kept only as a reason to ask again.
    const Pop3Move toStls =
        pop3Move(Pop3State::Capa, Pop3Reply::of("+OK", {"PIPELINING", "USER", "STLS"}), automatic());
    QVERIFY(toStls.known.pipeliningBeforeTls);
    QVERIFY(!toStls.known.pipelining);
    QVERIFY(!toStls.known.loginUnencrypted);
    // Without STLS the plain login is a fact of the result.
    const Pop3Move plainLogin = pop3Move(Pop3State::Capa, Pop3Reply::of("+OK", {"PIPELINING", "USER"}), automatic());
    QVERIFY(plainLogin.known.loginUnencrypted);
    // Set by the same move that wrote USER and PASS together. Without it the answer to USER would
    // cause PASS to be sent a second time.
    QVERIFY(plainLogin.known.passSent);
    // What the last CAPA offered is what the job is told once logged in.
    QVERIFY(plainLogin.known.capabilities.pipelining);
    QVERIFY(!toStls.known.capabilities.pipelining);
}

void TestPop3Dialogue::plaintextLoginRefusalIsNoticedOnlyOnAPlainConnection_data()
{
    QTest::addColumn<Pop3State>("state");
    QTest::addColumn<bool>("secured");
    QTest::addColumn<bool>("noticed");
    QTest::newRow("USER, plain") << Pop3State::User << false << true;
    QTest::newRow("PASS, plain") << Pop3State::Pass << false << true;
    // The wording of the refusal is the same in each row. Over TLS the server's complaint about a
    // plaintext connection cannot be the explanation, so it must count as an ordinary refusal.
    QTest::newRow("PASS, secured") << Pop3State::Pass << true << false;
}

void TestPop3Dialogue::plaintextLoginRefusalIsNoticedOnlyOnAPlainConnection()
{
    QFETCH(Pop3State, state);
    QFETCH(bool, secured);
    Pop3Known known = plain();
    known.secured = secured;
    const Pop3Move move = pop3Move(
        state, Pop3Reply::of("-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) connections."),
        known);
    // The outcome is Refused with or without TLS. The notice is an extra fact beside it, so code
    // that looks at the outcome alone sees no difference.
    QCOMPARE(move.outcome, Failure::Refused);
    QTEST(move.plaintextLoginRefused, "noticed");
}

void TestPop3Dialogue::quitOnceTheJobIsDone()
{
    const Pop3Known known = plain();
    // Called once the job has what it needs, and so without a state or reply. The answer to this
    // QUIT is then read in state Quit, which the last two rows of the table cover.
    const Pop3Move move = pop3Quit(known);
    QCOMPARE(move.send, QByteArray("QUIT\r\n"));
    QCOMPARE(move.next, Pop3State::Quit);
    QCOMPARE(move.log, QStringList{logQuit});
}

// Starts the tests with a QCoreApplication, so they need no display; nothing here touches a
// widget.
QTEST_GUILESS_MAIN(TestPop3Dialogue)
#include "tst_pop3_dialogue.moc"
