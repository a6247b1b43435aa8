// The lines of the answers the mailbox's list reads (RFC 1939 7): UIDL's
// and LIST's lines, dot-stuffing, and the header collector with its bound.

#include "pop3/MessageHeader.h"
#include "pop3/Pop3Listing.h"

#include <QtTest>

// Hands fixed server lines to the UIDL and LIST readers, the unstuffing function and the header
// collector, and compares the results with tables, without a connection. Qt Test runs a slot that
// has a _data partner once for each row of that partner's table. The two readers answer with an
// optional, so a refused line has no value to compare. The collector is the one with state: lines
// go in as they arrive, and the kept text, the byte count and the two flags are read afterwards.
// The last test passes the kept text on to summarizeHeader.
class TestPop3Listing : public QObject
{
    Q_OBJECT

private slots:
    void uidlLine_data();
    void uidlLine();
    void listLine_data();
    void listLine();
    void unstuffing();
    void headerCollector_data();
    void headerCollector();
    void aLineCutByTheConnectionCountsWhole();
    void aHeaderPastTheBoundStillShowsWhoWhatAndWhen_data();
    void aHeaderPastTheBoundStillShowsWhoWhatAndWhen();
};

void TestPop3Listing::uidlLine_data()
{
    // In the rows with ok false, message and uid are fillers that uidlLine() does not compare.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("message");
    QTest::addColumn<QString>("uid");

    QTest::newRow("Dovecot's") << QByteArray("1 00000001682b3f4c") << true << qint64(1) << "00000001682b3f4c";
    QTest::newRow("every printable character") << QByteArray("12 !~az.AZ09") << true << qint64(12) << "!~az.AZ09";
    QTest::newRow("several blanks between") << QByteArray("3   x") << true << qint64(3) << "x";
    QTest::newRow("70 characters, the most") << QByteArray("1 ") + QByteArray(70, 'u') << true << qint64(1)
                                             << QString(70, u'u');
    QTest::newRow("71 characters") << QByteArray("1 ") + QByteArray(71, 'u') << false << qint64(0) << "";
    QTest::newRow("no uid") << QByteArray("1") << false << qint64(0) << "";
    QTest::newRow("message 0") << QByteArray("0 abc") << false << qint64(0) << "";
    QTest::newRow("negative message") << QByteArray("-1 abc") << false << qint64(0) << "";
    QTest::newRow("uid with a blank") << QByteArray("1 ab cd") << false << qint64(0) << "";
    QTest::newRow("uid beyond ASCII") << QByteArray("1 ab\xc3\xa9") << false << qint64(0) << "";
    QTest::newRow("uid with a control character") << QByteArray("1 ab\x01") << false << qint64(0) << "";
    // This is 2^53 + 1, which still fits a qint64, so the refusal comes from the reader's own
    // limit and not from an overflow.
    QTest::newRow("number past 2^53") << QByteArray("9007199254740993 a") << false << qint64(0) << "";
}

void TestPop3Listing::uidlLine()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, ok);
    const auto read = readUidlLine(line);
    QCOMPARE(read.has_value(), ok);
    // A refused line leaves the optional empty, and reading through it would be undefined
    // behaviour. QTEST takes the expected value from the named column of the current row.
    if (ok) {
        QTEST(read->message, "message");
        QTEST(read->uid, "uid");
    }
}

void TestPop3Listing::listLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("message");
    QTest::addColumn<qint64>("size");

    QTest::newRow("plain") << QByteArray("2 1320") << true << qint64(2) << qint64(1320);
    // A third word is ignored here, while in a UIDL line it makes the reader refuse the line.
    QTest::newRow("text after the size") << QByteArray("2 1320 extra") << true << qint64(2) << qint64(1320);
    QTest::newRow("size 0") << QByteArray("7 0") << true << qint64(7) << qint64(0);
    QTest::newRow("no size") << QByteArray("2") << false << qint64(0) << qint64(0);
    QTest::newRow("negative size") << QByteArray("2 -5") << false << qint64(0) << qint64(0);
    // The size must be a number to its end; the 12 in front of the k is not taken.
    QTest::newRow("size not a number") << QByteArray("2 12k") << false << qint64(0) << qint64(0);
}

