#pragma once

// The IMAP connection's dialogue up to a logged-in connection, as one flat
// table of states, and the move from (state, the response read, what is
// known) to (the exact bytes to send, the next state, or how it ended).
// Pure: no socket, no timer. ImapConnection carries the moves out; the tests
// read the table row by row.
//
//   Greeting           * OK: CAPABILITY (unless the greeting's code named
//                      them); * PREAUTH: Ready; * BYE: the end
//   Capability         * CAPABILITY, then its tagged OK: STARTTLS where
//                      wanted and offered, else the login (or the end:
//                      no password goes out unencrypted unless the user
//                      chose "None", and never where LOGINDISABLED)
//   StartTls           OK: the TLS handshake (Tls); anything else: the end
//   Tls                secured (imapSecured): CAPABILITY again, what was
//                      learnt before forgotten (RFC 9051 6.2.1)
//   CapabilitySecured  as Capability, then the login
//   LoginPassword      "+": the password's literal (where the server takes
//                      no LITERAL+)
//   Login              OK: Ready (CAPABILITY first when the OK named none)
//   CapabilityLoggedIn * CAPABILITY, then its OK: Ready
//   Ready              a job's commands run now (ImapConnection)
//   Logout             * BYE, then its OK: Done
//
// The tags are A1, A2... in order. A "* BYE" at any step ends the dialogue
// (the server is closing); an unexpected tag or a response that cannot be
// read ends it too. Read-only: nothing here, nor in any job, changes the
// mailbox (EXAMINE, never SELECT; BODY.PEEK; never STORE, EXPUNGE, COPY,
// MOVE or APPEND).

#include "ImapResponse.h"
#include "ImapResult.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct ImapKnown
{
    QString user = {};
    QString password = {};
    // Secure with STARTTLS after the greeting (Automatic on a plain port,
    // or STARTTLS chosen); without it offered, the login never goes.
    bool startTlsWanted = false;
    // The user chose "None": the login may go over a plain connection.
    bool plainLoginAllowed = false;
    bool secured = false; // implicit TLS, or after STARTTLS

    int nextTag = 1;
    QByteArray awaitedTag = {};
    QList<QByteArray> capabilities = {};
    bool capabilitiesKnown = false;
    // The rest of a command waiting for the server's "+" (synchronising
    // literals, RFC 9051 4.3): each piece ends where the next "+" is awaited.
    QList<QByteArray> pendingPieces = {};

    bool offers(const char *upperName) const { return capabilities.contains(QByteArray(upperName)); }
    // "A7", and counts on.
    QByteArray takeTag();
};

struct ImapMove
{
    QByteArray send = {};     // exact bytes, in one write; empty: nothing goes out
    QByteArray logged = {};   // the same for a log, the password masked
    ImapState next = ImapState::Done;
    ImapKnown known = {};
    bool startTls = false;    // STARTTLS was accepted: the handshake begins now
    bool ready = false;       // logged in: the jobs' commands may go now

    // next == Done: how it ended, the step and the server's line.
    ImapOutcome outcome = ImapOutcome::Done;
    QByteArray serverLine = {};
    ImapResponse::Problem problem = ImapResponse::Problem::None;
};

// The move after the response read at state.
ImapMove imapMove(ImapState state, const ImapResponse &response, const ImapKnown &known);
// The TLS handshake after STARTTLS is done.
ImapMove imapSecured(const ImapKnown &known);
// LOGOUT from Ready.
ImapMove imapLogout(const ImapKnown &known);
