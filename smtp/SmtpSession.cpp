#include "SmtpSession.h"

#include "SmtpCompose.h"
#include "SmtpReply.h"
#include "net/CertificateProblem.h"
#include "net/ServerAddress.h"
#include "net/SocketNames.h"

#include <QHostInfo>

namespace {

const QByteArray quitCommand = QByteArrayLiteral("quit\r\n");

// A reply shown to the user is cut short if a server sends pages of it.
constexpr qsizetype shownReplyLimit = 2000;

QString shownReply(const QString &reply)
{
    return reply.size() > shownReplyLimit ? reply.left(shownReplyLimit) + QStringLiteral("...") : reply;
}

QString improperCodeText(const QByteArray &awaited, const QString &reply)
{
    return QStringLiteral("SMTP service error, impromper response code. Code should have been: ")
           + QString::fromLatin1(awaited) + QStringLiteral(" Code recieved: ") + shownReply(reply);
}

// A reply as a box's detail text: its lines without the last line end.
QString replyDetail(const QString &reply)
{
    QString detail = shownReply(reply);
    while (detail.endsWith(QLatin1Char('\n')) || detail.endsWith(QLatin1Char('\r')))
        detail.chop(1);
    return detail;
}

SmtpResult failure(SmtpResult::Outcome outcome, SmtpStep step, QString message,
                   SmtpResult::Icon icon = SmtpResult::Icon::None)
{
    SmtpResult result;
    result.outcome = outcome;
    result.awaitedCode = QString::fromLatin1(smtpAwaitedCode(step));
    result.message = std::move(message);
    result.icon = icon;
    return result;
}

} // namespace

QByteArray smtpAwaitedCode(SmtpStep step)
{
    switch (step) {
    case SmtpStep::Greeting:
        return QByteArrayLiteral("220");
    case SmtpStep::Data:
        return QByteArrayLiteral("354");
    case SmtpStep::Quit:
        return QByteArrayLiteral("221");
    case SmtpStep::Helo:
    case SmtpStep::MailFrom:
    case SmtpStep::RcptTo:
    case SmtpStep::Message:
        return QByteArrayLiteral("250");
    case SmtpStep::Done:
        break;
    }
    return {};
}

SmtpMove smtpNextMove(SmtpStep step, const QByteArray &reply, const SmtpCommands &commands)
{
    SmtpMove move;
    if (step == SmtpStep::Done)
        return move;
    if (step == SmtpStep::Quit)
        return move; // taken whatever it says; the connection closes
    if (smtpReplyCode(reply) != smtpAwaitedCode(step)) {
        move.refused = true;
        move.send = quitCommand;
        return move;
    }
    switch (step) {
    case SmtpStep::Greeting:
        move = {false, commands.helo, SmtpStep::Helo};
        break;
    case SmtpStep::Helo:
        move = {false, commands.mailFrom, SmtpStep::MailFrom};
        break;
    case SmtpStep::MailFrom:
        move = {false, commands.rcptTo, SmtpStep::RcptTo};
        break;
    case SmtpStep::RcptTo:
        move = {false, QByteArrayLiteral("data\r\n"), SmtpStep::Data};
        break;
    case SmtpStep::Data:
        move = {false, commands.messageData, SmtpStep::Message};
        break;
    case SmtpStep::Message:
        move = {false, quitCommand, SmtpStep::Quit};
        break;
    case SmtpStep::Quit:
    case SmtpStep::Done:
        break;
    }
    return move;
}

SmtpCommands smtpCommandsFor(const SmtpMail &mail, const QDateTime &now)
{
    const ComposedMessage message = composeMessage(mail.from, mail.from, mail.to, mail.to, mail.subject, mail.body, now);
    SmtpCommands commands;
    commands.mailFrom = message.MailFromLine.toUtf8();
    commands.rcptTo = message.RcptToLine.toUtf8();
    // One write: separate small writes meet Nagle's algorithm and the
    // server's delayed ACK. Shared, not copied.
    commands.messageData = message.MessageData;
    return commands;
}

SmtpResult smtpImproperCode(SmtpStep step, const QByteArray &reply)
{
    SmtpResult result = failure(SmtpResult::Outcome::ImproperCode, step, QString(), SmtpResult::Icon::Information);
    result.reply = QString::fromUtf8(reply);
    result.message = improperCodeText(smtpAwaitedCode(step), result.reply);
    result.detail = replyDetail(result.reply);
    return result;
}

