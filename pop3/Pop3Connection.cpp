#include "Pop3Connection.h"

#include "Pop3Listing.h"
#include "Pop3Protocol.h"
#include "net/Port.h"
#include "net/SocketNames.h"

#include <QPointer>

namespace {

QString secondsText(std::chrono::milliseconds limit)
{
    return QString::number(limit.count() / 1000.0);
}

} // namespace

Pop3Connection::Pop3Connection(const Pop3Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_channel(&pop3ReplyLength, Pop3MaxReplyLength)
{
    qRegisterMetaType<Pop3Result>();
    m_channel.setTlsTrust(m_settings.tlsTrust);
    connect(&m_channel, &LineChannel::connected, this, &Pop3Connection::onConnected);
    connect(&m_channel, &LineChannel::encrypted, this, &Pop3Connection::onEncrypted);
    connect(&m_channel, &LineChannel::pieceReceived, this, &Pop3Connection::onPiece);
    connect(&m_channel, &LineChannel::peerClosed, this, &Pop3Connection::onPeerClosed);
    connect(&m_channel, &LineChannel::socketError, this, &Pop3Connection::onSocketError);
    connect(&m_channel, &LineChannel::allWritten, this, &Pop3Connection::onAllWritten);
    connect(&m_channel, &LineChannel::replyReceived, this, &Pop3Connection::onReply);
    connect(&m_channel, &LineChannel::replyCut, this, &Pop3Connection::onCutReply);
    connect(&m_channel, &LineChannel::failed, this, &Pop3Connection::onFailure);
}

Pop3Connection::~Pop3Connection() = default;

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

void Pop3Connection::start()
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
    m_result.host = where.host;
    m_result.port = where.port;
    m_transport = resolveTransport(m_settings.security, where.port, where.implicitTls);
    // Left to Automatic on a plain port, the connection is still secured
    // where the server offers STLS, so the password does not go in the
    // clear to a server that could have taken it over TLS.
    const bool opportunistic =
        m_transport == Transport::Plain && m_settings.security == SecurityChoice::Automatic;
    m_known = Pop3Known();
    m_known.user = m_settings.user;
    m_known.password = m_settings.password;
    m_known.stlsWanted = m_transport == Transport::StartTls || opportunistic;
    m_known.plainIfNoStls = opportunistic;
    m_known.secured = m_transport == Transport::ImplicitTls;
    m_known.stlsOfferedBefore = m_settings.stlsOfferedBefore;
    m_channel.connectToHost(where.host, where.port, opportunistic ? Transport::StartTls : m_transport);
    // The limit covers connecting (and an implicit TLS handshake) and the
    // greeting together.
    awaitOwn(Pop3State::Greeting);
}

// ----- Socket events: the status log ------------------------------------

void Pop3Connection::logSocketState()
{
    if (m_logSocketStatus)
        emit logLine(QStringLiteral("Socket State: \t") + SocketDisplay::stateName(m_channel.stateNumber()), true);
}

void Pop3Connection::logEnding(const QString &text)
{
    emit endingLogged(text);
    log(text);
}

void Pop3Connection::onConnected()
{
    logSocketState();
}

void Pop3Connection::onEncrypted()
{
    m_secured = true;
    log(QStringLiteral("Connection secured with ") + m_channel.cipherDescription());
    if (m_state == Pop3State::Tls) {
        m_channel.cancelAwait();
        carryOut(pop3Secured(m_known));
    }
}

void Pop3Connection::onPiece(const QByteArray &piece)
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

void Pop3Connection::onPeerClosed()
{
    logSocketState();
}

void Pop3Connection::onSocketError(int number, const ConnectionTrouble &trouble)
{
    emit socketErrorLogged(number, trouble);
    logSocketState();
}

void Pop3Connection::onAllWritten()
{
    if (m_logSocketStatus)
        log(QStringLiteral("Send Complete"));
    logSocketState();
}

// ----- The table's moves ------------------------------------------------

void Pop3Connection::carryOut(const Pop3Move &move)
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
    if (move.next == Pop3State::Done) {
        m_result.outcome = move.outcome;
        m_result.step = from == Pop3State::Quit ? Pop3State::Done : from;
        m_result.plaintextLoginRefused = move.plaintextLoginRefused;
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
    if (move.startTls)
        m_channel.startTls();
    if (move.loggedIn) {
        m_ready = true;
        m_awaited.clear();
        m_next = 0;
        emit ready(m_known.capabilities);
        return;
    }
    // The handshake after STLS must end within the limit too: encrypted()
    // or a failure, whichever comes first.
    awaitOwn(move.next);
}

