/*
 * Puts the course and the end of an SMTP send into English for the user. sendMailStageText gives
 * the status label its text while the send runs; sendMailWords turns the finished result into a
 * message, an icon and a detail text, and hands replies with a wrong or unreadable code to
 * refusedReplyWords. A server's reply passes through shownReply, directly or by way of
 * replyDetail, before it is shown, so its length is bounded. Nothing is kept between calls: the
 * words depend on the stage or result passed in.
 */
#include "SendMailWords.h"

#include "net/ServerAddress.h"
#include "smtp/SmtpReply.h"
#include "words/CertificateProblem.h"
#include "words/ConnectionWords.h"
#include "words/SmtpFieldWords.h"
#include "words/SmtpStepWords.h"

namespace {

// A reply shown to the user is cut short if a server sends pages of it.
constexpr qsizetype shownReplyLimit = 2000;

// Used for replies inside a message; replyDetail builds on it for the detail text.
QString shownReply(const QString &reply)
{
    // The limit counts QString's UTF-16 units and leaves out the dots: a reply of 2000 comes back
    // whole, one of 2001 as its first 2000 and "...", 2003 in all.
    return reply.size() > shownReplyLimit ? reply.left(shownReplyLimit) + QStringLiteral("...") : reply;
}

// A reply as a box's detail text: its lines without the last line end.
QString replyDetail(const QString &reply)
{
    // Cut first, then trimmed: a reply that was cut ends in dots, so the loop below finds no line
    // end to take from it.
    QString detail = shownReply(reply);
    // Takes CR and LF in whatever order they come: "250 ok\r\n" loses the LF, then the CR. A reply
    // of line ends alone becomes empty, and there the loop stops, since an empty string ends with
    // neither.
    while (detail.endsWith(QLatin1Char('\n')) || detail.endsWith(QLatin1Char('\r')))
        detail.chop(1);
    return detail;
}

// Before the reply in the detail: what a 4yz code means; empty after any
// other reply.
QString temporaryDetail(const SmtpResult &result)
{
    // The text ends in a blank line so that the reply can follow it directly. Being empty
    // otherwise, it can be put before a detail without asking first.
    return result.temporaryRefusal()
               ? QStringLiteral("A temporary refusal (a code beginning with 4): try again later.\n\n")
               : QString();
}

// What the session awaits, with a capital for the start of a sentence.
QString capitalized(QString text)
{
    // An empty string has no first character to write to. The parameter is a copy, so the caller's
    // text keeps its small letter.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// The login given in Mail Security that the send went on without, and why.
QString unusedLoginDetail(const SmtpResult &result)
{
    // No default here: a result whose login was used, or that had none to report, leaves the
    // switch and gets an empty detail.
    switch (result.loginNotUsed) {
    case SmtpResult::LoginNotUsed::No:
        break;
    case SmtpResult::LoginNotUsed::NotSecured:
        return QStringLiteral("The login from File > Mail Security was not used: the connection was not secured, "
                              "and a login never goes over an unencrypted connection.");
    case SmtpResult::LoginNotUsed::NotOffered:
        return QStringLiteral("The login from File > Mail Security was not used: the server offers no login.");
    case SmtpResult::LoginNotUsed::NoKnownMechanism:
        // The mechanisms the server named are joined by blanks into the one placeholder, so the
        // user sees what a different server setting or account would have to offer.
        return QStringLiteral("The login from File > Mail Security was not used: the server offers only %1, and "
                              "this program speaks PLAIN and LOGIN.")
            .arg(result.authMechanisms.join(QLatin1Char(' ')));
    }
    return {};
}

// A reply that did not carry the awaited code.
SendMailWords refusedReplyWords(const SmtpResult &result)
{
    // The step and code are what the session was waiting for when the reply came, not what the
    // reply says.
    const QString step = smtpAwaitedText(result.state, CommandNames::AsSent);
    const QString code = QString::number(result.awaitedCode);
    const QString reply = shownReply(result.reply);
    // The detail is the trimmed reply for each outcome; the cases below fill in the message, and
    // only the plain wrong code adds to the detail.
    SendMailWords words{QString(), QMessageBox::Information, replyDetail(result.reply)};
    switch (result.outcome) {
    case SmtpResult::Outcome::GarbledReply:
        // RFC 5321 4.2: "2200 hi" is not a 220, nor "250x" a 250.
        words.message = QStringLiteral("SMTP service error, garbled response while waiting for %1: a reply line is "
                                       "three digits followed by a blank, a hyphen or the end of the line. Code "
                                       "should have been: %2 Response received: %3")
                            .arg(step, code, reply);
        break;
    case SmtpResult::Outcome::MixedCodes: {
        // RFC 5321 4.2.1: every line of a reply carries the same code.
        QStringList codes;
        // Parsed again from the full reply rather than the shortened one, so codes on lines past
        // the display limit are listed too. Lines with 250 and 550 give "250, 550".
        for (const int each : readSmtpReply(result.reply.toUtf8()).codes)
            codes << QString::number(each);
        // One arg call with all four texts fills the placeholders in a single pass, so a "%1"
        // inside the server's reply stays as it is.
        words.message = QStringLiteral("SMTP service error, the lines of one response carry different codes (%1) "
                                       "while waiting for %2. Code should have been: %3 Response received: %4")
                            .arg(codes.join(QStringLiteral(", ")), step, code, reply);
        break;
    }
    // Stands for ImproperCode, the one other outcome sendMailWords passes on to here.
    default:
        // The temporary case must be asked first: the next branch looks only at the recipient and
        // would report a 4yz reply as a lasting refusal.
        if (!result.refusedRecipient.isEmpty() && result.temporaryRefusal()) {
            // A 452 "too many recipients" or a busy server says nothing
            // against this address.
            words.message = QStringLiteral("The SMTP server did not take the recipient %1 for now (a temporary "
                                           "refusal: try again later), so the mail was sent to nobody. Code should "
                                           "have been: 250 Response received: %2")
                                .arg(shortenedForMessage(result.refusedRecipient), reply);
        } else if (!result.refusedRecipient.isEmpty()) {
            // One of several: which one, and that nobody got the mail.
            words.message = QStringLiteral("The SMTP server refused the recipient %1, so the mail was sent to "
                                           "nobody. Code should have been: 250 Response received: %2")
                                .arg(shortenedForMessage(result.refusedRecipient), reply);
        } else {
            // No recipient is to blame here, so the message names only the awaited code and the
            // reply. It is put together with +, which leaves percent signs in the reply alone.
            words.message = QStringLiteral("SMTP service error, impromper response code. Code should have been: ")
                            + code + QStringLiteral(" Code recieved: ") + reply;
            // The message is the window's own; what a 4yz code means goes
            // with the reply.
            words.detail.prepend(temporaryDetail(result));
        }
        break;
    }
    return words;
}

} // namespace


// Called by the controller for each stage change; the text then waits there for the next status
// update.
QString sendMailStageText(SmtpStage stage)
{
    switch (stage) {
    case SmtpStage::Connecting:
        return QStringLiteral("Connecting....");
    case SmtpStage::Securing:
        return QStringLiteral("Securing connection...");
    case SmtpStage::LoggingIn:
        return QStringLiteral("Logging in...");
    case SmtpStage::Connected:
        return QStringLiteral("Connected");
    case SmtpStage::SendingMessage:
        return QStringLiteral("Sending Message");
    case SmtpStage::Disconnecting:
        return QStringLiteral("Disconnecting");
    }
    // A null string, which the controller's showStatusNow skips: the label would keep its earlier
    // text.
    return {};
}

// The icon and detail may be left out of a returned value, which then has the defaults of
// SendMailWords. The controller shows the result in a box, or for a rejected certificate uses the
// message alone as the question.
SendMailWords sendMailWords(const SmtpResult &result)
{
    using O = SmtpResult::Outcome;
    const QString server = shortenedForMessage(result.host);
    const QString step = smtpAwaitedText(result.state, CommandNames::AsSent);
    const QString code = QString::number(result.awaitedCode);
    // Worked out before the switch because several outcomes use it, some in the message, some as
    // the detail, some as both.
    const QString trouble = connectionTroubleSentence(result.trouble);
    switch (result.outcome) {
    case O::Accepted:
        // The mail went out, but the detail still tells the user when the login from Mail Security
        // was left unused; otherwise it is empty.
        return {QStringLiteral("Mail Sent"), QMessageBox::NoIcon, unusedLoginDetail(result)};
    case O::FieldsRefused:
        return {smtpFieldProblemInWindow(result.fieldProblem)};
    case O::ImproperCode:
    case O::GarbledReply:
    case O::MixedCodes:
        return refusedReplyWords(result);
    case O::TooLarge:
        return {QStringLiteral("The message is %1 bytes, and the SMTP server \"%2\" takes at most %3 bytes (SIZE). "
                               "Nothing was sent.")
                    .arg(result.messageSize)
                    .arg(server)
                    .arg(result.sizeLimit),
                QMessageBox::NoIcon,
                QStringLiteral("The server declared in its answer to EHLO that it takes messages of at most %1 bytes "
                               "(SIZE, RFC 1870).")
                    .arg(result.sizeLimit)};
    case O::TimedOut: {
        // An empty reply means nothing came at all; anything else is a reply that began and broke
        // off, and is worded further down. With bytes still unsent, the detail about the awaited
        // reply is replaced, since the server had not even taken the whole message.
        if (result.reply.isEmpty()) {
            SendMailWords words{QStringLiteral("SMTP service error, timed out while waiting for response"),
                                QMessageBox::Information,
                                QStringLiteral("%1 did not come within the time limit. Code should have been: %2")
                                    .arg(capitalized(step), code)};
            if (result.unsentBytes > 0)
                words.detail = QStringLiteral("The server stopped taking the message: %1 bytes of it were still "
                                              "unsent when the time limit ran out.")
                                   .arg(result.unsentBytes);
            return words;
        }
        // The start of a reply came, but never its end: whatever its code,
        // the wait ran out.
        return {QStringLiteral("SMTP service error, timed out while waiting for the rest of %1. Code should have "
                               "been: %2 Received so far: %3")
                    .arg(step, code, shownReply(result.reply)),
                QMessageBox::Information, replyDetail(result.reply)};
    }
    case O::ClosedWithoutAnswer:
        return {QStringLiteral("The SMTP server closed the connection while %1 was awaited. Code should have been: %2")
                    .arg(step, code),
                QMessageBox::NoIcon, trouble};
    case O::Overlong:
        // The single arg fills %1 with the whole KiB; the pair after it then goes to the lowest
        // placeholders left, %2 and %3.
        return {QStringLiteral("The SMTP server sent more than %1 KiB without ending %2. Code should have been: %3")
                    .arg(SmtpMaxReplyLength / 1024)
                    .arg(step, code),
                QMessageBox::NoIcon, replyDetail(result.reply)};
    case O::ConnectionFailed:
        // Port 0 is answered before the general text, so the user is told which numbers are valid
        // instead of a socket error.
        if (result.port == 0)
            return {QStringLiteral("Cannot connect to the SMTP server \"%1\": \"0\" is not a valid port: enter a "
                                   "whole number from 1 to 65535.")
                        .arg(server)};
        return {QStringLiteral("Cannot connect to the SMTP server \"%1\" on port %2 (error %3): %4")
                    .arg(shortenedForMessage(server.trimmed()))
                    .arg(result.port)
                    .arg(result.errorNumber)
                    .arg(trouble),
                QMessageBox::NoIcon, trouble};
    case O::ConnectionLost:
        return {QStringLiteral("The connection to the SMTP server was lost (error %1): %2")
                    .arg(result.errorNumber)
                    .arg(trouble),
                QMessageBox::NoIcon, trouble};
    case O::NoStartTls:
        // RFC 3207 4: without STARTTLS the connection stays plain.
        if (result.state == SmtpState::StartTls)
            return {QStringLiteral("The SMTP server \"%1\" refused STARTTLS, so the connection cannot be secured. "
                                   "Nothing was sent.")
                        .arg(server),
                    QMessageBox::NoIcon, replyDetail(result.reply)};
        // Any state other than StartTls means the command was not refused but never offered, so
        // the advice is to change the port or security.
        return {QStringLiteral("The SMTP server \"%1\" does not offer STARTTLS, so the connection cannot be secured. "
                               "Nothing was sent. Choose another port or security in File > Mail Security.")
                    .arg(server),
                QMessageBox::NoIcon, replyDetail(result.reply)};
    case O::TlsFailed:
        // A reply from the server says more than the socket's trouble, so it is preferred when
        // there is one.
        return {QStringLiteral("The secure connection to the SMTP server \"%1\" could not be made.").arg(server),
                QMessageBox::NoIcon, result.reply.isEmpty() ? trouble : replyDetail(result.reply)};
    case O::CertificateRejected:
        // The certificate is optional in the result; without one, a null certificate is passed so
        // that the question can still be worded.
        return {certificateQuestion(result.host, result.certificateErrors,
                                    result.certificate.value_or(QSslCertificate())),
                QMessageBox::Warning, trouble};
    case O::LoginRefused:
        // The reply stands in both message and detail; only the detail explains a 4yz code, ahead
        // of the reply.
        return {QStringLiteral("The SMTP server refused the login: %1").arg(replyDetail(result.reply)),
                QMessageBox::Information,
                temporaryDetail(result) + replyDetail(result.reply)};
    case O::LoginCancelled:
        return {QStringLiteral("The login was cancelled: the mail was not sent.")};
    case O::LoginUnavailable:
        // An empty list and a list without a usable method need different words: only the second
        // has names to show, shortened because they come from the server.
        return {result.authMechanisms.isEmpty()
                    ? QStringLiteral("The SMTP server \"%1\" takes mail only after a login, but offers no way to log "
                                     "in. Nothing was sent.")
                          .arg(server)
                    : QStringLiteral("The SMTP server \"%1\" takes mail only after a login by a method this program "
                                     "does not speak: it offers %2, and this program speaks PLAIN and LOGIN. Nothing "
                                     "was sent.")
                          .arg(server, shortenedForMessage(result.authMechanisms.join(QLatin1Char(' ')))),
                QMessageBox::NoIcon, replyDetail(result.reply)};
    }
    // Each case above returns, so this is reached only by an outcome that has no case.
    return {};
}