void TestPop3Listing::listLine()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, ok);
    const auto read = readListLine(line);
    QCOMPARE(read.has_value(), ok);
    if (ok) {
        QTEST(read->message, "message");
        QTEST(read->size, "size");
    }
}

// One dot comes off a line that begins with two. A dot further on is text and stays.
void TestPop3Listing::unstuffing()
{
    QCOMPARE(unstuffedLine(".."), QByteArray("."));
    QCOMPARE(unstuffedLine("..x"), QByteArray(".x"));
    QCOMPARE(unstuffedLine("x."), QByteArray("x."));
    QCOMPARE(unstuffedLine(""), QByteArray());
}

void TestPop3Listing::headerCollector_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("bound");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<bool>("truncated");
    // What headerBytes() must give: the lines whole, kept or not, with two bytes for each CRLF.
    // The blank line that ends the header adds nothing, so "A: 1" and "B: 2" make 6 + 6 = 12.
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("ended");

    QTest::newRow("header and blank line") << QList<QByteArray>{"A: 1", "B: 2", ""} << 100
                                           << QByteArray("A: 1\r\nB: 2\r\n") << false << qint64(12) << true;
    QTest::newRow("body lines after the blank line are not kept")
        << QList<QByteArray>{"A: 1", "", "body", "more"} << 100 << QByteArray("A: 1\r\n") << false << qint64(6)
        << true;
    // Filling the bound to its last byte is not a truncation. No blank line came, so the header
    // has not ended either.
    QTest::newRow("exactly at the bound") << QList<QByteArray>{"A: 1", "B: 2"} << 12
                                          << QByteArray("A: 1\r\nB: 2\r\n") << false << qint64(12) << false;
    // After 12 kept bytes, 1 of the 13 is left, too little even for a CRLF, so nothing of "C: 3"
    // is kept. Counting goes on to 18, and the blank line is still noticed.
    QTest::newRow("past the bound: cut at a line, counted whole")
        << QList<QByteArray>{"A: 1", "B: 2", "C: 3", ""} << 13 << QByteArray("A: 1\r\nB: 2\r\n") << true
        << qint64(18) << true;
    // The first line leaves 14 of the 20 bytes: 12 for text and 2 for the CRLF.
    QTest::newRow("the line that crosses the bound is cut at it, a short line after it is not kept")
        << QList<QByteArray>{"A: 1", QByteArray(50, 'x'), "B"} << 20 << QByteArray("A: 1\r\n" + QByteArray(12, 'x') + "\r\n")
        << true << qint64(6 + 52 + 3) << false;
    // Past the bound (160: 20 bytes a field), the first From, Subject and
    // Date met are still kept, folded lines with them.
    const QByteArray large = "X: " + QByteArray(200, 'x');
    // The large line takes all 160 bytes: 158 of its 203, and a CRLF. The three fields and the
    // folded line then add 11 + 12 + 7 + 9 = 39 bytes beyond the bound. "To" and the repeated
    // fields are only counted.
    QTest::newRow("From, Subject and Date past the bound are kept")
        << QList<QByteArray>{large, "From: a@b", "To: c", "Subject: s", " more", "Date: d", "Subject: second",
                             "From: other", ""}
        << 160 << QByteArray(large.left(158) + "\r\nFrom: a@b\r\nSubject: s\r\n more\r\nDate: d\r\n") << true
        << qint64(205 + 11 + 7 + 12 + 7 + 9 + 17 + 13) << true;
    QTest::newRow("a field kept before the bound is not kept again")
        << QList<QByteArray>{"Subject: first", large, "Subject: second", ""} << 160
        << QByteArray("Subject: first\r\n" + large.left(142) + "\r\n") << true << qint64(16 + 205 + 17) << true;
    // The 20 bytes go to "subject : " (10), 8 of the 40 letters and the CRLF, so the folded line
    // finds no room. The name is recognised in lower case and with a blank before the colon.
    QTest::newRow("a field past the bound is cut at its own bound")
        << QList<QByteArray>{large, "subject : " + QByteArray(40, 's'), " more"} << 160
        << QByteArray(large.left(158) + "\r\nsubject : " + QByteArray(8, 's') + "\r\n") << true
        << qint64(205 + 52 + 7) << false;
}

