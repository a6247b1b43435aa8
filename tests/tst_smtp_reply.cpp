// Reading SMTP replies out of the bytes as they come, and the name given in
// HELO.

#include "smtp/SmtpReply.h"

#include <QtTest>

class TestSmtpReply : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void repliesComeOffOneAtATime();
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
    QTest::newRow("multi-line, last line still to come")
        << QByteArray("250-mx.example\r\n250-8BITMIME\r\n") << QByteArrayList{}
        << QByteArray("250-mx.example\r\n250-8BITMIME\r\n");
    QTest::newRow("two replies in one piece") << QByteArray("220 hi\r\n250 ok\r\n")
                                              << QByteArrayList{"220 hi\r\n", "250 ok\r\n"} << QByteArray();
    QTest::newRow("a reply and half of the next") << QByteArray("250 ok\r\n35")
                                                  << QByteArrayList{"250 ok\r\n"} << QByteArray("35");
    QTest::newRow("bare LF ends a line") << QByteArray("220 hi\n") << QByteArrayList{"220 hi\n"} << QByteArray();
    QTest::newRow("garbage ends a reply too") << QByteArray("hello there\r\n")
                                              << QByteArrayList{"hello there\r\n"} << QByteArray();
    QTest::newRow("short garbage") << QByteArray("ok\r\n") << QByteArrayList{"ok\r\n"} << QByteArray();
    QTest::newRow("empty line") << QByteArray("\r\n") << QByteArrayList{"\r\n"} << QByteArray();
}

void TestSmtpReply::framing()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QByteArrayList, replies);
    QFETCH(QByteArray, left);

    QByteArrayList taken;
    while (true) {
        const QByteArray reply = takeSmtpReply(buffer);
        if (reply.isEmpty())
            break;
        taken << reply;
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
        QCOMPARE(completeSmtpReplyLength(buffer), last ? reply.size() : 0);
    }
    QCOMPARE(smtpReplyCode(takeSmtpReply(buffer)), QByteArray("250"));
    QVERIFY(buffer.isEmpty());
}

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
    QTest::newRow("localhost.localdomain is no name") << "localhost" << "localdomain" << "127.0.0.1"
                                                      << "[127.0.0.1]";
    QTest::newRow("odd characters are no name") << "my pc" << "lan.example" << "127.0.0.1" << "[127.0.0.1]";
    QTest::newRow("underscore is no name") << "pc_1" << "lan.example" << "127.0.0.1" << "[127.0.0.1]";
    QTest::newRow("label starting with a hyphen") << "-pc1.lan.example" << "" << "127.0.0.1" << "[127.0.0.1]";
    QTest::newRow("label ending with a hyphen") << "pc1-.lan.example" << "" << "127.0.0.1" << "[127.0.0.1]";
    QTest::newRow("empty label") << "pc1..example" << "" << "127.0.0.1" << "[127.0.0.1]";
    QTest::newRow("hyphens inside a label") << "my-pc-1.lan-2.example" << "" << "127.0.0.1"
                                            << "my-pc-1.lan-2.example";
    QTest::newRow("non-ASCII letters are no name") << "b\u00fcro.example" << "" << "127.0.0.1" << "[127.0.0.1]";
    QTest::newRow("IPv6 literal") << "pc1" << "" << "::1" << "[IPv6:::1]";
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
