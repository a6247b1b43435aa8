#pragma once

// Sending one mail over SMTP (RFC 5321 3.3), as a session that owns its
// connection and speaks only through signals:
//
//   client sends                   awaited reply
//   (connection opens)             220
//   HELO <domain>                  250
//   mail from:<address>            250
//   rcpt to:<address>              250 or 251, once per recipient
//   data                           354
//   <message data> CR LF . CR LF   250   the server has taken the message
//   quit                           221   awaited briefly, not judged
//
// The script stops at the first reply whose code is not the awaited one:
// after a refused sender or any refused recipient no message goes out, and
// "quit" is said where the server still listens. Only the 250 after the
// data means the mail was sent, and the result is reported as soon as it
// comes: the reply to quit is awaited afterwards, for a short limit of its
// own, and closed() follows.
//
// A reply is judged by its whole code, read as RFC 5321 4.2 says: a garbled
// line or lines whose codes disagree are a protocol error, never the
// awaited code.
//
// The dialogue is one flat table of states (SmtpState: Greeting, Ehlo, Helo,
// StartTls, Tls, EhloSecured, WaitingLogin, AuthPlain, AuthLogin...,
// Mail, Rcpt, Data, Message, Quit), each naming the reply it awaits. What
// the client does with a reply is the pure function smtpNextMove(): the
// bytes to send, the next state, or the failure as facts, so the whole
// dialogue can be driven without a socket; the session only carries its
// moves out on a LineChannel. The session reports facts (SmtpResult,
// SmtpStage); the window and tavrin-mail word them.
//
// With security (a port or scheme that implies it, or the user's choice),
// the greeting is followed by:
//
//   EHLO <domain>                  250   what the server offers
//   STARTTLS                       220   (STARTTLS only) then the handshake;
//   EHLO <domain>                  250   everything learned before is forgotten
//   AUTH PLAIN <credentials>       235   or AUTH LOGIN: 334, user, 334,
//                                        password, 235 (RFC 4954, 4616)
//   mail from:<address> ...              the rest as above
//
// A login only ever goes over TLS. A plain connection the user chose nothing
// for keeps the HELO dialogue above byte for byte; a plain one the user
// chose "None" for asks EHLO and falls back to HELO on 500 or 502.
//
// Where EHLO's answer offers PIPELINING (RFC 2920), the transaction takes
// two round trips instead of three and more:
//
//   mail from, rcpt to (each), data      one write; their replies read and
//                                        judged in turn, exactly as above
//   <message data> . quit                one write; 250 decides, 221 follows
//
// A refusal inside such a group still sends nothing of the message: the
// replies already due are read, then quit, or, where the data was already
// answered with 354, the connection is closed without the end of data, and
// the server drops the transaction (RFC 5321 4.1.1.4, RFC 2920 3.1). Over
// TLS, where the server offers a login and none was made, mail from waits
// for its reply alone: a 530 then asks for the login (or names what the
// server offered) before any recipient is named.

#include "net/JobResult.h"
#include "net/LineChannel.h"
#include "net/MailSecurity.h"
#include "smtp/SmtpCompose.h"
#include "smtp/SmtpExtensions.h"
#include "smtp/SmtpReply.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

struct SmtpSettings
{
    // The server as the user typed it (surrounding blanks are ignored):
    // host, host:port, [IPv6]:port, smtp:// or smtps://.
    QString server;
    // The port when the server field names none.
    quint16 port = 25;
    // How long the session waits for any one reply.
    std::chrono::milliseconds replyLimit{50000};
    // How long the reply to quit is awaited once the message was taken; the
    // result is out by then, this only lets the server close politely. Never
    // longer than replyLimit.
    std::chrono::milliseconds quitLimit{2000};
    // The name given in HELO; empty: the machine's domain name, or the
    // address literal of our end of the connection (heloDomainFor).
    QString heloDomain;
    // Roots and per-host exceptions for TLS connections.
    TlsTrust tlsTrust;

    // How the connection is secured; Automatic goes by the port and scheme.
    SecurityChoice security = SecurityChoice::Automatic;
    // The login, when one is known before the send. The password is never
    // logged, shown or emitted.
    QString user;
    QString password;
    // The user gave this login for sending (not a fallback taken from
    // elsewhere): if it cannot be used, the result says so.
    bool loginGiven = false;
};

