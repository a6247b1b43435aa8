// What the mailbox's list shows of a header: From, Subject and Date decoded
// from the encodings and charsets real mailboxes hold, folded lines
// unfolded, missing and broken fields told apart, and other people's
// control characters made visible. The expected texts are written out by
// hand, as a reader of the message would read them.

#include "pop3/MessageHeader.h"

#include <QtTest>

using Field = MessageHeaderSummary::Field;
// Declaring the type to Qt's meta-type system lets the data tables hold it in a column and fetch
// it back. The macro has to stand at global scope, so it cannot move into the anonymous namespace
// below.
Q_DECLARE_METATYPE(MessageHeaderSummary::Field)

class TestMessageHeader : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order they are declared, and calls a slot named like a
    // test plus _data first to fill that test's table. The two names of such a pair must change
    // together, or the test runs without rows and its QFETCH fails.
    void subjectDecoded_data();
    void subjectDecoded();
    void fromDecoded_data();
    void fromDecoded();
    void dateRead_data();
    void dateRead();
    void headerBlockKeepsOrderAndUnfolds();
    void truncatedHeaderReadsAsFarAsItGoes();
    void subjectAsPythonReadsIt_data();
    void subjectAsPythonReadsIt();
    void fromAsPythonReadsIt_data();
    void fromAsPythonReadsIt();
    void theFirstOfTwoFieldsCounts();
    void aNulByteCutsNothing();
    void dateAsTheSenderWroteIt_data();
    void dateAsTheSenderWroteIt();
};

namespace {

// Puts the subject between two good fields, with the final line end added here, so callers leave
// it off. Folded input must start its continuation lines with a blank or a tab, or they would read
// as new fields.
QByteArray withSubject(const QByteArray &subjectLines)
{
    return "From: a@example.org\r\nSubject: " + subjectLines + "\r\nDate: Mon, 14 Dec 2026 10:02:00 +0000\r\n";
}

} // namespace

