#pragma once

// What an IMAP connection and its jobs found, as facts. The core says
// nothing to a user: tavrin-mail (and later the window) words these.

#include "ImapResponse.h"
#include "net/JobResult.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>

#include <chrono>

enum class ImapState {
    Greeting,
    Capability,
    StartTls,
    Tls,
    CapabilitySecured,
    LoginPassword,
    Login,
    CapabilityLoggedIn,
    Ready,
    Logout,
    Done,
};

enum class ImapOutcome {
    Done,              // what was asked was done (LOGOUT's trouble aside)
    Refused,           // NO at step (serverLine); a refused login among them
    Rejected,          // BAD at step: the server did not take the command
    Bye,               // the server said BYE and is closing (serverLine)
    UnexpectedResponse,// a response that cannot be read (problem), an
                       // unexpected tag, or one that does not fit the step
    StartTlsNotOffered,// STARTTLS wanted and the server offers none: no login sent
    LoginDisabled,     // the server announces LOGINDISABLED: no password sent
    LoginNotSent,      // the user name or password cannot go out as written
    TimedOut,          // no response within waited
    ConnectionClosed,  // the server hung up
    ConnectionError,   // connecting failed or the connection broke: errorNumber, trouble
    Tls,               // the handshake failed: trouble; certificateErrors, certificate
    Overlong,          // a response past ImapLimits::maxResponse, or a line that never ended
    MailboxChanged,    // UIDVALIDITY changed while the job read the mailbox
};

struct ImapResult : JobResult<ImapOutcome>
{
    using Outcome = ImapOutcome;

    ImapState step = ImapState::Greeting;
    QByteArray serverLine = {}; // the server's line that ended it, as it came
    // At Ready: the first word of the job's command under way ("EXAMINE",
    // "UID"...), for saying which one was refused.
    QByteArray command = {};
    ImapResponse::Problem problem = ImapResponse::Problem::None;
    std::chrono::milliseconds waited{0};
    bool duringHandshake = false;
    QList<QByteArray> capabilities = {}; // the last ones named
    bool encrypted = false;

    // The status job: -1 when not read.
    qint64 messageCount = -1;
    qint64 mailboxSize = 0;
    quint32 uidValidity = 0;
    // How the count was read: one STATUS (RFC 8438 SIZE) or EXAMINE and FETCH.
    bool statusSize = false;

    bool untrustedCertificate() const { return outcome == Outcome::Tls && !certificateErrors.isEmpty(); }
};
Q_DECLARE_METATYPE(ImapResult)
