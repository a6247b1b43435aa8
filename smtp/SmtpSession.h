#pragma once

// Sending one mail over SMTP (RFC 5321 3.3), as a session that owns its
// connection and speaks only through signals:
//
//   client sends                   awaited reply
//   (connection opens)             220
//   HELO <domain>                  250
//   mail from:<address>            250
//   rcpt to:<address>              250
//   data                           354
//   <message data> CR LF . CR LF   250   the server has taken the message
//   quit                           221   awaited, not judged
//
// The script stops at the first reply whose code is not the awaited one:
// after a refused sender or recipient no message goes out, and "quit" is
// said where the server still listens. Only the 250 after the data means
// the mail was sent.
//
// Each step is a named state. What the client does with a reply is the pure
// function smtpNextMove(), so the dialogue can be driven without a socket;
// the session only carries its moves out on a LineChannel.

#include "net/LineChannel.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>

struct SmtpSettings
{
    // The server as the user typed it (surrounding blanks are ignored).
    QString server;
    quint16 port = 25;
    // How long the session waits for any one reply.
    std::chrono::milliseconds replyLimit{50000};
    // The name given in HELO; empty: the machine's domain name, or the
    // address literal of our end of the connection (heloDomainFor).
    QString heloDomain;
    // Roots and per-host exceptions for TLS connections.
    TlsTrust tlsTrust;

    // Room for the security choice (plain, STARTTLS, implicit TLS) and the
    // credentials for SMTP AUTH, which come with TLS:
    //   security, userName, password (never logged or shown)
};

// The mail as typed. The From and To headers carry the addresses.
struct SmtpMail
{
    QString from;
    QString to;
    QString subject;
    QString body;
};

struct SmtpResult
{
    enum class Outcome {
        Accepted,            // the server took the message
        FieldsRefused,       // a field cannot be sent; nothing reached a server
        ImproperCode,        // a reply carried another code than the awaited one
        TimedOut,            // no complete reply within the limit
        ConnectionFailed,    // the server could not be reached (number, text)
        ConnectionLost,      // the connection broke after the greeting (number, text)
        ClosedWithoutAnswer, // the server hung up while a reply was awaited
        Overlong,            // the server sent too much without ending its reply
    };
    // The icon of the message box that tells the user.
    enum class Icon { None, Information };

    Outcome outcome = Outcome::Accepted;
    QString awaitedCode;  // the code the failed step awaited, e.g. "250"
    QString reply;        // the server's reply (or the start of one) as it came
    int errorNumber = 0;  // the classic socket error number of a failed or lost connection
    QString errorText;    // and its description
    QString message;      // the text the user is shown
    Icon icon = Icon::None;

    bool accepted() const { return outcome == Outcome::Accepted; }
};
Q_DECLARE_METATYPE(SmtpResult)

// The step whose reply is awaited.
enum class SmtpStep { Greeting, Helo, MailFrom, RcptTo, Data, Message, Quit, Done };

// The three-digit code each step awaits ("221" for Quit, though that reply
// is never judged).
QByteArray smtpAwaitedCode(SmtpStep step);

// The commands of one send, composed before connecting (the HELO line once
// our end of the connection is known).
struct SmtpCommands
{
    QByteArray helo;        // "HELO <domain>\r\n"
    QByteArray mailFrom;    // "mail from:<...>\r\n"
    QByteArray rcptTo;      // "rcpt to:<...>\r\n"
    QByteArray messageData; // header, body and the end-of-data line, one write
};

// What the client does with the complete reply to a step.
struct SmtpMove
{
    bool refused = false; // the reply did not carry the awaited code: the send has failed
    QByteArray send;      // the next command, "quit\r\n" after a refusal, or nothing
    SmtpStep next = SmtpStep::Done; // the step awaited next; Done: close
};

// A reply is judged by its whole three-digit code: a 251 where 250 is
// awaited is a refusal like any other code. The reply to quit is taken
// whatever it says: the message had been taken before it.
SmtpMove smtpNextMove(SmtpStep step, const QByteArray &reply, const SmtpCommands &commands);

// The commands for a mail whose fields smtpFieldProblem() found nothing
// wrong with, composed at the moment now; the HELO line is left empty.
SmtpCommands smtpCommandsFor(const SmtpMail &mail, const QDateTime &now);

// The failures as the user is told them. greeted: the 220 had come, so a
// broken connection was lost rather than never made.
SmtpResult smtpImproperCode(SmtpStep step, const QByteArray &reply);
SmtpResult smtpFailureFor(SmtpStep step, const ChannelFailure &failure, bool greeted, const QString &server,
                          quint16 port);
// The result of a send the server took: "Mail Sent".
SmtpResult smtpAccepted();

class SmtpSession : public QObject
{
    Q_OBJECT

public:
    SmtpSession(const SmtpSettings &settings, const SmtpMail &mail, QObject *parent = nullptr);
    // Destroying a running session ends the send: "quit" goes out where the
    // server still listens, and nothing is emitted.
    ~SmtpSession() override;

    // Checks the fields, composes the message and starts connecting. Every
    // outcome, even a refused field, comes later from the event loop.
    void start();

    // The name given in HELO, once the greeting has come.
    QString heloDomain() const { return m_heloDomain; }

signals:
    // "Connecting....", "Connected", "Sending Message", "Disconnecting".
    void stageChanged(const QString &stage);
    // 25, 50, 75, 100 as the dialogue goes on; 0 when it has ended.
    void progressChanged(int percent);
    // Once, after the connection is closed.
    void finished(const SmtpResult &result);

private:
    void onReply(const QByteArray &reply);
    void onFailure(const ChannelFailure &failure);
    void enter(SmtpStep step, const QByteArray &send);
    void finish(SmtpResult result);
    void finishLater(SmtpResult result);

    SmtpSettings m_settings;
    SmtpMail m_mail;
    SmtpCommands m_commands;
    QString m_heloDomain;
    LineChannel *m_channel = nullptr;
    SmtpStep m_step = SmtpStep::Greeting;
    bool m_started = false;
    bool m_finished = false;
    bool m_greeted = false; // the 220 came: the server was reached
};
