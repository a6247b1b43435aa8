/*
 * Runs a mailbox check or list over IMAP for the command line. imapTargetOf decides whether a
 * command means IMAP at all; startImapJob then sets up a connection and one job on it, and returns
 * while the event loop does the work. The job's finished signal leads to the output, and the exit
 * code derived from the outcome ends the loop. Listings and counts go to stdout, while the
 * protocol log, remarks and plain failure messages go to stderr, so stdout can be piped.
 */
#include "ImapCommand.h"

#include "CheckWords.h"
#include "MailboxListOutput.h"
#include "Say.h"

#include "imap/ImapJobs.h"
#include "net/Port.h"
#include "words/CertificateProblem.h"
#include "words/ConnectionWords.h"
#include "words/MailboxListWords.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// Bytes that are not valid UTF-8 become replacement characters in the decoding, so a garbled line
// can still be shown.
QString quoted(const QByteArray &line)
{
    return QLatin1Char('"') + shortenedForMessage(QString::fromUtf8(line)) + QLatin1Char('"');
}

QString commandAt(const ImapResult &result)
{
    // The names must read well after "refused", "did not take" and "answer to". Ready is the one
    // step shared by different commands, so there the name comes from the result itself.
    switch (result.step) {
    case ImapState::Greeting: return QStringLiteral("the connection");
    case ImapState::Capability:
    case ImapState::CapabilitySecured:
    case ImapState::CapabilityLoggedIn: return QStringLiteral("CAPABILITY");
    case ImapState::StartTls:
    case ImapState::Tls: return QStringLiteral("STARTTLS");
    case ImapState::LoginPassword:
    case ImapState::Login: return QStringLiteral("the login");
    case ImapState::Ready: return QString::fromLatin1(result.command);
    case ImapState::Logout:
    case ImapState::Done: return QStringLiteral("LOGOUT");
    }
    return {};
}

int exitCodeFor(const ImapResult &result)
{
    // LoginNotSent counts as a usage error because the cause is the user name or password given,
    // not the server. Everything not listed, such as a timeout, a BYE or a renumbered mailbox,
    // falls to the connection code; a new outcome does so too unless it gets a case here.
    switch (result.outcome) {
    case ImapOutcome::Done:
        return MailExit::Success;
    case ImapOutcome::Refused:
    case ImapOutcome::Rejected:
    case ImapOutcome::LoginDisabled:
    case ImapOutcome::UnexpectedResponse:
        return MailExit::Refused;
    case ImapOutcome::LoginNotSent:
        return MailExit::Usage;
    default:
        return MailExit::ConnectionOrTls;
    }
}

void sayFailed(const ImapResult &result, const CertificateRefusal &certificateRefused)
{
    // A certificate that is not trusted is handed to the callback with its errors, which then does
    // the reporting in place of the general sentence.
    if (result.untrustedCertificate())
        certificateRefused(result.host, result.certificateErrors, result.certificate);
    else
        say(stderr, QStringLiteral("tavrin-mail: the check failed: ") + imapFailureWords(result));
}

// A listed IMAP message as the POP3 list's lines and objects show one:
// the same columns, the UID where POP3 has its UIDL.
ListedMessage listed(const ImapMessage &message)
{
    ListedMessage shown;
    shown.number = message.sequence;
    shown.size = message.size;
    // IMAP UIDs start at 1, so 0 means that none is known and the field is left unset.
    if (message.uid > 0)
        shown.setUidl(QString::number(message.uid));
    // The header is set only if it was read, so a message without one is not shown as having an
    // empty header.
    if (message.headerRead)
        shown.setHeader(message.header);
    return shown;
}

