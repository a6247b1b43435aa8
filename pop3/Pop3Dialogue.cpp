#include "Pop3Dialogue.h"

namespace {

const QString maskedPass = QStringLiteral("Server Command: PASS ********");

QByteArray line(const QString &command)
{
    return command.toUtf8() + "\r\n";
}

// The check ends here, as outcome says.
void end(Pop3Move &move, Pop3Outcome outcome, const QString &serverLine = {})
{
    move.next = Pop3State::Done;
    move.outcome = outcome;
    move.serverLine = serverLine;
}

} // namespace

void pop3Refused(Pop3Move &move, const Pop3Reply &reply, const QString &word)
{
    if (reply.status == Pop3Status::Refused) {
        move.log << QStringLiteral("Error with command: ") + word;
        end(move, Pop3Outcome::Refused, reply.line);
        if ((word == u"USER" || word == u"PASS") && !move.known.secured && refusesPlaintextLogin(reply.line))
            move.plaintextLoginRefused = true;
        return;
    }
    move.log << QStringLiteral("Unexpected data from POP3 server.") << QStringLiteral("Data: ") + reply.line;
    end(move, Pop3Outcome::UnexpectedReply, reply.line);
}

namespace {

void refused(Pop3Move &move, const Pop3Reply &reply, const QString &word)
{
    pop3Refused(move, reply, word);
}

// A command built from what the user typed: a line break in it would put a
// second command of its own making on the wire, so nothing goes and the
// check ends.
bool refuseLineBreak(Pop3Move &move, const QString &command)
{
    if (!holdsLineBreak(command))
        return false;
    move.log << QStringLiteral("Command not sent: it holds a line break.");
    move.send.clear();
    end(move, Pop3Outcome::NotSent);
    return true;
}

void askCapa(Pop3Move &move, Pop3State state)
{
    move.log << QStringLiteral("Server Command: CAPA");
    move.send += "CAPA\r\n";
    move.next = state;
}

// USER, and PASS with it in one write where the last CAPA offered
// PIPELINING and USER (RFC 2449 6.5, 6.6): the server said then that a
// password is welcome now. A field holding a line break goes the
// one-at-a-time way, which refuses it where it stands.
void login(Pop3Move &move)
{
    Pop3Known &known = move.known;
    const QString user = QStringLiteral("USER ") + known.user;
    const QString pass = QStringLiteral("PASS ") + known.password;
    known.passSent = known.pipelining && known.userOffered && !holdsLineBreak(user) && !holdsLineBreak(pass);
    move.log << QStringLiteral("Server Command: ") + user;
    move.next = Pop3State::User;
    if (refuseLineBreak(move, user))
        return;
    move.send += line(user);
    if (known.passSent) {
        move.log << maskedPass;
        move.send += line(pass);
    }
}

// The server offers no STLS: the plain login where the user left the choice
// to Tavrin, else the end of the check.
void withoutStls(Pop3Move &move)
{
    if (move.known.plainIfNoStls && move.known.stlsOfferedBefore) {
        move.known.stlsWithdrawn = true;
        move.log << QStringLiteral("The POP3 server offered STLS before and does not offer it now, so no user "
                                   "name or password was sent.");
        end(move, Pop3Outcome::StlsNotOffered);
        return;
    }
    if (move.known.plainIfNoStls) {
        move.known.loginUnencrypted = true;
        move.log << QStringLiteral("The POP3 server does not offer STLS: the user name and password go unencrypted.");
        login(move);
        return;
    }
    move.log << QStringLiteral("The POP3 server does not offer STLS, so the connection cannot be secured; "
                               "no user name or password was sent.");
    end(move, Pop3Outcome::StlsNotOffered);
}

void quit(Pop3Move &move)
{
    move.next = Pop3State::Quit;
    move.log << QStringLiteral("Server Command: QUIT");
    move.send += "QUIT\r\n";
}

void onGreeting(Pop3Move &move, const Pop3Reply &reply)
{
    switch (reply.status) {
    case Pop3Status::Refused:
        // RFC 1939 4: a server that cannot serve says so with -ERR at once.
        move.log << QStringLiteral("The POP3 server refused the connection.") << QStringLiteral("Data: ") + reply.line;
        end(move, Pop3Outcome::Refused, reply.line);
        return;
    case Pop3Status::Unexpected:
        // RFC 1939 4: the greeting is a positive response. Anything else is
        // not a POP3 server (or not one that is ready), and the user name
        // and password must not go to it.
        refused(move, reply, QStringLiteral("the greeting"));
        return;
    case Pop3Status::Ok:
        move.progress << 20;
        // RFC 2595 4: STLS only where CAPA lists it; USER and PASS wait
        // until the connection is secured.
        if (move.known.stlsWanted)
            askCapa(move, Pop3State::Capa);
        else
            login(move);
        return;
    }
}

void onCapa(Pop3Move &move, const Pop3Reply &reply)
{
    Pop3Known &known = move.known;
    switch (reply.status) {
    case Pop3Status::Refused:
        // An older server that does not know CAPA, which is no error; it
        // cannot offer STLS either (RFC 2595 4 names CAPA as the way STLS is
        // announced), nor PIPELINING.
        withoutStls(move);
        return;
    case Pop3Status::Unexpected:
        refused(move, reply, QStringLiteral("CAPA"));
        return;
    case Pop3Status::Ok: {
        const Pop3Capabilities offered = readCapabilities(reply.list);
        if (offered.stls) {
            known.stlsOffered = true;
            known.pipeliningBeforeTls = offered.pipelining;
            move.log << QStringLiteral("Server Command: STLS");
            move.send += "STLS\r\n";
            move.next = Pop3State::Stls;
            return;
        }
        // No TLS follows: what it offers holds for the whole dialogue.
        known.pipelining = offered.pipelining;
        known.userOffered = offered.user;
        known.capabilities = offered;
        withoutStls(move);
        return;
    }
    }
}

void onStls(Pop3Move &move, const Pop3Reply &reply)
{
    if (reply.status == Pop3Status::Ok) {
        move.next = Pop3State::Tls;
        move.startTls = true;
        return;
    }
    // Offered, then refused: never a fall back to plain, where a man in
    // the middle would want the check to go.
    refused(move, reply, QStringLiteral("STLS"));
    if (move.outcome == Pop3Outcome::Refused)
        move.outcome = Pop3Outcome::StlsRefused;
}

void onCapaSecured(Pop3Move &move, const Pop3Reply &reply)
{
    switch (reply.status) {
    case Pop3Status::Refused:
        break; // nothing offered: one command a reply
    case Pop3Status::Unexpected:
        refused(move, reply, QStringLiteral("CAPA"));
        return;
    case Pop3Status::Ok: {
        const Pop3Capabilities offered = readCapabilities(reply.list);
        move.known.pipelining = offered.pipelining;
        move.known.userOffered = offered.user;
        move.known.capabilities = offered;
        break;
    }
    }
    login(move);
}

void onUser(Pop3Move &move, const Pop3Reply &reply)
{
    if (reply.status != Pop3Status::Ok) {
        // PASS, if it went along, is answered too; that answer is never
        // read, as the connection closes now.
        refused(move, reply, QStringLiteral("USER"));
        return;
    }
    move.progress << 40;
    move.next = Pop3State::Pass;
    if (move.known.passSent)
        return; // went with USER: its answer is next
    move.log << maskedPass;
    if (refuseLineBreak(move, QStringLiteral("PASS ") + move.known.password)) {
        move.progress << 60; // PASS moves the progress whatever becomes of it
        return;
    }
    move.send += line(QStringLiteral("PASS ") + move.known.password);
}

void onPass(Pop3Move &move, const Pop3Reply &reply)
{
    move.progress << 60; // whatever the answer
    if (reply.status != Pop3Status::Ok) {
        refused(move, reply, QStringLiteral("PASS"));
        return;
    }
    // The job's commands go next (STAT first, with QUIT where PIPELINING
    // is offered): the connection hands over to it.
    move.loggedIn = true;
}

void onQuit(Pop3Move &move, const Pop3Reply &reply)
{
    // Logged if it is not +OK, but what the job read stands: only QUIT
    // deletes, so nothing was lost (RFC 1939 6).
    if (reply.status != Pop3Status::Ok) {
        refused(move, reply, QStringLiteral("QUIT"));
        move.outcome = Pop3Outcome::Checked;
        move.quitRefused = true;
    }
    move.progress << 100;
    move.next = Pop3State::Done;
}

} // namespace

