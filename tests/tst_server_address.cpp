// What a user may type into a server field, what is refused before
// anything connects (the fact: what is wrong, and the piece at fault), and
// how each front end says it: the window naming its box, exactly as it
// always has, and tavrin-mail naming its option.

#include "net/ServerAddress.h"
#include "words/ServerAddressWords.h"

#include <QtTest>

// Feeds typed text through parseServerAddress and parseChatHost and compares what comes back,
// field by field, with tables of expected results. A result holds either a usable host, with an
// optional port and a TLS flag, or a problem that names the fault. The problem is then handed to
// the wording functions of the window and of the command line, so parsing and phrasing are checked
// apart from each other. Where a slot has a partner ending in _data, Qt Test calls the partner
// first and then runs the slot once per row. The metatype declarations let the two enums travel
// through the table columns.
Q_DECLARE_METATYPE(MailProtocol)
Q_DECLARE_METATYPE(ServerAddressProblem::Fault)

namespace {

// Gives a fault as text so that a failed check prints a word instead of a number. The results are
// string literals, so the pointers stay valid after the call.
const char *faultName(ServerAddressProblem::Fault fault)
{
    using F = ServerAddressProblem::Fault;
    // There is no default label, so a compiler that warns about unhandled enum values can point
    // here when a fault is added. Add its case at once: two unlisted faults would both read "?"
    // and compare as equal in refusesMalformedFields.
    switch (fault) {
    case F::None: return "None";
    case F::NoServer: return "NoServer";
    case F::ControlCharacter: return "ControlCharacter";
    case F::Blank: return "Blank";
    case F::StrayCharacter: return "StrayCharacter";
    case F::ForeignScheme: return "ForeignScheme";
    case F::UnclosedBracket: return "UnclosedBracket";
    case F::TextAfterBracket: return "TextAfterBracket";
    case F::NotIpv6: return "NotIpv6";
    case F::NotAnAddress: return "NotAnAddress";
    case F::TextAfterName: return "TextAfterName";
    case F::BadPort: return "BadPort";
    }
    return "?";
}

} // namespace

class TestServerAddress : public QObject
{
    Q_OBJECT

private slots:
    // The pairing goes by name alone: Qt Test looks for a slot with the same name plus "_data", so
    // renaming one of the two means renaming the other.
    void readsWhatUsersType_data();
    void readsWhatUsersType();
    void refusesMalformedFields_data();
    void refusesMalformedFields();
    void eachFrontEndSaysWhatIsWrong_data();
    void eachFrontEndSaysWhatIsWrong();
    void portOptionSaysWhatIsWrong();
    void chatHost_data();
    void chatHost();
    void longNamesAreShortenedInMessages();
};

void TestServerAddress::readsWhatUsersType_data()
{
    // The values streamed into a row fill the columns in the order they are added here, and their
    // types must match. Plain string literals are accepted for QString columns.
    QTest::addColumn<MailProtocol>("protocol");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    // Zero is free to mean "no port given" because a typed port of 0 is refused, as the "port
    // zero" row of the next table shows.
    QTest::addColumn<int>("port"); // what the field says, 0: nothing (the Port box or 25 decides)
    QTest::addColumn<bool>("implicitTls");

    const auto smtp = MailProtocol::Smtp;
    const auto pop3 = MailProtocol::Pop3;
    QTest::newRow("bare name") << smtp << "mail.example.org" << "mail.example.org" << 0 << false;
    QTest::newRow("blanks around") << smtp << "  mail.example.org " << "mail.example.org" << 0 << false;
    QTest::newRow("IPv4") << smtp << "192.0.2.7" << "192.0.2.7" << 0 << false;
    QTest::newRow("name and port") << smtp << "mail.example.org:587" << "mail.example.org" << 587 << false;
    // With several colons the text is taken as one IPv6 address: the last group is not split off
    // as port 1. A port needs the bracketed form.
    QTest::newRow("bare IPv6") << smtp << "2001:db8::1" << "2001:db8::1" << 0 << false;
    // The brackets are notation and not part of the host, so "[::1]" comes back as "::1".
    QTest::newRow("IPv6 in brackets") << smtp << "[::1]" << "::1" << 0 << false;
    // Port 995 alone does not turn implicit TLS on; in this table the flag is true just for the
    // smtps and pop3s schemes.
    QTest::newRow("IPv6 and port") << pop3 << "[2001:db8::1]:995" << "2001:db8::1" << 995 << false;
    // A scheme brings its usual port even though none was typed, so the port is 25 here and not
    // "nothing", which keeps a Port box from deciding.
    QTest::newRow("smtp scheme") << smtp << "smtp://mail.example.org" << "mail.example.org" << 25 << false;
    QTest::newRow("smtps scheme") << smtp << "smtps://mail.example.org" << "mail.example.org" << 465 << true;
    // Three rules in one row: the scheme is matched whatever its case, a typed port beats the
    // scheme's 465, and a single slash at the end is dropped. A slash with text behind it is
    // refused instead.
    QTest::newRow("smtps with port") << smtp << "SMTPS://mail.example.org:2465/" << "mail.example.org" << 2465 << true;
    QTest::newRow("pop3 scheme") << pop3 << "pop3://pop.example.org" << "pop.example.org" << 110 << false;
    QTest::newRow("pop3s scheme") << pop3 << "pop3s://pop.example.org" << "pop.example.org" << 995 << true;
    QTest::newRow("pop3s IPv6") << pop3 << "pop3s://[::1]:1995" << "::1" << 1995 << true;
    // The name comes back as typed, not turned into its ASCII form. Qt reads the literal as UTF-8,
    // so this source file has to stay in that encoding.
    QTest::newRow("international name") << smtp << "mail.bücher.example" << "mail.bücher.example" << 0 << false;
}

