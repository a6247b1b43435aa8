// The pure POP3 rules: reply framing on bytes, the reply status, the
// command word, the STAT reading and the status log's trimming rule.

#include "pop3/Pop3Protocol.h"
#include "pop3/Pop3StatusLog.h"

#include <QtTest>

using Pieces = QList<QByteArray>;
using Lines = QList<QByteArray>;

class TestPop3Protocol : public QObject
{
    Q_OBJECT

private slots:
    void framingJoinsPiecesAndKeepsTheRest_data();
    void framingJoinsPiecesAndKeepsTheRest();
    void overlongLineWithoutEnd();
    void replyStatus_data();
    void replyStatus();
    void commandWord_data();
    void commandWord();
    void statReply_data();
    void statReply();
    void logTrimming_data();
    void logTrimming();
    void plaintextLoginRefusal_data();
    void plaintextLoginRefusal();
};

void TestPop3Protocol::framingJoinsPiecesAndKeepsTheRest_data()
{
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<Lines>("lines");      // every line taken after all pieces
    QTest::addColumn<QByteArray>("rest");  // what stays for the next reply

    QTest::newRow("one whole reply") << Pieces{"+OK 2 320\r\n"} << Lines{"+OK 2 320"} << QByteArray();
    QTest::newRow("split in the text") << Pieces{"+OK 2", " 320\r\n"} << Lines{"+OK 2 320"} << QByteArray();
    QTest::newRow("split between CR and LF") << Pieces{"+OK\r", "\n"} << Lines{"+OK"} << QByteArray();
    QTest::newRow("no line end yet") << Pieces{"+OK"} << Lines{} << QByteArray("+OK");
    QTest::newRow("a reply and the next one's start")
        << Pieces{"+OK\r\n+OK 2 3"} << Lines{"+OK"} << QByteArray("+OK 2 3");
    QTest::newRow("two replies in one piece") << Pieces{"+OK a\r\n-ERR b\r\n"} << Lines{"+OK a", "-ERR b"}
                                              << QByteArray();
    QTest::newRow("empty line") << Pieces{"\r\n"} << Lines{""} << QByteArray();
    QTest::newRow("bare LF is no line end") << Pieces{"+OK\n"} << Lines{} << QByteArray("+OK\n");
    QTest::newRow("UTF-8 character split across pieces")
        << Pieces{"+OK gr\xc3", "\xbc\xc3\x9f" "e\r\n"} << Lines{"+OK gr\xc3\xbc\xc3\x9f" "e"} << QByteArray();
}

void TestPop3Protocol::framingJoinsPiecesAndKeepsTheRest()
{
    QFETCH(Pieces, pieces);
    QFETCH(Lines, lines);
    QFETCH(QByteArray, rest);

    QByteArray buffer;
    Lines taken;
    for (const QByteArray &piece : pieces)
        buffer += piece;
    while (auto line = takeReplyLine(buffer))
        taken << *line;
    QCOMPARE(taken, lines);
    QCOMPARE(buffer, rest);
    QVERIFY(!replyLineOverlong(buffer));
}

void TestPop3Protocol::overlongLineWithoutEnd()
{
    // A line may be 64 KiB long before it is taken as a flood.
    const qsizetype longest = 64 * 1024;
    QByteArray buffer(longest, 'x');
    QVERIFY(!replyLineOverlong(buffer));
    buffer += 'x';
    QVERIFY(replyLineOverlong(buffer));
    buffer += "\r\n"; // ended after all: a (long) line, taken as any other
    QVERIFY(!replyLineOverlong(buffer));
    QCOMPARE(takeReplyLine(buffer)->size(), longest + 1);
}

void TestPop3Protocol::replyStatus_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("status");

    const int ok = int(Pop3Status::Ok), refused = int(Pop3Status::Refused), other = int(Pop3Status::Unexpected);
    QTest::newRow("+OK") << "+OK" << ok;
    QTest::newRow("+OK with text") << "+OK 2 320" << ok;
    QTest::newRow("lower case") << "+ok" << ok;
    QTest::newRow("blanks before") << "   +Ok fine" << ok;
    QTest::newRow("-ERR") << "-ERR no such user" << refused;
    QTest::newRow("-err lower case") << "-err" << refused;
    QTest::newRow("-ER is enough") << "-ER" << refused;
    QTest::newRow("tab before is not a blank") << "\t+OK" << other;
    QTest::newRow("empty") << "" << other;
    QTest::newRow("+O") << "+O" << other;
    QTest::newRow("SMTP greeting") << "220 mail ESMTP" << other;
}

void TestPop3Protocol::replyStatus()
{
    QFETCH(QString, reply);
    QFETCH(int, status);
    QCOMPARE(int(pop3ReplyStatus(reply)), status);
}

void TestPop3Protocol::commandWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("known");

    QTest::newRow("USER") << "USER bob" << "USER" << true;
    QTest::newRow("lower case") << "user bob" << "USER" << true;
    QTest::newRow("blanks before") << "  pass x" << "PASS" << true;
    QTest::newRow("STAT") << "STAT" << "STAT" << true;
    QTest::newRow("QUIT") << "quit" << "QUIT" << true;
    QTest::newRow("longer word") << "USERS x" << "USER" << true;
    QTest::newRow("LIST") << "LIST" << "LIST" << false;
    QTest::newRow("short") << "US" << "US" << false;
    QTest::newRow("empty") << "" << "" << false;
    QTest::newRow("tab before stays") << "\tUSER" << "\tUSE" << false;
}

