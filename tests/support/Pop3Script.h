#pragma once

// The words the POP3 suites share when they script a fake server and read
// the check's log: the client's user and password, the greeting, the log
// lines of the commands, and short names for the script's steps.
//
//   ScriptedServer server({send(kGreeting), expect(), send("+OK\r\n"), ...});

#include "ScriptedServer.h"
#include "TestSecrets.h"
#include "pop3/Pop3CheckJob.h"

#include <QList>
#include <QMetaType>
#include <QString>

using Script = QList<Step>;
Q_DECLARE_METATYPE(Script)

namespace Pop3Script {

inline const QString kUser = QStringLiteral("alice");
// Kept with the other test passwords, so that scripts/test looks for it in
// everything the suites print.
inline const QString kPassword = testSecret(QStringLiteral("SCRIPTED_POP3_PASSWORD"));
inline const QByteArray kGreeting = "+OK POP3 ready\r\n";

// The log lines of the commands, the password masked.
inline const QString logUser = QStringLiteral("Server Command: USER alice");
inline const QString logPass = QStringLiteral("Server Command: PASS ********");
inline const QString logStat = QStringLiteral("Server Command: STAT");
inline const QString logQuit = QStringLiteral("Server Command: QUIT");
inline const QString stateConnected = QStringLiteral("Socket State: \tConnected");

inline Step send(const QByteArray &bytes) { return Step::send(bytes); }
inline Step expect() { return Step::expectLine(); }

// A check of server:port as the given user, each reply waited for at most
// limitMs, security as the user set it.
inline Pop3Settings settingsFor(const QString &server, const QString &port, SecurityChoice security,
                                const QString &user = kUser, const QString &password = kPassword,
                                int limitMs = 3000)
{
    Pop3Settings settings;
    settings.server = server;
    settings.port = port;
    settings.user = user;
    settings.password = password;
    settings.security = security;
    settings.replyLimit = std::chrono::milliseconds(limitMs);
    return settings;
}

// The same for the plain dialogue itself (security "None"): what any
// server without STLS gets after CAPA when the choice is Automatic, whose
// CAPA and STLS rows are in the security suite.
inline Pop3Settings settingsFor(const QString &server, const QString &port, const QString &user = kUser,
                                const QString &password = kPassword, int limitMs = 3000)
{
    return settingsFor(server, port, SecurityChoice::None, user, password, limitMs);
}

} // namespace Pop3Script
