// What a user may type into a server field, and what is refused before
// anything connects.

#include "net/ServerAddress.h"

#include <QtTest>

Q_DECLARE_METATYPE(MailProtocol)

class TestServerAddress : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatUsersType_data();
    void readsWhatUsersType();
    void refusesMalformedFields_data();
    void refusesMalformedFields();
    void chatHost_data();
    void chatHost();
    void longNamesAreShortenedInMessages();
};

void TestServerAddress::readsWhatUsersType_data()
{
    QTest::addColumn<MailProtocol>("protocol");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port"); // what the field says, 0: nothing (the Port box or 25 decides)
    QTest::addColumn<bool>("implicitTls");

    const auto smtp = MailProtocol::Smtp;
    const auto pop3 = MailProtocol::Pop3;
    QTest::newRow("bare name") << smtp << "mail.example.org" << "mail.example.org" << 0 << false;
    QTest::newRow("blanks around") << smtp << "  mail.example.org " << "mail.example.org" << 0 << false;
    QTest::newRow("IPv4") << smtp << "192.0.2.7" << "192.0.2.7" << 0 << false;
    QTest::newRow("name and port") << smtp << "mail.example.org:587" << "mail.example.org" << 587 << false;
    QTest::newRow("bare IPv6") << smtp << "2001:db8::1" << "2001:db8::1" << 0 << false;
    QTest::newRow("IPv6 in brackets") << smtp << "[::1]" << "::1" << 0 << false;
    QTest::newRow("IPv6 and port") << pop3 << "[2001:db8::1]:995" << "2001:db8::1" << 995 << false;
    QTest::newRow("smtp scheme") << smtp << "smtp://mail.example.org" << "mail.example.org" << 25 << false;
    QTest::newRow("smtps scheme") << smtp << "smtps://mail.example.org" << "mail.example.org" << 465 << true;
    QTest::newRow("smtps with port") << smtp << "SMTPS://mail.example.org:2465/" << "mail.example.org" << 2465 << true;
    QTest::newRow("pop3 scheme") << pop3 << "pop3://pop.example.org" << "pop.example.org" << 110 << false;
    QTest::newRow("pop3s scheme") << pop3 << "pop3s://pop.example.org" << "pop.example.org" << 995 << true;
    QTest::newRow("pop3s IPv6") << pop3 << "pop3s://[::1]:1995" << "::1" << 1995 << true;
    QTest::newRow("international name") << smtp << "mail.bücher.example" << "mail.bücher.example" << 0 << false;
}

void TestServerAddress::readsWhatUsersType()
{
    QFETCH(MailProtocol, protocol);
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, implicitTls);
    const ServerAddress address = parseServerAddress(text, protocol, QStringLiteral("SMTP Address"));
    QVERIFY2(address.ok(), qPrintable(address.problem));
    QCOMPARE(address.host, host);
    QCOMPARE(address.port ? int(*address.port) : 0, port);
    QCOMPARE(address.implicitTls, implicitTls);
    QCOMPARE(address.portOr(25), quint16(port ? port : 25));
}

void TestServerAddress::refusesMalformedFields_data()
{
    QTest::addColumn<MailProtocol>("protocol");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named"); // what the message must name

    const auto smtp = MailProtocol::Smtp;
    const auto pop3 = MailProtocol::Pop3;
    QTest::newRow("empty") << smtp << "" << "names no server";
    QTest::newRow("blanks only") << pop3 << "   " << "names no server";
    QTest::newRow("port not a number") << smtp << "mail.example.org:abc" << "\"abc\" is not a valid port";
    QTest::newRow("port zero") << smtp << "mail.example.org:0" << "\"0\" is not a valid port";
    QTest::newRow("port too big") << pop3 << "pop.example.org:70000" << "\"70000\" is not a valid port";
    QTest::newRow("empty port") << smtp << "mail.example.org:" << "\"\" is not a valid port";
    QTest::newRow("port with blank") << smtp << "mail.example.org: 25" << "\" 25\" is not a valid port";
    QTest::newRow("path after name") << smtp << "mail.example.org/inbox" << "\"/inbox\"";
    QTest::newRow("blank inside") << smtp << "mail example.org" << "holds a blank";
    QTest::newRow("NUL inside") << smtp << QStringLiteral("mail.example.org") + QChar(0) + "x" << "control character";
    QTest::newRow("tab inside") << pop3 << "pop\t.example.org" << "control character";
    QTest::newRow("stray character") << smtp << "mail@example.org" << "holds \"@\"";
    QTest::newRow("unclosed bracket") << smtp << "[::1:25" << "does not close it";
    QTest::newRow("text after bracket") << smtp << "[::1]x" << "\"x\" after the address";
    QTest::newRow("not IPv6 in brackets") << smtp << "[mail.example.org]" << "is not an IPv6 address";
    QTest::newRow("many colons") << smtp << "a:b:c" << "neither a server name nor an address";
    QTest::newRow("scheme of another protocol") << smtp << "pop3s://pop.example.org" << "use smtp:// or smtps://";
    QTest::newRow("web scheme") << pop3 << "http://pop.example.org" << "use pop3:// or pop3s://";
    QTest::newRow("scheme with empty host") << pop3 << "pop3s://" << "names no server";
    QTest::newRow("scheme with path") << smtp << "smtp://mail.example.org/x" << "\"/x\"";
}