Pop3Reply Pop3Reply::of(const QByteArray &line, const QList<QByteArray> &list)
{
    Pop3Reply reply;
    reply.line = QString::fromUtf8(line);
    reply.status = pop3ReplyStatus(reply.line);
    reply.list = list;
    return reply;
}

Pop3Move pop3Move(Pop3State state, const Pop3Reply &reply, const Pop3Known &known)
{
    Pop3Move move;
    move.known = known;
    move.next = state;
    switch (state) {
    case Pop3State::Greeting:
        onGreeting(move, reply);
        break;
    case Pop3State::Capa:
        onCapa(move, reply);
        break;
    case Pop3State::Stls:
        onStls(move, reply);
        break;
    case Pop3State::Tls:
        // The server spoke before the handshake was done: not TLS.
        move.log << QStringLiteral("Unexpected data from POP3 server.") << QStringLiteral("Data: ") + reply.line;
        end(move, Pop3Outcome::UnexpectedReply, reply.line);
        break;
    case Pop3State::CapaSecured:
        onCapaSecured(move, reply);
        break;
    case Pop3State::User:
        onUser(move, reply);
        break;
    case Pop3State::Pass:
        onPass(move, reply);
        break;
    case Pop3State::Quit:
        onQuit(move, reply);
        break;
    case Pop3State::Stat:
    case Pop3State::AfterStatistics:
    case Pop3State::Done:
        break; // the jobs' (Pop3CheckJob.h, Pop3ListJob.h), not this table's
    }
    return move;
}

Pop3Move pop3Secured(const Pop3Known &known)
{
    Pop3Move move;
    move.known = known;
    move.known.secured = true;
    // RFC 2595 4: what CAPA said before TLS is forgotten now. Asked again
    // only where it offered PIPELINING: the round trip it costs then saves
    // two (USER with PASS, STAT with QUIT); a server that did not offer it
    // keeps the dialogue it always had, one command a reply.
    move.known.pipelining = false;
    move.known.userOffered = false;
    move.known.capabilities = {};
    if (known.pipeliningBeforeTls)
        askCapa(move, Pop3State::CapaSecured);
    else
        login(move);
    return move;
}

Pop3Move pop3Quit(const Pop3Known &known)
{
    Pop3Move move;
    move.known = known;
    quit(move);
    return move;
}
