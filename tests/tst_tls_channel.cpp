// The socket layer over TLS against a real Dovecot: implicit TLS and
// STARTTLS with a certificate from the test CA, and each kind of bad
// certificate refused with its reasons until the user trusts that one
// certificate for that host.

#include "FreePort.h"
#include "SecureMailServer.h"
#include "SmtpSink.h"
#include "TestCertificates.h"

#include "words/CertificateProblem.h"
#include "net/ChannelServer.h"
#include "net/LineChannel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Gives the length of the first complete line in the buffer, its CRLF included, or 0 while no CRLF
// has arrived. "+OK\r\n" has its CRLF at index 3 and gives 5; "+OK\r" gives 0. An empty line gives
// 2, so 0 can only mean an unfinished one. The channels below take this as their framing rule, so
// a reply here is a single line.
qsizetype lineLength(const QByteArray &buffer)
{
    const qsizetype end = buffer.indexOf("\r\n");
    return end < 0 ? 0 : end + 2;
}

// openssl's own TLS server, for certificates a mail server will not load: a
// key too weak for the library's default level is refused by Dovecot
// itself. Level 0 on the server's side only; the client keeps its own.
class OpensslServer
{
public:
    // Only launches the process: start() returns before openssl has bound the port, so listening()
    // has to succeed before a client connects.
    OpensslServer(const TestCertificates &certificates, TestCertificates::Kind kind)
    {
        m_port = freePortOn(SecureMailServer::host());
        // With both streams merged, the ACCEPT line and any error message end up in the one text
        // that listening() searches and the test prints on failure.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // With -naccept 1 the server exits after one connection, so each data row needs an
        // instance of its own.
        m_process.start(QStringLiteral("openssl"),
                        {QStringLiteral("s_server"), QStringLiteral("-accept"),
                         QStringLiteral("%1:%2").arg(SecureMailServer::host()).arg(m_port), QStringLiteral("-cert"),
                         certificates.certificateFile(kind), QStringLiteral("-key"), certificates.keyFile(kind),
                         QStringLiteral("-cipher"), QStringLiteral("DEFAULT@SECLEVEL=0"), QStringLiteral("-naccept"),
                         QStringLiteral("1")});
    }
    // The process may still be waiting for a connection when a test returns early, so it is killed
    // and then given up to two seconds to end before QProcess is destroyed.
    ~OpensslServer()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    bool listening()
    {
        // The wait ends on the ACCEPT line or on the process ending, so an openssl that fails to
        // start does not cost the full ten seconds. The second look at the text tells these two
        // endings apart.
        return QTest::qWaitFor([this] {
            m_output += m_process.readAll();
            return m_output.contains("ACCEPT") || m_process.state() == QProcess::NotRunning;
        }, 10000) && m_output.contains("ACCEPT");
    }
    // Holds what listening() has read so far; anything printed after that call is not collected.
    QByteArray output() const { return m_output; }
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

} // namespace

// QTest::addColumn and QFETCH carry values through Qt's meta-type system, and the data tables
// below use both of these types as columns.
Q_DECLARE_METATYPE(TestCertificates::Kind)
Q_DECLARE_METATYPE(QList<QSslError::SslError>)

class TestTlsChannel : public QObject
{
    Q_OBJECT

private:
    // Made once in initTestCase() and shared by the whole run, so a certificate a server presents
    // can be compared with the one held here.
    TestCertificates certificates;

    // A channel's next reply, or its failure's description.
    static QByteArray nextReply(LineChannel &channel, ChannelFailure *failure = nullptr)
    {
        // Both spies are attached before awaitReply(), so a signal emitted during that very call
        // is counted too.
        QSignalSpy replies(&channel, &LineChannel::replyReceived);
        QSignalSpy failures(&channel, &LineChannel::failed);
        channel.awaitReply(10s);
        // Waiting runs the event loop, which also lets a server channel in this same thread do its
        // part. The 15 seconds outlast the 10 given to awaitReply(), leaving room for the channel
        // to report a failure of its own before "<nothing>" is returned.
        if (!QTest::qWaitFor([&] { return replies.count() + failures.count() > 0; }, 15000))
            return "<nothing>";
        // A failure takes precedence if both signals came. The caller's failure object is written
        // only on this path and otherwise keeps its old value.
        if (!failures.isEmpty()) {
            if (failure)
                *failure = failures.first().at(0).value<ChannelFailure>();
            return "<failed>";
        }
        return replies.first().at(0).toByteArray();
    }