void writeListing(const ImapListing &listing, bool json)
{
    // The whole listing is gathered in memory and written in one go, so nothing of it appears
    // before it is complete.
    QByteArray out;
    if (json) {
        out += '[';
        // The array is put together by hand, with a comma before each object but the first: two
        // messages give [{...},{...}] and an empty mailbox gives [].
        for (qsizetype i = 0; i < listing.messages.size(); ++i) {
            const ImapMessage &message = listing.messages[i];
            QJsonObject object = listObject(listed(message));
            // listObject() builds the POP3 form, so its "uidl" is swapped for "uid". That is a
            // JSON number here, not a string, and null when the UID is 0, so the key is present in
            // each object.
            object.remove(QStringLiteral("uidl"));
            object.insert(QStringLiteral("uid"), message.uid > 0 ? QJsonValue(qint64(message.uid)) : QJsonValue());
            if (i > 0)
                out += ',';
            out += QJsonDocument(object).toJson(QJsonDocument::Compact);
        }
        out += "]\n";
    } else {
        for (const ImapMessage &message : listing.messages)
            out += listLine(listed(message)).toUtf8() + '\n';
        // The totals come from the result and are not added up from the lines above, so they can
        // exceed what is listed when older messages were left out. The JSON form carries no
        // totals.
        out += QStringLiteral("%1 messages, %2 bytes\n")
                   .arg(listing.result.messageCount)
                   .arg(listing.result.mailboxSize)
                   .toUtf8();
    }
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    // Flushed at once, so the listing is out before the caller adds a remark on stderr.
    std::fflush(stdout);
}

} // namespace

std::optional<ImapTarget> imapTargetOf(const MailCommand &command)
{
    // An empty port means that none was given, and is passed on as such instead of being parsed.
    const std::optional<quint16> port = command.port.isEmpty() ? std::nullopt : parsePort(command.port);
    // Server and port alone decide; the security option plays no part until the target is built.
    // An empty result tells the caller that this command is not for IMAP.
    if (!namesImap(command.server, port))
        return std::nullopt;
    return imapTarget(command.server, port, command.security);
}

QString imapFailureWords(const ImapResult &result)
{
    // Used both for the message on stderr and for "error" in the JSON, so each sentence has to
    // stand without the other's context. Text from the server goes through quoted() wherever it
    // appears.
    switch (result.outcome) {
    case ImapOutcome::Done:
        return {};
    case ImapOutcome::Refused:
        return QStringLiteral("the server refused %1: %2").arg(commandAt(result), quoted(result.serverLine));
    case ImapOutcome::Rejected:
        return QStringLiteral("the server did not take %1: %2").arg(commandAt(result), quoted(result.serverLine));
    case ImapOutcome::Bye:
        return QStringLiteral("the server ended the connection: %1").arg(quoted(result.serverLine));
    case ImapOutcome::UnexpectedResponse:
        return QStringLiteral("the server's answer to %1 cannot be read: %2")
            .arg(commandAt(result), quoted(result.serverLine));
    case ImapOutcome::StartTlsNotOffered:
        return QStringLiteral("the server does not offer STARTTLS, so the connection cannot be secured; the user "
                              "name and password were not sent (port 993 or --security tls, if it offers those; "
                              "--security none sends them unencrypted)");
    case ImapOutcome::LoginDisabled:
        // The ways to encrypt are suggested only on an unencrypted connection; on an encrypted one
        // they would not help, and %1 becomes empty.
        return QStringLiteral("the server takes no password on this connection (LOGINDISABLED), so none was sent%1")
            .arg(result.encrypted ? QString() : QStringLiteral(" (port 993, --security tls or --security starttls)"));
    case ImapOutcome::LoginNotSent:
        return QStringLiteral("the user name is empty, or it or the password holds a NUL character, so the login "
                              "was not sent");
    case ImapOutcome::TimedOut:
        // The division by 1000.0 keeps fractions of a second: 2500 ms reads as 2.5 seconds.
        return (result.duringHandshake ? QStringLiteral("the TLS handshake did not finish within %1 seconds")
                                       : QStringLiteral("no reply from the server within %1 seconds"))
            .arg(QString::number(result.waited.count() / 1000.0));
    case ImapOutcome::ConnectionClosed:
        return QStringLiteral("the server closed the connection");
    case ImapOutcome::ConnectionError:
        return connectionTroubleSentence(result.trouble);
    case ImapOutcome::Tls:
        // The recorded trouble gives the cause if there is one; if not, the server simply closed
        // the connection in mid-handshake.
        if (result.trouble.any())
            return QStringLiteral("the TLS handshake failed: ") + connectionTroubleSentence(result.trouble);
        return QStringLiteral("the server closed the connection during the TLS handshake");
    case ImapOutcome::Overlong:
        return QStringLiteral("the server sent more than the answer to %1 can hold (%2)")
            .arg(commandAt(result), quoted(result.serverLine));
    case ImapOutcome::MailboxChanged:
        return QStringLiteral("the mailbox was renumbered (UIDVALIDITY changed) while it was read: try again");
    }
    return {};
}

