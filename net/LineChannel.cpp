#include "LineChannel.h"

#include "SocketNames.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>

namespace {

// A local close lets queued data drain, but never for longer than this.
constexpr int kDrainLimitMs = 5000;

} // namespace

LineChannel::LineChannel(Framer framer, qsizetype maxReplyLength, QObject *parent)
    : QObject(parent)
    , m_framer(framer)
    , m_maxReply(maxReplyLength)
{
    qRegisterMetaType<ChannelFailure>();
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        ChannelFailure failure;
        failure.kind = ChannelFailure::TimedOut;
        failure.wasConnected = m_connected;
        failure.partial = m_buffer;
        fail(failure);
    });
}

LineChannel::~LineChannel()
{
    close();
}

void LineChannel::attach(QSslSocket *socket)
{
    m_socket = socket;
    m_buffer.clear();
    m_awaiting = false;
    m_connected = false;
    m_ended = false;
    m_inError = false;
    m_tlsPending = false;
    m_endReason = ChannelFailure();

    // Socket signals are taken through the event loop, so no outcome ever
    // reaches a session from inside one of its own calls, and a socket that
    // has since been let go is ignored.
    const QPointer<QSslSocket> guard = socket;
    auto mine = [this, guard] { return guard && guard == m_socket; };
    connect(socket, &QSslSocket::connected, this, [this, mine] {
        if (!mine())
            return;
        if (m_security == Security::ImplicitTls)
            return; // connected once the handshake is done
        m_connected = true;
        emit connected();
    }, Qt::QueuedConnection);
    connect(socket, &QSslSocket::encrypted, this, [this, mine] { if (mine()) onEncrypted(); }, Qt::QueuedConnection);
    connect(socket, &QSslSocket::readyRead, this, [this, mine] { if (mine()) onReadyRead(); }, Qt::QueuedConnection);
    connect(socket, &QSslSocket::disconnected, this, [this, mine] { if (mine()) onDisconnected(); },
            Qt::QueuedConnection);
    connect(socket, &QSslSocket::errorOccurred, this,
            [this, mine](QAbstractSocket::SocketError error) { if (mine()) onError(error); }, Qt::QueuedConnection);
    connect(socket, &QSslSocket::bytesWritten, this, [this, mine] {
        if (mine() && m_socket->bytesToWrite() == 0)
            emit allWritten();
    }, Qt::QueuedConnection);
    // Certificate errors must be answered inside the signal, before the
    // handshake goes on.
    connect(socket, &QSslSocket::sslErrors, this, &LineChannel::onSslErrors, Qt::DirectConnection);
}

void LineChannel::configureTls()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QList<QSslCertificate> roots = configuration.caCertificates();
    roots += m_trust.extraRoots;
    configuration.setCaCertificates(roots);
    m_socket->setSslConfiguration(configuration);
    m_socket->setPeerVerifyName(m_host);
}

void LineChannel::connectToHost(const QString &host, quint16 port, Security security)
{
    close();
    m_host = host;
    m_port = port;
    m_security = security;
    attach(new QSslSocket(this));
    if (security == Security::ImplicitTls) {
        configureTls();
        m_tlsPending = true;
        m_socket->connectToHostEncrypted(host, port);
    } else {
        m_socket->connectToHost(host, port);
    }
}

bool LineChannel::adoptDescriptor(qintptr descriptor)
{
    close();
    m_security = Security::Plain;
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return false;
    }
    attach(socket);
    m_connected = true;
    m_host = socket->peerAddress().toString();
    m_port = socket->peerPort();
    // Bytes or a hang-up that came with the connection still reach us.
    QMetaObject::invokeMethod(this, [this, guard = QPointer<QSslSocket>(socket)] {
        if (!guard || guard != m_socket)
            return;
        if (guard->bytesAvailable() > 0)
            onReadyRead();
        if (guard->state() == QAbstractSocket::UnconnectedState && !m_ended)
            onDisconnected();
    }, Qt::QueuedConnection);
    return true;
}

void LineChannel::startTls()
{
    if (!m_socket || !m_connected)
        return;
    configureTls();
    // RFC 3207 4.2 / RFC 2595 4: nothing received before the handshake may
    // be taken as said over TLS.
    m_buffer.clear();
    m_tlsPending = true;
    m_socket->startClientEncryption();
}

void LineChannel::onEncrypted()
{
    m_tlsPending = false;
    const bool first = !m_connected;
    m_connected = true;
    emit encrypted();
    if (first)
        emit connected();
}

void LineChannel::onSslErrors(const QList<QSslError> &errors)
{
    const QSslCertificate certificate = m_socket->peerCertificate();
    const QByteArray fingerprint = certificate.digest(QCryptographicHash::Sha256);
    for (const TlsTrust::Exception &exception : std::as_const(m_trust.exceptions)) {
        if (!certificate.isNull() && exception.sha256 == fingerprint
            && exception.host.compare(m_host, Qt::CaseInsensitive) == 0) {
            m_socket->ignoreSslErrors(errors);
            return;
        }
    }
    m_endReason.certificateErrors = errors;
    m_endReason.certificate = certificate;
}

bool LineChannel::send(const QByteArray &bytes)
{
    if (!isConnected())
        return false;
    if (bytes.isEmpty())
        return true;
    return m_socket->write(bytes) == bytes.size();
}

