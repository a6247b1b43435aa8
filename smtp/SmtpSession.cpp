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
        m_channel->send(smtpQuitLine);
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
        SmtpResult result = smtpFailure(SmtpResult::Outcome::ConnectionFailed, SmtpState::Greeting);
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
    if (line == smtpQuitLine)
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
            logCommand(smtpQuitLine, Logged::Command);
            m_quitSent = true;
            m_channel->send(QByteArrayList{send, smtpQuitLine});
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
    return smtpFailure(outcome, m_state);
}

void SmtpSession::stopWith(SmtpResult result)
{
    m_channel->cancelAwait();
    if (m_channel->isConnected() && m_state != SmtpState::Tls && !m_quitSent)
        sendCommand(smtpQuitLine);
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
