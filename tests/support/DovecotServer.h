#pragma once

// A real Dovecot POP3 server for the tests: written into a temporary
// directory from tests/fixtures/pop3 (config, Maildirs) with a passwd-file
// written from the test secrets, started in the foreground on a free
// loopback port, and stopped when this object goes. The users "empty", "one",
// "three" and "charsets" (headers in many charsets and encodings, a few
// broken) hold the fixture Maildirs of those names; all share
// DovecotServer::password(), POP3_PASSWORD of tests/fixtures/secrets.env.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class DovecotServer
{
public:
    static constexpr const char *binary = "/usr/sbin/dovecot";
    static QString password();

    DovecotServer();
    ~DovecotServer();

    static bool installed();

    // Returns false with why() set when the server could not be started.
    bool start();
    void stop();

    quint16 port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }
    QString why() const { return m_why; }
    // Dovecot's own log, for a failure message.
    QString log() const;
    // The user's Maildir (cur/, new/, tmp/), to look at what the server keeps.
    QString maildir(const QString &user) const;
    // Puts a message into the user's Maildir as a mail server delivers it:
    // into new/ under the given file name, owned by the mail user.
    bool deliver(const QString &user, const QString &name, const QByteArray &message) const;

private:
    bool prepareFiles();
    bool waitForPort(int limitMs);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_why;
};
