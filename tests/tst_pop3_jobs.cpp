// The jobs on a POP3 connection as tables, without sockets: what the check
// and the list send next from what they were told (the capabilities once
// logged in, each whole answer), the exact bytes of each write, the status
// log's lines (the commands' own lines as the connection logs them), the
// progress, and how the job ends.

#include "pop3/Pop3CheckJob.h"
#include "pop3/Pop3ListJob.h"

#include <QtTest>

using Failure = Pop3Outcome;
using NotListed = MailboxList::NotListed;
// Tests the decisions of the two jobs that take over a logged-in connection. The check sends STAT
// and then QUIT, or both at once; the list sends STAT, then CAPA, UIDL, LIST and one TOP a
// message, and QUIT last. Each test calls the pure functions with a made-up answer and compares
// the commands they return, turned into bytes by pop3Wire and into log lines by pop3CommandLog.
// What the list has learned travels in Pop3ListKnown, which goes into a move and comes back
// updated.
Q_DECLARE_METATYPE(Pop3State)
Q_DECLARE_METATYPE(Pop3Outcome)
Q_DECLARE_METATYPE(MailboxList::NotListed)
Q_DECLARE_METATYPE(Pop3ListKnown)
Q_DECLARE_METATYPE(Pop3Command)

namespace {

using Lines = QList<QByteArray>;

const QString logStat = QStringLiteral("Server Command: STAT");
const QString logQuit = QStringLiteral("Server Command: QUIT");
const QString unexpected = QStringLiteral("Unexpected data from POP3 server.");

// USER is offered in both cases, so a difference between the two rows that use this can only come
// from PIPELINING.
Pop3Capabilities offering(bool pipelining)
{
    Pop3Capabilities offered;
    offered.pipelining = pipelining;
    offered.user = true;
    return offered;
}

// A list of count messages, all listed, one command a reply unless pipelined.
Pop3ListKnown listing(qint64 count, bool pipelined = false)
{
    // The caller's count and a first message of 1 mean that TOP runs from 1 to count. With
    // listing(2) the commands are TOP 1 0 and TOP 2 0, and message 2 is the last.
    Pop3ListKnown known;
    known.count = count;
    known.firstListed = 1;
    known.pipelined = pipelined;
    return known;
}

// Builds the command that an answer belongs to, as the list job would have queued it. Message
// stays 0 for CAPA, UIDL and LIST; for TOP it must be given, since the job's next step depends on
// which message was answered.
Pop3Command command(const QByteArray &line, qint64 message = 0)
{
    Pop3Command answered = Pop3Command::multi(line, Pop3State::AfterStatistics);
    answered.message = message;
    answered.cutLongLines = line.startsWith("TOP");
    return answered;
}

} // namespace

class TestPop3Jobs : public QObject
{
    Q_OBJECT

private slots:
    void checkStartsWithStat_data();
    void checkStartsWithStat();
    void checkMoves_data();
    void checkMoves();
    void unreadableStatIsTold_data();
    void unreadableStatIsTold();
    void statisticsAreReadWhole();
    void listStartsWithStatAlone();
    void listStartsAfterStat_data();
    void listStartsAfterStat();
    void listMoves_data();
    void listMoves();
    void headersAreCutNotFailed();
};

void TestPop3Jobs::checkStartsWithStat_data()
{
    QTest::addColumn<bool>("pipelining");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("no PIPELINING: STAT alone") << false << QByteArray("STAT\r\n") << QStringList{logStat};
    QTest::newRow("PIPELINING: STAT with QUIT")
        << true << QByteArray("STAT\r\nQUIT\r\n") << QStringList{logStat, logQuit};
}

void TestPop3Jobs::checkStartsWithStat()
{
    QFETCH(bool, pipelining);
    const Pop3CheckMove move = pop3CheckStart(offering(pipelining));
    // The move holds commands and not bytes. pop3Wire joins them into one write, so STAT and QUIT
    // appear here as a single array with two line endings.
    QTEST(pop3Wire(move.send), "sent");
    // The move's own lines and those of its commands are kept apart in the code and joined here in
    // the order in which they reach the log.
    QTEST(move.log + pop3CommandLog(move.send), "log");
    QVERIFY(move.progress.isEmpty());
    // With QUIT in the same write the state is still Stat, because the answer to STAT is the first
    // to arrive.
    QCOMPARE(move.next, Pop3State::Stat);
    QCOMPARE(move.send.front().step, Pop3State::Stat);
}

