/*
 * Passes bytes between each accepted client and its own connection to the server, holding them for
 * a set time each way. A socket's readyRead is noted by record() on arrival, then goes through
 * relay(), which writes it on at once or queues it, and deliverDue() writes the queue out when its
 * timer fires. A hang-up takes the same path, so it cannot overtake data. Sockets and timers
 * belong to the proxy's thread; the list of conversations is shared with other threads under
 * m_mutex. ProxyThread creates and deletes the proxy inside a second thread and blocks its caller
 * meanwhile.
 */
#include "DelayingProxy.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <deque>

// Bytes on their way one way, each held until its time; a hang-up follows
// the bytes sent before it.
struct DelayingProxy::Direction
{
    struct Held
    {
        QDeadlineTimer due;
        QByteArray bytes;
        bool close = false;
    };
    // Turns null by itself if the socket is deleted; what is still due for it is then dropped.
    QPointer<QTcpSocket> to;
    // Each entry waits equally long, so the front one is always the next due.
    std::deque<Held> held;
    QTimer timer;
};

// Lives on the heap until the proxy goes, because the signal handlers keep plain pointers to it
// and to its two directions.
struct DelayingProxy::Link
{
    int conversation = 0;
    QTcpSocket *client = nullptr;
    QTcpSocket *server = nullptr;
    Direction toServer;
    Direction toClient;
};

DelayingProxy::DelayingProxy(const QHostAddress &address, quint16 serverPort, std::chrono::milliseconds oneWay,
                             QObject *parent)
    : QObject(parent)
    , m_address(address)
    , m_serverPort(serverPort)
    , m_oneWay(oneWay)
{
    connect(&m_server, &QTcpServer::newConnection, this, &DelayingProxy::onNewConnection);
}

DelayingProxy::~DelayingProxy()
{
    // Deleting a connected socket emits disconnected(), whose handler would call relay() in the
    // middle of the teardown; so the handlers come off both sockets first.
    for (const auto &link : m_links) {
        disconnect(link->client, nullptr, this, nullptr);
        disconnect(link->server, nullptr, this, nullptr);
        delete link->client;
        delete link->server;
    }
}

bool DelayingProxy::listen()
{
    if (!m_server.listen(m_address, 0))
        return false;
    m_port = m_server.serverPort();
    return true;
}

QList<DelayingProxy::Conversation> DelayingProxy::conversations() const
{
    const QMutexLocker lock(&m_mutex);
    return m_conversations;
}

void DelayingProxy::clear()
{
    const QMutexLocker lock(&m_mutex);
    m_conversations.clear();
}

// Counts the places where a server flight directly follows a client flight. Greeting, command,
// reply, command, reply gives 2: the greeting has no client flight before it, and a last command
// without a reply would not count either.
int DelayingProxy::roundTrips(const Conversation &conversation)
{
    int trips = 0;
    for (qsizetype i = 1; i < conversation.size(); ++i)
        trips += conversation[i - 1].fromClient && !conversation[i].fromClient;
    return trips;
}

// Extends the last flight while the same side keeps sending. Client 6, client 10, server 5 bytes
// become two flights, of 16 and 5.
void DelayingProxy::record(int conversation, bool fromClient, qint64 bytes)
{
    const QMutexLocker lock(&m_mutex);
    if (conversation >= m_conversations.size())
        return; // cleared meanwhile
    Conversation &flights = m_conversations[conversation];
    if (flights.isEmpty() || flights.last().fromClient != fromClient)
        flights.append({fromClient, 0});
    flights.last().bytes += bytes;
}