void TestServerAddress::readsWhatUsersType()
{
    QFETCH(MailProtocol, protocol);
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, implicitTls);
    const ServerAddress address = parseServerAddress(text, protocol);
    // On an unexpected refusal the fault's name is printed, which tells more than a bare "returned
    // FALSE".
    QVERIFY2(address.ok(), faultName(address.problem.fault));
    QCOMPARE(address.host, host);
    // The port is optional, and an absent one becomes 0 to match the table: "mail.example.org"
    // gives 0, "mail.example.org:587" gives 587.
    QCOMPARE(address.port ? int(*address.port) : 0, port);
    QCOMPARE(address.implicitTls, implicitTls);
    QCOMPARE(address.portOr(25), quint16(port ? port : 25));
}

void TestServerAddress::refusesMalformedFields_data()
{
    QTest::addColumn<MailProtocol>("protocol");
    QTest::addColumn<QString>("text");
    QTest::addColumn<ServerAddressProblem::Fault>("fault");
    // The piece is what the messages quote later, so it has to be cut exactly. It stays empty for
    // faults where there is nothing useful to quote.
    QTest::addColumn<QString>("piece");     // the text at fault, whole
    QTest::addColumn<QString>("character"); // StrayCharacter: the one character

    using F = ServerAddressProblem::Fault;
    const auto smtp = MailProtocol::Smtp;
    const auto pop3 = MailProtocol::Pop3;
    QTest::newRow("empty") << smtp << "" << F::NoServer << "" << "";
    // Outer blanks are trimmed before anything else is judged, so three blanks count as an empty
    // field and not as a name with a blank in it.
    QTest::newRow("blanks only") << pop3 << "   " << F::NoServer << "" << "";
    QTest::newRow("port not a number") << smtp << "mail.example.org:abc" << F::BadPort << "abc" << "";
    QTest::newRow("port zero") << smtp << "mail.example.org:0" << F::BadPort << "0" << "";
    QTest::newRow("port too big") << pop3 << "pop.example.org:70000" << F::BadPort << "70000" << "";
    // A colon promises a port, so nothing behind it is a bad port with an empty piece, not a name
    // without a port.
    QTest::newRow("empty port") << smtp << "mail.example.org:" << F::BadPort << "" << "";
    // Trimming covers the ends of the field, not the port by itself: " 25" is refused, and the
    // piece keeps its blank.
    QTest::newRow("port with blank") << smtp << "mail.example.org: 25" << F::BadPort << " 25" << "";
    QTest::newRow("port of an IPv6 address") << pop3 << "[::1]:pop" << F::BadPort << "pop" << "";
    QTest::newRow("path after name") << smtp << "mail.example.org/inbox" << F::TextAfterName << "/inbox" << "";
    // The text after the name is noticed before any port is split off, so the piece runs from the
    // slash to the end, ":25" included.
    QTest::newRow("path after name and port") << smtp << "mail.example.org/inbox:25" << F::TextAfterName
                                              << "/inbox:25" << "";
    QTest::newRow("blank inside") << smtp << "mail example.org" << F::Blank << "mail example.org" << "";
    // The NUL is added as a QChar because a plain literal would end at it when turned into a
    // QString, and the row would then test an ordinary name.
    QTest::newRow("NUL inside") << smtp << QStringLiteral("mail.example.org") + QChar(0) + "x" << F::ControlCharacter
                                << "" << "";
    QTest::newRow("tab inside") << pop3 << "pop\t.example.org" << F::ControlCharacter << "" << "";
    // Two facts go with this fault: the whole name as the piece, and the single character that is
    // not allowed in it.
    QTest::newRow("stray character") << smtp << "mail@example.org" << F::StrayCharacter << "mail@example.org" << "@";
    // The port is cut off before the name's characters are checked, so the piece is "pop!x"
    // without ":995".
    QTest::newRow("stray character before a port") << pop3 << "pop!x:995" << F::StrayCharacter << "pop!x" << "!";
    QTest::newRow("unclosed bracket") << smtp << "[::1:25" << F::UnclosedBracket << "" << "";
    QTest::newRow("text after bracket") << smtp << "[::1]x" << F::TextAfterBracket << "x" << "";
    QTest::newRow("not IPv6 in brackets") << smtp << "[mail.example.org]" << F::NotIpv6 << "mail.example.org" << "";
    // Brackets take IPv6 alone. A valid IPv4 address is refused inside them, even with a good port
    // behind it.
    QTest::newRow("IPv4 in brackets") << pop3 << "[192.0.2.7]:995" << F::NotIpv6 << "192.0.2.7" << "";
    // One colon would make the rest a port, as in "mail.example.org:abc". With two, the text can
    // only be an IPv6 address, and since it is none, the whole of it is at fault.
    QTest::newRow("many colons") << smtp << "a:b:c" << F::NotAnAddress << "a:b:c" << "";
    // The piece is the scheme without "://"; the wording functions add that back.
    QTest::newRow("scheme of another protocol") << smtp << "pop3s://pop.example.org" << F::ForeignScheme << "pop3s"
                                                << "";
    QTest::newRow("web scheme, as typed") << pop3 << "HTTP://pop.example.org" << F::ForeignScheme << "HTTP" << "";
    // The scheme itself fits POP3, so the fault is the missing server behind it.
    QTest::newRow("scheme with empty host") << pop3 << "pop3s://" << F::NoServer << "" << "";
    QTest::newRow("scheme with path") << smtp << "smtp://mail.example.org/x" << F::TextAfterName << "/x" << "";
}

