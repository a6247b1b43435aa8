// The mailbox check secured, without a window: against a real Dovecot that
// takes logins only over TLS (implicit TLS on its POP3S port, STLS on its
// plain port, a plain login refused), its certificate faults (no user name
// or password sent; the exception for that certificate then works), and
// scripted servers for what Dovecot will not do on demand (no STLS, a
// refused STLS, a hang-up, silence or garbage where TLS is expected).

#include "CheckEmailPanel.h"
#include "FreePort.h"
#include "Pop3CheckHarness.h"
#include "Pop3SessionRecorder.h"
#include "Pop3Script.h"
#include "ScriptedServer.h"
#include "SecureMailServer.h"
#include "TestCertificates.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QtTest>

#include <map>
#include <memory>

using Failure = Pop3Outcome;
// addColumn and QFETCH look their type up in Qt's meta-type system, so the custom column types are
// declared here. Failure is an alias of Pop3Outcome, so this one declaration serves the Failure
// columns too.
Q_DECLARE_METATYPE(Pop3Outcome)
Q_DECLARE_METATYPE(SecurityChoice)
Q_DECLARE_METATYPE(TestCertificates::Kind)
Q_DECLARE_METATYPE(QSslError::SslError)

using namespace Pop3Script;

namespace {

// These constants are compared with whole log lines, so a change of wording in the log has to be
// made here as well.
const QString logCapa = QStringLiteral("Server Command: CAPA");
const QString logStls = QStringLiteral("Server Command: STLS");
// Expected twice in the same rows: as a line of the log and as the reason of the failure.
const QString noStls = QStringLiteral("The POP3 server does not offer STLS, so the connection cannot be secured; "
                                      "no user name or password was sent.");

// Greeting and CAPA, with these capability lines.
Script capaOffering(const QByteArray &lines)
{
    // The last expect() waits for the client's line after the list. What a row appends to this
    // script is therefore the answer to STLS, or nothing but silence when STLS must not come.
    return {send(kGreeting), expect(), send("+OK Capability list follows\r\n" + lines + ".\r\n"), expect()};
}

// The index of the first log line that starts with prefix, or -1.
int lineStarting(const QStringList &log, const QString &prefix)
{
    // The index matters as much as the find: the tests compare two indexes to prove the order of
    // log lines. A caller that does so has to rule out -1, which would count as earlier than any
    // line.
    for (int i = 0; i < log.size(); ++i) {
        if (log.at(i).startsWith(prefix))
            return i;
    }
    return -1;
}

// Looks for the command names alone, so it needs neither the user name nor the password and works
// on an unmasked log too.
bool userOrPassLogged(const QStringList &log)
{
    return lineStarting(log, QStringLiteral("Server Command: USER")) >= 0
           || lineStarting(log, QStringLiteral("Server Command: PASS")) >= 0;
}

} // namespace

// Qt Test runs each private slot, once per row where a slot of the same name ending in _data
// exists. The scripted tests make a fresh server per row; the Dovecot tests share the certificates
// and one server per kind of certificate, so they must not rely on a server's log being empty.
class TestPop3Security : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Scripted faults.
    void securingFaultsEndTheCheckBeforeAnyLogin_data();
    void securingFaultsEndTheCheckBeforeAnyLogin();
    void capabilityListIsReadUpToItsEnd_data();
    void capabilityListIsReadUpToItsEnd();
    void securityFollowsPortSchemeAndChoice_data();
    void securityFollowsPortSchemeAndChoice();
    void automaticWithoutStlsLogsInPlainAndSaysSo_data();
    void automaticWithoutStlsLogsInPlainAndSaysSo();

    // Dovecot with TLS.
    void secureCheckReadsTheMailbox_data();
    void secureCheckReadsTheMailbox();
    void plaintextLoginIsRefusedAndExplained();
    void badCertificateStopsBeforeLoginUntilTrusted_data();
    void badCertificateStopsBeforeLoginUntilTrusted();

private:
    // Starts the server for this kind at the first request and returns the same one afterwards.
    // The reference stays valid when other kinds are added, as the map holds pointers.
    SecureMailServer &server(TestCertificates::Kind kind);
    TlsTrust trustingTheTestCa() const;

    // Declared before m_servers, so it is destroyed after the servers that were made with it.
    TestCertificates m_certificates;
    // Stays false until make() succeeds. The Dovecot tests check it first; the scripted ones don't
    // need it.
    bool m_certificatesMade = false;
    std::map<TestCertificates::Kind, std::unique_ptr<SecureMailServer>> m_servers;
};

void TestPop3Security::initTestCase()
{
    // The result is kept, not verified here: a failure in initTestCase would make Qt Test skip the
    // scripted tests as well, which run without certificates.
    m_certificatesMade = m_certificates.make();
}

