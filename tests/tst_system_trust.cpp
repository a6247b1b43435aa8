// Trust as a user gets it: the test CA is installed into the system's store
// the administrator's way (a file in /usr/local/share/ca-certificates, then
// update-ca-certificates), and nothing else tells Tavrin about it: no
// --ca-file, no extra roots in the window. CTest runs this suite in a
// private copy of the store (tests/scripts/in-private-trust-store), so the
// machine's own store is never touched.

#include "OffscreenWarnings.h"
#include "Pop3CheckHarness.h"
#include "SecureMailServer.h"
#include "TavrinMailRun.h"
#include "SmtpSink.h"
#include "SmtpWindow.h"
#include "StlsStrippingRelay.h"
#include "SystemTrustStore.h"
#include "TestCertificates.h"

#include "remembered/RememberedSettings.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

// Puts a newly made CA into the system's certificate store, then drives the real tavrin-mail
// program and the two windows against mail servers to see whether trust comes from the store.
// initTestCase builds what the tests share: the certificates, a mail sink, a server that passes
// its mail on to that sink, and a password file. The data functions read the server's ports, so
// they depend on that setup having run. Tests that need another authority or another kind of
// certificate start a server of their own beside the shared one. The sink and the server's log
// keep growing from test to test, so counts are compared with a value taken beforehand.
class TestSystemTrust : public QObject
{
    Q_OBJECT

private:
    // Declared ahead of the sink and the server, so destroyed after them: members go in reverse
    // order, and the server is built from these certificates and started with the sink's port.
    // Keep the order when adding members.
    TestCertificates certificates;
    SmtpSink sink;
    // A pointer because the server can't be built with the fixture: its constructor takes the
    // certificates, and they exist only once make() has succeeded in initTestCase.
    std::unique_ptr<SecureMailServer> server;
    // Kept as a member because the file is deleted with the object, while tests hand its name to
    // child processes throughout the suite.
    QTemporaryFile secretFile;

    QString hostAndPort(quint16 port) const { return QStringLiteral("%1:%2").arg(SecureMailServer::host()).arg(port); }

private slots:
    void initTestCase()
    {
        dropSizeHintsWarnings();
        // Checked before anything is installed: QFAIL returns from the function, so a run outside
        // the private store stops here with the store untouched. A failure in initTestCase also
        // keeps the other tests from running.
        if (!inPrivateTrustStore())
            QFAIL("run by CTest through tests/scripts/in-private-trust-store: it installs a CA into the trust store");
        QVERIFY2(certificates.make(), qPrintable(certificates.why()));
        // Returns an empty string on success and the reason otherwise, hence the check for
        // emptiness below with the same string as its message.
        const QString installed = installIntoSystemStore(certificates.caFile());
        QVERIFY2(installed.isEmpty(), qPrintable(installed));
        QVERIFY2(sink.start(), qPrintable(sink.errorText()));
        // The sink has to be listening already, because start() below is given its port to pass
        // mail on to. The Good kind matters too: fingerprintPinsTheCertificate takes it to be the
        // certificate served here.
        server = std::make_unique<SecureMailServer>(certificates, TestCertificates::Good);
        QVERIFY2(server->start(sink.port()), qPrintable(server->why()));
        QVERIFY(secretFile.open());
        secretFile.write(SecureMailServer::password().toUtf8() + '\n');
        // Another process opens this file by name, so the password must leave Qt's write buffer
        // now; the file stays open and nothing else would write it out in time.
        secretFile.flush();
    }

