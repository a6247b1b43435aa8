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
// Each step is a named state. What the client does with a reply is the pure
// function smtpNextMove(), so the dialogue can be driven without a socket;
// the session only carries its moves out on a LineChannel.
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

#include "net/LineChannel.h"
#include "net/MailSecurity.h"
#include "smtp/SmtpCompose.h"
#include "smtp/SmtpExtensions.h"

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

struct SmtpResult
{
    enum class Outcome {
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
    // Why a login the user gave was not used (the send went on without it).
    enum class LoginNotUsed {
        No,
        NotSecured,    // the connection is plain, and a login never goes over one
        NotOffered,    // the server offers no AUTH at all
        NoKnownMechanism, // only mechanisms this program does not speak (authMechanisms)
    };
    // The icon of the message box that tells the user.
    enum class Icon { None, Information };

    Outcome outcome = Outcome::Accepted;
    QString awaitedCode;  // the code the failed step awaited, e.g. "250"
    QString awaitedStep;  // what was awaited: "the greeting", "the reply to EHLO"...
    QString refusedRecipient; // the recipient the server refused, when there were several
    qint64 messageSize = 0;   // TooLarge: the message's size in octets
    qint64 sizeLimit = 0;     // TooLarge: the largest the server takes
    QString reply;        // the server's reply (or the start of one) as it came
    int errorNumber = 0;  // the classic socket error number of a failed or lost connection
    QString errorText;    // and its description
    QString message;      // the text the user is shown
    SmtpFieldProblem fieldProblem = {}; // FieldsRefused: which field, and what is wrong with it
    Icon icon = Icon::None;
    // The reason behind the message: the server's reply or the connection
    // error, for a message box's detail text. Empty when the message says all.
    QString detail;
    // CertificateRejected: what the user is asked to judge.
    QString host;
    quint16 port = 0;
    QList<QSslError> certificateErrors;
    std::optional<QSslCertificate> certificate; // optional: an empty one loads the TLS library
    LoginNotUsed loginNotUsed = LoginNotUsed::No;
    QStringList authMechanisms; // what the server offered for a login

    bool accepted() const { return outcome == Outcome::Accepted; }
};
Q_DECLARE_METATYPE(SmtpResult)

// The step whose reply is awaited.
enum class SmtpStep { Greeting, Helo, MailFrom, RcptTo, Data, Message, Quit, Done };

// The three-digit code each step awaits ("221" for Quit, though that reply
// is never judged; "250" for RcptTo, where 251 is taken too).
QByteArray smtpAwaitedCode(SmtpStep step);
// What each step awaits, as a message names it: "the greeting", "the reply
// to HELO"...
QString smtpAwaitedStep(SmtpStep step);

// The commands of one send, composed before connecting (the HELO line once
// our end of the connection is known).
struct SmtpCommands
{
    QByteArray helo;        // "HELO <domain>\r\n"
    QByteArray mailFrom;    // "mail from:<...>\r\n"
    QList<QByteArray> rcptTo; // "rcpt to:<...>\r\n", one a recipient
    QStringList recipients;   // their addresses, for naming a refused one
    QByteArray messageData; // header, body and the end-of-data line, one write
    // The server offers PIPELINING: the envelope goes out as one group, and
    // quit right behind the message data.
    bool pipelining = false;
    // With pipelining: mail from goes alone, the recipients and data as a
    // group once it is taken.
    bool senderAlone = false;
};

// What the client does with the complete reply to a step.
struct SmtpMove
{
    bool refused = false; // the reply did not carry the awaited code: the send has failed
    QByteArray send;      // the next command, "quit\r\n" after a refusal, or nothing
    SmtpStep next = SmtpStep::Done; // the step awaited next; Done: close
    int recipient = 0; // RcptTo: the index of the recipient whose reply is awaited next
    // Pipelining: quit goes out in the same write as send (the message data).
    bool quitFollows = false;
    // A refusal inside a pipelined group: the replies still due to commands
    // already sent, read before anything more is said (smtpEndOfRefusedGroup).
    int repliesDue = 0;
};

// A reply is judged by its whole three-digit code, that of a well-formed
// reply (smtpReplyCode). A 251 ("user not local; will forward") is a success
// for a recipient (RFC 5321 4.2.2, 3.4) and a refusal anywhere else. The
// reply to quit is taken whatever it says: the message had been taken
// before it. recipient: at RcptTo, the index of the recipient answered.
SmtpMove smtpNextMove(SmtpStep step, const QByteArray &reply, const SmtpCommands &commands, int recipient = 0);

// What opens the mail transaction: mail from alone, or with pipelining (and
// no senderAlone) mail from, every rcpt to and data in one write.
QByteArray smtpFirstMailCommands(const SmtpCommands &commands);

// With pipelining, the replies still due after the reply to step: those of
// the commands sent in the same group behind it. 0 without pipelining.
int smtpRepliesDue(SmtpStep step, const SmtpCommands &commands, int recipient = 0);

// What ends a refused pipelined group once the last reply due (that to
// data) has come: quit, or nothing at all where the data was answered with
// 354: the server now reads the message, and a connection closed before the
// end of data makes it drop the transaction.
QByteArray smtpEndOfRefusedGroup(const QByteArray &lastReply);

// The commands for a mail whose fields smtpFieldProblem() found nothing
// wrong with, composed at the moment now; the HELO line is left empty.
SmtpCommands smtpCommandsFor(const SmtpMail &mail, const QDateTime &now);

// The failures as the user is told them. A reply that did not carry the
// awaited code: ImproperCode, or GarbledReply / MixedCodes where the reply
// carries no code at all.
SmtpResult smtpImproperCode(SmtpStep step, const QByteArray &reply);
SmtpResult smtpRefusedReply(const QString &awaitedStep, const QByteArray &awaitedCode, const QByteArray &reply);
// A reply that did not come; greeted: the 220 had come, so a broken
// connection was lost rather than never made.
SmtpResult smtpFailureFor(const QString &awaitedStep, const QByteArray &awaitedCode, const ChannelFailure &failure,
                          bool greeted, const QString &server, quint16 port);
// The result of a send the server took: "Mail Sent".
SmtpResult smtpAccepted();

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
    // "Connecting....", "Securing connection...", "Logging in...",
    // "Connected", "Sending Message", "Disconnecting".
    void stageChanged(const QString &stage);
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
    // The steps before the mail transaction when the connection is secured
    // or EHLO is asked; Mail: the transaction steps of SmtpStep run.
    enum class Phase {
        Mail,
        Ehlo,          // 250 awaited; 500/502 falls back to HELO on plain
        StartTls,      // 220 awaited
        Handshake,     // TLS being negotiated after STARTTLS
        EhloSecured,   // 250 awaited over TLS
        WaitingLogin,  // loginNeeded() emitted, nothing awaited
        AuthPlain,     // 235 awaited
        AuthLogin,     // 334 awaited (user name asked)
        AuthLoginUser, // 334 awaited (password asked)
        AuthLoginPassword, // 235 awaited
    };

