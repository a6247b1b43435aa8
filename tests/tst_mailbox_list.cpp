// The mailbox's list without a window: against a real Dovecot on loopback
// (a Maildir of headers in many charsets and a few broken ones, left exactly
// as it was), and against scripted fake servers for what a real server will
// not do on demand (each row: the server's lines, the exact commands the
// client must send and nothing more, and the facts of the result).

#include "DovecotServer.h"
#include "Pop3Script.h"
#include "ScriptedServer.h"
#include "SecureMailServer.h"
#include "SmtpSink.h"
#include "TestCertificates.h"

#include "CheckEmailPanel.h"
#include "pop3/Pop3ListJob.h"

#include <QDirIterator>
#include <QtTest>

#include <memory>

#include <malloc.h>

using Failure = Pop3Outcome;
using NotListed = MailboxList::NotListed;
Q_DECLARE_METATYPE(Pop3Outcome)
Q_DECLARE_METATYPE(MailboxList::NotListed)
Q_DECLARE_METATYPE(MailboxListLimits)

using namespace Pop3Script;

namespace {

struct ListRun
{
    MailboxList list;
    QStringList log;
    int finishedSignals = 0;
};

// Runs one list to its end (bounded) and records what it reported.
ListRun runList(const Pop3Settings &settings, const MailboxListLimits &limits = {}, int waitMs = 20000)
{
    ListRun run;
    Pop3ListJob session(settings, limits);
    QObject::connect(&session, &Pop3ListJob::logLine, [&run](const QString &line, bool) { run.log << line; });
    QObject::connect(&session, &Pop3ListJob::finished, [&run] { ++run.finishedSignals; });
    QObject::connect(&session, &Pop3ListJob::listFinished, [&](const MailboxList &list) { run.list = list; });
    // A spy's wait runs the event loop itself: qWaitFor sleeps between its
    // rounds, which a list of many lines, one event each, would feel.
    QSignalSpy spy(&session, &Pop3ListJob::listFinished);
    session.start();
    if (!spy.wait(waitMs)) {
        run.list.check.outcome = Pop3Outcome::TimedOut;
        run.list.check.trouble.systemText = QStringLiteral("the list did not finish in time");
    }
    return run;
}

// One listed message in a line a failing comparison shows whole:
// "number uidl size truncated? [subject]".
QString describe(const ListedMessage &message)
{
    return QStringLiteral("%1 %2 %3%4 [%5]")
        .arg(message.number)
        .arg(message.uidl().isEmpty() ? QStringLiteral("-") : message.uidl())
        .arg(message.size)
        .arg(message.headerTruncated ? QStringLiteral(" cut") : QString(),
             message.headerRead ? message.summary().subject : QStringLiteral("not read"));
}

QStringList describe(const QList<ListedMessage> &messages)
{
    QStringList out;
    for (const ListedMessage &message : messages)
        out << describe(message);
    return out;
}

// The message files of a Maildir: "cur/name:2,FLAGS" and "new/name".
QStringList maildirFiles(const QString &maildir)
{
    QStringList files;
    for (const QString &folder : {QStringLiteral("cur"), QStringLiteral("new")}) {
        QDirIterator it(maildir + u'/' + folder, QDir::Files);
        while (it.hasNext()) {
            it.next();
            files << folder + u'/' + it.fileName();
        }
    }
    files.sort();
    return files;
}

// Greeting, USER and PASS accepted: the server now waits for STAT.
Script loggedIn()
{
    return {send(kGreeting), expect(), send("+OK\r\n"), expect(), send("+OK logged in\r\n"), expect()};
}

Script expectLines(int count)
{
    Script script;
    for (int i = 0; i < count; ++i)
        script << expect();
    return script;
}

QByteArray topAnswer(const QByteArray &subject)
{
    return "+OK\r\nFrom: a@example.org\r\nSubject: " + subject + "\r\n\r\n.\r\n";
}

const QByteArray capaPlain = "+OK\r\nTOP\r\nUIDL\r\nUSER\r\n.\r\n";
const QByteArray capaPipelining = "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n";
const QByteArray uidlTwo = "+OK\r\n1 uid-a\r\n2 uid-b\r\n.\r\n";
const QByteArray listTwo = "+OK 2 messages\r\n1 120\r\n2 200\r\n.\r\n";
const Script quitAndHangUp{expect(), send("+OK bye\r\n"), Step::hangUp()};

// The bytes the heap hands out now (glibc's count, mmapped blocks included).
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

} // namespace

class TestMailboxList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Scripted servers.
    void dialogue_data();
    void dialogue();
    void olderMessagesAreKnownByTheirUidls_data();
    void olderMessagesAreKnownByTheirUidls();
    void pipelinedCommandsLeaveInOneWrite();
    void aListHoldsLittleMoreThanItsHeaders();
    void aListedMessageGivesBackWhatItKept_data();
    void aListedMessageGivesBackWhatItKept();

    // Dovecot.
    void dovecotListsEveryCharsetAndLeavesTheMailboxAsItWas();
    void dovecotEmptyMailboxListsNothing();
    void dovecotListsEveryMessagePastHeaderLinesOf140KB();
    void listOverStlsUsesTheCheckLogin();