SecureMailServer &TestPop3Security::server(TestCertificates::Kind kind)
{
    // operator[] puts an empty pointer in the map for a new kind, which is how the next test
    // recognises a first request.
    auto &slot = m_servers[kind];
    if (!slot) {
        // The object stays in the map even if the start below fails. Later requests then don't try
        // again but get the same server with its reason.
        slot = std::make_unique<SecureMailServer>(m_certificates, kind);
        // POP3 only: the submission relay is never used here.
        if (!slot->start(freeLoopbackPort()))
            qWarning("%s", qPrintable(slot->why()));
    }
    // Also returned after a failed start, so each caller has to check that why() is empty before
    // using the server.
    return *slot;
}

TlsTrust TestPop3Security::trustingTheTestCa() const
{
    // Trusts the test authority in addition to the defaults and holds no exceptions. The good
    // certificate passes with this alone; the tests of faulty ones add exceptions to their own
    // settings.
    TlsTrust trust;
    trust.extraRoots = m_certificates.caCertificates();
    return trust;
}

// ----- Scripted faults ----------------------------------------------------

void TestPop3Security::securingFaultsEndTheCheckBeforeAnyLogin_data()
{
    QTest::addColumn<SecurityChoice>("security");
    QTest::addColumn<Script>("script");
    // Command lines the client must send, in order and without line ends. An empty list means that
    // no command may come before the failure.
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QStringList>("log"); // the log's lines that are not socket errors
    QTest::addColumn<Failure>("failure");
    // An empty string fits any reason, since startsWith("") is true; the test separately demands
    // that there is one.
    QTest::addColumn<QString>("reason"); // the start of the reason

    const auto stls = SecurityChoice::StartTls;
    const auto tls = SecurityChoice::Tls;
    // Each step sends 4 lines of 2 + 998 + 2 = 1002 bytes, that is 4008 bytes. After 16 steps the
    // list has 64128 bytes, and the 17th takes it to 68136, past the limit of 65536. The 20 pauses
    // add up to about 100 ms, well below the reply limit of 500 ms, so it is the size that ends
    // the check and not the time.
    Script endlessCapabilities{send(kGreeting), expect(), send("+OK\r\n")};
    // In small pieces, so that the lines are read as they come.
    for (int i = 0; i < 20; ++i)
        endlessCapabilities << send(("X-" + QByteArray(998, 'C') + "\r\n").repeated(4)) << Step::pause(5);
    // The 0.5 seconds are the 500 passed to settingsFor in the test; the two have to change
    // together.
    const QString handshakeSilence =
        QStringLiteral("The TLS handshake with the POP3 server did not finish within 0.5 seconds.");

    // The server offers ways to log in, USER and SASL PLAIN, yet with STARTTLS chosen the client
    // must stop after CAPA instead of using them.
    QTest::newRow("STLS not offered")
        << stls << capaOffering("USER\r\nSASL PLAIN\r\nUIDL\r\n") + Script{Step::silence()}
        << QList<QByteArray>{"CAPA"} << QStringList{logCapa, noStls} << Failure::StlsNotOffered << noStls;
    // An older server without CAPA: no error of its own, but no STLS either.
    QTest::newRow("CAPA refused: no STLS either")
        << stls << Script{send(kGreeting), expect(), send("-ERR unknown command\r\n"), Step::silence()}
        << QList<QByteArray>{"CAPA"} << QStringList{logCapa, noStls} << Failure::StlsNotOffered << noStls;
    // The server's own -ERR line is quoted in the reason, while the log just names the command
    // that failed.
    QTest::newRow("STLS refused")
        << stls << capaOffering("STLS\r\nUSER\r\n") + Script{send("-ERR TLS not available now\r\n"), Step::silence()}
        << QList<QByteArray>{"CAPA", "STLS"} << QStringList{logCapa, logStls, "Error with command: STLS"}
        << Failure::StlsRefused << "The POP3 server refused to secure the connection: -ERR TLS not available now";
    // Left to Automatic, a server that offers STLS is held to it: a refusal
    // or a broken handshake ends the check, never a fall back to plain.
    QTest::newRow("Automatic: STLS offered, then refused")
        << SecurityChoice::Automatic
        << capaOffering("STLS\r\nUSER\r\n") + Script{send("-ERR TLS not available now\r\n"), Step::silence()}
        << QList<QByteArray>{"CAPA", "STLS"} << QStringList{logCapa, logStls, "Error with command: STLS"}
        << Failure::StlsRefused << "The POP3 server refused to secure the connection: -ERR TLS not available now";
    // The +OK has already been given, so this is a failed handshake (Tls) and no longer a refused
    // STLS.
    QTest::newRow("Automatic: STLS offered, hang-up mid-handshake")
        << SecurityChoice::Automatic << capaOffering("STLS\r\n") + Script{send("+OK Begin TLS\r\n"), Step::hangUp()}
        << QList<QByteArray>{"CAPA", "STLS"} << QStringList{logCapa, logStls} << Failure::Tls
        << "The server closed the connection during the TLS handshake.";
    // The pause gives the client time to read the +OK and begin its handshake. Sent at once, both
    // lines could reach it in a single read. The reason is left open here, as an empty string fits
    // any text.
    QTest::newRow("Automatic: STLS offered, garbage instead of TLS")
        << SecurityChoice::Automatic
        << capaOffering("STLS\r\n")
               + Script{send("+OK Begin TLS\r\n"), Step::pause(100), send("+OK this is not TLS at all\r\n"),
                        Step::silence()}
        << QList<QByteArray>{"CAPA", "STLS"} << QStringList{logCapa, logStls} << Failure::Tls << "";
    // A reply of unknown form must not be taken for a yes: no handshake follows, and the odd line
    // itself becomes the reason.
    QTest::newRow("STLS answered with neither +OK nor -ERR")
        << stls << capaOffering("STLS\r\n") + Script{send("220 ready\r\n"), Step::silence()}
        << QList<QByteArray>{"CAPA", "STLS"}
        << QStringList{logCapa, logStls, "Unexpected data from POP3 server.", "Data: 220 ready"}
        << Failure::UnexpectedReply << "220 ready";
    // The same hang-up as in the Automatic row above, now with STARTTLS chosen: both choices must
    // end alike.
    QTest::newRow("hang-up mid-handshake after STLS")
        << stls << capaOffering("STLS\r\n") + Script{send("+OK Begin TLS\r\n"), Step::hangUp()}
        << QList<QByteArray>{"CAPA", "STLS"} << QStringList{logCapa, logStls} << Failure::Tls
        << "The server closed the connection during the TLS handshake.";
    // Silence counts as TimedOut, not as Tls, and its text names the handshake. It differs from
    // the text for a command without a reply, as in the silent CAPA row.
    QTest::newRow("silence mid-handshake after STLS")
        << stls << capaOffering("STLS\r\n") + Script{send("+OK Begin TLS\r\n"), Step::silence()}
        << QList<QByteArray>{"CAPA", "STLS"} << QStringList{logCapa, logStls, handshakeSilence}
        << Failure::TimedOut << handshakeSilence;
    QTest::newRow("garbage instead of TLS after STLS")
        << stls
        << capaOffering("STLS\r\n")
               + Script{send("+OK Begin TLS\r\n"), Step::pause(100), send("+OK this is not TLS at all\r\n"),
                        Step::silence()}
        << QList<QByteArray>{"CAPA", "STLS"} << QStringList{logCapa, logStls} << Failure::Tls << "";
    // Here the time runs out before STLS is even sent, so the general reply text is expected and
    // CAPA is the one command on the wire.
    QTest::newRow("silent CAPA")
        << stls << Script{send(kGreeting), expect(), Step::silence()} << QList<QByteArray>{"CAPA"}
        << QStringList{logCapa, "No reply from the POP3 server within 0.5 seconds."} << Failure::TimedOut
        << "No reply from the POP3 server within 0.5 seconds.";
    // The list never reaches its closing dot, so without a limit on its size the client would go
    // on collecting it.
    QTest::newRow("capability list without end")
        << stls << endlessCapabilities
        << QList<QByteArray>{"CAPA"}
        << QStringList{logCapa, "The POP3 server sent a capability list of more than 65536 bytes."}
        << Failure::Overlong << "The POP3 server sent a capability list of more than 65536 bytes.";

    // Implicit TLS: the server must start the handshake's answer at once.
    QTest::newRow("implicit TLS: a plain greeting instead of TLS")
        << tls << Script{send(kGreeting), Step::silence()} << QList<QByteArray>{} << QStringList{} << Failure::Tls
        << "";
    // The pause holds the connection open for 100 ms, so that the hang-up falls into the handshake
    // and not into the connecting.
    QTest::newRow("implicit TLS: hang-up before the handshake")
        << tls << Script{Step::pause(100), Step::hangUp()} << QList<QByteArray>{} << QStringList{} << Failure::Tls
        << "The server closed the connection during the TLS handshake.";
    // No command goes out, so the log holds nothing but the timeout. The client's handshake bytes
    // do reach the server, but they are not a command line.
    QTest::newRow("implicit TLS: silence")
        << tls << Script{Step::silence()} << QList<QByteArray>{} << QStringList{handshakeSilence} << Failure::TimedOut
        << handshakeSilence;
}

