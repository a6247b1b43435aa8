#include "SmtpSession.h"

#include "SmtpCompose.h"
#include "SmtpReply.h"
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
    // server's delayed ACK.
    commands.messageData = (messageDataHead(message) + messageDataBody(message) + messageDataEnd()).toUtf8();
    return commands;
}

SmtpResult smtpImproperCode(SmtpStep step, const QByteArray &reply)
{
    SmtpResult result = failure(SmtpResult::Outcome::ImproperCode, step, QString(), SmtpResult::Icon::Information);
    result.reply = QString::fromUtf8(reply);
    result.message = improperCodeText(smtpAwaitedCode(step), result.reply);
    return result;
}

SmtpResult smtpFailureFor(SmtpStep step, const ChannelFailure &channelFailure, bool greeted, const QString &server,
                          quint16 port)
{
    const QString code = QString::fromLatin1(smtpAwaitedCode(step));
    switch (channelFailure.kind) {
    case ChannelFailure::TimedOut: {
        if (channelFailure.partial.isEmpty())
            return failure(SmtpResult::Outcome::TimedOut, step,
                           QStringLiteral("SMTP service error, timed out while waiting for response"),
                           SmtpResult::Icon::Information);
        // The start of a reply came, but never its end.
        SmtpResult result = failure(SmtpResult::Outcome::TimedOut, step, QString(), SmtpResult::Icon::Information);
        result.reply = QString::fromUtf8(channelFailure.partial);
        result.message = improperCodeText(smtpAwaitedCode(step), result.reply);
        return result;
    }
    case ChannelFailure::PeerClosed:
        return failure(SmtpResult::Outcome::ClosedWithoutAnswer, step,
                       QStringLiteral("The SMTP server closed the connection without answering. Code should have been: ")
                           + code);
    case ChannelFailure::Overlong:
        return failure(SmtpResult::Outcome::Overlong, step,
                       QStringLiteral("The SMTP server sent more than %1 KiB without ending its reply. "
                                      "Code should have been: %2")
                           .arg(SmtpMaxReplyLength / 1024)
                           .arg(code));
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
                             .arg(server.trimmed())
                             .arg(port)
                             .arg(channelFailure.number)
                             .arg(channelFailure.description));
    }
    result.errorNumber = channelFailure.number;
    result.errorText = channelFailure.description;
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
    // still listens and has not been told already.
    if (m_channel && !m_finished && m_step != SmtpStep::Quit && m_channel->isConnected())
        m_channel->send(quitCommand);
}

void SmtpSession::start()
{
    if (m_started)
        return;
    m_started = true;

    // Refused before anything is composed or sent.
    const QString problem = smtpFieldProblem(m_settings.server, m_mail.from, m_mail.to, m_mail.subject);
    if (!problem.isEmpty()) {
        SmtpResult result;
        result.outcome = SmtpResult::Outcome::FieldsRefused;
        result.message = problem;
        finishLater(result);
        return;
    }
    if (m_settings.port == 0) {
        SmtpResult result = failure(SmtpResult::Outcome::ConnectionFailed, SmtpStep::Greeting,
                                    QStringLiteral("Cannot connect to the SMTP server \"%1\": \"0\" is not a valid "
                                                   "port: enter a whole number from 1 to 65535.")
                                        .arg(m_settings.server.trimmed()));
        result.errorNumber = SocketDisplay::ErrInvalidArgument;
        finishLater(result);
        return;
    }

    m_commands = smtpCommandsFor(m_mail, QDateTime::currentDateTime());
    m_channel = new LineChannel(completeSmtpReplyLength, SmtpMaxReplyLength, this);
    m_channel->setTlsTrust(m_settings.tlsTrust);
    connect(m_channel, &LineChannel::replyReceived, this, &SmtpSession::onReply);
    connect(m_channel, &LineChannel::failed, this, &SmtpSession::onFailure);
    m_step = SmtpStep::Greeting;
    m_channel->connectToHost(m_settings.server.trimmed(), m_settings.port);
    // The limit covers connecting and the greeting together.
    m_channel->awaitReply(m_settings.replyLimit);
}

void SmtpSession::onReply(const QByteArray &reply)
{
    if (m_step == SmtpStep::Greeting && m_commands.helo.isEmpty()) {
        m_heloDomain = m_settings.heloDomain;
        if (m_heloDomain.isEmpty())
            m_heloDomain = heloDomainFor(QHostInfo::localHostName(), QHostInfo::localDomainName(),
                                         m_channel->localAddress());
        m_commands.helo = QByteArrayLiteral("HELO ") + m_heloDomain.toUtf8() + QByteArrayLiteral("\r\n");
    }
    const SmtpStep step = m_step;
    const SmtpMove move = smtpNextMove(step, reply, m_commands);
    if (move.refused) {
        m_channel->send(move.send);
        m_channel->close();
        finish(smtpImproperCode(step, reply));
        return;
    }
    if (move.next == SmtpStep::Done) {
        m_channel->close();
        finish(smtpAccepted());
        return;
    }
    enter(move.next, move.send);
}

void SmtpSession::enter(SmtpStep step, const QByteArray &send)
{
    m_step = step;
    switch (step) {
    case SmtpStep::Helo:
        m_greeted = true;
        emit stageChanged(QStringLiteral("Connecting...."));
        m_channel->send(send);
        break;
    case SmtpStep::MailFrom:
        emit stageChanged(QStringLiteral("Connected"));
        emit progressChanged(25);
        m_channel->send(send);
        emit stageChanged(QStringLiteral("Sending Message"));
        break;
    case SmtpStep::Data:
        emit progressChanged(50);
        m_channel->send(send);
        break;
    case SmtpStep::Quit:
        // The server has taken the message: whatever quit brings cannot undo
        // that.
        emit progressChanged(75);
        m_channel->send(send);
        emit progressChanged(100);
        emit stageChanged(QStringLiteral("Disconnecting"));
        break;
    case SmtpStep::Greeting:
    case SmtpStep::RcptTo:
    case SmtpStep::Message:
    case SmtpStep::Done:
        m_channel->send(send);
        break;
    }
    m_channel->awaitReply(m_settings.replyLimit);
}

void SmtpSession::onFailure(const ChannelFailure &channelFailure)
{
    if (m_step == SmtpStep::Quit) {
        // Silence or a hang-up after quit: the message was taken all the same.
        m_channel->close();
        finish(smtpAccepted());
        return;
    }
    const SmtpResult result =
        smtpFailureFor(m_step, channelFailure, m_greeted, m_settings.server, m_settings.port);
    // A polite end where the server still listens (after silence or an
    // endless reply), and the connection closed before the user is told.
    if (m_channel->isConnected())
        m_channel->send(quitCommand);
    m_channel->close();
    finish(result);
}

void SmtpSession::finish(SmtpResult result)
{
    if (m_finished)
        return;
    m_finished = true;
    m_step = SmtpStep::Done;
    emit progressChanged(0);
    emit finished(result);
}

void SmtpSession::finishLater(SmtpResult result)
{
    QMetaObject::invokeMethod(this, [this, result] { finish(result); }, Qt::QueuedConnection);
}