void TestPop3Jobs::checkMoves_data()
{
    QTest::addColumn<QByteArray>("reply");
    // Tells whether QUIT went out in the same write as STAT. If so, a good answer leads to Quit
    // with nothing more to send.
    QTest::addColumn<bool>("quitSent");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<Pop3State>("next");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("serverLine");

    using S = Pop3State;
    QTest::newRow("STAT read: QUIT") << QByteArray("+OK 2 320") << false << QByteArray("QUIT\r\n") << S::Quit
                                     << QStringList{"Server Reply: +OK 2 320", logQuit} << QList<int>{80}
                                     << Failure::Checked << "";
    // The next state is the same as in the row before, and only the sent bytes and the log differ.
    // Sending QUIT again here would leave one command more than the dialogue expects answers for.
    QTest::newRow("STAT read, QUIT went with it: its answer next")
        << QByteArray("+OK 2 320") << true << QByteArray() << S::Quit << QStringList{"Server Reply: +OK 2 320"}
        << QList<int>{80} << Failure::Checked << "";
    QTest::newRow("-ERR at STAT: QUIT never sent")
        << QByteArray("-ERR mailbox locked") << false << QByteArray() << S::Done
        << QStringList{"Error with command: STAT"} << QList<int>{} << Failure::Refused << "-ERR mailbox locked";
    QTest::newRow("-ERR at STAT inside a pipelined pair: the end")
        << QByteArray("-ERR mailbox locked") << true << QByteArray() << S::Done
        << QStringList{"Error with command: STAT"} << QList<int>{} << Failure::Refused << "-ERR mailbox locked";
    // Words about plaintext at STAT are no login refusal: the result has no
    // such fact to set here.
    QTest::newRow("-ERR at STAT speaking of plaintext: refused as any")
        << QByteArray("-ERR [AUTH] Plaintext authentication disallowed") << false << QByteArray() << S::Done
        << QStringList{"Error with command: STAT"} << QList<int>{} << Failure::Refused
        << "-ERR [AUTH] Plaintext authentication disallowed";
    // The reply has the +OK form, so it is first logged as a server reply and only then found
    // unreadable. The last log line names the value at fault. No progress 80 is reported, since no
    // statistics were gained.
    QTest::newRow("STAT that cannot be read")
        << QByteArray("+OK -3 -4096") << false << QByteArray() << S::Done
        << QStringList{"Server Reply: +OK -3 -4096", unexpected, "Data: +OK -3 -4096",
                       "The answer to STAT cannot be read: the message count \"-3\" is negative."}
        << QList<int>{} << Failure::UnexpectedReply << "+OK -3 -4096";
    // Without +OK or -ERR the numbers are not looked at, so there is neither a Server Reply line
    // nor an explanation of what could not be read.
    QTest::newRow("unexpected data at STAT") << QByteArray("* what") << false << QByteArray() << S::Done
                                             << QStringList{unexpected, "Data: * what"} << QList<int>{}
                                             << Failure::UnexpectedReply << "* what";
}

void TestPop3Jobs::checkMoves()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, quitSent);
    const Pop3CheckMove move = pop3CheckMove(Pop3State::Stat, Pop3Reply::of(reply), quitSent);
    QTEST(pop3Wire(move.send), "sent");
    QTEST(move.next, "next");
    QTEST(move.log + pop3CommandLog(move.send), "log");
    QTEST(move.progress, "progress");
    QTEST(move.outcome, "failure");
    QTEST(move.serverLine, "serverLine");
    // Statistics are present exactly when the job goes on to QUIT. Code that reaches Quit may rely
    // on them, and a failed move must not carry half-read figures.
    QCOMPARE(move.statistics.has_value(), move.next == Pop3State::Quit);
}

