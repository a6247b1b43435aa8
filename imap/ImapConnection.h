#pragma once

// One IMAP connection: it owns its LineChannel, runs the dialogue of
// ImapDialogue.h (greeting, CAPABILITY, STARTTLS, LOGIN) and then reports
// itself ready. Jobs use it without deriving from it:
//
//   auto *connection = new ImapConnection(settings, parent);
//   connect(connection, &ImapConnection::ready, job, ...);        // run commands
//   connection->run("EXAMINE INBOX");   // the tag is the connection's
//   // untagged(response)... then completed(tag, response)
//   connection->logout();               // then finished(result)
//
// One command at a time: the next goes once the last one completed. Each
// command is bounded: its untagged responses in count and bytes, and a
// deadline for each response and for the whole command. Every failure
// (a BYE, an unexpected tag, a response that cannot be read, silence, a
// hang-up, TLS) ends the connection with finished(result) and nothing more.

#include "ImapDialogue.h"
#include "ImapResult.h"
#include "net/LineChannel.h"
#include "net/MailSecurity.h"
#include "net/ServerAddress.h"

#include <QDeadlineTimer>
#include <QObject>

#include <chrono>

// Where to connect and how, read from what the user gave.
struct ImapTarget
{
    QString host;
    quint16 port = 143;
    Transport transport = Transport::StartTls;
    // "None" chosen: the login may go unencrypted.
    bool plainLoginAllowed = false;
    ServerAddressProblem problem = {};
};

// Automatic: imaps:// and port 993 are TLS from the first byte; anything
// else starts plain and must be secured with STARTTLS before a password
// goes (unlike POP3, IMAP servers have offered STARTTLS for decades).
// "None" stays plain; STARTTLS and SSL/TLS are taken as they are.
ImapTarget imapTarget(const QString &server, std::optional<quint16> port, SecurityChoice choice);

// Whether a server text and port name IMAP: an imap:// or imaps:// scheme,
// or port 143 or 993.
bool namesImap(const QString &server, std::optional<quint16> port);

struct ImapSettings
{
    ImapTarget target;
    QString user;
    QString password;
    TlsTrust tlsTrust;
    // Each response, connecting and the TLS handshake included.
    std::chrono::milliseconds responseLimit{std::chrono::seconds(60)};
    // A whole command with all its untagged responses.
    std::chrono::milliseconds commandLimit{std::chrono::minutes(5)};
};

// The bounds of one command's untagged responses.
struct ImapCommandBounds
{
    qint64 maxUntagged = 1000;
    qint64 maxBytes = 1024 * 1024;
    // The wait for each response; zero: the settings' responseLimit. IDLE
    // waits longer, and has no limit on the whole command.
    std::chrono::milliseconds wait{0};
};

class ImapConnection : public QObject
{
    Q_OBJECT

public:
    explicit ImapConnection(const ImapSettings &settings, QObject *parent = nullptr);
    ~ImapConnection() override;

    void start();
    // Sends "tag words" in one write; returns the tag, empty when not ready
    // or a command is under way.
    QByteArray run(const QByteArray &words, const ImapCommandBounds &bounds = {});
    // A line of the running command after the server's "+" (IDLE's DONE),
    // awaited as the command's responses are.
    bool sendLine(const QByteArray &line);
    // LOGOUT, then finished() with the result as it stands.
    void logout();
    // A job found what it cannot go on with: the connection closes without
    // LOGOUT and finished() reports outcome.
    void fail(ImapOutcome outcome, const QByteArray &serverLine = {});

    QList<QByteArray> capabilities() const { return m_known.capabilities; }
    bool offers(const char *upperName) const { return m_known.offers(upperName); }
    bool isReady() const { return m_state == ImapState::Ready && m_runningTag.isEmpty(); }
    // The write count: each a round trip.
    int writes() const { return m_writes; }

signals:
    void ready();
    void untagged(const ImapResponse &response);
    void completed(const QByteArray &tag, const ImapResponse &response);
    // The server's "+" for the running command (IDLE).
    void continued(const ImapResponse &response);
    // What went out (the password masked) and the first line of what came,
    // for a log.
    void commandSent(const QByteArray &logged);
    void responseRead(const QByteArray &firstLine);
    void finished(const ImapResult &result);

private:
    void onConnected();
    void onEncrypted();
    void onResponse(const QByteArray &bytes);
    void onFailure(const ChannelFailure &failure);
    void carryOut(const ImapMove &move, const QByteArray &bytes);
    bool send(const QByteArray &bytes, const QByteArray &logged);
    void awaitNext();
    void finish(ImapOutcome outcome, const QByteArray &serverLine = {});

    ImapSettings m_settings;
    LineChannel m_channel;
    ImapState m_state = ImapState::Greeting;
    ImapKnown m_known;
    ImapResult m_result;
    QByteArray m_runningTag;
    ImapCommandBounds m_bounds;
    qint64 m_untaggedCount = 0;
    qint64 m_untaggedBytes = 0;
    QDeadlineTimer m_commandDeadline;
    std::chrono::milliseconds m_wait{0};
    int m_writes = 0;
    bool m_started = false;
    bool m_finished = false;
};
