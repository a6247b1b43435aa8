// The IMAP connection's dialogue as a table, without sockets: each row a
// state, what is known, the response read, and the exact bytes the move
// sends, the state after it and how it ended. Guards the security rules:
// no password where LOGINDISABLED is named, none unencrypted unless "None"
// was chosen, and nothing plain after a STARTTLS that failed.

#include "imap/ImapConnection.h"
#include "imap/ImapDialogue.h"

#include <QtTest>

// Tests the IMAP dialogue as functions from values to values: a state, the facts known so far and
// a parsed response go in, and a move with the bytes to send, the next state and the updated facts
// comes out. The helpers build those facts in layers, and the large table feeds them to imapMove
// one step at a time. A separate test chains several moves by handing on the state and facts of
// the one before. The last pair checks how a server name, port and security choice become a
// connection target. The metatype declarations let these types be table columns.
Q_DECLARE_METATYPE(ImapState)
Q_DECLARE_METATYPE(ImapKnown)
Q_DECLARE_METATYPE(ImapOutcome)
Q_DECLARE_METATYPE(SecurityChoice)
Q_DECLARE_METATYPE(Transport)

namespace {

using S = ImapState;
using O = ImapOutcome;

// The choice None: plain, the login allowed there.
ImapKnown plain()
{
    // The base for the other helpers, so the same user and password appear throughout. The check
    // at the end of moves looks for this password in the log line.
    ImapKnown known;
    known.user = QStringLiteral("alice");
    known.password = QStringLiteral("s3cret");
    known.plainLoginAllowed = true;
    return known;
}

// Automatic on 143, or STARTTLS chosen: STARTTLS or no login at all.
ImapKnown startTls()
{
    // With plain login off and TLS not yet up, the expected way on is STARTTLS, and a server that
    // does not offer it ends the dialogue.
    ImapKnown known = plain();
    known.plainLoginAllowed = false;
    known.startTlsWanted = true;
    return known;
}

// TLS from the first byte (993), or after STARTTLS.
ImapKnown secured()
{
    // Plain login stays off and STARTTLS stays wanted, so a login in these rows can come only from
    // the connection being secured.
    ImapKnown known = startTls();
    known.secured = true;
    return known;
}

// A command with tag A<n> is awaited; the capabilities named.
ImapKnown awaiting(ImapKnown known, int tag, const QList<QByteArray> &capabilities = {})
{
    // Tag 3 makes "A3" the awaited tag and 4 the next number, so the following command must be
    // sent as A4.
    known.awaitedTag = 'A' + QByteArray::number(tag);
    known.nextTag = tag + 1;
    known.capabilities = capabilities;
    // An empty list stands for capabilities not yet known, not for a server that has none. The
    // rows give the names in upper case, such as IMAP4REV1.
    known.capabilitiesKnown = !capabilities.isEmpty();
    return known;
}

// Works on a copy, so the tag and capabilities can be set around it by awaiting.
ImapKnown withPassword(ImapKnown known, const QString &password)
{
    known.password = password;
    return known;
}

// Offers STARTTLS and a password login together. What follows therefore depends on the known facts
// alone: the same line leads to STARTTLS in one row and to LOGIN in two others.
const QByteArray dovecotGreeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+ STARTTLS AUTH=PLAIN] Dovecot ready.\r\n";

} // namespace

class ImapDialogueTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs a test with its table by name, so renaming moves means renaming moves_data as
    // well.
    void moves_data();
    void moves();
    void securedForgetsWhatCameBefore();
    void logoutIsTaggedAndCounted();
    void loginWithSynchronisingLiteralWaitsForTheServer();
    void resolvesWhereAndHow_data();
    void resolvesWhereAndHow();
};

