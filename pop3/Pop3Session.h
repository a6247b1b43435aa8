#pragma once

// One mailbox check: log in to a POP3 server, read the mailbox statistics,
// log out (RFC 1939):
//
//   connect        the greeting: +OK (anything else ends the check)
//   USER name      +OK
//   PASS secret    +OK
//   STAT           +OK count size
//   QUIT           answer not judged
//
// Secured, either from the first byte (implicit TLS: port 995, pop3s://,
// or the choice "SSL/TLS"), or with STLS (RFC 2595 4) between the greeting
// and USER when the user chose "STARTTLS", or left the choice to Automatic on
// a plain port and the server offers STLS:
//
//   CAPA           +OK, capability lines, "." (RFC 2449 5): STLS must be one
//                  (Automatic: without it, or after -ERR, USER goes out plain)
//   STLS           +OK, then the TLS handshake on the same connection
//
// No user name or password goes out before the connection is secured where
// the user asked for security; a certificate that fails its checks ends the
// check with the errors and the certificate in the result, so that the
// caller can ask the user and check again with an exception.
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
#include "net/MailSecurity.h"
#include "net/ServerAddress.h"
#include "net/Utf8Stream.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <chrono>
#include <optional>

struct Pop3Settings
{
    // The server as the user typed it: host, host:port, [IPv6], [IPv6]:port,
    // pop3://host[:port] or pop3s://host[:port]. A port written there (or
    // the scheme's own) wins over the port field.
    QString server;
    // The port field as the user typed it, used when the server names none;
    // it must read as a whole number from 1 to 65535.
    QString port = QStringLiteral("110");
    QString user;
    QString password;
    // How long the check waits for the greeting (connecting included) or
    // for any one reply.
    std::chrono::milliseconds replyLimit{50000};
    // Roots trusted beside the system's, and the certificates the user
    // chose to trust, for a secured connection.
    TlsTrust tlsTrust;
    // Automatic: port 995 and pop3s:// are implicit TLS; on any other port
    // (110 among them) CAPA, and STLS before USER where the server offers
    // it, else the plain dialogue. StartTls: CAPA and STLS before USER, or
    // no login at all. Tls: implicit TLS on any port. None: plain, no CAPA.
    SecurityChoice security = SecurityChoice::Automatic;
};

struct Pop3Result
{
    enum class Failure {
        None,
        Refused,         // the server answered -ERR (reason: its line)
        UnexpectedReply, // neither +OK nor -ERR (reason: the line), or a STAT answer
                         // that cannot be read (reason: what is wrong, and the line)
        TimedOut,        // no whole reply within the limit
        ConnectionClosed,// the server hung up
        ConnectionError, // connecting failed or the connection broke (reason: the error)
        Overlong,        // a line that never ended
        NotSent,         // a command that could not go out (reason: why)
        Tls,             // the TLS handshake failed (reason: why; a certificate
                         // that failed its checks: certificateErrors, certificate)
        StlsNotOffered,  // STARTTLS was asked for, but CAPA lists no STLS
        StlsRefused,     // STLS was offered or asked for, and answered -ERR
    };

    // -1: no statistics were read. A failure at QUIT leaves them standing.
    qint64 messageCount = -1;
    qint64 mailboxSize = 0;
    Failure failure = Failure::None;
    // The server's line, or a sentence saying what went wrong; never the
    // password.
    QString reason;
    // ConnectionError before anything connected: the server setting could
    // not be read (what is wrong with it; NoServer when it is empty or
    // blank), or the port setting, used where the server names no port,
    // names none (its text). The reason is empty then: each front end says it.
    ServerAddressProblem serverProblem = {};
    std::optional<QString> unusablePort = {};
    // The host the check connected to (for a certificate exception).
    QString host;
    quint16 port = 0;
    // The server refused USER or PASS because the connection was not
    // encrypted: the user needs port 995 or STARTTLS.
    bool plaintextLoginRefused = false;
    // The user name and password went over a plain connection: Automatic on
    // a plain port, and the server offered no STLS.
    bool loginUnencrypted = false;
    // Why the server's certificate was not accepted, and the certificate.
    QList<QSslError> certificateErrors;
    std::optional<QSslCertificate> certificate; // optional: an empty one loads the TLS library