void TestPop3Jobs::unreadableStatIsTold_data()
{
    QTest::addColumn<QByteArray>("reply");
    // The two enums travel through the table as int, so they need no metatype declaration of their
    // own; the test casts the move's values in the same way.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    using K = StatProblem::Kind;
    const int count = int(StatProblem::Number::Count), size = int(StatProblem::Number::Size);
    QTest::newRow("words") << QByteArray("+OK two 320") << int(K::NotANumber) << count << "two";
    // A missing size is reported with Number::Count and an empty text, as is a reply with no
    // numbers at all. The kind is what tells these two apart.
    QTest::newRow("no size") << QByteArray("+OK 2") << int(K::NoSize) << count << "";
    QTest::newRow("negative") << QByteArray("+OK -3 -4096") << int(K::Negative) << count << "-3";
    // 9007199254740993 is 2^53 + 1, the first whole number that a double cannot hold exactly. The
    // count of 1 before it is fine, so the problem is put down to the size.
    QTest::newRow("past 2^53") << QByteArray("+OK 1 9007199254740993") << int(K::TooLarge) << size
                               << "9007199254740993";
    // A plus sign is refused even though the value would be a valid number. The count of 2 was
    // read without trouble, so Size is named.
    QTest::newRow("signed size") << QByteArray("+OK 2 +320") << int(K::Signed) << size << "+320";
    QTest::newRow("nothing after +OK") << QByteArray("+OK") << int(K::NoNumbers) << count << "";
}

void TestPop3Jobs::unreadableStatIsTold()
{
    QFETCH(QByteArray, reply);
    const Pop3CheckMove move = pop3CheckMove(Pop3State::Stat, Pop3Reply::of(reply), false);
    QCOMPARE(move.next, Pop3State::Done);
    QCOMPARE(move.outcome, Failure::UnexpectedReply);
    QCOMPARE(move.serverLine, QString::fromUtf8(reply));
    // Must come before the lines that read through move.statProblem: QVERIFY leaves the function
    // on failure, so an empty optional is not dereferenced.
    QVERIFY(move.statProblem);
    QTEST(int(move.statProblem->kind), "kind");
    QTEST(int(move.statProblem->number), "number");
    QTEST(move.statProblem->text, "text");
    QVERIFY(!move.statistics);
}

void TestPop3Jobs::statisticsAreReadWhole()
{
    // The numbers of STAT, kept for the result, past 32 bits.
    const Pop3CheckMove read = pop3CheckMove(Pop3State::Stat, Pop3Reply::of("+OK 40000 3000000000"), false);
    QVERIFY(read.statistics);
    QCOMPARE(read.statistics->messageCount, qint64(40000));
    QCOMPARE(read.statistics->mailboxSize, qint64(3000000000LL));
}

void TestPop3Jobs::listStartsWithStatAlone()
{
    // Whatever the server offers: the list's commands follow STAT, not QUIT.
    QCOMPARE(pop3Wire(pop3ListLoggedIn()), QByteArray("STAT\r\n"));
    QCOMPARE(pop3CommandLog(pop3ListLoggedIn()), QStringList{logStat});
    // STAT read as the check reads it.
    const Pop3CheckMove read = pop3StatisticsRead(Pop3Reply::of("+OK 2 320"));
    QCOMPARE(read.log, QStringList{"Server Reply: +OK 2 320"});
    QCOMPARE(read.progress, QList<int>{80});
    QVERIFY(read.statistics);
}

void TestPop3Jobs::listStartsAfterStat_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("maxMessages");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<qint64>("firstListed");
    // With no messages there is nothing to list, so CAPA is left out and the job goes straight to
    // QUIT. The first listed number is still 1, not 0.
    QTest::newRow("empty mailbox: QUIT") << qint64(0) << qint64(10000) << QByteArray("QUIT\r\n") << qint64(1);
    QTest::newRow("two messages: CAPA") << qint64(2) << qint64(10000) << QByteArray("CAPA\r\n") << qint64(1);
    // Message numbers start at 1 and the highest are taken as the newest. With 30000 messages and
    // a bound of 10000 the first listed is 30000 - 10000 + 1 = 20001.
    QTest::newRow("past the bound: the newest") << qint64(30000) << qint64(10000) << QByteArray("CAPA\r\n")
                                                << qint64(20001);
    // A bound of 0 is raised to 1, so the first listed is 5 - 1 + 1 = 5. Taken literally, it would
    // give 6, a message that does not exist.
    QTest::newRow("a bound of 0 lists one") << qint64(5) << qint64(0) << QByteArray("CAPA\r\n") << qint64(5);
}