private:
    void needDovecot();

    DovecotServer m_dovecot;
    bool m_dovecotRunning = false;
    QString m_dovecotProblem;
};

void TestMailboxList::initTestCase()
{
    if (!DovecotServer::installed()) {
        m_dovecotProblem = QStringLiteral("Dovecot is not installed: scripts/test installs dovecot-pop3d");
        return;
    }
    m_dovecotRunning = m_dovecot.start();
    if (!m_dovecotRunning)
        m_dovecotProblem = m_dovecot.why();
}

void TestMailboxList::needDovecot()
{
    if (!DovecotServer::installed())
        QSKIP(qPrintable(m_dovecotProblem));
    QVERIFY2(m_dovecotRunning, qPrintable(m_dovecotProblem));
}

void TestMailboxList::dialogue_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<MailboxListLimits>("limits");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<QStringList>("sent"); // after STAT
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<NotListed>("notListed");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QList<qint64>>("facts"); // olderLeftOut, headersNotRead, strayLines, missingUidls, missingSizes
    QTest::addColumn<bool>("cutShort");
    QTest::addColumn<int>("listWrites");

    const MailboxListLimits defaults;
    const QList<qint64> noFacts{0, 0, 0, 0, 0};
    const QStringList twoListed{"1 uid-a 120 [First]", "2 uid-b 200 [Second]"};
    const QStringList oneByOne{"CAPA", "UIDL", "LIST", "TOP 1 0", "TOP 2 0", "QUIT"};
    const QStringList pipelined{"CAPA", "UIDL", "LIST", "TOP 1 0", "TOP 2 0", "QUIT"};
    const Script stat2 = loggedIn() + Script{send("+OK 2 320\r\n"), expect()};

    QTest::newRow("one at a time without PIPELINING")
        << stat2 + Script{send(capaPlain), expect(), send(uidlTwo), expect(), send(listTwo), expect(),
                          send(topAnswer("First")), expect(), send(topAnswer("Second"))} + quitAndHangUp
        << defaults << 3000 << oneByOne << Failure::Checked << NotListed::No << twoListed << noFacts << false << 5;

    // Every answer comes only once every command is in: a client that
    // waited for an answer before the next command would wait for ever.
    QTest::newRow("PIPELINING: UIDL, LIST and every TOP together, answers in order")
        << stat2 + Script{send(capaPipelining)} + expectLines(4)
               + Script{send(uidlTwo + listTwo + topAnswer("First") + topAnswer("Second"))} + quitAndHangUp
        << defaults << 3000 << pipelined << Failure::Checked << NotListed::No << twoListed << noFacts << false << 2;

    QTest::newRow("PIPELINING, answers split into single bytes")
        << stat2 + Script{send(capaPipelining)} + expectLines(4)
               + Script{Step::sendBytewise(uidlTwo + listTwo + topAnswer("First") + topAnswer("Second"), 0)}
               + quitAndHangUp
        << defaults << 3000 << pipelined << Failure::Checked << NotListed::No << twoListed << noFacts << false << 2;

    QTest::newRow("CAPA refused: an older server, one at a time")
        << stat2 + Script{send("-ERR unknown command\r\n"), expect(), send(uidlTwo), expect(), send(listTwo),
                          expect(), send(topAnswer("First")), expect(), send(topAnswer("Second"))}
               + quitAndHangUp
        << defaults << 3000 << oneByOne << Failure::Checked << NotListed::No << twoListed << noFacts << false << 5;

    QTest::newRow("empty mailbox: straight to QUIT")
        << loggedIn() + Script{send("+OK 0 0\r\n")} + quitAndHangUp << defaults << 3000 << QStringList{"QUIT"}
        << Failure::Checked << NotListed::No << QStringList{} << noFacts << false << 0;

    // No identity or no header: the count and the size only, and why.
    QTest::newRow("UIDL refused: count and size only")
        << stat2 + Script{send(capaPlain), expect(), send("-ERR no UIDL here\r\n")} + quitAndHangUp << defaults
        << 3000 << QStringList{"CAPA", "UIDL", "QUIT"} << Failure::Checked << NotListed::NoUidl << QStringList{}
        << noFacts << false << 2;
    QTest::newRow("TOP refused: count and size only")
        << stat2 + Script{send(capaPlain), expect(), send(uidlTwo), expect(), send(listTwo), expect(),
                          send("-ERR TOP not supported\r\n")} + quitAndHangUp
        << defaults << 3000 << QStringList{"CAPA", "UIDL", "LIST", "TOP 1 0", "QUIT"} << Failure::Checked
        << NotListed::NoTop << QStringList{} << noFacts << false << 4;
    QTest::newRow("TOP refused with PIPELINING: every answer read, then QUIT")
        << stat2 + Script{send(capaPipelining)} + expectLines(4)
               + Script{send(uidlTwo + listTwo + "-ERR no TOP\r\n-ERR no TOP\r\n")} + quitAndHangUp
        << defaults << 3000 << pipelined << Failure::Checked << NotListed::NoTop << QStringList{} << noFacts << false
        << 2;
    QTest::newRow("TOP refused for a later message: listed without its header")
        << stat2 + Script{send(capaPlain), expect(), send(uidlTwo), expect(), send(listTwo), expect(),
                          send(topAnswer("First")), expect(), send("-ERR gone\r\n")} + quitAndHangUp
        << defaults << 3000 << oneByOne << Failure::Checked << NotListed::No
        << QStringList{"1 uid-a 120 [First]", "2 uid-b 200 [not read]"} << noFacts << false << 5;

    // UIDL and STAT disagree.
    QTest::newRow("wrong UIDL count: fewer lines than STAT's count")
        << stat2 + Script{send(capaPipelining)} + expectLines(4)
               + Script{send("+OK\r\n1 uid-a\r\n.\r\n" + listTwo + topAnswer("First") + topAnswer("Second"))}
               + quitAndHangUp
        << defaults << 3000 << pipelined << Failure::Checked << NotListed::No
        << QStringList{"1 uid-a 120 [First]", "2 - 200 [Second]"} << QList<qint64>{0, 0, 0, 1, 0} << false << 2;
    QTest::newRow("wrong UIDL count: more lines, one twice, one unreadable")
        << stat2 + Script{send(capaPipelining)} + expectLines(4)
               + Script{send("+OK\r\n1 uid-a\r\n2 uid-b\r\n3 uid-c\r\n1 uid-x\r\nnonsense\r\n.\r\n" + listTwo
                             + topAnswer("First") + topAnswer("Second"))}
               + quitAndHangUp
        << defaults << 3000 << pipelined << Failure::Checked << NotListed::No << twoListed
        << QList<qint64>{0, 0, 3, 0, 0} << false << 2;
    QTest::newRow("LIST leaves a message out")
        << stat2 + Script{send(capaPipelining)} + expectLines(4)
               + Script{send(uidlTwo + "+OK\r\n2 200\r\n.\r\n" + topAnswer("First") + topAnswer("Second"))}
               + quitAndHangUp
        << defaults << 3000 << pipelined << Failure::Checked << NotListed::No
        << QStringList{"1 uid-a -1 [First]", "2 uid-b 200 [Second]"} << QList<qint64>{0, 0, 0, 0, 1} << false << 2;

    // Bounds a hostile server pushes.
    {
        MailboxListLimits two;
        two.maxMessages = 2;
        QTest::newRow("more messages than listed at once: the newest, the older counted")
            << loggedIn()
                   + Script{send("+OK 5 1000\r\n"), expect(), send(capaPipelining)} + expectLines(4)
                   + Script{send("+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n4 u4\r\n5 u5\r\n.\r\n"
                                 "+OK\r\n1 10\r\n2 20\r\n3 30\r\n4 40\r\n5 50\r\n.\r\n"
                                 + topAnswer("Fourth") + topAnswer("Fifth"))}
                   + quitAndHangUp
            << two << 3000 << QStringList{"CAPA", "UIDL", "LIST", "TOP 4 0", "TOP 5 0", "QUIT"} << Failure::Checked
            << NotListed::No << QStringList{"4 u4 40 [Fourth]", "5 u5 50 [Fifth]"} << QList<qint64>{3, 0, 0, 0, 0}
            << false << 2;
    }
    {
        // 10 MB of header lines: read through to the answer's end, the
        // beginning kept, the next message still listed.
        QByteArray huge = "+OK\r\nSubject: Huge\r\n";
        const QByteArray line = "X-Filler: " + QByteArray(1000, 'x') + "\r\n";
        while (huge.size() < 10 * 1024 * 1024)
            huge += line;
        huge += "\r\n.\r\n";
        QTest::newRow("10 MB header: the beginning kept, the next message listed")
            << stat2 + Script{send(capaPipelining)} + expectLines(4)
                   + Script{send(uidlTwo + listTwo + huge + topAnswer("Second"))} + quitAndHangUp
            << defaults << 10000 << pipelined << Failure::Checked << NotListed::No
            << QStringList{"1 uid-a 120 cut [Huge]", "2 uid-b 200 [Second]"} << noFacts << false << 2;

        // A header that never ends: the bound on the whole list closes the
        // connection, no QUIT (it could not be told from the answers).
        MailboxListLimits small;
        small.maxTotalBytes = 1024 * 1024;
        QByteArray endless = "+OK\r\nSubject: Endless\r\n";
        while (endless.size() < 2 * 1024 * 1024)
            endless += line;
        QTest::newRow("endless TOP: cut short by the bound on the whole list, no QUIT")
            << stat2 + Script{send(capaPipelining)} + expectLines(4)
                   + Script{send(uidlTwo + listTwo + endless), Step::silence()}
            << small << 10000 << QStringList{"CAPA", "UIDL", "LIST", "TOP 1 0", "TOP 2 0"} << Failure::Checked
            << NotListed::No << QStringList{"1 uid-a 120 [not read]", "2 uid-b 200 [not read]"}
            << QList<qint64>{0, 2, 0, 0, 0} << true << 2;
        // The same dripped slowly: the time for one answer ends it.
        QTest::newRow("endless TOP, slowly: the time for an answer ends it")
            << stat2 + Script{send(capaPlain), expect(), send(uidlTwo), expect(), send(listTwo), expect(),
                              Step::sendBytewise("+OK\r\n" + QByteArray(4000, 'x'), 2)}
            << defaults << 400 << QStringList{"CAPA", "UIDL", "LIST", "TOP 1 0"} << Failure::TimedOut
            << NotListed::No << QStringList{"1 uid-a 120 [not read]", "2 uid-b 200 [not read]"}
            << QList<qint64>{0, 2, 0, 0, 0} << false << 4;
    }

    // The protocol itself.
    QTest::newRow("dot-stuffed header line unstuffed, not taken for the end")
        << stat2 + Script{send(capaPlain), expect(), send(uidlTwo), expect(), send(listTwo), expect(),
                          send("+OK\r\n..Subject: dotted\r\nSubject: First\r\n\r\n.\r\n"), expect(),
                          send(topAnswer("Second"))}
               + quitAndHangUp
        << defaults << 3000 << oneByOne << Failure::Checked << NotListed::No << twoListed << noFacts << false << 5;
    QTest::newRow("body lines sent despite TOP n 0 are not taken for the header")
        << stat2 + Script{send(capaPlain), expect(), send(uidlTwo), expect(), send(listTwo), expect(),
                          send("+OK\r\nSubject: First\r\n\r\nSubject: body\r\n.\r\n"), expect(),
                          send(topAnswer("Second"))}
               + quitAndHangUp
        << defaults << 3000 << oneByOne << Failure::Checked << NotListed::No << twoListed << noFacts << false << 5;
    QTest::newRow("neither +OK nor -ERR for TOP: the list ends")
        << stat2 + Script{send(capaPlain), expect(), send(uidlTwo), expect(), send(listTwo), expect(),
                          send("hello\r\n"), Step::silence()}
        << defaults << 3000 << QStringList{"CAPA", "UIDL", "LIST", "TOP 1 0"} << Failure::UnexpectedReply
        << NotListed::No << QStringList{"1 uid-a 120 [not read]", "2 uid-b 200 [not read]"}
        << QList<qint64>{0, 2, 0, 0, 0} << false << 4;
    QTest::newRow("hang-up in the middle of a header")
        << stat2 + Script{send(capaPipelining)} + expectLines(4)
               + Script{send(uidlTwo + listTwo + topAnswer("First") + "+OK\r\nSubject: Sec"), Step::hangUp()}
        << defaults << 3000 << pipelined.mid(0, 5) << Failure::ConnectionClosed << NotListed::No
        << QStringList{"1 uid-a 120 [First]", "2 uid-b 200 [not read]"} << QList<qint64>{0, 1, 0, 0, 0} << false
        << 2;
}