void TestPop3Listing::headerCollector()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, bound);
    HeaderCollector collector(bound);
    for (const QByteArray &line : lines)
        collector.addLine(line);
    QTEST(collector.header(), "kept");
    QTEST(collector.truncated(), "truncated");
    QTEST(collector.headerBytes(), "bytes");
    QTEST(collector.headerEnded(), "ended");
}

void TestPop3Listing::aLineCutByTheConnectionCountsWhole()
{
    // The connection carries the first 64 KiB of a longer line and drops
    // the rest: the header is cut, and what follows is read on.
    HeaderCollector collector(100);
    collector.addLine("A: 1");
    // The second argument is the length of the whole line and is counted as given, with nothing
    // added for a CRLF. The kept text is only 20 bytes against a bound of 100, so it is the cut
    // itself that sets truncated().
    collector.addCutLine("X: abc", 140000);
    collector.addLine("B: 2");
    collector.addLine("");
    QCOMPARE(collector.header(), QByteArray("A: 1\r\nX: abc\r\nB: 2\r\n"));
    QVERIFY(collector.truncated());
    QCOMPARE(collector.headerBytes(), qint64(6 + 140000 + 6));
    QVERIFY(collector.headerEnded());
}

void TestPop3Listing::aHeaderPastTheBoundStillShowsWhoWhatAndWhen_data()
{
    QTest::addColumn<QByteArray>("before"); // the lines before From, Subject and Date

    const QByteArray longLine = "X-Spam-Report: " + QByteArray(140 * 1024, 'x');
    QTest::newRow("one line of 140 KB") << longLine;
    QByteArray many;
    for (int i = 0; i < 3000; ++i)
        many += "Received: from relay" + QByteArray::number(i) + ".example.org by mx.example.org\r\n";
    // The last CRLF goes because the test puts one before "From". Two in a row would be a blank
    // line and end the header too early.
    QTest::newRow("3,000 short lines") << many.chopped(2);
}

void TestPop3Listing::aHeaderPastTheBoundStillShowsWhoWhatAndWhen()
{
    // A large header before them must not make the sender, subject and date
    // read as missing (null in --json, "the message does not have it").
    QFETCH(QByteArray, before);
    const QByteArray header = before + "\r\nFrom: Ann <ann@example.org>\r\n"
                                       "Subject: =?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=\r\n"
                                       "Date: Mon, 14 Dec 2026 10:02:00 +0100\r\n\r\n";
    HeaderCollector collector(64 * 1024);
    // Splitting at LF leaves the CR on the line. It must come off, as the collector adds its own
    // CRLF and knows the header's end by an empty line.
    for (const QByteArray &line : header.split('\n'))
        collector.addLine(line.endsWith('\r') ? line.chopped(1) : line);
    QVERIFY(collector.truncated());
    // Fields kept past the bound come on top of it, so the text may exceed 64 KiB; mostKept()
    // gives the limit for both together.
    QVERIFY(collector.header().size() <= HeaderCollector::mostKept(64 * 1024));
    const MessageHeaderSummary summary = summarizeHeader(collector.header());
    QCOMPARE(summary.from, u"Ann <ann@example.org>"_qs);
    // The blank between two encoded words only separates them and is not part of the subject.
    QCOMPARE(summary.subject, u"Hello world"_qs);
    QCOMPARE(isoDateText(summary), u"2026-12-14T10:02:00+01:00"_qs);
}

QTEST_GUILESS_MAIN(TestPop3Listing)
#include "tst_pop3_listing.moc"