// Runs one check against the scripted server and looks at it from three sides: the result, the
// client's log, and the bytes the server really received. The last is the proof that no login went
// out, since a log could leave something unsaid.
void TestPop3Security::securingFaultsEndTheCheckBeforeAnyLogin()
{
    QFETCH(SecurityChoice, security);
    QFETCH(Script, script);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QStringList, log);
    QFETCH(Failure, failure);
    QFETCH(QString, reason);

    ScriptedServer server(script);
    // The 500 is the reply limit in milliseconds. It keeps the silent rows short and appears as
    // 0.5 seconds in the expected texts.
    RecordedCheck check(settingsFor(QStringLiteral("127.0.0.1"), server.portText(), security, kUser, kPassword, 500));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(check.run());
    // Within the one reply limit of the step that failed, and a margin.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));

    const Pop3Result &result = check.results.first();
    QVERIFY2(result.outcome == failure, qPrintable(check.maskedLog().join(u'|') + QString::number(clock.elapsed())));
    QVERIFY2(checkFailureReason(result).startsWith(reason), qPrintable(checkFailureReason(result)));
    // Needed for the rows with an empty expected reason, which the startsWith check above lets
    // through whatever the text is.
    QVERIFY(!checkFailureReason(result).isEmpty());
    // -1 means that no count was read; 0 would claim an empty mailbox.
    QCOMPARE(result.messageCount, qint64(-1));
    // None of these faults is about a certificate, so none may be reported as one that the user
    // could choose to trust.
    QVERIFY(!result.untrustedCertificate());
    // Socket error lines are left out because their numbers and texts come from the system and the
    // TLS library. The lines that remain must match exactly and in order.
    QStringList ownLines;
    for (const QString &line : check.maskedLog()) {
        if (!line.startsWith(QStringLiteral("Error Number: \t")) && !line.startsWith(QStringLiteral(" Error Text: \t")))
            ownLines << line;
    }
    QCOMPARE(ownLines, log);
    // The progress has to return to 0 after a failure, just as it does at the end of a successful
    // check.
    QCOMPARE(check.progress.last(), 0);
    // No user name or password before a secured connection, and the
    // connection is closed.
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    // Rebuilds the wire form of the expected commands: CAPA and STLS become "CAPA\r\nSTLS\r\n".
    QByteArray commands;
    for (const QByteArray &line : sent)
        commands += line + "\r\n";
    // What follows the commands, if anything, is the start of a handshake.
    QVERIFY2(server.received().startsWith(commands), server.received().left(200).toHex().constData());
    // An exact match is possible only where no handshake was begun. Tls rows may have handshake
    // bytes after the commands, and so may TimedOut rows, such as silence after STLS; for these
    // the prefix check above has to do.
    if (security != SecurityChoice::Tls && failure != Failure::Tls && failure != Failure::TimedOut)
        QCOMPARE(server.received(), commands);
    QVERIFY(!server.received().contains("USER"));
    // Searches the raw bytes, so the password would also be found outside a command line.
    QVERIFY(!server.received().contains(kPassword.toUtf8()));
}

