#include "SmtpSession.h"

#include "SmtpCompose.h"
#include "SmtpReply.h"
#include "net/LocalAddress.h"
#include "net/ServerAddress.h"
#include "net/SocketNames.h"

#include <QHostInfo>
#include <QMetaMethod>
#include <QPointer>

#include <algorithm>

namespace {

const QByteArray quitCommand = QByteArrayLiteral("quit\r\n");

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

SmtpResult failed(SmtpResult::Outcome outcome, SmtpState state, const SmtpReply &reply = {})
{
    SmtpResult result;
    result.outcome = outcome;
    result.state = state;
    result.awaitedCode = smtpAwaitedCode(state);
    result.reply = QString::fromUtf8(reply.text);
    return result;
}

// A move that ends the send: quit where the server still listens and has
// not been told already, after the replies a refused group still owes.
SmtpMove stop(SmtpResult result, int repliesDue = 0, bool quitSent = false, bool listening = true)
{
    SmtpMove move;
    move.failure = std::move(result);
    move.repliesDue = repliesDue;
    if (repliesDue == 0 && !quitSent && listening)
        move.send = quitCommand;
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
        return failed(SmtpResult::Outcome::GarbledReply, state, reply);
    case SmtpReply::Form::MixedCodes:
        return failed(SmtpResult::Outcome::MixedCodes, state, reply);
    }
    return failed(SmtpResult::Outcome::ImproperCode, state, reply);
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
    return stop(failed(SmtpResult::Outcome::LoginRefused, state, reply));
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
    return quitCommand;
}

SmtpMove smtpMoveAfterHandshake(const SmtpFacts &facts)
{
    return move(SmtpState::EhloSecured, ehloLine(facts));
}

SmtpMove smtpLoginMove(const SmtpFacts &facts)
{
    // A login in clear text must not be possible by any path.
    if (!facts.encrypted)
        return stop(failed(SmtpResult::Outcome::ImproperCode, SmtpState::Mail, readSmtpReply("530")));
    // An empty password is never sent: the user is asked for one.
    if (facts.user.isEmpty() || facts.password.isEmpty())
        return move(SmtpState::WaitingLogin);
    // RFC 4954 4: AUTH PLAIN with its initial response, one round trip.
    if (facts.offer.authPlain)
        return move(SmtpState::AuthPlain, authPlainCommand(facts.user, facts.password));
    if (facts.offer.authLogin)
        return move(SmtpState::AuthLogin, QByteArrayLiteral("AUTH LOGIN\r\n"));
    SmtpResult result = failed(SmtpResult::Outcome::LoginUnavailable, SmtpState::WaitingLogin);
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
            SmtpResult result = failed(SmtpResult::Outcome::TooLarge, SmtpState::Mail);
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
        return stop(failed(SmtpResult::Outcome::TlsFailed, state, reply), 0, false, false);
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
                next = stop(failed(SmtpResult::Outcome::NoStartTls, state, reply));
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
        return stop(failed(SmtpResult::Outcome::NoStartTls, state, reply));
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
            SmtpResult result = failed(SmtpResult::Outcome::LoginUnavailable, state, reply);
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
            return move(SmtpState::Quit, grouped ? QByteArray() : quitCommand);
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
    commands.mailFrom = message.MailFromLine.toUtf8();
    for (const QString &line : message.RcptToLines)
        commands.rcptTo << line.toUtf8();
    commands.recipients = smtpRecipients(mail.to);
    // One write: separate small writes meet Nagle's algorithm and the
    // server's delayed ACK. Shared, not copied.
    commands.messageData = message.MessageData;
    return commands;
}

