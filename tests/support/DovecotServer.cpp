/*
 * Runs a Dovecot in a temporary directory for the life of the object. start() goes through fixed
 * steps: check the binary and the directory, pick a port, write config, passwd-file and Maildirs,
 * launch the process, then wait for a greeting. The port comes before the files because the config
 * contains it. deliver() and maildir() work directly on the same directory tree that the server
 * reads.
 */
#include "DovecotServer.h"

#include "DovecotFiles.h"
#include "FreePort.h"
#include "TestSecrets.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString fixture(const QString &name)
{
    return QStringLiteral(TAVRIN_FIXTURES "/pop3/") + name;
}

} // namespace

QString DovecotServer::password()
{
    return testSecret(QStringLiteral("POP3_PASSWORD"));
}

DovecotServer::DovecotServer() = default;

DovecotServer::~DovecotServer()
{
    // Lets the server shut down in order; QProcess's own destructor would kill it outright.
    stop();
}

bool DovecotServer::installed()
{
    return QFileInfo(QLatin1String(binary)).isExecutable();
}

// Must agree with the home directories prepareFiles() makes and with the "Maildir" that
// makeMaildir() adds: user "one" gets home/one/Maildir.
QString DovecotServer::maildir(const QString &user) const
{
    return m_dir.filePath(QStringLiteral("home/%1/Maildir").arg(user));
}

// Replaces a file of the same name. Giving the file to the mail user also works when not root,
// since users() then returns our own ids.
bool DovecotServer::deliver(const QString &user, const QString &name, const QByteArray &message) const
{
    const QString path = maildir(user) + QStringLiteral("/new/") + name;
    QFile mail(path);
    if (!mail.open(QIODevice::WriteOnly) || mail.write(message) != message.size())
        return false;
    mail.close();
    const DovecotFiles::Users users = DovecotFiles::users();
    return ::chown(QFile::encodeName(path).constData(), users.mailUid, users.mailGid) == 0;
}

QString DovecotServer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("dovecot.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Needs m_port already set, and sets m_why on each failure.
bool DovecotServer::prepareFiles()
{
    const QString dir = m_dir.path();
    // Dovecot's unprivileged processes must reach the files under here.
    ::chmod(QFile::encodeName(dir).constData(), 0755);

    const DovecotFiles::Users users = DovecotFiles::users();
    const QList<QPair<QString, QString>> fills = {
        {QStringLiteral("@DIR@"), dir},
        {QStringLiteral("@PORT@"), QString::number(m_port)},
        {QStringLiteral("@LOGIN_USER@"), users.login},
        {QStringLiteral("@INTERNAL_USER@"), users.internal},
    };
    if (!DovecotFiles::writeFilled(fixture(QStringLiteral("dovecot.conf.in")),
                                   m_dir.filePath(QStringLiteral("dovecot.conf")), fills)) {
        m_why = QStringLiteral("cannot write the Dovecot config");
        return false;
    }

    const QString secret = password();
    if (secret.isEmpty()) {
        m_why = QStringLiteral("no POP3_PASSWORD in the test secrets");
        return false;
    }
    QByteArray passwd;
    for (const QString &user : {QStringLiteral("empty"), QStringLiteral("one"), QStringLiteral("three"),
                               QStringLiteral("charsets")}) {
        const QString home = dir + QStringLiteral("/home/") + user;
        // One line a user: name, password, uid, gid, an empty field, home, and two empty fields.
        // For uid and gid 1000, user "one" with password "pw" gives
        // "one:{PLAIN}pw:1000:1000::/tmp/d/home/one::". {PLAIN} tells Dovecot that the password is
        // stored unhashed.
        passwd += QStringLiteral("%1:{PLAIN}%2:%3:%4::%5::\n")
                      .arg(user, secret)
                      .arg(users.mailUid)
                      .arg(users.mailGid)
                      .arg(home)
                      .toUtf8();
        if (!DovecotFiles::makeMaildir(home, fixture(QStringLiteral("maildirs/") + user))) {
            m_why = QStringLiteral("cannot lay out the Maildir of ") + user;
            return false;
        }
    }
    QFile passwdFile(m_dir.filePath(QStringLiteral("passwd")));
    if (!passwdFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || passwdFile.write(passwd) != passwd.size()) {
        m_why = QStringLiteral("cannot write the passwd-file");
        return false;
    }
    // Flushes the buffered text to disk before Dovecot is started and reads it.
    passwdFile.close();
    ::chmod(QFile::encodeName(passwdFile.fileName()).constData(), 0644);
    ::chmod(QFile::encodeName(dir + QStringLiteral("/home")).constData(), 0755);
    // Comes after all Maildirs are laid out, because the copies belong to whoever runs the test
    // until then.
    if (!DovecotFiles::chownTree(dir + QStringLiteral("/home"), users.mailUid, users.mailGid)) {
        m_why = QStringLiteral("cannot give the Maildirs to the mail user");
        return false;
    }
    return true;
}

// Gives up early if the process has ended. The limit is checked between attempts, and one attempt
// can take about 2.3 s (200 + 2000 + 100 ms), so the wait may overrun limitMs by that much.
bool DovecotServer::waitForPort(int limitMs)
{
    // Dovecot gives no sign when it listens; try to connect until it answers.
    QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        // A POP3 server speaks first, so waiting for its greeting shows that a login process
        // answers, not merely that the port accepts connections.
        if (probe.waitForConnected(200) && probe.waitForReadyRead(2000)) {
            probe.abort();
            return true;
        }
        probe.abort();
        // A refused connection returns at once: let Dovecot get on with it.
        m_process.waitForFinished(100);
    }
    return false;
}

bool DovecotServer::start()
{
    if (!installed()) {
        m_why = QStringLiteral("Dovecot is not installed (%1)").arg(QLatin1String(binary));
        return false;
    }
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary directory");
        return false;
    }
    m_port = freeLoopbackPort();
    if (m_port == 0 || !prepareFiles())
        return false;
    if (!DovecotFiles::startDovecot(m_process, m_dir.filePath(QStringLiteral("dovecot.conf")), &m_why))
        return false;
    if (!waitForPort(15000)) {
        // Gathers the process output and Dovecot's log into the message, as a timeout alone would
        // not tell the cause.
        m_why = QStringLiteral("Dovecot did not answer on port %1.\n%2\n%3")
                    .arg(m_port)
                    .arg(QString::fromUtf8(m_process.readAll()), log());
        stop();
        return false;
    }
    return true;
}

void DovecotServer::stop()
{
    DovecotFiles::stopDovecot(m_process);
}