void TestPop3Security::capabilityListIsReadUpToItsEnd_data()
{
    QTest::addColumn<Script>("answer"); // after the greeting and CAPA
    // Tells whether the client must have understood the list as offering STLS.
    QTest::addColumn<bool>("stlsSent");

    QTest::newRow("in one piece") << Script{send("+OK\r\nUSER\r\nSTLS\r\n.\r\n")} << true;
    // The list can arrive cut at any place, even between \r and \n, so the client has to put lines
    // together before judging them.
    QTest::newRow("byte by byte") << Script{Step::sendBytewise("+OK\r\nSTLS\r\n.\r\n", 2)} << true;
    // Both the +OK and the capability are in lower case here and must still be recognised.
    QTest::newRow("in lower case") << Script{send("+ok\r\nstls\r\n.\r\n")} << true;
    // When the first piece has been read, STLS is still missing. A client that judged the list
    // before the closing dot would wrongly report that STLS is not offered.
    QTest::newRow("STLS after a pause, the end later")
        << Script{send("+OK\r\nUSER\r\n"), Step::pause(100), send("STLS\r\n"), Step::pause(100), send(".\r\n")} << true;
    // A line starting with a dot and more is content (RFC 1939 3), not the end.
    QTest::newRow("a dot-stuffed line is not the end")
        << Script{send("+OK\r\n..\r\nSTLS\r\n.\r\n")} << true;
    // STLS counts only as the capability itself. As an argument of X-NOTE or SASL it is no offer,
    // so the check must end after CAPA.
    QTest::newRow("STLS only as a word inside another line")
        << Script{send("+OK\r\nX-NOTE use STLS\r\nSASL STLS\r\n.\r\n")} << false;
}

