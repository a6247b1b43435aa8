#include "Pop3Session.h"

#include "Pop3Capabilities.h"
#include "Pop3Protocol.h"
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
    connect(&m_channel, &LineChannel::replyCut, this, &Pop3Session::onCutReply);
    connect(&m_channel, &LineChannel::failed, this, &Pop3Session::onFailure);
}

Pop3Session::~Pop3Session() = default;

Pop3Target pop3Target(const Pop3Settings &settings)
{
    Pop3Target target;
    if (settings.server.trimmed().isEmpty()) {
        // Nowhere to connect; a port field that is no port is told first,
        // as the window always asked for it before trying to connect.
        target.problem = parsePort(settings.port) ? Pop3Result::AddressProblem::NoServer
                                                  : Pop3Result::AddressProblem::Port;
        target.serverProblem.fault = ServerAddressProblem::Fault::NoServer;
        return target;
    }
    const ServerAddress address = parseServerAddress(settings.server, MailProtocol::Pop3);
    target.host = address.host;
    target.implicitTls = address.implicitTls;
    if (!address.ok()) {
        target.problem = Pop3Result::AddressProblem::Server;
        target.serverProblem = address.problem;
    } else if (address.port) {
        target.port = *address.port; // written in the server field, or the scheme's
    } else if (const auto typed = parsePort(settings.port)) {
        target.port = *typed;
    } else {
        target.problem = Pop3Result::AddressProblem::Port;
    }
    return target;
}

