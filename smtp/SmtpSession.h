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

#include "net/LineChannel.h"
#include "net/MailSecurity.h"
#include "smtp/SmtpDialogue.h"
#include "smtp/SmtpResult.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>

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