// The values in a row must follow the order and types of the columns below. QtTest checks the
// types while the program runs, not when it is compiled.
void ImapDialogueTest::moves_data()
{
    QTest::addColumn<ImapState>("state");
    QTest::addColumn<ImapKnown>("known");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QByteArray>("send");
    // The log text has no line end and shows **** in place of the password, so it is checked apart
    // from the bytes sent.
    QTest::addColumn<QByteArray>("logged");
    QTest::addColumn<ImapState>("next");
    QTest::addColumn<ImapOutcome>("outcome"); // when next is Done
    // Set when the caller has to begin the TLS handshake, which happens without bytes to send from
    // the dialogue.
    QTest::addColumn<bool>("startTls");
    QTest::addColumn<bool>("ready");

    const QByteArray none;
    // Greeting
    QTest::newRow("greeting without capabilities: ask")
        << S::Greeting << startTls() << QByteArray("* OK hello\r\n") << QByteArray("A1 CAPABILITY\r\n")
        << QByteArray("A1 CAPABILITY") << S::Capability << O::Done << false << false;
    // The greeting already lists the capabilities, so no CAPABILITY command is spent and STARTTLS
    // itself gets tag A1.
    QTest::newRow("greeting naming STARTTLS: secure at once")
        << S::Greeting << startTls() << dovecotGreeting << QByteArray("A1 STARTTLS\r\n") << QByteArray("A1 STARTTLS")
        << S::StartTls << O::Done << false << false;
    // AUTH=PLAIN makes a login possible, but with STARTTLS wanted and not offered the dialogue
    // ends before a password is sent.
    QTest::newRow("no STARTTLS offered: no login, nothing sent")
        << S::Greeting << startTls() << QByteArray("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n") << none << none
        << S::Done << O::StartTlsNotOffered << false << false;
    QTest::newRow("None: the login plain")
        << S::Greeting << plain() << QByteArray("* OK [CAPABILITY IMAP4rev1] hi\r\n")
        << QByteArray("A1 LOGIN \"alice\" \"s3cret\"\r\n") << QByteArray("A1 LOGIN \"alice\" ****") << S::Login
        << O::Done << false << false;
    // Same greeting as in the STARTTLS row above; only the known facts differ. The offer alone
    // does not change what was chosen.
    QTest::newRow("None with STARTTLS offered stays plain")
        << S::Greeting << plain() << dovecotGreeting << QByteArray("A1 LOGIN \"alice\" \"s3cret\"\r\n")
        << QByteArray("A1 LOGIN \"alice\" ****") << S::Login << O::Done << false << false;
    // LOGINDISABLED outweighs the permission for a plain login, and the STARTTLS offered beside it
    // is not taken up.
    QTest::newRow("LOGINDISABLED: no password")
        << S::Greeting << plain() << QByteArray("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] hi\r\n") << none
        << none << S::Done << O::LoginDisabled << false << false;
    QTest::newRow("LOGINDISABLED over TLS too")
        << S::Greeting << secured() << QByteArray("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hi\r\n") << none
        << none << S::Done << O::LoginDisabled << false << false;
    // The greeting still offers STARTTLS, but the connection is already secured, so the login
    // follows and not a second handshake.
    QTest::newRow("implicit TLS: the login")
        << S::Greeting << secured() << dovecotGreeting << QByteArray("A1 LOGIN \"alice\" \"s3cret\"\r\n")
        << QByteArray("A1 LOGIN \"alice\" ****") << S::Login << O::Done << false << false;
    QTest::newRow("PREAUTH: ready without a login")
        << S::Greeting << startTls() << QByteArray("* PREAUTH hi\r\n") << none << none << S::Ready << O::Done
        << false << true;
    QTest::newRow("BYE for a greeting")
        << S::Greeting << startTls() << QByteArray("* BYE too busy\r\n") << none << none << S::Done << O::Bye
        << false << false;
    // No command has been sent yet, so no tagged answer can be due.
    QTest::newRow("tagged for a greeting")
        << S::Greeting << startTls() << QByteArray("A1 OK\r\n") << none << none << S::Done << O::UnexpectedResponse
        << false << false;
    // The bracket is never closed, so the response cannot be parsed, and the dialogue ends without
    // guessing at the part that was read.
    QTest::newRow("unreadable greeting")
        << S::Greeting << startTls() << QByteArray("* OK [CAPABILITY x\r\n") << none << none << S::Done
        << O::UnexpectedResponse << false << false;
    // Capability
    QTest::newRow("CAPABILITY data: keep waiting")
        << S::Capability << awaiting(startTls(), 1) << QByteArray("* CAPABILITY IMAP4rev1 STARTTLS\r\n") << none
        << none << S::Capability << O::Done << false << false;
    // The list is preset as if the untagged CAPABILITY line had been read before. The tagged OK
    // closes A1 and the next command takes A2.
    QTest::newRow("CAPABILITY done: STARTTLS")
        << S::Capability << awaiting(startTls(), 1, {"IMAP4REV1", "STARTTLS"}) << QByteArray("A1 OK done\r\n")
        << QByteArray("A2 STARTTLS\r\n") << QByteArray("A2 STARTTLS") << S::StartTls << O::Done << false << false;
    QTest::newRow("CAPABILITY done, no STARTTLS")
        << S::Capability << awaiting(startTls(), 1, {"IMAP4REV1"}) << QByteArray("A1 OK done\r\n") << none << none
        << S::Done << O::StartTlsNotOffered << false << false;
    // BAD gives Rejected, while a NO gives Refused in the rows further down, so the two can be
    // reported differently.
    QTest::newRow("CAPABILITY refused")
        << S::Capability << awaiting(startTls(), 1) << QByteArray("A1 BAD what\r\n") << none << none << S::Done
        << O::Rejected << false << false;
    // A1 is awaited. An answer with a different tag ends the dialogue and is not skipped.
    QTest::newRow("another tag")
        << S::Capability << awaiting(startTls(), 1) << QByteArray("A9 OK done\r\n") << none << none << S::Done
        << O::UnexpectedResponse << false << false;
    QTest::newRow("BYE while waiting")
        << S::Capability << awaiting(startTls(), 1) << QByteArray("* BYE shutting down\r\n") << none << none
        << S::Done << O::Bye << false << false;
    // A "+" is valid only while a literal waits to be sent, as in the test of the synchronising
    // literal below.
    QTest::newRow("continuation nobody asked for")
        << S::Capability << awaiting(startTls(), 1) << QByteArray("+ go on\r\n") << none << none << S::Done
        << O::UnexpectedResponse << false << false;
    // An untagged OK does not complete a command, so the state stays and A1 is still awaited.
    QTest::newRow("a notice in between")
        << S::Capability << awaiting(startTls(), 1) << QByteArray("* OK still here\r\n") << none << none
        << S::Capability << O::Done << false << false;
    // StartTls
    QTest::newRow("STARTTLS accepted: the handshake")
        << S::StartTls << awaiting(startTls(), 2) << QByteArray("A2 OK Begin TLS\r\n") << none << none << S::Tls
        << O::Done << true << false;
    // The outcome alone would not be enough: the empty send column shows that no login follows the
    // refusal.
    QTest::newRow("STARTTLS refused: never plain")
        << S::StartTls << awaiting(startTls(), 2) << QByteArray("A2 NO not now\r\n") << none << none << S::Done
        << O::Refused << false << false;
    QTest::newRow("STARTTLS not understood: never plain")
        << S::StartTls << awaiting(startTls(), 2) << QByteArray("A2 BAD unknown\r\n") << none << none << S::Done
        << O::Rejected << false << false;
    // CapabilitySecured
    QTest::newRow("secured: the login")
        << S::CapabilitySecured << awaiting(secured(), 3, {"IMAP4REV1", "AUTH=PLAIN"}) << QByteArray("A3 OK\r\n")
        << QByteArray("A4 LOGIN \"alice\" \"s3cret\"\r\n") << QByteArray("A4 LOGIN \"alice\" ****") << S::Login
        << O::Done << false << false;
    // LOGINDISABLED is looked at again in the list fetched over TLS, so securing the connection
    // does not override it.
    QTest::newRow("secured, LOGINDISABLED still")
        << S::CapabilitySecured << awaiting(secured(), 3, {"IMAP4REV1", "LOGINDISABLED"}) << QByteArray("A3 OK\r\n")
        << none << none << S::Done << O::LoginDisabled << false << false;
    // Inside a quoted string a quote and a backslash each take a backslash before them, so a"b\c
    // is sent as "a\"b\\c".
    QTest::newRow("password quoted with escapes")
        << S::CapabilitySecured << awaiting(withPassword(secured(), QStringLiteral("a\"b\\c")), 3, {"IMAP4REV1"})
        << QByteArray("A3 OK\r\n") << QByteArray("A4 LOGIN \"alice\" \"a\\\"b\\\\c\"\r\n")
        << QByteArray("A4 LOGIN \"alice\" ****") << S::Login << O::Done << false << false;
    // The count is in bytes, not characters: the password has four characters, but the a with two
    // dots takes two bytes in UTF-8, which makes 5. The plus sign says that the bytes follow
    // without waiting for the server.
    QTest::newRow("non-ASCII password as LITERAL+")
        << S::CapabilitySecured
        << awaiting(withPassword(secured(), QStringLiteral("p\u00e4ss")), 3, {"IMAP4REV1", "LITERAL+"})
        << QByteArray("A3 OK\r\n") << QByteArray("A4 LOGIN \"alice\" {5+}\r\np\xc3\xa4ss\r\n")
        << QByteArray("A4 LOGIN \"alice\" ****") << S::Login << O::Done << false << false;
    // A quoted string cannot hold a line break, so a literal is used: a, CR, LF and b are 4 bytes.
    // The last CR LF is outside the count and ends the command.
    QTest::newRow("password with a line break as a literal")
        << S::CapabilitySecured
        << awaiting(withPassword(secured(), QStringLiteral("a\r\nb")), 3, {"IMAP4REV1", "LITERAL+"})
        << QByteArray("A3 OK\r\n") << QByteArray("A4 LOGIN \"alice\" {4+}\r\na\r\nb\r\n")
        << QByteArray("A4 LOGIN \"alice\" ****") << S::Login << O::Done << false << false;
    // arg puts a NUL between a and b. Neither a quoted string nor an ordinary literal may carry
    // one, so the dialogue ends with nothing sent.
    QTest::newRow("password with NUL: not sent")
        << S::CapabilitySecured << awaiting(withPassword(secured(), QStringLiteral("a%1b").arg(QChar(0))), 3,
                                            {"IMAP4REV1"})
        << QByteArray("A3 OK\r\n") << none << none << S::Done << O::LoginNotSent << false << false;
    // Login
    QTest::newRow("login accepted with capabilities")
        << S::Login << awaiting(secured(), 4) << QByteArray("A4 OK [CAPABILITY IMAP4rev1 IDLE STATUS=SIZE] in\r\n")
        << none << none << S::Ready << O::Done << false << true;
    // A server may offer more after the login, so the list from before it is not relied on. The
    // state differs from the first Capability state, so that the answer leads to Ready and not to
    // another login.
    QTest::newRow("login accepted without: ask again")
        << S::Login << awaiting(secured(), 4, {"IMAP4REV1"}) << QByteArray("A4 OK in\r\n")
        << QByteArray("A5 CAPABILITY\r\n") << QByteArray("A5 CAPABILITY") << S::CapabilityLoggedIn << O::Done
        << false << false;
    QTest::newRow("login refused")
        << S::Login << awaiting(secured(), 4) << QByteArray("A4 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")
        << none << none << S::Done << O::Refused << false << false;
    // The tag is right, but the open bracket makes the line unreadable, and it must not pass as a
    // successful login.
    QTest::newRow("login: unreadable")
        << S::Login << awaiting(secured(), 4) << QByteArray("A4 OK [CAPABILITY IMAP4rev1\r\n") << none << none
        << S::Done << O::UnexpectedResponse << false << false;
    // Ready follows even though no list arrived, so a server that names nothing is not asked over
    // and over.
    QTest::newRow("capabilities after login: ready")
        << S::CapabilityLoggedIn << awaiting(secured(), 5) << QByteArray("A5 OK\r\n") << none << none << S::Ready
        << O::Done << false << true;
    // Logout
    QTest::newRow("LOGOUT's BYE")
        << S::Logout << awaiting(secured(), 6) << QByteArray("* BYE Logging out\r\n") << none << none << S::Logout
        << O::Done << false << false;
    // The tagged OK ends a logout. The BYE in the row above only announces it and leaves the state
    // as it is, whereas in the greeting and capability rows a BYE ends the dialogue with Bye.
    QTest::newRow("LOGOUT's OK: done")
        << S::Logout << awaiting(secured(), 6) << QByteArray("A6 OK Logout completed.\r\n") << none << none
        << S::Done << O::Done << false << false;
}