void TestMessageHeader::subjectDecoded_data()
{
    // The column names and types are a contract with subjectDecoded(): QFETCH and QTEST look
    // columns up by these strings at run time, so a misspelt name fails only when the test runs.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<Field>("state");

    // RFC 2047 encoded words, one charset a row.
    QTest::newRow("UTF-8, B") << withSubject("=?UTF-8?B?w5xiZXJwcsO8ZnVuZw==?=") << u"Überprüfung"_qs << Field::Present;
    QTest::newRow("ISO-8859-1, Q, lower-case charset")
        << withSubject("=?iso-8859-1?q?Gr=FC=DFe?=") << u"Grüße"_qs << Field::Present;
    // The named charset has to be used, not a western default: the bytes BF F3 B3 E6 are "żółć"
    // here but would be "¿ó³æ" in ISO-8859-1.
    QTest::newRow("ISO-8859-2") << withSubject("=?ISO-8859-2?Q?Za=BF=F3=B3=E6?=") << u"Zażółć"_qs << Field::Present;
    QTest::newRow("Windows-1251") << withSubject("=?windows-1251?Q?=CF=F0=E8=E2=E5=F2?=") << u"Привет"_qs
                                  << Field::Present;
    // A Q escape takes exactly two hex digits, so "=805" is the byte 80 followed by a plain 5, and
    // the underscore stands for a blank. Byte 80 is the euro sign in Windows-1252 but a control
    // character in ISO-8859-1.
    QTest::newRow("Windows-1252: euro sign at 0x80")
        << withSubject("=?windows-1252?Q?=805_caf=E9?=") << u"€5 café"_qs << Field::Present;
    QTest::newRow("KOI8-R") << withSubject("=?KOI8-R?B?8NLJ18XU?=") << u"Привет"_qs << Field::Present;
    // The text is wrapped in ESC $ B and ESC ( B, which switch character sets. The charset decoder
    // has to consume them before control characters are made visible, or each ESC would turn into
    // a picture in the subject.
    QTest::newRow("ISO-2022-JP (escape sequences)")
        << withSubject("=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=") << u"こんにちは"_qs << Field::Present;
    QTest::newRow("GB18030") << withSubject("=?GB18030?B?xOO6w6OsysC95w==?=") << u"你好，世界"_qs << Field::Present;
    // This character takes two UTF-16 units in a QString, so any unit-by-unit filtering must leave
    // the surrogate pair whole.
    QTest::newRow("emoji beyond the BMP") << withSubject("=?UTF-8?B?8J+YgCBwYXJ0eQ==?=") << u"😀 party"_qs
                                          << Field::Present;
    QTest::newRow("encoded word between plain words")
        << withSubject("Re: =?UTF-8?Q?caf=C3=A9?= tonight") << u"Re: café tonight"_qs << Field::Present;

    // Folding (RFC 5322 2.2.3) and the blank between encoded words (RFC 2047 6.2).
    QTest::newRow("folded plain subject") << withSubject("a long\r\n\tsubject line") << u"a long subject line"_qs
                                          << Field::Present;
    // The fold and its blank only separate two encoded words, so both go: "Grü" and "ße" join
    // directly. In the folded plain subject above, the same kind of fold has to leave one blank.
    QTest::newRow("encoded words across a fold join without the blank")
        << withSubject("=?UTF-8?Q?Gr=C3=BC?=\r\n =?UTF-8?Q?=C3=9Fe?=") << u"Grüße"_qs << Field::Present;
    // Built by hand because withSubject() writes CRLF. The fold here lies between an encoded word
    // and plain text, so its blank stays.
    QTest::newRow("LF line ends") << QByteArray("Subject: =?UTF-8?Q?na=C3=AFve?=\n folded\n") << u"naïve folded"_qs
                                  << Field::Present;

    // Raw 8-bit text, no charset named: UTF-8 where it is, else Windows-1252.
    QTest::newRow("raw UTF-8") << withSubject("Gr\xc3\xbc\xc3\x9f" "e") << u"Grüße"_qs << Field::Present;
    // A lone E9 at the end is the start of an unfinished UTF-8 sequence, so the text fails as
    // UTF-8 and falls to Windows-1252, where that byte is "é".
    QTest::newRow("raw Latin-1") << withSubject("caf\xe9") << u"café"_qs << Field::Present;

    // Someone else's text that would act rather than show.
    QTest::newRow("terminal escape shown as a picture")
        << withSubject("=?UTF-8?Q?x=1B[31my?=") << u"x\u241B[31my"_qs << Field::Present;
    // CR and LF become one blank each, hence the two blanks. Kept as line ends, they would let a
    // subject forge a further line in the text from headerBlockText(), which ends fields with a
    // newline.
    QTest::newRow("encoded line break does not start a line")
        << withSubject("=?UTF-8?Q?one=0D=0Atwo?=") << u"one  two"_qs << Field::Present;
    QTest::newRow("right-to-left override named") << withSubject("=?UTF-8?B?YeKArmV2aWw=?=") << u"a<U+202E>evil"_qs
                                                  << Field::Present;
    // C2 9B is U+009B, which some terminals obey like ESC [. Unicode has pictures for the low
    // control characters but none for this range, so the replacement character stands in.
    QTest::newRow("C1 control replaced") << withSubject("=?UTF-8?Q?a=C2=9Bb?=") << u"a\uFFFDb"_qs << Field::Present;

    // Missing and empty.
    QTest::newRow("no Subject header") << QByteArray("From: a@example.org\r\n") << QString() << Field::Missing;
    // A null and an empty QString compare equal, so the text alone cannot tell this row from the
    // ones without a Subject; the state column does.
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
    // Read as ASCII, the undecoded name holds the bytes ; @ : and (, all of them address syntax.
    // Looking for the address in those bytes before the charset is applied would cut the name
    // apart.
    QTest::newRow("encoded name, ISO-2022-JP")
        << QByteArray("From: =?ISO-2022-JP?B?GyRCOzNFREJATzobKEI=?= <taro@example.jp>\r\n")
        << u"山田太郎 <taro@example.jp>"_qs << Field::Present;
    QTest::newRow("encoded name, KOI8-R") << QByteArray("From: =?KOI8-R?B?8NLJ18XU?= <ivan@example.ru>\r\n")
                                          << u"Привет <ivan@example.ru>"_qs << Field::Present;
    QTest::newRow("folded From") << QByteArray("From: Ann\r\n Smith <ann@example.org>\r\n")
                                 << u"Ann Smith <ann@example.org>"_qs << Field::Present;
    QTest::newRow("no From header") << QByteArray("Subject: x\r\n") << QString() << Field::Missing;
    // An empty From is Broken while an empty Subject is Present: a subject may be blank, but a
    // sender without an address is of no use as one.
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
    // The offset has to survive reading. Converted to UTC this moment would be
    // 2026-12-02T05:00:05Z, another day than the sender wrote.
    QTest::newRow("the sender's offset kept")
        << QByteArray("Date: Tue, 1 Dec 2026 23:30:05 -0530\r\n") << u"2026-12-01T23:30:05-05:30"_qs
        << u"Tue, 1 Dec 2026 23:30:05 -0530"_qs << Field::Present;
    QTest::newRow("no weekday, folded") << QByteArray("Date: 2 Jan 2027\r\n 08:00:00 +0100\r\n")
                                        << u"2027-01-02T08:00:00+01:00"_qs << u"2 Jan 2027 08:00:00 +0100"_qs
                                        << Field::Present;
    // The text is kept although no date could be read from it, so the reader still has something
    // to show for a Broken field.
    QTest::newRow("not a date") << QByteArray("Date: when the cows come home\r\n") << QString()
                                << u"when the cows come home"_qs << Field::Broken;
    QTest::newRow("no Date header") << QByteArray("Subject: x\r\n") << QString() << QString() << Field::Missing;
}

