#include "SmtpDialogue.h"

#include "SmtpCompose.h"

#include <algorithm>

const QByteArray smtpQuitLine = QByteArrayLiteral("quit\r\n");

SmtpResult smtpFailure(SmtpResult::Outcome outcome, SmtpState state, const SmtpReply &reply)
{
    SmtpResult result;
    result.outcome = outcome;
    result.state = state;
    result.awaitedCode = smtpAwaitedCode(state);
    result.reply = QString::fromUtf8(reply.text);
    return result;
}

namespace {

QByteArray ehloLine(const SmtpFacts &facts)
{
    return QByteArrayLiteral("EHLO ") + facts.commands.domain + QByteArrayLiteral("\r\n");
}

QByteArray heloLine(const SmtpFacts &facts)
{
    return QByteArrayLiteral("HELO ") + facts.commands.domain + QByteArrayLiteral("\r\n");
}

// The recipients and data, one write, as a pipelined group sends them.
QByteArray recipientsAndData(const SmtpCommands &commands)
{
    return commands.rcptTo.join() + QByteArrayLiteral("data\r\n");
}


// A move that ends the send: quit where the server still listens and has
// not been told already, after the replies a refused group still owes.
SmtpMove stop(SmtpResult result, int repliesDue = 0, bool quitSent = false, bool listening = true)
{
    SmtpMove move;
    move.failure = std::move(result);
    move.repliesDue = repliesDue;
    if (repliesDue == 0 && !quitSent && listening)
        move.send = smtpQuitLine;
    return move;
}

// A reply that did not carry the awaited code: a wrong code, or none at all
// (RFC 5321 4.2: "2200 hi" is not a 220; 4.2.1: lines that disagree are no
// code).
SmtpResult judged(SmtpState state, const SmtpReply &reply)
{
    switch (reply.form) {
    case SmtpReply::Form::Good:
        break;
    case SmtpReply::Form::Garbled:
        return smtpFailure(SmtpResult::Outcome::GarbledReply, state, reply);
    case SmtpReply::Form::MixedCodes:
        return smtpFailure(SmtpResult::Outcome::MixedCodes, state, reply);
    }
    return smtpFailure(SmtpResult::Outcome::ImproperCode, state, reply);
}

// The reply in state was not the awaited one: the send stops. Within a
// pipelined group the replies still due are read first; quit went out with
// the message already where the message was pipelined.
SmtpMove refusal(SmtpState state, const SmtpReply &reply, const SmtpFacts &facts)
{
    SmtpResult result = judged(state, reply);
    if (state == SmtpState::Rcpt && facts.commands.recipients.size() > 1)
        result.refusedRecipient = facts.commands.recipients.value(facts.recipient);
    return stop(result, smtpRepliesDue(state, facts), state == SmtpState::Message && smtpPipelined(facts));
}

SmtpMove move(SmtpState next, const QByteArray &send = {})
{
    SmtpMove move;
    move.next = next;
    move.send = send;
    return move;
}

// Once EHLO's answer is known over TLS: a login when one is known and the
// server offers one, or when a submission port offers it (those take mail
// only from a logged-in user); otherwise the mail.
SmtpMove afterSecuredEhlo(const SmtpFacts &facts)
{
    if (facts.offer.offersAuth() && (!facts.user.isEmpty() || facts.submission))
        return smtpLoginMove(facts);
    return smtpMailMove(facts);
}

SmtpMove loginRefused(SmtpState state, const SmtpReply &reply)
{
    return stop(smtpFailure(SmtpResult::Outcome::LoginRefused, state, reply));
}

} // namespace

bool SmtpResult::temporaryRefusal() const
{
    switch (outcome) {
    // A refused STARTTLS is not among them: security that was asked for
    // and not had is told as such, whatever the code.
    case Outcome::ImproperCode:
    case Outcome::LoginRefused: {
        const SmtpReply said = readSmtpReply(reply.toUtf8());
        return said.form == SmtpReply::Form::Good && said.code / 100 == 4;
    }
    default:
        return false;
    }
}

int smtpAwaitedCode(SmtpState state)
{
    switch (state) {
    case SmtpState::Greeting:
    case SmtpState::StartTls:
    case SmtpState::Tls:
        return 220;
    case SmtpState::Ehlo:
    case SmtpState::Helo:
    case SmtpState::EhloSecured:
    case SmtpState::Mail:
    case SmtpState::Rcpt:
    case SmtpState::Message:
        return 250;
    case SmtpState::WaitingLogin:
    case SmtpState::AuthPlain:
    case SmtpState::AuthLoginPassword:
        return 235;
    case SmtpState::AuthLogin:
    case SmtpState::AuthLoginUser:
        return 334;
    case SmtpState::Data:
        return 354;
    case SmtpState::Quit:
        return 221;
    case SmtpState::Done:
        break;
    }
    return 0;
}

bool smtpPipelined(const SmtpFacts &facts)
{
    return facts.ehloAsked && facts.offer.pipelining;
}

