/*
 * Turns the result of a send into English text for the terminal. sendFailureLine picks a sentence
 * by outcome and fills it with details such as the awaited step, the expected code or the server's
 * reply; unusedLoginNote covers a login that was skipped. Both only read the result and return
 * text without the "tavrin-mail: " prefix, which main() adds. An empty string means there is
 * nothing to say.
 */
#include "SendWords.h"

#include "net/ServerAddress.h"
#include "smtp/SmtpReply.h"
#include "words/ConnectionWords.h"
#include "words/SmtpFieldWords.h"
#include "words/SmtpStepWords.h"

namespace {

// The server's reply on one line: its lines joined, cut short if long.
QString replyText(const QString &reply)
{
    // Empty lines and the CR before each LF are dropped, so "550 No\r\n550 Bye\r\n" becomes "550
    // No / 550 Bye" in quotes.
    QStringList lines;
    for (QString line : reply.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            lines << line;
    }
    return QLatin1Char('"') + shortenedForMessage(lines.join(QStringLiteral(" / ")), 400) + QLatin1Char('"');
}

// What a 4yz reply means (exit status 4); empty after any other reply.
QString temporaryNote(const SmtpResult &result)
{
    // The leading space belongs to the note, so it can follow a sentence directly and an empty
    // note leaves no gap at the end.
    return result.temporaryRefusal() ? QStringLiteral(" (a temporary refusal: try again later)") : QString();
}

} // namespace