void ImapDialogueTest::moves()
{
    QFETCH(ImapState, state);
    QFETCH(ImapKnown, known);
    QFETCH(QByteArray, response);
    QFETCH(ImapState, next);
    // The raw bytes go through the real parser, so a row tests the parser and the move together.
    const ImapMove move = imapMove(state, parseImapResponse(response), known);
    QTEST(move.send, "send");
    QTEST(move.logged, "logged");
    QCOMPARE(move.next, next);
    // Until the dialogue is done the outcome has no meaning, and rows that go on carry O::Done
    // there as a filler.
    if (next == ImapState::Done)
        QTEST(move.outcome, "outcome");
    QTEST(move.startTls, "startTls");
    QTEST(move.ready, "ready");
    // The password never shows in a log line.
    QVERIFY(!move.logged.contains("s3cret"));
}

void ImapDialogueTest::securedForgetsWhatCameBefore()
{
    // RFC 9051 6.2.1: a STARTTLS injected with "LOGINDISABLED" stripped, or
    // capabilities made up in plain text, must not count after TLS.
    const ImapKnown before = awaiting(startTls(), 2, {"IMAP4REV1", "STARTTLS", "LITERAL+"});
    // The facts from before name tag 2 as awaited and three capabilities, LITERAL+ among them, and
    // none of the three may survive the handshake.
    const ImapMove move = imapSecured(before);
    QVERIFY(move.known.secured);
    QVERIFY(move.known.capabilities.isEmpty());
    // Cleared together with the list. Were it left set, the empty list would read as a server that
    // offers nothing.
    QVERIFY(!move.known.capabilitiesKnown);
    // Numbering runs on across the handshake: A2 was the STARTTLS, so this is A3 and not A1 again.
    QCOMPARE(move.send, QByteArray("A3 CAPABILITY\r\n"));
    QCOMPARE(move.next, ImapState::CapabilitySecured);
}