    void onReply(const QByteArray &reply);
    void onFailure(const ChannelFailure &failure);
    void onEncrypted();
    void onSecurityReply(const QByteArray &reply);
    void afterGreeting();
    void afterSecuredEhlo();
    void startLogin();
    void beginMail();
    // The send goes on without the login the user gave: why, in the
    // dialogue and the result.
    void noteUnusedLogin();
    SmtpResult loginUnavailable(const QByteArray &reply) const;
    void sendCommand(const QByteArray &line, bool loginAnswer = false);
    // "C: " and each line of a command or group, credentials masked.
    void logCommand(const QByteArray &line, bool loginAnswer = false);
    void await();
    void stopWith(SmtpResult result);
    // A refusal: with repliesDue > 0 (a pipelined group), those replies are
    // read first, then the group ends as smtpEndOfRefusedGroup says.
    void stopAfterGroup(SmtpResult result, int repliesDue);
    void onGroupReply(const QByteArray &reply);
    void enter(SmtpStep step, const QByteArray &send, bool quitFollows = false);
    void finish(SmtpResult result);
    void finishLater(SmtpResult result);
    void closeAfterQuit();
    // What the session awaits now, as the messages name it, and its code.
    struct Awaited
    {
        QString step;
        QByteArray code;
    };
    Awaited awaited() const;
    SmtpResult refusedReply(const QByteArray &reply) const;

    SmtpSettings m_settings;
    SmtpMail m_mail;
    SmtpCommands m_commands;
    QString m_heloDomain;
    LineChannel *m_channel = nullptr;
    SmtpStep m_step = SmtpStep::Greeting;
    bool m_started = false;
    bool m_finished = false;
    bool m_closed = false;
    int m_recipient = 0;           // RcptTo: whose reply is awaited
    bool m_greeted = false; // the 220 came: the server was reached
    bool m_quitSent = false;
    // A refused pipelined group: replies still to be read, and the result
    // told once they are in.
    int m_repliesDue = 0;
    SmtpResult m_groupResult;

    QString m_host;               // as read from the server field
    quint16 m_port = 0;
    Transport m_transport = Transport::Plain;
    Phase m_phase = Phase::Mail;
    EhloOffer m_offer;            // from the latest EHLO; forgotten after STARTTLS
    bool m_ehloAsked = false;     // EHLO went out on this connection
    bool m_loggedIn = false;
    SmtpResult::LoginNotUsed m_loginNotUsed = SmtpResult::LoginNotUsed::No;
};