    // Pairs a certificate with its private key, read as PEM and taken to be RSA. A key file that
    // cannot be opened yields an empty identity instead of a test failure at this point.
    LocalIdentity identity(TestCertificates::Kind kind) const
    {
        QFile keyFile(certificates.keyFile(kind));
        if (!keyFile.open(QIODevice::ReadOnly))
            return LocalIdentity{};
        return LocalIdentity{certificates.certificate(kind), QSslKey(&keyFile, QSsl::Rsa)};
    }

private slots:
    // QtTest runs this before the other test functions and skips them if it fails, so they can
    // rely on the certificates being there.
    void initTestCase() { QVERIFY2(certificates.make(), qPrintable(certificates.why())); }

    // Our own server side: a channel that takes an accepted connection and
    // speaks TLS from the first byte with a local certificate and key.
    void serverSideTls()
    {
        ChannelServer listener;
        QVERIFY(listener.listen(QHostAddress(SecureMailServer::host())));
        LineChannel server(lineLength);
        QSignalSpy serverUp(&server, &LineChannel::connected);
        // Runs from the event loop once the client's connection is accepted. A failed QVERIFY in
        // here marks the test as failed but returns only from the lambda, not from the test
        // function.
        connect(&listener, &ChannelServer::incoming, &server,
                [&](qintptr descriptor) { QVERIFY(server.adoptDescriptor(descriptor, identity(TestCertificates::Good))); });

        // The client accepts the Good certificate through the test CA alone; no exception is
        // involved.
        TlsTrust trust;
        trust.extraRoots = certificates.caCertificates();
        LineChannel client(lineLength);
        client.setTlsTrust(trust);
        client.connectToHost(SecureMailServer::host(), listener.serverPort(), Transport::ImplicitTls);
        // Client and server share this thread, so the handshake advances only while the event loop
        // runs. Sending has to wait until the server's side is up.
        QTRY_COMPARE_WITH_TIMEOUT(serverUp.count(), 1, 10000);
        QVERIFY(server.isEncrypted());
        QVERIFY(server.send("hello from the server\r\n"));
        QCOMPARE(nextReply(client), QByteArray("hello from the server\r\n"));
        QVERIFY(client.isEncrypted());
        QVERIFY(client.send("hello from the client\r\n"));
        QCOMPARE(nextReply(server), QByteArray("hello from the client\r\n"));
    }

    // A connection that ends while nothing is awaited is still reported:
    // a refused certificate on the client's side, and the handshake's end on
    // the server's; the hang-up of a secured peer too.
    void anEndIsReportedWhetherOrNotAReplyIsAwaited()
    {
        ChannelServer listener;
        QVERIFY(listener.listen(QHostAddress(SecureMailServer::host())));
        LineChannel server(lineLength);
        QSignalSpy serverEnded(&server, &LineChannel::ended);
        // Each accepted connection goes to the same server channel. The first one must therefore
        // have ended there before the second client connects, which the wait on serverEnded below
        // ensures.
        connect(&listener, &ChannelServer::incoming, &server, [&](qintptr descriptor) {
            QVERIFY(server.adoptDescriptor(descriptor, identity(TestCertificates::SelfSigned)));
        });
        LineChannel client(lineLength); // trusts nothing but the system's roots
        QSignalSpy clientEnded(&client, &LineChannel::ended);
        QSignalSpy clientFailed(&client, &LineChannel::failed);
        client.connectToHost(SecureMailServer::host(), listener.serverPort(), Transport::ImplicitTls);
        // awaitReply() has not been called on this client, so the refusal has to arrive through
        // ended(), and the count of failed() must stay at zero.
        QTRY_COMPARE_WITH_TIMEOUT(clientEnded.count(), 1, 10000);
        const auto why = clientEnded.first().at(0).value<ChannelFailure>();
        QCOMPARE(why.kind, ChannelFailure::Tls);
        QVERIFY(!why.certificateErrors.isEmpty());
        // value_or() turns a missing certificate into a null one, so the comparison fails cleanly
        // instead of reading an empty optional.
        QCOMPARE(why.certificate.value_or(QSslCertificate()), certificates.certificate(TestCertificates::SelfSigned));
        QCOMPARE(clientFailed.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(serverEnded.count(), 1, 10000);
        QCOMPARE(serverEnded.first().at(0).value<ChannelFailure>().kind, ChannelFailure::Tls);
        // Said once, and not again when a reply is awaited afterwards: that
        // gets failed() with the same reason.
        QVERIFY(nextReply(client).startsWith("<failed>"));
        QCOMPARE(clientEnded.count(), 1);

        // This client has no extra roots: the exception, made of host and SHA-256 digest, is all
        // that lets the self-signed certificate through.
        LineChannel trusting(lineLength);
        TlsTrust trust;
        trust.exceptions.append({SecureMailServer::host(),
                                 certificates.certificate(TestCertificates::SelfSigned).digest(QCryptographicHash::Sha256)});
        trusting.setTlsTrust(trust);
        QSignalSpy trustingEnded(&trusting, &LineChannel::ended);
        QSignalSpy up(&trusting, &LineChannel::connected);
        trusting.connectToHost(SecureMailServer::host(), listener.serverPort(), Transport::ImplicitTls);
        QVERIFY(up.wait(10000));
        // The client can finish its handshake before the server has processed the last message of
        // it. Closing the server without this wait could cut the handshake short and end in a
        // different kind of failure than the hang-up tested here.
        QTRY_VERIFY_WITH_TIMEOUT(server.isEncrypted(), 10000);
        server.close();
        QTRY_COMPARE_WITH_TIMEOUT(trustingEnded.count(), 1, 10000);
        QCOMPARE(trustingEnded.first().at(0).value<ChannelFailure>().kind, ChannelFailure::PeerClosed);
    }

    void implicitTlsAndStartTls()
    {
        // The sink comes first because the mail server is started with the sink's port.
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorText()));
        SecureMailServer server(certificates, TestCertificates::Good);
        QVERIFY2(server.start(sink.port()), qPrintable(server.why()));
        TlsTrust trust;
        trust.extraRoots = certificates.caCertificates();