void TestMessageHeader::dateRead()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, isoDate);
    const MessageHeaderSummary summary = summarizeHeader(header);
    // Validity is checked in both directions first, so a row without a date fails if anything was
    // read; only rows with a date go on to compare its value.
    QCOMPARE(summary.date.isValid(), !isoDate.isEmpty());
    if (!isoDate.isEmpty())
        QCOMPARE(summary.date.toString(Qt::ISODate), isoDate);
    QTEST(summary.dateText, "dateText");
    QTEST(summary.dateState, "state");
}

void TestMessageHeader::headerBlockKeepsOrderAndUnfolds()
{
    // Unlike the summary, which takes one value per field, the block must keep both Received lines
    // in their places, along with fields it has no special knowledge of. The ESC [2J in X-Weird
    // would clear a terminal's screen if it were passed on raw.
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
    // The input stops inside X-Long, with neither a line end nor the blank line that closes a
    // header. Missing therefore means "not in the bytes given", even if the full message had a
    // Date further on.
    const MessageHeaderSummary summary = summarizeHeader(cut);
    QCOMPARE(summary.subject, u"Grüße"_qs);
    QCOMPARE(summary.from, u"ann@example.org"_qs);
    QCOMPARE(summary.dateState, Field::Missing);
}

// Each row's expected text is what Python's email package (3.11,
// policy=default) reads from the same bytes, e.g.
//   email.message_from_bytes(b"Subject: " + raw + b"\r\n\r\n",
//                            policy=email.policy.default)['Subject']
// written out once, with control characters as the header view shows them
// (NUL as U+2400) and the ends trimmed.
void TestMessageHeader::subjectAsPythonReadsIt_data()
{
    // Rows hold the field's value only; the test adds the name and line ends. There is no state
    // column because every row, even one with broken encoding, is expected to be Present.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("subject");

    // The blank between the words is dropped; the one in the result is encoded at the start of the
    // second word. Each word's base64 has to be decoded by itself, since the first one's padding
    // would end a joined string early.
    QTest::newRow("padding ends the first word") << QByteArray("=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=")
                                                 << u"Hello world"_qs;
    // The cuts fall inside words, such as "п" and "родаж", so a blank left over from a fold would
    // show in the middle of "продаж".
    QTest::newRow("written by Python's EmailMessage, folded")
        << QByteArray("=?utf-8?b?0J7RgtGH0ZHRgiDQviDRgNCw0LHQvtGC0LUg0L7RgtC00LXQu9CwINC/?=\r\n"
                      " =?utf-8?b?0YDQvtC00LDQtiDQt9CwINC/0LXRgNCy0YvQuSDQutCy0LDRgNGC0LDQuyDQtNCy?=\r\n"
                      " =?utf-8?b?0LUg0YLRi9GB0Y/Rh9C4INC00LLQsNC00YbQsNGC0Ywg0YHQtdC00YzQvNC+0LM=?=\r\n"
                      " =?utf-8?b?0L4g0LPQvtC00LA=?=")
        << u"Отчёт о работе отдела продаж за первый квартал две тысячи двадцать седьмого года"_qs;
    // The first word ends in the byte D0 and the second starts with B2, which together are "в".
    // The bytes of neighbouring words in one charset must be joined before they are converted;
    // word by word, each half would become U+FFFD.
    QTest::newRow("Russian, a character split between B words")
        << QByteArray("=?UTF-8?B?0J/RgNC40A==?= =?UTF-8?B?stC10YIg0LzQuNGA?=") << u"Привет мир"_qs;
    QTest::newRow("a character split between Q words")
        << QByteArray("=?UTF-8?Q?caf=C3?= =?UTF-8?Q?=A9_au_lait?=") << u"café au lait"_qs;
    QTest::newRow("Q words, underscores as spaces")
        << QByteArray("=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus?= =?UTF-8?Q?_K=C3=B6ln?=") << u"Grüße aus Köln"_qs;
    QTest::newRow("folded between padded words") << QByteArray("=?UTF-8?B?SGVsbG8=?=\r\n =?UTF-8?B?IHdvcmxk?=")
                                                 << u"Hello world"_qs;
    QTest::newRow("folded plain text") << QByteArray("a long\r\n subject line") << u"a long subject line"_qs;
    QTest::newRow("encoded and plain mixed")
        << QByteArray("Re: =?UTF-8?B?SGVsbG8=?= and =?ISO-8859-1?Q?caf=E9?= today") << u"Re: Hello and café today"_qs;
    // The joining goes by charset, not by encoding: each word is first turned into bytes by its
    // own method, Q or B.
    QTest::newRow("ISO-8859-1, Q then B") << QByteArray("=?ISO-8859-1?Q?Gr=FC=DFe_?= =?ISO-8859-1?B?YXVzIEv2bG4=?=")
                                          << u"Grüße aus Köln"_qs;
    // Here the bytes must not be joined, because E9 is a whole character in ISO-8859-1 but would
    // be a broken sequence in front of UTF-8 text. The blank between the words is dropped all the
    // same.
    QTest::newRow("two charsets side by side") << QByteArray("=?ISO-8859-1?Q?caf=E9?= =?UTF-8?B?0LzQuNGA?=")
                                               << u"caféмир"_qs;
    QTest::newRow("words glued together") << QByteArray("=?utf-8?q?a?==?utf-8?q?b?=") << u"ab"_qs;
    QTest::newRow("B without its padding") << QByteArray("=?UTF-8?B?SGVsbG8?=") << u"Hello"_qs;
    QTest::newRow("B with a stray character") << QByteArray("=?UTF-8?B?SGVsb*G8=?=") << u"Hello"_qs;
    // Without the exclamation marks nine base64 characters remain, one more than two full groups,
    // and a single character carries too few bits for a byte. The stray character in the row above
    // leaves seven, which do decode to "Hello".
    QTest::newRow("broken base64 shows as written") << QByteArray("=?UTF-8?B?!!!notbase64?=") << u"!!!notbase64"_qs;
    QTest::newRow("broken base64 beside good words")
        << QByteArray("=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?!!!notbase64?= =?UTF-8?B?IHdvcmxk?=")
        << u"Hello!!!notbase64 world"_qs;
    // The word is not decoded at all, so its markers and charset stay in view and the blank after
    // it is kept.
    QTest::newRow("an encoding that is neither B nor Q stays") << QByteArray("=?UTF-8?X?abc?= x")
                                                               << u"=?UTF-8?X?abc?= x"_qs;
    // The length of 12 counts the NUL: six letters, the NUL, then five. Without it the constructor
    // would stop at the NUL. The literal is split because the "a" of "after" would otherwise be
    // taken as part of the hex escape.
    QTest::newRow("a NUL byte cuts nothing") << QByteArray("before\x00" "after", 12) << u"before\u2400after"_qs;
    QTest::newRow("an encoded NUL") << QByteArray("=?UTF-8?Q?a=00b?= c") << u"a\u2400b c"_qs;
    // RFC 2231 allows a language tag after an asterisk, so the charset name has to be cut off
    // there before it is looked up.
    QTest::newRow("a language after the charset") << QByteArray("=?UTF-8*en?Q?colour?=") << u"colour"_qs;
}