void TestMailboxList::dialogue()
{
    QFETCH(Script, script);
    QFETCH(MailboxListLimits, limits);
    QFETCH(int, limitMs);
    QFETCH(QStringList, sent);
    QFETCH(QList<qint64>, facts);

    ScriptedServer server(script);
    const ListRun run =
        runList(settingsFor(QStringLiteral("127.0.0.1"), server.portText(), kUser, kPassword, limitMs), limits);
    const MailboxList &list = run.list;
    QCOMPARE(run.finishedSignals, 1);
    QTEST(list.check.outcome, "failure");
    QTEST(list.notListed, "notListed");
    QTEST(describe(list.messages), "messages");
    QCOMPARE((QList<qint64>{list.olderLeftOut, list.headersNotRead, list.strayLines, list.missingUidls,
                            list.missingSizes}),
             facts);
    QTEST(list.cutShort, "cutShort");
    QTEST(list.listWrites, "listWrites");

    // What went out after STAT, and nothing more: never RETR or DELE.
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed() || server.scriptDone(), 5000);
    QTest::qWait(20); // anything sent late would show now
    const QList<QByteArray> lines = server.receivedLines();
    const qsizetype stat = lines.indexOf("STAT");
    QVERIFY2(stat >= 0, server.received().constData());
    QStringList afterStat;
    for (const QByteArray &line : lines.mid(stat + 1))
        afterStat << QString::fromLatin1(line);
    QCOMPARE(afterStat, sent);
}

