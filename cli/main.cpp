// tavrin-mail: sends a mail, checks or lists a mailbox from the command line, on
// the same sessions as the window, with no widgets. See --help.

#include "CheckWords.h"
#include "ImapCommand.h"
#include "MailCommandLine.h"
#include "MailboxListOutput.h"
#include "PasswordInput.h"
#include "RememberedCommand.h"
#include "Say.h"
#include "SendWords.h"
#include "Utf8Check.h"

#include "Version.h"
#include "words/CertificateProblem.h"
#include "words/ConnectionWords.h"
#include "words/ServerAddressWords.h"
#include "words/SmtpFieldWords.h"
#include "net/Port.h"
#include "net/ServerAddress.h"
#include "pop3/Pop3ListJob.h"
#include "pop3/Pop3CheckJob.h"
#include "smtp/SmtpSession.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <variant>

namespace {

int usageError(const QString &problem)
{
    say(stderr, QStringLiteral("tavrin-mail: ") + problem);
    return MailExit::Usage;
}

// The password for a login: from the file, from the keyring (--remembered:
// kept, read before the job started), or asked for on the terminal; never one
// that would go out other than as written.
std::optional<QString> password(const MailCommand &command, const std::optional<KeptPassword> &kept,
                                QString *problem)
{
    const qsizetype limit =
        command.kind == MailCommand::Send ? smtpPasswordLimit(command.user) : pop3PasswordLimit();
    if (!command.passwordFile.isEmpty())
        return passwordFromFile(command.passwordFile, limit, problem);
    if (kept) {
        QString why = kept->why;
        if (kept->password) {
            if (kept->password->size() <= limit)
                return kept->password;
            why = QStringLiteral("the keyring's password is longer than the protocol carries");
        }
        say(stderr, QStringLiteral("tavrin-mail: --remembered: ") + why);
    }
    return passwordFromTerminal(QStringLiteral("Password for %1: ").arg(command.user), limit, problem);
}

// The extra roots of --ca-file and the certificate pinned by --fingerprint;
// false (and why) when the file holds no certificate.
bool loadTrust(const MailCommand &command, const QString &host, quint16 port, TlsTrust &trust, QString *problem)
{
    trust.pinnedSha256 = command.fingerprint;
    // The window's remembered exceptions: for this host and port only.
    if (command.remembered)
        trust.exceptions += RememberedSettings().trustExceptionsFor(host, port);
    if (command.caFile.isEmpty())
        return true;
    trust.extraRoots = QSslCertificate::fromPath(command.caFile);
    if (trust.extraRoots.isEmpty()) {
        *problem = QStringLiteral("no certificate found in the --ca-file \"%1\"").arg(command.caFile);
        return false;
    }
    return true;
}

// --verbose: the job's status log, as the window shows it, but for the line
// that tells how the connection ended where tavrin-mail tells that itself at
// the end (toldAtEnd), in its own words: one sentence for one event.
template<typename Pop3Job>
void logToStandardError(Pop3Job *job, bool (*toldAtEnd)(const Pop3Result &))
{
    auto ending = std::make_shared<QString>(); // held until the end
    QObject::connect(job, &Pop3Job::endingLogged, [ending](const QString &text) { *ending = text; });
    QObject::connect(job, &Pop3Job::logLine, [ending](const QString &line) {
        if (ending->isNull() || line != *ending)
            say(stderr, line);
    });
    QObject::connect(job, &Pop3Job::socketErrorLogged, [](int number, const ConnectionTrouble &trouble) {
        for (const QString &line : socketErrorLogLines(number, trouble))
            say(stderr, line);
    });
    // Before the job's result is said: connected first.
    QObject::connect(job, &Pop3Job::finished, [ending, toldAtEnd](const Pop3Result &result) {
        if (!ending->isNull() && !toldAtEnd(result))
            say(stderr, *ending);
    });
}

// A refused certificate as a script's user reads it: each reason, the
// fingerprint, and how to accept that one certificate if it is theirs.
void sayCertificateRefused(const QString &host, const QList<QSslError> &errors,
                           const std::optional<QSslCertificate> &certificate)
{
    say(stderr, QStringLiteral("tavrin-mail: the certificate of %1 was not accepted:").arg(shortenedForMessage(host)));
    for (const QString &reason : certificateReasons(errors, host))
        say(stderr, QStringLiteral("tavrin-mail:   ") + reason);
    if (!certificate || certificate->isNull())
        return;
    const QString fingerprint = sha256Fingerprint(*certificate);
    // Refused for not being the pinned one: a pin is not something to
    // swap for whatever the server shows now.
    const bool notThePinned = std::any_of(errors.cbegin(), errors.cend(), [](const QSslError &error) {
        return error.error() == QSslError::CertificateRejected;
    });
    if (notThePinned) {
        say(stderr, QStringLiteral("tavrin-mail: its SHA-256 fingerprint is %1, not the one --fingerprint gives")
                        .arg(fingerprint));
        return;
    }
    say(stderr, QStringLiteral("tavrin-mail: its SHA-256 fingerprint is %1").arg(fingerprint));
    say(stderr, QStringLiteral("tavrin-mail: if you know it is your server's own certificate, run again with "
                               "--fingerprint %1 to accept it once")
                    .arg(fingerprint));
}

int exitCodeFor(const SmtpResult &result)
{
    // Whatever the step, a script may retry this one later.
    if (result.temporaryRefusal())
        return MailExit::TryLater;
    switch (result.outcome) {
    case SmtpResult::Outcome::Accepted:
        return MailExit::Success;
    case SmtpResult::Outcome::FieldsRefused:
        return MailExit::Usage;
    case SmtpResult::Outcome::ImproperCode:
    case SmtpResult::Outcome::TooLarge: // the server's own declared limit
    case SmtpResult::Outcome::LoginRefused:
    case SmtpResult::Outcome::LoginCancelled:
    case SmtpResult::Outcome::LoginUnavailable:
        return MailExit::Refused;
    default:
        // Also a garbled reply or one whose lines disagree: the server broke
        // the protocol rather than said no, like a connection that failed.
        return MailExit::ConnectionOrTls;
    }
}

int exitCodeFor(const Pop3Result &result)
{
    switch (result.outcome) {
    case Pop3Outcome::Checked:
        return MailExit::Success;
    case Pop3Outcome::Refused:
    case Pop3Outcome::UnexpectedReply:
        return MailExit::Refused;
    default:
        return MailExit::ConnectionOrTls;
    }
}

// Each job either ends at once (a usage error: its exit code) or starts its
// session, owned by the application, which ends the one event loop of
// main() with the job's exit code when it finishes.
using Started = std::optional<int>;

Started send(QCoreApplication &app, const MailCommand &command, const std::optional<KeptPassword> &kept)
{
    const ServerAddress address = parseServerAddress(command.server, MailProtocol::Smtp);
    if (!address.ok())
        return usageError(serverAddressProblemOfOption(address.problem, QStringLiteral("--server")));
    SmtpSettings settings;
    settings.server = command.server;
    settings.security = command.security;
    if (QString problem; !loadTrust(command, address.host, address.portOr(settings.port), settings.tlsTrust, &problem))
        return usageError(problem);
    if (!command.user.isEmpty()) {
        QString problem;
        const auto secret = password(command, kept, &problem);
        if (!secret)
            return usageError(problem);
        settings.user = command.user;
        settings.password = *secret;
        settings.loginGiven = true;
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return usageError(QStringLiteral("cannot read the message body from standard input"));
    QByteArray body = in.readAll();
    // Decoding bytes that are not UTF-8 would send U+FFFD in their place:
    // the mail would go out with part of its text lost, and the exit code
    // would say it went well.
    if (!command.bodyLatin1) {
        if (const qsizetype bad = firstBadUtf8Byte(body); bad >= 0)
            return usageError(QStringLiteral("the message body is not UTF-8 text: the first bad byte (0x%1) is at "
                                             "offset %2. Nothing was sent. If the body is Latin-1 text, "
                                             "give --body-latin1.")
                                  .arg(uchar(body.at(bad)), 2, 16, QLatin1Char('0'))
                                  .arg(bad));
    }
    SmtpMail mail{command.from, command.to, command.subject, {}, {}};
    // UTF-8 goes as it was read: a large body is held once, not decoded.
    if (command.bodyLatin1)
        mail.body = QString::fromLatin1(body);
    else
        mail.utf8Body = std::move(body);

    auto *session = new SmtpSession(settings, std::move(mail), &app);
    if (command.verbose)
        QObject::connect(session, &SmtpSession::dialogueLine, [](const QString &line) { say(stderr, line); });
    // Without --user there is no login to give: the server's demand ends the send.
    QObject::connect(session, &SmtpSession::loginNeeded, session, [session](const QString &server) {
        say(stderr, QStringLiteral("tavrin-mail: %1 asks for a login: give --user NAME").arg(shortenedForMessage(server)));
        session->cancelLogin();
    });
    // The result is told the moment it is known; the process ends once the
    // connection is let go (after a taken message: the reply to quit, or its
    // short limit).
    auto exitCode = std::make_shared<int>(MailExit::ConnectionOrTls);
    QObject::connect(session, &SmtpSession::closed, [exitCode] { QCoreApplication::exit(*exitCode); });
    QObject::connect(session, &SmtpSession::finished, [exitCode](const SmtpResult &result) {
        *exitCode = exitCodeFor(result);
        if (result.accepted()) {
            say(stdout, QStringLiteral("Mail Sent"));
            if (const QString note = unusedLoginNote(result); !note.isEmpty())
                say(stderr, QStringLiteral("tavrin-mail: ") + note);
        } else if (result.outcome == SmtpResult::Outcome::CertificateRejected) {
            sayCertificateRefused(result.host, result.certificateErrors, result.certificate);
        } else {
            say(stderr, QStringLiteral("tavrin-mail: ") + sendFailureLine(result));
        }
    });
    session->start();
    return std::nullopt;
}

// The settings of a check or a list from the command line, or the exit
// code of a usage error (said already).
std::variant<Pop3Settings, int> pop3Settings(const MailCommand &command, const std::optional<KeptPassword> &kept,
                                             QString *host)
{
    Pop3Settings settings;
    settings.server = command.server;
    if (!command.port.isEmpty())
        settings.port = command.port;
    settings.security = command.security;
    // The session's own reading of where to connect: a server that names
    // nowhere is a usage error, told before any password is asked for.
    const Pop3Target target = pop3Target(settings);
    if (target.serverProblem.fault != ServerAddressProblem::Fault::None)
        return usageError(serverAddressProblemOfOption(target.serverProblem, QStringLiteral("--server")));
    *host = target.host;
    QString problem;
    const auto secret = password(command, kept, &problem);
    if (!secret)
        return usageError(problem);
    if (!loadTrust(command, target.host, target.port, settings.tlsTrust, &problem))
        return usageError(problem);
    settings.user = command.user;
    settings.password = *secret;
    // A server the window found offering STLS is never logged in to plain.
    if (command.remembered)
        settings.stlsOfferedBefore =
            RememberedSettings().stlsServers().contains(RememberedServer{target.host.toLower(), target.port});
    return settings;
}

// A failed check or list told on standard error.
void sayCheckFailed(const Pop3Result &result)
{
    if (result.untrustedCertificate())
        sayCertificateRefused(result.host, result.certificateErrors, result.certificate);
    else
        say(stderr, QStringLiteral("tavrin-mail: the check failed: ") + checkFailureWords(result));
}

// IMAP (imap://, imaps://, port 143 or 993): the same options and output on
// the IMAP connection and its jobs (ImapCommand).
Started imap(QCoreApplication &app, const MailCommand &command, const std::optional<KeptPassword> &kept,
             const ImapTarget &target)
{
    if (target.problem)
        return usageError(serverAddressProblemOfOption(target.problem, QStringLiteral("--server")));
    ImapSettings settings;
    settings.target = target;
    QString problem;
    const auto secret = password(command, kept, &problem);
    if (!secret)
        return usageError(problem);
    if (!loadTrust(command, target.host, target.port, settings.tlsTrust, &problem))
        return usageError(problem);
    settings.user = command.user;
    settings.password = *secret;
    startImapJob(app, command, settings, sayCertificateRefused);
    return std::nullopt;
}

Started check(QCoreApplication &app, const MailCommand &command, const std::optional<KeptPassword> &kept)
{
    if (const auto target = imapTargetOf(command))
        return imap(app, command, kept, *target);
    QString host;
    const auto made = pop3Settings(command, kept, &host);
    if (const int *exitCode = std::get_if<int>(&made))
        return *exitCode;
    const Pop3Settings &settings = std::get<Pop3Settings>(made);

    auto *session = new Pop3CheckJob(settings, &app);
    if (command.verbose)
        logToStandardError(session, [](const Pop3Result &result) {
            return exitCodeFor(result) != MailExit::Success || !checkQuitNote(result).isEmpty();
        });
    QObject::connect(session, &Pop3CheckJob::finished,
                     [json = command.json, host](const Pop3Result &result) {
        const int code = exitCodeFor(result);
        if (json) {
            QJsonObject object{{QStringLiteral("server"), host},
                               {QStringLiteral("ok"), code == MailExit::Success}};
            if (result.messageCount >= 0) {
                object.insert(QStringLiteral("messages"), result.messageCount);
                object.insert(QStringLiteral("bytes"), result.mailboxSize);
            }
            if (code != MailExit::Success)
                object.insert(QStringLiteral("error"), checkFailureWords(result));
            if (result.loginUnencrypted)
                object.insert(QStringLiteral("login_unencrypted"), true);
            if (result.untrustedCertificate() && result.certificate)
                object.insert(QStringLiteral("fingerprint"), sha256Fingerprint(*result.certificate));
            say(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        } else if (code == MailExit::Success) {
            say(stdout, QStringLiteral("%1 messages, %2 bytes").arg(result.messageCount).arg(result.mailboxSize));
        } else {
            sayCheckFailed(result);
        }
        // Beside the counts, on standard error (--json has its own field for
        // the unencrypted login).
        QStringList notes{checkQuitNote(result)};
        if (!json)
            notes.prepend(checkUnencryptedNote(result));
        for (const QString &note : std::as_const(notes)) {
            if (code == MailExit::Success && !note.isEmpty())
                say(stderr, QStringLiteral("tavrin-mail: ") + note);
        }
        QCoreApplication::exit(code);
    });
    session->start();
    return std::nullopt;
}

Started list(QCoreApplication &app, const MailCommand &command, const std::optional<KeptPassword> &kept)
{
    if (const auto target = imapTargetOf(command))
        return imap(app, command, kept, *target);
    QString host;
    const auto made = pop3Settings(command, kept, &host);
    if (const int *exitCode = std::get_if<int>(&made))
        return *exitCode;

    auto *session = new Pop3ListJob(std::get<Pop3Settings>(made), MailboxListLimits{}, &app);
    if (command.verbose)
        logToStandardError(session,
                           [](const Pop3Result &result) { return exitCodeFor(result) != MailExit::Success; });
    QObject::connect(session, &Pop3ListJob::listFinished, [json = command.json](const MailboxList &list) {
        const int code = exitCodeFor(list.check);
        if (code != MailExit::Success) {
            sayCheckFailed(list.check);
        } else {
            writeList(list, json, stdout);
            for (const QString &note : listNotes(list))
                say(stderr, QStringLiteral("tavrin-mail: ") + note);
            if (list.check.loginUnencrypted)
                say(stderr, QStringLiteral("tavrin-mail: the user name and password went unencrypted: the server "
                                           "does not offer STLS (port 995 or --security tls, if it offers those)"));
        }
        QCoreApplication::exit(code);
    });
    session->start();
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const ParsedCommandLine parsed = parseMailCommandLine(app.arguments().mid(1));
    if (!parsed.ok()) {
        usageError(parsed.problem);
        say(stderr, QStringLiteral("Try \"tavrin-mail --help\"."));
        return MailExit::Usage;
    }
    switch (parsed.command.kind) {
    case MailCommand::Help:
        say(stdout, mailUsage());
        return MailExit::Success;
    case MailCommand::Version:
        say(stdout, QStringLiteral("tavrin-mail %1.%2.%3").arg(AppInfo::major).arg(AppInfo::minor).arg(AppInfo::revision));
        return MailExit::Success;
    case MailCommand::Send:
    case MailCommand::Check:
    case MailCommand::List: {
        MailCommand command = parsed.command;
        if (QString problem; command.remembered && !applyRemembered(command, RememberedSettings(), &problem))
            return usageError(problem);
        const auto run = [&app, command](const std::optional<KeptPassword> &kept) -> Started {
            return command.kind == MailCommand::Send    ? send(app, command, kept)
                   : command.kind == MailCommand::Check ? check(app, command, kept)
                                                        : list(app, command, kept);
        };
        // The keyring answers later: the job starts from the event loop once
        // it has, so that no second loop waits for it.
        if (command.remembered && command.passwordFile.isEmpty() && !command.user.isEmpty()) {
            const MailProtocol protocol = command.kind == MailCommand::Send ? MailProtocol::Smtp : MailProtocol::Pop3;
            const KeyringAccount account{protocol, parseServerAddress(command.server, protocol).host, command.user};
            QMetaObject::invokeMethod(&app, [&app, account, run] {
                readKeyringPassword(account, &app, [run](const KeptPassword &kept) {
                    if (const Started ended = run(kept))
                        QCoreApplication::exit(*ended);
                });
            }, Qt::QueuedConnection);
            return app.exec();
        }
        const Started ended = run(std::nullopt);
        return ended ? *ended : app.exec();
    }
    }
    return MailExit::Usage;
}