void TestMessageHeader::subjectAsPythonReadsIt()
{
    QFETCH(QByteArray, raw);
    // The value goes in with the blank line that ends a real header, so that ending must be
    // harmless too. Joining QByteArrays keeps the NUL in the rows that have one.
    const MessageHeaderSummary summary = summarizeHeader("From: a@example.org\r\nSubject: " + raw + "\r\n\r\n");
    QTEST(summary.subject, "subject");
    QCOMPARE(summary.subjectState, Field::Present);
    // The header view reads the same.
    QVERIFY(headerBlockText("Subject: " + raw + "\r\n").startsWith(u"Subject: "_qs + summary.subject + u'\n'));
}

void TestMessageHeader::fromAsPythonReadsIt_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("from");

    QTest::newRow("written by Python's EmailMessage")
        << QByteArray("=?utf-8?b?0JjQstCw0L0g0J/QtdGC0YDQvtCy?= <ivan@example.ru>") << u"Иван Петров <ivan@example.ru>"_qs;
    QTest::newRow("ISO-8859-1 Q name") << QByteArray("=?ISO-8859-1?Q?Fran=E7oise?= <f@example.fr>")
                                       << u"Françoise <f@example.fr>"_qs;
    // Python's address reader keeps the blank between two encoded words
    // ("Иван  Петров", two blanks) and reads a character split between them
    // as two U+FFFD and a blank; RFC 2047 6.2 drops that blank, and the
    // name is read as its subject would be.
    QTest::newRow("padded B words in the name")
        << QByteArray("=?UTF-8?B?0JjQstCw0L0=?= =?UTF-8?B?INCf0LXRgtGA0L7Qsg==?= <ivan@example.ru>")
        << u"Иван Петров <ivan@example.ru>"_qs;
    // The split is the one the Subject rows use, D0 and then B2 for "в", so names need the same
    // joining of bytes before conversion.
    QTest::newRow("a character split between the name's words")
        << QByteArray("=?UTF-8?B?0J/RgNC40A==?= =?UTF-8?B?stC10YI=?= <p@example.ru>") << u"Привет <p@example.ru>"_qs;
}

