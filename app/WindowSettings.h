#pragma once

// What the window is given when it is made: the ports and time limits of the
// mail jobs, the chat transcript's size, and the few outside effects (the
// beep, starting the help viewer) that tests replace. Users get the defaults.

#include "net/KeepAlive.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

struct WindowSettings
{
    // The SMTP port a bare server name means.
    quint16 smtpPort = 25;
    // How long a send waits for any one reply.
    std::chrono::milliseconds smtpReplyLimit{50000};
    // How long a check waits for the greeting or any one reply.
    std::chrono::milliseconds pop3ReplyLimit{50000};
    // The transcript keeps at most this many characters; the oldest lines go.
    int transcriptCharLimit = 200000;

    // The beep after "Mail Sent"; empty: the system beep.
    std::function<void()> beep;
    // Starts the help viewer without waiting; empty: QProcess::startDetached.
    // The result says whether it started.
    std::function<bool(const QString &program, const QStringList &arguments)> launchHelp;
    // Where the help viewer and file are looked for: next to this program
    // (when empty, the running program's directory), then, unless switched
    // off, on the PATH and in the XDG data directories.
    QString helpProgramDir;
    bool helpSearchSystem = true;

    // ----- Secure mail
    // Roots the send and the check trust beside the system's (tests bring
    // their own CA).
    QList<QSslCertificate> trustedRoots;

    // ----- Remembered between runs
    // The settings file File > Remember My Settings keeps; empty: the
    // standard per-user place (under XDG_CONFIG_HOME).
    QString rememberedFile;

    // ----- Chat under load ----------------------------------------------
    // The transcript keeps at most this many lines too: each line costs the
    // text layout alike however short, so a peer sending empty lines must
    // not make a few characters' worth of work unbounded.
    int transcriptLineLimit = 5000;
    // How soon a chat peer that vanished without closing is given up.
    KeepAlive chatKeepAlive;

    // ----- The encrypted chat
    // This copy's key and certificate; empty: the standard per-user place
    // (under XDG_DATA_HOME).
    QString chatIdentityFile;
    // How long the TLS handshake and the code exchange may take together.
    std::chrono::milliseconds chatHandshakeLimit{10000};
};
