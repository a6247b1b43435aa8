// Sending over TLS, as a session without a window: against a real Dovecot
// submission service (STARTTLS on one port, implicit TLS on another, logins
// only over TLS) relaying into smtp-sink, whose dump shows what arrived; and
// against scripted servers for the faults a real one will not produce. In
// every row, no login goes out unless the connection is encrypted, and the
// password never shows in what the session reports.

#include "CertificateFingerprint.h"
#include "DelayingProxy.h"
#include "FreePort.h"
#include "ScriptedServer.h"
#include "SecureMailServer.h"
#include "SmtpSink.h"
#include "TestCertificates.h"

#include "net/ChannelServer.h"
#include "net/LineChannel.h"
#include "SendMailWords.h"
#include "smtp/SmtpSession.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

// Drives SmtpSession through whole sends and checks the outcome, the dialogue it reported and what
// reached the other end. Send collects a session's signals in lists, starts it and runs the event
// loop until finished arrives; leaks() then searches those lists for the password. The far end is
// a Dovecot relaying into smtp-sink, the sink itself, a server played from a script, or a small
// TLS listener made from the program's own channel classes. Servers start before the session is
// built, because their ports go into its settings. The certificates are made once, in
// initTestCase, and shared.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(SmtpResult::Outcome)
Q_DECLARE_METATYPE(SmtpResult::LoginNotUsed)
Q_DECLARE_METATYPE(SecurityChoice)
Q_DECLARE_METATYPE(TestCertificates::Kind)

namespace {

const QString from = QStringLiteral("alice@example.org");
const QString to = QStringLiteral("bob@example.net");
// The second line tests dot-stuffing: the client has to double the leading dot on the wire and the
// receiver takes one off again, so a dump must show exactly one.
const QString body = QStringLiteral("Hello over TLS\n.a line that starts with a dot\nbye");

// One send and everything it said.
struct Send
{
    // The session is built and wired but not started, so a test can still connect slots of its
    // own, such as an answer to loginNeeded, before run(). The slots below capture this, so a Send
    // has to stay where it was constructed.
    Send(const QString &server, quint16 port, SecurityChoice security, const QString &user, const QString &password,
         const TlsTrust &trust, std::chrono::milliseconds limit = 10s, bool loginGiven = false)
    {
        SmtpSettings settings;
        settings.loginGiven = loginGiven;
        settings.server = server;
        settings.port = port;
        settings.security = security;
        settings.user = user;
        settings.password = password;
        settings.tlsTrust = trust;
        settings.replyLimit = limit;
        // A fixed name makes the first command predictable: securityFaults compares the bytes sent
        // with "EHLO client.example".
        settings.heloDomain = QStringLiteral("client.example");
        session = std::make_unique<SmtpSession>(settings, SmtpMail{from, to, QStringLiteral("Secure"), body});
        QObject::connect(session.get(), &SmtpSession::stageChanged, [this](SmtpStage s) { stages << sendMailStageText(s); });
        QObject::connect(session.get(), &SmtpSession::dialogueLine, [this](const QString &l) { dialogue << l; });
        QObject::connect(session.get(), &SmtpSession::loginNeeded, [this] { ++loginsNeeded; });
        QObject::connect(session.get(), &SmtpSession::finished, [this](const SmtpResult &r) { results << r; });
    }

    // Returns false if no result came in time. timeoutMs should be longer than the session's reply
    // limit, or the test gives up before the session can report its own time-out.
    bool run(int timeoutMs = 20000)
    {
        session->start();
        return QTest::qWaitFor([this] { return !results.isEmpty(); }, timeoutMs);
    }
    // For tests that start the session themselves and do something in the middle of the send
    // before they wait for its end.
    bool waitForResult(int timeoutMs = 20000)
    {
        return QTest::qWaitFor([this] { return !results.isEmpty(); }, timeoutMs);
    }

    // The commands sent, without the "C: " and with arguments cut off.
    QStringList verbs() const
    {
        QStringList out;
        for (const QString &line : dialogue)
            if (line.startsWith(QStringLiteral("C: ")))
                out << line.mid(3).section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0).toUpper();
        return out;
    }

    std::unique_ptr<SmtpSession> session;
    QStringList stages;
    QStringList dialogue;
    int loginsNeeded = 0;
    // A list and not a single value, so that a second finished signal for one send would show.
    QList<SmtpResult> results;
};

// Whether any text the session reported holds the password, plainly or as
// either login encodes it. Says only yes or no: the password is never shown.
bool leaks(const Send &send, const QString &password)
{
    // Any text contains the empty string, so without this check a send without a password would be
    // reported as leaking.
    if (password.isEmpty())
        return false;
    const QString plain = QString::fromLatin1(("\0tester\0" + password.toUtf8()).toBase64());
    // In AUTH LOGIN the password travels as a base64 line of its own, so this is the text to look
    // for there.
    const QString login = QString::fromLatin1(password.toUtf8().toBase64());
    // Besides the dialogue and the stages, the search takes in the words made for the user and the
    // raw reply and system text in the result, since these may be shown or logged too.
    QStringList texts = send.dialogue + send.stages;
    for (const SmtpResult &r : send.results)
        texts << sendMailWords(r).message << sendMailWords(r).detail << r.reply << r.trouble.systemText;
    for (const QString &text : texts)
        if (text.contains(password) || text.contains(plain) || text.contains(login))
            return true;
    return false;
}

} // namespace

class TestSmtpSecure : public QObject
{
    Q_OBJECT

private:
    TestCertificates certificates;
    // Adds the test authority to the roots, which is enough for the Good certificate. An expired
    // one, or one for another name, still fails with it, so the fault tests can use the same
    // trust.
    TlsTrust caTrust() const
    {
        TlsTrust trust;
        trust.extraRoots = certificates.caCertificates();
        return trust;
    }

private slots:
    // QtTest runs this before the other slots and skips them if it fails, so the tests can take
    // the certificates as made.
    void initTestCase() { QVERIFY2(certificates.make(), qPrintable(certificates.why())); }