// Past the bound on the messages listed, the older ones are still known by
// their UIDLs (UIDL answers for the whole mailbox), so that one coming into
// the list when a newer one goes is known; and whether UIDL's answer came
// whole, or the list was cut short in it.
void TestMailboxList::olderMessagesAreKnownByTheirUidls_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<MailboxListLimits>("limits");
    QTest::addColumn<QStringList>("olderUidls");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("uidlsComplete");

    MailboxListLimits two;
    two.maxMessages = 2;
    const QByteArray listFive = "+OK\r\n1 10\r\n2 20\r\n3 30\r\n4 40\r\n5 50\r\n.\r\n";
    const Script statFive = loggedIn() + Script{send("+OK 5 150\r\n"), expect(), send(capaPipelining)} + expectLines(4);
    QTest::newRow("five messages, two listed")
        << statFive + Script{send("+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n4 u4\r\n5 u5\r\n.\r\n" + listFive
                                  + topAnswer("Fourth") + topAnswer("Fifth"))}
               + quitAndHangUp
        << two << QStringList{"u1", "u2", "u3"} << QStringList{"4 u4 40 [Fourth]", "5 u5 50 [Fifth]"} << true;
    // A line for no message of the mailbox is no older message.
    QTest::newRow("stray and unreadable lines are no older messages")
        << statFive + Script{send("+OK\r\n1 u1\r\n9 u9\r\n0 u0\r\nnonsense\r\n2 u2\r\n3 u3\r\n4 u4\r\n5 u5\r\n"
                                  ".\r\n" + listFive + topAnswer("Fourth") + topAnswer("Fifth"))}
               + quitAndHangUp
        << two << QStringList{"u1", "u2", "u3"} << QStringList{"4 u4 40 [Fourth]", "5 u5 50 [Fifth]"} << true;

    MailboxListLimits small = two;
    small.maxTotalBytes = 1024;
    QByteArray manyUidls = "+OK\r\n";
    for (int number = 1; number <= 500; ++number)
        manyUidls += QByteArray::number(number) + " uid-" + QByteArray::number(number) + "\r\n";
    QTest::newRow("cut short in UIDL's answer: not whole")
        << loggedIn() + Script{send("+OK 500 50000\r\n"), expect(), send(capaPipelining)} + expectLines(4)
               + Script{send(manyUidls), Step::silence()}
        << small << QStringList{"uid-1", "uid-2"} << QStringList{"499 - -1 [not read]", "500 - -1 [not read]"}
        << false;
}

