#include "SecureMailServer.h"

#include "DovecotFiles.h"
#include "FreePort.h"
#include "TestSecrets.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpSocket>

#include <algorithm>

#include <sys/stat.h>

namespace {

QString fixture(const QString &name)
{
    return QStringLiteral(TAVRIN_FIXTURES "/") + name;
}

} // namespace

SecureMailServer::SecureMailServer(const TestCertificates &certificates, TestCertificates::Kind kind,
                                   const QString &mechanisms)
    : m_certificates(certificates)
    , m_kind(kind)
    , m_mechanisms(mechanisms)
{
}

SecureMailServer::~SecureMailServer()
{
    stop();
}

QString SecureMailServer::password()
{
    return testSecret(QStringLiteral("MAIL_PASSWORD"));
}

QString SecureMailServer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("dovecot.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool SecureMailServer::prepareFiles(quint16 relayPort)
{
    const QString dir = m_dir.path();
    // Dovecot's unprivileged processes must reach the files under here.
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    // Different ports: picked one at a time, the same one could come
    // twice, and Dovecot refuses a config that listens on a port twice.
    m_portCount = imapInstalled() ? 6 : 4;
    const QList<quint16> ports = m_fixedPorts[0] ? QList<quint16>(m_fixedPorts, m_fixedPorts + m_portCount)
                                                 : freePortsOn(host(), m_portCount);
    if (ports.size() != m_portCount) {
        m_why = QStringLiteral("no free ports on %1 (is the loopback network 127.0.0.0/8?)").arg(host());
        return false;
    }
    std::copy(ports.begin(), ports.end(), m_ports);
    // The certificate and key are copied in, readable by Dovecot's processes.
    const QString cert = dir + QStringLiteral("/server.crt");
    const QString key = dir + QStringLiteral("/server.key");
    if (!QFile::copy(m_certificates.certificateFile(m_kind), cert) || !QFile::copy(m_certificates.keyFile(), key)) {
        m_why = QStringLiteral("cannot copy the server certificate");
        return false;
    }
    const DovecotFiles::Users users = DovecotFiles::users();
    const QList<QPair<QString, QString>> fills = {
        {QStringLiteral("@DIR@"), dir},
        {QStringLiteral("@CERT@"), cert},
        {QStringLiteral("@KEY@"), key},
        {QStringLiteral("@MECHANISMS@"), m_mechanisms},
        {QStringLiteral("@RELAY_PORT@"), QString::number(relayPort)},
        {QStringLiteral("@POP3_PORT@"), QString::number(m_ports[0])},
        {QStringLiteral("@POP3S_PORT@"), QString::number(m_ports[1])},
        {QStringLiteral("@SUBMISSION_PORT@"), QString::number(m_ports[2])},
        {QStringLiteral("@SUBMISSIONS_PORT@"), QString::number(m_ports[3])},
        {QStringLiteral("@IMAP_PORT@"), QString::number(m_ports[4])},
        {QStringLiteral("@IMAPS_PORT@"), QString::number(m_ports[5])},
        {QStringLiteral("@LOGIN_USER@"), users.login},
        {QStringLiteral("@INTERNAL_USER@"), users.internal},
    };
    if (!DovecotFiles::writeFilled(fixture(QStringLiteral("secure/dovecot.conf.in")),
                                   dir + QStringLiteral("/dovecot.conf"), fills)) {
        m_why = QStringLiteral("cannot write the Dovecot config");
        return false;
    }
    if (m_portCount == 6
        && !DovecotFiles::writeFilled(fixture(QStringLiteral("secure/imap.conf.in")), dir + QStringLiteral("/imap.conf"),
                                      fills)) {
        m_why = QStringLiteral("cannot write the Dovecot IMAP config");
        return false;
    }
    const QString home = dir + QStringLiteral("/home/") + user();
    QFile passwd(dir + QStringLiteral("/passwd"));
    if (!passwd.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || passwd.write(QStringLiteral("%1:{PLAIN}%2:%3:%4::%5::\n")
                            .arg(user(), password())
                            .arg(users.mailUid)
                            .arg(users.mailGid)
                            .arg(home)
                            .toUtf8())
               < 0) {
        m_why = QStringLiteral("cannot write the passwd-file");
        return false;
    }
    passwd.close();
    ::chmod(QFile::encodeName(passwd.fileName()).constData(), 0644);
    if (!DovecotFiles::makeMaildir(home, fixture(QStringLiteral("pop3/maildirs/three")))) {
        m_why = QStringLiteral("cannot lay out the Maildir");
        return false;
    }
    ::chmod(QFile::encodeName(dir + QStringLiteral("/home")).constData(), 0755);
    if (!DovecotFiles::chownTree(dir + QStringLiteral("/home"), users.mailUid, users.mailGid)) {
        m_why = QStringLiteral("cannot give the Maildir to the mail user");
        return false;
    }
    return true;
}

bool SecureMailServer::waitUntilListening(int limitMs)
{
    // Dovecot gives no sign when it listens; try every port until each
    // takes a connection.
    QDeadlineTimer deadline(limitMs);
    for (int i = 0; i < m_portCount; ++i) {
        const quint16 port = m_ports[i];
        for (;;) {
            if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
                return false;
            QTcpSocket probe;
            probe.connectToHost(host(), port);
            const bool up = probe.waitForConnected(200);
            probe.abort();
            if (up)
                break;
            m_process.waitForFinished(50);
        }
    }
    return true;
}

bool SecureMailServer::start(quint16 relayPort)
{
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary directory");
        return false;
    }
    if (!prepareFiles(relayPort))
        return false;
    if (!DovecotFiles::startDovecot(m_process, m_dir.filePath(QStringLiteral("dovecot.conf")), &m_why))
        return false;
    if (!waitUntilListening(15000)) {
        m_why = QStringLiteral("Dovecot did not listen.\n%1\n%2").arg(QString::fromUtf8(m_process.readAll()), log());
        stop();
        return false;
    }
    return true;
}

bool SecureMailServer::imapInstalled()
{
    return QFile::exists(QStringLiteral("/usr/lib/dovecot/imap")) && QFile::exists(QStringLiteral("/usr/bin/doveadm"));
}

std::optional<QByteArray> SecureMailServer::doveadm(const QStringList &arguments, const QByteArray &input,
                                                    QString *why) const
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/doveadm"),
                  QStringList{QStringLiteral("-c"), m_dir.filePath(QStringLiteral("dovecot.conf"))} + arguments);
    if (!process.waitForStarted(10000)) {
        if (why)
            *why = QStringLiteral("doveadm did not start");
        return std::nullopt;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (why)
            *why = QStringLiteral("doveadm %1 failed: %2").arg(arguments.join(u' '),
                                                               QString::fromUtf8(process.readAllStandardError()));
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

void SecureMailServer::stop()
{
    DovecotFiles::stopDovecot(m_process);
}
