#pragma once

// What tavrin-mail was asked to do, read from its command line:
//
//   tavrin-mail send  --server HOST[:PORT] --from ADDR --to ADDR [--subject TEXT]
//                     [--security automatic|none|starttls|tls] [--user NAME]
//                     [--password-file FILE] [--ca-file FILE] [--fingerprint SHA256]
//                     [--body-latin1] [-v]
//                     (the body on standard input)
//   tavrin-mail check --server HOST [--port N] [--security ...] --user NAME
//                     [--password-file FILE] [--ca-file FILE] [--fingerprint SHA256] [--json] [-v]
//   tavrin-mail list  (the options of check)
//   any of them with --remembered: what the window remembered fills in what is not given
//
// A password never comes from the command line, where every user of the
// machine can read it (ps, /proc/PID/cmdline): it is read from a file or
// asked for without echo.

#include "net/MailSecurity.h"

#include <QString>
#include <QStringList>

struct MailCommand
{
    enum Kind { Send, Check, List, Help, Version };
    Kind kind = Help;
    QString server;
    QString port; // check and list: the Port field's text
    QString from;
    QString to;
    QString subject;
    SecurityChoice security = SecurityChoice::Automatic;
    bool securityGiven = false; // --security was given, so nothing remembered overrides it
    QString user;
    QString passwordFile;
    QString caFile; // extra trusted roots (PEM), beside the system's
    // The one certificate to accept for this run, whatever its checks say;
    // any other is refused: its SHA-256 digest (32 bytes), or empty.
    QByteArray fingerprint;
    // send: the body on standard input is Latin-1, each byte one character,
    // rather than UTF-8.
    bool bodyLatin1 = false;
    bool json = false;
    bool verbose = false;
    // Server, port, user, security, the keyring's password and the
    // certificate exceptions from what the window remembered.
    bool remembered = false;
};

struct ParsedCommandLine
{
    MailCommand command;
    QString problem; // empty when the command line could be read
    bool ok() const { return problem.isEmpty(); }
};

ParsedCommandLine parseMailCommandLine(const QStringList &arguments);

// The --help text.
QString mailUsage();

// Exit codes, as scripts test them.
namespace MailExit {
constexpr int Success = 0;
constexpr int Refused = 1;        // the server said no (a refused login, sender, recipient...)
constexpr int Usage = 2;          // the command line or a field was wrong
constexpr int ConnectionOrTls = 3; // no connection, a lost one, no answer in time, a TLS failure
constexpr int TryLater = 4;        // send: the server refused for now (a 4yz reply: busy, greylisting...)
} // namespace MailExit