void TestServerAddress::refusesMalformedFields()
{
    QFETCH(MailProtocol, protocol);
    QFETCH(QString, text);
    QFETCH(ServerAddressProblem::Fault, fault);
    QFETCH(QString, piece);
    QFETCH(QString, character);
    const ServerAddress address = parseServerAddress(text, protocol);
    QVERIFY(!address.ok());
    // The names are compared, not the enum values, so a mismatch reads like "Blank" against
    // "BadPort". For const char pointers QCOMPARE compares the text, not the pointers.
    QCOMPARE(faultName(address.problem.fault), faultName(fault));
    QCOMPARE(address.problem.text, piece);
    QCOMPARE(address.problem.character, character);
    // The schemes the field takes go with the fact.
    QCOMPARE(address.problem.protocol, protocol);
}

// The window's sentences are the ones users and its own tests know, word
// for word; tavrin-mail names --server and says no "box".
void TestServerAddress::eachFrontEndSaysWhatIsWrong_data()
{
    // Each row holds one typed text and the two full sentences expected for it. The box names and
    // "--server" inside them have to agree with what the slot passes in.
    QTest::addColumn<MailProtocol>("protocol");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("commandLine");

    const auto smtp = MailProtocol::Smtp;
    const auto pop3 = MailProtocol::Pop3;
    QTest::newRow("empty") << smtp << ""
        << "The \"SMTP Address\" box names no server: enter its name or address."
        << "--server names no server: give its name or address";
    QTest::newRow("control character") << pop3 << "pop\t.example.org"
        << "The \"POP3 Server\" box holds a control character: type the server name again."
        << "the server given to --server holds a control character, which no server name holds";
    QTest::newRow("blank") << smtp << "mail example.org"
        << "The server name \"mail example.org\" in the \"SMTP Address\" box holds a blank: a server name has none."
        << "the server \"mail example.org\" given to --server holds a blank, which no server name holds";
    QTest::newRow("stray character") << smtp << "mail@example.org"
        << "The server name \"mail@example.org\" in the \"SMTP Address\" box holds \"@\", which no server name "
           "holds."
        << "the server \"mail@example.org\" given to --server holds \"@\", which no server name holds";
    QTest::newRow("scheme of another protocol, for SMTP") << smtp << "pop3s://pop.example.org"
        << "The \"SMTP Address\" box starts with \"pop3s://\", which is not for this server: use smtp:// or "
           "smtps://, or the server name alone."
        << "--server starts with \"pop3s://\", which is not for this server: use smtp:// or smtps://, or the "
           "server name alone";
    QTest::newRow("scheme of another protocol, for POP3") << pop3 << "imap://pop.example.org"
        << "The \"POP3 Server\" box starts with \"imap://\", which is not for this server: use pop3:// or "
           "pop3s://, or the server name alone."
        << "--server starts with \"imap://\", which is not for this server: use pop3:// or pop3s://, or the "
           "server name alone";
    QTest::newRow("unclosed bracket") << smtp << "[::1:25"
        << "The \"SMTP Address\" box opens an address with \"[\" but does not close it with \"]\"."
        << "--server opens an address with \"[\" but does not close it with \"]\"";
    QTest::newRow("text after bracket") << smtp << "[::1]x"
        << "The \"SMTP Address\" box holds \"x\" after the address; only \":\" and a port may follow it."
        << "--server holds \"x\" after the address: only \":\" and a port may follow it";
    QTest::newRow("not IPv6 in brackets") << pop3 << "[mail.example.org]"
        << "\"mail.example.org\" in the \"POP3 Server\" box is not an IPv6 address."
        << "\"mail.example.org\" in the [ ] of --server is not an IPv6 address: only an IPv6 address is written "
           "in [ ]";
    QTest::newRow("many colons") << smtp << "a:b:c"
        << "\"a:b:c\" in the \"SMTP Address\" box is neither a server name nor an address. An IPv6 address with a "
           "port is written [address]:port."
        << "\"a:b:c\" given to --server is neither a server name nor an address (an IPv6 address with a port is "
           "written [address]:port)";
    QTest::newRow("path after the server name") << pop3 << "pop.example.org/inbox"
        << "The \"POP3 Server\" box holds \"/inbox\" after the server name; enter the server name alone, or with "
           "\":\" and a port."
        << "--server holds \"/inbox\" after the server name: give the server name alone, or with \":\" and a port";
    QTest::newRow("port not a number") << pop3 << "pop.example.org:pop"
        << "\"pop\" is not a valid port in the \"POP3 Server\" box: enter a whole number from 1 to 65535."
        << "the port in --server must be a whole number from 1 to 65535, not \"pop\"";
    // The number is well formed but out of range, and it is told in the same words as text that is
    // no number at all.
    QTest::newRow("port above 65535") << pop3 << "pop.example.org:99999"
        << "\"99999\" is not a valid port in the \"POP3 Server\" box: enter a whole number from 1 to 65535."
        << "the port in --server must be a whole number from 1 to 65535, not \"99999\"";
    // A "%1" typed into the field is text, never a place for another text.
    QTest::newRow("a place marker typed into the field") << smtp << "a b%1:%2"
        << "The server name \"a b%1\" in the \"SMTP Address\" box holds a blank: a server name has none."
        << "the server \"a b%1\" given to --server holds a blank, which no server name holds";
}

