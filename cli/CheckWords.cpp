/*
 * Turns the facts in a Pop3Result into sentences for the command line. checkFailureWords goes by
 * the outcome first and, where one outcome can arise at several points of the session, by the step
 * it had reached; the helpers above it name the command in play, quote server text and describe a
 * STAT answer that could not be read. The two note functions add a remark to a result instead of
 * explaining a failure.
 */
#include "CheckWords.h"

#include "net/ServerAddress.h"
#include "pop3/Pop3Result.h"
#include "words/ConnectionWords.h"
#include "words/ServerAddressWords.h"

namespace {

// Dividing by 1000.0 and not by 1000 keeps the fraction: 1500 ms gives "1.5", while 30000 ms gives
// a plain "30".
QString seconds(std::chrono::milliseconds limit)
{
    return QString::number(limit.count() / 1000.0);
}

// The quotes are put on after the shortening, so the closing one is there however much of the text
// was cut.
QString quoted(const QString &text)
{
    return QLatin1Char('"') + shortenedForMessage(text) + QLatin1Char('"');
}

// The command whose answer ended the check, by the step it was at.
QString commandAt(Pop3State step)
{
    // There is no default, so a compiler can warn when a new step has no name here. Greeting and
    // Tls belong to no command and give an empty string; the UnexpectedReply branch of
    // checkFailureWords handles both before it calls this.
    switch (step) {
    case Pop3State::Capa:
    case Pop3State::CapaSecured: return QStringLiteral("CAPA");
    case Pop3State::Stls: return QStringLiteral("STLS");
    case Pop3State::User: return QStringLiteral("USER");
    case Pop3State::Pass: return QStringLiteral("PASS");
    case Pop3State::Stat: return QStringLiteral("STAT");
    case Pop3State::Quit:
    case Pop3State::Done: return QStringLiteral("QUIT");
    case Pop3State::AfterStatistics: return QStringLiteral("the list's commands");
    case Pop3State::Greeting:
    case Pop3State::Tls: break;
    }
    return {};
}

// Says what is wrong with a STAT answer, as a clause to follow "cannot be read: ". A Count problem
// of kind Negative with the text "-5" becomes: the message count "-5" is negative. The kinds that
// concern the answer as a whole use neither the name nor the number.
QString statWords(const StatProblem &problem)
{
    const QString name = problem.number == StatProblem::Number::Count ? QStringLiteral("message count")
                                                                      : QStringLiteral("mailbox size");
    // The field gets a tighter limit of its own, 30, because the caller quotes the server's line
    // right after this clause.
    const QString number = QLatin1Char('"') + shortenedForMessage(problem.text, 30) + QLatin1Char('"');
    switch (problem.kind) {
    case StatProblem::Kind::NoNumbers: return QStringLiteral("it holds no message count and no mailbox size");
    case StatProblem::Kind::BadStart: return QStringLiteral("it does not start with \"+OK\" and one space");
    case StatProblem::Kind::NoSize: return QStringLiteral("it holds no mailbox size after the message count");
    case StatProblem::Kind::Missing: return QStringLiteral("the %1 is missing").arg(name);
    case StatProblem::Kind::NotANumber: return QStringLiteral("the %1 %2 is not a number").arg(name, number);
    case StatProblem::Kind::Negative: return QStringLiteral("the %1 %2 is negative").arg(name, number);
    case StatProblem::Kind::Signed: return QStringLiteral("the %1 %2 has a sign").arg(name, number);
    case StatProblem::Kind::TooLarge: return QStringLiteral("the %1 %2 is larger than 2^53").arg(name, number);
    }
    return {};
}

} // namespace

