#include "LineChannel.h"

#include "KeepAlive.h"

#include "SocketNames.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <sys/ioctl.h>
#if __has_include(<linux/sockios.h>)
#include <linux/sockios.h>
#endif

namespace {

// A local close lets queued data drain, but never for longer than this.
constexpr int kDrainLimitMs = 5000;

// A send larger than a piece goes to the socket a piece at a time, keeping
// at most a window's worth in the socket's (and TLS's) buffers.
constexpr qsizetype kWritePiece = 64 * 1024;
constexpr qint64 kWriteWindow = 256 * 1024;

// How often the system's queue is looked at while a large send goes out.
constexpr int kDrainPollMs = 100;

} // namespace

// A socket event is handled at once, in the socket's own signal, which saves
// a turn of the event loop per reply. Only when it comes from inside one of
// our own calls (a write that fails at once, a connect refused at once), or
// while an earlier event still waits, it goes through the event loop: no
// outcome ever reaches a session inside its own call, and events keep their
// order. Events of a socket since let go are ignored.
template<typename Handler>
void LineChannel::onSocketEvent(const QPointer<QTcpSocket> &from, Handler handler)
{
    if (!from || from != m_socket)
        return;
    if (m_callDepth == 0 && m_eventsWaiting == 0) {
        handler();
        return;
    }
    ++m_eventsWaiting;
    QMetaObject::invokeMethod(this, [this, from, handler = std::move(handler)] {
        --m_eventsWaiting;
        if (from && from == m_socket)
            handler();
    }, Qt::QueuedConnection);
}

LineChannel::LineChannel(Framer framer, qsizetype maxReplyLength, QObject *parent)
    : QObject(parent)
    , m_framer(framer)
    , m_maxReply(maxReplyLength)
{
    qRegisterMetaType<ChannelFailure>();
    qRegisterMetaType<ConnectionTrouble>();
    m_drainWatch.setInterval(kDrainPollMs);
    connect(&m_drainWatch, &QTimer::timeout, this, &LineChannel::reportWritten);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        ChannelFailure failure;
        failure.kind = ChannelFailure::TimedOut;
        failure.wasConnected = m_connected;
        failure.partial = m_buffer;
        failure.unsentBytes = bytesToWrite() + systemUnsent();
        fail(failure);
    });
}

LineChannel::~LineChannel()
{
    close();
}

QSslSocket *LineChannel::tlsSocket() const
{
    return qobject_cast<QSslSocket *>(m_socket);
}

void LineChannel::attach(QTcpSocket *socket)
{
    m_socket = socket;
    m_buffer.clear();
    m_readDeferred = false;
    // While replies wait to be taken, the socket holds what follows, up to
    // this much; past it the sender waits (TCP's flow control), so a server
    // cannot fill memory faster than its replies are read. What is read
    // from it is copied on (the piece, the framing buffer, the status log's
    // decoder), so this bound counts several times over: a pipelined list
    // of thousands of answers waits here 64 KiB at a time, not its megabytes.
    if (m_framer)
        socket->setReadBufferSize(64 * 1024);
    m_awaiting = false;
    m_cutting = false;
    m_cutStart.clear();
    m_connected = false;
    m_ended = false;
    m_inError = false;
    m_tlsPending = false;
    m_endReported = false;
    m_endReason = ChannelFailure();
    m_outgoing.clear();
    m_outgoingAt = 0;
    m_largeTotal = m_largeQueued = 0;
    m_unwritten = false;
    m_drainWatch.stop();

    const QPointer<QTcpSocket> from = socket;
    // TCP_NODELAY: each write is a command or a whole flight of them, and
    // must not wait for the ACK of the one before (Nagle's algorithm meeting
    // the peer's delayed ACK costs up to 40 ms a turn).
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::connected, socket,
            [socket] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    connect(socket, &QTcpSocket::connected, this, [this, from] {
        onSocketEvent(from, [this] {
            if (m_transport == Transport::ImplicitTls)
                return; // connected once the handshake is done
            m_connected = true;
            emit connected();
        });
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, from] { onSocketEvent(from, [this] { onReadyRead(); }); });
    connect(socket, &QTcpSocket::disconnected, this,
            [this, from] { onSocketEvent(from, [this] { onDisconnected(); }); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, from](QAbstractSocket::SocketError error) {
        onSocketEvent(from, [this, error] { onError(error); });
    });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, from] { onSocketEvent(from, [this] { onWritten(); }); });
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        // Over TLS, bytesWritten means encrypted, not yet taken by the system.
        connect(tls, &QSslSocket::encryptedBytesWritten, this,
                [this, from] { onSocketEvent(from, [this] { onWritten(); }); });
        connect(tls, &QSslSocket::encrypted, this, [this, from] { onSocketEvent(from, [this] { onEncrypted(); }); });
        // Certificate errors must be answered inside the signal, before the
        // handshake goes on.
        connect(tls, &QSslSocket::sslErrors, this, &LineChannel::onSslErrors, Qt::DirectConnection);
    }
}

