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
// Where the last CAPA on the connection lists PIPELINING (RFC 2449 6.6),
// USER and PASS go out in one write (when it lists USER too), and so do STAT
// and QUIT; their answers are read in order and judged as ever. After STLS
// the CAPA is asked again where the first one offered PIPELINING (see
// pop3Secured()). Without CAPA (the choice None, implicit TLS) it is one
// command a reply, as it always was.
//
// No user name or password goes out before the connection is secured where
// the user asked for security; a certificate that fails its checks ends the
// check with the errors and the certificate in the result, so that the
// caller can ask the user and check again with an exception.
//
// A step whose answer is not +OK ends the check at once: the later commands,
// QUIT included, are not sent (what went out with it in one write is never
// answered for). The result is facts only (Pop3Result.h); the front ends
// say them. The session is driven by its channel's
// signals and carries out the moves of the dialogue's table
// (Pop3Dialogue.h: one state per awaited reply); nothing here blocks or
// runs a nested event loop. It reports only through its signals: the status
// log's lines, the progress, and one finished() with the result. The password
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
#include "pop3/Pop3Dialogue.h"
#include "pop3/Pop3Result.h"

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
    // The server offered STLS before (this run, or a remembered one): with
    // Automatic, a CAPA without it ends the check before the login instead
    // of sending the password plain.
    bool stlsOfferedBefore = false;
};


// Where a check connects, as the session reads the settings: the front
// ends check the fields with the same reading before they start one.
struct Pop3Target
{
    QString host = {};
    quint16 port = 0;
    bool implicitTls = false; // pop3s://
    Pop3Result::AddressProblem problem = Pop3Result::AddressProblem::None;
    ServerAddressProblem serverProblem = {}; // what is wrong with the server field

    bool usable() const { return problem == Pop3Result::AddressProblem::None; }
};
Pop3Target pop3Target(const Pop3Settings &settings);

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

    bool running() const { return m_started && m_state != Pop3State::Done; }

signals:
    // One line for the status log. isStateLine: the "Socket State:" line
    // that ends the logging of every socket event, after which the log is
    // trimmed to its newest lines.
    void logLine(const QString &text, bool isStateLine);
    // A socket error, for the status log whatever "Show Port Status" holds:
    // its classic number and what happened, which the front end words
    // (socketErrorLogLines) before the state line that follows.
    void socketErrorLogged(int number, const ConnectionTrouble &trouble);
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
    // False for a session that does more after STAT: then QUIT does not go
    // out with STAT.
    virtual bool quitsAfterStatistics() const { return true; }
    // A line after its own commands went out with sendAfterStatistics().
    virtual void onReplyAfterStatistics(const QByteArray &reply);
    // A line awaited with Overlong::Cut that was longer than the bound: its
    // beginning, and its whole length with its CRLF.
    virtual void onCutLineAfterStatistics(const QByteArray &start, qint64 wholeLength);
    // Sends command lines of its own (each ended by CRLF) in one write and
    // awaits the next line; false when nothing could be sent, and then the
    // check has ended (NotSent).
    bool sendAfterStatistics(const QByteArray &lines);
    void awaitLine(std::chrono::milliseconds limit, LineChannel::Overlong overlong = LineChannel::Overlong::Fail)
    {
        m_channel.awaitReply(limit, overlong);
    }
    void quit();
    // Ends the check at once, without QUIT: where the server's answers can
    // no longer be followed. Nothing is deleted (RFC 1939 6: only QUIT
    // enters the UPDATE state).
    void endWithoutQuit() { finish(); }
    // Ends the check at once with outcome; serverLine: the server's line
    // behind it, if one is.
    void stop(Pop3Outcome outcome, const QString &serverLine = {});
    void log(const QString &text) { emit logLine(text, false); }
    const Pop3Settings &settings() const { return m_settings; }
    const Pop3Result &result() const { return m_result; }

private:
    void logSocketState();

    void onConnected();
    void onEncrypted();
    void onPiece(const QByteArray &piece);
    void onPeerClosed();
    void onSocketError(int number, const ConnectionTrouble &trouble);
    void onAllWritten();
    void onReply(const QByteArray &reply);
    void onCutReply(const QByteArray &start, qint64 wholeLength);
    void onFailure(const ChannelFailure &failure);

    // Carries a move of the dialogue out: its log lines and progress, its
    // bytes in one write, then the wait for the next answer (or the end).
    void carryOut(const Pop3Move &move);
    // CAPA's answer is one status line and, after +OK, lines up to "."
    // (RFC 2449 5): collected here, then judged as one reply.
    void onCapaLine(const QByteArray &line);
    // The wait for the next line of a CAPA answer: what is left of the one
    // limit for the whole answer.
    void awaitCapaLine();
    // The TLS handshake is under way (implicit TLS before the greeting, or
    // after STLS), so a hang-up or silence is the handshake's failure.
    bool handshaking() const;
    void notConnected();
    void finish();

    Pop3Settings m_settings;
    Transport m_transport = Transport::Plain;
    LineChannel m_channel;
    bool m_capaListing = false; // the +OK of CAPA came; its lines follow
    QByteArray m_capaStatus;
    QList<QByteArray> m_capaLines;
    qsizetype m_capaBytes = 0;
    QDeadlineTimer m_capaDeadline;
    Utf8Stream m_logDecoder;
    bool m_started = false;
    bool m_finished = false;
    Pop3State m_state = Pop3State::Greeting;
    Pop3Known m_known;
    bool m_secured = false; // the channel is encrypted
    bool m_logSocketStatus = false;
    Pop3Result m_result;
};