void Pop3Connection::awaitOwn(Pop3State state)
{
    // CAPA's answer is one status line and, after +OK, lines up to "."
    // (RFC 2449 5), within one bound.
    const bool capa = state == Pop3State::Capa || state == Pop3State::CapaSecured;
    Pop3Command awaited = capa                         ? Pop3Command::multi(QByteArrayLiteral("CAPA"), state)
                          : state == Pop3State::Quit ? Pop3Command::quit()
                                                     : Pop3Command::single({}, state);
    if (capa)
        awaited.maxBytes = Pop3MaxReplyLength;
    m_awaited = {awaited};
    m_next = 0;
    m_reading = Reading();
    m_reading.deadline = QDeadlineTimer(m_settings.replyLimit);
    awaitHead();
}

void Pop3Connection::onOwnAnswer(const QByteArray &status, const QList<QByteArray> &lines)
{
    carryOut(pop3Move(m_state, Pop3Reply::of(status, lines), m_known));
}

// ----- The job's commands and the one reader of answers -----------------

bool Pop3Connection::send(const QList<Pop3Command> &commands)
{
    if (m_finished || !m_ready || commands.isEmpty())
        return false;
    for (const QString &line : pop3CommandLog(commands))
        log(line);
    const bool idle = m_next >= m_awaited.size();
    if (idle) {
        m_awaited.clear();
        m_next = 0;
        m_state = commands.front().step;
    }
    // What is awaited is only ever what went out: an answer never waits
    // for a command that was not sent.
    if (!m_channel.send(pop3Wire(commands))) {
        notConnected();
        return false;
    }
    m_awaited += commands;
    if (idle) {
        m_reading = Reading();
        m_reading.deadline = QDeadlineTimer(m_settings.replyLimit);
        awaitHead();
    }
    return true;
}

void Pop3Connection::quit()
{
    if (!m_finished)
        carryOut(pop3Quit(m_known));
}

void Pop3Connection::abandon()
{
    if (m_finished)
        return;
    m_result.outcome = Pop3Outcome::Checked;
    m_result.step = m_state;
    finish();
}

bool Pop3Connection::headIsOwn() const
{
    return !m_ready || head().isQuit();
}

void Pop3Connection::awaitHead()
{
    const Pop3Command &command = head();
    m_state = command.step;
    // One limit for each whole answer: what is left of it for each line.
    m_channel.awaitReply(std::chrono::milliseconds(std::max<qint64>(0, m_reading.deadline.remainingTime())),
                         m_reading.inLines && command.cutLongLines ? LineChannel::Overlong::Cut
                                                                   : LineChannel::Overlong::Fail);
}

Pop3Command Pop3Connection::takeHead()
{
    const Pop3Command command = head();
    ++m_next;
    m_reading = Reading();
    // Replies come in the order of the commands (RFC 2449 6.6): a line
    // already received is the next one's answer, within its own limit.
    m_reading.deadline = QDeadlineTimer(m_settings.replyLimit);
    return command;
}

void Pop3Connection::awaitNextUnlessDone()
{
    if (m_finished || m_next >= m_awaited.size() || m_channel.awaiting())
        return;
    awaitHead();
}

