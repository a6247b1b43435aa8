#pragma once

// A TCP relay on loopback between a client and one server that holds every
// byte for a fixed time each way, as a distant server's network does, and
// writes down how the conversation went: each flight is what one side sent
// before the other said anything. A client that waits for a reply between
// two commands shows two flights; one that pipelines them shows one.
//
//   DelayingProxy proxy(QHostAddress("127.0.0.2"), serverPort, 25ms);
//   QVERIFY(proxy.listen());           // then connect to proxy.port()
//   ... DelayingProxy::roundTrips(proxy.conversations().first())
//
// With no delay it only relays and records (tests); with one, the bench runs
// it in a thread of its own (ProxyThread) while it waits for a client
// process. conversations() and clear() may be called from any thread.

#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QTcpServer>

#include <chrono>
#include <memory>
#include <vector>

class QThread;

class DelayingProxy : public QObject
{
    Q_OBJECT

public:
    struct Flight
    {
        bool fromClient = false;
        qint64 bytes = 0;
    };
    using Conversation = QList<Flight>;

    DelayingProxy(const QHostAddress &address, quint16 serverPort, std::chrono::milliseconds oneWay,
                  QObject *parent = nullptr);
    ~DelayingProxy() override;

    // Listens on the server's address, on a free port.
    bool listen();
    quint16 port() const { return m_port; }

    // One a connection, in the order they came.
    QList<Conversation> conversations() const;
    void clear();

    // The client's flights that the server answered: the waits for the
    // other side a client felt (the TCP handshake with the relay, which is
    // not delayed, is not among them).
    static int roundTrips(const Conversation &conversation);

private:
    struct Link;
    struct Direction;
    void onNewConnection();
    void record(int conversation, bool fromClient, qint64 bytes);
    void relay(Direction &direction, const QByteArray &bytes, bool close);
    void deliverDue(Direction &direction);

    QHostAddress m_address;
    quint16 m_serverPort;
    std::chrono::milliseconds m_oneWay;
    QTcpServer m_server;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<Link>> m_links;
    mutable QMutex m_mutex;
    QList<Conversation> m_conversations;
};

// A DelayingProxy in a thread of its own, for a caller that blocks while a
// client process runs.
class ProxyThread
{
public:
    ProxyThread(const QHostAddress &address, quint16 serverPort, std::chrono::milliseconds oneWay);
    ~ProxyThread();
    bool start();
    quint16 port() const { return m_port; }
    DelayingProxy &proxy() { return *m_proxy; }

private:
    QHostAddress m_address;
    quint16 m_serverPort;
    std::chrono::milliseconds m_oneWay;
    std::unique_ptr<QThread> m_thread;
    DelayingProxy *m_proxy = nullptr;
    quint16 m_port = 0;
};