// Tells from the client's next step how it read the list: STLS on the wire means the offer was
// seen, CAPA alone means it was not.
void TestPop3Security::capabilityListIsReadUpToItsEnd()
{
    QFETCH(Script, answer);
    QFETCH(bool, stlsSent);

    // STLS, if sent, is refused: that is enough to tell it was sent.
    ScriptedServer server(Script{send(kGreeting), expect()} + answer
                          + Script{expect(), send("-ERR not today\r\n"), Step::silence()});
    RecordedCheck check(settingsFor(QStringLiteral("127.0.0.1"), server.portText(), SecurityChoice::StartTls));
    QVERIFY(check.run());
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    QCOMPARE(server.receivedLines(), stlsSent ? (QList<QByteArray>{"CAPA", "STLS"}) : QList<QByteArray>{"CAPA"});
    // The outcome has to agree with the wire: the scripted -ERR gives StlsRefused if STLS was
    // sent, otherwise the check ends with StlsNotOffered.
    QCOMPARE(check.results.first().outcome, stlsSent ? Failure::StlsRefused : Failure::StlsNotOffered);
}

void TestPop3Security::securityFollowsPortSchemeAndChoice_data()
{
    // The port is known only once the scripted server listens, so the rows hold %1 and the test
    // fills it in.
    QTest::addColumn<QString>("server"); // %1: the scripted server's port
    QTest::addColumn<QString>("portField");
    QTest::addColumn<SecurityChoice>("security");
    // An empty list stands for TLS from the first byte, where no command line can be read.
    QTest::addColumn<QList<QByteArray>>("sent");

    const QList<QByteArray> plain{"USER alice"};
    const QList<QByteArray> startTls{"CAPA"};
    // Automatic on a plain port asks CAPA; the server refuses it, so USER follows.
    const QList<QByteArray> askedFirst{"CAPA", "USER alice"};
    QTest::newRow("port field, Automatic: CAPA first") << "127.0.0.1" << "%1" << SecurityChoice::Automatic
                                                       << askedFirst;
    // The scripted server listens on the port in the server field, so the check reaches it only if
    // port 1 from the other field is ignored.
    QTest::newRow("port in the server field wins over a wrong port field")
        << "127.0.0.1:%1" << "1" << SecurityChoice::Automatic << askedFirst;
    // 110 in the port field has to give way to the port in the address, just as the 1 does in the
    // row above.
    QTest::newRow("pop3:// with a port") << "pop3://127.0.0.1:%1" << "110" << SecurityChoice::Automatic
                                         << askedFirst;
    // With None the user name goes out without a CAPA before it, so the client does not even ask
    // whether STLS is offered.
    QTest::newRow("None: plain, nothing asked") << "127.0.0.1" << "%1" << SecurityChoice::None << plain;
    // The refused CAPA ends the check here, whereas under Automatic the same refusal is followed
    // by USER.
    QTest::newRow("STARTTLS: CAPA before anything") << "127.0.0.1" << "%1" << SecurityChoice::StartTls << startTls;
    // TLS from the first byte: the client's ClientHello, not a command line.
    QTest::newRow("pop3s:// with a port: TLS first")
        << "pop3s://127.0.0.1:%1" << "110" << SecurityChoice::Automatic << QList<QByteArray>{};
    // The choice alone asks for TLS here, as the address has no scheme and the port is an
    // arbitrary one.
    QTest::newRow("SSL/TLS chosen: TLS first") << "127.0.0.1" << "%1" << SecurityChoice::Tls << QList<QByteArray>{};
}

void TestPop3Security::securityFollowsPortSchemeAndChoice()
{
    QFETCH(QString, server);
    QFETCH(QString, portField);
    QFETCH(SecurityChoice, security);
    QFETCH(QList<QByteArray>, sent);

    // The greeting, then a refusal of whatever line comes first.
    ScriptedServer scripted({send(kGreeting), expect(), send("-ERR stop here\r\n"), expect(), Step::silence()});
    const QString port = scripted.portText();
    RecordedCheck check(settingsFor(QString(server).replace(QStringLiteral("%1"), port),
                                    QString(portField).replace(QStringLiteral("%1"), port), security, kUser,
                                    kPassword, 500));
    QVERIFY(check.run());
    QTRY_VERIFY_WITH_TIMEOUT(scripted.clientClosed(), 5000);
    if (sent.isEmpty()) {
        // A TLS ClientHello starts with the handshake record type 22.
        QVERIFY(scripted.received().startsWith('\x16'));
        // The server has sent its plain greeting where the client waits for TLS, so the handshake
        // must fail.
        QCOMPARE(check.results.first().outcome, Failure::Tls);
    } else {
        // Just the lines sent matter in these rows. The outcome is not compared, as the script
        // cuts each check short in its own way.
        QCOMPARE(scripted.receivedLines(), sent);
    }
}

