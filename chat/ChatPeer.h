#pragma once

// One side of the peer chat: a HOST that listens for one guest, or a GUEST
// that connects to a host. It owns the listening socket and the connection,
// and speaks only through its signals; it knows no window.
//
// The wire has no greeting, framing or line end, and both directions are
// alike: every line goes out as one write of
//
//   nick ":  " line        (a colon and two blanks, UTF-8)
//
// and whatever one arrival brings is reported as one piece of text, so the
// boundaries between the peer's sends are not kept. A character split
// across two arrivals comes out whole with the second. An arrival larger
// than what can be shown is reported by its end only (setShownTail).
//
// A host serves one guest at a time: it stops listening when it takes a
// guest, and refuses at once any other connection that reaches it. When its
// guest leaves, it listens again on the same port by itself before it says
// so (guestLeft), so the next guest can be taken straight away.
//
// Both roles switch TCP keep-alive on for the connection, so a peer that
// vanished without closing (unplugged, suspended, its network gone) is
// noticed: otherwise a silent guest would hold the host's only guest slot
// for good. A host treats a connection lost that way as its guest leaving.
//
// Encrypted (setEncryption with this user's identity, on both sides): the
// guest speaks TLS 1.3 from its first byte; the host looks at a guest's
// first byte before it takes it, so a guest that does not begin with a TLS
// handshake (or says nothing within the handshake limit) is refused
// (guestRefused) while the host goes on listening; nothing is read from it
// as chat text. Both show their own certificate and offer "tavrin-chat/1"
// by ALPN; when both chose it, they run the code exchange of ChatCode.h
// before the chat is online. Until then the host shows as listening and the
// guest as connecting, and send() refuses, so no line goes out before the
// connection is secured and its code known. A peer without that ALPN (ncat
// --ssl) chats once TLS is up, without a code. The handshake and the
// exchange together have one time limit. Unencrypted, the chat is exactly
// the plain one above.

#include "net/JobResult.h"
#include "net/KeepAlive.h"
#include "net/ServerAddress.h"
#include "net/Utf8Stream.h"

#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class ChannelServer;
class LineChannel;
class QSocketNotifier;
class QTimer;
struct LocalIdentity;
namespace ChatCode {
class Exchange;
}

// What an encrypted chat came to, for the transcript.
struct ChatSecurity
{
    bool encrypted = false;
    QString protocol = {};                   // "TLS 1.3"
    // None when the peer showed none. Optional, as even an empty
    // QSslCertificate loads the TLS library, which a plain chat never needs.
    std::optional<QSslCertificate> peerCertificate = std::nullopt;
    QByteArray peerSha256 = {};              // of it; empty when none
    QString code = {};                       // both sides Tavrin: "dddd dddd dddd"
};

// Why an encrypted chat did not come up. The host goes on listening; the
// guest is idle.
enum class ChatSecureFailure {
    PlainGuest,         // host: the guest did not begin with a TLS handshake
    HostNotEncrypted,   // guest: the host answered the handshake with no TLS
    HandshakeFailed,    // TLS failed (detail: the library's words), or an alert
    TimedOut,           // the handshake or the code exchange did not end in time
    ExchangeFailed,     // the peer broke the code exchange
    PeerLeft,           // the peer hung up before the chat was secured
    WeakPeerKey,        // the peer's certificate has an RSA key under 2048 bits
    PeerCertificateExpired,     // detail: when it ended (ISO 8601, UTC)
    PeerCertificateNotYetValid, // detail: when it begins (ISO 8601, UTC)
    Declined,           // the user did not accept the peer's key (reject())
};

// How the last start of a chat went (or listening again after a guest
// left): facts only, the window says them in its own words.
enum class ChatStart {
    Started,
    InvalidPort,       // portText is no whole number from 1 to 65535
    NoHost,            // the address is empty or blank
    BadHost,           // the address names no host (address says why)
    PortInUse,         // port: another program listens on it
    ListenNotPermitted, // port: the system does not allow it
    CannotListen,      // port, trouble (the system's words): any other reason
};

struct ChatStartResult : JobResult<ChatStart>
{
    QString portText = {};  // as typed
    ChatHost address = {}; // BadHost: the parsed address
};

class ChatPeer : public QObject
{
    Q_OBJECT

public:
    enum class State { Idle, Listening, Connecting, Online };
    Q_ENUM(State)

    explicit ChatPeer(QObject *parent = nullptr);
    ~ChatPeer() override;

    // Each first ends whatever runs (silently), then starts. False, with
    // startResult() saying why and no signal to follow, when it cannot even start: a
    // port that is not a whole number from 1 to 65535, a port that cannot
    // be listened on, an empty or malformed host (an IPv6 address goes bare
    // or in brackets).
    bool listen(const QString &portText);
    bool connectTo(const QString &host, const QString &portText);

    // Ends the chat from this side: stops listening or hangs up (a line
    // already sent still goes out). No signal follows but stateChanged.
    void endChat();

