// Reading SMTP replies out of the bytes as they come, and the name given in
// HELO.

#include "smtp/SmtpReply.h"

#include <QtTest>

// Checks how raw SMTP bytes become replies and how the HELO name is picked, from tables of inputs
// and expected results, with no network. completeSmtpReplyLength says how many bytes at the front
// of a buffer form a finished reply, 0 meaning "wait for more"; readSmtpReply then judges such a
// piece and gives its form, code and lines. The two split the work: framing passes garbage and
// mixed codes on as finished replies, and reading is where they are told from good ones.
// heloDomainFor stands apart and makes one string of a host name, a domain and an address.
class TestSmtpReply : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void repliesComeOffOneAtATime();
    void replyIsRead_data();
    void replyIsRead();
    void heloDomain_data();
    void heloDomain();
};

void TestSmtpReply::framing_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QByteArrayList>("replies"); // complete replies, in order
    QTest::addColumn<QByteArray>("left");        // what stays for later

    QTest::newRow("one line") << QByteArray("220 ready\r\n") << QByteArrayList{"220 ready\r\n"} << QByteArray();
    QTest::newRow("code alone") << QByteArray("250\r\n") << QByteArrayList{"250\r\n"} << QByteArray();
    QTest::newRow("no line end yet") << QByteArray("220 rea") << QByteArrayList{} << QByteArray("220 rea");
    QTest::newRow("CR without LF yet") << QByteArray("220 ready\r") << QByteArrayList{} << QByteArray("220 ready\r");
    QTest::newRow("multi-line greeting")
        << QByteArray("220-mx.example\r\n220-no spam\r\n220 ready\r\n")
        << QByteArrayList{"220-mx.example\r\n220-no spam\r\n220 ready\r\n"} << QByteArray();
    // Both lines have the form "250-", which promises another line, so the framer must give 0
    // although the buffer ends with a line end. Taking it here would leave the real last line to
    // be read as the answer to the next command.
    QTest::newRow("multi-line, last line still to come")
        << QByteArray("250-mx.example\r\n250-8BITMIME\r\n") << QByteArrayList{}
        << QByteArray("250-mx.example\r\n250-8BITMIME\r\n");
    QTest::newRow("two replies in one piece") << QByteArray("220 hi\r\n250 ok\r\n")
                                              << QByteArrayList{"220 hi\r\n", "250 ok\r\n"} << QByteArray();
    // "35" may still grow into "354 go", so it is neither a reply nor garbage until its line end
    // is there.
    QTest::newRow("a reply and half of the next") << QByteArray("250 ok\r\n35")
                                                  << QByteArrayList{"250 ok\r\n"} << QByteArray("35");
    QTest::newRow("bare LF ends a line") << QByteArray("220 hi\n") << QByteArrayList{"220 hi\n"} << QByteArray();
    // Text without a code is finished at its line end. Held back, it would leave the caller
    // waiting for a rest that need not come; passed on, readSmtpReply can call it garbled.
    QTest::newRow("garbage ends a reply too") << QByteArray("hello there\r\n")
                                              << QByteArrayList{"hello there\r\n"} << QByteArray();
    QTest::newRow("short garbage") << QByteArray("ok\r\n") << QByteArrayList{"ok\r\n"} << QByteArray();
    QTest::newRow("empty line") << QByteArray("\r\n") << QByteArrayList{"\r\n"} << QByteArray();
    // Only "ddd-" continues a reply: a garbled line with a hyphen in the
    // fourth place ends it rather than swallowing the next reply.
    QTest::newRow("hyphen after no code ends the reply")
        << QByteArray("abc-x\r\n250 ok\r\n") << QByteArrayList{"abc-x\r\n", "250 ok\r\n"} << QByteArray();
    QTest::newRow("four digits and a hyphen end the reply")
        << QByteArray("2200-x\r\n250 ok\r\n") << QByteArrayList{"2200-x\r\n", "250 ok\r\n"} << QByteArray();
    // The hyphen after 250 continues the reply whatever code follows. That the two codes disagree
    // is found by readSmtpReply, which has a row for these same bytes.
    QTest::newRow("lines with different codes are one reply")
        << QByteArray("250-ok\r\n554 5.7.1 rejected after all\r\n")
        << QByteArrayList{"250-ok\r\n554 5.7.1 rejected after all\r\n"} << QByteArray();
}