void TestMailboxList::olderMessagesAreKnownByTheirUidls()
{
    QFETCH(Script, script);
    QFETCH(MailboxListLimits, limits);
    QFETCH(QStringList, olderUidls);
    QFETCH(bool, uidlsComplete);
    ScriptedServer server(script);
    const ListRun run =
        runList(settingsFor(QStringLiteral("127.0.0.1"), server.portText(), kUser, kPassword, 3000), limits);
    QVERIFY2(run.list.check.succeeded(), qPrintable(run.log.join(u'\n')));
    QTEST(describe(run.list.messages), "messages");
    QCOMPARE(run.list.uidlsComplete, uidlsComplete);
    QCOMPARE(run.list.cutShort, !uidlsComplete);
    // Part of an answer gives what it gave, its first lines.
    QCOMPARE(run.list.olderUidls.mid(0, olderUidls.size()), olderUidls);
    if (uidlsComplete)
        QCOMPARE(run.list.olderUidls.size(), olderUidls.size());
}

void TestMailboxList::pipelinedCommandsLeaveInOneWrite()
{
    // Where the server offers PIPELINING, the commands of one group reach it
    // before it has answered any of them, and in one write they leave as
    // one piece: the script's server sees them all at once.
    const Script script = loggedIn() + Script{send("+OK 3 300\r\n"), expect(), send(capaPipelining)} + expectLines(5)
                        + Script{send("+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n+OK\r\n1 1\r\n2 2\r\n3 3\r\n.\r\n"
                                      + topAnswer("1") + topAnswer("2") + topAnswer("3"))}
                        + quitAndHangUp;
    ScriptedServer server(script);
    const ListRun run = runList(settingsFor(QStringLiteral("127.0.0.1"), server.portText()));
    QCOMPARE(run.list.check.outcome, Failure::Checked);
    QVERIFY(run.list.pipelined);
    QVERIFY(server.received().contains("CAPA\r\nUIDL\r\nLIST\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nQUIT\r\n"));
    QCOMPARE(run.list.listWrites, 2);
}