    // The certificate failed its checks: the user may choose to trust it.
    bool untrustedCertificate() const { return failure == Failure::Tls && !certificateErrors.isEmpty(); }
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
    // 100 after QUIT, 0 at the end. Securing the connection moves nothing.
    void progressChanged(int value);
    // Once, after the connection is closed.
    void finished(const Pop3Result &result);

protected:
    // For a session that does more once the statistics are read (the
    // mailbox's list): the login, STLS and STAT stay here, in one place.

    // STAT was answered and read (result().messageCount): the check goes on
    // to QUIT; a session that does more takes over here and calls quit()
    // or stop() when it is done.
    virtual void afterStatistics();
    // A line after its own commands went out with sendAfterStatistics().
    virtual void onReplyAfterStatistics(const QByteArray &reply);
    // Sends command lines of its own (each ended by CRLF) in one write and
    // awaits the next line; false when nothing could be sent, and then the
    // check has ended (NotSent).
    bool sendAfterStatistics(const QByteArray &lines);
    void awaitLine(std::chrono::milliseconds limit) { m_channel.awaitReply(limit); }
    void quit() { sendCommand(Stage::Quit); }
    // Ends the check at once, without QUIT: where the server's answers can
    // no longer be followed. Nothing is deleted (RFC 1939 6: only QUIT
    // enters the UPDATE state).
    void endWithoutQuit() { finish(); }
    void stop(Pop3Result::Failure failure, const QString &reason);
    void log(const QString &text) { emit logLine(text, false); }
    const Pop3Settings &settings() const { return m_settings; }
    const Pop3Result &result() const { return m_result; }

private:
    enum class Stage {
        Idle,
        Greeting,
        Capa,      // the first line of the CAPA answer
        CapaList,  // its capability lines, up to "."
        Stls,
        Handshake, // after STLS's +OK, until the channel is encrypted
        User,
        Pass,
        Stat,
        AfterStatistics, // a session that does more has the dialogue
        Quit,
        Finished,
    };

    void logSocketState();

    void onConnected();
    void onEncrypted();
    void onPiece(const QByteArray &piece);
    void onPeerClosed();
    void onSocketError(int number, const QString &description);
    void onAllWritten();
    void onReply(const QByteArray &reply);
    void onFailure(const ChannelFailure &failure);

    void sendCommand(Stage stage);
    // After the greeting: CAPA where STLS is to come, else USER.
    void afterGreeting();
    void onCapaLine(const QByteArray &line);
    // Left to Automatic on a plain port, the check still secures the
    // connection where the server offers STLS, so the password does not go
    // in the clear to a server that could have taken it over TLS.
    bool opportunistic() const
    {
        return m_transport == Transport::Plain && m_settings.security == SecurityChoice::Automatic;
    }
    // The server offers no STLS: the plain login where the user left the
    // choice to Tavrin, else the end of the check.
    void withoutStls();
    // The wait for the next line of a CAPA answer: what is left of the one
    // limit for the whole answer.
    void awaitCapaLine();
    // The TLS handshake is under way (implicit TLS before the greeting, or
    // after STLS), so a hang-up or silence is the handshake's failure.
    bool handshaking() const;
    // Logs a refusal or unexpected data; true for +OK.
    bool judge(const QString &reply, const QString &word);
    void finish();

    Pop3Settings m_settings;
    Transport m_transport = Transport::Plain;
    LineChannel m_channel;
    QByteArray m_capaAnswer;
    QDeadlineTimer m_capaDeadline;
    Utf8Stream m_logDecoder;
    Stage m_stage = Stage::Idle;
    bool m_secured = false; // the channel is encrypted
    bool m_logSocketStatus = false;
    Pop3Result m_result;
};
