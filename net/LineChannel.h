#pragma once

// One TCP connection, plain or TLS, for a protocol session. It owns its
// socket (a QTcpSocket for a plain connection, so no TLS library loads for
// it; a QSslSocket where TLS may come), collects what arrives, and hands
// the session one framed reply at a time within a deadline:
//
//   channel.connectToHost(host, port, Transport::Plain);
//   channel.awaitReply(limit);        // later: replyReceived(reply) or failed(failure)
//   channel.send("HELO x\r\n");        // one write per command
//   channel.awaitReply(limit);
//
// Every arrival is also reported raw (pieceReceived), for status logs and
// for the chat, whose wire has no framing. Nothing here blocks or runs a
// nested event loop: results come later as signals from the one event loop.
//
// A session that is destroyed takes its channel with it; whatever was
// already queued for sending still goes out (bounded), so a last QUIT or
// chat line is not lost. Delete a session with deleteLater() from inside
// one of its slots.

#include "ConnectionTrouble.h"
#include "Transport.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

#include <QPointer>

class QSslConfiguration;
class QSslSocket;
class QTcpSocket;
struct KeepAlive;

// Why an awaited reply did not come.
struct ChannelFailure
{
    enum Kind {
        TimedOut,    // no complete reply within the deadline
        PeerClosed,  // the server hung up
        SocketError, // connecting failed or the connection broke (number, trouble)
        Overlong,    // more than the reply limit without the reply's end
        Tls,         // the TLS handshake failed (trouble, certificate errors)
    };
    Kind kind = TimedOut;
    int number = 0;          // the classic error number of a SocketError
    ConnectionTrouble trouble; // what broke it, for the front ends to word
    bool wasConnected = false; // the connection had been made before this
    qint64 unsentBytes = 0;  // of what was queued, not yet taken by the system
    QByteArray partial;      // the start of a reply that never ended
    QList<QSslError> certificateErrors;
    // The server's certificate, when a handshake got that far. Optional, as
    // even an empty QSslCertificate loads the whole TLS library.
    std::optional<QSslCertificate> certificate;
};
Q_DECLARE_METATYPE(ChannelFailure)

// Extra roots a session trusts beside the system's (tests bring their own
// CA), certificates the user chose to trust for one host, or the one
// certificate the user pinned.
struct TlsTrust
{
    QList<QSslCertificate> extraRoots;
    // When set, the SHA-256 fingerprint of the only certificate accepted:
    // it is accepted whatever its checks say, and any other is refused,
    // however valid (exceptions do not apply then).
    QByteArray pinnedSha256 = {};
    struct Exception
    {
        QString host;
        QByteArray sha256; // the exact certificate's fingerprint
        // The server's port; 0 for any. A remembered exception names its
        // port: the same host may run another service with another
        // certificate.
        quint16 port = 0;
    };
    QList<Exception> exceptions;
};

// What a server presents in its side of a TLS handshake.
struct LocalIdentity
{
    QSslCertificate certificate = QSslCertificate();
    QSslKey key = QSslKey();
};

// A TLS connection whose peer is judged by its caller from the certificate
// it shows (the chat, whose users compare fingerprints), not by roots or
// names: TLS 1.3 only, this side's own certificate shown in either role,
// the peer's asked for but not checked, the protocols offered by ALPN.
struct PeerKeyedTls
{
    LocalIdentity identity = {};
    QList<QByteArray> protocols = {};
};

class LineChannel : public QObject
{
    Q_OBJECT

public:
    // The length of the complete reply at the start of buffer, or 0 while it
    // is incomplete. Pure framing functions of the protocols fit here.
    using Framer = qsizetype (*)(const QByteArray &buffer);

    // A channel without framer only reports raw pieces (the chat).
    explicit LineChannel(Framer framer = nullptr, qsizetype maxReplyLength = 64 * 1024, QObject *parent = nullptr);
    ~LineChannel() override;

