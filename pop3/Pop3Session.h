#pragma once

// One mailbox check: log in to a POP3 server, read the mailbox statistics,
// log out (RFC 1939):
//
//   connect        the greeting: +OK (a -ERR greeting ends the check)
//   USER name      +OK
//   PASS secret    +OK
//   STAT           +OK count size
//   QUIT           answer not judged
//
// A step whose answer is not +OK ends the check at once: the later commands,
// QUIT included, are not sent. The session is driven by its channel's
// signals, one named stage per awaited reply; nothing here blocks or runs a
// nested event loop. It reports only through its signals: the status log's
// lines, the progress, and one finished() with the result. The password
// goes onto the wire and nowhere else.
//
//   auto *session = new Pop3Session(settings, parent);
//   connect(session, &Pop3Session::finished, ...);
//   session->start();
//
// Destroying the session ends the check at once, without signals.

#include "net/LineChannel.h"
#include "net/Utf8Stream.h"

#include <QObject>
#include <QString>

#include <chrono>

struct Pop3Settings
{
    // The server and the port as the user typed them; the port must read as
    // a whole number from 1 to 65535.
    QString server;
    QString port = QStringLiteral("110");
    QString user;
    QString password;
    // How long the check waits for the greeting (connecting included) or
    // for any one reply.
    std::chrono::milliseconds replyLimit{50000};
    // Roots trusted beside the system's, and the user's exceptions, once the
    // connection can be secured.
    TlsTrust tlsTrust;

    // The connection's security (plain, STLS or implicit TLS) belongs here;
    // today every check is plain.
};

struct Pop3Result
{
    enum class Failure {
        None,
        Refused,         // the server answered -ERR (reason: its line)
        UnexpectedReply, // neither +OK nor -ERR, or a STAT without numbers (reason: the line)
        TimedOut,        // no whole reply within the limit
        ConnectionClosed,// the server hung up
        ConnectionError, // connecting failed or the connection broke (reason: the error)
        Overlong,        // a line that never ended
        NotSent,         // a command that could not go out (reason: why)
    };

    // -1: no statistics were read. A failure at QUIT leaves them standing.
    qint64 messageCount = -1;
    qint64 mailboxSize = 0;
    Failure failure = Failure::None;
    // The server's line, or a sentence saying what went wrong; never the
    // password.
    QString reason;
};
Q_DECLARE_METATYPE(Pop3Result)

class Pop3Session : public QObject
{
    Q_OBJECT

public:
    explicit Pop3Session(const Pop3Settings &settings, QObject *parent = nullptr);
    ~Pop3Session() override;

    // "Show Port Status": the socket's events (data received, sends
    // completed, the state after each event) are logged too. It may change
    // mid-check and takes effect from the next socket event.
    void setLogSocketStatus(bool on) { m_logSocketStatus = on; }
    bool logSocketStatus() const { return m_logSocketStatus; }

    // Starts the check and returns; everything after comes as signals from
    // the event loop, never from inside this call. Once only.
    void start();

    bool running() const { return m_stage != Stage::Idle && m_stage != Stage::Finished; }

signals:
    // One line for the status log. isStateLine: the "Socket State:" line
    // that ends the logging of every socket event, after which the log is
    // trimmed to its newest lines.
    void logLine(const QString &text, bool isStateLine);
    // 20 after the greeting, 40 after USER, 60 after PASS, 80 after STAT,
    // 100 after QUIT, 0 at the end.
    void progressChanged(int value);
    // Once, after the connection is closed.
    void finished(const Pop3Result &result);

private:
    enum class Stage { Idle, Greeting, User, Pass, Stat, Quit, Finished };

    void log(const QString &text) { emit logLine(text, false); }
    void logSocketState();

    void onConnected();
    void onPiece(const QByteArray &piece);
    void onPeerClosed();
    void onSocketError(int number, const QString &description);
    void onAllWritten();
    void onReply(const QByteArray &reply);
    void onFailure(const ChannelFailure &failure);

    void sendCommand(Stage stage);
    // Logs a refusal or unexpected data; true for +OK.
    bool judge(const QString &reply, const QString &word);
    // The dialogue stops at the current stage: the progress that stage sets
    // whatever its answer, then the end.
    void stop(Pop3Result::Failure failure, const QString &reason);
    void finish();

    Pop3Settings m_settings;
    LineChannel m_channel;
    Utf8Stream m_logDecoder;
    Stage m_stage = Stage::Idle;
    bool m_logSocketStatus = false;
    Pop3Result m_result;
};
