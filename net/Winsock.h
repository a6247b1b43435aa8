#pragma once

// The event-driven TCP socket that the chat, the mail sending and the
// mailbox check each own one of. Calls return at once; results come later as
// the six signals below, always from the event loop of the user-interface
// thread, never from inside a call.
//
// Events:   Connect, ConnectionRequest(id), DataArrival(bytes), Close,
//           Error(number, description), SendComplete.
// States:   0 closed, 1 open, 2 listening, 3 connection pending,
//           4 resolving host, 5 host resolved, 6 connecting, 7 connected,
//           8 closing, 9 error.
//
// Text goes out as UTF-8 (ASCII stays one byte per character). Received bytes
// are decoded by a decoder that keeps its state between pieces, so a
// character split across two pieces comes out whole.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Port.h"
#include "Utf8Stream.h"

#include <optional>

class QTcpServer;
class QTcpSocket;

class Winsock : public QObject
{
    Q_OBJECT

public:
    enum StateNumber : qint16 {
        Closed = 0,
        Open = 1,
        Listening = 2,
        ConnectionPending = 3,
        ResolvingHost = 4,
        HostResolved = 5,
        Connecting = 6,
        Connected = 7,
        Closing = 8,
        ErrorState = 9,
    };

    // Error numbers carried by the Error event. The values follow the
    // classic socket error numbers so a user searching for one finds help.
    enum ErrorNumber : int {
        ErrPermission = 10013,
        ErrAddressInUse = 10048,
        ErrAddressNotAvailable = 10049,
        ErrNetworkUnreachable = 10051,
        ErrConnectionAborted = 10053,
        ErrConnectionReset = 10054,
        ErrTimedOut = 10060,
        ErrConnectionRefused = 10061,
        ErrHostNotFound = 11001,
        ErrInvalidArgument = 10022,
        ErrUnknown = 10000,
    };

    explicit Winsock(QObject *parent = nullptr);
    ~Winsock() override;

    // Always TCP; kept so the callers read like the protocol set-up they do.
    void setProtocol(int protocol) { m_protocol = protocol; }
    int protocol() const { return m_protocol; }

    // The machine's first non-loopback IPv4 address, or 127.0.0.1.
    static QString localIP();

    void setLocalPort(qint64 port) { m_localPort = port; }
    qint64 localPort() const { return m_localPort; }
    void setRemoteHost(const QString &host) { m_remoteHost = host; }
    QString remoteHost() const { return m_remoteHost; }
    void setRemotePort(qint64 port) { m_remotePort = port; }
    qint64 remotePort() const { return m_remotePort; }

    // Starts connecting and returns. Success is the Connect event, failure
    // the Error event. Returns false, with errorText() set and no event, when
    // the call cannot even start: a port that is not a whole number from 1 to
    // 65535, an empty host, or a socket that is not closed.
    bool connectToHost(const QString &host, const QString &port);
    bool connectToHost(); // RemoteHost and RemotePort

    // Listens on LocalPort on every address. Returns false, with errorText()
    // and errorNumber() set and no event, when listening cannot start (port
    // in use, not permitted, out of range, socket not closed).
    bool listen();

    // Takes over the connection of a ConnectionRequest. The socket must be
    // closed. Returns false when the request is gone (already taken, dropped
    // or the guest gave up).
    bool accept(qint32 requestId);

    // Queues text for sending as UTF-8, nothing added. Returns false when
    // the socket is not connected: nothing is queued then.
    bool sendData(const QString &text);
    bool sendBytes(const QByteArray &bytes);

    // All bytes received so far (or up to maxBytes), removed from the socket.
    void getData(QString &text, qint64 maxBytes = -1);
    QByteArray getBytes(qint64 maxBytes = -1);
    qint64 bytesAvailable() const;

    // Ends any listening or connection at once; data already queued is
    // still flushed in the background. Raises no Close event. Closing a
    // closed socket does nothing.
    void close();

    qint16 state() const;

    // Addresses of the established connection (empty when none).
    QString localAddressOfConnection() const;
    quint16 localPortOfConnection() const;
    // The port actually listened on (useful after listening on port 0).
    quint16 listeningPort() const;

    QString errorText() const { return m_errorText; }
    int errorNumber() const { return m_errorNumber; }

    // Requests waiting for accept() (for tests and diagnostics).
    int pendingRequestCount() const { return m_pending.size(); }

signals:
    void Connect();
    void ConnectionRequest(qint32 requestId);
    void DataArrival(qint32 bytesTotal);
    void Close();
    void Error(int number, const QString &description);
    void SendComplete();

private:
    void adoptSocket(QTcpSocket *socket);
    void releaseSocket();
    void onNewConnection();
    void onSocketError();
    void onDisconnected();
    void onReadyRead();
    void onBytesWritten();
    void dropPendingRequests();
    void fail(int number, const QString &text);

    int m_protocol = 0;
    qint64 m_localPort = 0;
    QString m_remoteHost;
    qint64 m_remotePort = 0;

    QTcpServer *m_server = nullptr;
    QTcpSocket *m_socket = nullptr;
    bool m_inError = false;
    QHash<qint32, QPointer<QTcpSocket>> m_pending;
    qint32 m_nextRequestId = 1;

    Utf8Stream m_decoder;

    QString m_errorText;
    int m_errorNumber = 0;
};


