// What the mailbox's list shows of a header: From, Subject and Date decoded
// from the encodings and charsets real mailboxes hold, folded lines
// unfolded, missing and broken fields told apart, and other people's
// control characters made visible. The expected texts are written out by
// hand, as a reader of the message would read them.

#include "pop3/MessageHeader.h"

#include <QtTest>

using Field = MessageHeaderSummary::Field;
Q_DECLARE_METATYPE(MessageHeaderSummary::Field)

class TestMessageHeader : public QObject
{
    Q_OBJECT

private slots:
    void subjectDecoded_data();
    void subjectDecoded();
    void fromDecoded_data();
    void fromDecoded();
    void dateRead_data();
    void dateRead();
    void headerBlockKeepsOrderAndUnfolds();
    void truncatedHeaderReadsAsFarAsItGoes();
};

namespace {

QByteArray withSubject(const QByteArray &subjectLines)
{
    return "From: a@example.org\r\nSubject: " + subjectLines + "\r\nDate: Mon, 14 Dec 2026 10:02:00 +0000\r\n";
}

} // namespace

void TestMessageHeader::subjectDecoded_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<Field>("state");

    // RFC 2047 encoded words, one charset a row.
    QTest::newRow("UTF-8, B") << withSubject("=?UTF-8?B?w5xiZXJwcsO8ZnVuZw==?=") << u"Überprüfung"_qs << Field::Present;
    QTest::newRow("ISO-8859-1, Q, lower-case charset")
        << withSubject("=?iso-8859-1?q?Gr=FC=DFe?=") << u"Grüße"_qs << Field::Present;
    QTest::newRow("ISO-8859-2") << withSubject("=?ISO-8859-2?Q?Za=BF=F3=B3=E6?=") << u"Zażółć"_qs << Field::Present;
    QTest::newRow("Windows-1251") << withSubject("=?windows-1251?Q?=CF=F0=E8=E2=E5=F2?=") << u"Привет"_qs
                                  << Field::Present;
    QTest::newRow("Windows-1252: euro sign at 0x80")
        << withSubject("=?windows-1252?Q?=805_caf=E9?=") << u"€5 café"_qs << Field::Present;
    QTest::newRow("KOI8-R") << withSubject("=?KOI8-R?B?8NLJ18XU?=") << u"Привет"_qs << Field::Present;
    QTest::newRow("ISO-2022-JP (escape sequences)")
        << withSubject("=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=") << u"こんにちは"_qs << Field::Present;
    QTest::newRow("GB18030") << withSubject("=?GB18030?B?xOO6w6OsysC95w==?=") << u"你好，世界"_qs << Field::Present;
    QTest::newRow("emoji beyond the BMP") << withSubject("=?UTF-8?B?8J+YgCBwYXJ0eQ==?=") << u"😀 party"_qs
                                          << Field::Present;
    QTest::newRow("encoded word between plain words")
        << withSubject("Re: =?UTF-8?Q?caf=C3=A9?= tonight") << u"Re: café tonight"_qs << Field::Present;

    // Folding (RFC 5322 2.2.3) and the blank between encoded words (RFC 2047 6.2).
    QTest::newRow("folded plain subject") << withSubject("a long\r\n\tsubject line") << u"a long subject line"_qs
                                          << Field::Present;
    QTest::newRow("encoded words across a fold join without the blank")
        << withSubject("=?UTF-8?Q?Gr=C3=BC?=\r\n =?UTF-8?Q?=C3=9Fe?=") << u"Grüße"_qs << Field::Present;
    QTest::newRow("LF line ends") << QByteArray("Subject: =?UTF-8?Q?na=C3=AFve?=\n folded\n") << u"naïve folded"_qs
                                  << Field::Present;

    // Raw 8-bit text, no charset named: UTF-8 where it is, else Windows-1252.
    QTest::newRow("raw UTF-8") << withSubject("Gr\xc3\xbc\xc3\x9f" "e") << u"Grüße"_qs << Field::Present;
    QTest::newRow("raw Latin-1") << withSubject("caf\xe9") << u"café"_qs << Field::Present;

    // Someone else's text that would act rather than show.
    QTest::newRow("terminal escape shown as a picture")
        << withSubject("=?UTF-8?Q?x=1B[31my?=") << u"x\u241B[31my"_qs << Field::Present;
    QTest::newRow("encoded line break does not start a line")
        << withSubject("=?UTF-8?Q?one=0D=0Atwo?=") << u"one  two"_qs << Field::Present;
    QTest::newRow("right-to-left override named") << withSubject("=?UTF-8?B?YeKArmV2aWw=?=") << u"a<U+202E>evil"_qs
                                                  << Field::Present;
    QTest::newRow("C1 control replaced") << withSubject("=?UTF-8?Q?a=C2=9Bb?=") << u"a\uFFFDb"_qs << Field::Present;

    // Missing and empty.
    QTest::newRow("no Subject header") << QByteArray("From: a@example.org\r\n") << QString() << Field::Missing;
    QTest::newRow("empty Subject") << withSubject("") << QString() << Field::Present;
    QTest::newRow("empty header block") << QByteArray() << QString() << Field::Missing;
}