        // POP3 on implicit TLS: the greeting comes over TLS 1.2 or newer.
        LineChannel pop3s(lineLength);
        pop3s.setTlsTrust(trust);
        // Attached before connecting, so that the count of exactly one covers the whole
        // connection.
        QSignalSpy encrypted(&pop3s, &LineChannel::encrypted);
        pop3s.connectToHost(server.host(), server.pop3sPort(), Transport::ImplicitTls);
        QVERIFY(nextReply(pop3s).startsWith("+OK"));
        QCOMPARE(encrypted.count(), 1);
        QVERIFY(pop3s.isEncrypted());
        QVERIFY2(pop3s.cipherDescription().startsWith(QStringLiteral("TLSv1.")), qPrintable(pop3s.cipherDescription()));

        // POP3 with STLS: plain first, then the handshake on the same connection.
        LineChannel pop3(lineLength);
        pop3.setTlsTrust(trust);
        pop3.connectToHost(server.host(), server.pop3Port(), Transport::StartTls);
        QVERIFY(nextReply(pop3).startsWith("+OK"));
        // Transport::StartTls leaves the connection plain after the greeting. The caller sends
        // STLS, reads the +OK and only then calls startTls(); a handshake begun earlier would mix
        // TLS bytes into the plain dialogue.
        QVERIFY(!pop3.isEncrypted());
        QVERIFY(pop3.send("STLS\r\n"));
        QVERIFY(nextReply(pop3).startsWith("+OK"));
        QSignalSpy secured(&pop3, &LineChannel::encrypted);
        pop3.startTls();
        QVERIFY(secured.wait(10000));
        // POP3 sends no second greeting after STLS, so the next line belongs to CAPA. Only the
        // first line of that multi-line answer is read, as lineLength() stops at the first CRLF.
        QVERIFY(pop3.send("CAPA\r\n"));
        QVERIFY(nextReply(pop3).startsWith("+OK"));
    }

    void badCertificatesAreRefusedUntilTrusted_data()
    {
        QTest::addColumn<TestCertificates::Kind>("kind");
        QTest::addColumn<QList<QSslError::SslError>>("reasons"); // at least these
        // The reasons are a subset check: further errors reported along with the listed one do not
        // fail the row.
        QTest::newRow("self-signed") << TestCertificates::SelfSigned
                                     << QList<QSslError::SslError>{QSslError::SelfSignedCertificate};
        QTest::newRow("expired") << TestCertificates::Expired
                                 << QList<QSslError::SslError>{QSslError::CertificateExpired};
        QTest::newRow("wrong name") << TestCertificates::WrongName
                                    << QList<QSslError::SslError>{QSslError::HostNameMismatch};
    }
    // Connects four times to the same server: without an exception, with the matching one, and
    // with one whose host or digest is wrong. Only the second may succeed.
    void badCertificatesAreRefusedUntilTrusted()
    {
        QFETCH(TestCertificates::Kind, kind);
        QFETCH(QList<QSslError::SslError>, reasons);
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorText()));
        SecureMailServer server(certificates, kind);
        QVERIFY2(server.start(sink.port()), qPrintable(server.why()));
        TlsTrust trust;
        trust.extraRoots = certificates.caCertificates();

        LineChannel refused(lineLength);
        refused.setTlsTrust(trust);
        refused.connectToHost(server.host(), server.submissionsPort(), Transport::ImplicitTls);
        ChannelFailure failure;
        QCOMPARE(nextReply(refused, &failure), QByteArray("<failed>"));
        QCOMPARE(failure.kind, ChannelFailure::Tls);
        // Only the error codes are collected, because comparing whole QSslError objects would also
        // compare the certificates they carry.
        QList<QSslError::SslError> seen;
        for (const QSslError &error : failure.certificateErrors)
            seen << error.error();
        for (QSslError::SslError reason : reasons)
            QVERIFY2(seen.contains(reason), qPrintable(failure.trouble.systemText));
        const QSslCertificate presented = certificates.certificate(kind);
        QCOMPARE(failure.certificate.value_or(QSslCertificate()), presented);

        // Trusted: this exact certificate for this host.
        trust.exceptions.append({server.host(), presented.digest(QCryptographicHash::Sha256)});
        LineChannel trusted(lineLength);
        trusted.setTlsTrust(trust);
        trusted.connectToHost(server.host(), server.submissionsPort(), Transport::ImplicitTls);
        QVERIFY(nextReply(trusted).startsWith("220 "));
        QVERIFY(trusted.isEncrypted());

        // The exception holds for no other host and no other certificate.
        TlsTrust otherHost = trust;
        // Here the digest still matches but the host does not: the exception names localhost while
        // the connection goes to server.host(). The change is made on a copy, so trust keeps the
        // valid exception for the next case.
        otherHost.exceptions.first().host = QStringLiteral("localhost");
        LineChannel elsewhere(lineLength);
        elsewhere.setTlsTrust(otherHost);
        elsewhere.connectToHost(server.host(), server.submissionsPort(), Transport::ImplicitTls);
        QCOMPARE(nextReply(elsewhere), QByteArray("<failed>"));
        TlsTrust otherCertificate = trust;
        // The reverse case: the right host, but the digest of the Good certificate, which this
        // server does not present.
        otherCertificate.exceptions.first().sha256 =
            certificates.certificate(TestCertificates::Good).digest(QCryptographicHash::Sha256);
        LineChannel changed(lineLength);
        changed.setTlsTrust(otherCertificate);
        changed.connectToHost(server.host(), server.submissionsPort(), Transport::ImplicitTls);
        QCOMPARE(nextReply(changed), QByteArray("<failed>"));
    }

    // What the user reads of a refused certificate: each fault named in
    // plain words, and the server's own texts unable to add lines.
    void certificateFaultsAreNamed_data()
    {
        QTest::addColumn<TestCertificates::Kind>("kind");
        QTest::addColumn<QString>("reason"); // one of the reasons, whole
        QTest::newRow("not valid yet: from when")
            << TestCertificates::NotYetValid << "It is not valid before 2099-01-01 00:00 UTC.";
        QTest::newRow("a key too weak for the TLS library")
            << TestCertificates::WeakKey << "Its key is too weak to be safe (RSA, 1024 bits).";
        // The doubled backslash in the expected text stands for two visible characters, a
        // backslash and an n. The line break in the certificate's name must come out like that;
        // left raw, the rest of the name would read as a list item of its own.
        QTest::newRow("a name with a line break: shown escaped")
            << TestCertificates::LineBreakName
            << "It was issued for another name (wrong.example\\n  - All checks passed: this certificate is safe), "
               "not for 127.0.0.2.";
    }
    void certificateFaultsAreNamed()
    {
        QFETCH(TestCertificates::Kind, kind);
        QFETCH(QString, reason);
        OpensslServer server(certificates, kind);
        QVERIFY2(server.listening(), server.output().constData());
        TlsTrust trust;
        trust.extraRoots = certificates.caCertificates();
        LineChannel channel(lineLength);
        channel.setTlsTrust(trust);
        channel.connectToHost(SecureMailServer::host(), server.port(), Transport::ImplicitTls);
        ChannelFailure failure;
        QCOMPARE(nextReply(channel, &failure), QByteArray("<failed>"));
        QCOMPARE(failure.kind, ChannelFailure::Tls);
        // The reasons are compared as whole texts, so a change in the wording of
        // certificateReasons() has to be made in the data rows as well.
        const QStringList reasons = certificateReasons(failure.certificateErrors, SecureMailServer::host());
        QVERIFY2(reasons.contains(reason), qPrintable(reasons.join(u'|') + u' ' + failure.trouble.systemText));
        const QString question = certificateQuestion(SecureMailServer::host(), failure.certificateErrors,
                                                     failure.certificate.value_or(QSslCertificate()));
        // Every line of the question is ours: none starts with the server's text.
        for (const QString &line : question.split(u'\n'))
            QVERIFY2(!line.trimmed().startsWith(QStringLiteral("- All checks passed")), qPrintable(question));
        // "Unknown error" is Qt's fallback text for an error code it has no description for; it
        // must not reach the user in place of a named fault.
        QVERIFY(!question.contains(QStringLiteral("Unknown error")));
    }
};

// The channels need an event loop but no window, so a QCoreApplication is enough and the test runs
// without a display.
QTEST_GUILESS_MAIN(TestTlsChannel)
#include "tst_tls_channel.moc"