void TestMessageHeader::fromAsPythonReadsIt()
{
    QFETCH(QByteArray, raw);
    const MessageHeaderSummary summary = summarizeHeader("From: " + raw + "\r\nSubject: x\r\n\r\n");
    QTEST(summary.from, "from");
    QCOMPARE(summary.fromState, Field::Present);
}

void TestMessageHeader::theFirstOfTwoFieldsCounts()
{
    // As Python reads it (message['Subject'] is the first).
    const MessageHeaderSummary summary = summarizeHeader("Subject: the first\r\n"
                                                         "From: ann@example.org\r\n"
                                                         "Date: Mon, 14 Dec 2026 10:02:00 +0000\r\n"
                                                         "Subject: the second\r\n"
                                                         "From: bob@example.org\r\n"
                                                         "Date: Tue, 15 Dec 2026 11:00:00 +0100\r\n");
    QCOMPARE(summary.subject, u"the first"_qs);
    QCOMPARE(summary.from, u"ann@example.org"_qs);
    // The later Date is valid too, so a reader that let the last field win would give
    // 2026-12-15T11:00:00+01:00 here.
    QCOMPARE(isoDateText(summary), u"2026-12-14T10:02:00Z"_qs);
}

void TestMessageHeader::aNulByteCutsNothing()
{
    // The NULs are added as single chars because a literal would be cut at the first one. The
    // chain has to start with a QByteArray: a bare literal plus a char would be pointer
    // arithmetic.
    const QByteArray header = QByteArray("From: Ann") + '\0' + " Smith <ann@example.org>\r\nX-Note: one" + '\0'
                              + "two\r\nSubject: s\r\n";
    const MessageHeaderSummary summary = summarizeHeader(header);
    QCOMPARE(summary.from, u"Ann\u2400 Smith <ann@example.org>"_qs);
    QCOMPARE(summary.subject, u"s"_qs);
    QCOMPARE(headerBlockText(header), u"From: Ann\u2400 Smith <ann@example.org>\nX-Note: one\u2400two\nSubject: s\n"_qs);
}