void TestPop3Security::automaticWithoutStlsLogsInPlainAndSaysSo_data()
{
    QTest::addColumn<Script>("capaAnswer");
    // Two ways of not offering STLS, a refused CAPA and a list without it, must lead to the same
    // plain login.
    QTest::newRow("an older server: CAPA unknown") << Script{send("-ERR unknown command\r\n")};
    QTest::newRow("capabilities without STLS") << Script{send("+OK\r\nUSER\r\nUIDL\r\n.\r\n")};
}

void TestPop3Security::automaticWithoutStlsLogsInPlainAndSaysSo()
{
    QFETCH(Script, capaAnswer);
    // After the answer to CAPA, the four expect() steps stand for USER, PASS, STAT and QUIT, each
    // followed by its reply.
    ScriptedServer server(Script{send(kGreeting), expect()} + capaAnswer
                          + Script{expect(), send("+OK\r\n"), expect(), send("+OK in\r\n"), expect(),
                                   send("+OK 2 320\r\n"), expect(), send("+OK bye\r\n"), Step::hangUp()});
    RecordedCheck check(settingsFor(QStringLiteral("127.0.0.1"), server.portText(), SecurityChoice::Automatic));
    QVERIFY(check.run());

    const Pop3Result &result = check.results.first();
    QCOMPARE(result.outcome, Failure::Checked);
    // The 2 is the first number of the scripted "+OK 2 320".
    QCOMPARE(result.messageCount, qint64(2));
    // Marks in the result itself that the login went out in plain, so a caller need not search the
    // log for it.
    QVERIFY(result.loginUnencrypted);
    // The order counts: the warning has to stand before USER, not after the login.
    QCOMPARE(check.maskedLog(),
             (QStringList{logCapa,
                          "The POP3 server does not offer STLS: the user name and password go unencrypted.",
                          logUser, logPass, logStat, "Server Reply: +OK 2 320", logQuit}));
    // The same steps as in the checks over TLS below: the additional CAPA must not add a step to
    // the progress.
    QCOMPARE(check.progress, (QList<int>{20, 40, 60, 80, 100, 0}));
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    QCOMPARE(maskedLines(server.receivedLines(), kPassword),
             (QStringList{"CAPA", "USER alice", "PASS <password>", "STAT", "QUIT"}));
}

// ----- Dovecot with TLS ---------------------------------------------------

void TestPop3Security::secureCheckReadsTheMailbox_data()
{
    // Chooses how the settings are put together in the test; a value other than pop3s, tls-choice
    // or stls is taken as Automatic on the plain port.
    QTest::addColumn<QString>("how"); // pop3s, tls-choice, stls
    QTest::addColumn<QStringList>("commands");

    const QString user = QStringLiteral("Server Command: USER tester");
    // With TLS from the first byte there is no CAPA at all, so the login comes first.
    QTest::newRow("pop3s:// on the POP3S port") << "pop3s" << QStringList{user, logPass, logStat, logQuit};
    QTest::newRow("SSL/TLS chosen, port field") << "tls-choice" << QStringList{user, logPass, logStat, logQuit};
    // Dovecot offers PIPELINING before TLS, so CAPA is asked again over TLS
    // (RFC 2595 4: what it said before is forgotten), and the pairs follow.
    QTest::newRow("STARTTLS chosen: STLS on the plain port")
        << "stls" << QStringList{logCapa, logStls, logCapa, user, logPass, logStat, logQuit};
    // The same commands as with STARTTLS chosen: once the server offers STLS, Automatic must take
    // the same path.
    QTest::newRow("Automatic on the plain port: STLS, as the server offers it")
        << "automatic" << QStringList{logCapa, logStls, logCapa, user, logPass, logStat, logQuit};
}

