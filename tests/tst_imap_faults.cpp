// The IMAP connection and its jobs against scripted servers, for what a
// real server will not do on demand: a literal of 2 GiB announced, endless
// untagged lines, BYE in the middle, a UIDVALIDITY that changes while the
// list is read, an unexpected tag, silence, a hang-up. Each row: the
// server's lines, the exact lines the client must send (nothing more), and
// how the job ended.

#include "ScriptedServer.h"
#include "TestSecrets.h"

#include "imap/ImapJobs.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using Script = QList<Step>;
// Makes both types known to Qt's meta-type system, which carries them from addColumn to QFETCH.
Q_DECLARE_METATYPE(ImapOutcome)
Q_DECLARE_METATYPE(Script)

namespace {

// Used for the settings and for the expected LOGIN line alike, so the two cannot drift apart.
QString secret()
{
    return testSecret(QStringLiteral("SCRIPTED_POP3_PASSWORD"));
}

// Offers neither STARTTLS nor LOGINDISABLED, so a client told to use no security logs in at once
// and LOGIN gets the tag A1.
const QByteArray greeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+] fake ready\r\n";
// Carries the capabilities within the login's answer, which saves the client a CAPABILITY command
// and makes its next tag A2. IDLE is offered but STATUS=SIZE is not, so the status job has to take
// its longer way.
const QByteArray loggedIn = "A1 OK [CAPABILITY IMAP4rev1 IDLE] in\r\n";
// Fits only as the answer to the second command, because of its A2. The 2 messages and the
// UIDVALIDITY 7 are the starting point for the rows that change them later.
const QByteArray examined = "* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\nA2 OK [READ-ONLY] done\r\n";

// The login as it goes out, the secret put in by the test.
QByteArray loginLine()
{
    return "A1 LOGIN \"alice\" <password>";
}

// Works on a copy, so the test data keep the placeholder. The quotes are added here because the
// client sends the password as a quoted string.
QList<QByteArray> withSecret(QList<QByteArray> lines)
{
    for (QByteArray &line : lines)
        line.replace("<password>", '"' + secret().toUtf8() + '"');
    return lines;
}

ImapSettings settingsFor(quint16 port)
{
    ImapSettings settings;
    settings.target = imapTarget(QStringLiteral("127.0.0.1"), port, SecurityChoice::None);
    settings.user = QStringLiteral("alice");
    settings.password = secret();
    // Short enough for the rows with a silent server to end well within the 10 seconds that the
    // tests wait.
    settings.responseLimit = std::chrono::milliseconds(2000);
    return settings;
}

QByteArray lines(const QByteArray &line, int count)
{
    QByteArray all;
    // Reserves the full size up front: the largest use, 100,000 lines of 17 bytes, comes to
    // 1,700,000 bytes that would otherwise be copied again and again as the array grows.
    all.reserve(line.size() * count);
    for (int i = 0; i < count; ++i)
        all += line;
    return all;
}

// Starts with a space because it is appended straight to a message range, as in "1:*" or "3:3".
const QByteArray listItems = " (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])";

} // namespace

// Each test plays a script to one connection with one job on it, waits for the job's finished
// signal, then compares the result and all the lines the server received. Tags count up from A1,
// so a script's answers fit only if the client sends exactly the commands expected. Scripts that
// end in silence leave the client to stop by itself, which shows what ended the job.
class ImapFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void listing_data();
    void listing();
    void status_data();
    void status();
    void hostileLiteralFailsAtOnce();
    void watch_data();
    void watch();
};