    void sendsThroughRealSubmission_data();
    void sendsThroughRealSubmission();
    void pipelinesWhereSubmissionOffersIt();
    void certificateFaultsAreAskedBeforeAnyLogin_data();
    void certificateFaultsAreAskedBeforeAnyLogin();
    void securityFaults_data();
    void securityFaults();
    void loginsThatCannotBeUsedAreTold_data();
    void loginsThatCannotBeUsedAreTold();
    void aServerThatGoesWhileTheUserIsAskedEndsTheSend();
    void failedConnectionIsReportedAsSuch_data();
    void failedConnectionIsReportedAsSuch();
    void serverFieldIsRead_data();
    void serverFieldIsRead();
};

// The server text holds placeholders because the ports are known only when the servers run, after
// this table is built.
void TestSmtpSecure::sendsThroughRealSubmission_data()
{
    QTest::addColumn<QString>("mechanisms"); // what the server offers
    QTest::addColumn<bool>("implicitTls");   // the submissions port, else STARTTLS
    QTest::addColumn<QString>("server");     // {host}, {port}
    QTest::addColumn<SecurityChoice>("security");
    QTest::addColumn<bool>("userGiven");       // else the server's 530 asks for it
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<QStringList>("verbs");
    QTest::addColumn<SmtpResult::Outcome>("outcome");

    using O = SmtpResult::Outcome;
    // EHLO comes twice because what a server offers before TLS does not count afterwards: the
    // client has to ask again over the encrypted connection, and AUTH follows that second answer.
    const QStringList startTlsPlain{"EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "(THE", "QUIT"};
    const QStringList implicitPlain{"EHLO", "AUTH", "MAIL", "RCPT", "DATA", "(THE", "QUIT"};
    // AUTH LOGIN sends user name and password as two further lines, both shown masked, hence the
    // two starred entries after AUTH.
    const QStringList startTlsLogin{"EHLO", "STARTTLS", "EHLO", "AUTH", "********", "********",
                                    "MAIL", "RCPT",     "DATA", "(THE", "QUIT"};

    QTest::newRow("STARTTLS chosen, AUTH PLAIN")
        << "plain login" << false << "{host}:{port}" << SecurityChoice::StartTls << true << true << startTlsPlain
        << O::Accepted;
    QTest::newRow("STARTTLS chosen, only AUTH LOGIN offered")
        << "login" << false << "{host}:{port}" << SecurityChoice::StartTls << true << true << startTlsLogin
        << O::Accepted;
    QTest::newRow("implicit TLS chosen, AUTH PLAIN")
        << "plain login" << true << "{host}:{port}" << SecurityChoice::Tls << true << true << implicitPlain
        << O::Accepted;
    QTest::newRow("smtps:// with Automatic means implicit TLS")
        << "plain" << true << "smtps://{host}:{port}" << SecurityChoice::Automatic << true << true << implicitPlain
        << O::Accepted;
    // MAIL stands twice: the first is refused with 530, the login is then asked for and sent, and
    // the same command is repeated on the same connection. A new connection would show as further
    // EHLO entries.
    QTest::newRow("no login known: the 530 to mail from asks for one")
        << "plain login" << false << "{host}:{port}" << SecurityChoice::StartTls << false << true
        << QStringList{"EHLO", "STARTTLS", "EHLO", "MAIL", "AUTH", "MAIL", "RCPT", "DATA", "(THE", "QUIT"}
        << O::Accepted;
    // AUTH is followed directly by QUIT. A MAIL between them would mean that the session went on
    // without having logged in.
    QTest::newRow("535 on the login: nothing of the mail goes out")
        << "plain login" << false << "{host}:{port}" << SecurityChoice::StartTls << true << false
        << QStringList{"EHLO", "STARTTLS", "EHLO", "AUTH", "QUIT"} << O::LoginRefused;
}

void TestSmtpSecure::sendsThroughRealSubmission()
{
    QFETCH(QString, mechanisms);
    QFETCH(bool, implicitTls);
    QFETCH(QString, server);
    QFETCH(SecurityChoice, security);
    QFETCH(bool, userGiven);
    QFETCH(bool, rightPassword);
    QFETCH(QStringList, verbs);
    QFETCH(SmtpResult::Outcome, outcome);

    // The sink starts first because Dovecot is told its port as the relay target. Being declared
    // first it is also destroyed last, so Dovecot does not outlive the server it relays to.
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorText()));
    SecureMailServer dovecot(certificates, TestCertificates::Good, mechanisms);
    QVERIFY2(dovecot.start(sink.port()), qPrintable(dovecot.why()));

    const quint16 port = implicitTls ? dovecot.submissionsPort() : dovecot.submissionPort();
    server.replace(QStringLiteral("{host}"), SecureMailServer::host())
        .replace(QStringLiteral("{port}"), QString::number(port));
    // The wrong password is kept in the same variable that leaks() gets, so the search is for the
    // one actually sent.
    const QString password = rightPassword ? SecureMailServer::password()
                                           : SecureMailServer::password() + QStringLiteral("-wrong");
    Send send(server, 25, security, userGiven ? SecureMailServer::user() : QString(),
              userGiven ? password : QString(), caTrust());
    // The login is provided from inside the loginNeeded signal, so the session must be ready to
    // take the answer before its emit returns. Send's own counter was connected earlier and has
    // already counted the question.
    if (!userGiven)
        QObject::connect(send.session.get(), &SmtpSession::loginNeeded, send.session.get(), [&] {
            send.session->provideLogin(SecureMailServer::user(), password);
        });
    QVERIFY(send.run());
    const SmtpResult result = send.results.first();
    QVERIFY2(!leaks(send, password), "the password showed in what the session reported");
    QCOMPARE(send.verbs(), verbs);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(send.loginsNeeded, userGiven ? 0 : 1);
    // The pattern matches TLS 1.2 and 1.3 alike. Exactly one such line means one handshake was
    // reported for the send.
    QVERIFY(send.dialogue.filter(QStringLiteral("TLS: TLSv1.")).size() == 1);
    QVERIFY(send.stages.contains(QStringLiteral("Securing connection...")));
    QVERIFY(send.stages.contains(QStringLiteral("Logging in...")));
    // The AUTH line is shown masked.
    const QStringList auth = send.dialogue.filter(QStringLiteral("C: AUTH"));
    // One AUTH line also means that a refused login is not tried again by another mechanism. With
    // PLAIN the line carries the login and is masked; with LOGIN it has no argument, and the
    // secrets are in the lines after it.
    QCOMPARE(auth.size(), 1);
    QVERIFY(auth.first() == QStringLiteral("C: AUTH PLAIN ********") || auth.first() == QStringLiteral("C: AUTH LOGIN"));

    if (outcome == SmtpResult::Outcome::Accepted) {
        QCOMPARE(sendMailWords(result).message, QStringLiteral("Mail Sent"));
        // The mail passes from Dovecot to the sink, whose dump is a file of another process, so
        // the test waits for it and does not expect it at the moment the result arrives.
        const QList<QByteArray> dumps = sink.waitForDumps(1);
        QCOMPARE(dumps.size(), 1);
        // The dump has bare line feeds. The blank line after the subject ends the header, so this
        // one text checks the last header line, the body and the single leading dot together.
        QVERIFY2(dumps.first().contains("Subject: Secure\n\nHello over TLS\n.a line that starts with a dot\nbye\n"),
                 dumps.first().constData());
    } else {
        QVERIFY2(sendMailWords(result).message.startsWith(QStringLiteral("The SMTP server refused the login: 535")),
                 qPrintable(sendMailWords(result).message));
        QVERIFY(sendMailWords(result).detail.startsWith(QStringLiteral("535")));
        QVERIFY(sink.dumps().isEmpty());
    }
}