    void setTlsTrust(const TlsTrust &trust) { m_trust = trust; }
    // For the next connections (connectToHost with ImplicitTls, and
    // adoptDescriptor with an identity): TLS as PeerKeyedTls says instead of
    // the trust above. nullopt: as before.
    void setPeerKeyedTls(const std::optional<PeerKeyedTls> &tls) { m_peerKeyed = tls; }

    // Starts connecting and returns. Success: connected() (after the
    // handshake for implicit TLS). Failure: failed() if a reply is awaited,
    // and socketError() in any case.
    void connectToHost(const QString &host, quint16 port, Transport transport = Transport::Plain);
    // Takes over a connection accepted by a server (the chat's host). With
    // an identity, it is the server's side of TLS from the first byte:
    // connected() after the handshake, failed(Tls) or ended() if it breaks.
    bool adoptDescriptor(qintptr descriptor, const std::optional<LocalIdentity> &identity = std::nullopt);
    // STARTTLS: begins the handshake on the open connection; encrypted() or
    // failed(Tls). Only on a channel connected with Transport::StartTls.
    void startTls();

    // Queues bytes in one write. False (nothing queued) when not connected.
    // A large buffer is not copied into the socket whole: it is handed over
    // a piece at a time as the system takes it (writeProgress), so a large
    // message costs its one buffer, over TLS too.
    bool send(const QByteArray &bytes);
    // Buffers that go out together, in order (pipelined commands, a message
    // and the command behind it): small ones joined into one write, large
    // ones queued as they are, never copied.
    bool send(const QByteArrayList &flight);

    // What becomes of an awaited reply longer than the bound.
    enum class Overlong {
        Fail, // failed(Overlong): no reply of the protocol is that long
        // replyCut(): for lines of other people's text inside an answer (a
        // message's header), which must not end the connection. For
        // framers whose replies end in one or two bytes (CRLF, LF).
        Cut,
    };

    // Arms the deadline for the next reply. While queued bytes are still
    // going out, the deadline restarts with each piece the system takes: it
    // runs out only when the peer stops taking data or, once the last byte
    // is out, when the reply does not come within the limit. When a
    // complete reply is already buffered, or the connection already ended,
    // the outcome is delivered from the event loop, never from inside this
    // call.
    void awaitReply(std::chrono::milliseconds limit, Overlong overlong = Overlong::Fail);
    void cancelAwait();
    bool awaiting() const { return m_awaiting; }

    // Ends the connection: what is queued still goes out (for at most 5 s),
    // then the socket closes. No signal follows. Closing twice does nothing.
    void close();

