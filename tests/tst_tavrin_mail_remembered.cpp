// tavrin-mail --remembered as a script runs it: server, user and security
// from the settings file the window writes, the password from a real
// keyring (gnome-keyring-daemon on a private bus), and the certificate
// exceptions remembered there, against Dovecot over TLS with a self-signed
// certificate. Standard input is closed: had the program asked for the
// password on the terminal, the run would fail.

#include "PrivateKeyring.h"
#include "SecureMailServer.h"
#include "SmtpSink.h"
#include "TavrinMailRun.h"
#include "TestCertificates.h"
#include "TestSecrets.h"

#include "remembered/PasswordKeyring.h"
#include "remembered/RememberedSettings.h"

#include <QSignalSpy>
#include <QtTest>

class TestTavrinMailRemembered : public QObject
{
    Q_OBJECT

    PrivateKeyring m_keyring;
    TestCertificates m_certificates;
    SmtpSink m_sink;
    std::unique_ptr<SecureMailServer> m_server;

    QByteArray certificateDigest() const
    {
        return m_certificates.certificate(TestCertificates::SelfSigned).digest(QCryptographicHash::Sha256);
    }

    bool keep(const KeyringAccount &account, const QString &password)
    {
        PasswordKeyring keyring;
        QSignalSpy stored(&keyring, &PasswordKeyring::passwordStored);
        keyring.store(account, password);
        return stored.wait(20000) && stored.first().at(1).value<KeyringResult>().ok();
    }

    // What the window would have written with the item ticked: the check
    // on implicit TLS, the send on implicit TLS with the SMTP login.
    RememberedFields windowFields() const
    {
        RememberedFields fields;
        fields.pop3Server = SecureMailServer::host();
        fields.pop3Port = m_server->pop3sPort();
        fields.pop3User = SecureMailServer::user();
        fields.pop3Security = SecurityChoice::Tls;
        fields.smtpServer = QStringLiteral("%1:%2").arg(SecureMailServer::host()).arg(m_server->submissionsPort());
        fields.smtpSecurity = SecurityChoice::Tls;
        fields.smtpUser = SecureMailServer::user();
        return fields;
    }

    void checkSaysNothingSecret(const TavrinMailRun &run)
    {
        for (const char *name : {"MAIL_PASSWORD", "KEYRING_PASSWORD"})
            QVERIFY2(!(run.out + run.err).contains(testSecret(QString::fromLatin1(name))), "a password was printed");
    }

private slots:
    void initTestCase()
    {
        if (!PrivateKeyring::installed())
            QSKIP("dbus-daemon or gnome-keyring-daemon is not installed: no Secret Service to run against");
        QVERIFY2(m_keyring.start(), qPrintable(m_keyring.why()));
        // This process and every tavrin-mail it starts: the private bus,
        // and the private config folder for the settings file.
        m_keyring.useInThisProcess();
        QVERIFY2(m_certificates.make(), qPrintable(m_certificates.why()));
        QVERIFY2(m_sink.start(), qPrintable(m_sink.errorText()));
        m_server = std::make_unique<SecureMailServer>(m_certificates, TestCertificates::SelfSigned);
        QVERIFY2(m_server->start(m_sink.port()), qPrintable(m_server->why()));
        QVERIFY(keep({MailProtocol::Pop3, SecureMailServer::host(), SecureMailServer::user()}, SecureMailServer::password()));
        QVERIFY(keep({MailProtocol::Smtp, SecureMailServer::host(), SecureMailServer::user()}, SecureMailServer::password()));
    }

    void init()
    {
        RememberedSettings().forget();
    }

