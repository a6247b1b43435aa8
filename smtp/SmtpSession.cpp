#include "SmtpSession.h"

#include "SmtpCompose.h"
#include "SmtpReply.h"
#include "words/CertificateProblem.h"
#include "net/ServerAddress.h"
#include "net/SocketNames.h"

#include <QHostInfo>
#include <QMetaMethod>
#include <QPointer>

#include <algorithm>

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

// What the session awaits, with a capital for the start of a sentence.
QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// A reply as a box's detail text: its lines without the last line end.
QString replyDetail(const QString &reply)
{
    QString detail = shownReply(reply);
    while (detail.endsWith(QLatin1Char('\n')) || detail.endsWith(QLatin1Char('\r')))
        detail.chop(1);
    return detail;
}

SmtpResult failure(SmtpResult::Outcome outcome, const QString &awaitedStep, const QByteArray &awaitedCode,
                   QString message, SmtpResult::Icon icon = SmtpResult::Icon::None)
{
    SmtpResult result;
    result.outcome = outcome;
    result.awaitedStep = awaitedStep;
    result.awaitedCode = QString::fromLatin1(awaitedCode);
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

QString smtpAwaitedStep(SmtpStep step)
{
    switch (step) {
    case SmtpStep::Greeting:
        return QStringLiteral("the greeting");
    case SmtpStep::Helo:
        return QStringLiteral("the reply to HELO");
    case SmtpStep::MailFrom:
        return QStringLiteral("the reply to mail from");
    case SmtpStep::RcptTo:
        return QStringLiteral("the reply to rcpt to");
    case SmtpStep::Data:
        return QStringLiteral("the reply to data");
    case SmtpStep::Message:
        return QStringLiteral("the reply to the message");
    case SmtpStep::Quit:
        return QStringLiteral("the reply to quit");
    case SmtpStep::Done:
        break;
    }
    return {};
}

namespace {

// The recipients and data, one write, as a pipelined group sends them.
QByteArray recipientsAndData(const SmtpCommands &commands)
{
    return commands.rcptTo.join() + QByteArrayLiteral("data\r\n");
}

} // namespace

QByteArray smtpFirstMailCommands(const SmtpCommands &commands)
{
    if (commands.pipelining && !commands.senderAlone)
        return commands.mailFrom + recipientsAndData(commands);
    return commands.mailFrom;
}

int smtpRepliesDue(SmtpStep step, const SmtpCommands &commands, int recipient)
{
    if (!commands.pipelining)
        return 0;
    const int recipients = int(commands.rcptTo.size());
    switch (step) {
    case SmtpStep::MailFrom:
        return commands.senderAlone ? 0 : recipients + 1;
    case SmtpStep::RcptTo:
        // The recipients behind this one, and data.
        return recipients - 1 - recipient + 1;
    default:
        return 0;
    }
}

QByteArray smtpEndOfRefusedGroup(const QByteArray &lastReply)
{
    // RFC 5321 4.1.1.4: a 354 puts the server into reading the message,
    // where quit would be taken as a line of it.
    if (smtpReplyCode(lastReply) == "354")
        return {};
    return quitCommand;
}

SmtpMove smtpNextMove(SmtpStep step, const QByteArray &reply, const SmtpCommands &commands, int recipient)
{
    SmtpMove move;
    if (step == SmtpStep::Done)
        return move;
    if (step == SmtpStep::Quit)
        return move; // taken whatever it says; the connection closes
    const QByteArray code = smtpReplyCode(reply);
    // RFC 5321 3.4: 251 means the server takes the recipient and forwards.
    const bool accepted = code == smtpAwaitedCode(step) || (step == SmtpStep::RcptTo && code == "251");
    const bool grouped = commands.pipelining;
    if (!accepted) {
        move.refused = true;
        move.repliesDue = smtpRepliesDue(step, commands, recipient);
        // Quit went out with the message already; within a group it waits
        // for the replies still due.
        if (move.repliesDue == 0 && !(grouped && step == SmtpStep::Message))
            move.send = quitCommand;
        return move;
    }
    switch (step) {
    case SmtpStep::Greeting:
        move = {false, commands.helo, SmtpStep::Helo};
        break;
    case SmtpStep::Helo:
        move = {false, smtpFirstMailCommands(commands), SmtpStep::MailFrom};
        break;
    case SmtpStep::MailFrom:
        if (!grouped)
            move = {false, commands.rcptTo.value(0), SmtpStep::RcptTo, 0};
        else if (commands.senderAlone)
            move = {false, recipientsAndData(commands), SmtpStep::RcptTo, 0};
        else
            move = {false, {}, SmtpStep::RcptTo, 0}; // sent with it
        break;
    case SmtpStep::RcptTo:
        // Every recipient is asked before the data: one refused, and the
        // mail goes to nobody rather than to some.
        if (recipient + 1 < commands.rcptTo.size())
            move = {false, grouped ? QByteArray() : commands.rcptTo[recipient + 1], SmtpStep::RcptTo, recipient + 1};
        else
            move = {false, grouped ? QByteArray() : QByteArrayLiteral("data\r\n"), SmtpStep::Data};
        break;
    case SmtpStep::Data:
        move = {false, commands.messageData, SmtpStep::Message};
        // RFC 2920 3.1: the message may open a group, and quit end it.
        move.quitFollows = grouped;
        break;
    case SmtpStep::Message:
        move = {false, grouped ? QByteArray() : quitCommand, SmtpStep::Quit};
        break;
    case SmtpStep::Quit:
    case SmtpStep::Done:
        break;
    }
    return move;
}

SmtpCommands smtpCommandsFor(const SmtpMail &mail, const QDateTime &now)
{
    const ComposedMessage message =
        mail.utf8Body.isNull()
            ? composeMessage(mail.from, mail.from, mail.to, mail.to, mail.subject, mail.body, now)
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

SmtpResult smtpImproperCode(SmtpStep step, const QByteArray &reply)
{
    return smtpRefusedReply(smtpAwaitedStep(step), smtpAwaitedCode(step), reply);
}

SmtpResult smtpRefusedReply(const QString &awaitedStep, const QByteArray &awaitedCode, const QByteArray &reply)
{
    const SmtpReplyReading reading = readSmtpReply(reply);
    SmtpResult result = failure(SmtpResult::Outcome::ImproperCode, awaitedStep, awaitedCode, QString(),
                                SmtpResult::Icon::Information);
    result.reply = QString::fromUtf8(reply);
    result.detail = replyDetail(result.reply);
    switch (reading.form) {
    case SmtpReplyReading::Form::Good:
        result.message = improperCodeText(awaitedCode, result.reply);
        break;
    case SmtpReplyReading::Form::Garbled:
        // RFC 5321 4.2: "2200 hi" is not a 220, nor "250x" a 250.
        result.outcome = SmtpResult::Outcome::GarbledReply;
        result.message = QStringLiteral("SMTP service error, garbled response while waiting for %1: a reply line is "
                                        "three digits followed by a blank, a hyphen or the end of the line. Code "
                                        "should have been: %2 Response received: %3")
                             .arg(awaitedStep, QString::fromLatin1(awaitedCode), shownReply(result.reply));
        break;
    case SmtpReplyReading::Form::MixedCodes:
        // RFC 5321 4.2.1: every line of a reply carries the same code; one
        // whose lines disagree cannot be taken for any of them.
        result.outcome = SmtpResult::Outcome::MixedCodes;
        result.message = QStringLiteral("SMTP service error, the lines of one response carry different codes (%1) "
                                        "while waiting for %2. Code should have been: %3 Response received: %4")
                             .arg(QString::fromLatin1(reading.codes.join(", ")), awaitedStep,
                                  QString::fromLatin1(awaitedCode), shownReply(result.reply));
        break;
    }
    return result;
}

SmtpResult smtpFailureFor(const QString &awaitedStep, const QByteArray &awaitedCode,
                          const ChannelFailure &channelFailure, bool greeted, const QString &server, quint16 port)
{
    const QString code = QString::fromLatin1(awaitedCode);
    const auto failure = [&](SmtpResult::Outcome outcome, QString message,
                             SmtpResult::Icon icon = SmtpResult::Icon::None) {
        return ::failure(outcome, awaitedStep, awaitedCode, std::move(message), icon);
    };
    switch (channelFailure.kind) {
    case ChannelFailure::TimedOut: {
        if (channelFailure.partial.isEmpty()) {
            SmtpResult result = failure(SmtpResult::Outcome::TimedOut,
                                        QStringLiteral("SMTP service error, timed out while waiting for response"),
                                        SmtpResult::Icon::Information);
            result.detail = QStringLiteral("%1 did not come within the time limit. Code should have been: %2")
                                .arg(capitalized(awaitedStep), code);
            if (channelFailure.unsentBytes > 0)
                result.detail = QStringLiteral("The server stopped taking the message: %1 bytes of it were still "
                                               "unsent when the time limit ran out.")
                                    .arg(channelFailure.unsentBytes);
            return result;
        }
        // The start of a reply came, but never its end: whatever its code,
        // the wait ran out.
        SmtpResult result = failure(SmtpResult::Outcome::TimedOut, QString(), SmtpResult::Icon::Information);
        result.reply = QString::fromUtf8(channelFailure.partial);
        result.message = QStringLiteral("SMTP service error, timed out while waiting for the rest of %1. Code should "
                                        "have been: %2 Received so far: %3")
                             .arg(awaitedStep, code, shownReply(result.reply));
        result.detail = replyDetail(result.reply);
        return result;
    }
    case ChannelFailure::PeerClosed: {
        SmtpResult result = failure(SmtpResult::Outcome::ClosedWithoutAnswer,
                                    QStringLiteral("The SMTP server closed the connection while %1 was awaited. Code "
                                                   "should have been: %2")
                                        .arg(awaitedStep, code));
        result.detail = channelFailure.description;
        return result;
    }
    case ChannelFailure::Overlong: {
        SmtpResult result = failure(SmtpResult::Outcome::Overlong,
                                    QStringLiteral("The SMTP server sent more than %1 KiB without ending %2. "
                                                   "Code should have been: %3")
                                        .arg(SmtpMaxReplyLength / 1024)
                                        .arg(awaitedStep, code));
        result.detail = replyDetail(QString::fromUtf8(channelFailure.partial.left(shownReplyLimit)));
        return result;
    }
    case ChannelFailure::SocketError:
    case ChannelFailure::Tls:
        break;
    }
    SmtpResult result;
    if (greeted) {
        result = failure(SmtpResult::Outcome::ConnectionLost,
                         QStringLiteral("The connection to the SMTP server was lost (error %1): %2")
                             .arg(channelFailure.number)
                             .arg(channelFailure.description));
    } else {
        result = failure(SmtpResult::Outcome::ConnectionFailed,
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

SmtpSession::SmtpSession(const SmtpSettings &settings, SmtpMail mail, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_mail(std::move(mail))
{
    qRegisterMetaType<SmtpResult>();
}

SmtpSession::~SmtpSession()
{
    // Ended from outside (the window closed): a polite end where the server
    // still listens and has not been told already. Not in the middle of a
    // handshake, where a plain line would be garbage.
    if (m_channel && !m_finished && !m_quitSent && m_step != SmtpStep::Quit && m_phase != Phase::Handshake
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
        SmtpResult result = failure(SmtpResult::Outcome::ConnectionFailed, smtpAwaitedStep(SmtpStep::Greeting),
                                    smtpAwaitedCode(SmtpStep::Greeting),
                                    QStringLiteral("Cannot connect to the SMTP server \"%1\": \"0\" is not a valid "
                                                   "port: enter a whole number from 1 to 65535.")
                                        .arg(shortenedForMessage(m_host)));
        result.errorNumber = SocketDisplay::ErrInvalidArgument;
        finishLater(result);
        return;
    }
    m_transport = resolveTransport(m_settings.security, m_port, address.implicitTls);

    m_commands = smtpCommandsFor(m_mail, QDateTime::currentDateTime());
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
        if (m_phase == Phase::WaitingLogin && !m_finished)
            onFailure(why);
    });
    connect(m_channel, &LineChannel::writeProgress, this, [this](qint64 written, qint64 total) {
        if (m_step != SmtpStep::Message || m_finished)
            return;
        // The message's own bytes, without a quit queued behind them.
        total = std::min<qint64>(total, m_commands.messageData.size());
        written = std::min(written, total);
        emit progressChanged(50 + int(25 * written / std::max<qint64>(total, 1)));
        emit messageWritten(written, total);
    });
    m_step = SmtpStep::Greeting;
    if (m_transport == Transport::ImplicitTls)
        emit stageChanged(QStringLiteral("Securing connection..."));
    m_channel->connectToHost(m_host, m_port, m_transport);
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
    if (line.isEmpty())
        return; // sent with an earlier group
    logCommand(line, loginAnswer);
    if (line == quitCommand)
        m_quitSent = true;
    m_channel->send(line);
}

void SmtpSession::logCommand(const QByteArray &line, bool loginAnswer)
{
    // Nobody reads the dialogue (the window, tavrin-mail without -v): the
    // lines of a message of many megabytes are not counted for it.
    if (!isSignalConnected(QMetaMethod::fromSignal(&SmtpSession::dialogueLine)))
        return;
    if (line.startsWith("AUTH ") || loginAnswer) {
        emit dialogueLine(QStringLiteral("C: ") + maskedSmtpCommand(line, loginAnswer));
    } else if (m_phase == Phase::Mail && m_step == SmtpStep::Message) {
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
    if (m_step == SmtpStep::Quit) {
        // Taken whatever it says: the result is out already.
        closeAfterQuit();
        return;
    }
    // A reply that is no reply, or whose lines disagree, ends the send
    // wherever it comes (RFC 5321 4.2, 4.2.1); plain text where the TLS
    // handshake should be is judged as a failed handshake below.
    if (m_phase != Phase::Handshake && readSmtpReply(reply).form != SmtpReplyReading::Form::Good) {
        SmtpResult result = refusedReply(reply);
        if (m_phase == Phase::Mail && m_step == SmtpStep::RcptTo && m_commands.recipients.size() > 1)
            result.refusedRecipient = m_commands.recipients.value(m_recipient);
        stopAfterGroup(result, m_phase == Phase::Mail ? smtpRepliesDue(m_step, m_commands, m_recipient) : 0);
        return;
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
        // Pipelined, mail from went alone here (senderAlone).
        if (m_offer.offersAuth())
            startLogin();
        else
            stopAfterGroup(loginUnavailable(reply), smtpRepliesDue(step, m_commands));
        return;
    }
    const SmtpMove move = smtpNextMove(step, reply, m_commands, m_recipient);
    if (move.refused) {
        SmtpResult result = smtpImproperCode(step, reply);
        if (step == SmtpStep::RcptTo && m_commands.recipients.size() > 1) {
            // One of several: which one, and that nobody got the mail.
            result.refusedRecipient = m_commands.recipients.value(m_recipient);
            result.message = QStringLiteral("The SMTP server refused the recipient %1, so the mail was sent to "
                                            "nobody. Code should have been: 250 Response received: %2")
                                 .arg(shortenedForMessage(result.refusedRecipient), shownReply(result.reply));
        }
        stopAfterGroup(result, move.repliesDue);
        return;
    }
    m_recipient = move.recipient;
    enter(move.next, move.send, move.quitFollows);
}

SmtpSession::Awaited SmtpSession::awaited() const
{
    switch (m_phase) {
    case Phase::Mail:
        return {smtpAwaitedStep(m_step), smtpAwaitedCode(m_step)};
    case Phase::Ehlo:
    case Phase::EhloSecured:
        return {QStringLiteral("the reply to EHLO"), QByteArrayLiteral("250")};
    case Phase::StartTls:
        return {QStringLiteral("the reply to STARTTLS"), QByteArrayLiteral("220")};
    case Phase::Handshake:
        return {QStringLiteral("the TLS handshake"), QByteArrayLiteral("220")};
    case Phase::WaitingLogin:
        return {QStringLiteral("the login"), QByteArrayLiteral("235")};
    case Phase::AuthPlain:
        return {QStringLiteral("the reply to AUTH PLAIN"), QByteArrayLiteral("235")};
    case Phase::AuthLogin:
        return {QStringLiteral("the reply to AUTH LOGIN"), QByteArrayLiteral("334")};
    case Phase::AuthLoginUser:
        return {QStringLiteral("the reply to the user name"), QByteArrayLiteral("334")};
    case Phase::AuthLoginPassword:
        return {QStringLiteral("the reply to the password"), QByteArrayLiteral("235")};
    }
    return {};
}

SmtpResult SmtpSession::refusedReply(const QByteArray &reply) const
{
    const Awaited now = awaited();
    return smtpRefusedReply(now.step, now.code, reply);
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
        stopWith(refusedReply(reply));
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
        stopWith(refusedReply(reply));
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
    // RFC 1870 6.1: a message larger than the server's SIZE would be refused
    // after it went out; say so before anything of it is sent. Its size
    // counts neither the end of data nor the dots doubled for it (RFC 1870
    // 3, RFC 5321 4.5.2).
    if (m_offer.maxSize > 0) {
        const QByteArray &data = m_commands.messageData;
        const qint64 size = data.size() - 3 - data.count("\n..");
        if (size > m_offer.maxSize) {
            SmtpResult result;
            result.outcome = SmtpResult::Outcome::TooLarge;
            result.messageSize = size;
            result.sizeLimit = m_offer.maxSize;
            result.message = QStringLiteral("The message is %1 bytes, and the SMTP server \"%2\" takes at most %3 "
                                            "bytes (SIZE). Nothing was sent.")
                                 .arg(size)
                                 .arg(shortenedForMessage(m_host))
                                 .arg(m_offer.maxSize);
            result.detail = QStringLiteral("The server declared in its answer to EHLO that it takes messages of at "
                                           "most %1 bytes (SIZE, RFC 1870).")
                                .arg(m_offer.maxSize);
            stopWith(result);
            return;
        }
    }
    // RFC 2920: where the server takes groups, the envelope is one. Over
    // TLS, a server that offers a login we have not made may demand one
    // (530, RFC 4954 6), and the send goes on with a login or names what was
    // offered: mail from goes alone there, so that no recipient is named
    // before that is known. On a plain connection a 530 is a refusal like
    // any other.
    m_commands.pipelining = m_ehloAsked && m_offer.pipelining;
    m_commands.senderAlone = m_commands.pipelining && !m_loggedIn && !m_offer.authMechanisms.isEmpty()
                             && m_channel->isEncrypted();
    enter(SmtpStep::MailFrom, smtpFirstMailCommands(m_commands));
}

void SmtpSession::stopWith(SmtpResult result)
{
    m_channel->cancelAwait();
    if (m_channel->isConnected() && m_phase != Phase::Handshake && !m_quitSent)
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
    if (smtpEndOfRefusedGroup(reply).isEmpty()) {
        // Not a word more: the data never ends, and the server drops it.
        emit dialogueLine(QStringLiteral("Closing without ending the data, so that nothing is delivered."));
        m_channel->cancelAwait();
        m_channel->close();
        finish(m_groupResult);
        return;
    }
    stopWith(m_groupResult);
}

void SmtpSession::enter(SmtpStep step, const QByteArray &send, bool quitFollows)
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
    case SmtpStep::Quit: {
        // The server has taken the message: whatever quit brings cannot undo
        // that, so the result goes out now, and the reply to quit is awaited
        // in the background for a short limit of its own (RFC 5321 4.1.1.10:
        // the client waits for it before closing, but it decides nothing).
        emit progressChanged(75);
        sendCommand(send);
        emit progressChanged(100);
        emit stageChanged(QStringLiteral("Disconnecting"));
        m_channel->awaitReply(std::min(m_settings.quitLimit, m_settings.replyLimit));
        const QPointer<SmtpSession> alive = this;
        finish(smtpAccepted());
        if (alive && !m_closed && !m_channel->awaiting())
            closeAfterQuit();
        return;
    }
    case SmtpStep::Message:
        if (quitFollows) {
            // The message and quit in one flight: one write for a small
            // message; a large one is queued as it is, not copied.
            logCommand(send);
            emit dialogueLine(QStringLiteral("C: ") + maskedSmtpCommand(quitCommand));
            m_quitSent = true;
            m_channel->send(QByteArrayList{send, quitCommand});
            break;
        }
        sendCommand(send);
        break;
    case SmtpStep::Greeting:
    case SmtpStep::RcptTo:
    case SmtpStep::Done:
        sendCommand(send);
        break;
    }
    await();
}

void SmtpSession::onFailure(const ChannelFailure &channelFailure)
{
    if (m_repliesDue > 0) {
        // The rest of a refused group did not come: the result stands.
        m_repliesDue = 0;
        stopWith(m_groupResult);
        return;
    }
    if (m_step == SmtpStep::Quit) {
        // Silence or a hang-up after quit: the message was taken all the
        // same, and the result went out already.
        closeAfterQuit();
        return;
    }
    SmtpResult result;
    if (channelFailure.kind == ChannelFailure::Tls && !channelFailure.certificateErrors.isEmpty()) {
        // Nothing of the mail and no login has gone out: the user may judge
        // the certificate and try again.
        result.outcome = SmtpResult::Outcome::CertificateRejected;
        result.awaitedStep = awaited().step;
        result.awaitedCode = QStringLiteral("220");
        result.host = m_host;
        result.port = m_port;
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
        const Awaited now = awaited();
        result = smtpFailureFor(now.step, now.code, channelFailure, m_greeted, shortenedForMessage(m_host), m_port);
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
    const bool closing = m_step == SmtpStep::Quit && m_channel && m_channel->awaiting();
    if (!closing)
        m_step = SmtpStep::Done;
    result.loginNotUsed = m_loginNotUsed;
    if (result.authMechanisms.isEmpty())
        result.authMechanisms = m_offer.authMechanisms;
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
    m_step = SmtpStep::Done;
    m_channel->close();
    if (!m_finished) {
        finish(smtpAccepted());
        return;
    }
    m_closed = true;
    emit closed();
}

void SmtpSession::finishLater(SmtpResult result)
{
    QMetaObject::invokeMethod(this, [this, result] { finish(result); }, Qt::QueuedConnection);
}
