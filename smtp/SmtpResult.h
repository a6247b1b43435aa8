#pragma once

// How a send ended and where it stands, as facts: the outcome, the state
// of the dialogue whose reply failed and the code it awaited, the server's
// reply. The window and tavrin-mail word them.

#include "net/JobResult.h"
#include "smtp/SmtpCompose.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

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
Q_DECLARE_METATYPE(SmtpStage)