    // The remembered exception is what lets the self-signed certificate
    // through: for its host and port, that certificate only.
    void checkTakesWhatTheWindowRemembered_data()
    {
        QTest::addColumn<int>("exception"); // 0 none, 1 this certificate, 2 another one, 3 this one on another port
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("certificate remembered") << 1 << 0 << "\"messages\":3";
        QTest::newRow("no exception") << 0 << 3 << "\"fingerprint\"";
        QTest::newRow("another certificate remembered") << 2 << 3 << "\"fingerprint\"";
        QTest::newRow("remembered for another port") << 3 << 3 << "\"fingerprint\"";
    }
    void checkTakesWhatTheWindowRemembered()
    {
        QFETCH(int, exception);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        RememberedSettings store;
        QVERIFY(store.startRemembering(windowFields()));
        const quint16 port = m_server->pop3sPort();
        if (exception == 1)
            QVERIFY(store.rememberCertificate({SecureMailServer::host(), port, certificateDigest()}));
        else if (exception == 2)
            QVERIFY(store.rememberCertificate({SecureMailServer::host(), port, QByteArray(32, 'x')}));
        else if (exception == 3)
            QVERIFY(store.rememberCertificate({SecureMailServer::host(), m_server->pop3Port(), certificateDigest()}));

        const TavrinMailRun run = tavrinMail({"check", "--remembered", "--json"});
        checkSaysNothingSecret(run);
        QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + run.out + run.err));
        QVERIFY2(run.out.contains(said), qPrintable(run.out + run.err));
    }

    void sendTakesWhatTheWindowRemembered()
    {
        RememberedSettings store;
        QVERIFY(store.startRemembering(windowFields()));
        QVERIFY(store.rememberCertificate({SecureMailServer::host(), m_server->submissionsPort(), certificateDigest()}));
        const TavrinMailRun run = tavrinMail({"send", "--remembered", "--from", "alice@example.org", "--to",
                                              "bob@example.net", "--subject", "Remembered", "-v"},
                                             "Sent with what the window remembered.\n");
        checkSaysNothingSecret(run);
        QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + run.err));
        QVERIFY2(run.err.contains(QStringLiteral("AUTH PLAIN ********")), qPrintable(run.err));
        const QList<QByteArray> dumps = m_sink.waitForDumps(1);
        QCOMPARE(dumps.size(), 1);
        QVERIFY(dumps.first().contains("\nSent with what the window remembered.\n"));
    }

    // What the command line gives wins; a user the keyring knows nothing of
    // gets no password from it, and with no terminal to ask on, none at all.
    void theCommandLineWinsAndTheKeyringIsPerUser()
    {
        RememberedSettings store;
        QVERIFY(store.startRemembering(windowFields()));
        QVERIFY(store.rememberCertificate({SecureMailServer::host(), m_server->pop3sPort(), certificateDigest()}));
        const TavrinMailRun other = tavrinMail({"check", "--remembered", "--user", "nobody", "--json"});
        checkSaysNothingSecret(other);
        QCOMPARE(other.exitCode, 2);
        QVERIFY2(other.err.contains(QStringLiteral("the keyring keeps no password for nobody")), qPrintable(other.err));

        // The plain port with STLS, by the command line's port and security;
        // had the remembered implicit TLS been used there, no greeting would
        // come through.
        QVERIFY(store.rememberCertificate({SecureMailServer::host(), m_server->pop3Port(), certificateDigest()}));
        const TavrinMailRun stls = tavrinMail({"check", "--remembered", "--port", QString::number(m_server->pop3Port()),
                                               "--security", "starttls", "--json"});
        checkSaysNothingSecret(stls);
        QVERIFY2(stls.exitCode == 0, qPrintable(QString::number(stls.exitCode) + stls.out + stls.err));
        QVERIFY2(stls.out.contains(QStringLiteral("\"messages\":3")), qPrintable(stls.out));
    }

    void nothingRememberedIsBadUsage()
    {
        const TavrinMailRun run = tavrinMail({"check", "--remembered"});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(QStringLiteral("nothing is remembered")), qPrintable(run.err));
        QVERIFY2(run.err.contains(RememberedSettings::defaultFilePath()), qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(TestTavrinMailRemembered)
#include "tst_tavrin_mail_remembered.moc"