void Pop3Session::start()
{
    if (m_started)
        return;
    m_started = true;
    m_state = Pop3State::Greeting;
    m_result = Pop3Result();
    m_logDecoder.reset();

    const Pop3Target where = pop3Target(m_settings);
    if (!where.usable()) {
        // Reported from the event loop, like every other outcome.
        QMetaObject::invokeMethod(this, [this, where] {
            QString why;
            switch (where.problem) {
            case Pop3Result::AddressProblem::None:
            case Pop3Result::AddressProblem::NoServer:
                why = QStringLiteral("No host name or address was given.");
                break;
            case Pop3Result::AddressProblem::Server:
                why = QStringLiteral("\"%1\" cannot be read as a server name or address.")
                          .arg(shortenedForMessage(m_settings.server.trimmed()));
                break;
            case Pop3Result::AddressProblem::Port:
                why = QStringLiteral("\"%1\" is not a valid port: enter a whole number from 1 to 65535.")
                          .arg(m_settings.port);
                break;
            }
            log(QStringLiteral("Could not connect: ") + why);
            m_result.address = where.problem;
            m_result.serverProblem = where.serverProblem;
            m_result.portText = m_settings.port;
            stop(Pop3Outcome::UnusableAddress);
        }, Qt::QueuedConnection);
        return;
    }
    const QString host = where.host;
    const quint16 port = where.port;
    const bool schemeSaysTls = where.implicitTls;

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
    m_known.stlsOfferedBefore = m_settings.stlsOfferedBefore;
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

void Pop3Session::onSocketError(int number, const ConnectionTrouble &trouble)
{
    emit socketErrorLogged(number, trouble);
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
    const Pop3State from = m_state;
    m_known = move.known;
    m_state = move.next;
    for (const QString &line : move.log)
        log(line);
    for (const int value : move.progress)
        emit progressChanged(value);
    m_result.loginUnencrypted = m_known.loginUnencrypted;
    m_result.stlsOffered = m_known.stlsOffered;
    m_result.stlsWithdrawn = m_known.stlsWithdrawn;
    m_result.messageCount = m_known.messageCount;
    m_result.mailboxSize = m_known.mailboxSize;
    if (move.next == Pop3State::Done) {
        m_result.outcome = move.outcome;
        m_result.step = from == Pop3State::Quit ? Pop3State::Done : from;
        m_result.plaintextLoginRefused = move.plaintextLoginRefused;
        m_result.statProblem = move.statProblem;
        m_result.notSent = Pop3Result::NotSent::LineBreak;
        if (move.quitRefused) {
            m_result.quitTrouble = Pop3Outcome::Refused;
            m_result.quitLine = move.serverLine;
        } else {
            m_result.serverLine = move.serverLine;
        }
        finish();
        return;
    }
    // One write for a command line, or for a group (RFC 1939 3, RFC 2449
    // 6.6), so that it leaves in one segment.
    if (!move.send.isEmpty() && !m_channel.send(move.send)) {
        notConnected();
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
        m_result.capabilityList = true;
        stop(Pop3Outcome::Overlong);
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

void Pop3Session::onCutReply(const QByteArray &start, qint64 wholeLength)
{
    // Only a session that does more after STAT awaits lines so.
    if (m_state == Pop3State::AfterStatistics)
        onCutLineAfterStatistics(start, wholeLength);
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

void Pop3Session::onCutLineAfterStatistics(const QByteArray &, qint64)
{
}

bool Pop3Session::sendAfterStatistics(const QByteArray &lines)
{
    m_state = Pop3State::AfterStatistics;
    if (!m_channel.send(lines)) {
        notConnected();
        return false;
    }
    return true;
}

void Pop3Session::notConnected()
{
    log(QStringLiteral("Command not sent: Not connected: nothing was sent."));
    m_result.notSent = Pop3Result::NotSent::NotConnected;
    stop(Pop3Outcome::NotSent);
}

void Pop3Session::onFailure(const ChannelFailure &failure)
{
    // A hang-up, or silence once connected, before the handshake is done is
    // the handshake's failure: the server may not speak TLS there at all.
    const bool duringHandshake =
        handshaking()
        && (failure.kind != ChannelFailure::TimedOut || m_state == Pop3State::Tls
            || m_channel.stateNumber() == SocketDisplay::Connected);
    Pop3Outcome outcome = Pop3Outcome::ConnectionError;
    switch (failure.kind) {
    case ChannelFailure::TimedOut:
        log((duringHandshake ? QStringLiteral("The TLS handshake with the POP3 server did not finish within %1 seconds.")
                             : QStringLiteral("No reply from the POP3 server within %1 seconds."))
                .arg(secondsText(m_settings.replyLimit)));
        outcome = Pop3Outcome::TimedOut;
        m_result.waited = m_settings.replyLimit;
        m_result.duringHandshake = duringHandshake;
        break;
    case ChannelFailure::PeerClosed:
        if (duringHandshake) {
            log(QStringLiteral("The POP3 server closed the connection during the TLS handshake."));
            outcome = Pop3Outcome::Tls;
            m_result.duringHandshake = true;
        } else {
            log(QStringLiteral("The POP3 server closed the connection."));
            outcome = Pop3Outcome::ConnectionClosed;
        }
        break;
    case ChannelFailure::Overlong:
        log(QStringLiteral("The POP3 server sent a line of more than %1 bytes without an end.")
                .arg(Pop3MaxReplyLength));
        outcome = Pop3Outcome::Overlong;
        break;
    case ChannelFailure::SocketError:
        // The error event has logged its own two lines.
        m_result.errorNumber = failure.number;
        m_result.trouble = failure.trouble;
        break;
    case ChannelFailure::Tls:
        // The error event has logged its own two lines; a certificate that
        // failed its checks is for the front end to put to the user.
        outcome = Pop3Outcome::Tls;
        m_result.trouble = failure.trouble;
        m_result.certificateErrors = failure.certificateErrors;
        m_result.certificate = failure.certificate;
        break;
    }
    // The statistics were read and QUIT had gone out: the check did what
    // was asked; what became of QUIT is told beside it.
    if (m_state == Pop3State::Quit && m_result.messageCount >= 0) {
        m_result.quitTrouble = outcome;
        outcome = Pop3Outcome::Checked;
    }
    stop(outcome);
}

// The dialogue stops at the current state: the progress that state sets
// whatever its answer, then the end.
void Pop3Session::stop(Pop3Outcome outcome, const QString &serverLine)
{
    m_result.outcome = outcome;
    m_result.step = m_state;
    if (!serverLine.isEmpty())
        m_result.serverLine = serverLine;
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