void LineChannel::onReadyRead()
{
    const QByteArray piece = m_socket->readAll();
    if (piece.isEmpty())
        return;
    if (m_framer && m_buffer.size() <= m_maxReply) {
        // Past the longest reply there is nothing worth keeping: what a
        // flooding server sends beyond it is dropped, so memory stays bounded.
        m_buffer += piece;
    }
    emit pieceReceived(piece);
    if (m_awaiting)
        deliver();
}

void LineChannel::onDisconnected()
{
    if (m_ended)
        return;
    m_ended = true;
    m_connected = false;
    if (!m_inError) {
        m_endReason.kind = ChannelFailure::PeerClosed;
        m_endReason.description = QStringLiteral("The other side closed the connection.");
        emit peerClosed();
    }
    deliver();
}

void LineChannel::onError(QAbstractSocket::SocketError error)
{
    // The peer hanging up is the disconnected signal, not a failure.
    if (error == QAbstractSocket::RemoteHostClosedError && !m_tlsPending)
        return;
    if (m_ended && m_inError)
        return;
    const bool wasConnected = m_connected;
    m_inError = true;
    m_ended = true;
    m_connected = false;
    // A connection that never came up (refused, no route) failed before any
    // handshake, even when TLS was to follow at once.
    const bool tls = (m_tlsPending && (m_connected || error == QAbstractSocket::RemoteHostClosedError))
                     || error == QAbstractSocket::SslHandshakeFailedError
                     || error == QAbstractSocket::SslInvalidUserDataError
                     || error == QAbstractSocket::SslInternalError;
    m_endReason.kind = tls ? ChannelFailure::Tls : ChannelFailure::SocketError;
    m_endReason.number = SocketDisplay::errorNumber(error);
    m_endReason.wasConnected = wasConnected;
    m_endReason.description = tls && error == QAbstractSocket::RemoteHostClosedError
                                  ? QStringLiteral("The server closed the connection during the TLS handshake.")
                                  : SocketDisplay::describeError(error, m_host, m_socket->errorString());
    emit socketError(m_endReason.number, m_endReason.description);
    deliver();
}

void LineChannel::awaitReply(std::chrono::milliseconds limit)
{
    m_awaiting = true;
    m_deadline.start(limit);
    if (m_deliveryPosted)
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(this, [this] {
        m_deliveryPosted = false;
        deliver();
    }, Qt::QueuedConnection);
}

void LineChannel::cancelAwait()
{
    m_awaiting = false;
    m_deadline.stop();
}

void LineChannel::deliver()
{
    if (!m_awaiting || !m_framer)
        return;
    if (const qsizetype length = m_framer(m_buffer); length > 0) {
        const QByteArray reply = m_buffer.left(length);
        m_buffer.remove(0, length);
        cancelAwait();
        emit replyReceived(reply);
        return;
    }
    if (m_buffer.size() > m_maxReply) {
        ChannelFailure failure;
        failure.kind = ChannelFailure::Overlong;
        failure.wasConnected = true;
        failure.partial = m_buffer.left(m_maxReply);
        fail(failure);
        return;
    }
    if (m_ended) {
        ChannelFailure failure = m_endReason;
        failure.partial = m_buffer;
        fail(failure);
    }
}

void LineChannel::fail(ChannelFailure failure)
{
    if (!m_awaiting)
        return;
    cancelAwait();
    emit failed(failure);
}

void LineChannel::close()
{
    cancelAwait();
    m_connected = false;
    m_tlsPending = false;
    if (!m_socket)
        return;
    QSslSocket *socket = m_socket;
    m_socket = nullptr;
    m_inError = false;
    disconnect(socket, nullptr, this, nullptr);
    // The socket outlives us while it drains what was queued (a QUIT, a
    // last chat line), then lets itself go.
    socket->setParent(nullptr);
    // Nothing can be queued before the connection is up, and a socket whose
    // attempt fails later never reports "disconnected": let it go now.
    if (socket->state() == QAbstractSocket::UnconnectedState || socket->state() == QAbstractSocket::HostLookupState
        || socket->state() == QAbstractSocket::ConnectingState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kDrainLimitMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
}

bool LineChannel::isConnected() const
{
    return m_socket && m_connected && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool LineChannel::isEncrypted() const
{
    return m_socket && m_socket->isEncrypted();
}

int LineChannel::stateNumber() const
{
    if (m_inError)
        return SocketDisplay::ErrorState;
    if (!m_socket)
        return SocketDisplay::Closed;
    return SocketDisplay::stateNumber(m_socket->state());
}

QString LineChannel::localAddress() const
{
    return m_socket ? m_socket->localAddress().toString() : QString();
}

QString LineChannel::peerAddress() const
{
    return m_socket ? m_socket->peerAddress().toString() : QString();
}

quint16 LineChannel::peerPort() const
{
    return m_socket ? m_socket->peerPort() : 0;
}

qint64 LineChannel::bytesToWrite() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

QString LineChannel::cipherDescription() const
{
    if (!isEncrypted())
        return {};
    const QSslCipher cipher = m_socket->sessionCipher();
    return cipher.protocolString() + QStringLiteral(", ") + cipher.name();
}
