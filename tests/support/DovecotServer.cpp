#include "DovecotServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

const QString DovecotServer::password = QStringLiteral("Tavrin-Test-Pw-7");

namespace {

QString fixture(const QString &name)
{
    return QStringLiteral(TAVRIN_FIXTURES "/pop3/") + name;
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(source, target)) {
            return false;
        }
    }
    return true;
}

bool chownTree(const QString &root, uid_t uid, gid_t gid)
{
    if (::chown(QFile::encodeName(root).constData(), uid, gid) != 0)
        return false;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (::chown(QFile::encodeName(it.next()).constData(), uid, gid) != 0)
            return false;
    }
    return true;
}

bool writeFilled(const QString &templatePath, const QString &target, const QList<QPair<QString, QString>> &fills)
{
    QFile in(templatePath);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QString text = QString::fromUtf8(in.readAll());
    for (const auto &fill : fills)
        text.replace(fill.first, fill.second);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    out.write(text.toUtf8());
    return true;
}

} // namespace

DovecotServer::DovecotServer() = default;

DovecotServer::~DovecotServer()
{
    stop();
}

bool DovecotServer::installed()
{
    return QFileInfo(QLatin1String(binary)).isExecutable();
}

QString DovecotServer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("dovecot.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool DovecotServer::prepareFiles()
{
    const QString dir = m_dir.path();
    // Dovecot's unprivileged processes must reach the files under here.
    ::chmod(QFile::encodeName(dir).constData(), 0755);

    // As root, Dovecot runs its login and internal processes as its own users
    // and the mail process as the mail user (nobody here); otherwise all of
    // them run as whoever we are.
    QString loginUser = QStringLiteral("dovenull");
    QString internalUser = QStringLiteral("dovecot");
    uid_t mailUid = 65534;
    gid_t mailGid = 65534;
    if (::geteuid() != 0) {
        const passwd *me = ::getpwuid(::geteuid());
        loginUser = internalUser = QString::fromLocal8Bit(me ? me->pw_name : "");
        mailUid = ::geteuid();
        mailGid = ::getegid();
    } else if (const passwd *nobody = ::getpwnam("nobody")) {
        mailUid = nobody->pw_uid;
        mailGid = nobody->pw_gid;
    }

    const QList<QPair<QString, QString>> fills = {
        {QStringLiteral("@DIR@"), dir},
        {QStringLiteral("@PORT@"), QString::number(m_port)},
        {QStringLiteral("@LOGIN_USER@"), loginUser},
        {QStringLiteral("@INTERNAL_USER@"), internalUser},
        {QStringLiteral("@UID@"), QString::number(mailUid)},
        {QStringLiteral("@GID@"), QString::number(mailGid)},
    };
    if (!writeFilled(fixture(QStringLiteral("dovecot.conf.in")), m_dir.filePath(QStringLiteral("dovecot.conf")), fills)
        || !writeFilled(fixture(QStringLiteral("passwd.in")), m_dir.filePath(QStringLiteral("passwd")), fills)) {
        m_why = QStringLiteral("cannot write the Dovecot config");
        return false;
    }
    ::chmod(QFile::encodeName(m_dir.filePath(QStringLiteral("passwd"))).constData(), 0644);

    for (const QString user : {QStringLiteral("empty"), QStringLiteral("one"), QStringLiteral("three")}) {
        const QString home = dir + QStringLiteral("/home/") + user;
        const QString maildir = home + QStringLiteral("/Maildir");
        const QString source = fixture(QStringLiteral("maildirs/") + user);
        if ((QFileInfo::exists(source) && !copyTree(source, maildir))
            || !QDir().mkpath(maildir + QStringLiteral("/cur")) || !QDir().mkpath(maildir + QStringLiteral("/new"))
            || !QDir().mkpath(maildir + QStringLiteral("/tmp"))) {
            m_why = QStringLiteral("cannot lay out the Maildir of ") + user;
            return false;
        }
    }
    ::chmod(QFile::encodeName(dir + QStringLiteral("/home")).constData(), 0755);
    if (!chownTree(dir + QStringLiteral("/home"), mailUid, mailGid)) {
        m_why = QStringLiteral("cannot give the Maildirs to the mail user");
        return false;
    }
    return true;
}

bool DovecotServer::waitForPort(int limitMs)
{
    // Dovecot gives no sign when it listens; try to connect until it answers.
    QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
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
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QLatin1String(binary),
                    {QStringLiteral("-F"), QStringLiteral("-c"), m_dir.filePath(QStringLiteral("dovecot.conf"))});
    if (!m_process.waitForStarted(5000)) {
        m_why = QStringLiteral("Dovecot did not start: ") + m_process.errorString();
        return false;
    }
    if (!waitForPort(15000)) {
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
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}