void Pop3Connection::onReply(const QByteArray &bytes)
{
    if (m_finished || m_next >= m_awaited.size())
        return;
    const QByteArray line = bytes.chopped(2); // without its CRLF
    const bool own = headIsOwn();
    const QPointer<Pop3Connection> alive = this;
    if (!m_reading.inLines) {
        // A copy: a job that ends the connection from its handler lets the
        // awaited commands go.
        const Pop3Command command = head();
        if (command.multiLine && pop3ReplyStatus(QString::fromUtf8(line)) == Pop3Status::Ok) {
            m_reading.inLines = true;
            m_reading.status = line;
            m_reading.bytes = bytes.size();
            if (!own) {
                emit statusReceived(command, line, true);
                if (!alive)
                    return;
            }
            awaitNextUnlessDone();
            return;
        }
        // The whole answer in one line.
        const Pop3Command answered = takeHead();
        if (own) {
            onOwnAnswer(line, {});
            return;
        }
        emit statusReceived(answered, line, false);
        if (alive)
            awaitNextUnlessDone();
        return;
    }
    if (line == ".") {
        const QByteArray status = m_reading.status;
        const QList<QByteArray> lines = m_reading.lines;
        const Pop3Command answered = takeHead();
        if (own) {
            onOwnAnswer(status, lines);
            return;
        }
        emit answerEnded(answered);
        if (alive)
            awaitNextUnlessDone();
        return;
    }
    const Pop3Command command = head();
    m_reading.bytes += bytes.size();
    if (command.maxBytes > 0 && m_reading.bytes > command.maxBytes) {
        if (command.word() == "CAPA") {
            logEnding(QStringLiteral("The POP3 server sent a capability list of more than %1 bytes.")
                    .arg(command.maxBytes));
            m_result.capabilityList = true;
        } else {
            logEnding(QStringLiteral("The POP3 server sent an answer to %1 of more than %2 bytes.")
                    .arg(QString::fromLatin1(command.word()))
                    .arg(command.maxBytes));
        }
        stop(Pop3Outcome::Overlong);
        return;
    }
    if (own) {
        m_reading.lines << unstuffedLine(line);
        awaitHead();
        return;
    }
    emit answerLine(command, unstuffedLine(line), bytes.size());
    if (alive)
        awaitNextUnlessDone();
}

void Pop3Connection::onCutReply(const QByteArray &start, qint64 wholeLength)
{
    // Awaited so only inside the answer of a command with cutLongLines.
    if (m_finished || m_next >= m_awaited.size() || !m_reading.inLines || headIsOwn())
        return;
    const QPointer<Pop3Connection> alive = this;
    const bool stuffed = start.startsWith('.');
    const Pop3Command command = head();
    emit answerLineCut(command, unstuffedLine(start), wholeLength - (stuffed ? 1 : 0), wholeLength);
    if (alive)
        awaitNextUnlessDone();
}

// ----- The end ----------------------------------------------------------

bool Pop3Connection::handshaking() const
{
    if (m_state == Pop3State::Tls)
        return true;
    return m_state == Pop3State::Greeting && m_transport == Transport::ImplicitTls && !m_secured;
}

void Pop3Connection::notConnected()
{
    logEnding(QStringLiteral("Command not sent: Not connected: nothing was sent."));
    m_result.notSent = Pop3Result::NotSent::NotConnected;
    stop(Pop3Outcome::NotSent);
}

void Pop3Connection::onFailure(const ChannelFailure &failure)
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
        logEnding((duringHandshake ? QStringLiteral("The TLS handshake with the POP3 server did not finish within %1 seconds.")
                             : QStringLiteral("No reply from the POP3 server within %1 seconds."))
                .arg(secondsText(m_settings.replyLimit)));
        outcome = Pop3Outcome::TimedOut;
        m_result.waited = m_settings.replyLimit;
        m_result.duringHandshake = duringHandshake;
        break;
    case ChannelFailure::PeerClosed:
        if (duringHandshake) {
            logEnding(QStringLiteral("The POP3 server closed the connection during the TLS handshake."));
            outcome = Pop3Outcome::Tls;
            m_result.duringHandshake = true;
        } else {
            logEnding(QStringLiteral("The POP3 server closed the connection."));
            outcome = Pop3Outcome::ConnectionClosed;
        }
        break;
    case ChannelFailure::Overlong:
        logEnding(QStringLiteral("The POP3 server sent a line of more than %1 bytes without an end.")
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
    // The job was done and QUIT had gone out: what became of QUIT is told
    // beside what the job read.
    if (m_state == Pop3State::Quit) {
        m_result.quitTrouble = outcome;
        outcome = Pop3Outcome::Checked;
    }
    stop(outcome);
}

// The dialogue stops at the current step: the progress that step sets
// whatever its answer, then the end.
void Pop3Connection::stop(Pop3Outcome outcome, const QString &serverLine)
{
    if (m_finished)
        return;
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

void Pop3Connection::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_state = Pop3State::Done;
    m_awaited = {};
    m_next = 0;
    m_reading = Reading();
    m_channel.close();
    emit progressChanged(0);
    emit ended(m_result);
}