bool smtpSenderAlone(const SmtpFacts &facts)
{
    // RFC 4954 6: over TLS, a server that offers a login we have not made
    // may answer mail from with 530; on a plain connection a 530 is a
    // refusal like any other, as no login ever goes over it.
    return smtpPipelined(facts) && !facts.loggedIn && !facts.offer.authMechanisms.isEmpty() && facts.encrypted;
}

int smtpRepliesDue(SmtpState state, const SmtpFacts &facts)
{
    if (!smtpPipelined(facts))
        return 0;
    const int recipients = int(facts.commands.rcptTo.size());
    switch (state) {
    case SmtpState::Mail:
        return smtpSenderAlone(facts) ? 0 : recipients + 1;
    case SmtpState::Rcpt:
        // The recipients behind this one, and data.
        return recipients - 1 - facts.recipient + 1;
    default:
        return 0;
    }
}

QByteArray smtpEndOfRefusedGroup(const SmtpReply &lastReply)
{
    // RFC 5321 4.1.1.4: a 354 puts the server into reading the message,
    // where quit would be taken as a line of it.
    if (lastReply.is(354))
        return {};
    return smtpQuitLine;
}

SmtpMove smtpMoveAfterHandshake(const SmtpFacts &facts)
{
    return move(SmtpState::EhloSecured, ehloLine(facts));
}

SmtpMove smtpLoginMove(const SmtpFacts &facts)
{
    // A login in clear text must not be possible by any path.
    if (!facts.encrypted)
        return stop(smtpFailure(SmtpResult::Outcome::ImproperCode, SmtpState::Mail, readSmtpReply("530")));
    // An empty password is never sent: the user is asked for one.
    if (facts.user.isEmpty() || facts.password.isEmpty())
        return move(SmtpState::WaitingLogin);
    // RFC 4954 4: AUTH PLAIN with its initial response, one round trip.
    if (facts.offer.authPlain)
        return move(SmtpState::AuthPlain, authPlainCommand(facts.user, facts.password));
    if (facts.offer.authLogin)
        return move(SmtpState::AuthLogin, QByteArrayLiteral("AUTH LOGIN\r\n"));
    SmtpResult result = smtpFailure(SmtpResult::Outcome::LoginUnavailable, SmtpState::WaitingLogin);
    result.authMechanisms = facts.offer.authMechanisms;
    return stop(result);
}

SmtpMove smtpMailMove(const SmtpFacts &facts)
{
    // RFC 1870 6.1: a message larger than the server's SIZE would be refused
    // after it went out; say so before anything of it is sent. Its size
    // counts neither the end of data nor the dots doubled for it (RFC 1870
    // 3, RFC 5321 4.5.2).
    if (facts.offer.maxSize > 0) {
        const QByteArray &data = facts.commands.messageData;
        const qint64 size = data.size() - 3 - data.count("\n..");
        if (size > facts.offer.maxSize) {
            SmtpResult result = smtpFailure(SmtpResult::Outcome::TooLarge, SmtpState::Mail);
            result.messageSize = size;
            result.sizeLimit = facts.offer.maxSize;
            return stop(result);
        }
    }
    // RFC 2920: where the server takes groups, the envelope is one.
    const SmtpCommands &commands = facts.commands;
    if (smtpPipelined(facts) && !smtpSenderAlone(facts))
        return move(SmtpState::Mail, commands.mailFrom + recipientsAndData(commands));
    return move(SmtpState::Mail, commands.mailFrom);
}