// How a send ended; the first value is success.
enum class SmtpResultOutcome {
    Accepted,            // the server took the message
    FieldsRefused,       // a field cannot be sent; nothing reached a server
    ImproperCode,        // a reply carried another code than the awaited one
                         // (a refused recipient among several: refusedRecipient)
    GarbledReply,        // a reply line was no reply line ("2200 hi", "250x", "hello")
    MixedCodes,          // the lines of one reply carried different codes
    TooLarge,            // the message is larger than the server's SIZE; nothing was sent
    TimedOut,            // no complete reply within the limit
    ConnectionFailed,    // the server could not be reached (number, text)
    ConnectionLost,      // the connection broke after the greeting (number, text)
    ClosedWithoutAnswer, // the server hung up while a reply was awaited
    Overlong,            // the server sent too much without ending its reply
    NoStartTls,          // STARTTLS was required but not offered, or refused
    TlsFailed,           // the TLS handshake failed (not for a certificate)
    CertificateRejected, // the server's certificate failed its checks
    LoginRefused,        // the server refused the login (535 or another code)
    LoginCancelled,      // the user was asked for a login and cancelled
    LoginUnavailable,    // the server demands a login (530) but offers no mechanism
                         // this program speaks (authMechanisms: what it offered)
};

// The mail as typed. The From and To headers carry the addresses.
struct SmtpMail
{
    QString from;
    QString to;
    QString subject;
    QString body;
    // When not null, the body as UTF-8 bytes instead of body (a large body
    // read from a file or a pipe): composed straight from them.
    QByteArray utf8Body = {};
};

// The states of the dialogue, one flat table (as curl's SMTP code): each
// names the reply awaited in it.
enum class SmtpState {
    Greeting,          // 220 (over implicit TLS: after the handshake)
    Ehlo,              // 250; 500/502 falls back to HELO on plain
    Helo,              // 250
    StartTls,          // 220
    Tls,               // the handshake after STARTTLS (220 was the last code)
    EhloSecured,       // 250 over TLS
    WaitingLogin,      // loginNeeded() emitted: nothing awaited from the server
    AuthPlain,         // 235
    AuthLogin,         // 334: the server asks for the user name
    AuthLoginUser,     // 334: the user name went, the server asks for the password
    AuthLoginPassword, // 235
    Mail,              // 250 to mail from
    Rcpt,              // 250 or 251, once per recipient
    Data,              // 354
    Message,           // 250: the server has taken the message
    Quit,              // 221, awaited briefly, not judged
    Done,
};

// The code each state awaits (221 for Quit, though that reply is never
// judged; 250 for Rcpt, where 251 is taken too); 0 for Done.
int smtpAwaitedCode(SmtpState state);

// Where the send stands, for a front end to word.
enum class SmtpStage { Connecting, Securing, LoggingIn, Connected, SendingMessage, Disconnecting };

struct SmtpResult : JobResult<SmtpResultOutcome>
{
    using Outcome = SmtpResultOutcome;
    // Why a login the user gave was not used (the send went on without it).
    enum class LoginNotUsed {
        No,
        NotSecured,    // the connection is plain, and a login never goes over one
        NotOffered,    // the server offers no AUTH at all
        NoKnownMechanism, // only mechanisms this program does not speak (authMechanisms)
    };

    // The state whose reply (or whose wait) failed, and the code it awaited.
    SmtpState state = SmtpState::Greeting;
    int awaitedCode = 0;
    // The server's reply (or the start of one that never ended) as it came.
    QString reply = {};
    QString refusedRecipient = {}; // the recipient the server refused, when there were several
    qint64 messageSize = 0;   // TooLarge: the message's size in octets
    qint64 sizeLimit = 0;     // TooLarge: the largest the server takes
    qint64 unsentBytes = 0;   // TimedOut: bytes of the message the server never took
    SmtpFieldProblem fieldProblem = {}; // FieldsRefused: which field, and what is wrong with it
    LoginNotUsed loginNotUsed = LoginNotUsed::No;
    QStringList authMechanisms = {}; // what the server offered for a login
    bool loggedIn = false; // the server took the login (235)

    bool accepted() const { return succeeded(); }
    // The server said no for now: the reply that ended the send carries a
    // 4yz code (RFC 5321 4.2.1, a transient negative completion: a busy
    // server, greylisting, too many recipients in one go), so the same send
    // may go through later.
    bool temporaryRefusal() const;
};
Q_DECLARE_METATYPE(SmtpResult)