void TestPop3Security::secureCheckReadsTheMailbox()
{
    QVERIFY2(m_certificatesMade, qPrintable(m_certificates.why()));
    QFETCH(QString, how);
    QFETCH(QStringList, commands);
    SecureMailServer &dovecot = server(TestCertificates::Good);
    // server() returns an object even if Dovecot did not start; its reason is shown here instead
    // of a puzzling connection error later.
    QVERIFY2(dovecot.why().isEmpty(), qPrintable(dovecot.why()));

    // The pop3s address carries its own port, which has to win over the 110 in the port field. The
    // limit is 10000 ms here, as a real server may need longer than a scripted one.
    Pop3Settings settings;
    if (how == u"pop3s")
        settings = settingsFor(QStringLiteral("pop3s://%1:%2").arg(dovecot.host()).arg(dovecot.pop3sPort()),
                               QStringLiteral("110"), SecurityChoice::Automatic, dovecot.user(), dovecot.password(),
                               10000);
    else if (how == u"tls-choice")
        settings = settingsFor(dovecot.host(), QString::number(dovecot.pop3sPort()), SecurityChoice::Tls,
                               dovecot.user(), dovecot.password(), 10000);
    else
        settings = settingsFor(dovecot.host(), QString::number(dovecot.pop3Port()),
                               how == u"stls" ? SecurityChoice::StartTls : SecurityChoice::Automatic, dovecot.user(),
                               dovecot.password(), 10000);
    // The good certificate comes from the test authority, which the system does not know, so
    // without this the check would stop at the certificate.
    settings.tlsTrust = trustingTheTestCa();
    RecordedCheck check(settings);
    QVERIFY(check.run());

    const Pop3Result &result = check.results.first();
    QVERIFY2(result.outcome == Failure::Checked, qPrintable(check.maskedLog().join(u'\n')));
    QCOMPARE(result.messageCount, qint64(3));
    QCOMPARE(result.mailboxSize, qint64(4096));
    QCOMPARE(check.progress, (QList<int>{20, 40, 60, 80, 100, 0}));

    const QStringList log = check.maskedLog();
    // Only the commands are compared as a list; replies and the line about TLS are looked at
    // separately.
    QStringList sentCommands;
    for (const QString &line : log) {
        if (line.startsWith(QStringLiteral("Server Command: ")))
            sentCommands << line;
    }
    QCOMPARE(sentCommands, commands);
    // One line names the protocol and cipher, before the user name goes out.
    const int secured = lineStarting(log, QStringLiteral("Connection secured with TLSv1."));
    QVERIFY2(secured >= 0, qPrintable(log.join(u'\n')));
    QCOMPARE(log.count(log.at(secured)), 1);
    // Accepts, for example, "Connection secured with TLSv1.3, TLS_AES_256_GCM_SHA384". An older
    // version, a missing cipher or any text after it fails.
    QVERIFY2(QRegularExpression(QStringLiteral("^Connection secured with TLSv1\\.[23], \\S+$"))
                 .match(log.at(secured))
                 .hasMatch(),
             qPrintable(log.at(secured)));
    // A missing USER line gives -1 and fails here as well, because secured is at least 0.
    QVERIFY(secured < lineStarting(log, QStringLiteral("Server Command: USER")));
    // The other two rows log no STLS, and their index of -1 would make this comparison true
    // without proving anything.
    if (how == u"stls" || how == u"automatic")
        QVERIFY(lineStarting(log, logStls) < secured);
    QVERIFY(!result.loginUnencrypted);
    QVERIFY(!check.passwordShown());
}

// Uses the same Dovecot as the secured checks but sets no tlsTrust, since with None there is no
// handshake and no certificate to judge.
void TestPop3Security::plaintextLoginIsRefusedAndExplained()
{
    QVERIFY2(m_certificatesMade, qPrintable(m_certificates.why()));
    SecureMailServer &dovecot = server(TestCertificates::Good);
    QVERIFY2(dovecot.why().isEmpty(), qPrintable(dovecot.why()));

    // "None": plain, as chosen, although the server offers STLS.
    RecordedCheck check(settingsFor(dovecot.host(), QString::number(dovecot.pop3Port()), SecurityChoice::None,
                                    dovecot.user(), dovecot.password(), 10000));
    QVERIFY(check.run());

    const Pop3Result &result = check.results.first();
    QCOMPARE(result.outcome, Failure::Refused);
    // The reason begins with the server's own reply, so the user reads Dovecot's explanation and
    // not a general text.
    QVERIFY2(checkFailureReason(result).startsWith(QStringLiteral("-ERR")), qPrintable(checkFailureReason(result)));
    QVERIFY2(checkFailureReason(result).contains(QStringLiteral("Plaintext authentication disallowed")), qPrintable(checkFailureReason(result)));
    // Sets this refusal apart from a wrong password, which would be Refused too.
    QVERIFY(result.plaintextLoginRefused);
    QCOMPARE(result.messageCount, qint64(-1));
    // -1, no such line: the client must not have switched to TLS on its own.
    QVERIFY(lineStarting(check.log, QStringLiteral("Connection secured")) < 0);
    QVERIFY(!check.passwordShown());
}