SmtpMove smtpNextMove(SmtpState state, const SmtpReply &reply, const SmtpFacts &facts)
{
    switch (state) {
    case SmtpState::Done:
    case SmtpState::WaitingLogin:
        return move(state); // nothing is awaited from the server
    case SmtpState::Quit:
        return move(SmtpState::Done); // taken whatever it says; the connection closes
    case SmtpState::Tls:
        // Plain text where the handshake should be: no quit, which would be
        // garbage inside a handshake.
        return stop(smtpFailure(SmtpResult::Outcome::TlsFailed, state, reply), 0, false, false);
    default:
        break;
    }
    if (reply.form != SmtpReply::Form::Good)
        return refusal(state, reply, facts);

    const bool grouped = smtpPipelined(facts);
    const SmtpCommands &commands = facts.commands;
    switch (state) {
    case SmtpState::Greeting:
        if (!reply.is(220))
            break;
        // A user who chose nothing on a plain connection keeps the HELO
        // dialogue; anything else asks what the server offers.
        if (facts.transport != Transport::Plain || facts.security == SecurityChoice::None)
            return move(SmtpState::Ehlo, ehloLine(facts));
        return move(SmtpState::Helo, heloLine(facts));
    case SmtpState::Ehlo:
    case SmtpState::EhloSecured: {
        if (reply.is(250)) {
            SmtpFacts known = facts;
            known.ehloAsked = true;
            known.offer = readEhloReply(reply.text);
            SmtpMove next;
            if (state == SmtpState::EhloSecured || facts.transport == Transport::ImplicitTls) {
                next = afterSecuredEhlo(known);
            } else if (facts.transport == Transport::Plain) {
                next = smtpMailMove(known);
            } else if (!known.offer.startTls) {
                // RFC 3207 4: without STARTTLS the connection stays plain,
                // and nothing of the mail may go over it.
                next = stop(smtpFailure(SmtpResult::Outcome::NoStartTls, state, reply));
            } else {
                next = move(SmtpState::StartTls, QByteArrayLiteral("STARTTLS\r\n"));
            }
            next.offer = known.offer;
            return next;
        }
        // RFC 5321 4.1.4: a server that does not know EHLO says so with 500
        // or 502; only then, and only where no security was wanted, HELO.
        if (state == SmtpState::Ehlo && (reply.is(500) || reply.is(502)) && facts.transport == Transport::Plain)
            return move(SmtpState::Helo, heloLine(facts));
        break;
    }
    case SmtpState::StartTls:
        if (reply.is(220))
            return move(SmtpState::Tls);
        return stop(smtpFailure(SmtpResult::Outcome::NoStartTls, state, reply));
    case SmtpState::AuthLogin:
        if (reply.is(334))
            return move(SmtpState::AuthLoginUser, authLoginAnswer(facts.user));
        return loginRefused(state, reply);
    case SmtpState::AuthLoginUser:
        if (reply.is(334))
            return move(SmtpState::AuthLoginPassword, authLoginAnswer(facts.password));
        return loginRefused(state, reply);
    case SmtpState::AuthPlain:
    case SmtpState::AuthLoginPassword: {
        if (!reply.is(235))
            return loginRefused(state, reply);
        SmtpFacts known = facts;
        known.loggedIn = true;
        SmtpMove next = smtpMailMove(known);
        next.loggedIn = true;
        return next;
    }
    case SmtpState::Helo:
        if (reply.is(250))
            return smtpMailMove(facts);
        break;
    case SmtpState::Mail:
        if (reply.is(250)) {
            if (!grouped)
                return move(SmtpState::Rcpt, commands.rcptTo.value(0));
            if (smtpSenderAlone(facts))
                return move(SmtpState::Rcpt, recipientsAndData(commands));
            return move(SmtpState::Rcpt); // sent with it
        }
        // RFC 4954 6: 530 means the server takes mail only after a login,
        // which goes only over TLS and only with a mechanism it offers.
        if (reply.is(530) && !facts.loggedIn && facts.ehloAsked && facts.encrypted) {
            if (facts.offer.offersAuth())
                return smtpLoginMove(facts); // pipelined, mail from went alone here
            SmtpResult result = smtpFailure(SmtpResult::Outcome::LoginUnavailable, state, reply);
            result.authMechanisms = facts.offer.authMechanisms;
            return stop(result, smtpRepliesDue(state, facts));
        }
        break;
    case SmtpState::Rcpt:
        // RFC 5321 3.4: 251 means the server takes the recipient and
        // forwards. Every recipient is asked before the data: one refused,
        // and the mail goes to nobody rather than to some.
        if (reply.is(250) || reply.is(251)) {
            const int next = facts.recipient + 1;
            if (next < commands.rcptTo.size()) {
                SmtpMove ahead = move(SmtpState::Rcpt, grouped ? QByteArray() : commands.rcptTo[next]);
                ahead.recipient = next;
                return ahead;
            }
            return move(SmtpState::Data, grouped ? QByteArray() : QByteArrayLiteral("data\r\n"));
        }
        break;
    case SmtpState::Data:
        if (reply.is(354)) {
            SmtpMove next = move(SmtpState::Message, commands.messageData);
            // RFC 2920 3.1: the message may open a group, and quit end it.
            next.quitFollows = grouped;
            return next;
        }
        break;
    case SmtpState::Message:
        if (reply.is(250))
            return move(SmtpState::Quit, grouped ? QByteArray() : smtpQuitLine);
        break;
    case SmtpState::Tls:
    case SmtpState::WaitingLogin:
    case SmtpState::Quit:
    case SmtpState::Done:
        break;
    }
    return refusal(state, reply, facts);
}

SmtpCommands smtpCommandsFor(const SmtpMail &mail, const QDateTime &now)
{
    const ComposedMessage message =
        mail.utf8Body.isNull()
            ? composeMessage(mail.from, mail.from, mail.to, mail.subject, mail.body, now)
            : composeMessageFromUtf8(mail.from, mail.from, mail.to, mail.subject, mail.utf8Body, now);
    SmtpCommands commands;
    commands.mailFrom = message.mailFromLine.toUtf8();
    for (const QString &line : message.rcptToLines)
        commands.rcptTo << line.toUtf8();
    commands.recipients = smtpRecipients(mail.to);
    // One write: separate small writes meet Nagle's algorithm and the
    // server's delayed ACK. Shared, not copied.
    commands.messageData = message.messageData;
    return commands;
}