void ImapFaultsTest::listing_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QList<QByteArray>>("transcript");
    QTest::addColumn<ImapOutcome>("outcome");
    // Zero in each row that fails, even where a message had already come: a listing that breaks
    // off hands over no part of itself.
    QTest::addColumn<int>("listed");

    // Used as it stands by rows that fail during the FETCH, where it also says that no LOGOUT
    // follows.
    const QList<QByteArray> upToFetch{loginLine(), "A2 EXAMINE INBOX", "A3 UID FETCH 1:*" + listItems};
    // The literal's 14 bytes are "Subject: one" (12) and its line end (2), and the closing bracket
    // comes after them. The second message arrives one byte at a time, so the reader must cope
    // with a break at any point, inside the length and the literal too. The UIDs 5 and 9 leave a
    // gap, as they do after deletions.
    QTest::newRow("two messages, then LOGOUT")
        << QList<Step>{Step::send(greeting), Step::expectLine(), Step::send(loggedIn), Step::expectLine(),
                       Step::send(examined), Step::expectLine(),
                       Step::send("* 1 FETCH (UID 5 RFC822.SIZE 10 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {14}\r\n"
                                  "Subject: one\r\n)\r\n"),
                       Step::sendBytewise("* 2 FETCH (UID 9 RFC822.SIZE 20 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] "
                                          "{14}\r\nSubject: two\r\n)\r\n", 1),
                       Step::send("A3 OK done\r\n"), Step::expectLine(), Step::send("* BYE\r\nA4 OK bye\r\n"),
                       Step::hangUp()}
        << upToFetch + QList<QByteArray>{"A4 LOGOUT"} << ImapOutcome::Done << 2;
    // With 0 EXISTS there is no message for 1:* to name, so the job goes straight to LOGOUT, which
    // then has the tag A3.
    QTest::newRow("an empty mailbox: no FETCH")
        << QList<Step>{Step::send(greeting), Step::expectLine(), Step::send(loggedIn), Step::expectLine(),
                       Step::send("* 0 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\nA2 OK done\r\n"), Step::expectLine(),
                       Step::send("* BYE\r\nA3 OK bye\r\n"), Step::hangUp()}
        << QList<QByteArray>{loginLine(), "A2 EXAMINE INBOX", "A3 LOGOUT"} << ImapOutcome::Done << 0;
    // UIDs hold only under one UIDVALIDITY. UID 5 was read under 7 and may name another message
    // under 8, so the job drops what it has. The silence afterwards shows that the line itself
    // ends it, with no wait for the command's answer.
    QTest::newRow("UIDVALIDITY changes during the FETCH")
        << QList<Step>{Step::send(greeting), Step::expectLine(), Step::send(loggedIn), Step::expectLine(),
                       Step::send(examined), Step::expectLine(), Step::send("* 1 FETCH (UID 5 RFC822.SIZE 10)\r\n"),
                       Step::send("* OK [UIDVALIDITY 8] renumbered\r\n"), Step::silence()}
        << upToFetch << ImapOutcome::MailboxChanged << 0;
    // The server says BYE but keeps the connection open. The outcome is Bye and not TimedOut, so
    // the job ends on the line, and it sends no LOGOUT to a server that is leaving.
    QTest::newRow("BYE during the FETCH")
        << QList<Step>{Step::send(greeting), Step::expectLine(), Step::send(loggedIn), Step::expectLine(),
                       Step::send(examined), Step::expectLine(), Step::send("* BYE shutting down\r\n"),
                       Step::silence()}
        << upToFetch << ImapOutcome::Bye << 0;
    // Here the BYE comes in place of the tagged answer to LOGIN, before there is a session.
    QTest::newRow("BYE after the login")
        << QList<Step>{Step::send(greeting), Step::expectLine(), Step::send("* BYE going away\r\n"), Step::silence()}
        << QList<QByteArray>{loginLine()} << ImapOutcome::Bye << 0;
    // Each line is valid and they come without a pause, so it is a bound on how much may arrive
    // before the tagged answer that ends the job. The outcome is therefore Overlong and not
    // TimedOut.
    QTest::newRow("endless untagged lines")
        << QList<Step>{Step::send(greeting), Step::expectLine(), Step::send(loggedIn), Step::expectLine(),
                       Step::send(lines("* OK still thinking\r\n", 5000)), Step::silence()}
        << QList<QByteArray>{loginLine(), "A2 EXAMINE INBOX"} << ImapOutcome::Overlong << 0;
    // The same bound has to hold while LOGIN is still unanswered.
    QTest::newRow("endless untagged lines before the login's end")
        << QList<Step>{Step::send(greeting), Step::expectLine(), Step::send(lines("* OK wait\r\n", 5000)),
                       Step::silence()}
        << QList<QByteArray>{loginLine()} << ImapOutcome::Overlong << 0;
    // Unlike the OK lines above, each of these carries a message count that EXAMINE is waiting
    // for, yet they fall under the bound all the same.
    QTest::newRow("an EXISTS storm of 100,000")
        << QList<Step>{Step::send(greeting), Step::expectLine(), Step::send(loggedIn), Step::expectLine(),
                       Step::send(lines("* 100000 EXISTS\r\n", 100000)), Step::silence()}
        << QList<QByteArray>{loginLine(), "A2 EXAMINE INBOX"} << ImapOutcome::Overlong << 0;
    // Only A2 is open at this point. Taking the OK of A7 for it would let the job go on with a
    // mailbox the server never confirmed.
    QTest::newRow("an unexpected tag")
        << QList<Step>{Step::send(greeting), Step::expectLine(), Step::send(loggedIn), Step::expectLine(),
                       Step::send("A7 OK [READ-ONLY] done\r\n"), Step::silence()}
        << QList<QByteArray>{loginLine(), "A2 EXAMINE INBOX"} << ImapOutcome::UnexpectedResponse << 0;
    QTest::newRow("EXAMINE refused")
        << QList<Step>{Step::send(greeting), Step::expectLine(), Step::send(loggedIn), Step::expectLine(),
                       Step::send("A2 NO [NONEXISTENT] no INBOX\r\n"), Step::silence()}
        << QList<QByteArray>{loginLine(), "A2 EXAMINE INBOX"} << ImapOutcome::Refused << 0;
    // The same outcome as a refused EXAMINE, though the job ends a command earlier.
    QTest::newRow("login refused")
        << QList<Step>{Step::send(greeting), Step::expectLine(),
                       Step::send("A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"), Step::silence()}
        << QList<QByteArray>{loginLine()} << ImapOutcome::Refused << 0;
    // The only row here that runs into the limit of 2 seconds from settingsFor().
    QTest::newRow("silence after the greeting's login")
        << QList<Step>{Step::send(greeting), Step::expectLine(), Step::silence()} << QList<QByteArray>{loginLine()}
        << ImapOutcome::TimedOut << 0;
    // Like the UIDVALIDITY row, it has one message in hand when it breaks, and still lists none.
    QTest::newRow("a hang-up mid-FETCH")
        << QList<Step>{Step::send(greeting), Step::expectLine(), Step::send(loggedIn), Step::expectLine(),
                       Step::send(examined), Step::expectLine(), Step::send("* 1 FETCH (UID 5 RFC822.SIZE 10)\r\n"),
                       Step::hangUp()}
        << upToFetch << ImapOutcome::ConnectionClosed << 0;
    // The empty transcript is the point: the greeting alone decides, before anything is sent.
    // STARTTLS is on offer, but the settings ask for no security, so it is not taken up.
    QTest::newRow("LOGINDISABLED: no password")
        << QList<Step>{Step::send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] hi\r\n"), Step::silence()}
        << QList<QByteArray>{} << ImapOutcome::LoginDisabled << 0;
}

