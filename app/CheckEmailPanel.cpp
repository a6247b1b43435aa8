/*
 * Keeps the status log's list within bounds and words the reason a POP3 check failed. No state is
 * held here: the list's own count decides the trimming, and the reason is built from the result
 * alone. A refused certificate gets its sentence from one function, whether it is wanted as a log
 * line or as the reason for the failure.
 */
#include "CheckEmailPanel.h"

#include "net/ServerAddress.h"
#include "pop3/Pop3Result.h"
#include "pop3/Pop3StatusLog.h"
#include "words/CertificateProblem.h"
#include "words/ConnectionWords.h"
#include "words/ServerAddressWords.h"

#include <QListWidget>

void appendStatusLogLine(QListWidget &log, const QString &text, bool isStateLine)
{
    // The line is added before the count is taken, so the trimming below reckons with it.
    log.addItem(text);
    // Other lines end here: they leave the selection alone, and the log may grow past its bound
    // until the next state line.
    if (!isStateLine)
        return;
    // For an answer of 2, row 1 goes and then row 0; for 0 the loop does not run. takeItem() hands
    // the item over to the caller, so it must be deleted or it would leak.
    const int toTrim = statusLogLinesToTrim(log.count());
    // Oldest lines go, highest index first, so the indexes still to go hold.
    for (int index = toTrim - 1; index >= 0; --index)
        delete log.takeItem(index);
    // The count is read again because the trimming changed it.
    log.setCurrentRow(log.count() - 1);
}

namespace {

// Dividing by 1000.0 rather than 1000 keeps the fraction: 1500 ms reads "1.5", and 30000 ms reads
// "30".
QString secondsText(std::chrono::milliseconds limit)
{
    return QString::number(limit.count() / 1000.0);
}

} // namespace

QString certificateRefusedLogLine(const Pop3Result &result)
{
    // The reasons are joined with blanks into one run of text, as the log takes one line for them.
    return QStringLiteral("The certificate of %1 was not accepted: %2")
        .arg(shortenedForMessage(result.host), certificateReasons(result.certificateErrors, result.host).join(u' '));
}

QString checkFailureReason(const Pop3Result &result)
{
    // Some cases return the server's own line and others a sentence made here. A check that went
    // well has no reason and gives an empty string.
    switch (result.outcome) {
    case Pop3Outcome::Checked:
        return {};
    case Pop3Outcome::Refused:
        return result.serverLine;
    case Pop3Outcome::UnexpectedReply:
        if (result.statProblem)
            // The raw line alone leaves the user to find the fault; the
            // log's own line says what is wrong.
            return QStringLiteral("The answer to STAT cannot be read: %1. The server sent: \"%2\"")
                .arg(statProblemLogText(*result.statProblem), shortenedForMessage(result.serverLine));
        // Without a STAT problem there is no more to explain, and the server's line stands by
        // itself.
        return result.serverLine;
    case Pop3Outcome::TimedOut:
        // Both wordings have one place marker, so the arg() after the parentheses fills whichever
        // was picked.
        return (result.duringHandshake
                    ? QStringLiteral("The TLS handshake with the POP3 server did not finish within %1 seconds.")
                    : QStringLiteral("No reply from the POP3 server within %1 seconds."))
            .arg(secondsText(result.waited));
    case Pop3Outcome::ConnectionClosed:
        return QStringLiteral("The POP3 server closed the connection.");
    case Pop3Outcome::ConnectionError:
        return connectionTroubleSentence(result.trouble);
    case Pop3Outcome::UnusableAddress:
        switch (result.address) {
        case Pop3Result::AddressProblem::None:
        case Pop3Result::AddressProblem::NoServer:
            return QStringLiteral("No host name or address was given.");
        case Pop3Result::AddressProblem::Server:
            return serverAddressProblemInBox(result.serverProblem, QStringLiteral("POP3 Server"));
        case Pop3Result::AddressProblem::Port:
            return QStringLiteral("\"%1\" is not a valid port: enter a whole number from 1 to 65535.")
                .arg(result.portText);
        }
        // This return stops an address problem without a case from running on into the Overlong
        // wording below.
        return {};
    case Pop3Outcome::Overlong:
        return result.capabilityList
                   ? QStringLiteral("The POP3 server sent a capability list of more than %1 bytes.")
                         .arg(Pop3MaxReplyLength)
                   : QStringLiteral("The POP3 server sent a line of more than %1 bytes without an end.")
                         .arg(Pop3MaxReplyLength);
    case Pop3Outcome::NotSent:
        return result.notSent == Pop3Result::NotSent::LineBreak ? QStringLiteral("it holds a line break.")
                                                                : QStringLiteral("Not connected: nothing was sent.");
    case Pop3Outcome::Tls:
        // The order decides which cause is named: certificate errors come before any connection
        // trouble, and a closed connection is named only when the result holds neither.
        if (!result.certificateErrors.isEmpty())
            return certificateRefusedLogLine(result);
        if (result.trouble.any())
            return connectionTroubleSentence(result.trouble);
        return QStringLiteral("The POP3 server closed the connection during the TLS handshake.");
    case Pop3Outcome::StlsNotOffered:
        // Both wordings say that no user name or password was sent; the first adds that the server
        // did offer STLS before, which makes its absence suspicious.
        if (result.stlsWithdrawn)
            return QStringLiteral("The POP3 server offered encryption (STLS) before and no longer does, so no user "
                                  "name or password was sent: someone between you and the server may be taking it "
                                  "out. Check again on another network, or choose None for POP3 in File > Mail "
                                  "Security if you trust this one.");
        return QStringLiteral("The POP3 server does not offer STLS, so the connection cannot be secured; no user "
                              "name or password was sent.");
    case Pop3Outcome::StlsRefused:
        // The server's line is appended rather than put in with arg(), so nothing in it can act as
        // a place marker.
        return QStringLiteral("The POP3 server refused to secure the connection: ") + result.serverLine;
    }
    return {};
}