SmtpResult smtpFailureFor(SmtpStep step, const ChannelFailure &channelFailure, bool greeted, const QString &server,
                          quint16 port)
{
    const QString code = QString::fromLatin1(smtpAwaitedCode(step));
    switch (channelFailure.kind) {
    case ChannelFailure::TimedOut: {
        if (channelFailure.partial.isEmpty()) {
            SmtpResult result = failure(SmtpResult::Outcome::TimedOut, step,
                                        QStringLiteral("SMTP service error, timed out while waiting for response"),
                                        SmtpResult::Icon::Information);
            result.detail = QStringLiteral("No reply came from the server within the time limit.");
            return result;
        }
        // The start of a reply came, but never its end.
        SmtpResult result = failure(SmtpResult::Outcome::TimedOut, step, QString(), SmtpResult::Icon::Information);
        result.reply = QString::fromUtf8(channelFailure.partial);
        result.message = improperCodeText(smtpAwaitedCode(step), result.reply);
        result.detail = replyDetail(result.reply);
        return result;
    }
    case ChannelFailure::PeerClosed: {
        SmtpResult result = failure(
            SmtpResult::Outcome::ClosedWithoutAnswer, step,
            QStringLiteral("The SMTP server closed the connection without answering. Code should have been: ") + code);
        result.detail = channelFailure.description;
        return result;
    }
    case ChannelFailure::Overlong: {
        SmtpResult result = failure(SmtpResult::Outcome::Overlong, step,
                                    QStringLiteral("The SMTP server sent more than %1 KiB without ending its reply. "
                                                   "Code should have been: %2")
                                        .arg(SmtpMaxReplyLength / 1024)
                                        .arg(code));
        result.detail = replyDetail(QString::fromUtf8(channelFailure.partial.left(shownReplyLimit)));
        return result;
    }
    case ChannelFailure::SocketError:
    case ChannelFailure::Tls:
        break;
    }
    SmtpResult result;
    if (greeted) {
        result = failure(SmtpResult::Outcome::ConnectionLost, step,
                         QStringLiteral("The connection to the SMTP server was lost (error %1): %2")
                             .arg(channelFailure.number)
                             .arg(channelFailure.description));
    } else {
        result = failure(SmtpResult::Outcome::ConnectionFailed, step,
                         QStringLiteral("Cannot connect to the SMTP server \"%1\" on port %2 (error %3): %4")
                             .arg(shortenedForMessage(server.trimmed()))
                             .arg(port)
                             .arg(channelFailure.number)
                             .arg(channelFailure.description));
    }
    result.errorNumber = channelFailure.number;
    result.errorText = channelFailure.description;
    result.detail = channelFailure.description;
    return result;
}

SmtpResult smtpAccepted()
{
    SmtpResult result;
    result.message = QStringLiteral("Mail Sent");
    return result;
}

