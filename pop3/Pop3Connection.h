#pragma once

// One POP3 connection, up to the point where a job can use it, and the
// commands a job runs on it (RFC 1939, RFC 2449, RFC 2595):
//
//   connect        the greeting: +OK (anything else ends it)
//   CAPA           +OK, capability lines, "."   where STLS may come
//   STLS           +OK, then the TLS handshake on the same connection
//   CAPA           again over TLS, where the first offered PIPELINING
//   USER name      +OK    (with PASS in one write where CAPA offered
//   PASS secret    +OK     PIPELINING and USER)
//   ready()        the job's commands: send(), each answer in order
//   QUIT           quit(): answer not judged; or abandon(): closed without it
//
// Secured either from the first byte (implicit TLS: port 995, pop3s://, or
// the choice "SSL/TLS"), or with STLS between the greeting and USER when
// the user chose "STARTTLS", or left the choice to Automatic on a plain port
// and the server offers STLS. No user name or password goes out before the
// connection is secured where the user asked for security; a certificate
// that fails its checks ends it with the errors and the certificate in the
// result, so that the front end can ask the user and start again with an
// exception. The greeting, CAPA, STLS, login and QUIT are the moves of one
// pure table (Pop3Dialogue.h); the connection carries them out.
//
// A job (Pop3CheckJob, Pop3ListJob, ...) owns a connection and never
// derives from it: it starts it, waits for ready() with what CAPA offered,
// gives it commands (send(): one write for a group, so it leaves in one
// segment; a group of more than one only where PIPELINING is offered, RFC
// 2449 6.6), and is handed each answer in order: its status line, then for
// a multi-line answer after +OK each line unstuffed (RFC 1939 3) up to the
// ".". One reader does that for every multi-line answer (CAPA, UIDL, LIST,
// TOP), with one deadline for each whole answer, so that a server sending
// lines without end cannot hold the job. The job ends it with quit(),
// abandon() or stop(); the connection reports the end once (ended()) with
// the facts it knows, and the job adds its own.
//
// Nothing here blocks or runs a nested event loop: the connection is driven
// by its channel's signals, and no signal comes from inside one of its own
// calls. It reports through signals only: the status log's lines, the
// progress, and the answers. The password goes onto the wire and nowhere
// else. Destroying it ends the connection at once, without signals.

#include "net/LineChannel.h"
#include "net/MailSecurity.h"
#include "net/ServerAddress.h"
#include "net/Utf8Stream.h"
#include "pop3/Pop3Capabilities.h"
#include "pop3/Pop3Command.h"
#include "pop3/Pop3Dialogue.h"
#include "pop3/Pop3Result.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>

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
    // How long the connection waits for the greeting (connecting included)
    // or for any one answer.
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
    // Automatic, a CAPA without it ends the connection before the login
    // instead of sending the password plain.
    bool stlsOfferedBefore = false;
};

// Where a connection goes, as it reads the settings: the front ends check
// the fields with the same reading before they start a job.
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

class Pop3Connection : public QObject
{
    Q_OBJECT

public:
    explicit Pop3Connection(const Pop3Settings &settings, QObject *parent = nullptr);
    ~Pop3Connection() override;

    // "Show Port Status": the socket's events (data received, sends
    // completed, the state after each event) are logged too. It may change
    // mid-job and takes effect from the next socket event.
    void setLogSocketStatus(bool on) { m_logSocketStatus = on; }
    bool logSocketStatus() const { return m_logSocketStatus; }

    // Connects and logs in, and returns; ready() or ended() comes later from
    // the event loop, never from inside this call. Once only.
    void start();
    bool running() const { return m_started && !m_finished; }
    const Pop3Settings &settings() const { return m_settings; }