    // Every way tavrin-mail secures a connection, with no --ca-file.
    void tavrinMailTrustsTheSystemStore_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        // Reads the password file's name and, further down, the server's ports. Qt Test calls data
        // functions after initTestCase, so both are set by then.
        const QStringList login{"--user", SecureMailServer::user(), "--password-file", secretFile.fileName()};
        const QStringList message{"--from", "alice@example.org", "--to", "bob@example.net", "--subject", "Trusted"};
        QTest::newRow("send, STARTTLS and a login")
            << QStringList{"send", "--server", hostAndPort(server->submissionPort()), "--security", "starttls"} + login
                   + message
            << "Mail Sent";
        QTest::newRow("send, TLS from the first byte")
            << QStringList{"send", "--server", "smtps://" + hostAndPort(server->submissionsPort())} + login + message
            << "Mail Sent";
        QTest::newRow("check, TLS from the first byte")
            << QStringList{"check", "--server", "pop3s://" + hostAndPort(server->pop3sPort())} + login
            << "3 messages";
        QTest::newRow("check, STLS offered on a plain port, security left automatic")
            << QStringList{"check", "--server", SecureMailServer::host(), "--port", QString::number(server->pop3Port())}
                   + login
            << "3 messages";
        QTest::newRow("IMAP check, TLS from the first byte")
            << QStringList{"check", "--server", "imaps://" + hostAndPort(server->imapsPort())} + login << "3 messages";
        QTest::newRow("IMAP list, STARTTLS, security left automatic")
            << QStringList{"list", "--server", "imap://" + hostAndPort(server->imapPort())} + login << "3 messages";
    }
    void tavrinMailTrustsTheSystemStore()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        if (arguments.at(2).startsWith(QStringLiteral("imap")) && !SecureMailServer::imapInstalled())
            QSKIP("dovecot-imapd is not installed (scripts/test installs it)");
        const TavrinMailRun run = tavrinMail(arguments, "Trusted through the system's store.\n");
        QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + u' ' + run.err));
        // Both streams are searched together, so a row needn't say which one carries its text.
        QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
        QVERIFY(!(run.out + run.err).contains(SecureMailServer::password()));
    }

    // The store is what made the difference: a CA that is not in it is
    // refused as before, and --fingerprint accepts exactly the certificate
    // whose fingerprint the refusal printed, for that run.
    void aCaOutsideTheStoreIsRefusedUnlessItsFingerprintIsGiven()
    {
        // A second authority made in the same way but never installed. Its server differs from the
        // shared one in who signed the certificate, so a refusal can be put down to the store.
        TestCertificates stranger;
        QVERIFY2(stranger.make(), qPrintable(stranger.why()));
        SecureMailServer strangeServer(stranger, TestCertificates::Good);
        QVERIFY2(strangeServer.start(sink.port()), qPrintable(strangeServer.why()));
        const QStringList check{"check", "--server", "pop3s://" + hostAndPort(strangeServer.pop3sPort()), "--user",
                                SecureMailServer::user(), "--password-file", secretFile.fileName()};
        const TavrinMailRun refused = tavrinMail(check);
        QCOMPARE(refused.exitCode, 3);
        QVERIFY2(refused.err.contains(QStringLiteral("issued by an authority this computer does not trust")),
                 qPrintable(refused.err));
        // What the refusal prints is what the user gives back.
        const QString fingerprint = QString::fromLatin1(
            stranger.certificate(TestCertificates::Good).digest(QCryptographicHash::Sha256).toHex(':').toUpper());
        // The digest's 32 bytes are printed as 64 upper-case hexadecimal digits with colons
        // between the pairs, right after the option's name, so the user can copy option and value
        // together.
        QVERIFY2(refused.err.contains(QStringLiteral("--fingerprint ") + fingerprint), qPrintable(refused.err));
        QVERIFY(!refused.err.contains(QStringLiteral("Trust this certificate")));

        // Given back in another spelling than it was printed in: "AB:CD" becomes "abcd". Success
        // shows that neither case nor colons count in the comparison.
        const TavrinMailRun accepted = tavrinMail(check + QStringList{"--fingerprint", fingerprint.toLower().remove(u':')});
        QVERIFY2(accepted.exitCode == 0, qPrintable(accepted.err));
        QVERIFY(accepted.out.contains(QStringLiteral("3 messages")));

        // Another certificate's fingerprint changes nothing.
        const QString other = QString::fromLatin1(
            certificates.certificate(TestCertificates::Good).digest(QCryptographicHash::Sha256).toHex(':'));
        // A well-formed fingerprint, so the run gets past the option check, which would end with
        // exit 2, and fails at the certificate with exit 3.
        const TavrinMailRun stillRefused = tavrinMail(check + QStringList{"--fingerprint", other});
        QCOMPARE(stillRefused.exitCode, 3);
    }

    // --fingerprint pins: against a certificate the system trusts, another
    // certificate's fingerprint refuses the connection before any login
    // (exit 3), and the certificate's own is accepted. Every way a job
    // secures its connection.
    void fingerprintPinsTheCertificate_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ownFingerprint");
        QTest::addColumn<QString>("said");
        const QStringList login{"--user", SecureMailServer::user(), "--password-file", secretFile.fileName()};
        const QStringList message{"--from", "alice@example.org", "--to", "bob@example.net", "--subject", "Pinned"};
        // Each job is written once and turned into two rows by the loop below, so the pinned and
        // the refused run differ in nothing but the fingerprint.
        const struct
        {
            const char *name;
            QStringList arguments;
            QString said;
        } jobs[] = {
            {"check, TLS from the first byte",
             QStringList{"check", "--server", "pop3s://" + hostAndPort(server->pop3sPort())} + login, "3 messages"},
            {"check, STLS on a plain port",
             QStringList{"check", "--server", SecureMailServer::host(), "--port", QString::number(server->pop3Port())}
                 + login,
             "3 messages"},
            {"send, STARTTLS",
             QStringList{"send", "--server", hostAndPort(server->submissionPort()), "--security", "starttls"} + login
                 + message,
             "Mail Sent"},
            {"send, TLS from the first byte",
             QStringList{"send", "--server", "smtps://" + hostAndPort(server->submissionsPort())} + login + message,
             "Mail Sent"},
        };
        // Four jobs give eight rows. addRow formats the name as printf does, for example "send,
        // STARTTLS, its own fingerprint".
        for (const auto &job : jobs) {
            QTest::addRow("%s, another certificate's fingerprint", job.name) << job.arguments << false << job.said;
            QTest::addRow("%s, its own fingerprint", job.name) << job.arguments << true << job.said;
        }
    }
    void fingerprintPinsTheCertificate()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, ownFingerprint);
        QFETCH(QString, said);
        // Another certificate of the same CA, name and key: only its
        // fingerprint tells it apart.
        const QSslCertificate pinned =
            certificates.certificate(ownFingerprint ? TestCertificates::Good : TestCertificates::Expired);
        const QString fingerprint =
            QString::fromLatin1(pinned.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
        // Earlier tests have already sent mail to this sink, so the number so far is the baseline
        // for "no mail arrived".
        const int before = sink.dumps().size();
        // The form in which Dovecot logs a successful login. Counting such lines before and after
        // the run shows from the server's side whether anybody logged in.
        const QString login = QStringLiteral("Login: user=<%1>").arg(SecureMailServer::user());
        const qsizetype loginsBefore = server->log().count(login);
        const TavrinMailRun run = tavrinMail(arguments + QStringList{"--fingerprint", fingerprint}, "Pinned.\n");
        QVERIFY(!(run.out + run.err).contains(SecureMailServer::password()));
        // The row with the matching pin needs success and stops here; what follows holds for a
        // refusal alone. The password check above comes first so that it covers both outcomes.
        if (ownFingerprint) {
            QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + u' ' + run.err));
            QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
            return;
        }
        QVERIFY2(run.exitCode == 3, qPrintable(QString::number(run.exitCode) + u' ' + run.out + run.err));
        QVERIFY2(!(run.out + run.err).contains(said), qPrintable(run.out + run.err));
        // The fingerprint of the certificate the shared server presents. In this branch the pin
        // was taken from the Expired one, so finding this value shows that the message names what
        // was served, not what was asked for.
        const QString served = QString::fromLatin1(certificates.certificate(TestCertificates::Good)
                                                       .digest(QCryptographicHash::Sha256)
                                                       .toHex(':')
                                                       .toUpper());
        QVERIFY2(run.err.contains(QStringLiteral("its SHA-256 fingerprint is %1, not the one --fingerprint gives")
                                      .arg(served)),
                 qPrintable(run.err));
        // No offer to accept it instead: that would undo the pin.
        QVERIFY2(!run.err.contains(QStringLiteral("run again with")), qPrintable(run.err));
        // Nothing went over the refused connection: no login, no mail.
        QCOMPARE(server->log().count(login), loginsBefore);
        QCOMPARE(sink.dumps().size(), before);
    }

    // --ca-file adds roots beside the system's store, which is read only
    // when the file's roots do not verify a chain: with another authority's
    // file given, a server the store trusts is trusted, and what the store's
    // check finds wrong is refused for that reason alone, not for an
    // authority nobody trusts.
    void caFileKeepsTheSystemStore_data()
    {
        // The certificate kind travels as an int and is cast back to TestCertificates::Kind in the
        // test.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("imap");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("trusted by the store") << int(TestCertificates::Good) << false << 0 << "3 messages";
        QTest::newRow("IMAP, trusted by the store") << int(TestCertificates::Good) << true << 0 << "3 messages";
        QTest::newRow("the store's authority, for another name")
            << int(TestCertificates::WrongName) << false << 3 << "It was issued for another name";
        // Matches just the start of the date, so the day and month of expiry may change while the
        // year may not.
        QTest::newRow("the store's authority, expired")
            << int(TestCertificates::Expired) << false << 3 << "It expired on 2020";
    }
    void caFileKeepsTheSystemStore()
    {
        QFETCH(int, kind);
        QFETCH(bool, imap);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        if (imap && !SecureMailServer::imapInstalled())
            QSKIP("dovecot-imapd is not installed (scripts/test installs it)");
        // Made for its CA file alone: no server uses its certificate, so the root given to
        // --ca-file can't verify the chain below.
        TestCertificates stranger;
        QVERIFY2(stranger.make(), qPrintable(stranger.why()));
        // Signed by the installed authority, whatever the kind. The chain therefore leads to the
        // store in all rows, and the name or the expiry date is the one thing left to object to.
        SecureMailServer kindServer(certificates, TestCertificates::Kind(kind));
        QVERIFY2(kindServer.start(sink.port()), qPrintable(kindServer.why()));
        const QString where = imap ? "imaps://" + hostAndPort(kindServer.imapsPort())
                                   : "pop3s://" + hostAndPort(kindServer.pop3sPort());
        const TavrinMailRun run = tavrinMail({"check", "--server", where,
                                              "--user", SecureMailServer::user(), "--password-file",
                                              secretFile.fileName(), "--ca-file", stranger.caFile()});
        QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + u' ' + run.out + run.err));
        QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
        // The refusal of an unknown authority ends in these words, as
        // aCaOutsideTheStoreIsRefusedUnlessItsFingerprintIsGiven shows. Here they would blame the
        // authority for what is wrong with the name or the date.
        QVERIFY2(!run.err.contains(QStringLiteral("does not trust")), qPrintable(run.err));
    }

    void windowSendsWithoutAQuestion()
    {
        SmtpWindow w(25, 10s);
        w.fill("smtps://" + hostAndPort(server->submissionsPort()), QStringLiteral("alice@example.org"),
               QStringLiteral("bob@example.net"), QStringLiteral("From the window"), QStringLiteral("Hello"));
        w.ui->txtUser->setText(SecureMailServer::user());
        w.ui->txtPassword->setText(SecureMailServer::password());
        const int before = sink.dumps().size();
        QVERIFY(w.send());
        // Compared as a whole list, so a question about the certificate, or any other text beside
        // "Mail Sent", fails the test.
        QCOMPARE(w.recorder->texts(), QStringList{QStringLiteral("Mail Sent")});
        // Waits, since the sink may finish writing the mail after the window has reported success.
        // The exact count also catches a mail sent twice.
        QCOMPARE(sink.waitForDumps(before + 1).size(), before + 1);
    }

    void windowChecksWithoutAQuestion_data()
    {
        QTest::addColumn<QString>("serverField");
        QTest::addColumn<QString>("port");
        // The port field says 110 while the server field carries the real port, so the check can
        // only work if the port in the server field wins.
        QTest::newRow("POP3 on TLS from the first byte") << "pop3s://" + hostAndPort(server->pop3sPort()) << "110";
        QTest::newRow("STLS offered on a plain port") << SecureMailServer::host() << QString::number(server->pop3Port());
    }
    void windowChecksWithoutAQuestion()
    {
        QFETCH(QString, serverField);
        QFETCH(QString, port);
        Pop3CheckHarness harness(10s);
        harness.fill(serverField, port, SecureMailServer::user(), SecureMailServer::password());
        QVERIFY(harness.check());
        // One message and no more: a question about the certificate would be a second one.
        QCOMPARE(harness.shownMessages().size(), 1);
        QVERIFY2(harness.shownMessages().first().startsWith(QStringLiteral("There are 3 messages on the server.")),
                 qPrintable(harness.shownMessages().join(u'\n') + harness.log().join(u'\n')));
    }

    // A server that offered STLS and no longer does (someone between takes
    // it out of CAPA) never gets the password again: not in this run, and
    // with the settings remembered, not from tavrin-mail either.
    void strippedStlsGetsNoPassword()
    {
        // Stands between client and server and passes the dialogue on unchanged until
        // setStripping(true), so the first check sees STLS offered and the later ones don't.
        StlsStrippingRelay relay(QHostAddress(SecureMailServer::host()), server->pop3Port());
        QVERIFY(relay.listen());
        const QString port = QString::number(relay.port());
        const QString password = SecureMailServer::password();
        QFile::remove(RememberedSettings::defaultFilePath()); // a first start, whatever an earlier run left
        Pop3CheckHarness harness(10s);
        // Turned on before the first check, so that what this check learns about STLS is saved for
        // the tavrin-mail run below. The action is found by its object name: if that changes,
        // findChild returns null and the test crashes here.
        harness.window.findChild<QAction *>(QStringLiteral("mnuRememberSettings"))->trigger();
        harness.fill(SecureMailServer::host(), port, SecureMailServer::user(), password);
        QVERIFY(harness.check());
        QVERIFY2(harness.shownMessages().last().startsWith(QStringLiteral("There are 3 messages on the server.")),
                 qPrintable(harness.shownMessages().join(u'\n')));

        // Same host and port as before, so the client must connect the missing STLS with the
        // earlier offer. clear() drops the first check's bytes, leaving the second check's alone
        // in fromClients().
        relay.setStripping(true);
        relay.clear();
        QVERIFY(harness.check());
        QCOMPARE(harness.shownMessages().last(), QStringLiteral("An error occured getting message from the server."));
        QVERIFY2(harness.shownDetails().last().contains(QStringLiteral("offered encryption (STLS) before and no longer "
                                                                       "does, so no user name or password was sent")),
                 qPrintable(harness.shownDetails().last()));
        // The whole of what the client sent: it asked for the capabilities, found no STLS and said
        // nothing more, not even USER.
        QCOMPARE(relay.fromClients(), QByteArray("CAPA\r\n"));

        // The next run's command line, with what the window remembered.
        relay.clear();
        // A separate process shares no memory with the window, so it can know of the earlier offer
        // only through the saved settings that --remembered makes it read.
        const TavrinMailRun run = tavrinMailBesideServer(
            {"check", "--remembered", "--server", SecureMailServer::host(), "--port", port, "--user",
             SecureMailServer::user(), "--password-file", secretFile.fileName()});
        QVERIFY2(run.exitCode == 3, qPrintable(QString::number(run.exitCode) + u' ' + run.err));
        QVERIFY2(run.err.contains(QStringLiteral("offered encryption (STLS) before")), qPrintable(run.err));
        QVERIFY(!relay.fromClients().contains(password.toUtf8()));
        QVERIFY2(!relay.fromClients().contains("USER"), relay.fromClients().constData());
    }
};

// Runs the tests under an application object with GUI support, which the window tests need. The
// .moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestSystemTrust)
#include "tst_system_trust.moc"