void TestSmtpSecure::pipelinesWhereSubmissionOffersIt()
{
    // Dovecot's submission offers PIPELINING: the envelope to three
    // recipients goes as one flight, the message and quit as another, and
    // the mail arrives once. A relay between them counts the flights.
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorText()));
    SecureMailServer dovecot(certificates, TestCertificates::Good);
    QVERIFY2(dovecot.start(sink.port()), qPrintable(dovecot.why()));
    // The relay adds no delay; it is there to record which side sent when. The session connects to
    // the relay's port and the relay to Dovecot's.
    DelayingProxy relay(QHostAddress(SecureMailServer::host()), dovecot.submissionPort(), 0ms);
    QVERIFY(relay.listen());

    SmtpSettings settings;
    // The host stays Dovecot's and only the port is the relay's, because the certificate is
    // checked against the host. The relay passes the TLS bytes on without ending the encryption.
    settings.server = SecureMailServer::host() + QLatin1Char(':') + QString::number(relay.port());
    settings.security = SecurityChoice::StartTls;
    settings.user = SecureMailServer::user();
    settings.password = SecureMailServer::password();
    settings.tlsTrust = caTrust();
    settings.replyLimit = 10s;
    settings.heloDomain = QStringLiteral("client.example");
    const QString recipients = QStringLiteral("b@example.net, c@example.net, d@example.net");
    SmtpSession session(settings, SmtpMail{from, recipients, QStringLiteral("Grouped"), body});
    QStringList dialogue;
    QList<SmtpResult> results;
    connect(&session, &SmtpSession::dialogueLine, this, [&](const QString &line) { dialogue << line; });
    connect(&session, &SmtpSession::finished, this, [&](const SmtpResult &result) { results << result; });
    // The spy is set up before the start, so a close that happens early is not missed.
    QSignalSpy closed(&session, &SmtpSession::closed);
    session.start();
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
    QVERIFY2(results.first().accepted(), qPrintable(sendMailWords(results.first()).message));
    // The result comes with the reply to the message, while the answer to quit may still be on its
    // way; the relay's record is complete only after the close. If the signal has already come,
    // waiting for another would fail, hence the count first.
    QVERIFY(closed.count() == 1 || closed.wait(5000));

    const QList<QByteArray> dumps = sink.waitForDumps(1);
    QCOMPARE(dumps.size(), 1);
    QVERIFY2(dumps.first().contains("To: " + recipients.toUtf8() + "\n"), dumps.first().constData());
    QVERIFY2(dumps.first().contains("Subject: Grouped\n\nHello over TLS\n.a line that starts with a dot\nbye\n"),
             dumps.first().constData());

    // The log: the whole envelope said before the first reply to it.
    const qsizetype mail = dialogue.indexOf(QStringLiteral("C: mail from:<alice@example.org>"));
    // indexOf gives -1 if the line is missing, and 0 is ruled out as well because the greeting and
    // EHLO must come before the envelope.
    QVERIFY2(mail > 0, qPrintable(dialogue.join(QLatin1Char('\n'))));
    // Five neighbouring lines without a server line between them show that the commands went out
    // before a reply to any of them was read.
    QCOMPARE(dialogue.mid(mail, 5), (QStringList{"C: mail from:<alice@example.org>", "C: rcpt to:<b@example.net>",
                                                 "C: rcpt to:<c@example.net>", "C: rcpt to:<d@example.net>",
                                                 "C: data"}));
    const qsizetype message = dialogue.indexOf(QRegularExpression(QStringLiteral("C: \\(the message: .*")));
    QVERIFY(message > mail);
    // quit follows the message directly, so it was sent without waiting for the message to be
    // accepted.
    QCOMPARE(dialogue.value(message + 1), QStringLiteral("C: quit"));

    // On the wire: EHLO, STARTTLS, the handshake, EHLO (with the client's
    // last handshake bytes), AUTH PLAIN, the envelope, the message with
    // quit: seven waits for the server, where one a command would be ten.
    QTRY_VERIFY(!relay.conversations().isEmpty());
    const DelayingProxy::Conversation flights = relay.conversations().first();
    QString shown;
    // Builds a text for the failure message such as "C21 S150 ", giving the side and the bytes of
    // a flight; the 21 bytes of "EHLO client.example" with its line end would show as C21.
    for (const DelayingProxy::Flight &flight : flights)
        shown += QStringLiteral("%1%2 ").arg(flight.fromClient ? "C" : "S").arg(flight.bytes);
    QCOMPARE(relay.conversations().size(), 1);
    // The five commands of the envelope count as one of the seven waits. If the client stopped for
    // a reply between any two of them, the number would go up.
    QVERIFY2(DelayingProxy::roundTrips(flights) == 7, qPrintable(shown));
}