void TestPop3Jobs::listStartsAfterStat()
{
    QFETCH(qint64, count);
    QFETCH(qint64, maxMessages);
    MailboxListLimits limits;
    limits.maxMessages = maxMessages;
    const Pop3ListMove move = pop3ListStart(count, limits);
    QTEST(pop3Wire(move.send), "sent");
    QTEST(move.known.firstListed, "firstListed");
    QVERIFY(!move.unexpected);
}

void TestPop3Jobs::listMoves_data()
{
    QTest::addColumn<Pop3ListKnown>("known");
    QTest::addColumn<Pop3Command>("answered");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Lines>("list"); // CAPA's lines after +OK
    // Whether this is the last answer still due from the current write. One command a reply makes
    // it true each time; in a pipelined write it stays false until the final answer, and QUIT
    // waits for that.
    QTest::addColumn<bool>("last");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<bool>("pipelined");
    QTest::addColumn<NotListed>("notListed");
    QTest::addColumn<bool>("unexpectedReply");

    const Lines none;
    // Both describe the same two messages and differ only in whether the commands went out
    // together, so the rows below show what pipelining alone changes.
    const Pop3ListKnown one = listing(2), together = listing(2, true);
    const QByteArray quit = "QUIT\r\n";
    // CAPA after STAT.
    QTest::newRow("CAPA with PIPELINING: UIDL, LIST and every TOP in one write")
        << one << command("CAPA") << QByteArray("+OK") << Lines{"USER", "PIPELINING"} << true
        << QByteArray("UIDL\r\nLIST\r\nTOP 1 0\r\nTOP 2 0\r\n")
        << QStringList{"Server Command: UIDL", "Server Command: LIST", "Server Command: TOP 1 0",
                       "Server Command: TOP 2 0"}
        << true << NotListed::No << false;
    QTest::newRow("CAPA without PIPELINING: UIDL alone")
        << one << command("CAPA") << QByteArray("+OK") << Lines{"USER", "UIDL"} << true << QByteArray("UIDL\r\n")
        << QStringList{"Server Command: UIDL"} << false << NotListed::No << false;
    QTest::newRow("CAPA refused: an older server, UIDL alone")
        << one << command("CAPA") << QByteArray("-ERR unknown command") << none << true << QByteArray("UIDL\r\n")
        << QStringList{"Server Command: UIDL"} << false << NotListed::No << false;
    // One at a time.
    QTest::newRow("UIDL read: LIST") << one << command("UIDL") << QByteArray("+OK") << none << true
                                     << QByteArray("LIST\r\n") << QStringList{"Server Command: LIST"} << false
                                     << NotListed::No << false;
    // UIDL is required for the list, so its refusal gives NoUidl and ends the job with QUIT. The
    // connection is still in step, which is why this is not an unexpected reply.
    QTest::newRow("UIDL refused: no list, QUIT")
        << one << command("UIDL") << QByteArray("-ERR no UIDL") << none << true << quit
        << QStringList{"Error with command: UIDL", logQuit} << false << NotListed::NoUidl << false;
    QTest::newRow("LIST read: the first TOP") << one << command("LIST") << QByteArray("+OK") << none << true
                                              << QByteArray("TOP 1 0\r\n") << QStringList{"Server Command: TOP 1 0"}
                                              << false << NotListed::No << false;
    // LIST is dispensable: its refusal is logged, but notListed stays No and the job goes on to
    // the headers as if it had been read.
    QTest::newRow("LIST refused: the first TOP all the same")
        << one << command("LIST") << QByteArray("-ERR no") << none << true << QByteArray("TOP 1 0\r\n")
        << QStringList{"Error with command: LIST", "Server Command: TOP 1 0"} << false << NotListed::No << false;
    QTest::newRow("TOP read: the next") << one << command("TOP 1 0", 1) << QByteArray("+OK") << none << true
                                        << QByteArray("TOP 2 0\r\n") << QStringList{"Server Command: TOP 2 0"}
                                        << false << NotListed::No << false;
    // Message 2 equals the count of 2, so there is no further TOP and QUIT follows.
    QTest::newRow("the last TOP read: QUIT") << one << command("TOP 2 0", 2) << QByteArray("+OK") << none << true
                                             << quit << QStringList{logQuit} << false << NotListed::No << false;
    // Refusal of the first TOP is taken to mean that the server has no TOP. One at a time, no
    // later TOP is on its way, so QUIT can go at once.
    QTest::newRow("the first TOP refused: no list, QUIT")
        << one << command("TOP 1 0", 1) << QByteArray("-ERR no TOP") << none << true << quit
        << QStringList{"Error with command: TOP", logQuit} << false << NotListed::NoTop << false;
    // Pipelined: the answers of one write are read to the last.
    QTest::newRow("pipelined UIDL read: the next answer") << together << command("UIDL") << QByteArray("+OK") << none
                                                          << false << QByteArray() << QStringList{} << true
                                                          << NotListed::No << false;
    // The same refusal as one at a time, but last is false: the answer to TOP 2 is still to come.
    // NoTop is noted now and nothing is sent until that answer has been read.
    QTest::newRow("pipelined, the first TOP refused: read on")
        << together << command("TOP 1 0", 1) << QByteArray("-ERR no TOP") << none << false << QByteArray()
        << QStringList{"Error with command: TOP"} << true << NotListed::NoTop << false;
    // Message 1 was not refused, so this refusal concerns message 2 alone. It is logged, and
    // notListed stays No because the rest of the list still stands.
    QTest::newRow("pipelined, a later TOP refused: QUIT after the last")
        << together << command("TOP 2 0", 2) << QByteArray("-ERR gone") << none << true << quit
        << QStringList{"Error with command: TOP", logQuit} << true << NotListed::No << false;
    QTest::newRow("pipelined, the last TOP read: QUIT")
        << together << command("TOP 2 0", 2) << QByteArray("+OK") << none << true << quit << QStringList{logQuit}
        << true << NotListed::No << false;
    // Neither +OK nor -ERR: the answers can no longer be followed.
    QTest::newRow("unexpected data at UIDL: the end")
        << together << command("UIDL") << QByteArray("* what") << none << false << QByteArray()
        << QStringList{unexpected, "Data: * what"} << true << NotListed::No << true;
}