    bool isConnected() const;
    bool isEncrypted() const;
    // The socket's state as the user-facing number 0 to 9.
    int stateNumber() const;
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    QString localAddress() const;
    QString peerAddress() const;
    quint16 peerPort() const;
    // Queued bytes the system has not taken yet (ours and the socket's).
    qint64 bytesToWrite() const;
    // Keep-alive on the open connection (see KeepAlive.h); false when there
    // is none or the system refused.
    bool enableKeepAlive(const KeepAlive &timing);
    // The TLS protocol and cipher of the open connection ("TLSv1.3,
    // TLS_AES_256_GCM_SHA384"); empty when plain.
    QString cipherDescription() const;
    // Of the open TLS connection: the certificate the peer showed (null if
    // none), and the protocol both chose by ALPN (empty if none).
    QSslCertificate peerCertificate() const;
    QByteArray negotiatedProtocol() const;

signals:
    void connected();
    void encrypted();
    void pieceReceived(const QByteArray &piece);
    void replyReceived(const QByteArray &reply);
    // Instead of replyReceived, for a reply awaited with Overlong::Cut that
    // is longer than the bound: its first bytes (as many as the bound), once
    // the rest has come and been dropped (within the same deadline);
    // wholeLength counts all of it, its end included.
    void replyCut(const QByteArray &start, qint64 wholeLength);
    void failed(const ChannelFailure &failure);
    // The connection ended, by the peer or an error (a certificate refused
    // included), whether or not a reply is awaited: once, before failed()
    // for an awaited reply. Never after close().
    void ended(const ChannelFailure &why);
    // Raw connection events, for logs and the chat.
    void peerClosed();
    void socketError(int number, const ConnectionTrouble &trouble);
    void allWritten();
    // A large send going out: written of total bytes taken by the system.
    // Only while one is under way, and once more when it is all out.
    void writeProgress(qint64 written, qint64 total);

private:
    // Counts our own calls in progress, so socket events they cause wait.
    struct CallScope
    {
        explicit CallScope(int &depth) : m_depth(depth) { ++m_depth; }
        ~CallScope() { --m_depth; }
        int &m_depth;
    };
    template<typename Handler>
    void onSocketEvent(const QPointer<QTcpSocket> &from, Handler handler);
    void attach(QTcpSocket *socket);
    // The socket as a TLS socket, or null on a plain-only connection.
    QSslSocket *tlsSocket() const;
    void onReadyRead();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void endInError(QAbstractSocket::SocketError error, const QString &systemText);
    // The handshake succeeded with a certificate that is not the pinned one.
    void refusePinnedCertificate(const QSslCertificate &certificate);
    void onSslErrors(const QList<QSslError> &handshakeErrors);
    // The handshake's errors, or, when only the extra roots were tried and
    // the chain reached none of them, what the system's roots find.
    QList<QSslError> checkedAgainstAllRoots(const QList<QSslError> &errors) const;
    void onEncrypted();
    void onWritten();
    void reportWritten();
    // Bytes the system holds not yet taken by the peer.
    qint64 systemUnsent() const;
    void pump();
    qint64 socketBacklog() const;
    void deliver();
    void postDelivery();
    // One reply, or the failure that ends the wait; true when a reply went.
    bool deliverOne();
    // Reads again what was left with the socket while the buffer was full.
    void resumeReading();
    void reportEnd();
    void fail(ChannelFailure failure);
    void configureTls();
    void applyPeerKeyedTls(QSslConfiguration &configuration) const;

    Framer m_framer;
    qsizetype m_maxReply;
    QTcpSocket *m_socket = nullptr;
    QString m_host;
    quint16 m_port = 0;
    Transport m_transport = Transport::Plain;
    TlsTrust m_trust;
    std::optional<PeerKeyedTls> m_peerKeyed;
    QByteArray m_buffer;
    // Large sends not yet handed to the socket, in order; of the first, the
    // bytes from m_outgoingAt on.
    QList<QByteArray> m_outgoing;
    qsizetype m_outgoingAt = 0;
    qint64 outgoingBytes() const;
    qint64 m_largeTotal = 0;   // the large send under way, for writeProgress
    qint64 m_largeQueued = 0;  // of it, handed to the socket so far
    qint64 m_largeWritten = 0; // of it, taken by the peer as last reported
    QTimer m_drainWatch;
    std::chrono::milliseconds m_limit{0};
    bool m_unwritten = false; // sent since allWritten was last said
    bool m_awaiting = false;
    Overlong m_overlong = Overlong::Fail; // of the reply awaited
    bool m_cutting = false;               // the rest of a cut reply is being dropped
    QByteArray m_cutStart;
    qint64 m_cutLength = 0;
    bool m_deliveryPosted = false;
    bool m_delivering = false;            // deliver() is handing replies over
    bool m_awaitedDuringDelivery = false; // awaitReply() came from one of its handlers
    bool m_readDeferred = false; // arrivals left with the socket until replies are taken
    int m_callDepth = 0;
    int m_eventsWaiting = 0; // socket events queued behind a call
    bool m_connected = false;
    bool m_ended = false;       // the peer closed or the connection failed
    bool m_inError = false;     // for the state number: an error not yet closed
    bool m_tlsPending = false;  // a handshake is under way
    bool m_endReported = false; // ended() said
    ChannelFailure m_endReason; // why it ended, for a later awaitReply
    QTimer m_deadline;
};