void TestSmtpSecure::certificateFaultsAreAskedBeforeAnyLogin_data()
{
    QTest::addColumn<TestCertificates::Kind>("kind");
    QTest::addColumn<bool>("caTrusted");
    QTest::addColumn<QSslError::SslError>("reason");

    // The authority is trusted here too, but it did not sign this certificate, so that trust does
    // not help.
    QTest::newRow("self-signed") << TestCertificates::SelfSigned << true << QSslError::SelfSignedCertificate;
    // The certificate itself is in order; it is the trust that lacks the authority that issued it.
    QTest::newRow("unknown issuer") << TestCertificates::Good << false << QSslError::UnableToGetLocalIssuerCertificate;
    QTest::newRow("expired") << TestCertificates::Expired << true << QSslError::CertificateExpired;
    QTest::newRow("issued for another name") << TestCertificates::WrongName << true << QSslError::HostNameMismatch;
}

void TestSmtpSecure::certificateFaultsAreAskedBeforeAnyLogin()
{
    QFETCH(TestCertificates::Kind, kind);
    QFETCH(bool, caTrusted);
    QFETCH(QSslError::SslError, reason);

    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorText()));
    SecureMailServer dovecot(certificates, kind);
    QVERIFY2(dovecot.start(sink.port()), qPrintable(dovecot.why()));
    TlsTrust trust = caTrusted ? caTrust() : TlsTrust();
    const QString password = SecureMailServer::password();

    // Both ways in: STARTTLS and implicit TLS.
    const struct
    {
        // The ports belong to one Dovecot with one certificate, so both ways must give the same
        // verdict on it.
        quint16 port;
        SecurityChoice security;
        // With STARTTLS two commands go in clear before the certificate is seen. With implicit TLS
        // the handshake comes before the greeting, so a refusal there leaves no command at all,
        // not even a quit.
        QStringList verbs;
    } ways[] = {{dovecot.submissionPort(), SecurityChoice::StartTls, {"EHLO", "STARTTLS"}},
                {dovecot.submissionsPort(), SecurityChoice::Tls, {}}};
    for (const auto &way : ways) {
        Send refused(SecureMailServer::host(), way.port, way.security, SecureMailServer::user(), password, trust);
        QVERIFY(refused.run());
        const SmtpResult result = refused.results.first();
        QCOMPARE(result.outcome, SmtpResult::Outcome::CertificateRejected);
        QCOMPARE(refused.verbs(), way.verbs); // no login, nothing of the mail
        QCOMPARE(result.host, SecureMailServer::host());
        // The result carries the certificate the server presented, so that the user is asked about
        // that one and an exception can be made from it.
        QCOMPARE(result.certificate, certificates.certificate(kind));
        // One certificate can have several faults at once, so the expected one need only be among
        // them.
        bool named = false;
        for (const QSslError &error : result.certificateErrors)
            named = named || error.error() == reason;
        QVERIFY2(named, qPrintable(sendMailWords(result).message));
        // The question names the host and the fingerprint.
        QVERIFY(sendMailWords(result).message.contains(SecureMailServer::host()));
        QVERIFY(sendMailWords(result).message.contains(shownFingerprint(certificates.certificate(kind))));
        QVERIFY(!leaks(refused, password));
    }

    // Another certificate trusted for this host does not cover this one.
    TlsTrust other = trust;
    // An exception is a pair of host and SHA-256 digest, and both have to match. Here the host is
    // right and the digest is that of the Good certificate.
    other.exceptions.append({SecureMailServer::host(), certificates.certificate(TestCertificates::Good)
                                                           .digest(QCryptographicHash::Sha256)});
    // In the "unknown issuer" row the certificate in use is the Good one, so the exception above
    // fits it exactly and a refusal cannot be expected.
    if (kind != TestCertificates::Good) {
        Send stillRefused(SecureMailServer::host(), dovecot.submissionPort(), SecurityChoice::StartTls,
                          SecureMailServer::user(), password, other);
        QVERIFY(stillRefused.run());
        QCOMPARE(stillRefused.results.first().outcome, SmtpResult::Outcome::CertificateRejected);
    }
    // This certificate trusted for another host does not cover it either.
    TlsTrust elsewhere = trust;
    // Here the digest is right and the host is not. Both names lead to this machine, but the
    // exception goes by the name the user connected to.
    elsewhere.exceptions.append({QStringLiteral("localhost"),
                                 certificates.certificate(kind).digest(QCryptographicHash::Sha256)});
    Send wrongHost(SecureMailServer::host(), dovecot.submissionPort(), SecurityChoice::StartTls,
                   SecureMailServer::user(), password, elsewhere);
    QVERIFY(wrongHost.run());
    QCOMPARE(wrongHost.results.first().outcome, SmtpResult::Outcome::CertificateRejected);

    // Trusted, exactly this one for this host: the mail goes through.
    trust.exceptions.append({SecureMailServer::host(), certificates.certificate(kind).digest(QCryptographicHash::Sha256)});
    Send trusted(SecureMailServer::host(), dovecot.submissionPort(), SecurityChoice::StartTls, SecureMailServer::user(),
                 password, trust);
    QVERIFY(trusted.run());
    QCOMPARE(sendMailWords(trusted.results.first()).message, QStringLiteral("Mail Sent"));
    // The same sink stood behind the refused sends, so a single dump also shows that none of them
    // delivered a mail.
    QCOMPARE(sink.waitForDumps(1).size(), 1);
    QVERIFY(!leaks(trusted, password));
}