void TestServerAddress::refusesMalformedFields()
{
    QFETCH(MailProtocol, protocol);
    QFETCH(QString, text);
    QFETCH(QString, named);
    const QString field = protocol == MailProtocol::Smtp ? QStringLiteral("SMTP Address") : QStringLiteral("POP3 Server");
    const ServerAddress address = parseServerAddress(text, protocol, field);
    QVERIFY(!address.ok());
    QVERIFY2(address.problem.contains(named), qPrintable(address.problem));
    // Every message names the box, except those about the address text itself.
    QVERIFY2(address.problem.contains(field), qPrintable(address.problem));
    QVERIFY(!address.problem.contains(QChar(0)));
}

void TestServerAddress::chatHost_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("problem");  // ChatHostProblem
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("character");
    QTest::newRow("name") << "localhost" << "localhost" << int(ChatHostProblem::None) << "" << "";
    QTest::newRow("IPv4") << " 127.0.0.1 " << "127.0.0.1" << int(ChatHostProblem::None) << "" << "";
    QTest::newRow("bare IPv6") << "::1" << "::1" << int(ChatHostProblem::None) << "" << "";
    QTest::newRow("IPv6 in brackets") << "[::1]" << "::1" << int(ChatHostProblem::None) << "" << "";
    QTest::newRow("not an address") << " a:b " << "" << int(ChatHostProblem::NotAnAddress) << "a:b" << "";
    QTest::newRow("bad IPv6 in brackets") << "[a:b]" << "" << int(ChatHostProblem::NotAnAddress) << "[a:b]" << "";
    QTest::newRow("blank inside") << "my host" << "" << int(ChatHostProblem::Blank) << "my host" << "";
    QTest::newRow("control character") << "a\tb" << "" << int(ChatHostProblem::ControlCharacter) << "a\tb" << "";
    QTest::newRow("forbidden character") << "a/b" << "" << int(ChatHostProblem::ForbiddenCharacter) << "a/b" << "/";
    QTest::newRow("empty") << "" << "" << int(ChatHostProblem::Empty) << "" << "";
    QTest::newRow("empty brackets") << "[]" << "" << int(ChatHostProblem::Empty) << "" << "";
}

void TestServerAddress::chatHost()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, problem);
    QFETCH(QString, named);
    QFETCH(QString, character);
    const ChatHost parsed = parseChatHost(text);
    QCOMPARE(parsed.host, host);
    QCOMPARE(int(parsed.problem), problem);
    QCOMPARE(parsed.ok(), !host.isEmpty());
    QCOMPARE(parsed.named, named);
    QCOMPARE(parsed.character.isNull() ? QString() : QString(parsed.character), character);
}

void TestServerAddress::longNamesAreShortenedInMessages()
{
    const QString pasted(65000, u'x');
    const ServerAddress address = parseServerAddress(pasted + QStringLiteral(":bad"), MailProtocol::Smtp,
                                                     QStringLiteral("SMTP Address"));
    QVERIFY(!address.ok());
    QVERIFY(address.problem.size() < 300);
    QCOMPARE(shortenedForMessage(QStringLiteral("short")), QStringLiteral("short"));
    const QString cut = shortenedForMessage(pasted, 80);
    QCOMPARE(cut.size(), 80);
    QVERIFY(cut.endsWith(QChar(0x2026)));
    // A character outside the basic plane is never split.
    const QString emoji = QString(78, u'a') + QStringLiteral("\U0001F600\U0001F600");
    QVERIFY(!shortenedForMessage(emoji, 80).contains(QChar(0xD83D) + QString(QChar(0x2026))));
}

QTEST_GUILESS_MAIN(TestServerAddress)
#include "tst_server_address.moc"
