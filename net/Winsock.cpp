/*
 * Wraps one TCP connection and one optional listener behind events and numbered states.
 * connectToHost or accept hands a socket to adoptSocket, which queues its signals, and these lead
 * to Connect, DataArrival, SendComplete, Close or Error; releaseSocket undoes that and lets the
 * old socket drain by itself. m_socket marks the current connection, and queued events from
 * another socket are dropped. A refused call leaves its number and text through fail and emits no
 * Error. After an Error, close() is needed before connecting or listening again.
 */
#include "Winsock.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <limits>

namespace {

// A local close lets queued data drain, but never for longer than this.
constexpr int kDrainLimitMs = 5000;

int errorNumberFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return Winsock::ErrConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError: return Winsock::ErrConnectionReset;
    case QAbstractSocket::HostNotFoundError: return Winsock::ErrHostNotFound;
    case QAbstractSocket::SocketAccessError: return Winsock::ErrPermission;
    case QAbstractSocket::SocketTimeoutError: return Winsock::ErrTimedOut;
    case QAbstractSocket::NetworkError: return Winsock::ErrNetworkUnreachable;
    case QAbstractSocket::AddressInUseError: return Winsock::ErrAddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError: return Winsock::ErrAddressNotAvailable;
    default: return Winsock::ErrUnknown;
    }
}

QString describe(QAbstractSocket::SocketError error, const QString &host, const QString &fallback)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("The connection was refused: nobody is listening on that port.");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("The host \"%1\" could not be found.").arg(host);
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("The connection timed out.");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("The network could not be reached or the connection was lost.");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("The other side closed the connection.");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("The operation was not permitted.");
    default:
        return fallback.isEmpty() ? QStringLiteral("Unknown socket error.") : fallback;
    }
}

} // namespace

Winsock::Winsock(QObject *parent)
    : QObject(parent)
{
}

Winsock::~Winsock()
{
    // Children (server, sockets) go with us; nothing may be emitted now.
    blockSignals(true);
}

// IPv4 only, unlike the free localIP(): a machine without such an address gets 127.0.0.1.
QString Winsock::localIP()
{
    const auto addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return QStringLiteral("127.0.0.1");
}

void Winsock::fail(int number, const QString &text)
{
    m_errorNumber = number;
    m_errorText = text;
}

// Reuses the stored host and port; a port of 0 is refused by parsePort.
bool Winsock::connectToHost()
{
    return connectToHost(m_remoteHost, QString::number(m_remotePort));
}

bool Winsock::connectToHost(const QString &host, const QString &port)
{
    // ErrorState counts as busy too, so a failed connection needs close() before the next try.
    if (state() != Closed) {
        fail(ErrInvalidArgument, QStringLiteral("The socket is busy; close it before connecting again."));
        return false;
    }
    const auto portNumber = parsePort(port);
    if (!portNumber) {
        fail(ErrInvalidArgument,
             QStringLiteral("\"%1\" is not a valid port: enter a whole number from 1 to 65535.").arg(port));
        return false;
    }
    if (host.trimmed().isEmpty()) {
        fail(ErrInvalidArgument, QStringLiteral("No host name or address was given."));
        return false;
    }
    m_remoteHost = host;
    m_remotePort = *portNumber;
    // After the peer hangs up, state() says Closed while m_socket still holds the old socket, so
    // it is let go here, with any bytes left unread.
    releaseSocket();
    auto *socket = new QTcpSocket(this);
    adoptSocket(socket);
    socket->connectToHost(host.trimmed(), *portNumber);
    // True means the attempt has begun; its result comes later as Connect or Error.
    return true;
}

bool Winsock::listen()
{
    if (state() != Closed) {
        fail(ErrInvalidArgument, QStringLiteral("The socket is busy; close it before listening."));
        return false;
    }
    // 0 passes: the system then picks a free port, which listeningPort() tells.
    if (m_localPort < 0 || m_localPort > 65535) {
        fail(ErrInvalidArgument,
             QStringLiteral("Port %1 is not a valid port: use a whole number from 1 to 65535.").arg(m_localPort));
        return false;
    }
    releaseSocket();
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &Winsock::onNewConnection);
    if (!m_server->listen(QHostAddress::Any, static_cast<quint16>(m_localPort))) {
        const auto error = m_server->serverError();
        if (error == QAbstractSocket::AddressInUseError)
            fail(ErrAddressInUse, QStringLiteral("Port %1 is already in use by another program.").arg(m_localPort));
        else if (error == QAbstractSocket::SocketAccessError)
            fail(ErrPermission, QStringLiteral("Listening on port %1 is not permitted.").arg(m_localPort));
        else
            fail(errorNumberFor(error),
                 QStringLiteral("Cannot listen on port %1: %2").arg(m_localPort).arg(m_server->errorString()));
        m_server->deleteLater();
        m_server = nullptr;
        return false;
    }
    return true;
}