void TestMessageHeader::subjectDecoded()
{
    QFETCH(QByteArray, header);
    const MessageHeaderSummary summary = summarizeHeader(header);
    QTEST(summary.subject, "subject");
    QTEST(summary.subjectState, "state");
}

void TestMessageHeader::fromDecoded_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("from");
    QTest::addColumn<Field>("state");

    QTest::newRow("name and address") << QByteArray("From: Ann Smith <ann@example.org>\r\n")
                                      << u"Ann Smith <ann@example.org>"_qs << Field::Present;
    QTest::newRow("address alone") << QByteArray("From: ann@example.org\r\n") << u"ann@example.org"_qs
                                   << Field::Present;
    QTest::newRow("encoded name, ISO-2022-JP")
        << QByteArray("From: =?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <taro@example.jp>\r\n")
        << u"山田太郎 <taro@example.jp>"_qs << Field::Present;
    QTest::newRow("encoded name, KOI8-R") << QByteArray("From: =?KOI8-R?B?8NLJ18XU?= <ivan@example.ru>\r\n")
                                          << u"Привет <ivan@example.ru>"_qs << Field::Present;
    QTest::newRow("folded From") << QByteArray("From: Ann\r\n Smith <ann@example.org>\r\n")
                                 << u"Ann Smith <ann@example.org>"_qs << Field::Present;
    QTest::newRow("no From header") << QByteArray("Subject: x\r\n") << QString() << Field::Missing;
    QTest::newRow("From with no address at all") << QByteArray("From: \r\n") << QString() << Field::Broken;
}

void TestMessageHeader::fromDecoded()
{
    QFETCH(QByteArray, header);
    const MessageHeaderSummary summary = summarizeHeader(header);
    QTEST(summary.from, "from");
    QTEST(summary.fromState, "state");
}

void TestMessageHeader::dateRead_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("isoDate"); // empty: no date
    QTest::addColumn<QString>("dateText");
    QTest::addColumn<Field>("state");

    QTest::newRow("UTC") << QByteArray("Date: Mon, 14 Dec 2026 10:02:00 +0000\r\n") << u"2026-12-14T10:02:00Z"_qs
                         << u"Mon, 14 Dec 2026 10:02:00 +0000"_qs << Field::Present;
    QTest::newRow("the sender's offset kept")
        << QByteArray("Date: Tue, 1 Dec 2026 23:30:05 -0530\r\n") << u"2026-12-01T23:30:05-05:30"_qs
        << u"Tue, 1 Dec 2026 23:30:05 -0530"_qs << Field::Present;
    QTest::newRow("no weekday, folded") << QByteArray("Date: 2 Jan 2027\r\n 08:00:00 +0100\r\n")
                                        << u"2027-01-02T08:00:00+01:00"_qs << u"2 Jan 2027 08:00:00 +0100"_qs
                                        << Field::Present;
    QTest::newRow("not a date") << QByteArray("Date: when the cows come home\r\n") << QString()
                                << u"when the cows come home"_qs << Field::Broken;
    QTest::newRow("no Date header") << QByteArray("Subject: x\r\n") << QString() << QString() << Field::Missing;
}

void TestMessageHeader::dateRead()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, isoDate);
    const MessageHeaderSummary summary = summarizeHeader(header);
    QCOMPARE(summary.date.isValid(), !isoDate.isEmpty());
    if (!isoDate.isEmpty())
        QCOMPARE(summary.date.toString(Qt::ISODate), isoDate);
    QTEST(summary.dateText, "dateText");
    QTEST(summary.dateState, "state");
}

void TestMessageHeader::headerBlockKeepsOrderAndUnfolds()
{
    const QByteArray header = "Received: from a\r\n\tby b; Mon, 14 Dec 2026 10:02:00 +0000\r\n"
                              "From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.de>\r\n"
                              "Subject: =?KOI8-R?B?8NLJ18XU?=\r\n"
                              "X-Weird: a\x1b[2Jb\r\n"
                              "Received: from c by d\r\n";
    QCOMPARE(headerBlockText(header), u"Received: from a by b; Mon, 14 Dec 2026 10:02:00 +0000\n"
                                      "From: Jürgen <j@example.de>\n"
                                      "Subject: Привет\n"
                                      "X-Weird: a\u241B[2Jb\n"
                                      "Received: from c by d\n"_qs);
}

void TestMessageHeader::truncatedHeaderReadsAsFarAsItGoes()
{
    // The list keeps a header's beginning only; what it holds still reads.
    const QByteArray cut = "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\nFrom: ann@example.org\r\nX-Long: aaaa";
    const MessageHeaderSummary summary = summarizeHeader(cut);
    QCOMPARE(summary.subject, u"Grüße"_qs);
    QCOMPARE(summary.from, u"ann@example.org"_qs);
    QCOMPARE(summary.dateState, Field::Missing);
}

QTEST_GUILESS_MAIN(TestMessageHeader)
#include "tst_message_header.moc"
