#include "Pop3Session.h"

#include "Pop3Capabilities.h"
#include "Pop3Protocol.h"
#include "words/CertificateProblem.h"
#include "net/Port.h"
#include "net/ServerAddress.h"
#include "net/SocketNames.h"

namespace {

QString secondsText(std::chrono::milliseconds limit)
{
    return QString::number(limit.count() / 1000.0);
}

} // namespace

Pop3Session::Pop3Session(const Pop3Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_channel(&pop3ReplyLength, Pop3MaxReplyLength)
{
    qRegisterMetaType<Pop3Result>();
    m_channel.setTlsTrust(m_settings.tlsTrust);
    connect(&m_channel, &LineChannel::connected, this, &Pop3Session::onConnected);
    connect(&m_channel, &LineChannel::encrypted, this, &Pop3Session::onEncrypted);
    connect(&m_channel, &LineChannel::pieceReceived, this, &Pop3Session::onPiece);
    connect(&m_channel, &LineChannel::peerClosed, this, &Pop3Session::onPeerClosed);
    connect(&m_channel, &LineChannel::socketError, this, &Pop3Session::onSocketError);
    connect(&m_channel, &LineChannel::allWritten, this, &Pop3Session::onAllWritten);
    connect(&m_channel, &LineChannel::replyReceived, this, &Pop3Session::onReply);
    connect(&m_channel, &LineChannel::failed, this, &Pop3Session::onFailure);
}

Pop3Session::~Pop3Session() = default;

void Pop3Session::start()
{
    if (m_stage != Stage::Idle)
        return;
    m_stage = Stage::Greeting;
    m_result = Pop3Result();
    m_logDecoder.reset();

    QString host;
    quint16 port = 0;
    bool schemeSaysTls = false;
    // What the status log says (a line of the dialogue); the result carries
    // the fact.
    QString unusable;
    const ServerAddress address = parseServerAddress(m_settings.server, MailProtocol::Pop3);
    host = address.host;
    schemeSaysTls = address.implicitTls;
    if (address.problem.fault == ServerAddressProblem::Fault::NoServer) {
        m_result.serverProblem = address.problem;
        unusable = QStringLiteral("No host name or address was given.");
    } else if (!address.ok()) {
        m_result.serverProblem = address.problem;
        unusable = QStringLiteral("\"%1\" cannot be read as a server name or address.")
                       .arg(shortenedForMessage(m_settings.server.trimmed()));
    } else if (address.port) {
        port = *address.port; // written in the server field, or the scheme's
    } else if (const auto typed = parsePort(m_settings.port)) {
        port = *typed;
    } else {
        m_result.unusablePort = m_settings.port;
        unusable = QStringLiteral("\"%1\" is not a valid port: enter a whole number from 1 to 65535.")
                       .arg(m_settings.port);
    }
    if (!unusable.isEmpty()) {
        // Reported from the event loop, like every other outcome.
        QMetaObject::invokeMethod(this, [this, unusable] {
            log(QStringLiteral("Could not connect: ") + unusable);
            m_result.failure = Pop3Result::Failure::ConnectionError;
            finish();
        }, Qt::QueuedConnection);
        return;
    }

    m_result.host = host;
    m_result.port = port;
    m_transport = resolveTransport(m_settings.security, port, schemeSaysTls);
    m_channel.connectToHost(host, port,
                            opportunistic() ? Transport::StartTls : m_transport);
    // The limit covers connecting (and an implicit TLS handshake) and the
    // greeting together.
    m_channel.awaitReply(m_settings.replyLimit);
}

// ----- Socket events: the status log ------------------------------------

void Pop3Session::logSocketState()
{
    if (m_logSocketStatus)
        emit logLine(QStringLiteral("Socket State: \t") + SocketDisplay::stateName(m_channel.stateNumber()), true);
}

void Pop3Session::onConnected()
{
    logSocketState();
}

void Pop3Session::onEncrypted()
{
    m_secured = true;
    log(QStringLiteral("Connection secured with ") + m_channel.cipherDescription());
    if (m_stage == Stage::Handshake) {
        m_channel.cancelAwait();
        sendCommand(Stage::User);
    }
}

void Pop3Session::onPiece(const QByteArray &piece)
{
    // The decoder runs on every piece, logged or not, so a character split
    // across pieces comes out whole once logging is switched on.
    const QString text = m_logDecoder.decode(piece);
    if (m_logSocketStatus) {
        log(QStringLiteral("Data Value:  \t") + text);
        log(QStringLiteral("Data Length:  \t") + QString::number(piece.size()));
    }
    logSocketState();
}

void Pop3Session::onPeerClosed()
{
    logSocketState();
}

void Pop3Session::onSocketError(int number, const QString &description)
{
    // Errors are logged whatever "Show Port Status" holds.
    log(QStringLiteral("Error Number: \t") + QString::number(number));
    log(QStringLiteral(" Error Text: \t") + description);
    logSocketState();
}

void Pop3Session::onAllWritten()
{
    if (m_logSocketStatus)
        log(QStringLiteral("Send Complete"));
    logSocketState();
}

// ----- The dialogue -----------------------------------------------------

void Pop3Session::sendCommand(Stage stage)
{
    m_stage = stage;
    QString command;
    switch (stage) {
    case Stage::Capa: command = QStringLiteral("CAPA"); break;
    case Stage::Stls: command = QStringLiteral("STLS"); break;
    case Stage::User: command = QStringLiteral("USER ") + m_settings.user; break;
    case Stage::Pass: command = QStringLiteral("PASS ") + m_settings.password; break;
    case Stage::Stat: command = QStringLiteral("STAT"); break;
    case Stage::Quit: command = QStringLiteral("QUIT"); break;
    default: return;
    }
    log(stage == Stage::Pass ? QStringLiteral("Server Command: PASS ********")
                             : QStringLiteral("Server Command: ") + command);
    // A line break in the user name or the password would put a second
    // command of its own making on the wire.
    if (holdsLineBreak(command)) {
        const QString why = QStringLiteral("it holds a line break.");
        log(QStringLiteral("Command not sent: ") + why);
        stop(Pop3Result::Failure::NotSent, why);
        return;
    }
    // One write per command line (RFC 1939 3).
    if (!m_channel.send(command.toUtf8() + "\r\n")) {
        const QString why = QStringLiteral("Not connected: nothing was sent.");
        log(QStringLiteral("Command not sent: ") + why);
        stop(Pop3Result::Failure::NotSent, why);
        return;
    }
    // Replies come in the order of the commands (RFC 2449 6.6): a line
    // already received after the last reply is this command's answer.
    if (stage == Stage::Capa) {
        m_capaAnswer.clear();
        m_capaDeadline = QDeadlineTimer(m_settings.replyLimit);
        awaitCapaLine();
        return;
    }
    m_channel.awaitReply(m_settings.replyLimit);
}

void Pop3Session::afterGreeting()
{
    // RFC 2595 4: STLS only where CAPA lists it; USER and PASS wait until
    // the connection is secured.
    sendCommand(m_transport == Transport::StartTls || opportunistic() ? Stage::Capa : Stage::User);
}

void Pop3Session::withoutStls()
{
    if (opportunistic()) {
        // A server that offers no STLS still gets its plain dialogue, and
        // the user is told that the login went unencrypted.
        m_result.loginUnencrypted = true;
        log(QStringLiteral("The POP3 server does not offer STLS: the user name and password go unencrypted."));
        sendCommand(Stage::User);
        return;
    }
    const QString why = QStringLiteral("The POP3 server does not offer STLS, so the connection cannot be secured; "
                                       "no user name or password was sent.");
    log(why);
    stop(Pop3Result::Failure::StlsNotOffered, why);
}

void Pop3Session::awaitCapaLine()
{
    // One limit for the whole answer, so that a server sending capability
    // lines without end cannot hold the check.
    m_channel.awaitReply(std::chrono::milliseconds(std::max<qint64>(0, m_capaDeadline.remainingTime())));
}

void Pop3Session::onCapaLine(const QByteArray &line)
{
    if (m_stage == Stage::Capa) {
        if (pop3ReplyStatus(QString::fromUtf8(line)) == Pop3Status::Ok) {
            m_capaAnswer = line + "\r\n";
            m_stage = Stage::CapaList;
            awaitCapaLine();
            return;
        }
        // -ERR: an older server that does not know CAPA, which is no error;
        // it cannot offer STLS either (RFC 2595 4 names CAPA as the way STLS
        // is announced).
        if (pop3ReplyStatus(QString::fromUtf8(line)) == Pop3Status::Refused) {
            withoutStls();
            return;
        }
        judge(QString::fromUtf8(line), QStringLiteral("CAPA"));
        finish();
        return;
    } else {
        m_capaAnswer += line + "\r\n";
        if (line != ".") {
            if (m_capaAnswer.size() > Pop3MaxReplyLength) {
                const QString why = QStringLiteral("The POP3 server sent a capability list of more than %1 bytes.")
                                        .arg(Pop3MaxReplyLength);
                log(why);
                stop(Pop3Result::Failure::Overlong, why);
                return;
            }
            awaitCapaLine();
            return;
        }
        if (readCapaResponse(m_capaAnswer).stls) {
            sendCommand(Stage::Stls);
            return;
        }
    }
    withoutStls();
}

bool Pop3Session::handshaking() const
{
    if (m_stage == Stage::Handshake)
        return true;
    return m_stage == Stage::Greeting && m_transport == Transport::ImplicitTls && !m_secured;
}

bool Pop3Session::judge(const QString &reply, const QString &word)
{
    switch (pop3ReplyStatus(reply)) {
    case Pop3Status::Ok:
        return true;
    case Pop3Status::Refused:
        log(QStringLiteral("Error with command: ") + word);
        m_result.failure = Pop3Result::Failure::Refused;
        if ((word == u"USER" || word == u"PASS") && !m_secured && refusesPlaintextLogin(reply))
            m_result.plaintextLoginRefused = true;
        break;
    case Pop3Status::Unexpected:
        log(QStringLiteral("Unexpected data from POP3 server."));
        log(QStringLiteral("Data: ") + reply);
        m_result.failure = Pop3Result::Failure::UnexpectedReply;
        break;
    }
    m_result.reason = reply;
    return false;
}

void Pop3Session::onReply(const QByteArray &bytes)
{
    const QString reply = QString::fromUtf8(bytes.chopped(2)); // without its CRLF
    switch (m_stage) {
    case Stage::Greeting:
        // RFC 1939 4: a server that cannot serve says so with -ERR at once.
        if (pop3ReplyStatus(reply) == Pop3Status::Refused) {
            log(QStringLiteral("The POP3 server refused the connection."));
            log(QStringLiteral("Data: ") + reply);
            m_result.failure = Pop3Result::Failure::Refused;
            m_result.reason = reply;
            finish();
            return;
        }
        // RFC 1939 4: the greeting is a positive response. Anything else is
        // not a POP3 server (or not one that is ready), and the user name
        // and password must not go to it.
        if (!judge(reply, QStringLiteral("the greeting"))) {
            finish();
            return;
        }
        emit progressChanged(20);
        afterGreeting();
        return;
    case Stage::Capa:
    case Stage::CapaList:
        onCapaLine(bytes.chopped(2));
        return;
    case Stage::Stls:
        // Offered, then refused: never a fall back to plain, where a man in
        // the middle would want the check to go.
        if (!judge(reply, QStringLiteral("STLS"))) {
            if (m_result.failure == Pop3Result::Failure::Refused) {
                m_result.failure = Pop3Result::Failure::StlsRefused;
                m_result.reason = QStringLiteral("The POP3 server refused to secure the connection: ") + reply;
            }
            finish();
            return;
        }
        m_stage = Stage::Handshake;
        m_channel.startTls();
        // The handshake must end within the limit too: encrypted() or a
        // failure, whichever comes first.
        m_channel.awaitReply(m_settings.replyLimit);
        return;
    case Stage::Handshake:
        // The server spoke before the handshake was done: not TLS.
        log(QStringLiteral("Unexpected data from POP3 server."));
        log(QStringLiteral("Data: ") + reply);
        stop(Pop3Result::Failure::UnexpectedReply, reply);
        return;
    case Stage::User:
        if (!judge(reply, QStringLiteral("USER"))) {
            finish();
            return;
        }
        emit progressChanged(40);
        sendCommand(Stage::Pass);
        return;
    case Stage::Pass: {
        const bool loggedIn = judge(reply, QStringLiteral("PASS"));
        emit progressChanged(60);
        if (!loggedIn) {
            finish();
            return;
        }
        sendCommand(Stage::Stat);
        return;
    }
    case Stage::Stat:
        if (pop3ReplyStatus(reply) == Pop3Status::Ok) {
            log(QStringLiteral("Server Reply: ") + reply);
            // RFC 1939 5: "+OK count size", the numbers read from the reply itself.
            QString problem;
            const auto statistics = readStatReply(reply, &problem);
            if (!statistics) {
                log(QStringLiteral("Unexpected data from POP3 server."));
                log(QStringLiteral("Data: ") + reply);
                // The raw line alone leaves the user to find the fault.
                const QString why = QStringLiteral("The answer to STAT cannot be read: %1.").arg(problem);
                log(why);
                m_result.failure = Pop3Result::Failure::UnexpectedReply;
                m_result.reason = QStringLiteral("%1 The server sent: \"%2\"")
                                      .arg(why, shortenedForMessage(reply));
                finish();
                return;
            }
            m_result.messageCount = statistics->messageCount;
            m_result.mailboxSize = statistics->mailboxSize;
        } else {
            judge(reply, QStringLiteral("STAT"));
            finish();
            return;
        }
        emit progressChanged(80);
        afterStatistics();
        return;
    case Stage::AfterStatistics:
        onReplyAfterStatistics(bytes);
        return;
    case Stage::Quit:
        // Logged if refused, but the statistics stand.
        judge(reply, QStringLiteral("QUIT"));
        emit progressChanged(100);
        finish();
        return;
    case Stage::Idle:
    case Stage::Finished:
        return;
    }
}

void Pop3Session::afterStatistics()
{
    sendCommand(Stage::Quit);
}

void Pop3Session::onReplyAfterStatistics(const QByteArray &)
{
}

bool Pop3Session::sendAfterStatistics(const QByteArray &lines)
{
    m_stage = Stage::AfterStatistics;
    if (!m_channel.send(lines)) {
        const QString why = QStringLiteral("Not connected: nothing was sent.");
        log(QStringLiteral("Command not sent: ") + why);
        stop(Pop3Result::Failure::NotSent, why);
        return false;
    }
    return true;
}

void Pop3Session::onFailure(const ChannelFailure &failure)
{
    // A hang-up, or silence once connected, before the handshake is done is
    // the handshake's failure: the server may not speak TLS there at all.
    const bool duringHandshake =
        handshaking()
        && (failure.kind != ChannelFailure::TimedOut || m_stage == Stage::Handshake
            || m_channel.stateNumber() == SocketDisplay::Connected);
    QString reason;
    Pop3Result::Failure kind = Pop3Result::Failure::ConnectionError;
    switch (failure.kind) {
    case ChannelFailure::TimedOut:
        reason = duringHandshake
                     ? QStringLiteral("The TLS handshake with the POP3 server did not finish within %1 seconds.")
                     : QStringLiteral("No reply from the POP3 server within %1 seconds.");
        reason = reason.arg(secondsText(m_settings.replyLimit));
        kind = Pop3Result::Failure::TimedOut;
        log(reason);
        break;
    case ChannelFailure::PeerClosed:
        if (duringHandshake) {
            reason = QStringLiteral("The POP3 server closed the connection during the TLS handshake.");
            kind = Pop3Result::Failure::Tls;
        } else {
            reason = QStringLiteral("The POP3 server closed the connection.");
            kind = Pop3Result::Failure::ConnectionClosed;
        }
        log(reason);
        break;
    case ChannelFailure::Overlong:
        reason = QStringLiteral("The POP3 server sent a line of more than %1 bytes without an end.")
                     .arg(Pop3MaxReplyLength);
        kind = Pop3Result::Failure::Overlong;
        log(reason);
        break;
    case ChannelFailure::SocketError:
        // The error event has logged its own two lines.
        reason = failure.description;
        break;
    case ChannelFailure::Tls:
        // The error event has logged its own two lines; a certificate that
        // failed its checks is told in plain words.
        reason = failure.description;
        kind = Pop3Result::Failure::Tls;
        m_result.certificateErrors = failure.certificateErrors;
        m_result.certificate = failure.certificate;
        if (!failure.certificateErrors.isEmpty()) {
            reason = QStringLiteral("The certificate of %1 was not accepted: %2")
                         .arg(shortenedForMessage(m_result.host),
                              certificateReasons(failure.certificateErrors, m_result.host).join(u' '));
            log(reason);
        }
        break;
    }
    stop(kind, reason);
}

// The dialogue stops at the current stage: the progress that stage sets
// whatever its answer, then the end.
void Pop3Session::stop(Pop3Result::Failure failure, const QString &reason)
{
    m_result.failure = failure;
    m_result.reason = reason;
    // PASS and QUIT move the progress on whatever their answer.
    if (m_stage == Stage::Pass)
        emit progressChanged(60);
    else if (m_stage == Stage::Quit)
        emit progressChanged(100);
    finish();
}

void Pop3Session::finish()
{
    if (m_stage == Stage::Finished)
        return;
    m_stage = Stage::Finished;
    m_channel.close();
    emit progressChanged(0);
    emit finished(m_result);
}