// The commands of one send, composed before connecting (the name given in
// HELO and EHLO once our end of the connection is known).
struct SmtpCommands
{
    QByteArray domain = {};     // the name in "HELO <domain>" and "EHLO <domain>"
    QByteArray mailFrom = {};   // "mail from:<...>\r\n"
    QList<QByteArray> rcptTo = {}; // "rcpt to:<...>\r\n", one a recipient
    QStringList recipients = {};   // their addresses, for naming a refused one
    QByteArray messageData = {}; // header, body and the end-of-data line, one write
};

// What the session knows when a reply comes: the commands, the settings
// that steer the dialogue, and what it learned on the way.
struct SmtpFacts
{
    SmtpCommands commands = {};
    Transport transport = Transport::Plain;
    SecurityChoice security = SecurityChoice::Automatic;
    // A submission port (587, 465: RFC 6409, RFC 8314) takes mail only from a
    // logged-in user, so a login is made there whenever one is offered.
    bool submission = false;
    bool encrypted = false;  // the connection is under TLS now
    bool ehloAsked = false;  // EHLO went out on this connection
    EhloOffer offer = {};    // from the latest EHLO; forgotten after STARTTLS
    bool loggedIn = false;
    QString user = {};       // the login; the password is never logged or shown
    QString password = {};
    int recipient = 0;       // Rcpt: the index of the recipient whose reply is awaited
};

// What the client does with a reply: the bytes it sends now (exactly), the
// state it awaits next, and what it learned; or the failure, as facts.
struct SmtpMove
{
    SmtpState next = SmtpState::Done;
    QByteArray send = {};       // written now in one write; empty: nothing
    bool quitFollows = false;   // "quit" goes in the same flight behind send
    int recipient = 0;          // Rcpt: whose reply is awaited next
    std::optional<EhloOffer> offer = {}; // learned from this reply (EHLO)
    bool loggedIn = false;      // the server took the login
    // The send has failed: the result (outcome, state, code, reply). send
    // then holds quit where the server still listens and quit has not gone.
    std::optional<SmtpResult> failure = {};
    // A refusal inside a pipelined group: the replies still due to commands
    // already sent, read before anything more is said (smtpEndOfRefusedGroup).
    int repliesDue = 0;
};

// The move from state on reply. A reply is judged by its whole code, that
// of a well-formed reply: a garbled one or one whose lines disagree ends
// the send wherever it comes (RFC 5321 4.2, 4.2.1), except where the TLS
// handshake was awaited (plain text there is a failed handshake). A 251 is
// a success for a recipient (RFC 5321 3.4) and a refusal anywhere else. The
// reply to quit is taken whatever it says.
SmtpMove smtpNextMove(SmtpState state, const SmtpReply &reply, const SmtpFacts &facts);
// After the STARTTLS handshake: EHLO again (RFC 3207 4.2), with what was
// learned before it forgotten by the caller.
SmtpMove smtpMoveAfterHandshake(const SmtpFacts &facts);
// The login, once the server's offer is known or the user has answered
// loginNeeded(): AUTH PLAIN with its initial response, AUTH LOGIN, a wait
// for the user (WaitingLogin) when no password is known, or why none can
// be made.
SmtpMove smtpLoginMove(const SmtpFacts &facts);
// The mail transaction's start: the SIZE check, then mail from alone or,
// pipelined, the whole envelope in one write.
SmtpMove smtpMailMove(const SmtpFacts &facts);

// Pipelining (RFC 2920): the envelope goes out as one group, and quit right
// behind the message data.
bool smtpPipelined(const SmtpFacts &facts);
// Pipelined over TLS, where a login is offered and none was made: mail from
// goes alone, so that a 530 asks for the login before any recipient is named.
bool smtpSenderAlone(const SmtpFacts &facts);

// With pipelining, the replies still due after the reply in state: those of
// the commands sent in the same group behind it. 0 without pipelining.
int smtpRepliesDue(SmtpState state, const SmtpFacts &facts);

// What ends a refused pipelined group once the last reply due (that to
// data) has come: quit, or nothing at all where the data was answered with
// 354: the server now reads the message, and a connection closed before the
// end of data makes it drop the transaction.
QByteArray smtpEndOfRefusedGroup(const SmtpReply &lastReply);

