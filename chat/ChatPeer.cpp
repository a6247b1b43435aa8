#include "ChatPeer.h"

#include "IncomingText.h"
#include "net/ChannelServer.h"
#include "net/LineChannel.h"
#include "net/Port.h"
#include "net/ServerAddress.h"

#include <QHostAddress>

ChatPeer::ChatPeer(QObject *parent)
    : QObject(parent)
    , m_server(new ChannelServer(this))
    , m_channel(new LineChannel(nullptr, 0, this))
{
    // Handled directly: the server closes inside the hand-over, which ends
    // its accept loop, and guests still queued behind the first are reset
    // with the listening socket.
    connect(m_server, &ChannelServer::incoming, this, &ChatPeer::takeGuest);
    connect(m_channel, &LineChannel::connected, this, &ChatPeer::onConnected);
    connect(m_channel, &LineChannel::pieceReceived, this, &ChatPeer::onPiece);
    connect(m_channel, &LineChannel::peerClosed, this, &ChatPeer::onPeerClosed);
    connect(m_channel, &LineChannel::socketError, this, &ChatPeer::onSocketError);
}

ChatPeer::~ChatPeer()
{
    // Whoever listens may be half destroyed already (a window closing).
    blockSignals(true);
    m_server->close();
    m_channel->close();
}

bool ChatPeer::listen(const QString &portText)
{
    endChat();
    m_role = Role::Host;
    m_start = {};
    m_start.portText = portText;
    const auto port = parsePort(portText);
    if (!port) {
        m_start.outcome = ChatStart::InvalidPort;
        return false;
    }
    return startListening(*port);
}

bool ChatPeer::startListening(quint16 port)
{
    m_port = port;
    m_start.port = port;
    if (!m_server->listen(QHostAddress::Any, port)) {
        m_start.errorNumber = int(m_server->serverError());
        m_start.trouble.what = ConnectionTrouble::What::SocketError;
        m_start.trouble.error = m_server->serverError();
        m_start.trouble.systemText = m_server->errorString();
        switch (m_server->serverError()) {
        case QAbstractSocket::AddressInUseError:
            m_start.outcome = ChatStart::PortInUse;
            break;
        case QAbstractSocket::SocketAccessError:
            m_start.outcome = ChatStart::ListenNotPermitted;
            break;
        default:
            m_start.outcome = ChatStart::CannotListen;
            break;
        }
        setState(State::Idle);
        return false;
    }
    setState(State::Listening);
    return true;
}

bool ChatPeer::connectTo(const QString &host, const QString &portText)
{
    endChat();
    m_role = Role::Guest;
    m_start = {};
    m_start.portText = portText;
    m_start.host = host;
    const auto port = parsePort(portText);
    if (!port) {
        m_start.outcome = ChatStart::InvalidPort;
        return false;
    }
    m_start.port = *port;
    if (host.trimmed().isEmpty()) {
        m_start.outcome = ChatStart::NoHost;
        return false;
    }
    // A name, an IPv4 address, or an IPv6 address bare or in brackets (the
    // form a URL gives it, RFC 3986 section 3.2.2).
    m_start.address = parseChatHost(host);
    if (!m_start.address.ok()) {
        m_start.outcome = ChatStart::BadHost;
        return false;
    }
    m_decoder.reset();
    m_channel->connectToHost(m_start.address.host, *port);
    setState(State::Connecting);
    return true;
}

void ChatPeer::endChat()
{
    m_server->close();
    closeConnection();
    setState(State::Idle);
}

bool ChatPeer::send(const QString &nick, const QString &line)
{
    m_refusal = Refusal::None;
    if (m_state != State::Online) {
        m_refusal = Refusal::NotOnline;
        return false;
    }
    const QByteArray bytes = (nick + QStringLiteral(":  ") + line).toUtf8();
    // Whole lines only: half a line would run into the next one on the
    // peer's screen.
    if (m_channel->bytesToWrite() + bytes.size() > sendQueueLimit) {
        m_refusal = Refusal::PeerNotReading;
        return false;
    }
    if (!m_channel->send(bytes)) {
        m_refusal = Refusal::NotOnline;
        return false;
    }
    return true;
}

void ChatPeer::takeGuest(qintptr descriptor)
{
    if (m_state != State::Listening || !m_channel->adoptDescriptor(descriptor)) {
        // Busy with a guest, or the connection could not be taken over: the
        // caller learns at once instead of talking to nobody.
        ChannelServer::refuse(descriptor);
        return;
    }
    m_server->close();
    m_decoder.reset();
    m_channel->enableKeepAlive(m_keepAlive);
    setState(State::Online);
    emit onlineAsHost();
}

void ChatPeer::onConnected()
{
    if (m_state != State::Connecting)
        return;
    m_channel->enableKeepAlive(m_keepAlive);
    setState(State::Online);
    emit onlineAsGuest();
}

void ChatPeer::onPiece(const QByteArray &piece)
{
    const qsizetype from = m_shownTail > 0 ? shownTailStart(piece, m_shownTail) : 0;
    if (from > 0) {
        // What was held back belongs to the part that is skipped.
        m_decoder.reset();
    }
    const QString text = m_decoder.decode(from > 0 ? piece.sliced(from) : piece);
    if (!text.isEmpty())
        emit textReceived(text);
}

void ChatPeer::onPeerClosed()
{
    if (m_state != State::Online)
        return;
    flushUnfinished();
    closeConnection();
    if (m_role == Role::Guest) {
        setState(State::Idle);
        emit hostLeft();
        return;
    }
    const bool listeningAgain = startListening(m_port);
    emit guestLeft(listeningAgain);
}

void ChatPeer::onSocketError(int number, const ConnectionTrouble &trouble)
{
    if (m_state == State::Idle)
        return;
    if (m_state == State::Online) {
        flushUnfinished();
        emit connectionLost(trouble);
        if (m_state != State::Online)
            return; // ended meanwhile by whoever heard it
        // The guest is gone as surely as if it had hung up: its slot is
        // free for the next one.
        if (m_role == Role::Host) {
            closeConnection();
            const bool listeningAgain = startListening(m_port);
            emit guestLeft(listeningAgain);
            return;
        }
    }
    m_server->close();
    closeConnection();
    setState(State::Idle);
    emit connectionFailed(number, trouble);
}

// The start of a character that the peer never finished is shown for what
// it is (U+FFFD) rather than dropped.
void ChatPeer::flushUnfinished()
{
    const QByteArray unfinished = m_decoder.pending();
    m_decoder.reset();
    if (!unfinished.isEmpty())
        emit textReceived(QString::fromUtf8(unfinished));
}

void ChatPeer::closeConnection()
{
    m_channel->close();
    m_decoder.reset();
}

void ChatPeer::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}