SmtpSession::SmtpSession(const SmtpSettings &settings, SmtpMail mail, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_mail(std::move(mail))
{
    qRegisterMetaType<SmtpResult>();
    qRegisterMetaType<SmtpStage>();
}

SmtpSession::~SmtpSession()
{
    // Ended from outside (the window closed): a polite end where the server
    // still listens and has not been told already. Not in the middle of a
    // handshake, where a plain line would be garbage.
    if (m_channel && !m_finished && !m_quitSent && m_state != SmtpState::Quit && m_state != SmtpState::Tls
        && m_channel->isConnected())
        m_channel->send(quitCommand);
}

void SmtpSession::start()
{
    if (m_started)
        return;
    m_started = true;

    // Refused before anything is composed or sent.
    SmtpFieldProblem problem = smtpFieldProblem(m_settings.server, m_mail.from, m_mail.to, m_mail.subject);
    ServerAddress address;
    if (!problem) {
        address = parseServerAddress(m_settings.server, MailProtocol::Smtp);
        if (!address.ok())
            problem = {.fault = SmtpFieldProblem::Fault::ServerAddress, .serverAddress = address.problem};
    }
    if (problem) {
        SmtpResult result;
        result.outcome = SmtpResult::Outcome::FieldsRefused;
        result.fieldProblem = problem;
        finishLater(result);
        return;
    }
    m_host = address.host;
    m_port = address.portOr(m_settings.port);
    if (m_port == 0) {
        SmtpResult result = failed(SmtpResult::Outcome::ConnectionFailed, SmtpState::Greeting);
        result.errorNumber = SocketDisplay::ErrInvalidArgument;
        finishLater(result);
        return;
    }
    m_facts.transport = resolveTransport(m_settings.security, m_port, address.implicitTls);
    m_facts.security = m_settings.security;
    m_facts.submission = m_port == 587 || m_port == 465;
    m_facts.user = m_settings.user;
    m_facts.password = m_settings.password;
    m_facts.commands = smtpCommandsFor(m_mail, QDateTime::currentDateTime());
    // The message data holds the body now: a large one is kept once.
    m_mail.body.clear();
    m_mail.utf8Body.clear();
    m_channel = new LineChannel(completeSmtpReplyLength, SmtpMaxReplyLength, this);
    m_channel->setTlsTrust(m_settings.tlsTrust);
    connect(m_channel, &LineChannel::replyReceived, this, &SmtpSession::onReply);
    connect(m_channel, &LineChannel::failed, this, &SmtpSession::onFailure);
    connect(m_channel, &LineChannel::encrypted, this, &SmtpSession::onEncrypted);
    // Nothing is awaited while the user is asked for a login: a server that
    // goes meanwhile ends the send now, not when the user answers.
    connect(m_channel, &LineChannel::ended, this, [this](const ChannelFailure &why) {
        if (m_state == SmtpState::WaitingLogin && !m_finished)
            onFailure(why);
    });
    connect(m_channel, &LineChannel::writeProgress, this, [this](qint64 written, qint64 total) {
        if (m_state != SmtpState::Message || m_finished)
            return;
        // The message's own bytes, without a quit queued behind them.
        total = std::min<qint64>(total, m_facts.commands.messageData.size());
        written = std::min(written, total);
        emit progressChanged(50 + int(25 * written / std::max<qint64>(total, 1)));
        emit messageWritten(written, total);
    });
    m_state = SmtpState::Greeting;
    if (m_facts.transport == Transport::ImplicitTls)
        emit stageChanged(SmtpStage::Securing);
    m_channel->connectToHost(m_host, m_port, m_facts.transport);
    // The limit covers connecting (and an implicit handshake) and the
    // greeting together.
    await();
}

void SmtpSession::provideLogin(const QString &user, const QString &password)
{
    if (m_finished || m_state != SmtpState::WaitingLogin)
        return;
    m_facts.user = user;
    m_facts.password = password;
    m_facts.encrypted = m_channel->isEncrypted();
    const SmtpMove move = smtpLoginMove(m_facts);
    // Still no password: the user gave none, which ends the send as a cancel.
    if (!move.failure && move.next == SmtpState::WaitingLogin) {
        cancelLogin();
        return;
    }
    carryOut(move);
}

void SmtpSession::cancelLogin()
{
    if (m_finished || m_state != SmtpState::WaitingLogin)
        return;
    stopWith(failureHere(SmtpResult::Outcome::LoginCancelled));
}

void SmtpSession::sendCommand(const QByteArray &line, Logged logged)
{
    if (line.isEmpty())
        return; // sent with an earlier group
    logCommand(line, logged);
    if (line == quitCommand)
        m_quitSent = true;
    m_channel->send(line);
}

void SmtpSession::logCommand(const QByteArray &line, Logged logged)
{
    // Nobody reads the dialogue (the window, tavrin-mail without -v): the
    // lines of a message of many megabytes are not counted for it.
    if (!isSignalConnected(QMetaMethod::fromSignal(&SmtpSession::dialogueLine)))
        return;
    if (line.startsWith("AUTH ") || logged == Logged::LoginAnswer) {
        emit dialogueLine(QStringLiteral("C: ") + maskedSmtpCommand(line, logged == Logged::LoginAnswer));
    } else if (logged == Logged::Message) {
        emit dialogueLine(QStringLiteral("C: (the message: %1 lines, %2 bytes)")
                              .arg(line.count('\n'))
                              .arg(line.size()));
    } else {
        // A pipelined group is logged a command a line.
        qsizetype start = 0;
        while (start < line.size()) {
            const qsizetype end = line.indexOf('\n', start);
            const qsizetype next = end < 0 ? line.size() : end + 1;
            emit dialogueLine(QStringLiteral("C: ") + maskedSmtpCommand(line.mid(start, next - start)));
            start = next;
        }
    }
}

void SmtpSession::await()
{
    m_channel->awaitReply(m_settings.replyLimit);
}

void SmtpSession::onReply(const QByteArray &reply)
{
    for (QByteArray line : reply.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            emit dialogueLine(QStringLiteral("S: ") + QString::fromUtf8(line));
    }
    if (m_repliesDue > 0) {
        onGroupReply(reply);
        return;
    }
    if (m_state == SmtpState::Quit) {
        // Taken whatever it says: the result is out already.
        closeAfterQuit();
        return;
    }
    if (m_state == SmtpState::Greeting && m_facts.commands.domain.isEmpty()) {
        m_heloDomain = m_settings.heloDomain;
        if (m_heloDomain.isEmpty()) {
            // The domain is looked up only when the host name lacks one.
            const QString host = QHostInfo::localHostName();
            m_heloDomain = heloDomainFor(host, host.contains(QLatin1Char('.')) ? QString() : localDomainName(),
                                         m_channel->localAddress());
        }
        m_facts.commands.domain = m_heloDomain.toUtf8();
    }
    m_facts.encrypted = m_channel->isEncrypted();
    carryOut(smtpNextMove(m_state, readSmtpReply(reply), m_facts));
}

void SmtpSession::carryOut(const SmtpMove &move)
{
    if (move.offer)
        m_facts.offer = *move.offer;
    if (move.loggedIn)
        m_facts.loggedIn = true;
    if (move.failure) {
        sendCommand(move.send);
        stopAfterGroup(*move.failure, move.repliesDue);
        return;
    }
    m_facts.recipient = move.recipient;
    enter(move.next, move.send, move.quitFollows);
}

void SmtpSession::enter(SmtpState next, const QByteArray &send, bool quitFollows)
{
    const SmtpState from = m_state;
    m_state = next;
    switch (next) {
    case SmtpState::Ehlo:
        m_facts.ehloAsked = true;
        [[fallthrough]];
    case SmtpState::Helo:
        if (from == SmtpState::Greeting)
            emit stageChanged(SmtpStage::Connecting);
        sendCommand(send);
        break;
    case SmtpState::StartTls:
        emit stageChanged(SmtpStage::Securing);
        sendCommand(send);
        break;
    case SmtpState::Tls:
        m_channel->startTls();
        // The handshake must end within the same limit as a reply.
        break;
    case SmtpState::WaitingLogin:
        m_channel->cancelAwait();
        emit loginNeeded(m_host, m_facts.user);
        return;
    case SmtpState::AuthPlain:
    case SmtpState::AuthLogin:
        emit stageChanged(SmtpStage::LoggingIn);
        sendCommand(send);
        break;
    case SmtpState::AuthLoginUser:
    case SmtpState::AuthLoginPassword:
        sendCommand(send, Logged::LoginAnswer);
        break;
    case SmtpState::Mail:
        noteUnusedLogin();
        emit stageChanged(SmtpStage::Connected);
        emit progressChanged(25);
        sendCommand(send);
        emit stageChanged(SmtpStage::SendingMessage);
        break;
    case SmtpState::Data:
        emit progressChanged(50);
        sendCommand(send);
        break;
    case SmtpState::Message:
        if (quitFollows) {
            // The message and quit in one flight: one write for a small
            // message; a large one is queued as it is, not copied.
            logCommand(send, Logged::Message);
            logCommand(quitCommand, Logged::Command);
            m_quitSent = true;
            m_channel->send(QByteArrayList{send, quitCommand});
            break;
        }
        sendCommand(send, Logged::Message);
        break;
    case SmtpState::Quit: {
        // The server has taken the message: whatever quit brings cannot undo
        // that, so the result goes out now, and the reply to quit is awaited
        // in the background for a short limit of its own (RFC 5321 4.1.1.10:
        // the client waits for it before closing, but it decides nothing).
        emit progressChanged(75);
        sendCommand(send);
        emit progressChanged(100);
        emit stageChanged(SmtpStage::Disconnecting);
        m_channel->awaitReply(std::min(m_settings.quitLimit, m_settings.replyLimit));
        const QPointer<SmtpSession> alive = this;
        finish(SmtpResult());
        if (alive && !m_closed && !m_channel->awaiting())
            closeAfterQuit();
        return;
    }
    case SmtpState::Greeting:
    case SmtpState::EhloSecured:
    case SmtpState::Rcpt:
    case SmtpState::Done:
        sendCommand(send);
        break;
    }
    await();
}

void SmtpSession::onEncrypted()
{
    emit dialogueLine(QStringLiteral("TLS: ") + m_channel->cipherDescription());
    if (m_state != SmtpState::Tls)
        return; // implicit TLS: the greeting comes next
    // RFC 3207 4.2: forget all the server said before the handshake.
    m_facts.offer = EhloOffer();
    m_facts.encrypted = true;
    m_channel->cancelAwait();
    carryOut(smtpMoveAfterHandshake(m_facts));
}

void SmtpSession::noteUnusedLogin()
{
    if (m_facts.loggedIn || !m_settings.loginGiven || m_facts.user.isEmpty()
        || m_loginNotUsed != SmtpResult::LoginNotUsed::No)
        return;
    if (!m_channel->isEncrypted()) {
        m_loginNotUsed = SmtpResult::LoginNotUsed::NotSecured;
        emit dialogueLine(QStringLiteral("Login not used: the connection is not secured, and a login never goes "
                                         "over an unencrypted one."));
    } else if (m_facts.offer.authMechanisms.isEmpty()) {
        m_loginNotUsed = SmtpResult::LoginNotUsed::NotOffered;
        emit dialogueLine(QStringLiteral("Login not used: the server offers no login (AUTH)."));
    } else {
        m_loginNotUsed = SmtpResult::LoginNotUsed::NoKnownMechanism;
        emit dialogueLine(QStringLiteral("Login not used: the server offers only %1, not PLAIN or LOGIN.")
                              .arg(m_facts.offer.authMechanisms.join(QLatin1Char(' '))));
    }
}

SmtpResult SmtpSession::failureHere(SmtpResult::Outcome outcome) const
{
    return failed(outcome, m_state);
}

void SmtpSession::stopWith(SmtpResult result)
{
    m_channel->cancelAwait();
    if (m_channel->isConnected() && m_state != SmtpState::Tls && !m_quitSent)
        sendCommand(quitCommand);
    m_channel->close();
    finish(result);
}

void SmtpSession::stopAfterGroup(SmtpResult result, int repliesDue)
{
    if (repliesDue <= 0) {
        stopWith(result);
        return;
    }
    // The result is decided; the replies still due only tell whether the
    // server now reads a message. They are all sent by now, so they are
    // given the short limit of the reply to quit.
    m_groupResult = std::move(result);
    m_repliesDue = repliesDue;
    m_channel->awaitReply(std::min(m_settings.quitLimit, m_settings.replyLimit));
}

void SmtpSession::onGroupReply(const QByteArray &reply)
{
    if (--m_repliesDue > 0) {
        m_channel->awaitReply(std::min(m_settings.quitLimit, m_settings.replyLimit));
        return;
    }
    if (smtpEndOfRefusedGroup(readSmtpReply(reply)).isEmpty()) {
        // Not a word more: the data never ends, and the server drops it.
        emit dialogueLine(QStringLiteral("Closing without ending the data, so that nothing is delivered."));
        m_channel->cancelAwait();
        m_channel->close();
        finish(m_groupResult);
        return;
    }
    stopWith(m_groupResult);
}

void SmtpSession::onFailure(const ChannelFailure &channelFailure)
{
    if (m_repliesDue > 0) {
        // The rest of a refused group did not come: the result stands.
        m_repliesDue = 0;
        stopWith(m_groupResult);
        return;
    }
    if (m_state == SmtpState::Quit) {
        // Silence or a hang-up after quit: the message was taken all the
        // same, and the result went out already.
        closeAfterQuit();
        return;
    }
    SmtpResult result;
    if (channelFailure.kind == ChannelFailure::Tls && !channelFailure.certificateErrors.isEmpty()) {
        // Nothing of the mail and no login has gone out: the user may judge
        // the certificate and try again.
        result = failureHere(SmtpResult::Outcome::CertificateRejected);
        result.certificateErrors = channelFailure.certificateErrors;
        result.certificate = channelFailure.certificate;
        result.trouble = channelFailure.trouble;
    } else if (channelFailure.kind == ChannelFailure::Tls) {
        result = failureHere(SmtpResult::Outcome::TlsFailed);
        result.errorNumber = channelFailure.number;
        result.trouble = channelFailure.trouble;
    } else {
        switch (channelFailure.kind) {
        case ChannelFailure::TimedOut:
            // With the start of a reply that never ended, whatever its code.
            result = failureHere(SmtpResult::Outcome::TimedOut);
            result.reply = QString::fromUtf8(channelFailure.partial);
            result.unsentBytes = channelFailure.unsentBytes;
            break;
        case ChannelFailure::PeerClosed:
            result = failureHere(SmtpResult::Outcome::ClosedWithoutAnswer);
            result.trouble = channelFailure.trouble;
            break;
        case ChannelFailure::Overlong:
            // The start of it: a server may send pages.
            result = failureHere(SmtpResult::Outcome::Overlong);
            result.reply = QString::fromUtf8(channelFailure.partial.left(2000));
            break;
        case ChannelFailure::SocketError:
        case ChannelFailure::Tls:
            // The 220 had come: the server was reached, and the connection
            // was lost rather than never made.
            result = failureHere(m_state == SmtpState::Greeting ? SmtpResult::Outcome::ConnectionFailed
                                                                : SmtpResult::Outcome::ConnectionLost);
            result.errorNumber = channelFailure.number;
            result.trouble = channelFailure.trouble;
            break;
        }
    }
    // A polite end where the server still listens (after silence or an
    // endless reply), and the connection closed before the user is told.
    stopWith(result);
}

void SmtpSession::finish(SmtpResult result)
{
    if (m_finished)
        return;
    m_finished = true;
    // After an accepted message the reply to quit is still awaited.
    const bool closing = m_state == SmtpState::Quit && m_channel && m_channel->awaiting();
    if (!closing)
        m_state = SmtpState::Done;
    if (result.outcome != SmtpResult::Outcome::FieldsRefused) {
        result.host = m_host;
        result.port = m_port;
    }
    result.loginNotUsed = m_loginNotUsed;
    result.loggedIn = m_facts.loggedIn;
    if (result.authMechanisms.isEmpty())
        result.authMechanisms = m_facts.offer.authMechanisms;
    const QPointer<SmtpSession> alive = this;
    emit progressChanged(0);
    if (!alive)
        return;
    emit finished(result);
    if (alive && !closing && !m_closed) {
        m_closed = true;
        emit closed();
    }
}

void SmtpSession::closeAfterQuit()
{
    if (m_closed)
        return;
    m_state = SmtpState::Done;
    m_channel->close();
    if (!m_finished) {
        finish(SmtpResult());
        return;
    }
    m_closed = true;
    emit closed();
}

void SmtpSession::finishLater(SmtpResult result)
{
    QMetaObject::invokeMethod(this, [this, result] { finish(result); }, Qt::QueuedConnection);
}