QString checkFailureWords(const Pop3Result &result)
{
    switch (result.outcome) {
    case Pop3Outcome::Checked:
        return {};
    case Pop3Outcome::Refused:
        // The step tells what was refused. A refusal's line is joined on as it stands, whereas a
        // reply that could not be understood goes through quoted().
        switch (result.step) {
        case Pop3State::Greeting:
            return QStringLiteral("the server refused the connection: ") + result.serverLine;
        case Pop3State::User:
        case Pop3State::Pass:
            // The advice on encryption appears only when the result blames the unencrypted
            // connection; with a plain refusal, such as a wrong password, it would mislead.
            if (result.plaintextLoginRefused)
                return QStringLiteral("the server refused the login: %1 (it takes a user name and password only "
                                      "over an encrypted connection: use port 995, --security tls or "
                                      "--security starttls)")
                    .arg(result.serverLine);
            return QStringLiteral("the server refused the login: ") + result.serverLine;
        case Pop3State::Stat:
            return QStringLiteral("the server refused to count the mailbox: ") + result.serverLine;
        default:
            return QStringLiteral("the server refused %1: %2").arg(commandAt(result.step), result.serverLine);
        }
    case Pop3Outcome::UnexpectedReply:
        // Both texts go into one arg() call on purpose. The STAT words can hold server text, and
        // if that text were "%1", a second chained arg() would fill it in instead of the "%2"
        // meant for the server's line.
        if (result.statProblem)
            return QStringLiteral("the server's answer to STAT cannot be read: %1 (it sent %2)")
                .arg(statWords(*result.statProblem), quoted(result.serverLine));
        // Greeting and Tls must be tested before the general sentence below, which names a
        // command: at these two steps commandAt() has none to give.
        if (result.step == Pop3State::Greeting)
            return QStringLiteral("the server's greeting is not a POP3 one: ") + quoted(result.serverLine);
        if (result.step == Pop3State::Tls)
            return QStringLiteral("the server answered in plain text where the TLS handshake was due: ")
                   + quoted(result.serverLine);
        return QStringLiteral("the server's answer to %1 is neither +OK nor -ERR: %2")
            .arg(commandAt(result.step), quoted(result.serverLine));
    case Pop3Outcome::TimedOut:
        // The sentence is chosen first and the time filled in afterwards, so both variants need
        // exactly one %1.
        return (result.duringHandshake ? QStringLiteral("the TLS handshake did not finish within %1 seconds")
                                       : QStringLiteral("no reply from the server within %1 seconds"))
            .arg(seconds(result.waited));
    case Pop3Outcome::ConnectionClosed:
        return QStringLiteral("the server closed the connection");
    case Pop3Outcome::ConnectionError:
        return connectionTroubleSentence(result.trouble);
    case Pop3Outcome::UnusableAddress:
        // None shares the wording of NoServer, so an unusable address without a recorded reason
        // still gives a sentence and not an empty string, which callers would read as success.
        switch (result.address) {
        case Pop3Result::AddressProblem::None:
        case Pop3Result::AddressProblem::NoServer:
            return QStringLiteral("no server name or address was given");
        case Pop3Result::AddressProblem::Server:
            return serverAddressProblemOfOption(result.serverProblem, QStringLiteral("--server"));
        case Pop3Result::AddressProblem::Port:
            return portProblemOfOption(QStringLiteral("--port"), result.portText);
        }
        return {};
    case Pop3Outcome::Overlong:
        // One limit, Pop3MaxReplyLength, is named in both sentences; capabilityList only decides
        // whether a whole list or a single unfinished line went past it.
        return (result.capabilityList ? QStringLiteral("the server sent a capability list of more than %1 bytes")
                                      : QStringLiteral("the server sent a line of more than %1 bytes without an end"))
            .arg(Pop3MaxReplyLength);
    case Pop3Outcome::NotSent:
        return result.notSent == Pop3Result::NotSent::LineBreak
                   ? QStringLiteral("the user name or the password holds a line break, so it was not sent")
                   : QStringLiteral("the connection was gone before the next command could be sent");
    case Pop3Outcome::Tls:
        // Without any recorded trouble there is no cause to quote, so the failure is put down to
        // the server closing the connection.
        if (result.trouble.any())
            return QStringLiteral("the TLS handshake failed: ") + connectionTroubleSentence(result.trouble);
        return QStringLiteral("the server closed the connection during the TLS handshake");
    case Pop3Outcome::StlsNotOffered:
        // A server that offered STLS before and has stopped gets a stronger warning than one not
        // known to have offered it. Both sentences state that the login was not sent, so this
        // outcome must only be set before USER.
        if (result.stlsWithdrawn)
            return QStringLiteral("the server offered encryption (STLS) before and no longer does, so the user name "
                                  "and password were not sent: someone between you and the server may be taking "
                                  "it out (--security none sends them plain all the same)");
        return QStringLiteral("the server does not offer STLS, so the connection cannot be secured; the user "
                              "name and password were not sent");
    case Pop3Outcome::StlsRefused:
        return QStringLiteral("the server refused to secure the connection (STLS): ") + result.serverLine;
    }
    // Every case above returns, so this is reached only by a value outside the enumeration.
    return {};
}

QString checkQuitNote(const Pop3Result &result)
{
    // succeeded() comes first because the notes below say that the counts stand, which holds only
    // for a check that read them. The second test also guards the dereference of quitTrouble.
    if (!result.succeeded() || !result.quitTrouble)
        return {};
    switch (*result.quitTrouble) {
    case Pop3Outcome::Refused:
        // The answer to QUIT is kept in quitLine, apart from the serverLine that the failure
        // sentences use.
        return QStringLiteral("the server answered QUIT with %1; the counts stand, as nothing was changed")
            .arg(quoted(result.quitLine));
    case Pop3Outcome::TimedOut:
        return QStringLiteral("the server did not answer QUIT; the counts stand, as nothing was changed");
    default:
        return QStringLiteral("the connection ended before the server answered QUIT; the counts stand, as "
                              "nothing was changed");
    }
}

QString checkUnencryptedNote(const Pop3Result &result)
{
    // Only the flag is asked, not the outcome: a login that went out in the clear is worth telling
    // even if the check failed afterwards.
    if (!result.loginUnencrypted)
        return {};
    return QStringLiteral("the user name and password went unencrypted: the server does not offer STLS (port 995 "
                          "or --security tls, if it offers those)");
}