// A transcript is what the server received up to the first TLS record. For a failure it must match
// in full; for an accepted mail it is only the beginning. An empty detail means that the row does
// not fix its words.
void TestSmtpSecure::securityFaults_data()
{
    QTest::addColumn<QList<Step>>("script");
    QTest::addColumn<SecurityChoice>("security");
    QTest::addColumn<QByteArray>("transcript"); // all the client sent
    QTest::addColumn<SmtpResult::Outcome>("outcome");
    QTest::addColumn<QString>("message"); // its start
    QTest::addColumn<QString>("detail");

    using O = SmtpResult::Outcome;
    const QByteArray greeting = "220 fake.example ESMTP\r\n";
    const QByteArray ehlo = "EHLO client.example\r\n";
    const QByteArray quit = "quit\r\n";
    const QString noStartTls = QStringLiteral("The SMTP server \"127.0.0.1\" does not offer STARTTLS");
    const QString notSecured = QStringLiteral("The secure connection to the SMTP server \"127.0.0.1\" could not be made.");
    auto s = [](const QByteArray &b) { return Step::send(b); };
    // Stands for one line read from the client before the script goes on. In the first row the two
    // are EHLO and quit.
    const Step line = Step::expectLine();

    QTest::newRow("STARTTLS required but not offered")
        << QList<Step>{s(greeting), line, s("250-fake.example\r\n250 8BITMIME\r\n"), line} << SecurityChoice::StartTls
        << ehlo + quit << O::NoStartTls << noStartTls << "250-fake.example\r\n250 8BITMIME";
    // The server offers AUTH on the unencrypted connection and the session has a login, yet the
    // transcript goes from EHLO straight to quit.
    QTest::newRow("STARTTLS stripped, AUTH still offered: no login in clear")
        << QList<Step>{s(greeting), line, s("250-fake.example\r\n250-AUTH PLAIN LOGIN\r\n250 XXXXXXXA\r\n"), line}
        << SecurityChoice::StartTls << ehlo + quit << O::NoStartTls << noStartTls
        << "250-fake.example\r\n250-AUTH PLAIN LOGIN\r\n250 XXXXXXXA";
    QTest::newRow("STARTTLS refused")
        << QList<Step>{s(greeting), line, s("250-fake.example\r\n250 STARTTLS\r\n"), line,
                       s("454 4.7.0 TLS not available\r\n"), line}
        << SecurityChoice::StartTls << ehlo + "STARTTLS\r\n" + quit << O::NoStartTls
        << QStringLiteral("The SMTP server \"127.0.0.1\" refused STARTTLS") << "454 4.7.0 TLS not available";
    // The pause keeps the garbage from arriving in one piece with the 220, so that it meets a
    // handshake already begun. No quit follows in this or the next two rows: once the handshake
    // has begun, a plain command has no place on the connection.
    QTest::newRow("garbage where the handshake should be")
        << QList<Step>{s(greeting), line, s("250-fake.example\r\n250 STARTTLS\r\n"), line, s("220 go ahead\r\n"),
                       Step::pause(200), s("this is not TLS at all\r\n"), Step::silence()}
        << SecurityChoice::StartTls << ehlo + "STARTTLS\r\n" << O::TlsFailed << notSecured << "";
    QTest::newRow("hang-up mid-handshake")
        << QList<Step>{s(greeting), line, s("250-fake.example\r\n250 STARTTLS\r\n"), line, s("220 go ahead\r\n"),
                       Step::pause(200), Step::hangUp()}
        << SecurityChoice::StartTls << ehlo + "STARTTLS\r\n" << O::TlsFailed << notSecured << "";
    // Silence is told apart from a broken handshake: nothing was wrong with what came, so the
    // outcome is TimedOut and not TlsFailed.
    QTest::newRow("silence mid-handshake")
        << QList<Step>{s(greeting), line, s("250-fake.example\r\n250 STARTTLS\r\n"), line, s("220 go ahead\r\n"),
                       Step::silence()}
        << SecurityChoice::StartTls << ehlo + "STARTTLS\r\n" << O::TimedOut
        << QStringLiteral("SMTP service error, timed out while waiting for response") << "";
    // The client opens with a handshake record and no command. The record is cut off before the
    // comparison, which leaves an empty transcript.
    QTest::newRow("implicit TLS against a plain server")
        << QList<Step>{s(greeting), Step::silence()} << SecurityChoice::Tls << QByteArray() << O::TlsFailed
        << notSecured << "";
    // HELO has no list of extensions, so STARTTLS could not be offered after it; falling back
    // would only lead to a connection that may not be used.
    QTest::newRow("EHLO refused where STARTTLS is required: no HELO")
        << QList<Step>{s(greeting), line, s("502 5.5.2 what?\r\n"), line} << SecurityChoice::StartTls << ehlo + quit
        << O::ImproperCode
        << QStringLiteral("SMTP service error, impromper response code. Code should have been: 250 Code recieved: 502")
        << "502 5.5.2 what?";
    // The 530 would elsewhere lead to a question for the login. On a connection that stays plain
    // an answer could not be used, so it is treated as a wrong code.
    QTest::newRow("plain by choice: AUTH offered, still no login; the 530 ends it")
        << QList<Step>{s(greeting), line, s("250-fake.example\r\n250 AUTH PLAIN\r\n"), line,
                       s("530 5.7.0 Authentication required\r\n"), line}
        << SecurityChoice::None << ehlo + "mail from:<alice@example.org>\r\n" + quit << O::ImproperCode
        << QStringLiteral("SMTP service error, impromper response code. Code should have been: 250 Code recieved: 530")
        << "530 5.7.0 Authentication required";
    // Every failure names the step really awaited, not the greeting.
    QTest::newRow("hang-up after EHLO: the reply to EHLO was awaited")
        << QList<Step>{s(greeting), line, Step::hangUp()} << SecurityChoice::StartTls << ehlo << O::ClosedWithoutAnswer
        << QStringLiteral("The SMTP server closed the connection while the reply to EHLO was awaited. Code should "
                          "have been: 250")
        << "";
    // Here quit does go out, unlike in the silent handshake above: without the 220 no handshake
    // was begun and the connection still speaks plain SMTP.
    QTest::newRow("silence after STARTTLS: its 220 was awaited")
        << QList<Step>{s(greeting), line, s("250-fake.example\r\n250 STARTTLS\r\n"), line, Step::silence()}
        << SecurityChoice::StartTls << ehlo + "STARTTLS\r\n" + quit << O::TimedOut
        << QStringLiteral("SMTP service error, timed out while waiting for response")
        << "The reply to STARTTLS did not come within the time limit. Code should have been: 220";
    // "250-STAR" has no line end, so the framer does not give out a reply and there is no code to
    // judge. The message quotes what has come so far.
    QTest::newRow("half a reply to EHLO: a time-out, not a wrong code")
        << QList<Step>{s(greeting), line, s("250-fake.example\r\n250-STAR"), Step::silence()}
        << SecurityChoice::StartTls << ehlo + quit << O::TimedOut
        << QStringLiteral("SMTP service error, timed out while waiting for the rest of the reply to EHLO. Code should "
                          "have been: 250 Received so far: 250-fake.example\r\n250-STAR")
        << "250-fake.example\r\n250-STAR";
    // The first line alone would pass as a 250, and the last line alone as a refusal with 554. The
    // reply is taken as neither, and both codes are named.
    QTest::newRow("EHLO answered 250 then 554")
        << QList<Step>{s(greeting), line, s("250-fake.example\r\n554 5.7.1 go away\r\n"), line}
        << SecurityChoice::StartTls << ehlo + quit << O::MixedCodes
        << QStringLiteral("SMTP service error, the lines of one response carry different codes (250, 554) while "
                          "waiting for the reply to EHLO.")
        << "250-fake.example\r\n554 5.7.1 go away";
    // Reading only the first three digits would give 220 and start a handshake that the server did
    // not agree to.
    QTest::newRow("STARTTLS answered 2200")
        << QList<Step>{s(greeting), line, s("250-fake.example\r\n250 STARTTLS\r\n"), line, s("2200 go\r\n"), line}
        << SecurityChoice::StartTls << ehlo + "STARTTLS\r\n" + quit << O::GarbledReply
        << QStringLiteral("SMTP service error, garbled response while waiting for the reply to STARTTLS") << "2200 go";
    // RFC 1870: a message larger than the server's SIZE is not sent at all.
    QTest::newRow("SIZE smaller than the message: nothing sent")
        << QList<Step>{s(greeting), line, s("250-fake.example\r\n250 SIZE 100\r\n"), line} << SecurityChoice::None
        << ehlo + quit << O::TooLarge << QStringLiteral("The message is ") << "";
    QTest::newRow("SIZE larger than the message: sent")
        << QList<Step>{s(greeting), line, s("250-fake.example\r\n250 SIZE 10240000\r\n"), line, s("250 ok\r\n"),
                       line, s("250 ok\r\n"), line, s("354 go\r\n")}
               + QList<Step>(11, line) + QList<Step>{s("250 queued\r\n"), line, s("221 bye\r\n")}
        << SecurityChoice::None << ehlo + "mail from:<alice@example.org>\r\n" << O::Accepted
        << QStringLiteral("Mail Sent") << "";
    // The fallback to HELO is open here because plain was chosen and no extension is needed. With
    // STARTTLS required, the refused EHLO ends the send.
    QTest::newRow("plain by choice: a server without EHLO gets HELO")
        << QList<Step>{s(greeting), line, s("500 5.5.1 unknown command\r\n"), line, s("250 fake.example\r\n"), line,
                       s("250 ok\r\n"), line, s("250 ok\r\n"), line, s("354 go\r\n")}
               + QList<Step>(9, line) + QList<Step>{s("250 queued\r\n"), line, s("221 bye\r\n")}
        << SecurityChoice::None << ehlo + "HELO client.example\r\nmail from:<alice@example.org>\r\n" << O::Accepted
        << QStringLiteral("Mail Sent") << "";
}