void DelayingProxy::onNewConnection()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        auto link = std::make_unique<Link>();
        Link *l = link.get();
        {
            // Index and entry are made under one lock, so that a clear() from another thread
            // cannot come between them.
            const QMutexLocker lock(&m_mutex);
            l->conversation = int(m_conversations.size());
            m_conversations.append(Conversation());
        }
        // QTcpServer is the parent of the sockets it hands out; without this both it and the
        // destructor above would own the client.
        client->setParent(nullptr);
        l->client = client;
        l->server = new QTcpSocket;
        // The relay adds its delay and nothing else.
        for (QTcpSocket *socket : {l->client, l->server}) {
            // The server socket is not connected yet here, so the option is set again once it is.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(socket, &QTcpSocket::connected, socket,
                    [socket] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
        }
        l->toServer.to = l->server;
        l->toClient.to = l->client;
        for (Direction *direction : {&l->toServer, &l->toClient}) {
            // Fires once for the front entry; relay() and deliverDue() arm it again as needed.
            direction->timer.setSingleShot(true);
            direction->timer.setTimerType(Qt::PreciseTimer);
            connect(&direction->timer, &QTimer::timeout, this, [this, direction] { deliverDue(*direction); });
        }
        connect(l->client, &QTcpSocket::readyRead, this, [this, l] {
            const QByteArray bytes = l->client->readAll();
            record(l->conversation, true, bytes.size());
            relay(l->toServer, bytes, false);
        });
        connect(l->server, &QTcpSocket::readyRead, this, [this, l] {
            const QByteArray bytes = l->server->readAll();
            record(l->conversation, false, bytes.size());
            relay(l->toClient, bytes, false);
        });
        connect(l->client, &QTcpSocket::disconnected, this, [this, l] { relay(l->toServer, {}, true); });
        connect(l->server, &QTcpSocket::disconnected, this, [this, l] { relay(l->toClient, {}, true); });
        // Comes after the handlers are in place, so that nothing the server sends is missed.
        l->server->connectToHost(m_address, m_serverPort);
        m_links.push_back(std::move(link));
    }
}

void DelayingProxy::relay(Direction &direction, const QByteArray &bytes, bool close)
{
    if (bytes.isEmpty() && !close)
        return;
    // Without a delay bytes go straight through and the queue stays empty.
    if (m_oneWay.count() == 0 && direction.held.empty()) {
        if (direction.to) {
            if (close)
                direction.to->disconnectFromHost();
            else
                direction.to->write(bytes);
        }
        return;
    }
    direction.held.push_back({QDeadlineTimer(m_oneWay, Qt::PreciseTimer), bytes, close});
    // A running timer is already set for an earlier entry. With 25 ms, chunks arriving at 0 and 10
    // ms are due at 25 and 35: the second leaves the timer alone, and deliverDue() arms it for the
    // remaining 10.
    if (!direction.timer.isActive())
        direction.timer.start(std::max<qint64>(0, direction.held.front().due.remainingTime()));
}

void DelayingProxy::deliverDue(Direction &direction)
{
    while (!direction.held.empty() && direction.held.front().due.hasExpired()) {
        const Direction::Held held = std::move(direction.held.front());
        direction.held.pop_front();
        if (!direction.to)
            continue;
        if (held.close)
            direction.to->disconnectFromHost();
        else
            direction.to->write(held.bytes);
    }
    if (!direction.held.empty())
        direction.timer.start(std::max<qint64>(0, direction.held.front().due.remainingTime()));
}

ProxyThread::ProxyThread(const QHostAddress &address, quint16 serverPort, std::chrono::milliseconds oneWay)
    : m_address(address)
    , m_serverPort(serverPort)
    , m_oneWay(oneWay)
{
}

ProxyThread::~ProxyThread()
{
    if (!m_thread)
        return;
    // Sockets and timers must be destroyed in the thread they live in, while its event loop still
    // runs; hence before quit().
    QMetaObject::invokeMethod(m_proxy, [this] { delete m_proxy; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

bool ProxyThread::start()
{
    m_thread = std::make_unique<QThread>();
    m_thread->start();
    // Made in its thread, so that its sockets and timers live there.
    auto *context = new QObject;
    context->moveToThread(m_thread.get());
    bool listening = false;
    // Blocks until the lambda has run, so its references to locals stay valid and m_proxy is set
    // afterwards.
    QMetaObject::invokeMethod(context, [&] {
        m_proxy = new DelayingProxy(m_address, m_serverPort, m_oneWay);
        listening = m_proxy->listen();
    }, Qt::BlockingQueuedConnection);
    context->deleteLater();
    m_port = m_proxy->port();
    return listening;
}