void LineChannel::applyPeerKeyedTls(QSslConfiguration &configuration) const
{
    configuration.setProtocol(QSsl::TlsV1_3OrLater);
    configuration.setLocalCertificate(m_peerKeyed->identity.certificate);
    configuration.setPrivateKey(m_peerKeyed->identity.key);
    configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
    configuration.setAllowedNextProtocols(m_peerKeyed->protocols);
}

void LineChannel::configureTls()
{
    QSslSocket *tls = tlsSocket();
    if (m_peerKeyed) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        applyPeerKeyedTls(configuration);
        tls->setSslConfiguration(configuration);
        return;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Qt looks the system's roots up on demand (the one file a chain needs,
    // by its issuer's hash), and setting any list of roots switches that
    // off: the default list is empty on Debian. Reading the whole store
    // instead costs a hundred milliseconds and more, so extra roots are
    // tried alone first, and the system's store is read only for a chain
    // they do not verify (onSslErrors).
    if (!m_trust.extraRoots.isEmpty())
        configuration.setCaCertificates(m_trust.extraRoots);
    tls->setSslConfiguration(configuration);
    tls->setPeerVerifyName(m_host);
}

void LineChannel::connectToHost(const QString &host, quint16 port, Transport transport)
{
    const CallScope inCall(m_callDepth);
    close();
    m_host = host;
    m_port = port;
    m_transport = transport;
    // A plain-only connection stays a QTcpSocket: no TLS library is
    // loaded for it.
    attach(transport == Transport::Plain ? new QTcpSocket(this) : new QSslSocket(this));
    if (transport == Transport::ImplicitTls) {
        configureTls();
        m_tlsPending = true;
        tlsSocket()->connectToHostEncrypted(host, port);
    } else {
        m_socket->connectToHost(host, port);
    }
}