void TestSmtpReply::framing()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QByteArrayList, replies);
    QFETCH(QByteArray, left);

    // As the channel takes them: the framer's length off the front.
    QByteArrayList taken;
    // A length of 0 ends the loop, so the framer must give 0 for an empty buffer as well. With
    // "220 hi\r\n250 ok\r\n" it gives 8, then 8 for what is left, then 0.
    while (const qsizetype length = completeSmtpReplyLength(buffer)) {
        taken << buffer.left(length);
        buffer.remove(0, length);
    }
    QCOMPARE(taken, replies);
    QCOMPARE(buffer, left);
}

void TestSmtpReply::repliesComeOffOneAtATime()
{
    // A reply fed one byte at a time is complete exactly when its last
    // line's line end has come, not before.
    const QByteArray reply = "250-first\r\n250-second\r\n250 last\r\n";
    QByteArray buffer;
    for (qsizetype i = 0; i < reply.size(); ++i) {
        buffer += reply.at(i);
        const bool last = i + 1 == reply.size();
        // The reply has 33 bytes. After 11 of them the first line is whole, but it is a "250-"
        // line, so the answer stays 0 up to byte 32 and becomes 33 with the last line feed.
        QCOMPARE(completeSmtpReplyLength(buffer), last ? reply.size() : 0);
    }
    const SmtpReply read = readSmtpReply(buffer);
    QCOMPARE(read.code, 250);
    QVERIFY(read.ended);
    // The lines keep their code and separator and lose only their line ends.
    QCOMPARE(read.lines, (QByteArrayList{"250-first", "250-second", "250 last"}));
}

// The columns follow the rule that a reply which is not Good has code 0. badLine is the line at
// fault without its line end, and codes is filled for mixed replies alone.
void TestSmtpReply::replyIsRead_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("form"); // SmtpReply::Form
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("badLine");
    QTest::addColumn<QList<int>>("codes");

    const int good = int(SmtpReply::Form::Good);
    const int garbled = int(SmtpReply::Form::Garbled);
    const int mixed = int(SmtpReply::Form::MixedCodes);
    QTest::newRow("one line") << QByteArray("220 ready\r\n") << good << 220 << QByteArray()
                              << QList<int>{};
    QTest::newRow("code alone") << QByteArray("250\r\n") << good << 250 << QByteArray()
                                << QList<int>{};
    QTest::newRow("bare LF") << QByteArray("354 go\n") << good << 354 << QByteArray()
                             << QList<int>{};
    QTest::newRow("multi-line, one code") << QByteArray("250-a\r\n250-b\r\n250 c\r\n") << good << 250
                                          << QByteArray() << QList<int>{};
    QTest::newRow("2200 is no 220") << QByteArray("2200 hi\r\n") << garbled << 0 << QByteArray("2200 hi")
                                    << QList<int>{};
    QTest::newRow("250x is no 250") << QByteArray("250x\r\n") << garbled << 0 << QByteArray("250x")
                                    << QList<int>{};
    // No reply code starts with another digit than 2 to 5 (RFC 5321 4.2),
    // and a code of 000 would read as none at all.
    QTest::newRow("054 is no code") << QByteArray("054 go\r\n") << garbled << 0 << QByteArray("054 go")
                                    << QList<int>{};
    QTest::newRow("000 is no code") << QByteArray("000\r\n") << garbled << 0 << QByteArray("000")
                                    << QList<int>{};
    QTest::newRow("600 is no code") << QByteArray("600 x\r\n") << garbled << 0 << QByteArray("600 x")
                                    << QList<int>{};
    QTest::newRow("tab after the code") << QByteArray("250\tok\r\n") << garbled << 0
                                        << QByteArray("250\tok") << QList<int>{};
    QTest::newRow("two digits") << QByteArray("22\r\n") << garbled << 0 << QByteArray("22")
                                << QList<int>{};
    QTest::newRow("words") << QByteArray("hello there\r\n") << garbled << 0 << QByteArray("hello there")
                           << QList<int>{};
    // The line at fault is itself empty, so badLine looks as it does for a good reply. The form is
    // what tells the two apart.
    QTest::newRow("empty line") << QByteArray("\r\n") << garbled << 0 << QByteArray() << QList<int>{};
    // One bad line spoils the whole reply: the sound "250-a" before it does not lend its code, and
    // badLine names the second line.
    QTest::newRow("garbled last line of a multi-line reply")
        << QByteArray("250-a\r\n250x\r\n") << garbled << 0 << QByteArray("250x") << QList<int>{};
    QTest::newRow("250 then 554: the lines disagree")
        << QByteArray("250-ok\r\n554 5.7.1 rejected after all\r\n") << mixed << 0 << QByteArray()
        << QList<int>{250, 554};
    // 250 stands in the first and the third line but is listed once, so codes holds the different
    // codes in the order they first appear.
    QTest::newRow("250 then 251") << QByteArray("250-a\r\n251-b\r\n250 c\r\n") << mixed << 0
                                  << QByteArray() << QList<int>{250, 251};
}

