// The pure POP3 rules: reply framing on bytes, the reply status, the
// command word, the STAT reading and the status log's trimming rule.

#include "pop3/Pop3Protocol.h"
#include "pop3/Pop3StatusLog.h"

#include <QtTest>

using Pieces = QList<QByteArray>;
using Lines = QList<QByteArray>;

// Checks the POP3 rules as plain functions, with no socket or window: bytes or text go in, and a
// length, a status, an optional reading or a line count comes back. They follow a reply's path:
// framing cuts a line out of the received bytes, the status is read from its first word, and
// STAT's numbers or a refused login are read from the rest. The framing tests keep a buffer of
// their own, as pop3ReplyLength only measures and removes nothing. Trimming the status log is a
// separate rule, tested on line counts alone.
class TestPop3Protocol : public QObject
{
    Q_OBJECT

private slots:
    void framingJoinsPiecesAndKeepsTheRest_data();
    void framingJoinsPiecesAndKeepsTheRest();
    void overlongLineWithoutEnd();
    void replyStatus_data();
    void replyStatus();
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
    // The CR must wait in the buffer for its LF; a framer that looked at single pieces would miss
    // this line end.
    QTest::newRow("split between CR and LF") << Pieces{"+OK\r", "\n"} << Lines{"+OK"} << QByteArray();
    QTest::newRow("no line end yet") << Pieces{"+OK"} << Lines{} << QByteArray("+OK");
    QTest::newRow("a reply and the next one's start")
        << Pieces{"+OK\r\n+OK 2 3"} << Lines{"+OK"} << QByteArray("+OK 2 3");
    QTest::newRow("two replies in one piece") << Pieces{"+OK a\r\n-ERR b\r\n"} << Lines{"+OK a", "-ERR b"}
                                              << QByteArray();
    // The length is 2 and not 0, so an empty line is taken as a reply and is not confused with "no
    // reply yet".
    QTest::newRow("empty line") << Pieces{"\r\n"} << Lines{""} << QByteArray();
    QTest::newRow("bare LF is no line end") << Pieces{"+OK\n"} << Lines{} << QByteArray("+OK\n");
    // Framing works on bytes, so a character cut in two is whole again once the pieces are joined.
    // The literal is broken before the "e" because a hex escape would otherwise take it in as
    // another digit.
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
    // As the channel takes them: the framer's length off the front.
    while (const qsizetype length = pop3ReplyLength(buffer)) {
        // The length includes the CRLF, which is left out of the line but removed from the buffer.
        // For "+OK\r\n+OK 2 3" it is 5: "+OK" is taken, "+OK 2 3" stays, and the next length of 0
        // ends the loop.
        taken << buffer.left(length - 2);
        buffer.remove(0, length);
    }
    QCOMPARE(taken, lines);
    QCOMPARE(buffer, rest);
}

void TestPop3Protocol::overlongLineWithoutEnd()
{
    // However long, a line without its end is no reply yet (the channel
    // gives up past Pop3MaxReplyLength); ended after all, it is taken as any
    // other.
    QByteArray buffer(Pop3MaxReplyLength + 1, 'x');
    QCOMPARE(pop3ReplyLength(buffer), 0);
    buffer += "\r\n";
    // The buffer held the maximum and one more, and the CRLF adds 2, so the length is the maximum
    // + 3. The framer itself sets no upper limit.
    QCOMPARE(pop3ReplyLength(buffer), Pop3MaxReplyLength + 3);
}

void TestPop3Protocol::replyStatus_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("status");

    // The status travels through the table as an int, so the enum needs no metatype of its own.
    const int ok = int(Pop3Status::Ok), refused = int(Pop3Status::Refused), other = int(Pop3Status::Unexpected);
    QTest::newRow("+OK") << "+OK" << ok;
    QTest::newRow("+OK with text") << "+OK 2 320" << ok;
    QTest::newRow("lower case") << "+ok" << ok;
    QTest::newRow("blanks before") << "   +Ok fine" << ok;
    QTest::newRow("-ERR") << "-ERR no such user" << refused;
    QTest::newRow("-err lower case") << "-err" << refused;
    // Three characters decide a refusal, in upper or lower case, while "+O" is too short for a
    // success.
    QTest::newRow("-ER is enough") << "-ER" << refused;
    // Leading blanks are skipped, but a tab is not counted as one.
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