void ImapDialogueTest::logoutIsTaggedAndCounted()
{
    // Needs no response to act on. With 7 awaited the next number is 8, so the command is A8 and
    // the counter moves to 9, which keeps a later tag from repeating.
    const ImapMove move = imapLogout(awaiting(secured(), 7));
    QCOMPARE(move.send, QByteArray("A8 LOGOUT\r\n"));
    QCOMPARE(move.next, ImapState::Logout);
    QCOMPARE(move.known.nextTag, 9);
}

void ImapDialogueTest::loginWithSynchronisingLiteralWaitsForTheServer()
{
    // No LITERAL+: the password's bytes go only after the server's "+".
    const ImapKnown known = awaiting(withPassword(secured(), QStringLiteral("p\u00e4ss")), 3, {"IMAP4REV1"});
    // Without the plus, {5} announces the length and the command stops there. The password must
    // not be in these bytes.
    const ImapMove login = imapMove(ImapState::CapabilitySecured, parseImapResponse("A3 OK\r\n"), known);
    QCOMPARE(login.send, QByteArray("A4 LOGIN \"alice\" {5}\r\n"));
    QCOMPARE(login.next, ImapState::LoginPassword);
    // Goes on from login.known, which carries the awaited A4 into this step.
    const ImapMove go = imapMove(login.next, parseImapResponse("+ Ready\r\n"), login.known);
    // The password's five bytes and the line end that completes the command. They carry no tag,
    // since they are still part of A4.
    QCOMPARE(go.send, QByteArray("p\xc3\xa4ss\r\n"));
    QCOMPARE(go.next, ImapState::Login);
    // The continuation used up no tag, so the server's final answer is to A4.
    const ImapMove done = imapMove(go.next, parseImapResponse("A4 OK [CAPABILITY IMAP4rev1] in\r\n"), go.known);
    QVERIFY(done.ready);
    // Refused before the "+": the password never goes.
    const ImapMove refused = imapMove(login.next, parseImapResponse("A4 NO too long\r\n"), login.known);
    // This branches off the same login move a second time, which works because a move is a plain
    // value that later calls do not change.
    QCOMPARE(refused.next, ImapState::Done);
    QCOMPARE(refused.outcome, ImapOutcome::Refused);
    QVERIFY(refused.send.isEmpty());
}