void Winsock::onNewConnection()
{
    // A local pointer, because a handler that calls accept() makes close() null m_server while
    // this loop still runs; deleteLater there keeps the object itself alive meanwhile.
    auto *server = qobject_cast<QTcpServer *>(sender());
    while (server && server->hasPendingConnections()) {
        QTcpSocket *incoming = server->nextPendingConnection();
        if (!incoming)
            break;
        // Taken from the server, its parent until now, so that deleting the server does not delete
        // it.
        incoming->setParent(this);
        const qint32 id = m_nextRequestId++;
        m_pending.insert(id, incoming);
        // The handler has to call accept() before this emit returns, so it needs a direct
        // connection.
        emit ConnectionRequest(id);
        // A request that the handler did not take is refused, so the guest
        // learns at once instead of talking to nobody.
        if (auto left = m_pending.take(id)) {
            left->abort();
            left->deleteLater();
        }
    }
}

bool Winsock::accept(qint32 requestId)
{
    // take empties the entry, so onNewConnection finds nothing left to refuse once the handler
    // returns.
    QPointer<QTcpSocket> incoming = m_pending.take(requestId);
    if (!incoming) {
        fail(ErrInvalidArgument, QStringLiteral("The connection request is no longer there."));
        return false;
    }
    // Ends listening and any earlier connection: one peer at a time. A false return below
    // therefore leaves no listener either.
    close();
    // A guest that hung up but left bytes is still taken, so they can be read.
    if (incoming->state() != QAbstractSocket::ConnectedState && incoming->bytesAvailable() == 0) {
        incoming->deleteLater();
        fail(ErrConnectionAborted, QStringLiteral("The guest gave up before the connection was taken."));
        return false;
    }
    adoptSocket(incoming);
    // Bytes that came with the request (or a hang-up) still reach the handlers.
    QPointer<QTcpSocket> guard = incoming.data();
    // Signals sent before adoptSocket connected to them are not repeated, so the socket is looked
    // at once more, after accept() has returned to its caller.
    QTimer::singleShot(0, this, [this, guard] {
        if (guard && guard == m_socket) {
            if (guard->bytesAvailable() > 0)
                onReadyRead();
            if (guard->state() == QAbstractSocket::UnconnectedState)
                onDisconnected();
        }
    });
    return true;
}

void Winsock::adoptSocket(QTcpSocket *socket)
{
    m_socket = socket;
    m_inError = false;
    // Half a character left from the last connection must not join the first bytes of this one.
    m_decoder.reset();
    // Every signal is queued, so an event never fires from inside one of our
    // calls and the order of the socket's own signals is kept.
    const QPointer<QTcpSocket> guard = socket;
    // Disconnecting does not recall queued events already posted, so each one checks that its
    // socket is still the current one.
    auto mine = [this, guard] { return guard && guard == m_socket; };
    connect(socket, &QTcpSocket::connected, this, [this, mine] { if (mine()) emit Connect(); }, Qt::QueuedConnection);
    connect(socket, &QTcpSocket::readyRead, this, [this, mine] { if (mine()) onReadyRead(); }, Qt::QueuedConnection);
    connect(socket, &QTcpSocket::bytesWritten, this, [this, mine] { if (mine()) onBytesWritten(); }, Qt::QueuedConnection);
    connect(socket, &QTcpSocket::disconnected, this, [this, mine] { if (mine()) onDisconnected(); }, Qt::QueuedConnection);
    connect(socket, &QTcpSocket::errorOccurred, this, [this, mine] { if (mine()) onSocketError(); }, Qt::QueuedConnection);
}