void startImapJob(QCoreApplication &app, const MailCommand &command, const ImapSettings &settings,
                  const CertificateRefusal &certificateRefused)
{
    // The application is the parent of the connection and of the job below, so both outlive this
    // function, which returns before the first answer is handled.
    auto *connection = new ImapConnection(settings, &app);
    // The log goes to stderr, so --verbose does not mix protocol lines into a listing or JSON on
    // stdout. The two signals are connected before start(), so the log begins with the first line.
    if (command.verbose) {
        QObject::connect(connection, &ImapConnection::commandSent, [](const QByteArray &logged) {
            say(stderr, QStringLiteral("C: ") + QString::fromUtf8(logged));
        });
        QObject::connect(connection, &ImapConnection::responseRead, [](const QByteArray &line) {
            say(stderr, QStringLiteral("S: ") + QString::fromUtf8(line));
        });
    }
    // Copied because the handler below runs after this function has returned, when the reference
    // to the settings may no longer be valid. For the same reason the handlers capture by value.
    const QString host = settings.target.host;
    // List is the only kind singled out; any other kind that gets here runs the status check.
    if (command.kind == MailCommand::List) {
        auto *job = new ImapListJob(connection, {}, &app);
        QObject::connect(job, &ImapListJob::finished, [json = command.json, certificateRefused](const ImapListing &listing) {
            const int code = exitCodeFor(listing.result);
            // A failed list writes nothing to stdout, even with --json: the failure is told on
            // stderr and by the exit code.
            if (code != MailExit::Success) {
                sayFailed(listing.result, certificateRefused);
            } else {
                writeListing(listing, json);
                // Said on stderr, so a script reading the listing is not disturbed, yet a user
                // learns that it is incomplete.
                if (listing.olderLeftOut > 0)
                    say(stderr, QStringLiteral("tavrin-mail: %1: the newest %2 are listed at once")
                                           .arg(MailboxListWords::olderNotListed(listing.olderLeftOut))
                                           .arg(listing.messages.size()));
            }
            QCoreApplication::exit(code);
        });
    } else {
        auto *job = new ImapStatusJob(connection, &app);
        QObject::connect(job, &ImapStatusJob::finished, [json = command.json, host, certificateRefused](const ImapResult &result) {
            const int code = exitCodeFor(result);
            if (json) {
                // "ok" is taken from the exit code, so the JSON and the process status cannot
                // disagree.
                QJsonObject object{{QStringLiteral("server"), host}, {QStringLiteral("ok"), code == MailExit::Success}};
                // A negative count means that it was never read, while 0 is a real, empty mailbox.
                // The test does not ask for success, so counts read before a later failure are
                // still reported beside "error".
                if (result.messageCount >= 0) {
                    object.insert(QStringLiteral("messages"), result.messageCount);
                    object.insert(QStringLiteral("bytes"), result.mailboxSize);
                }
                if (code != MailExit::Success)
                    object.insert(QStringLiteral("error"), imapFailureWords(result));
                // With --json the certificate callback is not called; the fingerprint is given as
                // a field instead, provided the certificate itself is at hand.
                if (result.untrustedCertificate() && result.certificate)
                    object.insert(QStringLiteral("fingerprint"), sha256Fingerprint(*result.certificate));
                say(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
            } else if (code == MailExit::Success) {
                say(stdout, 
                    QStringLiteral("%1 messages, %2 bytes").arg(result.messageCount).arg(result.mailboxSize));
            } else {
                sayFailed(result, certificateRefused);
            }
            // This ends the event loop with the code, so it has to come after all output of the
            // handler.
            QCoreApplication::exit(code);
        });
    }
    // Started last, when the handlers are in place, so that no signal, not even that of an
    // immediate failure, can be missed.
    connection->start();
}