void TestServerAddress::eachFrontEndSaysWhatIsWrong()
{
    QFETCH(MailProtocol, protocol);
    QFETCH(QString, text);
    QFETCH(QString, window);
    QFETCH(QString, commandLine);
    // The wording function takes the box's name from its caller, so it is chosen here by protocol
    // and must be spelled as in the expected sentences.
    const QString box = protocol == MailProtocol::Smtp ? QStringLiteral("SMTP Address") : QStringLiteral("POP3 Server");
    const ServerAddress address = parseServerAddress(text, protocol);
    QVERIFY(!address.ok());
    // One problem feeds both wordings, so what differs between the two sentences comes from the
    // wording functions and not from a second parse.
    QCOMPARE(serverAddressProblemInBox(address.problem, box), window);
    QCOMPARE(serverAddressProblemOfOption(address.problem, QStringLiteral("--server")), commandLine);
}

void TestServerAddress::portOptionSaysWhatIsWrong()
{
    QCOMPARE(portProblemOfOption(QStringLiteral("--port"), QStringLiteral("abc")),
             QStringLiteral("--port takes a whole number from 1 to 65535, not \"abc\""));
    // What a session could not use: the window's reason for a failed check,
    // as it always was, and tavrin-mail's.
    const ServerAddressProblem none;
    // Two blanks are trimmed to nothing, which gives a real NoServer problem to set beside the
    // default-built one that reports no fault.
    const ServerAddressProblem blank = parseServerAddress(QStringLiteral("  "), MailProtocol::Pop3).problem;
    // The two arguments are alternatives in these checks: an address problem with no port text
    // gives the sentence about the host, and no problem with a port text gives the one about the
    // port. This window sentence is not the one serverAddressProblemInBox gives for an empty
    // field.
    QCOMPARE(unusableSettingInWindow(blank, std::nullopt, QStringLiteral("POP3 Server")),
             QStringLiteral("No host name or address was given."));
    QCOMPARE(unusableSettingInWindow(none, QStringLiteral("pop"), QStringLiteral("POP3 Server")),
             QStringLiteral("\"pop\" is not a valid port: enter a whole number from 1 to 65535."));
    QCOMPARE(unusableSettingOfOptions(blank, std::nullopt),
             QStringLiteral("--server names no server: give its name or address"));
    QCOMPARE(unusableSettingOfOptions(none, QStringLiteral("pop")),
             QStringLiteral("--port takes a whole number from 1 to 65535, not \"pop\""));
}