void TestPop3Protocol::commandWord()
{
    QFETCH(QString, text);
    QFETCH(QString, word);
    QFETCH(bool, known);
    QCOMPARE(pop3CommandWord(text), word);
    QCOMPARE(isKnownPop3Command(pop3CommandWord(text)), known);
}

void TestPop3Protocol::statReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("read");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("size");

    QTest::newRow("2 messages, 320 bytes") << "+OK 2 320" << true << qint64(2) << qint64(320);
    QTest::newRow("empty mailbox") << "+OK 0 0" << true << qint64(0) << qint64(0);
    QTest::newRow("lower-case status") << "+ok 1 512" << true << qint64(1) << qint64(512);
    QTest::newRow("text after the size (RFC 1939 5)") << "+OK 2 320 messages waiting" << true << qint64(2)
                                                      << qint64(320);
    QTest::newRow("count above 32767") << "+OK 40000 320" << true << qint64(40000) << qint64(320);
    QTest::newRow("size beyond 2^31 - 1") << "+OK 3 3000000000" << true << qint64(3) << qint64(3000000000LL);
    QTest::newRow("size beyond 2^32") << "+OK 70000 12884901888" << true << qint64(70000) << qint64(12884901888LL);
    QTest::newRow("no blank: size missing") << "+OK 2" << false << qint64(0) << qint64(0);
    QTest::newRow("empty size") << "+OK 2 " << false << qint64(0) << qint64(0);
    QTest::newRow("empty count") << "+OK  320" << false << qint64(0) << qint64(0);
    QTest::newRow("non-numeric count") << "+OK two 320" << false << qint64(0) << qint64(0);
    QTest::newRow("non-numeric size") << "+OK 2 lots" << false << qint64(0) << qint64(0);
    QTest::newRow("negative count") << "+OK -1 320" << false << qint64(0) << qint64(0);
    QTest::newRow("signed size") << "+OK 2 +320" << false << qint64(0) << qint64(0);
    QTest::newRow("tab between") << "+OK 2\t320" << false << qint64(0) << qint64(0);
    QTest::newRow("only +OK") << "+OK" << false << qint64(0) << qint64(0);
    QTest::newRow("shorter than four") << "+O" << false << qint64(0) << qint64(0);
    QTest::newRow("beyond 64 bits") << "+OK 1 99999999999999999999" << false << qint64(0) << qint64(0);
}

void TestPop3Protocol::statReply()
{
    QFETCH(QString, reply);
    QFETCH(bool, read);
    QFETCH(qint64, count);
    QFETCH(qint64, size);

    const auto statistics = readStatReply(reply);
    QCOMPARE(bool(statistics), read);
    if (statistics) {
        QCOMPARE(statistics->messageCount, count);
        QCOMPARE(statistics->mailboxSize, size);
    }
}

void TestPop3Protocol::logTrimming_data()
{
    QTest::addColumn<int>("lines");    // after the state line was appended
    QTest::addColumn<int>("removed");

    QTest::newRow("1 line") << 1 << 0;
    QTest::newRow("100 lines") << 100 << 0;
    QTest::newRow("101 lines are left") << 101 << 0;
    QTest::newRow("102 lines lose 2") << 102 << 2;
    QTest::newRow("104 lines lose 4") << 104 << 4;
    QTest::newRow("1000 lines lose 900") << 1000 << 900;
}

void TestPop3Protocol::logTrimming()
{
    QFETCH(int, lines);
    QFETCH(int, removed);
    QCOMPARE(statusLogLinesToTrim(lines), removed);
}

void TestPop3Protocol::plaintextLoginRefusal_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("refusesPlaintext");

    QTest::newRow("Dovecot's refusal")
        << "-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) connections." << true;
    QTest::newRow("lower case, no response code") << "-err plain text logins need tls" << true;
    QTest::newRow("asks for encryption") << "-ERR Use an encrypted connection" << true;
    QTest::newRow("asks for STLS") << "-ERR Issue STLS first" << true;
    // [AUTH] alone comes with a wrong password too (RFC 3206 4).
    QTest::newRow("wrong password, same response code") << "-ERR [AUTH] Authentication failed." << false;
    QTest::newRow("a user name that merely holds the letters")
        << "-ERR no mailbox for atlsx or sslv" << false;
    QTest::newRow("not a refusal") << "+OK Plaintext is fine here (TLS available)" << false;
    QTest::newRow("empty") << "" << false;
}

void TestPop3Protocol::plaintextLoginRefusal()
{
    QFETCH(QString, reply);
    QFETCH(bool, refusesPlaintext);
    QCOMPARE(refusesPlaintextLogin(reply), refusesPlaintext);
}

QTEST_MAIN(TestPop3Protocol)
#include "tst_pop3_protocol.moc"