void TestSmtpSecure::securityFaults()
{
    QFETCH(QList<Step>, script);
    QFETCH(SecurityChoice, security);
    QFETCH(QByteArray, transcript);
    QFETCH(SmtpResult::Outcome, outcome);
    QFETCH(QString, message);
    QFETCH(QString, detail);

    ScriptedServer server(script);
    const QString password = QStringLiteral("not-a-real-secret");
    // The server text has no port, so the fallback argument carries the scripted server's. The
    // limit of 2 s keeps the silent rows short.
    Send send(QStringLiteral("127.0.0.1"), server.port(), security, QStringLiteral("tester"), password, TlsTrust(),
              2s);
    QElapsedTimer clock;
    clock.start();
    // run() waits longer than the bound checked below, so a session that is merely late fails with
    // its measured time and not with a bare "no result".
    QVERIFY(send.run(10000));
    const SmtpResult result = send.results.first();
    // Each ends within the reply limit (with room for a slow machine).
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(result.outcome, outcome);
    const SendMailWords words = sendMailWords(result);
    QVERIFY2(words.message.startsWith(message), qPrintable(words.message));
    // Without fixed words a failure must still give some reason. An accepted mail may leave the
    // detail empty.
    if (!detail.isEmpty())
        QCOMPARE(words.detail, detail);
    else if (outcome != SmtpResult::Outcome::Accepted)
        QVERIFY2(!words.detail.isEmpty(), "a failure without its reason");
    // The client is done: the socket closed, and nothing more goes out.
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    // What went out in clear: up to the start of a TLS record (a
    // handshake's ClientHello, RFC 8446 5.1), which carries nothing of ours.
    QByteArray received = server.received();
    // Commands are printable text with line ends and do not contain this byte, so the cut cannot
    // fall inside one of them.
    if (const qsizetype record = received.indexOf('\x16'); record >= 0)
        received.truncate(record);
    QVERIFY(!received.contains("AUTH"));
    QVERIFY(!received.contains(password.toUtf8().toBase64()));
    // An accepted mail goes on with recipient and message, so only the commands up to the sender
    // are compared.
    if (outcome == SmtpResult::Outcome::Accepted)
        QVERIFY(received.startsWith(transcript));
    else
        QCOMPARE(received, transcript);
}