void TestPop3Protocol::statReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("read");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("why"); // for an answer that cannot be read: what the problem says

    // The two helpers fill the columns a row does not use, so a readable row has no problem text
    // and an unreadable one has zeros that are not compared.
    const auto readable = [](const char *name, const QString &reply, qint64 count, qint64 size) {
        QTest::newRow(name) << reply << true << count << size << QString();
    };
    const auto unreadable = [](const char *name, const QString &reply, const QString &why) {
        QTest::newRow(name) << reply << false << qint64(0) << qint64(0) << why;
    };

    readable("2 messages, 320 bytes", "+OK 2 320", 2, 320);
    readable("empty mailbox", "+OK 0 0", 0, 0);
    readable("lower-case status", "+ok 1 512", 1, 512);
    readable("text after the size (RFC 1939 5)", "+OK 2 320 messages waiting", 2, 320);
    readable("count above 32767", "+OK 40000 320", 40000, 320);
    readable("size beyond 2^31 - 1", "+OK 3 3000000000", 3, 3000000000LL);
    readable("size beyond 2^32", "+OK 70000 12884901888", 70000, 12884901888LL);
    // The limit itself is still accepted; the row with 9007199254740993, one more, is refused.
    readable("size of exactly 2^53", "+OK 1 9007199254740992", 1, 9007199254740992LL);

    // The first blank after "+OK " ends the count. Without one, as in "+OK 2", there is no size at
    // all; with one and nothing behind it, as in "+OK 2 ", the size is there but empty.
    unreadable("no blank: size missing", "+OK 2", "no mailbox size after the message count");
    unreadable("empty size", "+OK 2 ", "the mailbox size is missing");
    // The second blank ends the count at once, so the count is empty and 320 is the size. Blanks
    // are not skipped as they are in a UIDL line.
    unreadable("empty count", "+OK  320", "the message count is missing");
    unreadable("non-numeric count", "+OK two 320", "the message count \"two\" is not a number");
    unreadable("non-numeric size", "+OK 2 lots", "the mailbox size \"lots\" is not a number");
    unreadable("negative count", "+OK -1 320", "the message count \"-1\" is negative");
    // The count is examined first, so its problem is the one reported.
    unreadable("both negative", "+OK -3 -4096", "the message count \"-3\" is negative");
    unreadable("negative size", "+OK 3 -4096", "the mailbox size \"-4096\" is negative");
    unreadable("signed size", "+OK 2 +320", "the mailbox size \"+320\" has a sign");
    unreadable("a lone minus", "+OK - 320", "the message count \"-\" is not a number");
    // A tab does not separate, so no blank is found after the count.
    unreadable("tab between", "+OK 2\t320", "no mailbox size after the message count");
    unreadable("only +OK", "+OK", "no message count and no mailbox size");
    unreadable("+OK and a blank", "+OK ", "no message count and no mailbox size");
    unreadable("shorter than four", "+O", "does not begin with \"+OK\" and one blank");
    unreadable("blank before +OK", " +OK 2 320", "does not begin with \"+OK\" and one blank");
    unreadable("count past 2^53", "+OK 9007199254740993 1", "the message count \"9007199254740993\" is larger than 2^53");
    // A number too long for 64 bits is reported as too large, and not as "not a number".
    unreadable("beyond 64 bits", "+OK 1 99999999999999999999", "the mailbox size \"99999999999999999999\" is larger than 2^53");
    // The quoted word is limited to 30 characters, 29 of the reply and the ellipsis, so a long
    // reply cannot fill the log.
    unreadable("a long word is shortened", "+OK " + QString(1000, u'x') + " 1",
               "the message count \"" + QString(29, u'x') + QChar(0x2026) + "\" is not a number");
}

void TestPop3Protocol::statReply()
{
    QFETCH(QString, reply);
    QFETCH(bool, read);
    QFETCH(qint64, count);
    QFETCH(qint64, size);
    QFETCH(QString, why);

    // Only a failed reading is followed by a look at the problem; after a successful one the test
    // leaves it alone.
    StatProblem problem;
    const auto statistics = readStatReply(reply, &problem);
    QCOMPARE(bool(statistics), read);
    if (statistics) {
        QCOMPARE(statistics->messageCount, count);
        QCOMPARE(statistics->mailboxSize, size);
    } else {
        // The facts, as the status log says them.
        const QString said = statProblemLogText(problem);
        // The log text may say more around the reason, so the test looks for the reason inside it.
        QVERIFY2(said.contains(why), qPrintable(said));
    }
}

void TestPop3Protocol::logTrimming_data()
{
    QTest::addColumn<int>("lines");    // after the state line was appended
    QTest::addColumn<int>("removed");

    QTest::newRow("1 line") << 1 << 0;
    QTest::newRow("100 lines") << 100 << 0;
    // Trimming starts above 101 lines but goes down to 100, so 101 lines lose none and 102 lose 2.
    // From there on the number removed is lines - 100.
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
    // The words must stand alone: "tls" inside "atlsx" and "ssl" inside "sslv" do not count.
    QTest::newRow("a user name that merely holds the letters")
        << "-ERR no mailbox for atlsx or sslv" << false;
    // The status comes first: a reply that is not -ERR refuses nothing, even if it names plaintext
    // and TLS.
    QTest::newRow("not a refusal") << "+OK Plaintext is fine here (TLS available)" << false;
    QTest::newRow("empty") << "" << false;
}

void TestPop3Protocol::plaintextLoginRefusal()
{
    QFETCH(QString, reply);
    QFETCH(bool, refusesPlaintext);
    QCOMPARE(refusesPlaintextLogin(reply), refusesPlaintext);
}

// Nothing here needs a window, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestPop3Protocol)
#include "tst_pop3_protocol.moc"