void TestMailboxList::aListHoldsLittleMoreThanItsHeaders()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's allocator keeps its own counts");
#endif
    // 2,000 messages with an ordinary header each (about 250 bytes, as most
    // mail has): the list that is kept for showing them must hold at most
    // twice their headers' bytes, whatever else it keeps beside. A list that
    // kept each header decoded as well (UTF-16 text, a date object) holds
    // three times that.
    const int count = 2000;
    QByteArray uidls = "+OK\r\n";
    QByteArray sizes = "+OK\r\n";
    QByteArray tops;
    qint64 headerBytes = 0;
    for (int i = 1; i <= count; ++i) {
        const QByteArray header =
            QStringLiteral("From: Sender %1 <sender%1@example.org>\r\nTo: someone@example.test\r\n"
                           "Subject: Report number %1 on the state of things\r\n"
                           "Date: Wed, 16 Dec 2026 12:%2:00 +0000\r\nMessage-ID: <%1.list@example.org>\r\n"
                           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n")
                .arg(i)
                .arg(i % 60, 2, 10, QLatin1Char('0'))
                .toUtf8();
        headerBytes += header.size();
        uidls += QByteArray::number(i) + " 0000" + QByteArray::number(i) + "5a1b2c3d\r\n";
        sizes += QByteArray::number(i) + " " + QByteArray::number(header.size() + 8) + "\r\n";
        tops += "+OK\r\n" + header + "\r\n.\r\n";
    }
    const Script script = loggedIn()
                        + Script{send("+OK " + QByteArray::number(count) + " 600000\r\n"), expect(),
                                 send(capaPipelining)}
                        + expectLines(count + 2) + Script{send(uidls + ".\r\n" + sizes + ".\r\n" + tops)}
                        + quitAndHangUp;
    ScriptedServer server(script);
    MailboxList list = runList(settingsFor(QStringLiteral("127.0.0.1"), server.portText())).list;
    QVERIFY(list.check.succeeded());
    QCOMPARE(list.messages.size(), count);
    QCOMPARE(list.messages.last().summary().subject, QStringLiteral("Report number 2000 on the state of things"));

    // What the list alone holds: the heap with it, less the heap without it.
    const qint64 withList = heapInUse();
    list = MailboxList();
    const qint64 held = withList - heapInUse();
    qInfo("%lld bytes held for %lld bytes of headers", held, headerBytes);
    QVERIFY2(held > headerBytes, qPrintable(QString::number(held))); // the headers are kept
    QVERIFY2(held <= 2 * headerBytes,
             qPrintable(QStringLiteral("%1 bytes held for %2 bytes of headers").arg(held).arg(headerBytes)));
}

void TestMailboxList::aListedMessageGivesBackWhatItKept_data()
{
    // A message keeps its UIDL and its header (or TOP's refusal) in one
    // block: each must come back whole, in whichever order they came.
    QTest::addColumn<QStringList>("steps"); // "uidl:...", "header:...", "refusal:..."
    QTest::addColumn<QString>("uidl");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("read");
    const QString longest(70, u'~');
    QTest::newRow("UIDL, then header") << QStringList{"uidl:uid-a", "header:Subject: x\r\n"} << "uid-a"
                                       << QByteArray("Subject: x\r\n") << "" << true;
    QTest::newRow("header without UIDL") << QStringList{"header:Subject: x\r\n"} << ""
                                         << QByteArray("Subject: x\r\n") << "" << true;
    QTest::newRow("UIDL after the header") << QStringList{"header:Subject: x\r\n", "uidl:uid-b"} << "uid-b"
                                           << QByteArray("Subject: x\r\n") << "" << true;
    QTest::newRow("the longest UIDL") << QStringList{"uidl:" + longest, "header:A: b\r\n"} << longest
                                      << QByteArray("A: b\r\n") << "" << true;
    QTest::newRow("TOP refused") << QStringList{"uidl:uid-c", u"refusal:-ERR no such message ü"_qs} << "uid-c"
                                 << QByteArray() << u"-ERR no such message ü"_qs << false;
    QTest::newRow("an empty header is still read") << QStringList{"uidl:uid-d", "header:"} << "uid-d"
                                                   << QByteArray() << "" << true;
    QTest::newRow("nothing kept") << QStringList{} << "" << QByteArray() << "" << false;
}

void TestMailboxList::aListedMessageGivesBackWhatItKept()
{
    QFETCH(QStringList, steps);
    ListedMessage message;
    for (const QString &step : steps) {
        const QString value = step.section(u':', 1);
        if (step.startsWith(QLatin1String("uidl:")))
            message.setUidl(value);
        else if (step.startsWith(QLatin1String("header:")))
            message.setHeader(value.toUtf8());
        else
            message.setTopRefusal(value);
    }
    QTEST(message.uidl(), "uidl");
    QTEST(message.header(), "header");
    QTEST(message.topRefusal(), "refusal");
    QTEST(message.headerRead, "read");
}