void ImapFaultsTest::listing()
{
    QFETCH(Script, script);
    QFETCH(QList<QByteArray>, transcript);
    // The server comes first because the settings need its port. The job is declared after the
    // connection it points to, and so is destroyed before it.
    ScriptedServer server(script);
    ImapConnection connection(settingsFor(server.port()));
    ImapListJob job(&connection);
    QSignalSpy finished(&job, &ImapListJob::finished);
    connection.start();
    QVERIFY(finished.wait(10000));
    const ImapListing listing = finished.first().first().value<ImapListing>();
    // QTEST compares with the current row's column of that name, which is why outcome and listed
    // are not fetched above.
    QTEST(listing.result.outcome, "outcome");
    QTEST(int(listing.messages.size()), "listed");
    // Nothing more goes out after the end (give a stray write the chance).
    QTest::qWait(50);
    // Compares the whole list, so a line too many, a missing one or a changed order fails.
    QCOMPARE(server.receivedLines(), withSecret(transcript));
    QVERIFY(!listing.result.serverLine.contains(secret().toUtf8()));
}

void ImapFaultsTest::status_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QList<QByteArray>>("transcript");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("size");

    // The capability in the login's answer lets one command return both numbers, and the mailbox
    // is never opened.
    QTest::newRow("STATUS=SIZE: one STATUS")
        << QList<Step>{Step::send(greeting), Step::expectLine(),
                       Step::send("A1 OK [CAPABILITY IMAP4rev1 STATUS=SIZE] in\r\n"), Step::expectLine(),
                       Step::send("* STATUS INBOX (MESSAGES 3 SIZE 4321)\r\nA2 OK done\r\n"), Step::expectLine(),
                       Step::send("* BYE\r\nA3 OK bye\r\n"), Step::hangUp()}
        << QList<QByteArray>{loginLine(), "A2 STATUS INBOX (MESSAGES SIZE)", "A3 LOGOUT"} << qint64(3)
        << qint64(4321);
    // Without the extension the job adds the sizes up itself: 100 + 23 = 123, for 2 messages.
    QTest::newRow("no STATUS=SIZE: EXAMINE and one FETCH")
        << QList<Step>{Step::send(greeting), Step::expectLine(), Step::send(loggedIn), Step::expectLine(),
                       Step::send(examined), Step::expectLine(),
                       Step::send("* 1 FETCH (RFC822.SIZE 100)\r\n* 2 FETCH (RFC822.SIZE 23)\r\nA3 OK done\r\n"),
                       Step::expectLine(), Step::send("* BYE\r\nA4 OK bye\r\n"), Step::hangUp()}
        << QList<QByteArray>{loginLine(), "A2 EXAMINE INBOX", "A3 FETCH 1:* (RFC822.SIZE)", "A4 LOGOUT"}
        << qint64(2) << qint64(123);
    // The login's answer names no capabilities, and those in the greeting do not stand in for
    // them, so the client asks and the later tags move up by one. The zeros must come through as a
    // real answer for an empty mailbox.
    QTest::newRow("capabilities asked after the login")
        << QList<Step>{Step::send(greeting), Step::expectLine(), Step::send("A1 OK in\r\n"), Step::expectLine(),
                       Step::send("* CAPABILITY IMAP4rev1 STATUS=SIZE\r\nA2 OK\r\n"), Step::expectLine(),
                       Step::send("* STATUS INBOX (MESSAGES 0 SIZE 0)\r\nA3 OK done\r\n"), Step::expectLine(),
                       Step::send("* BYE\r\nA4 OK bye\r\n"), Step::hangUp()}
        << QList<QByteArray>{loginLine(), "A2 CAPABILITY", "A3 STATUS INBOX (MESSAGES SIZE)", "A4 LOGOUT"}
        << qint64(0) << qint64(0);
    // The server hangs up once LOGOUT is sent. The numbers were complete by then, so the job still
    // ends as Done.
    QTest::newRow("LOGOUT unanswered: the counts stand")
        << QList<Step>{Step::send(greeting), Step::expectLine(),
                       Step::send("A1 OK [CAPABILITY IMAP4rev1 STATUS=SIZE] in\r\n"), Step::expectLine(),
                       Step::send("* STATUS INBOX (MESSAGES 1 SIZE 9)\r\nA2 OK done\r\n"), Step::expectLine(),
                       Step::hangUp()}
        << QList<QByteArray>{loginLine(), "A2 STATUS INBOX (MESSAGES SIZE)", "A3 LOGOUT"} << qint64(1) << qint64(9);
}

