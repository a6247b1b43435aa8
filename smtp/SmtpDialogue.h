#pragma once

// The send's dialogue as one flat table of states (SmtpState) and the pure
// move from a state and a reply to the exact bytes to send, the next state,
// or the failure as facts. No socket, no timer, no signal: SmtpSession
// carries the moves out on its channel, and the tests drive the table row
// by row.

#include "net/MailSecurity.h"
#include "net/Transport.h"
#include "smtp/SmtpExtensions.h"
#include "smtp/SmtpReply.h"
#include "smtp/SmtpResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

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

// "quit", as every end of a send says it.
extern const QByteArray smtpQuitLine;
// A failure at state, with the reply behind it.
SmtpResult smtpFailure(SmtpResult::Outcome outcome, SmtpState state, const SmtpReply &reply = {});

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