void TestServerAddress::chatHost_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // empty: refused
    // The enum is carried as an int, so this table needs no metatype declaration of its own.
    QTest::addColumn<int>("problem");  // ChatHostProblem
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("character");
    QTest::newRow("name") << "localhost" << "localhost" << int(ChatHostProblem::None) << "" << "";
    QTest::newRow("IPv4") << " 127.0.0.1 " << "127.0.0.1" << int(ChatHostProblem::None) << "" << "";
    QTest::newRow("bare IPv6") << "::1" << "::1" << int(ChatHostProblem::None) << "" << "";
    QTest::newRow("IPv6 in brackets") << "[::1]" << "::1" << int(ChatHostProblem::None) << "" << "";
    // A chat host takes no port, so a single colon makes the text a failed address and is not
    // split as in a server field. The quoted text is already trimmed.
    QTest::newRow("not an address") << " a:b " << "" << int(ChatHostProblem::NotAnAddress) << "a:b" << "";
    // The brackets stay in the quoted text here, whereas parseServerAddress gives just what is
    // between them.
    QTest::newRow("bad IPv6 in brackets") << "[a:b]" << "" << int(ChatHostProblem::NotAnAddress) << "[a:b]" << "";
    QTest::newRow("blank inside") << "my host" << "" << int(ChatHostProblem::Blank) << "my host" << "";
    // The text is kept for a control character too, unlike in parseServerAddress, which leaves its
    // piece empty.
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
    // Ties the two signs of success together: a host is filled in exactly when the text is
    // accepted.
    QCOMPARE(parsed.ok(), !host.isEmpty());
    QCOMPARE(parsed.named, named);
    // A null QChar is mapped to an empty string first, because a QString made from it would hold
    // one NUL character and never equal the empty column.
    QCOMPARE(parsed.character.isNull() ? QString() : QString(parsed.character), character);
}

void TestServerAddress::longNamesAreShortenedInMessages()
{
    const QString pasted(65000, u'x');
    // A pasted page as the name, as the port, and before a blank: the fact
    // keeps the whole piece, and what either front end says stays short.
    for (const QString &text : {pasted + QStringLiteral(":bad"), QStringLiteral("host:") + pasted,
                                pasted + QStringLiteral(" x")}) {
        const ServerAddress address = parseServerAddress(text, MailProtocol::Smtp);
        QVERIFY(!address.ok());
        // The bound is on the whole sentence, fixed words included, so the quoted piece has to be
        // shortened well below 300 characters.
        QVERIFY(serverAddressProblemInBox(address.problem, QStringLiteral("SMTP Address")).size() < 300);
        QVERIFY(serverAddressProblemOfOption(address.problem, QStringLiteral("--server")).size() < 300);
    }
    // Shortening belongs to the messages: the problem itself still carries all 65000 characters.
    QCOMPARE(parseServerAddress(QStringLiteral("host:") + pasted, MailProtocol::Smtp).problem.text, pasted);
    QCOMPARE(shortenedForMessage(QStringLiteral("short")), QStringLiteral("short"));
    // The limit counts the ellipsis too: 80 allows 79 characters of text and then U+2026.
    const QString cut = shortenedForMessage(pasted, 80);
    QCOMPARE(cut.size(), 80);
    QVERIFY(cut.endsWith(QChar(0x2026)));
    // A character outside the basic plane is never split.
    const QString emoji = QString(78, u'a') + QStringLiteral("\U0001F600\U0001F600");
    // The text is 78 letters and two surrogate pairs, 82 units in all. A plain cut would keep 79
    // units, the last being 0xD83D, the first half of the emoji, with the ellipsis right behind
    // it. That pair is what must not appear.
    QVERIFY(!shortenedForMessage(emoji, 80).contains(QChar(0xD83D) + QString(QChar(0x2026))));
}

// A core application is enough here, since the tests handle text and open no window.
QTEST_GUILESS_MAIN(TestServerAddress)
#include "tst_server_address.moc"