QString sendFailureLine(const SmtpResult &result)
{
    using O = SmtpResult::Outcome;
    const QString server = shortenedForMessage(result.host);
    QString step = smtpAwaitedText(result.state, CommandNames::Capitals);
    // The sentences below are built around step, so an empty one would leave a hole, as in "while
    // (code 250) was awaited".
    if (step.isEmpty())
        step = QStringLiteral("a reply");
    const int code = result.awaitedCode;
    // There is no default label, so a compiler that warns about unhandled enum values can name an
    // outcome added later. One that slips through returns an empty string, and main() would print
    // only its prefix.
    switch (result.outcome) {
    // Neither gets a sentence: both leave the switch and return an empty string, so a caller has
    // to handle them first, as main() does.
    case O::Accepted:
    case O::CertificateRejected:
        break;
    case O::FieldsRefused:
        return smtpFieldProblemOfOption(result.fieldProblem);
    case O::ImproperCode:
        if (!result.refusedRecipient.isEmpty()) {
            // A 452 "too many recipients" or a busy server says nothing
            // against this address; only a permanent refusal does.
            if (result.temporaryRefusal())
                return QStringLiteral("the server did not take the recipient %1 for now, so the mail was sent to "
                                      "nobody: %2%3")
                    .arg(shortenedForMessage(result.refusedRecipient), replyText(result.reply), temporaryNote(result));
            // Both texts go in with one arg() call, so a "%2" inside the address is not replaced
            // by the reply.
            return QStringLiteral("the server refused the recipient %1, so the mail was sent to nobody: %2")
                .arg(shortenedForMessage(result.refusedRecipient), replyText(result.reply));
        }
        return QStringLiteral("the mail was not sent: %1 was %2, not %3%4")
            .arg(step, replyText(result.reply))
            .arg(code)
            .arg(temporaryNote(result));
    case O::GarbledReply:
        return QStringLiteral("the mail was not sent: %1 was garbled (%2), not a reply with code %3")
            .arg(step, replyText(result.reply))
            .arg(code);
    case O::MixedCodes: {
        QStringList codes;
        for (const int each : readSmtpReply(result.reply.toUtf8()).codes)
            codes << QString::number(each);
        // The reply goes in last, so a percent sign and digit in it cannot be taken for a place
        // marker by a later arg().
        return QStringLiteral("the mail was not sent: the lines of %1 carry different codes (%2), so none of them "
                              "counts as %3: %4")
            .arg(step, codes.join(QStringLiteral(", ")))
            .arg(code)
            .arg(replyText(result.reply));
    }
    case O::TooLarge:
        return QStringLiteral("the message is %1 bytes, and %2 takes at most %3 bytes (its SIZE); nothing was sent")
            .arg(result.messageSize)
            .arg(server)
            .arg(result.sizeLimit);
    case O::TimedOut:
        // The order matters: unsent bytes mean the server stopped reading, so that is told even if
        // some reply text exists. Next a partial reply is quoted, and only when there is neither
        // is it called no answer.
        if (result.unsentBytes > 0)
            return QStringLiteral("the server stopped taking the message: %1 bytes of it were still unsent when "
                                  "the time limit ran out")
                .arg(result.unsentBytes);
        if (!result.reply.isEmpty())
            return QStringLiteral("%1 did not end within the time limit; received so far: %2")
                .arg(step, replyText(result.reply));
        return QStringLiteral("no answer: %1 (code %2) did not come within the time limit").arg(step).arg(code);
    case O::ClosedWithoutAnswer:
        return QStringLiteral("the server closed the connection while %1 (code %2) was awaited").arg(step).arg(code);
    case O::Overlong:
        return QStringLiteral("the server sent more than %1 KiB without ending %2")
            .arg(SmtpMaxReplyLength / 1024)
            .arg(step);
    case O::ConnectionFailed:
        if (result.port == 0)
            return QStringLiteral("cannot connect to %1: port 0 is not a port (give one from 1 to 65535)").arg(server);
        return QStringLiteral("cannot connect to %1 on port %2: %3 (error %4)")
            .arg(server)
            .arg(result.port)
            .arg(connectionTroubleSentence(result.trouble))
            .arg(result.errorNumber);
    case O::ConnectionLost:
        return QStringLiteral("the connection to %1 was lost: %2 (error %3)")
            .arg(server, connectionTroubleSentence(result.trouble))
            .arg(result.errorNumber);
    case O::NoStartTls:
        // The state tells two cases apart: in StartTls the command itself was refused and the
        // reply is quoted; in any other state the sentence says STARTTLS was not offered.
        if (result.state == SmtpState::StartTls)
            return QStringLiteral("%1 refused STARTTLS (%2), so the connection cannot be secured; nothing was sent")
                .arg(server, replyText(result.reply));
        return QStringLiteral("%1 does not offer STARTTLS, so the connection cannot be secured; nothing was sent "
                              "(see --security)")
            .arg(server);
    case O::TlsFailed:
        return QStringLiteral("the secure connection to %1 could not be made: %2")
            .arg(server, result.reply.isEmpty() ? connectionTroubleSentence(result.trouble) : replyText(result.reply));
    case O::LoginRefused:
        return QStringLiteral("the server refused the login: %1%2")
            .arg(replyText(result.reply), temporaryNote(result));
    case O::LoginCancelled:
        // main() answers loginNeeded with a line asking for --user before it cancels, so this text
        // does not repeat that advice.
        return QStringLiteral("no login was given, so the mail was not sent");
    case O::LoginUnavailable:
        if (result.authMechanisms.isEmpty())
            return QStringLiteral("%1 takes mail only after a login, but offers no way to log in; nothing was sent")
                .arg(server);
        return QStringLiteral("%1 takes mail only after a login by a method tavrin-mail does not speak: it offers "
                              "%2, and tavrin-mail speaks PLAIN and LOGIN; nothing was sent")
            .arg(server, shortenedForMessage(result.authMechanisms.join(QLatin1Char(' '))));
    }
    return {};
}

// main() asks for this only after an accepted send, since the notes are about a mail that went out
// without its login.
QString unusedLoginNote(const SmtpResult &result)
{
    switch (result.loginNotUsed) {
    case SmtpResult::LoginNotUsed::No:
        break;
    case SmtpResult::LoginNotUsed::NotSecured:
        return QStringLiteral("the login of --user was not used: the connection was not secured (a login never "
                              "goes over an unencrypted connection; see --security)");
    case SmtpResult::LoginNotUsed::NotOffered:
        return QStringLiteral("the login of --user was not used: the server offers no login");
    case SmtpResult::LoginNotUsed::NoKnownMechanism:
        return QStringLiteral("the login of --user was not used: the server offers only %1, not PLAIN or LOGIN")
            .arg(result.authMechanisms.join(QLatin1Char(' ')));
    }
    return {};
}