bool LineChannel::adoptDescriptor(qintptr descriptor, const std::optional<LocalIdentity> &identity)
{
    const CallScope inCall(m_callDepth);
    close();
    m_transport = identity ? Transport::ImplicitTls : Transport::Plain;
    QTcpSocket *socket = identity ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return false;
    }
    attach(socket);
    m_host = socket->peerAddress().toString();
    m_port = socket->peerPort();
    if (identity) {
        auto *tls = static_cast<QSslSocket *>(socket);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        configuration.setLocalCertificate(identity->certificate);
        configuration.setPrivateKey(identity->key);
        // The other side proves nothing with a certificate of its own.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (m_peerKeyed)
            applyPeerKeyedTls(configuration);
        tls->setSslConfiguration(configuration);
        m_tlsPending = true;
        tls->startServerEncryption();
        return true;
    }
    m_connected = true;
    // Bytes or a hang-up that came with the connection still reach us.
    QMetaObject::invokeMethod(this, [this, guard = QPointer<QTcpSocket>(socket)] {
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
    const CallScope inCall(m_callDepth);
    if (!m_socket || !m_connected)
        return;
    if (!tlsSocket()) {
        // Connected as plain only: securing it is the caller's mistake, and
        // an awaited reply fails rather than going on in the clear.
        ChannelFailure failure;
        failure.kind = ChannelFailure::Tls;
        failure.wasConnected = true;
        failure.trouble.what = ConnectionTrouble::What::CannotSecure;
        fail(failure);
        return;
    }
    configureTls();
    // RFC 3207 4.2 / RFC 2595 4: nothing received before the handshake may
    // be taken as said over TLS.
    m_buffer.clear();
    m_tlsPending = true;
    tlsSocket()->startClientEncryption();
}

void LineChannel::onEncrypted()
{
    if (!m_trust.pinnedSha256.isEmpty()) {
        const QSslCertificate certificate = tlsSocket()->peerCertificate();
        if (certificate.isNull() || certificate.digest(QCryptographicHash::Sha256) != m_trust.pinnedSha256) {
            refusePinnedCertificate(certificate);
            return;
        }
    }
    m_tlsPending = false;
    const bool first = !m_connected;
    m_connected = true;
    emit encrypted();
    if (first)
        emit connected();
}

namespace {

// The errors of a chain that reached none of the roots it was checked
// against.
bool reachedNoRoot(const QList<QSslError> &errors)
{
    return std::any_of(errors.cbegin(), errors.cend(), [](const QSslError &error) {
        switch (error.error()) {
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
            return true;
        default:
            return false;
        }
    });
}

} // namespace

QList<QSslError> LineChannel::checkedAgainstAllRoots(const QList<QSslError> &errors) const
{
    if (m_trust.extraRoots.isEmpty() || !reachedNoRoot(errors))
        return errors;
    // The extra roots alone did not verify the chain: the system's roots
    // (read whole, now that they are needed) may. The chain ends in one
    // root, so when it reaches one of the system's, what that check finds
    // is the whole truth; when it reaches neither, the handshake's errors
    // say so.
    const QList<QSslError> bySystem = QSslCertificate::verify(tlsSocket()->peerCertificateChain(), m_host);
    return reachedNoRoot(bySystem) ? errors : bySystem;
}

void LineChannel::onSslErrors(const QList<QSslError> &handshakeErrors)
{
    QSslSocket *tls = tlsSocket();
    const QList<QSslError> errors = checkedAgainstAllRoots(handshakeErrors);
    if (errors.isEmpty()) {
        tls->ignoreSslErrors(handshakeErrors);
        return;
    }
    const QSslCertificate certificate = tls->peerCertificate();
    const QByteArray fingerprint = certificate.digest(QCryptographicHash::Sha256);
    if (!m_trust.pinnedSha256.isEmpty()) {
        if (!certificate.isNull() && fingerprint == m_trust.pinnedSha256) {
            tls->ignoreSslErrors(handshakeErrors);
            return;
        }
        // Refused for its checks and for not being the pinned one: both said.
        m_endReason.certificateErrors = errors;
        m_endReason.certificateErrors << QSslError(QSslError::CertificateRejected, certificate);
        m_endReason.certificate = certificate;
        return;
    }
    for (const TlsTrust::Exception &exception : std::as_const(m_trust.exceptions)) {
        if (!certificate.isNull() && exception.sha256 == fingerprint
            && exception.host.compare(m_host, Qt::CaseInsensitive) == 0
            && (exception.port == 0 || exception.port == m_port)) {
            tls->ignoreSslErrors(handshakeErrors);
            return;
        }
    }
    m_endReason.certificateErrors = errors;
    m_endReason.certificate = certificate;
}

bool LineChannel::send(const QByteArray &bytes)
{
    return send(QByteArrayList{bytes});
}

bool LineChannel::send(const QByteArrayList &flight)
{
    const CallScope inCall(m_callDepth);
    if (!isConnected())
        return false;
    qint64 total = 0;
    for (const QByteArray &bytes : flight)
        total += bytes.size();
    if (total == 0)
        return true;
    m_unwritten = true;
    if (total > kWritePiece || !m_outgoing.isEmpty()) {
        // Queued behind what still waits, shared, not copied; while an
        // earlier large send is still being taken, the progress counts on.
        if (m_largeTotal == 0)
            m_largeQueued = m_largeWritten = 0;
        for (const QByteArray &bytes : flight) {
            if (!bytes.isEmpty())
                m_outgoing.append(bytes);
        }
        m_largeTotal += total;
        // The system reports room only once much of its queue has gone, and
        // nothing once it holds the last byte: its queue is watched instead.
        m_drainWatch.start();
        pump();
        return true;
    }
    // One write for the whole flight: commands split over several writes
    // go out as several segments, each a wait for the peer's delayed ACK
    // where Nagle's algorithm still applies.
    const QByteArray bytes = flight.size() == 1 ? flight.front() : flight.join();
    if (m_socket->write(bytes) != bytes.size())
        return false;
    // Out now rather than on the next turn of the event loop; what the
    // kernel does not take at once goes when the socket can take it.
    m_socket->flush();
    return true;
}

qint64 LineChannel::socketBacklog() const
{
    const QSslSocket *tls = tlsSocket();
    return m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void LineChannel::pump()
{
    while (!m_outgoing.isEmpty() && socketBacklog() < kWriteWindow) {
        // A piece may end one buffer and begin the next: the end of a
        // message and the command behind it go out together.
        qsizetype budget = kWritePiece;
        while (budget > 0 && !m_outgoing.isEmpty()) {
            const QByteArray &front = m_outgoing.front();
            const qsizetype piece = std::min(budget, front.size() - m_outgoingAt);
            if (m_socket->write(front.constData() + m_outgoingAt, piece) != piece)
                return; // the socket failed; its error signal follows
            m_outgoingAt += piece;
            m_largeQueued += piece;
            budget -= piece;
            if (m_outgoingAt == front.size()) {
                m_outgoing.removeFirst();
                m_outgoingAt = 0;
            }
        }
        // Encrypted and handed on now, so the window counts what waits.
        m_socket->flush();
    }
}

qint64 LineChannel::outgoingBytes() const
{
    qint64 bytes = -m_outgoingAt;
    for (const QByteArray &buffer : m_outgoing)
        bytes += buffer.size();
    return bytes;
}

void LineChannel::onWritten()
{
    pump();
    reportWritten();
    // Once a drain, though TLS reports each piece twice.
    if (m_unwritten && socketBacklog() == 0 && m_outgoing.isEmpty()) {
        m_unwritten = false;
        emit allWritten();
    }
}

qint64 LineChannel::systemUnsent() const
{
#ifdef SIOCOUTQ
    int unsent = 0;
    if (m_socket && ::ioctl(int(m_socket->socketDescriptor()), SIOCOUTQ, &unsent) == 0)
        return unsent;
#endif
    return 0;
}

void LineChannel::reportWritten()
{
    if (!m_socket || m_largeTotal == 0) {
        m_drainWatch.stop();
        return;
    }
    // What the peer has taken: handed on, less what waits in our socket
    // and in the system's queue (over TLS that one counts encrypted bytes,
    // near enough).
    const qint64 waiting = socketBacklog() + systemUnsent();
    const qint64 total = m_largeTotal;
    const qint64 written = std::clamp<qint64>(m_largeQueued - waiting, 0, total);
    const bool done = m_largeQueued == total && waiting == 0;
    if (written == m_largeWritten && !done)
        return; // nothing moved
    m_largeWritten = written;
    if (done) {
        m_largeTotal = m_largeQueued = m_largeWritten = 0;
        m_drainWatch.stop();
    }
    // The peer took more: the wait for its reply starts again from here, so
    // that it counts from the last byte it took.
    if (m_awaiting)
        m_deadline.start(m_limit);
    emit writeProgress(done ? total : written, total);
}

void LineChannel::onReadyRead()
{
    if (m_framer && m_buffer.size() > m_maxReply) {
        // Whole replies wait to be taken (the answers to a pipelined group
        // of commands), or a reply past the bound waits to be cut or
        // refused: what follows stays with the socket until then, where
        // the sender waits (TCP's flow control), so memory stays bounded
        // and nothing is lost.
        m_readDeferred = true;
        return;
    }
    const QByteArray piece = m_socket->readAll();
    if (piece.isEmpty())
        return;
    if (m_framer)
        m_buffer += piece;
    const QPointer<LineChannel> alive = this;
    // A reply to a large send comes with what the peer has taken: report
    // that first.
    if (m_largeTotal > 0) {
        reportWritten();
        if (!alive || !m_socket)
            return;
    }
    emit pieceReceived(piece);
    if (alive && m_awaiting)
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
        m_endReason.trouble.what = ConnectionTrouble::What::PeerClosed;
        const QPointer<LineChannel> alive = this;
        emit peerClosed();
        if (!alive)
            return;
        reportEnd();
        if (!alive)
            return;
    }
    deliver();
}

void LineChannel::reportEnd()
{
    if (m_endReported)
        return;
    m_endReported = true;
    emit ended(m_endReason);
}

void LineChannel::onError(QAbstractSocket::SocketError error)
{
    // The peer hanging up is the disconnected signal, not a failure.
    if (error == QAbstractSocket::RemoteHostClosedError && !m_tlsPending)
        return;
    if (m_ended && m_inError)
        return;
    endInError(error, m_socket->errorString());
}

void LineChannel::refusePinnedCertificate(const QSslCertificate &certificate)
{
    // A valid certificate that is not the pinned one ends the connection as
    // a failed check would, before anything is read or sent over it.
    const QSslError rejected(QSslError::CertificateRejected, certificate);
    m_endReason.certificateErrors = {rejected};
    m_endReason.certificate = certificate;
    const QPointer<LineChannel> alive = this;
    endInError(QAbstractSocket::SslHandshakeFailedError, rejected.errorString());
    if (alive && m_socket)
        m_socket->abort();
}

void LineChannel::endInError(QAbstractSocket::SocketError error, const QString &systemText)
{
    const bool wasConnected = m_connected;
    // A connection that never came up (refused, no route) failed before any
    // handshake, even when TLS was to follow at once; one that broke during
    // a handshake on the open connection failed in TLS, whatever broke it.
    const bool tls = (m_tlsPending && (wasConnected || error == QAbstractSocket::RemoteHostClosedError))
                     || error == QAbstractSocket::SslHandshakeFailedError
                     || error == QAbstractSocket::SslInvalidUserDataError
                     || error == QAbstractSocket::SslInternalError;
    m_inError = true;
    m_ended = true;
    m_connected = false;
    m_endReason.kind = tls ? ChannelFailure::Tls : ChannelFailure::SocketError;
    m_endReason.number = SocketDisplay::errorNumber(error);
    m_endReason.wasConnected = wasConnected;
    m_endReason.trouble.what = tls && error == QAbstractSocket::RemoteHostClosedError
                                   ? ConnectionTrouble::What::ClosedDuringHandshake
                                   : ConnectionTrouble::What::SocketError;
    m_endReason.trouble.error = error;
    m_endReason.trouble.host = m_host;
    m_endReason.trouble.systemText = systemText;
    const QPointer<LineChannel> alive = this;
    emit socketError(m_endReason.number, m_endReason.trouble);
    if (alive)
        reportEnd();
    if (alive)
        deliver();
}

void LineChannel::awaitReply(std::chrono::milliseconds limit, Overlong overlong)
{
    m_awaiting = true;
    m_overlong = overlong;
    m_limit = limit;
    m_deadline.start(limit);
    // Asked from a handler of the delivery under way: it goes on with this
    // once the handler has returned.
    if (m_delivering) {
        m_awaitedDuringDelivery = true;
        return;
    }
    postDelivery();
}

// A delivery from the event loop, never inside the caller's own call; with
// nothing to deliver yet, the next arrival or hang-up delivers it.
void LineChannel::postDelivery()
{
    if (m_deliveryPosted || (m_buffer.isEmpty() && !m_ended))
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

void LineChannel::resumeReading()
{
    if (!m_readDeferred || m_buffer.size() > m_maxReply)
        return;
    m_readDeferred = false;
    const QPointer<QTcpSocket> from = m_socket;
    QMetaObject::invokeMethod(this, [this, from] { onSocketEvent(from, [this] { onReadyRead(); }); },
                              Qt::QueuedConnection);
}

// Every whole reply already here, one after another, each only once the
// handler of the one before has returned and awaited the next: a pipelined
// answer of many lines takes one turn of the event loop, not one a line.
void LineChannel::deliver()
{
    if (m_delivering)
        return;
    const QPointer<LineChannel> alive = this;
    m_delivering = true;
    bool delivered;
    do {
        m_awaitedDuringDelivery = false;
        delivered = deliverOne();
        if (!alive)
            return;
    } while (delivered && m_awaiting);
    m_delivering = false;
    // A reply awaited from the handler of a failure (nothing was delivered
    // after it): delivered later, as any await is.
    if (m_awaitedDuringDelivery && m_awaiting)
        postDelivery();
}

bool LineChannel::deliverOne()
{
    if (!m_awaiting || !m_framer)
        return false;
    if (m_cutting) {
        const qsizetype length = m_framer(m_buffer);
        if (length == 0) {
            // Dropped as it comes; only the last byte may begin the end.
            if (m_buffer.size() > 1) {
                m_cutLength += m_buffer.size() - 1;
                m_buffer.remove(0, m_buffer.size() - 1);
            }
            resumeReading();
            if (m_ended) {
                ChannelFailure failure = m_endReason;
                failure.partial = m_cutStart;
                fail(failure);
            }
            return false;
        }
        m_cutLength += length;
        m_buffer.remove(0, length);
        m_cutting = false;
        const QByteArray start = std::exchange(m_cutStart, {});
        resumeReading();
        cancelAwait();
        emit replyCut(start, m_cutLength);
        return true;
    }
    if (const qsizetype length = m_framer(m_buffer); length > 0) {
        // A reply to cut that came whole in one read is cut all the same:
        // the session never takes more than the bound at once.
        const bool cut = m_overlong == Overlong::Cut && length > m_maxReply;
        const QByteArray reply = m_buffer.left(cut ? m_maxReply : length);
        m_buffer.remove(0, length);
        resumeReading();
        cancelAwait();
        if (cut)
            emit replyCut(reply, length);
        else
            emit replyReceived(reply);
        return true;
    }
    if (m_buffer.size() > m_maxReply) {
        if (m_overlong == Overlong::Cut) {
            m_cutting = true;
            m_cutStart = m_buffer.left(m_maxReply);
            m_cutLength = m_maxReply;
            m_buffer.remove(0, m_maxReply);
            return deliverOne();
        }
        ChannelFailure failure;
        failure.kind = ChannelFailure::Overlong;
        failure.wasConnected = true;
        failure.partial = m_buffer.left(m_maxReply);
        fail(failure);
        return false;
    }
    if (m_ended) {
        ChannelFailure failure = m_endReason;
        failure.partial = m_buffer;
        fail(failure);
    }
    return false;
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
    const CallScope inCall(m_callDepth);
    cancelAwait();
    m_connected = false;
    m_tlsPending = false;
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    // What was queued goes out with the rest while the socket drains.
    if (socket->state() == QAbstractSocket::ConnectedState) {
        for (const QByteArray &buffer : std::as_const(m_outgoing)) {
            socket->write(buffer.constData() + m_outgoingAt, buffer.size() - m_outgoingAt);
            m_outgoingAt = 0;
        }
    }
    m_outgoing.clear();
    m_outgoingAt = 0;
    m_largeTotal = m_largeQueued = 0;
    m_drainWatch.stop();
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
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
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
    const QSslSocket *tls = tlsSocket();
    return tls && tls->isEncrypted();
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
    return m_socket ? socketBacklog() + outgoingBytes() : 0;
}

QString LineChannel::cipherDescription() const
{
    if (!isEncrypted())
        return {};
    const QSslCipher cipher = tlsSocket()->sessionCipher();
    return cipher.protocolString() + QStringLiteral(", ") + cipher.name();
}

bool LineChannel::enableKeepAlive(const KeepAlive &timing)
{
    return m_socket && m_connected && ::enableKeepAlive(m_socket, timing);
}

QSslCertificate LineChannel::peerCertificate() const
{
    return isEncrypted() ? tlsSocket()->peerCertificate() : QSslCertificate();
}

QByteArray LineChannel::negotiatedProtocol() const
{
    return isEncrypted() ? tlsSocket()->sslConfiguration().nextNegotiatedProtocol() : QByteArray();
}