void ImapFaultsTest::status()
{
    QFETCH(Script, script);
    QFETCH(QList<QByteArray>, transcript);
    ScriptedServer server(script);
    ImapConnection connection(settingsFor(server.port()));
    ImapStatusJob job(&connection);
    QSignalSpy finished(&job, &ImapStatusJob::finished);
    connection.start();
    QVERIFY(finished.wait(10000));
    const ImapResult result = finished.first().first().value<ImapResult>();
    // There is no outcome column, since each row must succeed. Checked first, it names the failure
    // before the numbers are looked at.
    QCOMPARE(result.outcome, ImapOutcome::Done);
    QTEST(result.messageCount, "count");
    QTEST(result.mailboxSize, "size");
    QTest::qWait(50);
    QCOMPARE(server.receivedLines(), withSecret(transcript));
}

// 2147483648 is 2 to the power of 31, one more than a signed 32-bit integer can hold, so the
// length must be read in a wider type for the size check to see it. The 256 KiB that follow are
// the start of the literal.
void ImapFaultsTest::hostileLiteralFailsAtOnce()
{
    // 2 GiB announced, and bytes keep coming: the job ends on the
    // announcement, long before any limit of time, holding nothing of it.
    ScriptedServer server({Step::send(greeting), Step::expectLine(), Step::send(loggedIn), Step::expectLine(),
                           Step::send(examined), Step::expectLine(),
                           Step::send("* 1 FETCH (UID 5 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {2147483648}\r\n"
                                      + QByteArray(256 * 1024, 'x')),
                           Step::silence()});
    ImapSettings settings = settingsFor(server.port());
    // Longer than the wait below, so a job that sat out its response limit would fail the test
    // instead of passing late.
    settings.responseLimit = std::chrono::seconds(30);
    ImapConnection connection(settings);
    ImapListJob job(&connection);
    QSignalSpy finished(&job, &ImapListJob::finished);
    QElapsedTimer clock;
    clock.start();
    connection.start();
    QVERIFY(finished.wait(10000));
    QVERIFY2(clock.elapsed() < 10000, "it waited for the literal");
    const ImapListing listing = finished.first().first().value<ImapListing>();
    QCOMPARE(listing.result.outcome, ImapOutcome::UnexpectedResponse);
    // The outcome alone would also fit a stray tag. The problem shows that the length was what
    // stopped it.
    QCOMPARE(listing.result.problem, ImapResponse::Problem::LiteralTooLarge);
    QVERIFY(listing.messages.isEmpty());
}

