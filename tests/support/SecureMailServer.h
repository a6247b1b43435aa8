#pragma once

// A real Dovecot as the secure mail servers of the tests (config in
// tests/fixtures/secure): on 127.0.0.2, POP3 with STLS and POP3 on implicit
// TLS, SMTP submission with STARTTLS and on implicit TLS, logins only over
// TLS, submitted mail relayed into a given smtp-sink. One user, "tester",
// whose password is MAIL_PASSWORD of the test secrets and whose mailbox
// holds the fixture Maildir "three" (3 messages). The server presents the
// chosen certificate of a TestCertificates. Where dovecot-imapd is
// installed, the same mailbox is served over IMAP too (STARTTLS, and TLS
// from the first byte), and doveadm reaches it as the tests' MTA would.
//
//   TestCertificates certificates;  QVERIFY(certificates.make());
//   SmtpSink sink;                   QVERIFY(sink.start());
//   SecureMailServer server(certificates, TestCertificates::Good);
//   QVERIFY2(server.start(sink.port()), qPrintable(server.why()));

#include "TestCertificates.h"

#include <QProcess>

#include <algorithm>
#include <optional>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class SecureMailServer
{
public:
    SecureMailServer(const TestCertificates &certificates, TestCertificates::Kind kind,
                     const QString &mechanisms = QStringLiteral("plain login"));
    ~SecureMailServer();

    static QString host() { return QStringLiteral("127.0.0.2"); }
    static QString user() { return QStringLiteral("tester"); }
    static QString password();

    bool start(quint16 relayPort);
    // The next start listens on the ports another server used (stopped by
    // then): the same server to a client, with another certificate.
    void takePortsOf(const SecureMailServer &other) { std::copy(other.m_ports, other.m_ports + 6, m_fixedPorts); }
    void stop();
    QString why() const { return m_why; }
    QString log() const;

    quint16 pop3Port() const { return m_ports[0]; }        // plain, STLS offered
    quint16 pop3sPort() const { return m_ports[1]; }       // implicit TLS
    quint16 submissionPort() const { return m_ports[2]; }  // plain, STARTTLS offered
    quint16 submissionsPort() const { return m_ports[3]; } // implicit TLS
    quint16 imapPort() const { return m_ports[4]; }        // plain, STARTTLS offered, LOGINDISABLED
    quint16 imapsPort() const { return m_ports[5]; }       // implicit TLS

    static bool imapInstalled();
    // doveadm on this server (save, fetch...), input on its standard input:
    // its standard output, or why it failed in *why.
    std::optional<QByteArray> doveadm(const QStringList &arguments, const QByteArray &input = {},
                                      QString *why = nullptr) const;

private:
    bool prepareFiles(quint16 relayPort);
    bool waitUntilListening(int limitMs);

    const TestCertificates &m_certificates;
    TestCertificates::Kind m_kind;
    QString m_mechanisms;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_ports[6] = {};
    quint16 m_fixedPorts[6] = {};
    int m_portCount = 4; // 6 with IMAP
    QString m_why;
};