// The commands for a mail whose fields smtpFieldProblem() found nothing
// wrong with, composed at the moment now; the domain is left empty.
SmtpCommands smtpCommandsFor(const SmtpMail &mail, const QDateTime &now);

class SmtpSession : public QObject
{
    Q_OBJECT

public:
    SmtpSession(const SmtpSettings &settings, SmtpMail mail, QObject *parent = nullptr);
    // Destroying a running session ends the send: "quit" goes out where the
    // server still listens, and nothing is emitted.
    ~SmtpSession() override;

    // Checks the fields, composes the message and starts connecting. Every
    // outcome, even a refused field, comes later from the event loop.
    void start();

    // closed() has been emitted: nothing more will happen.
    bool isClosed() const { return m_closed; }

    // The name given in HELO, once the greeting has come.
    QString heloDomain() const { return m_heloDomain; }

    // Answers loginNeeded(): the login to use, or the end of the send
    // (LoginCancelled, after quit).
    void provideLogin(const QString &user, const QString &password);
    void cancelLogin();

signals:
    // Where the send stands; the front ends word it.
    void stageChanged(SmtpStage stage);
    // The server demands a login and the settings hold none, or no
    // password for it (user: the name known, or empty): the session waits (no reply is awaited meanwhile) for provideLogin() or
    // cancelLogin(). server is the host as the user typed it.
    void loginNeeded(const QString &server, const QString &user);
    // The dialogue as it goes: "C: " and each line sent (the credentials of
    // a login masked, the message data as one summary line), "S: " and each
    // line received, and "TLS: " with the protocol and cipher once secured.
    void dialogueLine(const QString &line);
    // 25, 50, 75, 100 as the dialogue goes on, and from 50 to 75 as a large
    // message goes out; 0 when it has ended.
    void progressChanged(int percent);
    // A large message going out: written of total bytes taken by the
    // system, while it goes and once more when it is all out. Its reply's
    // limit counts from the last byte written.
    void messageWritten(qint64 written, qint64 total);
    // Once, with the result. After an accepted message the reply to quit is
    // still awaited (quitLimit); every other result comes after the
    // connection has closed.
    void finished(const SmtpResult &result);
    // Once, after finished(), when the connection has been let go.
    void closed();

private:
    void onReply(const QByteArray &reply);
    void onFailure(const ChannelFailure &failure);
    void onEncrypted();
    // Carries a move out: sends its bytes, enters its state, or stops.
    void carryOut(const SmtpMove &move);
    void enter(SmtpState next, const QByteArray &send, bool quitFollows);
    // The send goes on without the login the user gave: why, in the
    // dialogue and the result.
    void noteUnusedLogin();
    // How a line goes into the dialogue: as it is, the message data as one
    // summary line, or an answer of AUTH LOGIN masked.
    enum class Logged { Command, Message, LoginAnswer };
    void sendCommand(const QByteArray &line, Logged logged = Logged::Command);
    // "C: " and each line of a command or group, credentials masked.
    void logCommand(const QByteArray &line, Logged logged);
    void await();
    // A failure: facts of this session filled in, quit said where the
    // server still listens, the connection closed.
    SmtpResult failureHere(SmtpResult::Outcome outcome) const;
    void stopWith(SmtpResult result);
    // A refusal: with repliesDue > 0 (a pipelined group), those replies are
    // read first, then the group ends as smtpEndOfRefusedGroup says.
    void stopAfterGroup(SmtpResult result, int repliesDue);
    void onGroupReply(const QByteArray &reply);
    void finish(SmtpResult result);
    void finishLater(SmtpResult result);
    void closeAfterQuit();

    SmtpSettings m_settings;
    SmtpMail m_mail;
    SmtpFacts m_facts;
    QString m_heloDomain;
    LineChannel *m_channel = nullptr;
    SmtpState m_state = SmtpState::Greeting;
    bool m_started = false;
    bool m_finished = false;
    bool m_closed = false;
    bool m_quitSent = false;
    // A refused pipelined group: replies still to be read, and the result
    // told once they are in.
    int m_repliesDue = 0;
    SmtpResult m_groupResult;

    QString m_host;               // as read from the server field
    quint16 m_port = 0;
    SmtpResult::LoginNotUsed m_loginNotUsed = SmtpResult::LoginNotUsed::No;
};
Q_DECLARE_METATYPE(SmtpStage)