// ISO 8601 with the sender's offset; "-00:00" where the sender gave none
// (RFC 3339 4.3: the time in UTC, its local offset unknown), as RFC 5322
// 4.3 reads a missing zone, -0000 and a zone nobody agrees on. Python reads
// the same dates and gives the same offsets (none for the "-00:00" rows),
// and refuses the same ones.
void TestMessageHeader::dateAsTheSenderWroteIt_data()
{
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QString>("iso"); // empty: not read
    QTest::addColumn<Field>("state");

    QTest::newRow("before 1970") << QByteArray("1 Jan 1931 00:00:00 +0000") << u"1931-01-01T00:00:00Z"_qs
                                 << Field::Present;
    // In UTC this is 07:59:59 on 15 December, still before 1970, so its count of seconds is
    // negative. A negative count must not be taken for a failed parse.
    QTest::newRow("before 1970, west of UTC") << QByteArray("Sun, 14 Dec 1969 23:59:59 -0800")
                                              << u"1969-12-14T23:59:59-08:00"_qs << Field::Present;
    QTest::newRow("no zone") << QByteArray("Mon, 14 Dec 2026 10:02:00") << u"2026-12-14T10:02:00-00:00"_qs
                             << Field::Present;
    QTest::newRow("-0000") << QByteArray("Mon, 14 Dec 2026 10:02:00 -0000") << u"2026-12-14T10:02:00-00:00"_qs
                           << Field::Present;
    QTest::newRow("a zone nobody agrees on") << QByteArray("Mon, 14 Dec 2026 10:02:00 XYZ")
                                             << u"2026-12-14T10:02:00-00:00"_qs << Field::Present;
    // Unlike the unknown name XYZ, which falls back to "-00:00", an offset of 25 hours makes the
    // whole date Broken.
    QTest::newRow("a zone of a day or more places it nowhere")
        << QByteArray("Mon, 14 Dec 2026 10:02:00 +2500") << QString() << Field::Broken;
    QTest::newRow("a named zone") << QByteArray("Mon, 14 Dec 2026 10:02:00 EST") << u"2026-12-14T10:02:00-05:00"_qs
                                  << Field::Present;
    // A two-digit 26 is read as 2026, and missing seconds count as 00.
    QTest::newRow("two-digit year, no seconds") << QByteArray("14 Dec 26 10:02 +0100")
                                                << u"2026-12-14T10:02:00+01:00"_qs << Field::Present;
    QTest::newRow("month first") << QByteArray("Dec 14 2026 10:02:00 +0100") << u"2026-12-14T10:02:00+01:00"_qs
                                 << Field::Present;
    QTest::newRow("zone joined to the time") << QByteArray("14 Dec 2026 10:02:00+0100")
                                             << u"2026-12-14T10:02:00+01:00"_qs << Field::Present;
    // The comment has no effect on the date, but it must stay in dateText, which the test compares
    // with the whole input.
    QTest::newRow("a comment after the zone") << QByteArray("Mon, 14 Dec 2026 10:02:00 +0000 (UTC)")
                                              << u"2026-12-14T10:02:00Z"_qs << Field::Present;
    // Out-of-range parts must be refused, not carried over: 31 February must not turn into 3
    // March, nor hour 25 below into 01:02 the next day.
    QTest::newRow("no such day") << QByteArray("31 Feb 2026 10:02:00 +0100") << QString() << Field::Broken;
    QTest::newRow("no such hour") << QByteArray("14 Dec 2026 25:02:00 +0100") << QString() << Field::Broken;
}

void TestMessageHeader::dateAsTheSenderWroteIt()
{
    QFETCH(QByteArray, date);
    QFETCH(QString, iso);
    const MessageHeaderSummary summary = summarizeHeader("Date: " + date + "\r\n");
    QTEST(summary.dateState, "state");
    // isoDateText() is used in place of QDateTime's own ISO text because that writes a zero offset
    // as "Z" and cannot show "-00:00" for an unknown one. It must return empty text where no date
    // was read.
    QCOMPARE(isoDateText(summary), iso);
    QCOMPARE(summary.date.isValid(), !iso.isEmpty());
    // Latin-1 conversion is exact here because the rows are plain ASCII without folds or control
    // characters; a row with any of those would need its expected text written out.
    QCOMPARE(summary.dateText, QString::fromLatin1(date));
}

// This main creates no GUI application, so the tests run on machines without a display. The moc
// include after it is needed because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestMessageHeader)
#include "tst_message_header.moc"