void TestPop3Jobs::listMoves()
{
    QFETCH(Pop3ListKnown, known);
    QFETCH(Pop3Command, answered);
    QFETCH(QByteArray, reply);
    QFETCH(Lines, list);
    QFETCH(bool, last);
    // One call for one answer. The command it belongs to is passed in, because with several
    // commands in flight the reply does not say which of them it answers.
    const Pop3ListMove move = pop3ListMove(known, answered, Pop3Reply::of(reply, list), last);
    QTEST(pop3Wire(move.send), "sent");
    QTEST(move.log + pop3CommandLog(move.send), "log");
    QTEST(move.known.pipelined, "pipelined");
    QTEST(move.known.notListed, "notListed");
    QTEST(move.unexpected, "unexpectedReply");
    // The server's line is compared only in this case, since the table has no column for it and
    // the other rows make no claim about it.
    if (move.unexpected)
        QCOMPARE(move.serverLine, QString::fromUtf8(reply));
    // QUIT only ever goes alone.
    for (const Pop3Command &sent : move.send)
        QVERIFY(!sent.isQuit() || move.send.size() == 1);
}

void TestPop3Jobs::headersAreCutNotFailed()
{
    // A header's lines are other people's text; the list's own are not.
    const Pop3ListMove move = pop3ListMove(listing(2, true), command("CAPA"), Pop3Reply::of("+OK", {"PIPELINING"}), true);
    // Two messages make four commands: UIDL, LIST, TOP 1 0 and TOP 2 0. All are multi-line, so
    // each answer is read up to its closing dot.
    QCOMPARE(move.send.size(), 4);
    for (const Pop3Command &sent : move.send) {
        QVERIFY(sent.multiLine);
        // Overlong lines may be cut in headers only. In UIDL and LIST a cut line would lose part
        // of an identifier or a number, so the flag must stay off there.
        QCOMPARE(sent.cutLongLines, sent.word() == "TOP");
        QCOMPARE(sent.step, Pop3State::AfterStatistics);
    }
    // Index 3 is the last command, TOP 2 0. The message number is carried beside the text so that
    // the answer can be assigned without parsing the command again.
    QCOMPARE(move.send.at(3).message, qint64(2));
}

QTEST_GUILESS_MAIN(TestPop3Jobs)
#include "tst_pop3_jobs.moc"