SmtpSession::SmtpSession(const SmtpSettings &settings, const SmtpMail &mail, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_mail(mail)
{
    qRegisterMetaType<SmtpResult>();
}

SmtpSession::~SmtpSession()
{
    // Ended from outside (the window closed): a polite end where the server
    // still listens and has not been told already. Not in the middle of a
    // handshake, where a plain line would be garbage.
    if (m_channel && !m_finished && m_step != SmtpStep::Quit && m_phase != Phase::Handshake
        && m_channel->isConnected())
        m_channel->send(quitCommand);
}

void SmtpSession::start()
{
    if (m_started)
        return;
    m_started = true;

    // Refused before anything is composed or sent.
    QString problem = smtpFieldProblem(m_settings.server, m_mail.from, m_mail.to, m_mail.subject);
    ServerAddress address;
    if (problem.isEmpty()) {
        address = parseServerAddress(m_settings.server, MailProtocol::Smtp, QStringLiteral("SMTP Address"));
        problem = address.problem;
    }
    if (!problem.isEmpty()) {
        SmtpResult result;
        result.outcome = SmtpResult::Outcome::FieldsRefused;
        result.message = problem;
        finishLater(result);
        return;
    }
    m_host = address.host;
    m_port = address.portOr(m_settings.port);
    if (m_port == 0) {
        SmtpResult result = failure(SmtpResult::Outcome::ConnectionFailed, SmtpStep::Greeting,
                                    QStringLiteral("Cannot connect to the SMTP server \"%1\": \"0\" is not a valid "
                                                   "port: enter a whole number from 1 to 65535.")
                                        .arg(shortenedForMessage(m_host)));
        result.errorNumber = SocketDisplay::ErrInvalidArgument;
        finishLater(result);
        return;
    }
    m_transport = resolveTransport(m_settings.security, m_port, address.implicitTls);

    m_commands = smtpCommandsFor(m_mail, QDateTime::currentDateTime());
    m_channel = new LineChannel(completeSmtpReplyLength, SmtpMaxReplyLength, this);
    m_channel->setTlsTrust(m_settings.tlsTrust);
    connect(m_channel, &LineChannel::replyReceived, this, &SmtpSession::onReply);
    connect(m_channel, &LineChannel::failed, this, &SmtpSession::onFailure);
    connect(m_channel, &LineChannel::encrypted, this, &SmtpSession::onEncrypted);
    m_step = SmtpStep::Greeting;
    if (m_transport == Transport::ImplicitTls)
        emit stageChanged(QStringLiteral("Securing connection..."));
    m_channel->connectToHost(m_host, m_port, channelSecurityFor(m_transport));
    // The limit covers connecting (and an implicit handshake) and the
    // greeting together.
    await();
}

void SmtpSession::provideLogin(const QString &user, const QString &password)
{
    if (m_finished || m_phase != Phase::WaitingLogin)
        return;
    m_settings.user = user;
    m_settings.password = password;
    startLogin();
}

void SmtpSession::cancelLogin()
{
    if (m_finished || m_phase != Phase::WaitingLogin)
        return;
    SmtpResult result;
    result.outcome = SmtpResult::Outcome::LoginCancelled;
    result.awaitedCode = QStringLiteral("235");
    result.message = QStringLiteral("The login was cancelled: the mail was not sent.");
    stopWith(result);
}

void SmtpSession::sendCommand(const QByteArray &line, bool loginAnswer)
{
    if (line.startsWith("AUTH ") || loginAnswer)
        emit dialogueLine(QStringLiteral("C: ") + maskedSmtpCommand(line, loginAnswer));
    else if (m_phase == Phase::Mail && m_step == SmtpStep::Message)
        emit dialogueLine(QStringLiteral("C: (the message: %1 lines, %2 bytes)")
                              .arg(line.count('\n'))
                              .arg(line.size()));
    else
        emit dialogueLine(QStringLiteral("C: ") + maskedSmtpCommand(line));
    m_channel->send(line);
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
    if (m_phase != Phase::Mail) {
        onSecurityReply(reply);
        return;
    }
    if (m_step == SmtpStep::Greeting && m_commands.helo.isEmpty()) {
        m_heloDomain = m_settings.heloDomain;
        if (m_heloDomain.isEmpty()) {
            // The domain is looked up only when the host name lacks one.
            const QString host = QHostInfo::localHostName();
            m_heloDomain = heloDomainFor(host, host.contains(QLatin1Char('.')) ? QString() : QHostInfo::localDomainName(),
                                         m_channel->localAddress());
        }
        m_commands.helo = QByteArrayLiteral("HELO ") + m_heloDomain.toUtf8() + QByteArrayLiteral("\r\n");
    }
    const SmtpStep step = m_step;
    // A user who chose nothing on a plain connection keeps the HELO
    // dialogue; anything else asks what the server offers.
    if (step == SmtpStep::Greeting && smtpReplyCode(reply) == "220"
        && (m_transport != Transport::Plain || m_settings.security == SecurityChoice::None)) {
        afterGreeting();
        return;
    }
    // RFC 4954 6: 530 means the server takes mail only after a login, which
    // goes only over TLS and only with a mechanism it offers.
    if (step == SmtpStep::MailFrom && smtpReplyCode(reply) == "530" && !m_loggedIn && m_ehloAsked
        && m_channel->isEncrypted()) {
        if (m_offer.offersAuth())
            startLogin();
        else
            stopWith(loginUnavailable(reply));
        return;
    }
    const SmtpMove move = smtpNextMove(step, reply, m_commands);
    if (move.refused) {
        stopWith(smtpImproperCode(step, reply));
        return;
    }
    if (move.next == SmtpStep::Done) {
        m_channel->close();
        finish(smtpAccepted());
        return;
    }
    enter(move.next, move.send);
}

void SmtpSession::afterGreeting()
{
    m_greeted = true;
    m_ehloAsked = true;
    emit stageChanged(QStringLiteral("Connecting...."));
    m_phase = Phase::Ehlo;
    sendCommand(QByteArrayLiteral("EHLO ") + m_heloDomain.toUtf8() + QByteArrayLiteral("\r\n"));
    await();
}

void SmtpSession::onSecurityReply(const QByteArray &reply)
{
    const QByteArray code = smtpReplyCode(reply);
    switch (m_phase) {
    case Phase::Ehlo:
        if (code == "250") {
            m_offer = readEhloReply(reply);
            if (m_transport == Transport::ImplicitTls) {
                afterSecuredEhlo();
            } else if (m_transport == Transport::Plain) {
                beginMail();
            } else if (!m_offer.startTls) {
                // RFC 3207 4: without STARTTLS the connection stays plain,
                // and nothing of the mail may go over it.
                SmtpResult result;
                result.outcome = SmtpResult::Outcome::NoStartTls;
                result.awaitedCode = QStringLiteral("250");
                result.message = QStringLiteral("The SMTP server \"%1\" does not offer STARTTLS, so the connection "
                                                "cannot be secured. Nothing was sent. Choose another port or "
                                                "security in File > Mail Security.")
                                     .arg(shortenedForMessage(m_host));
                result.reply = QString::fromUtf8(reply);
                result.detail = replyDetail(result.reply);
                stopWith(result);
            } else {
                m_phase = Phase::StartTls;
                emit stageChanged(QStringLiteral("Securing connection..."));
                sendCommand(QByteArrayLiteral("STARTTLS\r\n"));
                await();
            }
            return;
        }
        // RFC 5321 4.1.4: a server that does not know EHLO says so with 500
        // or 502; only then, and only where no security was wanted, HELO.
        if ((code == "500" || code == "502") && m_transport == Transport::Plain) {
            m_phase = Phase::Mail;
            m_step = SmtpStep::Helo;
            sendCommand(m_commands.helo);
            await();
            return;
        }
        stopWith(smtpImproperCode(SmtpStep::Helo, reply));
        return;
    case Phase::StartTls:
        if (code == "220") {
            m_phase = Phase::Handshake;
            m_channel->startTls();
            // The handshake must end within the same limit as a reply.
            await();
            return;
        }
        {
            SmtpResult result;
            result.outcome = SmtpResult::Outcome::NoStartTls;
            result.awaitedCode = QStringLiteral("220");
            result.message = QStringLiteral("The SMTP server \"%1\" refused STARTTLS, so the connection cannot be "
                                            "secured. Nothing was sent.")
                                 .arg(shortenedForMessage(m_host));
            result.reply = QString::fromUtf8(reply);
            result.detail = replyDetail(result.reply);
            stopWith(result);
        }
        return;
    case Phase::Handshake: {
        // Plain text after the 220 where the handshake should be.
        SmtpResult result;
        result.outcome = SmtpResult::Outcome::TlsFailed;
        result.awaitedCode = QStringLiteral("220");
        result.message = QStringLiteral("The secure connection to the SMTP server \"%1\" could not be made.")
                             .arg(shortenedForMessage(m_host));
        result.reply = QString::fromUtf8(reply);
        result.detail = replyDetail(result.reply);
        stopWith(result);
        return;
    }
    case Phase::EhloSecured:
        if (code == "250") {
            m_offer = readEhloReply(reply);
            afterSecuredEhlo();
            return;
        }
        stopWith(smtpImproperCode(SmtpStep::Helo, reply));
        return;
    case Phase::AuthLogin:
    case Phase::AuthLoginUser:
        if (code == "334") {
            const bool askedUser = m_phase == Phase::AuthLogin;
            m_phase = askedUser ? Phase::AuthLoginUser : Phase::AuthLoginPassword;
            sendCommand(authLoginAnswer(askedUser ? m_settings.user : m_settings.password), true);
            await();
            return;
        }
        break;
    case Phase::AuthPlain:
    case Phase::AuthLoginPassword:
        if (code == "235") {
            m_loggedIn = true;
            beginMail();
            return;
        }
        break;
    case Phase::Mail:
    case Phase::WaitingLogin:
        return;
    }
    // The login was refused (535) or answered out of turn.
    SmtpResult result;
    result.outcome = SmtpResult::Outcome::LoginRefused;
    result.awaitedCode = QStringLiteral("235");
    result.reply = QString::fromUtf8(reply);
    result.message = QStringLiteral("The SMTP server refused the login: %1").arg(replyDetail(result.reply));
    result.detail = replyDetail(result.reply);
    result.icon = SmtpResult::Icon::Information;
    stopWith(result);
}

void SmtpSession::onEncrypted()
{
    emit dialogueLine(QStringLiteral("TLS: ") + m_channel->cipherDescription());
    if (m_phase != Phase::Handshake)
        return; // implicit TLS: the greeting comes next
    // RFC 3207 4.2: forget all the server said before the handshake.
    m_offer = EhloOffer();
    m_channel->cancelAwait();
    m_phase = Phase::EhloSecured;
    sendCommand(QByteArrayLiteral("EHLO ") + m_heloDomain.toUtf8() + QByteArrayLiteral("\r\n"));
    await();
}

void SmtpSession::afterSecuredEhlo()
{
    // A login when one is known and the server offers one, or when a
    // submission port (RFC 6409, RFC 8314) offers it: those take mail only
    // from a logged-in user.
    const bool known = !m_settings.user.isEmpty();
    const bool submission = m_port == 587 || m_port == 465;
    if (m_offer.offersAuth() && (known || submission))
        startLogin();
    else
        beginMail();
}

void SmtpSession::startLogin()
{
    if (!m_channel->isEncrypted()) {
        // Never reached by the dialogue; a login in clear text must not be
        // possible by any path.
        stopWith(smtpImproperCode(SmtpStep::MailFrom, QByteArrayLiteral("530")));
        return;
    }
    // An empty password is never sent: the user is asked for one.
    if (m_settings.user.isEmpty() || m_settings.password.isEmpty()) {
        if (m_phase == Phase::WaitingLogin) {
            cancelLogin();
            return;
        }
        m_phase = Phase::WaitingLogin;
        m_channel->cancelAwait();
        emit loginNeeded(m_host, m_settings.user);
        return;
    }
    emit stageChanged(QStringLiteral("Logging in..."));
    if (m_offer.authPlain) {
        m_phase = Phase::AuthPlain;
        sendCommand(authPlainCommand(m_settings.user, m_settings.password));
    } else if (m_offer.authLogin) {
        m_phase = Phase::AuthLogin;
        sendCommand(QByteArrayLiteral("AUTH LOGIN\r\n"));
    } else {
        stopWith(loginUnavailable({}));
        return;
    }
    await();
}

SmtpResult SmtpSession::loginUnavailable(const QByteArray &reply) const
{
    SmtpResult result;
    result.outcome = SmtpResult::Outcome::LoginUnavailable;
    result.awaitedCode = QStringLiteral("235");
    result.authMechanisms = m_offer.authMechanisms;
    const QString server = shortenedForMessage(m_host);
    result.message =
        m_offer.authMechanisms.isEmpty()
            ? QStringLiteral("The SMTP server \"%1\" takes mail only after a login, but offers no way to log in. "
                             "Nothing was sent.")
                  .arg(server)
            : QStringLiteral("The SMTP server \"%1\" takes mail only after a login by a method this program does "
                             "not speak: it offers %2, and this program speaks PLAIN and LOGIN. Nothing was sent.")
                  .arg(server, shortenedForMessage(m_offer.authMechanisms.join(QLatin1Char(' '))));
    result.reply = QString::fromUtf8(reply);
    result.detail = replyDetail(result.reply);
    return result;
}

void SmtpSession::noteUnusedLogin()
{
    if (m_loggedIn || !m_settings.loginGiven || m_settings.user.isEmpty()
        || m_loginNotUsed != SmtpResult::LoginNotUsed::No)
        return;
    if (!m_channel->isEncrypted()) {
        m_loginNotUsed = SmtpResult::LoginNotUsed::NotSecured;
        emit dialogueLine(QStringLiteral("Login not used: the connection is not secured, and a login never goes "
                                         "over an unencrypted one."));
    } else if (m_offer.authMechanisms.isEmpty()) {
        m_loginNotUsed = SmtpResult::LoginNotUsed::NotOffered;
        emit dialogueLine(QStringLiteral("Login not used: the server offers no login (AUTH)."));
    } else {
        m_loginNotUsed = SmtpResult::LoginNotUsed::NoKnownMechanism;
        emit dialogueLine(QStringLiteral("Login not used: the server offers only %1, not PLAIN or LOGIN.")
                              .arg(m_offer.authMechanisms.join(QLatin1Char(' '))));
    }
}

void SmtpSession::beginMail()
{
    m_phase = Phase::Mail;
    enter(SmtpStep::MailFrom, m_commands.mailFrom);
}

void SmtpSession::stopWith(SmtpResult result)
{
    m_channel->cancelAwait();
    if (m_channel->isConnected() && m_phase != Phase::Handshake)
        sendCommand(quitCommand);
    m_channel->close();
    finish(result);
}

void SmtpSession::enter(SmtpStep step, const QByteArray &send)
{
    m_step = step;
    switch (step) {
    case SmtpStep::Helo:
        m_greeted = true;
        emit stageChanged(QStringLiteral("Connecting...."));
        sendCommand(send);
        break;
    case SmtpStep::MailFrom:
        noteUnusedLogin();
        emit stageChanged(QStringLiteral("Connected"));
        emit progressChanged(25);
        sendCommand(send);
        emit stageChanged(QStringLiteral("Sending Message"));
        break;
    case SmtpStep::Data:
        emit progressChanged(50);
        sendCommand(send);
        break;
    case SmtpStep::Quit:
        // The server has taken the message: whatever quit brings cannot undo
        // that.
        emit progressChanged(75);
        sendCommand(send);
        emit progressChanged(100);
        emit stageChanged(QStringLiteral("Disconnecting"));
        break;
    case SmtpStep::Greeting:
    case SmtpStep::RcptTo:
    case SmtpStep::Message:
    case SmtpStep::Done:
        sendCommand(send);
        break;
    }
    await();
}

void SmtpSession::onFailure(const ChannelFailure &channelFailure)
{
    if (m_step == SmtpStep::Quit) {
        // Silence or a hang-up after quit: the message was taken all the same.
        m_channel->close();
        finish(smtpAccepted());
        return;
    }
    SmtpResult result;
    if (channelFailure.kind == ChannelFailure::Tls && !channelFailure.certificateErrors.isEmpty()) {
        // Nothing of the mail and no login has gone out: the user may judge
        // the certificate and try again.
        result.outcome = SmtpResult::Outcome::CertificateRejected;
        result.awaitedCode = QStringLiteral("220");
        result.host = m_host;
        result.certificateErrors = channelFailure.certificateErrors;
        result.certificate = channelFailure.certificate;
        result.message = certificateQuestion(m_host, channelFailure.certificateErrors,
                                             channelFailure.certificate.value_or(QSslCertificate()));
        result.detail = channelFailure.description;
    } else if (channelFailure.kind == ChannelFailure::Tls) {
        result.outcome = SmtpResult::Outcome::TlsFailed;
        result.awaitedCode = QStringLiteral("220");
        result.message = QStringLiteral("The secure connection to the SMTP server \"%1\" could not be made.")
                             .arg(shortenedForMessage(m_host));
        result.errorNumber = channelFailure.number;
        result.errorText = channelFailure.description;
        result.detail = channelFailure.description;
    } else {
        result = smtpFailureFor(m_step, channelFailure, m_greeted, shortenedForMessage(m_host), m_port);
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
    m_step = SmtpStep::Done;
    result.loginNotUsed = m_loginNotUsed;
    if (result.authMechanisms.isEmpty())
        result.authMechanisms = m_offer.authMechanisms;
    emit progressChanged(0);
    emit finished(result);
}

void SmtpSession::finishLater(SmtpResult result)
{
    QMetaObject::invokeMethod(this, [this, result] { finish(result); }, Qt::QueuedConnection);
}
