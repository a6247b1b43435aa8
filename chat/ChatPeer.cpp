#include "ChatPeer.h"

#include "ChatCode.h"
#include "IncomingText.h"
#include "net/ChannelServer.h"
#include "net/LineChannel.h"
#include "net/Port.h"
#include "net/ServerAddress.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QSslCipher>
#include <QSslKey>
#include <QTimer>

#include <cerrno>
#include <utility>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A TLS record of the handshake type (RFC 8446 5.1): the first byte of every
// TLS client's first flight.
constexpr char kTlsHandshakeRecord = 0x16;

// TLS, the connection a TLS client's greeting met was no TLS server.
bool saysNotTls(const QString &text)
{
    return text.contains(QLatin1String("wrong version number"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("packet length too long"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("http request"), Qt::CaseInsensitive);
}

} // namespace

ChatPeer::ChatPeer(QObject *parent)
    : QObject(parent)
    , m_server(new ChannelServer(this))
    , m_channel(new LineChannel(nullptr, 0, this))
    , m_handshakeTimer(new QTimer(this))
{
    m_handshakeTimer->setSingleShot(true);
    m_handshakeTimer->setInterval(std::chrono::seconds(10));
    connect(m_handshakeTimer, &QTimer::timeout, this, &ChatPeer::onHandshakeLimit);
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
    dropGuestWatch();
    m_channel->close();
}

void ChatPeer::setEncryption(const std::optional<LocalIdentity> &identity)
{
    if (!identity) {
        m_identity.reset();
        m_ownSha256.clear();
        m_channel->setPeerKeyedTls(std::nullopt);
        return;
    }
    m_identity = std::make_unique<LocalIdentity>(*identity);
    m_ownSha256 = identity->certificate.digest(QCryptographicHash::Sha256);
    m_channel->setPeerKeyedTls(PeerKeyedTls{*identity, {QByteArray(ChatCode::alpn)}});
}

void ChatPeer::setHandshakeLimit(std::chrono::milliseconds limit)
{
    m_handshakeTimer->setInterval(limit);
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
    m_security = {};
    if (m_identity) {
        m_securing = true;
        m_handshakeTimer->start();
        m_channel->connectToHost(m_start.address.host, *port, Transport::ImplicitTls);
    } else {
        m_channel->connectToHost(m_start.address.host, *port);
    }
    setState(State::Connecting);
    return true;
}

void ChatPeer::endChat()
{
    ++m_attempt;
    m_failing = false;
    m_securing = false;
    m_awaitingApproval = false;
    m_held.clear();
    m_handshakeTimer->stop();
    m_exchange.reset();
    dropGuestWatch();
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
    if (m_identity) {
        if (m_state != State::Listening || m_securing) {
            ChannelServer::refuse(descriptor);
            return;
        }
        // Still listening meanwhile: a guest refused leaves the port open.
        m_securing = true;
        m_security = {};
        m_decoder.reset();
        m_watchedGuest = descriptor;
        m_guestWatch = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(m_guestWatch, &QSocketNotifier::activated, this, &ChatPeer::lookAtGuest);
        m_handshakeTimer->start();
        return;
    }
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

// The guest's first byte, looked at without taking it: a TLS handshake
// goes to the channel whole.
void ChatPeer::lookAtGuest()
{
    if (m_failing)
        return;
    char first = 0;
    const ssize_t n = ::recv(int(m_watchedGuest), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    const qintptr guest = m_watchedGuest;
    delete m_guestWatch;
    m_guestWatch = nullptr;
    m_watchedGuest = -1;
    if (n <= 0) {
        ::close(int(guest));
        failSecuring(ChatSecureFailure::PeerLeft);
        return;
    }
    if (first != kTlsHandshakeRecord) {
        ChannelServer::refuse(guest);
        failSecuring(ChatSecureFailure::PlainGuest);
        return;
    }
    if (!m_channel->adoptDescriptor(guest, *m_identity)) {
        ChannelServer::refuse(guest);
        failSecuring(ChatSecureFailure::PeerLeft);
    }
    // Then connected() once the handshake is done, or socketError().
}

void ChatPeer::dropGuestWatch()
{
    if (!m_guestWatch)
        return;
    delete m_guestWatch;
    m_guestWatch = nullptr;
    ChannelServer::refuse(m_watchedGuest);
    m_watchedGuest = -1;
}

// TLS is up. With a Tavrin peer the code exchange runs first; with any other
// the chat is online at once.
void ChatPeer::onSecured()
{
    m_security.encrypted = true;
    m_security.protocol = QStringLiteral("TLS 1.3");
    const QSslCertificate certificate = m_channel->peerCertificate();
    if (!certificate.isNull()) {
        m_security.peerCertificate = certificate;
        m_security.peerSha256 = certificate.digest(QCryptographicHash::Sha256);
    }
    const QSslKey peerKey = certificate.publicKey();
    if (!peerKey.isNull() && peerKey.algorithm() == QSsl::Rsa && peerKey.length() < 2048) {
        failSecuring(ChatSecureFailure::WeakPeerKey, QString::number(peerKey.length()));
        return;
    }
    // No authority vouches for a chat key, but a certificate whose own
    // maker dated it over, or not begun, is not one to chat with: an old
    // key taken out of use, or a clock far off.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!certificate.isNull() && certificate.expiryDate().isValid() && certificate.expiryDate() < now) {
        failSecuring(ChatSecureFailure::PeerCertificateExpired,
                     certificate.expiryDate().toUTC().toString(Qt::ISODate));
        return;
    }
    if (!certificate.isNull() && certificate.effectiveDate().isValid() && certificate.effectiveDate() > now) {
        failSecuring(ChatSecureFailure::PeerCertificateNotYetValid,
                     certificate.effectiveDate().toUTC().toString(Qt::ISODate));
        return;
    }
    if (m_channel->negotiatedProtocol() == ChatCode::alpn && !m_security.peerSha256.isEmpty()) {
        QByteArray random(ChatCode::randomLength, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()),
                                              random.size() / qsizetype(sizeof(quint32)));
        m_exchange = std::make_unique<ChatCode::Exchange>(
            m_role == Role::Host ? ChatCode::Role::Host : ChatCode::Role::Guest, m_ownSha256,
            m_security.peerSha256, random);
        m_channel->send(m_exchange->start());
        return;
    }
    secured({});
}

QString ChatPeer::peerAddress() const
{
    return m_channel->isConnected() ? m_channel->peerAddress() : QString();
}

void ChatPeer::approve()
{
    if (!m_awaitingApproval || m_failing)
        return;
    m_awaitingApproval = false;
    goOnline(std::exchange(m_held, {}));
}

void ChatPeer::reject()
{
    if (m_awaitingApproval)
        failSecuring(ChatSecureFailure::Declined);
}

// Secured and, with a Tavrin peer, the code known: online, or first the
// user's word on the peer's key.
void ChatPeer::secured(const QByteArray &leftover)
{
    m_handshakeTimer->stop();
    if (!m_approvalAsked) {
        goOnline(leftover);
        return;
    }
    m_awaitingApproval = true;
    m_held = leftover;
    emit approvalNeeded();
}

void ChatPeer::goOnline(const QByteArray &leftover)
{
    m_handshakeTimer->stop();
    m_securing = false;
    m_channel->enableKeepAlive(m_keepAlive);
    if (m_role == Role::Host) {
        m_server->close();
        setState(State::Online);
        emit onlineAsHost();
    } else {
        setState(State::Online);
        emit onlineAsGuest();
    }
    if (!leftover.isEmpty() && m_state == State::Online)
        onPiece(leftover);
}

// Ended from the event loop, never inside the socket's own signal: the TLS
// library still works on the connection while it reports a failed
// handshake, and closing it there pulls the connection from under it.
// Meanwhile nothing more is taken from the connection.
void ChatPeer::failSecuring(ChatSecureFailure why, const QString &detail)
{
    if (m_failing)
        return;
    m_failing = true;
    m_awaitingApproval = false;
    m_held.clear();
    m_handshakeTimer->stop();
    m_exchange.reset();
    QMetaObject::invokeMethod(this, [this, why, detail, attempt = m_attempt] {
        if (attempt != m_attempt || !m_failing)
            return; // ended or started anew meanwhile
        m_failing = false;
        m_securing = false;
        dropGuestWatch();
        closeConnection();
        if (m_role == Role::Host) {
            // The listening socket was never closed: the next guest is welcome.
            emit guestRefused(why, detail);
            return;
        }
        setState(State::Idle);
        emit securingFailed(why, detail);
    }, Qt::QueuedConnection);
}

void ChatPeer::onHandshakeLimit()
{
    if (!m_securing || m_failing)
        return;
    // A host that heard nothing from its guest met a plain peer waiting for
    // its user to type; a guest that heard no TLS in time, a plain host
    // (which never answers a handshake).
    if (m_guestWatch)
        failSecuring(ChatSecureFailure::PlainGuest);
    else if (m_role == Role::Guest && !m_channel->isEncrypted())
        failSecuring(ChatSecureFailure::HostNotEncrypted);
    else
        failSecuring(ChatSecureFailure::TimedOut);
}

void ChatPeer::onConnected()
{
    if (m_failing)
        return;
    if (m_securing) {
        onSecured();
        return;
    }
    if (m_state != State::Connecting)
        return;
    m_channel->enableKeepAlive(m_keepAlive);
    setState(State::Online);
    emit onlineAsGuest();
}

void ChatPeer::onPiece(const QByteArray &piece)
{
    if (m_failing)
        return;
    if (m_exchange) {
        const QByteArray answer = m_exchange->feed(piece);
        if (m_exchange->failed()) {
            failSecuring(ChatSecureFailure::ExchangeFailed);
            return;
        }
        if (!answer.isEmpty())
            m_channel->send(answer);
        if (!m_exchange->done())
            return;
        m_security.code = m_exchange->code();
        const QByteArray leftover = m_exchange->leftover();
        m_exchange.reset();
        secured(leftover);
        return;
    }
    if (m_awaitingApproval) {
        // Kept for when the user says yes, within what could be shown.
        m_held += piece;
        if (m_shownTail > 0 && m_held.size() > 8 * m_shownTail)
            m_held.remove(0, m_held.size() - 8 * m_shownTail);
        return;
    }
    if (m_securing)
        return; // nothing is chat text before the chat is secured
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
    if (m_failing)
        return;
    if (m_securing) {
        failSecuring(ChatSecureFailure::PeerLeft);
        return;
    }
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
    if (m_failing)
        return;
    if (m_securing) {
        switch (trouble.error) {
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            failSecuring(m_role == Role::Guest && saysNotTls(trouble.systemText) ? ChatSecureFailure::HostNotEncrypted
                                                                                  : ChatSecureFailure::HandshakeFailed,
                         trouble.systemText);
            return;
        case QAbstractSocket::RemoteHostClosedError:
            failSecuring(ChatSecureFailure::PeerLeft, trouble.systemText);
            return;
        default:
            // Contacting the host failed before any TLS: as a plain chat.
            if (m_role == Role::Host || m_channel->isEncrypted()) {
                failSecuring(ChatSecureFailure::PeerLeft, trouble.systemText);
                return;
            }
            m_securing = false;
            m_handshakeTimer->stop();
            break;
        }
    }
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
    if (m_role == Role::Host)
        dropGuestWatch();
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