    // One line in the wire format. False when nothing was sent; refusal()
    // says why: no chat is online (also when the peer has just left and
    // that is still on its way to us), or the peer has stopped reading and
    // the line would queue past sendQueueLimit. A line goes out whole or
    // not at all.
    bool send(const QString &nick, const QString &line);
    enum class Refusal { None, NotOnline, PeerNotReading };
    Q_ENUM(Refusal)
    Refusal refusal() const { return m_refusal; }

    // What may wait in this process for a peer that does not read. The
    // system's own socket buffers come first, so a peer that reads at all
    // never meets it.
    static constexpr qint64 sendQueueLimit = 1024 * 1024;

    // At most the last `characters` characters of one arrival are ever
    // shown, so of a larger arrival only the bytes that can make them are
    // decoded; the rest would be trimmed anyway. 0: decode everything.
    void setShownTail(qsizetype characters) { m_shownTail = characters; }

    // With an identity, the next chats are encrypted (see above); nullopt:
    // plain.
    void setEncryption(const std::optional<LocalIdentity> &identity);
    bool encrypting() const { return m_identity != nullptr; }
    // How long the TLS handshake and the code exchange may take together.
    void setHandshakeLimit(std::chrono::milliseconds limit);
    // Of the chat online now (or last).
    const ChatSecurity &security() const { return m_security; }
    // The address of the peer connected now (empty if none).
    QString peerAddress() const;

    // With approval asked for, a secured chat does not go online by itself:
    // awaitingApproval() comes once the connection is secured and its code
    // known, so the front end can look at the peer's key first, and the chat
    // goes online on approve(); reject() ends it as a failed start would (a
    // host goes on listening). Meanwhile what the peer sends waits unseen
    // and nothing is sent; the handshake limit no longer runs.
    void setApprovalAsked(bool ask) { m_approvalAsked = ask; }
    bool awaitingApproval() const { return m_awaitingApproval; }
    void approve();
    void reject();

    // Keep-alive timings for the next connections (tests shorten them).
    void setKeepAlive(const KeepAlive &timing) { m_keepAlive = timing; }

    State state() const { return m_state; }
    // How the last listen() or connectTo(), or listening again after a
    // guest left, went.
    const ChatStartResult &startResult() const { return m_start; }

signals:
    // Every change of state(), also those made by the calls above.
    void stateChanged(ChatPeer::State state);
    // The guest's connection to its host is up.
    void onlineAsGuest();
    // The host took a guest; it no longer listens.
    void onlineAsHost();
    void textReceived(const QString &text);
    // The host's guest left. The host has already tried to listen again on
    // the same port: listeningAgain says whether it does; if not, startResult()
    // says why and the host is idle.
    void guestLeft(bool listeningAgain);
    // The guest's host left; the guest is idle.
    void hostLeft();
    // The online connection broke without a goodbye: the peer stopped
    // answering the keep-alive probes or the network failed. Comes first;
    // then a host goes on as when its guest leaves (guestLeft), a guest as
    // when the connection fails (connectionFailed).
    void connectionLost(const ConnectionTrouble &trouble);
    // Contacting the host failed, or the connection broke; now idle. The
    // number is the classic socket error number.
    void connectionFailed(int number, const ConnectionTrouble &trouble);
    // Encrypted host: a guest was refused or its secured start failed; the
    // host still listens.
    void guestRefused(ChatSecureFailure why, const QString &detail);
    // Encrypted guest: the secured start failed; now idle. Nothing was sent
    // but the handshake.
    void securingFailed(ChatSecureFailure why, const QString &detail);
    // The chat is secured and waits for approve() or reject().
    void approvalNeeded();

private:
    enum class Role { Host, Guest };

    bool startListening(quint16 port);
    void takeGuest(qintptr descriptor);
    void onConnected();
    void onPiece(const QByteArray &piece);
    void onPeerClosed();
    void onSocketError(int number, const ConnectionTrouble &trouble);
    void flushUnfinished();
    void lookAtGuest();
    void dropGuestWatch();
    void onSecured();
    void secured(const QByteArray &leftover);
    void goOnline(const QByteArray &leftover);
    void failSecuring(ChatSecureFailure why, const QString &detail = {});
    void onHandshakeLimit();
    void closeConnection();
    void setState(State state);

    ChannelServer *m_server;
    LineChannel *m_channel;
    Utf8Stream m_decoder;
    Role m_role = Role::Guest;
    quint16 m_port = 0;
    State m_state = State::Idle;
    ChatStartResult m_start;
    Refusal m_refusal = Refusal::None;
    qsizetype m_shownTail = 0;
    KeepAlive m_keepAlive;
    std::unique_ptr<LocalIdentity> m_identity;
    QByteArray m_ownSha256;
    QTimer *m_handshakeTimer;
    // A guest taken by an encrypted host whose first byte is awaited.
    QSocketNotifier *m_guestWatch = nullptr;
    qintptr m_watchedGuest = -1;
    bool m_securing = false; // between the connection and the chat online
    bool m_failing = false;  // a secured start failed; ending it is under way
    quint64 m_attempt = 0;   // counts chats ended, for what was queued before
    std::unique_ptr<ChatCode::Exchange> m_exchange;
    ChatSecurity m_security;
    bool m_approvalAsked = false;
    bool m_awaitingApproval = false;
    QByteArray m_held; // what the peer sent while approval was awaited
};