void TestMailboxList::dovecotListsEveryCharsetAndLeavesTheMailboxAsItWas()
{
    needDovecot();
    const QString maildir = m_dovecot.maildir(QStringLiteral("charsets"));
    // What Dovecot makes of the Maildir at any login (the plain check:
    // STAT only): by default it moves new/ into cur/ then. Compared with
    // that, what remains is what the list did; a RETR would have added
    // the S flag at QUIT, a DELE removed a file.
    Pop3CheckJob check(settingsFor(QStringLiteral("127.0.0.1"), m_dovecot.portText(), QStringLiteral("charsets"),
                                  DovecotServer::password()));
    QSignalSpy checked(&check, &Pop3CheckJob::finished);
    check.start();
    QVERIFY(checked.wait(10000));
    QCOMPARE(checked.first().first().value<Pop3Result>().messageCount, 9);
    const QStringList before = maildirFiles(maildir);
    QCOMPARE(before.size(), 9);

    const ListRun run = runList(settingsFor(QStringLiteral("127.0.0.1"), m_dovecot.portText(),
                                            QStringLiteral("charsets"), DovecotServer::password()));
    const MailboxList &list = run.list;
    QVERIFY2(list.listed(), qPrintable(checkFailureReason(list.check)));
    QVERIFY(list.pipelined); // Dovecot offers PIPELINING
    QCOMPARE(list.listWrites, 2);
    QCOMPARE(list.check.messageCount, 9);

    struct Expected
    {
        QString from;
        QString subject;
        QString date;
    };
    // As a reader of each message reads it.
    const QList<Expected> expected{
        {u"Jürgen Müller <juergen@example.de>"_qs, u"Überprüfung der Rechnung"_qs, u"2026-12-14T09:15:00+01:00"_qs},
        {u"Françoise <f@example.fr>"_qs, u"Réunion à 10h"_qs, u"2026-12-14T10:00:00+01:00"_qs},
        {u"Иван Петров <ivan@example.ru>"_qs, u"Отчёт за неделю"_qs, u"2026-12-14T12:30:00+03:00"_qs},
        {u"山田太郎 <taro@example.jp>"_qs, u"会議の件"_qs, u"2026-12-15T08:00:00+09:00"_qs},
        {u"王小明 <wang@example.cn>"_qs, u"你好，世界"_qs, u"2026-12-15T09:00:00+08:00"_qs},
        {u"Olga <olga@example.ua>"_qs, u"Привет из Киева"_qs, u"2026-12-15T11:11:11+02:00"_qs},
        {u"Party Bot <bot@example.com>"_qs, u"🎉 Party on Friday 🍕"_qs, u"2026-12-16T18:00:00Z"_qs},
        {QString(), QString(), QString()},
        // GMime reads the text of an unknown charset as ASCII.
        {u"Café <cafe@example.org>"_qs, u"Menü du jour abc"_qs, QString()},
    };
    QCOMPARE(list.messages.size(), expected.size());
    QSet<QString> uidls;
    qint64 sizes = 0;
    for (int i = 0; i < expected.size(); ++i) {
        const ListedMessage &message = list.messages[i];
        const MessageHeaderSummary summary = message.summary();
        QCOMPARE(message.number, i + 1);
        QVERIFY(message.headerRead);
        QVERIFY(!message.headerTruncated);
        QCOMPARE(summary.from, expected[i].from);
        QCOMPARE(summary.subject, expected[i].subject);
        QCOMPARE(summary.date.isValid() ? summary.date.toString(Qt::ISODate) : QString(), expected[i].date);
        // The header only: TOP n 0 brings no body line.
        QVERIFY(message.header().endsWith("\r\n"));
        QVERIFY2(!message.header().contains("A short body."), message.header().constData());
        uidls.insert(message.uidl());
        sizes += message.size;
    }
    QCOMPARE(uidls.size(), 9);
    QVERIFY(!uidls.contains(QString()));
    QCOMPARE(sizes, list.check.mailboxSize);

    // The broken ones, shown as such.
    using Field = MessageHeaderSummary::Field;
    QCOMPARE(list.messages[7].summary().fromState, Field::Broken);
    QCOMPARE(list.messages[7].summary().subjectState, Field::Missing);
    QCOMPARE(list.messages[7].summary().dateState, Field::Missing);
    QCOMPARE(list.messages[8].summary().dateState, Field::Broken);
    QCOMPARE(list.messages[8].summary().dateText, u"sometime next week"_qs);

    // Nothing fetched whole, nothing deleted, no flag changed.
    for (const QString &line : run.log)
        QVERIFY2(!line.contains(QStringLiteral("RETR")) && !line.contains(QStringLiteral("DELE")), qPrintable(line));
    QCOMPARE(maildirFiles(maildir), before);
    const ListRun after = runList(settingsFor(QStringLiteral("127.0.0.1"), m_dovecot.portText(),
                                              QStringLiteral("charsets"), DovecotServer::password()));
    QCOMPARE(after.list.check.messageCount, 9);
    QCOMPARE(after.list.check.mailboxSize, list.check.mailboxSize);
}

void TestMailboxList::dovecotEmptyMailboxListsNothing()
{
    needDovecot();
    const ListRun run = runList(settingsFor(QStringLiteral("127.0.0.1"), m_dovecot.portText(),
                                            QStringLiteral("empty"), DovecotServer::password()));
    QVERIFY2(run.list.listed(), qPrintable(checkFailureReason(run.list.check)));
    QCOMPARE(run.list.check.messageCount, 0);
    QVERIFY(run.list.messages.isEmpty());
}

