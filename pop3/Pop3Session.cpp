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
    if (m_started)
        return;
    m_started = true;
    m_state = Pop3State::Greeting;
    m_result = Pop3Result();
    m_logDecoder.reset();

    QString host;
    quint16 port = 0;
    bool schemeSaysTls = false;
    QString unusable;
    if (m_settings.server.trimmed().isEmpty()) {
        unusable = QStringLiteral("No host name or address was given.");
    } else {
        const ServerAddress address =
            parseServerAddress(m_settings.server, MailProtocol::Pop3, QStringLiteral("POP3 Server"));
        host = address.host;
        schemeSaysTls = address.implicitTls;
        if (!address.ok())
            unusable = address.problem;
        else if (address.port)
            port = *address.port; // written in the server field, or the scheme's
        else if (const auto typed = parsePort(m_settings.port))
            port = *typed;
        else
            unusable = QStringLiteral("\"%1\" is not a valid port: enter a whole number from 1 to 65535.")
                           .arg(m_settings.port);
    }
    if (!unusable.isEmpty()) {
        // Reported from the event loop, like every other outcome.
        QMetaObject::invokeMethod(this, [this, unusable] {
            log(QStringLiteral("Could not connect: ") + unusable);
            m_result.failure = Pop3Result::Failure::ConnectionError;
            m_result.reason = unusable;
            finish();
        }, Qt::QueuedConnection);
        return;
    }

    m_result.host = host;
    m_result.port = port;
    m_transport = resolveTransport(m_settings.security, port, schemeSaysTls);
    // Left to Automatic on a plain port, the check still secures the
    // connection where the server offers STLS, so the password does not go
    // in the clear to a server that could have taken it over TLS.
    const bool opportunistic =
        m_transport == Transport::Plain && m_settings.security == SecurityChoice::Automatic;
    m_known = Pop3Known();
    m_known.user = m_settings.user;
    m_known.password = m_settings.password;
    m_known.stlsWanted = m_transport == Transport::StartTls || opportunistic;
    m_known.plainIfNoStls = opportunistic;
    m_known.secured = m_transport == Transport::ImplicitTls;
    m_known.quitsAfterStatistics = quitsAfterStatistics();
    m_channel.connectToHost(host, port, opportunistic ? Transport::StartTls : m_transport);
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
    if (m_state == Pop3State::Tls) {
        m_channel.cancelAwait();
        carryOut(pop3Secured(m_known));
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

void Pop3Session::carryOut(const Pop3Move &move)
{
    m_known = move.known;
    m_state = move.next;
    for (const QString &line : move.log)
        log(line);
    for (const int value : move.progress)
        emit progressChanged(value);
    m_result.loginUnencrypted = m_known.loginUnencrypted;
    m_result.messageCount = m_known.messageCount;
    m_result.mailboxSize = m_known.mailboxSize;
    if (move.next == Pop3State::Done) {
        m_result.failure = move.failure;
        m_result.plaintextLoginRefused = move.plaintextLoginRefused;
        if (move.statProblem) {
            // The raw line alone leaves the user to find the fault.
            m_result.reason = QStringLiteral("The answer to STAT cannot be read: %1. The server sent: \"%2\"")
                                  .arg(statProblemLogText(*move.statProblem), shortenedForMessage(move.serverLine));
        } else if (move.failure == Pop3Result::Failure::StlsRefused) {
            m_result.reason = QStringLiteral("The POP3 server refused to secure the connection: ") + move.serverLine;
        } else if (move.failure == Pop3Result::Failure::StlsNotOffered) {
            m_result.reason = QStringLiteral("The POP3 server does not offer STLS, so the connection cannot be "
                                             "secured; no user name or password was sent.");
        } else if (move.failure == Pop3Result::Failure::NotSent) {
            m_result.reason = QStringLiteral("it holds a line break.");
        } else {
            m_result.reason = move.serverLine;
        }
        finish();
        return;
    }
    // One write for a command line, or for a group (RFC 1939 3, RFC 2449
    // 6.6), so that it leaves in one segment.
    if (!move.send.isEmpty() && !m_channel.send(move.send)) {
        const QString why = QStringLiteral("Not connected: nothing was sent.");
        log(QStringLiteral("Command not sent: ") + why);
        stop(Pop3Result::Failure::NotSent, why);
        return;
    }
    if (move.startTls) {
        m_channel.startTls();
        // The handshake must end within the limit too: encrypted() or a
        // failure, whichever comes first.
        m_channel.awaitReply(m_settings.replyLimit);
        return;
    }
    if (move.next == Pop3State::AfterStatistics) {
        afterStatistics();
        return;
    }
    // Replies come in the order of the commands (RFC 2449 6.6): a line
    // already received after the last reply is the next one's answer.
    if (move.next == Pop3State::Capa || move.next == Pop3State::CapaSecured) {
        m_capaListing = false;
        m_capaLines.clear();
        m_capaBytes = 0;
        m_capaDeadline = QDeadlineTimer(m_settings.replyLimit);
        awaitCapaLine();
        return;
    }
    m_channel.awaitReply(m_settings.replyLimit);
}

void Pop3Session::awaitCapaLine()
{
    // One limit for the whole answer, so that a server sending capability
    // lines without end cannot hold the check.
    m_channel.awaitReply(std::chrono::milliseconds(std::max<qint64>(0, m_capaDeadline.remainingTime())));
}

void Pop3Session::onCapaLine(const QByteArray &line)
{
    if (!m_capaListing) {
        if (pop3ReplyStatus(QString::fromUtf8(line)) != Pop3Status::Ok) {
            carryOut(pop3Move(m_state, Pop3Reply::of(line), m_known));
            return;
        }
        m_capaListing = true;
        m_capaStatus = line;
        m_capaBytes = line.size() + 2;
        awaitCapaLine();
        return;
    }
    if (line == ".") {
        m_capaListing = false;
        carryOut(pop3Move(m_state, Pop3Reply::of(m_capaStatus, m_capaLines), m_known));
        return;
    }
    m_capaBytes += line.size() + 2;
    if (m_capaBytes > Pop3MaxReplyLength) {
        const QString why = QStringLiteral("The POP3 server sent a capability list of more than %1 bytes.")
                                .arg(Pop3MaxReplyLength);
        log(why);
        stop(Pop3Result::Failure::Overlong, why);
        return;
    }
    m_capaLines << line;
    awaitCapaLine();
}

bool Pop3Session::handshaking() const
{
    if (m_state == Pop3State::Tls)
        return true;
    return m_state == Pop3State::Greeting && m_transport == Transport::ImplicitTls && !m_secured;
}

void Pop3Session::onReply(const QByteArray &bytes)
{
    const QByteArray line = bytes.chopped(2); // without its CRLF
    switch (m_state) {
    case Pop3State::Capa:
    case Pop3State::CapaSecured:
        onCapaLine(line);
        return;
    case Pop3State::AfterStatistics:
        onReplyAfterStatistics(bytes);
        return;
    case Pop3State::Done:
        return;
    default:
        carryOut(pop3Move(m_state, Pop3Reply::of(line), m_known));
        return;
    }
}

void Pop3Session::afterStatistics()
{
    quit();
}

void Pop3Session::quit()
{
    carryOut(pop3Quit(m_known));
}

void Pop3Session::onReplyAfterStatistics(const QByteArray &)
{
}

bool Pop3Session::sendAfterStatistics(const QByteArray &lines)
{
    m_state = Pop3State::AfterStatistics;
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
        && (failure.kind != ChannelFailure::TimedOut || m_state == Pop3State::Tls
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
    if (m_state == Pop3State::Pass)
        emit progressChanged(60);
    else if (m_state == Pop3State::Quit)
        emit progressChanged(100);
    finish();
}

void Pop3Session::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_state = Pop3State::Done;
    m_channel.close();
    emit progressChanged(0);
    emit finished(m_result);
}