void ImapDialogueTest::resolvesWhereAndHow_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("portOption"); // 0: none given
    QTest::addColumn<SecurityChoice>("choice");
    // When false, the columns after it are fillers that the test does not read.
    QTest::addColumn<bool>("imap");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<bool>("plainLogin");

    using C = SecurityChoice;
    using T = Transport;
    // The scheme alone settles that this is IMAP and gives port 143; Automatic then asks for
    // STARTTLS there.
    QTest::newRow("imap:// Automatic: 143 and STARTTLS")
        << "imap://mail.example.org" << 0 << C::Automatic << true << "mail.example.org" << 143 << T::StartTls << false;
    QTest::newRow("imaps://: 993 TLS") << "imaps://mail.example.org" << 0 << C::Automatic << true
                                       << "mail.example.org" << 993 << T::ImplicitTls << false;
    // The scheme is matched without regard to case, the brackets around the IPv6 address are taken
    // off, and a port that is not 993 gets STARTTLS.
    QTest::newRow("imap:// with a port") << "IMAP://[2001:db8::1]:1143" << 0 << C::Automatic << true << "2001:db8::1"
                                         << 1143 << T::StartTls << false;
    // Without a scheme the port decides: 993 names IMAP with TLS from the first byte, and 143 in
    // the next row names IMAP with STARTTLS.
    QTest::newRow("plain host, --port 993") << "mail.example.org" << 993 << C::Automatic << true
                                            << "mail.example.org" << 993 << T::ImplicitTls << false;
    QTest::newRow("plain host, --port 143") << "mail.example.org" << 143 << C::Automatic << true
                                            << "mail.example.org" << 143 << T::StartTls << false;
    // The port is written into the server text and not given as the option, and must lead to the
    // same target as --port 993.
    QTest::newRow("host:993") << "mail.example.org:993" << 0 << C::Automatic << true << "mail.example.org" << 993
                              << T::ImplicitTls << false;
    // The one row that allows a plain login: it takes the explicit choice None.
    QTest::newRow("None: plain, the login allowed") << "imap://mail.example.org" << 0 << C::None << true
                                                    << "mail.example.org" << 143 << T::Plain << true;
    // An explicit choice overrides what the port suggests, so TLS starts from the first byte while
    // the port stays 143.
    QTest::newRow("TLS chosen on 143") << "imap://mail.example.org" << 0 << C::Tls << true << "mail.example.org"
                                       << 143 << T::ImplicitTls << false;
    QTest::newRow("POP3 stays POP3") << "mail.example.org" << 110 << C::Automatic << false << "" << 0 << T::Plain
                                     << false;
    // Port 993 would name IMAP for a bare host, but a written scheme outweighs the port.
    QTest::newRow("pop3s:// stays POP3") << "pop3s://mail.example.org" << 993 << C::Automatic << false << "" << 0
                                         << T::Plain << false;
    // With neither scheme nor port there is nothing that names IMAP.
    QTest::newRow("no port: POP3") << "mail.example.org" << 0 << C::Automatic << false << "" << 0 << T::Plain
                                   << false;
}

void ImapDialogueTest::resolvesWhereAndHow()
{
    QFETCH(QString, server);
    QFETCH(int, portOption);
    QFETCH(SecurityChoice, choice);
    QFETCH(bool, imap);
    // The table's 0 becomes an empty optional, so that "no port given" reaches the functions as
    // such and not as port number 0.
    const std::optional<quint16> port = portOption ? std::optional<quint16>(quint16(portOption)) : std::nullopt;
    QCOMPARE(namesImap(server, port), imap);
    // imapTarget is asked only about servers that namesImap has accepted.
    if (!imap)
        return;
    const ImapTarget target = imapTarget(server, port, choice);
    QVERIFY(!target.problem);
    QTEST(target.host, "host");
    // The column was declared as int, and QTEST needs the same type on both sides, hence the
    // conversion from the port's own type.
    QTEST(int(target.port), "port");
    QTEST(target.transport, "transport");
    QTEST(target.plainLoginAllowed, "plainLogin");
}

// Runs with a QCoreApplication, so this test needs no display.
QTEST_GUILESS_MAIN(ImapDialogueTest)
#include "tst_imap_dialogue.moc"
