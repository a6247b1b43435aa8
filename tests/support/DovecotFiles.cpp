/*
 * Lays out the files a test Dovecot needs and starts and stops its process. The file helpers
 * report failure by returning false at the first step that fails, leaving what was done so far in
 * place. users() supplies the names for the config and the owner for the mail files, so both must
 * come from the same effective user.
 */
#include "DovecotFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace DovecotFiles {

Users users()
{
    // The ids 65534 stay if root finds no "nobody" entry.
    Users result{QStringLiteral("dovenull"), QStringLiteral("dovecot"), 65534, 65534};
    if (::geteuid() != 0) {
        const passwd *me = ::getpwuid(::geteuid());
        result.login = result.internal = QString::fromLocal8Bit(me ? me->pw_name : "");
        result.mailUid = ::geteuid();
        result.mailGid = ::getegid();
    } else if (const passwd *nobody = ::getpwnam("nobody")) {
        result.mailUid = nobody->pw_uid;
        result.mailGid = nobody->pw_gid;
    }
    return result;
}

// Recreates empty directories too, but skips hidden entries. QFile::copy() does not overwrite, so
// a file already at the target makes the copy fail.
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
    // The iterator lists what is below root, not root itself. Unlike copyTree(), it takes in
    // hidden entries.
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
    // Applied in order, so a later fill also replaces its marker inside text an earlier one put
    // in.
    for (const auto &fill : fills)
        text.replace(fill.first, fill.second);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    out.write(text.toUtf8());
    return true;
}

// An empty or missing source gives an empty Maildir. The three directories are made after the
// copy, to supply those the source lacks.
bool makeMaildir(const QString &home, const QString &source)
{
    const QString maildir = home + QStringLiteral("/Maildir");
    return (source.isEmpty() || !QFileInfo::exists(source) || copyTree(source, maildir))
           && QDir().mkpath(maildir + QStringLiteral("/cur")) && QDir().mkpath(maildir + QStringLiteral("/new"))
           && QDir().mkpath(maildir + QStringLiteral("/tmp"));
}

// With -F the server does not detach, so process stays its handle for stopDovecot(). Success means
// the program runs, not that it listens yet.
bool startDovecot(QProcess &process, const QString &config, QString *why)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/sbin/dovecot"), {QStringLiteral("-F"), QStringLiteral("-c"), config});
    if (!process.waitForStarted(5000)) {
        *why = QStringLiteral("Dovecot did not start: ") + process.errorString();
        return false;
    }
    return true;
}

void stopDovecot(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

} // namespace DovecotFiles