void TestPop3Security::badCertificateStopsBeforeLoginUntilTrusted_data()
{
    QTest::addColumn<TestCertificates::Kind>("kind");
    // One certificate can have several faults at once, so the test asks whether this one is among
    // them.
    QTest::addColumn<QSslError::SslError>("error"); // among the reasons
    QTest::addColumn<bool>("stls");

    // The self-signed certificate is tried both ways, since the handshake begins from a different
    // state after STLS.
    QTest::newRow("self-signed, implicit TLS")
        << TestCertificates::SelfSigned << QSslError::SelfSignedCertificate << false;
    QTest::newRow("self-signed, STLS") << TestCertificates::SelfSigned << QSslError::SelfSignedCertificate << true;
    QTest::newRow("expired, implicit TLS") << TestCertificates::Expired << QSslError::CertificateExpired << false;
    QTest::newRow("wrong name, STLS") << TestCertificates::WrongName << QSslError::HostNameMismatch << true;
}

// Checks the same server three times: without an exception, with one for another certificate, and
// with one for the certificate it really shows. Only the last may log in.
void TestPop3Security::badCertificateStopsBeforeLoginUntilTrusted()
{
    QVERIFY2(m_certificatesMade, qPrintable(m_certificates.why()));
    QFETCH(TestCertificates::Kind, kind);
    QFETCH(QSslError::SslError, error);
    QFETCH(bool, stls);
    SecureMailServer &dovecot = server(kind);
    QVERIFY2(dovecot.why().isEmpty(), qPrintable(dovecot.why()));

    const auto port = QString::number(stls ? dovecot.pop3Port() : dovecot.pop3sPort());
    Pop3Settings settings = settingsFor(dovecot.host(), port,
                                        stls ? SecurityChoice::StartTls : SecurityChoice::Tls, dovecot.user(),
                                        dovecot.password(), 10000);
    settings.tlsTrust = trustingTheTestCa();

    // The rows with the same kind share a server, and the last check of an earlier row logged in
    // successfully. Only what the log gains from here on may be searched for a login.
    const qsizetype dovecotLogBefore = dovecot.log().size();
    RecordedCheck refused(settings);
    QVERIFY(refused.run());
    const Pop3Result &result = refused.results.first();
    QCOMPARE(result.outcome, Failure::Tls);
    QVERIFY(result.untrustedCertificate());
    // Host and certificate in the result are what the exception further down is made of, so both
    // must be exactly those of the server.
    QCOMPARE(result.host, dovecot.host());
    QCOMPARE(result.certificate, m_certificates.certificate(kind));
    QList<QSslError::SslError> reasons;
    for (const QSslError &each : result.certificateErrors)
        reasons << each.error();
    QVERIFY2(reasons.contains(error), qPrintable(checkFailureReason(result)));
    QVERIFY2(checkFailureReason(result).startsWith(QStringLiteral("The certificate of 127.0.0.2 was not accepted: ")),
             qPrintable(checkFailureReason(result)));
    QCOMPARE(result.messageCount, qint64(-1));
    QVERIFY2(!userOrPassLogged(refused.log), qPrintable(refused.maskedLog().join(u'\n')));
    // The same claim from the server's side: Dovecot must not have logged this user since the
    // check began.
    QVERIFY(!dovecot.log().mid(dovecotLogBefore).contains(QStringLiteral("user=<tester>")));

    // A certificate trusted for another one changes nothing.
    Pop3Settings otherCertificate = settings;
    // The host is right but the digest belongs to the good certificate, so a match on the host
    // alone would wrongly let this check through. The exception goes into a copy, so that settings
    // stays without it.
    otherCertificate.tlsTrust.exceptions.append(
        {dovecot.host(), m_certificates.certificate(TestCertificates::Good).digest(QCryptographicHash::Sha256)});
    RecordedCheck stillRefused(otherCertificate);
    QVERIFY(stillRefused.run());
    QVERIFY(stillRefused.results.first().untrustedCertificate());
    QVERIFY(!userOrPassLogged(stillRefused.log));

    // The user trusts this certificate for this host: the check goes through.
    QVERIFY(result.certificate);
    // An exception is a host together with the SHA-256 digest of a certificate. It is built from
    // the result of the refused check, just as a caller would have to do it after asking the user.
    settings.tlsTrust.exceptions.append({result.host, result.certificate->digest(QCryptographicHash::Sha256)});
    RecordedCheck trusted(settings);
    QVERIFY(trusted.run());
    // The exception must cover each fault of this certificate, the expired date and the wrong name
    // as well as the missing authority.
    QVERIFY2(trusted.results.first().outcome == Failure::Checked, qPrintable(trusted.maskedLog().join(u'\n')));
    QCOMPARE(trusted.results.first().messageCount, qint64(3));
    QVERIFY(!trusted.passwordShown());
    QVERIFY(!refused.passwordShown());
}

// Runs the tests with a QCoreApplication: sockets and timers get their event loop, and no display
// is needed.
QTEST_GUILESS_MAIN(TestPop3Security)
#include "tst_pop3_security.moc"