    // Once ready(): the commands in one write, their log lines first; their
    // answers are handed over in order. False when nothing could go out:
    // then the connection has ended (NotSent).
    bool send(const QList<Pop3Command> &commands);
    // QUIT, and the end once it is answered (or not). A QUIT sent with
    // send() in a group does the same when its answer is next.
    void quit();
    // Ends at once without QUIT, where the server's answers can no longer be
    // followed: nothing is deleted (RFC 1939 6: only QUIT enters UPDATE).
    // What the job read stands (Checked).
    void abandon();
    // Ends at once with outcome at the step awaited; serverLine: the
    // server's line behind it, if one is.
    void stop(Pop3Outcome outcome, const QString &serverLine = {});
    // A line of the job's own for the status log, and its progress.
    void log(const QString &text) { emit logLine(text, false); }
    void showProgress(int value) { emit progressChanged(value); }

signals:
    // One line for the status log. isStateLine: the "Socket State:" line
    // that ends the logging of every socket event, after which the log is
    // trimmed to its newest lines.
    void logLine(const QString &text, bool isStateLine);
    // Right before the logLine() that tells how the connection ended (a
    // hang-up, silence, a line or list past its bound, a command that could
    // not go): the same text, for a front end that tells the end in words of
    // its own and so leaves this line out (tavrin-mail -v).
    void endingLogged(const QString &text);
    // A socket error, for the status log whatever "Show Port Status" holds:
    // its classic number and what happened, which the front end words
    // (socketErrorLogLines) before the state line that follows.
    void socketErrorLogged(int number, const ConnectionTrouble &trouble);
    // 20 after the greeting, 40 after USER, 60 after PASS, 100 after QUIT,
    // 0 at the end (the jobs show their own between). Securing the
    // connection moves nothing.
    void progressChanged(int value);
    // Logged in: what the last CAPA offered (nothing where none was asked).
    void ready(const Pop3Capabilities &offered);
    // The status line of the answer to command, without its CRLF. With
    // linesFollow (a multi-line command answered +OK) its lines come next,
    // then answerEnded(); otherwise the answer is whole.
    void statusReceived(const Pop3Command &command, const QByteArray &line, bool linesFollow);
    // One line of a multi-line answer, its leading dot unstuffed, without
    // its CRLF; wireBytes: what it took on the wire, its CRLF included.
    void answerLine(const Pop3Command &command, const QByteArray &line, qint64 wireBytes);
    // A line of a command with cutLongLines, longer than a line may be: its
    // beginning (unstuffed); wholeBytes: its whole length unstuffed with its
    // CRLF; wireBytes: as on the wire.
    void answerLineCut(const Pop3Command &command, const QByteArray &start, qint64 wholeBytes, qint64 wireBytes);
    // The "." that ends a multi-line answer.
    void answerEnded(const Pop3Command &command);
    // Once, after the connection is closed: the facts of the connection
    // (where, the login, how it ended and at which step). The job adds its
    // own.
    void ended(const Pop3Result &result);

private:
    // The answer being read: the head of the awaited commands.
    struct Reading
    {
        bool inLines = false; // its +OK has come; its lines follow
        QByteArray status;
        QList<QByteArray> lines; // the connection's own multi-line answers (CAPA)
        qint64 bytes = 0;
        QDeadlineTimer deadline;
    };

    void logSocketState();
    // The status log's line that tells how the connection ended.
    void logEnding(const QString &text);
    void onConnected();
    void onEncrypted();
    void onPiece(const QByteArray &piece);
    void onPeerClosed();
    void onSocketError(int number, const ConnectionTrouble &trouble);
    void onAllWritten();
    void onReply(const QByteArray &reply);
    void onCutReply(const QByteArray &start, qint64 wholeLength);
    void onFailure(const ChannelFailure &failure);

    // Carries a move of the table out: its log lines and progress, its
    // bytes in one write, then the wait for the next answer (or the end).
    void carryOut(const Pop3Move &move);
    // The table's own answer (greeting, CAPA, STLS, USER, PASS, QUIT) is
    // whole: judged by the table.
    void onOwnAnswer(const QByteArray &status, const QList<QByteArray> &lines);
    // Awaits the answer of state, the table's, as the one command awaited.
    void awaitOwn(Pop3State state);
    // The next answer (or line of it) of the head command, within what is
    // left of its deadline.
    void awaitHead();
    // The head's answer is whole: the next command's becomes the head.
    Pop3Command takeHead();
    // After an answer was handed over: the next is awaited unless the job
    // already did so (or ended the connection).
    void awaitNextUnlessDone();
    bool headIsOwn() const;
    const Pop3Command &head() const { return m_awaited.at(m_next); }
    // The TLS handshake is under way (implicit TLS before the greeting, or
    // after STLS), so a hang-up or silence is the handshake's failure.
    bool handshaking() const;
    void notConnected();
    void finish();

    Pop3Settings m_settings;
    Transport m_transport = Transport::Plain;
    LineChannel m_channel;
    // The commands whose answers are awaited, in order; m_next is the head.
    QList<Pop3Command> m_awaited;
    qsizetype m_next = 0;
    Reading m_reading;
    Utf8Stream m_logDecoder;
    bool m_started = false;
    bool m_finished = false;
    bool m_ready = false; // logged in: the answers are the job's
    Pop3State m_state = Pop3State::Greeting;
    Pop3Known m_known;
    bool m_secured = false; // the channel is encrypted
    bool m_logSocketStatus = false;
    Pop3Result m_result;
};
