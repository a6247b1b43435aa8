#pragma once

// What a Dovecot of the tests needs on disk, shared by the fixtures that
// start one: filled-in templates, Maildirs owned by the mail user, and the
// users Dovecot's processes run as.

#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>

#include <sys/types.h>

namespace DovecotFiles {

// As root, Dovecot runs its login and internal processes as its own users
// and the mail process as the mail user (nobody here); otherwise all of
// them run as whoever we are.
struct Users
{
    QString login;
    QString internal;
    uid_t mailUid;
    gid_t mailGid;
};
Users users();

bool copyTree(const QString &from, const QString &to);
bool chownTree(const QString &root, uid_t uid, gid_t gid);
bool writeFilled(const QString &templatePath, const QString &target, const QList<QPair<QString, QString>> &fills);
// A Maildir at home/Maildir holding the fixture Maildir source (if any).
bool makeMaildir(const QString &home, const QString &source);

// Starts /usr/sbin/dovecot in the foreground on the given config, its output
// merged into what process reads; false, with *why set, when it did not start.
bool startDovecot(QProcess &process, const QString &config, QString *why);
// Stops it: terminated, or killed when it has not gone within 5 s.
void stopDovecot(QProcess &process);

} // namespace DovecotFiles
