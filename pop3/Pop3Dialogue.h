#pragma once

// The connection's own dialogue (greeting, CAPA, STLS, login, and QUIT at
// the end) as one flat table of states, and the move from (state, the reply
// read, what is known) to (the exact bytes to send, the next state, what is
// known then, or how the connection ended). Pure: no socket, no timer, no
// signal. Pop3Connection carries the moves out on its channel; the jobs'
// commands between login and QUIT have tables of their own (Pop3CheckJob.h,
// Pop3ListJob.h); the tests read each table row by row.
//
//   Greeting     +OK: CAPA where STLS may come (the choice STARTTLS, or
//                Automatic on a plain port), else the login
//   Capa         +OK and its list: STLS where listed; else the plain login
//                (Automatic) or the end (STARTTLS). -ERR: no STLS either.
//   Stls         +OK: the TLS handshake (Tls); -ERR: the end, never plain
//   Tls          secured (pop3Secured): CAPA again where the first offered
//                PIPELINING, else the login
//   CapaSecured  +OK and its list, or -ERR: the login
//   User         +OK: PASS (or its answer, when it went with USER)
//   Pass         +OK: logged in (loggedIn): the job's commands follow
//   Quit         any answer: Done; what the job read stands (a refusal is
//                told beside it)
//
// Every answer that is not +OK ends the connection at once (except the CAPA
// refusal of an older server, and QUIT's): nothing more is sent, and what
// went out with it in one write is never answered for.

#include "Pop3Capabilities.h"
#include "Pop3Protocol.h"
#include "Pop3Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Pop3State is declared with the result (Pop3Result.h), which names the
// step where a check ended.

// One reply as read off the wire: its status, its status line (without the
// CRLF), and for CAPA the lines of its list, up to the "." (not included).
struct Pop3Reply
{
    Pop3Status status = Pop3Status::Unexpected;
    QString line = {};
    QList<QByteArray> list = {};

    static Pop3Reply of(const QByteArray &line, const QList<QByteArray> &list = {});
};

// What the dialogue knows between moves.
struct Pop3Known
{
    QString user = {};
    QString password = {};
    // Ask CAPA after the greeting and secure with STLS where offered.
    bool stlsWanted = false;
    // Without STLS offered, log in plain all the same (Automatic on a plain
    // port) rather than end the check (STARTTLS chosen).
    bool plainIfNoStls = false;
    bool secured = false;
    // This server offered STLS on an earlier connection: without it now,
    // someone between may have taken it out, so nothing is sent plain.
    bool stlsOfferedBefore = false;
    // What the last CAPA on this connection offered; forgotten at STLS
    // (RFC 2595 4). capabilities is what the jobs are told once logged in.
    bool pipelining = false;
    bool userOffered = false;
    Pop3Capabilities capabilities = {};
    // The CAPA before STLS offered PIPELINING: worth asking again over TLS.
    bool pipeliningBeforeTls = false;
    // Went out in one write with USER: only its answer is awaited.
    bool passSent = false;
    // The user name and password went over a plain connection because the
    // server offered no STLS (Automatic).
    bool loginUnencrypted = false;
    // This connection's CAPA offered STLS.
    bool stlsOffered = false;
    // STLS was missing although the server offered it before: the check
    // ended without a login.
    bool stlsWithdrawn = false;
};

struct Pop3Move
{
    QByteArray send = {};     // exact bytes, in one write; empty: nothing goes out
    QStringList log = {};     // the status log's lines of this move, in order
    QList<int> progress = {}; // the progress values this move shows, in order
    Pop3State next = Pop3State::Done;
    Pop3Known known = {};
    bool startTls = false; // STLS was accepted: the handshake begins now
    // PASS was accepted: the connection is the job's now (next stays Pass
    // until the job's first command goes).
    bool loggedIn = false;

    // next == Done: how the check ended (Checked: it did what was asked).
    Pop3Outcome outcome = Pop3Outcome::Checked;
    QString serverLine = {}; // the server's line that ended it, as it came
    bool plaintextLoginRefused = false;
    bool quitRefused = false; // QUIT's answer was not +OK (serverLine): what the job read stands
};

// The first commands: after the greeting's +OK (CAPA, or the login).
Pop3Move pop3Move(Pop3State state, const Pop3Reply &reply, const Pop3Known &known);
// The TLS handshake after STLS is done.
Pop3Move pop3Secured(const Pop3Known &known);
// QUIT, once the job is done.
Pop3Move pop3Quit(const Pop3Known &known);

// One answer that is not +OK to a command word, as the status log tells it
// and how it ends the dialogue: "Error with command: WORD" and Refused for
// -ERR, the unexpected data and UnexpectedReply for anything else. The
// jobs' tables judge their own answers with it too.
void pop3Refused(Pop3Move &move, const Pop3Reply &reply, const QString &word);