void TestMailboxList::dovecotListsEveryMessagePastHeaderLinesOf140KB()
{
    // Anyone who can send the user mail can send a header line longer than
    // the connection's bound on a line (64 KiB): such a line is the
    // sender's, not the server's, so it is cut and the list goes on. Where
    // the long line is a field of the summary, what was kept of it reads.
    needDovecot();
    const QByteArray filler = QByteArray(140 * 1024, 'x');
    QVERIFY(m_dovecot.deliver(QStringLiteral("three"), QStringLiteral("1765706413.M4P1.filler"),
                              "X-Filler: " + filler
                                  + "\r\nFrom: Big <big@example.org>\r\n"
                                    "Subject: =?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=\r\n"
                                    "Date: Mon, 14 Dec 2026 10:02:00 +0100\r\n\r\nbody\r\n"));
    QVERIFY(m_dovecot.deliver(QStringLiteral("three"), QStringLiteral("1765706414.M5P1.subject"),
                              "From: Long <long@example.org>\r\nSubject: Long " + filler
                                  + "\r\nDate: Tue, 15 Dec 2026 10:02:00 +0100\r\n\r\nbody\r\n"));
    const ListRun run = runList(settingsFor(QStringLiteral("127.0.0.1"), m_dovecot.portText(), QStringLiteral("three"),
                                            DovecotServer::password()));
    const MailboxList &list = run.list;
    QVERIFY2(list.listed(), qPrintable(checkFailureReason(list.check)));
    QCOMPARE(list.check.outcome, Pop3Outcome::Checked);
    QCOMPARE(list.messages.size(), 5);
    QCOMPARE(list.headersNotRead, 0);
    const ListedMessage *filled = nullptr;
    const ListedMessage *longSubject = nullptr;
    for (const ListedMessage &message : list.messages) {
        QVERIFY2(message.headerRead, qPrintable(describe(message)));
        const MessageHeaderSummary summary = message.summary();
        if (summary.from.startsWith(u"Big"_qs))
            filled = &message;
        if (summary.from.startsWith(u"Long"_qs))
            longSubject = &message;
        if (!message.headerTruncated)
            QCOMPARE(summary.fromState, MessageHeaderSummary::Field::Present);
    }
    QVERIFY2(filled && longSubject, qPrintable(describe(list.messages).join(u'\n')));

    QVERIFY(filled->headerTruncated);
    QVERIFY(filled->headerBytes > 140 * 1024);
    const MessageHeaderSummary first = filled->summary();
    QCOMPARE(first.from, u"Big <big@example.org>"_qs);
    QCOMPARE(first.subject, u"Hello world"_qs);
    QCOMPARE(isoDateText(first), u"2026-12-14T10:02:00+01:00"_qs);

    QVERIFY(longSubject->headerTruncated);
    const MessageHeaderSummary second = longSubject->summary();
    QVERIFY2(second.subject.startsWith(u"Long xxxx"_qs), qPrintable(second.subject.left(40)));
    QVERIFY(second.subject.size() > 30000);
    QCOMPARE(isoDateText(second), u"2026-12-15T10:02:00+01:00"_qs);
    QVERIFY(longSubject->header().size() <= HeaderCollector::mostKept(list.limits.maxHeaderBytes));
}

void TestMailboxList::listOverStlsUsesTheCheckLogin()
{
    // The list logs in as the check does: on a plain port the server's STLS
    // first, and only then the user name and password.
    if (!DovecotServer::installed())
        QSKIP("Dovecot is not installed: scripts/test installs dovecot-pop3d");
    TestCertificates certificates;
    QVERIFY(certificates.make());
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorText()));
    SecureMailServer server(certificates, TestCertificates::Good);
    QVERIFY2(server.start(sink.port()), qPrintable(server.why()));
    Pop3Settings settings = settingsFor(SecureMailServer::host(), QString::number(server.pop3Port()),
                                        SecurityChoice::Automatic, SecureMailServer::user(),
                                        SecureMailServer::password());
    settings.tlsTrust.extraRoots = certificates.caCertificates();
    const ListRun run = runList(settings);
    QVERIFY2(run.list.listed(), qPrintable(checkFailureReason(run.list.check)));
    QVERIFY(!run.list.check.loginUnencrypted);
    QVERIFY(run.log.indexOf(QStringLiteral("Server Command: STLS")) >= 0);
    QVERIFY(run.log.indexOf(QStringLiteral("Server Command: STLS"))
            < run.log.indexOf(QStringLiteral("Server Command: USER tester")));
    QStringList subjects;
    for (const ListedMessage &message : run.list.messages)
        subjects << message.summary().subject;
    QCOMPARE(subjects, (QStringList{"Message 1 of three", "Message 2 of three", "Message 3 of three"}));
}

QTEST_GUILESS_MAIN(TestMailboxList)
#include "tst_mailbox_list.moc"