void Winsock::releaseSocket()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    m_inError = false;
    // Cut first, so a close of our own emits neither Close nor SendComplete.
    disconnect(socket, nullptr, this, nullptr);
    // An unconnected socket will not signal disconnected, so waiting for that would only keep it
    // around longer.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    // Let what was queued go out (a QUIT, a last chat line), then let go.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // With the socket as context, the timer does nothing if the socket is deleted sooner.
    QTimer::singleShot(kDrainLimitMs, socket, [socket] { socket->abort(); socket->deleteLater(); });
    socket->disconnectFromHost();
}

void Winsock::close()
{
    if (m_server) {
        m_server->close();
        disconnect(m_server, nullptr, this, nullptr);
        m_server->deleteLater();
        m_server = nullptr;
    }
    releaseSocket();
}

void Winsock::onReadyRead()
{
    const qint64 waiting = m_socket ? m_socket->bytesAvailable() : 0;
    // The event carries a 32-bit count, so more than 2147483647 waiting bytes are told as that
    // number.
    if (waiting > 0)
        emit DataArrival(static_cast<qint32>(qMin<qint64>(waiting, std::numeric_limits<qint32>::max())));
}

void Winsock::onBytesWritten()
{
    // A large write may drain in parts; SendComplete waits until the buffer is empty.
    if (m_socket && m_socket->bytesToWrite() == 0)
        emit SendComplete();
}

void Winsock::onDisconnected()
{
    // After an Error the failure has been told once; no Close on top of it.
    if (m_inError)
        return;
    emit Close();
}

void Winsock::onSocketError()
{
    const auto error = m_socket->error();
    // The peer hanging up is the Close event, not a failure.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    // Set before the emit, so a handler sees ErrorState and a disconnected signal that follows
    // adds no Close.
    m_inError = true;
    const int number = errorNumberFor(error);
    const QString text = describe(error, m_remoteHost, m_socket->errorString());
    fail(number, text);
    emit Error(number, text);
}

bool Winsock::sendData(const QString &text)
{
    return sendBytes(text.toUtf8());
}

bool Winsock::sendBytes(const QByteArray &bytes)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        fail(ErrConnectionAborted, QStringLiteral("Not connected: nothing was sent."));
        return false;
    }
    // Nothing is written, so this call brings no SendComplete.
    if (bytes.isEmpty())
        return true;
    // True means Qt has taken the bytes for sending, not that the peer has them.
    return m_socket->write(bytes) == bytes.size();
}

qint64 Winsock::bytesAvailable() const
{
    return m_socket ? m_socket->bytesAvailable() : 0;
}

QByteArray Winsock::getBytes(qint64 maxBytes)
{
    if (!m_socket)
        return {};
    return maxBytes < 0 ? m_socket->readAll() : m_socket->read(maxBytes);
}

void Winsock::getData(QString &text, qint64 maxBytes)
{
    // maxBytes may cut a character in two; the decoder keeps its start for the next call, so text
    // can hold less than was read. Bytes taken with getBytes bypass the decoder.
    text = m_decoder.decode(getBytes(maxBytes));
}

qint16 Winsock::state() const
{
    // Order matters: a live listener comes first, and the error flag must precede the socket's own
    // state, which after a failed connection would read as Closed.
    if (m_server && m_server->isListening())
        return Listening;
    if (m_inError)
        return ErrorState;
    if (!m_socket)
        return Closed;
    switch (m_socket->state()) {
    case QAbstractSocket::UnconnectedState: return Closed;
    case QAbstractSocket::HostLookupState: return ResolvingHost;
    case QAbstractSocket::ConnectingState: return Connecting;
    case QAbstractSocket::ConnectedState: return Connected;
    case QAbstractSocket::BoundState: return Open;
    case QAbstractSocket::ListeningState: return Listening;
    case QAbstractSocket::ClosingState: return Closing;
    }
    return Closed;
}

QString Winsock::localAddressOfConnection() const
{
    return m_socket ? m_socket->localAddress().toString() : QString();
}

quint16 Winsock::localPortOfConnection() const
{
    return m_socket ? m_socket->localPort() : 0;
}

quint16 Winsock::listeningPort() const
{
    // The port really bound, which differs from m_localPort when that is 0.
    return (m_server && m_server->isListening()) ? m_server->serverPort() : 0;
}