void TestSmtpReply::replyIsRead()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, form);
    QFETCH(int, code);
    QFETCH(QByteArray, badLine);
    QFETCH(QList<int>, codes);

    const SmtpReply reading = readSmtpReply(reply);
    QCOMPARE(int(reading.form), form);
    QCOMPARE(reading.code, code);
    QCOMPARE(reading.badLine, badLine);
    // For a reply that is not Good the code is 0, so this asks is(0) and expects false. A plain
    // comparison of the numbers would say true for a garbled reply.
    QCOMPARE(reading.codes, codes);
    // Only a well-formed reply has a code to be judged by.
    QCOMPARE(reading.is(code), form == int(SmtpReply::Form::Good));
    // The text keeps the bytes as they came, line ends included, even where the reply could not be
    // read.
    QCOMPARE(reading.text, reply);
    QCOMPARE(reading.ended, reply.endsWith('\n'));
}

// The expected order of choice is a qualified host name, then host name and domain joined by a
// dot, then the address in brackets. A name that breaks the rules is not repaired; the literal
// takes its place.
void TestSmtpReply::heloDomain_data()
{
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("domainName");
    QTest::addColumn<QString>("localAddress");
    QTest::addColumn<QString>("expected");

    QTest::newRow("host name already qualified") << "pc1.lan.example" << "" << "192.0.2.7" << "pc1.lan.example";
    QTest::newRow("host name and domain") << "pc1" << "lan.example" << "192.0.2.7" << "pc1.lan.example";
    QTest::newRow("trailing dot") << "pc1.lan.example." << "" << "192.0.2.7" << "pc1.lan.example";
    QTest::newRow("no domain: IPv4 literal") << "pc1" << "" << "127.0.0.1" << "[127.0.0.1]";
    QTest::newRow("localhost is no name") << "localhost" << "" << "127.0.0.1" << "[127.0.0.1]";
    // Joined, the two parts would have the shape of a qualified name, so the dot alone cannot
    // decide; this name says nothing about the machine and must be turned down as well.
    QTest::newRow("localhost.localdomain is no name") << "localhost" << "localdomain" << "127.0.0.1"
                                                      << "[127.0.0.1]";
    // The domain is fine, but the blank in the host part rules out the joined name, and the domain
    // is not used by itself.
    QTest::newRow("odd characters are no name") << "my pc" << "lan.example" << "127.0.0.1" << "[127.0.0.1]";
    QTest::newRow("underscore is no name") << "pc_1" << "lan.example" << "127.0.0.1" << "[127.0.0.1]";
    QTest::newRow("label starting with a hyphen") << "-pc1.lan.example" << "" << "127.0.0.1" << "[127.0.0.1]";
    QTest::newRow("label ending with a hyphen") << "pc1-.lan.example" << "" << "127.0.0.1" << "[127.0.0.1]";
    QTest::newRow("empty label") << "pc1..example" << "" << "127.0.0.1" << "[127.0.0.1]";
    QTest::newRow("hyphens inside a label") << "my-pc-1.lan-2.example" << "" << "127.0.0.1"
                                            << "my-pc-1.lan-2.example";
    // The name is not converted to an ASCII form; it falls back to the address like other unusable
    // names.
    QTest::newRow("non-ASCII letters are no name") << "b\u00fcro.example" << "" << "127.0.0.1" << "[127.0.0.1]";
    // An IPv6 literal carries the tag "IPv6:" before the address, so "::1" gives three colons in a
    // row.
    QTest::newRow("IPv6 literal") << "pc1" << "" << "::1" << "[IPv6:::1]";
    // An IPv4 address in its IPv6 wrapping is unwrapped first and written as plain IPv4, without
    // the tag.
    QTest::newRow("IPv4 mapped in IPv6") << "pc1" << "" << "::ffff:127.0.0.1" << "[127.0.0.1]";
}

void TestSmtpReply::heloDomain()
{
    QFETCH(QString, hostName);
    QFETCH(QString, domainName);
    QFETCH(QString, localAddress);
    QFETCH(QString, expected);
    QCOMPARE(heloDomainFor(hostName, domainName, localAddress), expected);
}

QTEST_GUILESS_MAIN(TestSmtpReply)
#include "tst_smtp_reply.moc"