void TestSmtpSecure::loginsThatCannotBeUsedAreTold_data()
{
    QTest::addColumn<QString>("mechanisms"); // Dovecot's, over STARTTLS; empty: smtp-sink, plain by choice
    QTest::addColumn<bool>("loginGiven");
    QTest::addColumn<QStringList>("verbs");
    QTest::addColumn<SmtpResult::Outcome>("outcome");
    QTest::addColumn<SmtpResult::LoginNotUsed>("notUsed");
    QTest::addColumn<QString>("told"); // in the dialogue, or the start of the message

    using O = SmtpResult::Outcome;
    using N = SmtpResult::LoginNotUsed;
    // The mail command is sent without AUTH before it, because no offered mechanism can be used.
    // The server's 530 to it then ends the send.
    const QStringList refusedMail{"EHLO", "STARTTLS", "EHLO", "MAIL", "QUIT"};
    QTest::newRow("only CRAM-MD5 offered, no login known: the 530 names what was offered")
        << "cram-md5" << false << refusedMail << O::LoginUnavailable << N::No
        << "The SMTP server \"127.0.0.2\" takes mail only after a login by a method this program does not speak: "
           "it offers CRAM-MD5";
    // Verbs and outcome are those of the row above. The difference is that a login was given and
    // left unused, which the result has to say so that the user does not take it for refused.
    QTest::newRow("only CRAM-MD5 offered, a login given: told that it was not used")
        << "cram-md5" << true << refusedMail << O::LoginUnavailable << N::NoKnownMechanism
        << "Login not used: the server offers only CRAM-MD5, not PLAIN or LOGIN.";
    // The unused login does not stop the mail: the outcome is Accepted and the remark is found in
    // the dialogue, not in the message.
    QTest::newRow("plain by choice, a login given: sent without it, and told")
        << "" << true << QStringList{"EHLO", "MAIL", "RCPT", "DATA", "(THE", "QUIT"} << O::Accepted
        << N::NotSecured
        << "Login not used: the connection is not secured, and a login never goes over an unencrypted one.";
}

void TestSmtpSecure::loginsThatCannotBeUsedAreTold()
{
    QFETCH(QString, mechanisms);
    QFETCH(bool, loginGiven);
    QFETCH(QStringList, verbs);
    QFETCH(SmtpResult::Outcome, outcome);
    QFETCH(SmtpResult::LoginNotUsed, notUsed);
    QFETCH(QString, told);

    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorText()));
    // Stays null in the row without mechanisms, where the session talks to the sink directly. As
    // it is declared after the sink, Dovecot is destroyed before it.
    std::unique_ptr<SecureMailServer> dovecot;
    QString server = QStringLiteral("127.0.0.1:%1").arg(sink.port());
    if (!mechanisms.isEmpty()) {
        dovecot = std::make_unique<SecureMailServer>(certificates, TestCertificates::Good, mechanisms);
        QVERIFY2(dovecot->start(sink.port()), qPrintable(dovecot->why()));
        server = QStringLiteral("%1:%2").arg(SecureMailServer::host()).arg(dovecot->submissionPort());
    }
    const QString password = SecureMailServer::password();
    Send send(server, 25, mechanisms.isEmpty() ? SecurityChoice::None : SecurityChoice::StartTls,
              loginGiven ? SecureMailServer::user() : QString(), loginGiven ? password : QString(), caTrust(), 10s,
              loginGiven);
    QVERIFY(send.run());
    const SmtpResult result = send.results.first();
    QCOMPARE(send.verbs(), verbs);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.loginNotUsed, notUsed);
    // In the first row no login is known and the server answers 530, yet the user must not be
    // asked: no answer could be sent by the one method offered.
    QCOMPARE(send.loginsNeeded, 0);
    QVERIFY2(sendMailWords(result).message.startsWith(told) || send.dialogue.contains(told),
             qPrintable(sendMailWords(result).message + u'\n' + send.dialogue.join(u'\n')));
    if (!mechanisms.isEmpty())
        QCOMPARE(result.authMechanisms, QStringList{"CRAM-MD5"});
    const int arrived = outcome == SmtpResult::Outcome::Accepted ? 1 : 0;
    // A send that ended before the message must leave the sink empty, and the plain one leaves
    // exactly one mail.
    QCOMPARE(sink.waitForDumps(arrived, 2000).size(), arrived);
    QVERIFY2(!leaks(send, password), "the password showed in what the session reported");
}

void TestSmtpSecure::aServerThatGoesWhileTheUserIsAskedEndsTheSend()
{
    // No reply is awaited while the user types the login: the server going
    // meanwhile must still end the send at once, not when the user answers.
    // Dovecot keeps a connection waiting for a login open for minutes, so a
    // server of our own on TLS from the first byte goes instead.
    ChannelServer listener;
    QVERIFY(listener.listen(QHostAddress(SecureMailServer::host())));
    // The framer has the same contract as completeSmtpReplyLength: the length of one finished
    // piece, or 0 to wait. For "EHLO client.example\r\n" the line end is found at 19, which gives
    // 21.
    LineChannel server([](const QByteArray &buffer) -> qsizetype {
        const qsizetype end = buffer.indexOf("\r\n");
        return end < 0 ? 0 : end + 2;
    });
    QFile keyFile(certificates.keyFile());
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    // The server side has to present a certificate together with its private key. The Good one
    // passes under caTrust(), so the session gets as far as the login.
    const LocalIdentity identity{certificates.certificate(TestCertificates::Good), QSslKey(&keyFile, QSsl::Rsa)};
    // A QVERIFY that fails in here leaves only the lambda, but it still marks the test as failed.
    connect(&listener, &ChannelServer::incoming, &server,
            [&](qintptr descriptor) { QVERIFY(server.adoptDescriptor(descriptor, identity)); });
    // LineChannel serves as the server here, so its "reply" is a command from the client. It has
    // to ask for one after the greeting and again after each line.
    connect(&server, &LineChannel::connected, &server, [&] {
        server.send("220 fake.example ESMTP\r\n");
        server.awaitReply(10s);
    });
    // Only EHLO gets an answer. It offers AUTH PLAIN over TLS, so the missing password is all that
    // keeps the session from logging in.
    connect(&server, &LineChannel::replyReceived, &server, [&](const QByteArray &line) {
        if (line.toUpper().startsWith("EHLO"))
            server.send("250-fake.example\r\n250 AUTH PLAIN\r\n");
        server.awaitReply(10s);
    });
    // A user name without its password: the user is asked for it.
    Send send(QStringLiteral("%1:%2").arg(SecureMailServer::host()).arg(listener.serverPort()), 25,
              SecurityChoice::Tls, SecureMailServer::user(), QString(), caTrust(), 30s);
    send.session->start();
    // The server may go only once the question has been asked; closing earlier would test a lost
    // reply and not a lost connection during the wait for the user.
    QTRY_COMPARE_WITH_TIMEOUT(send.loginsNeeded, 1, 10000);
    server.close();
    QVERIFY(send.waitForResult(5000));
    const SmtpResult result = send.results.first();
    QCOMPARE(result.outcome, SmtpResult::Outcome::ClosedWithoutAnswer);
    const QString message = sendMailWords(result).message;
    // No server reply was due, so the message has to name the login as what was being waited for.
    QVERIFY2(message.contains(QStringLiteral("the login")), qPrintable(message));
    // An answer that comes afterwards goes nowhere.
    send.session->provideLogin(SecureMailServer::user(), SecureMailServer::password());
    QCOMPARE(send.results.size(), 1);
}