void ImapFaultsTest::watch_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QList<QByteArray>>("transcript");
    QTest::addColumn<ImapOutcome>("outcome");
    // Counts emissions of the signal, not messages.
    QTest::addColumn<int>("arrived");

    // The plus line only opens the idle state. A3 stays unanswered until the client sends DONE,
    // which is why the rows answer it later.
    const Script idling{Step::send(greeting), Step::expectLine(), Step::send(loggedIn), Step::expectLine(),
                        Step::send(examined), Step::expectLine(), Step::send("+ idling\r\n")};
    const QList<QByteArray> upToIdle{loginLine(), "A2 EXAMINE INBOX", "A3 IDLE"};
    // The count rises from 2 to 3, so the new message is 3:3, a sequence number and not a UID.
    // DONE has no tag of its own: it ends A3, and the FETCH goes out only after that answer. The
    // final IDLE shows that the watch resumes, and the hang-up is merely how the script ends it.
    QTest::newRow("new mail during IDLE: its header, then IDLE again")
        << idling + Script{Step::send("* 3 EXISTS\r\n"), Step::expectLine(), Step::send("A3 OK idle done\r\n"),
                           Step::expectLine(),
                           Step::send("* 3 FETCH (UID 12 RFC822.SIZE 40 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {14}"
                                      "\r\nSubject: new\r\n)\r\nA4 OK\r\n"),
                           Step::expectLine(), Step::send("+ idling\r\n"), Step::hangUp()}
        << upToIdle + QList<QByteArray>{"DONE", "A4 FETCH 3:3" + listItems, "A5 IDLE"}
        << ImapOutcome::ConnectionClosed << 1;
    QTest::newRow("BYE during IDLE")
        << idling + Script{Step::send("* BYE server shutting down\r\n"), Step::silence()} << upToIdle
        << ImapOutcome::Bye << 0;
    // Between DONE and the answer to A3 the response limit applies, so a server that stays silent
    // there cannot hold the watch for good.
    QTest::newRow("a server that never answers DONE")
        << idling + Script{Step::send("* 3 EXISTS\r\n"), Step::expectLine(), Step::silence()}
        << upToIdle + QList<QByteArray>{"DONE"} << ImapOutcome::TimedOut << 0;
    // The first line is enough to make the client send DONE, and the others arrive while it waits
    // for the answer to A3. One DONE for all 100,000 shows that the repeats start nothing new.
    QTest::newRow("an EXISTS storm of 100,000 during IDLE")
        << idling + Script{Step::send(lines("* 100000 EXISTS\r\n", 100000)), Step::silence()}
        << upToIdle + QList<QByteArray>{"DONE"} << ImapOutcome::Overlong << 0;
    // The expunge takes the count from 2 to 1, so the 2 EXISTS after it means one new message,
    // 2:2. A client that ignored the expunge would compare 2 with 2 and miss it. The NIL stands
    // for a message without header data, which is reported all the same.
    QTest::newRow("an expunge and an arrival: only the new one")
        << idling + Script{Step::send("* 1 EXPUNGE\r\n* 2 EXISTS\r\n"), Step::expectLine(),
                           Step::send("A3 OK\r\n"), Step::expectLine(),
                           Step::send("* 2 FETCH (UID 13 RFC822.SIZE 5 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] NIL)"
                                      "\r\nA4 OK\r\n"),
                           Step::expectLine(), Step::hangUp()}
        << upToIdle + QList<QByteArray>{"DONE", "A4 FETCH 2:2" + listItems, "A5 IDLE"}
        << ImapOutcome::ConnectionClosed << 1;
}

// A watch has no end of its own, so each script must bring one about, or the wait for finished
// would fail.
void ImapFaultsTest::watch()
{
    QFETCH(Script, script);
    QFETCH(QList<QByteArray>, transcript);
    ScriptedServer server(script);
    ImapConnection connection(settingsFor(server.port()));
    ImapWatchJob job(&connection);
    QSignalSpy arrived(&job, &ImapWatchJob::arrived);
    QSignalSpy finished(&job, &ImapWatchJob::finished);
    connection.start();
    QVERIFY(finished.wait(10000));
    QTEST(finished.first().first().value<ImapResult>().outcome, "outcome");
    QTEST(int(arrived.size()), "arrived");
    QTest::qWait(50);
    QCOMPARE(server.receivedLines(), withSecret(transcript));
}

QTEST_GUILESS_MAIN(ImapFaultsTest)
#include "tst_imap_faults.moc"
