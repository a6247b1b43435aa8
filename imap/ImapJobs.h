#pragma once

// Jobs on an ImapConnection: each a pure "what next" (the command for what
// is known, the facts read from a response) and a little glue that runs it
// on the connection. Read-only, always: EXAMINE, never SELECT; BODY.PEEK;
// never STORE, EXPUNGE, COPY, MOVE or APPEND.
//
//   status   STATUS INBOX (MESSAGES SIZE) where the server offers RFC 8438
//            STATUS=SIZE (one round trip), else EXAMINE INBOX and one
//            FETCH 1:* (RFC822.SIZE); then LOGOUT
//   listing  EXAMINE INBOX, then one FETCH of the newest messages (at most
//            ImapListLimits::maxMessages) with UID, RFC822.SIZE and the
//            From, Subject and Date header fields; then LOGOUT
//   watch    EXAMINE INBOX, then IDLE (RFC 2177) where offered, else NOOP
//            every pollEvery; an EXISTS past the count ends IDLE (DONE) and
//            one FETCH of the new sequence numbers brings their headers;
//            IDLE is renewed before the server's 30 minutes

#include "ImapConnection.h"
#include "ImapResult.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

// ----- Pure -------------------------------------------------------------

// The status job's first command after the login.
QByteArray imapStatusCommand(const QList<QByteArray> &capabilities);
// "* STATUS INBOX (MESSAGES 3 SIZE 1234)": the count and size, where named.
struct ImapStatusCounts
{
    std::optional<qint64> messages;
    std::optional<qint64> size;
};
ImapStatusCounts imapStatusCounts(const ImapResponse &response);

// What one "* n FETCH (...)" names.
struct ImapFetched
{
    qint64 sequence = 0;
    std::optional<quint32> uid;
    std::optional<qint64> size;
    std::optional<QByteArray> header; // the header fields the answer gave (it names them BODY[HEADER.FIELDS ...])
};
// Empty unless the response is a FETCH.
std::optional<ImapFetched> imapFetched(const ImapResponse &response);

// "* OK [UIDVALIDITY n]": n, else none.
std::optional<quint32> imapUidValidity(const ImapResponse &response);

struct ImapListLimits
{
    qint64 maxMessages = 10000;
    // Bytes of all the FETCH responses together.
    qint64 maxTotalBytes = 64 * 1024 * 1024;
};

// The listing's FETCH for a mailbox of exists messages: all of them by UID
// where they fit the bound, else the newest by sequence number (one command
// either way).
QByteArray imapListCommand(qint64 exists, qint64 maxMessages);

// ----- The jobs -----------------------------------------------------------

class ImapStatusJob : public QObject
{
    Q_OBJECT

public:
    // Uses connection (not owned) from its ready() to its finished().
    explicit ImapStatusJob(ImapConnection *connection, QObject *parent = nullptr);

signals:
    // The connection's result with the count and size (messageCount -1 when
    // not read).
    void finished(const ImapResult &result);

private:
    void onReady();
    void onUntagged(const ImapResponse &response);
    void onCompleted(const QByteArray &tag, const ImapResponse &response);
    void onConnectionFinished(ImapResult result);

    QPointer<ImapConnection> m_connection;
    enum class Step { Status, Examine, Fetch, Done } m_step = Step::Status;
    qint64 m_count = -1;
    qint64 m_size = 0;
    qint64 m_exists = -1;
    quint32 m_uidValidity = 0;
    bool m_statusSize = false;
};

struct ImapMessage
{
    qint64 sequence = 0;
    quint32 uid = 0;
    qint64 size = -1;       // -1: the server named none
    QByteArray header = {}; // as received; empty unless headerRead
    bool headerRead = false;
};

Q_DECLARE_METATYPE(ImapMessage)

struct ImapListing
{
    ImapResult result;      // the connection's end; messageCount is the mailbox's
    QList<ImapMessage> messages; // oldest first
    qint64 olderLeftOut = 0;     // past ImapListLimits::maxMessages
    quint32 uidValidity = 0;
    ImapListLimits limits;
    int writes = 0;              // commands written, LOGOUT included: round trips
};
Q_DECLARE_METATYPE(ImapListing)

class ImapListJob : public QObject
{
    Q_OBJECT

public:
    explicit ImapListJob(ImapConnection *connection, const ImapListLimits &limits = {}, QObject *parent = nullptr);

signals:
    void finished(const ImapListing &listing);

private:
    void onReady();
    void onUntagged(const ImapResponse &response);
    void onCompleted(const QByteArray &tag, const ImapResponse &response);
    void onConnectionFinished(ImapResult result);

    QPointer<ImapConnection> m_connection;
    ImapListLimits m_limits;
    enum class Step { Examine, Fetch, Done } m_step = Step::Examine;
    qint64 m_exists = -1;
    qint64 m_firstListed = 1;
    QList<ImapMessage> m_messages; // by sequence number from m_firstListed
    ImapListing m_listing;
};

struct ImapWatchSettings
{
    // RFC 2177: servers may end an IDLE after 30 minutes; renew before.
    std::chrono::milliseconds idleRenew{std::chrono::minutes(29)};
    // Without IDLE: a NOOP this often.
    std::chrono::milliseconds pollEvery{std::chrono::minutes(10)};
};

class ImapWatchJob : public QObject
{
    Q_OBJECT

public:
    explicit ImapWatchJob(ImapConnection *connection, const ImapWatchSettings &settings = {},
                          QObject *parent = nullptr);

    // Ends the watch: DONE where idling, then LOGOUT; finished() follows.
    void stop();

signals:
    // Watching from now on: idling (true) or polling.
    void watching(bool idle);
    // Messages that came since the watch began, oldest first: only those
    // whose UID is past every UID seen before.
    void arrived(const QList<ImapMessage> &messages);
    void finished(const ImapResult &result);

private:
    void onReady();
    void onUntagged(const ImapResponse &response);
    void onContinued(const ImapResponse &response);
    void onCompleted(const QByteArray &tag, const ImapResponse &response);
    void wait();
    void fetchNew();
    void endIdle();

    QPointer<ImapConnection> m_connection;
    ImapWatchSettings m_settings;
    enum class Step { Examine, Idle, Poll, Noop, Fetch, Done } m_step = Step::Examine;
    qint64 m_exists = -1;   // the count as last known
    qint64 m_seenUpTo = 0;  // messages by sequence number already looked at
    quint32 m_uidNext = 0;  // the first UID that is new
    bool m_idling = false;  // the "+" came
    bool m_doneSent = false;
    bool m_doneWanted = false; // before the "+": DONE goes once it comes
    bool m_stopping = false;
    bool m_announced = false; // watching() said
    QList<ImapMessage> m_fetched;
    QTimer m_timer;
};