void TestSmtpSecure::failedConnectionIsReportedAsSuch_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<SecurityChoice>("security");

    QTest::newRow("refused, plain") << QStringLiteral("127.0.0.1:{closed}") << SecurityChoice::Automatic;
    QTest::newRow("refused, implicit TLS") << QStringLiteral("smtps://127.0.0.1:{closed}") << SecurityChoice::Automatic;
    QTest::newRow("refused, STARTTLS") << QStringLiteral("127.0.0.1:{closed}") << SecurityChoice::StartTls;
}

void TestSmtpSecure::failedConnectionIsReportedAsSuch()
{
    QFETCH(QString, server);
    QFETCH(SecurityChoice, security);
    // The port is picked just before it is used, so that nothing listens on it and the system
    // refuses the connection at once, well within the limit of 3 s.
    server.replace(QStringLiteral("{closed}"), QString::number(freeLoopbackPort()));

    Send send(server, 25, security, QString(), QString(), TlsTrust(), 3s);
    QVERIFY(send.run(10000));
    const SmtpResult result = send.results.first();
    QCOMPARE(result.outcome, SmtpResult::Outcome::ConnectionFailed);
    const SendMailWords words = sendMailWords(result);
    QVERIFY2(words.message.startsWith(QStringLiteral("Cannot connect to the SMTP server")), qPrintable(words.message));
    // No connection was made, so words about a server that did not answer would point the user the
    // wrong way.
    QVERIFY(!words.message.contains(QStringLiteral("without answering")));
    // Nobody listens there: the connection was refused (10061, the
    // classic number the status log shows), and the box's detail says so.
    QCOMPARE(result.errorNumber, 10061);
    QCOMPARE(result.trouble.error, QAbstractSocket::ConnectionRefusedError);
    QCOMPARE(words.detail, QStringLiteral("The connection was refused: nobody is listening on that port."));
}

// portSetting is chosen so that the wrong port would show. Where the text names a good port, the
// setting is a closed one. Where the text is faulty, the setting is the fake server's, so quietly
// falling back to it would reach the server.
void TestSmtpSecure::serverFieldIsRead_data()
{
    QTest::addColumn<QString>("server");  // {port}: the fake server's
    QTest::addColumn<bool>("portSetting"); // the fallback port is the fake server's, else a closed one
    QTest::addColumn<bool>("reached");
    QTest::addColumn<int>("fault"); // not reached: what is wrong with the server field

    using F = ServerAddressProblem::Fault;
    QTest::newRow("bare name: the port setting") << "127.0.0.1" << true << true << int(F::None);
    QTest::newRow("blanks around a bare name") << "  127.0.0.1 " << true << true << int(F::None);
    QTest::newRow("host:port wins over the setting") << "127.0.0.1:{port}" << false << true << int(F::None);
    QTest::newRow("smtp:// with a port") << "smtp://127.0.0.1:{port}" << false << true << int(F::None);
    // 99999 is above 65535, the highest port. It has to be reported and not cut down to 16 bits,
    // which would give 34463.
    QTest::newRow("port out of range") << "127.0.0.1:99999" << true << false << int(F::BadPort);
    QTest::newRow("text after the port") << "127.0.0.1:{port} x" << true << false << int(F::BadPort);
    // The path follows the port here, so the port's text is at fault.
    QTest::newRow("a path after the host") << "smtp://127.0.0.1:{port}/inbox" << true << false << int(F::BadPort);
    QTest::newRow("another protocol's scheme") << "pop3://127.0.0.1:{port}" << true << false << int(F::ForeignScheme);
}

void TestSmtpSecure::serverFieldIsRead()
{
    QFETCH(QString, server);
    QFETCH(bool, portSetting);
    QFETCH(bool, reached);
    QFETCH(int, fault);

    // A greeting that refuses: reaching the server is all this shows.
    ScriptedServer fake({Step::send("554 5.3.2 not now\r\n"), Step::expectLine()});
    server.replace(QStringLiteral("{port}"), fake.portText());
    Send send(server, portSetting ? fake.port() : freeLoopbackPort(), SecurityChoice::Automatic, QString(), QString(),
              TlsTrust(), 3s);
    QVERIFY(send.run(10000));
    const SmtpResult result = send.results.first();
    if (reached) {
        // An improper code can only come from a greeting that was read, so it proves that the
        // right port was reached.
        QCOMPARE(result.outcome, SmtpResult::Outcome::ImproperCode);
        QTRY_COMPARE(fake.received(), QByteArray("quit\r\n"));
        return;
    }
    QCOMPARE(result.outcome, SmtpResult::Outcome::FieldsRefused);
    // The problem is told in three layers: which field, what kind of fault it has, and for a
    // server address what exactly is wrong with it.
    QCOMPARE(int(result.fieldProblem.field), int(SmtpFieldProblem::Field::Server));
    QCOMPARE(int(result.fieldProblem.fault), int(SmtpFieldProblem::Fault::ServerAddress));
    QCOMPARE(int(result.fieldProblem.serverAddress.fault), fault);
    const QString message = sendMailWords(result).message;
    QVERIFY2(message.contains(QStringLiteral("SMTP Address")), qPrintable(message));
    // A bad field is found before a connection is tried, so the server, which was listening all
    // along, must not have seen one.
    QCOMPARE(fake.connections(), 0);
}

// This main sets up a QCoreApplication, so the event loop the sessions and waits depend on runs
// without a display.
QTEST_GUILESS_MAIN(TestSmtpSecure)
#include "tst_smtp_secure.moc"
