#include "ImapDialogue.h"

namespace {

ImapMove ended(ImapMove move, ImapOutcome outcome, const ImapResponse &response = {}, const QByteArray &line = {})
{
    move.next = ImapState::Done;
    move.outcome = outcome;
    move.problem = response.problem;
    move.serverLine = line;
    return move;
}

// A command of our own: its tag taken, the exact bytes and the same for
// the log.
void command(ImapMove &move, const QByteArray &words)
{
    const QByteArray tag = move.known.takeTag();
    move.known.awaitedTag = tag;
    move.send = tag + ' ' + words + "\r\n";
    move.logged = tag + ' ' + words;
}

// A string as an astring: quoted where it can be, else a literal
// (RFC 9051 4.3): "{n+}" where the server takes non-synchronising ones
// (RFC 7888), else "{n}" and the server's "+" before its bytes.
struct Astring
{
    QByteArray head;     // quoted, or the literal's announcement
    QByteArray bytes;    // a literal's bytes (empty when quoted)
    bool synchronising = false;
};

Astring astring(const QByteArray &text, const ImapKnown &known)
{
    if (const QByteArray quoted = imapQuoted(text); !quoted.isEmpty())
        return {quoted, {}, false};
    const bool plus = known.offers("LITERAL+") || (known.offers("LITERAL-") && text.size() <= 4096);
    return {'{' + QByteArray::number(text.size()) + (plus ? "+}" : "}"), text, !plus};
}

ImapMove login(ImapMove move)
{
    ImapKnown &known = move.known;
    if (!known.secured && !known.plainLoginAllowed)
        return ended(move, ImapOutcome::StartTlsNotOffered);
    // RFC 9051 6.2.3: LOGIN must not be sent where LOGINDISABLED is named.
    if (known.offers("LOGINDISABLED"))
        return ended(move, ImapOutcome::LoginDisabled);
    const QByteArray user = known.user.toUtf8();
    const QByteArray password = known.password.toUtf8();
    // A NUL cannot be carried in a literal of IMAP4rev1 either.
    if (user.isEmpty() || user.contains('\0') || password.contains('\0'))
        return ended(move, ImapOutcome::LoginNotSent);

    const QByteArray tag = known.takeTag();
    known.awaitedTag = tag;
    const Astring userPart = astring(user, known);
    const Astring passwordPart = astring(password, known);
    move.logged = tag + " LOGIN " + (userPart.bytes.isEmpty() ? userPart.head : '{' + QByteArray::number(user.size()) + '}')
                  + " ****";
    // The command in pieces, each ending where a synchronising literal
    // waits for the server's "+".
    QList<QByteArray> pieces{tag + " LOGIN " + userPart.head};
    const auto add = [&pieces](const Astring &part, bool first) {
        if (!first)
            pieces.last() += ' ' + part.head;
        if (part.bytes.isEmpty())
            return;
        pieces.last() += "\r\n";
        if (part.synchronising)
            pieces << part.bytes;
        else
            pieces.last() += part.bytes;
    };
    add(userPart, true);
    add(passwordPart, false);
    pieces.last() += "\r\n";
    move.send = pieces.takeFirst();
    known.pendingPieces = pieces;
    move.next = pieces.isEmpty() ? ImapState::Login : ImapState::LoginPassword;
    return move;
}

// The capabilities are known: STARTTLS, or the login.
ImapMove afterCapabilities(ImapMove move)
{
    ImapKnown &known = move.known;
    if (!known.secured && known.startTlsWanted) {
        if (!known.offers("STARTTLS"))
            return ended(move, ImapOutcome::StartTlsNotOffered);
        command(move, "STARTTLS");
        move.next = ImapState::StartTls;
        return move;
    }
    return login(move);
}

ImapMove askCapabilities(ImapMove move, ImapState next)
{
    command(move, "CAPABILITY");
    move.next = next;
    return move;
}

void learnCapabilities(ImapKnown &known, const std::vector<ImapValue> &values)
{
    known.capabilities = imapCapabilities(values);
    known.capabilitiesKnown = true;
}

ImapOutcome refusal(const ImapResponse &response)
{
    return response.isStatus("NO") ? ImapOutcome::Refused : ImapOutcome::Rejected;
}

} // namespace

QByteArray ImapKnown::takeTag()
{
    return 'A' + QByteArray::number(nextTag++);
}

ImapMove imapMove(ImapState state, const ImapResponse &response, const ImapKnown &known)
{
    ImapMove move;
    move.known = known;
    move.next = state;
    const QByteArray line = response.kind == ImapResponse::Kind::Tagged ? response.tag + ' ' + response.status + ' ' + response.text
                                                                        : response.status + ' ' + response.text;
    if (!response.ok())
        return ended(move, ImapOutcome::UnexpectedResponse, response);
    if (response.isBye()) {
        if (state == ImapState::Logout)
            return move; // LOGOUT's BYE comes before its OK
        return ended(move, ImapOutcome::Bye, response, response.text);
    }
    // A capability list may come with any response (RFC 9051 7.1).
    if (response.code == "CAPABILITY")
        learnCapabilities(move.known, response.codeData);
    if (response.kind == ImapResponse::Kind::Untagged && response.keyword == "CAPABILITY")
        learnCapabilities(move.known, response.data);

    if (response.kind == ImapResponse::Kind::Continuation) {
        if (state != ImapState::LoginPassword || move.known.pendingPieces.isEmpty())
            return ended(move, ImapOutcome::UnexpectedResponse, response, "+ " + response.text);
        move.send = move.known.pendingPieces.takeFirst();
        move.next = move.known.pendingPieces.isEmpty() ? ImapState::Login : ImapState::LoginPassword;
        return move;
    }

    if (state == ImapState::Greeting) {
        if (response.kind != ImapResponse::Kind::Untagged)
            return ended(move, ImapOutcome::UnexpectedResponse, response, line);
        if (response.isStatus("PREAUTH")) {
            move.next = ImapState::Ready;
            move.ready = true;
            return move;
        }
        if (!response.isStatus("OK"))
            return ended(move, ImapOutcome::UnexpectedResponse, response, line);
        // Dovecot and others name their capabilities in the greeting: one
        // round trip fewer.
        return move.known.capabilitiesKnown ? afterCapabilities(move) : askCapabilities(move, ImapState::Capability);
    }

    if (response.kind == ImapResponse::Kind::Untagged)
        return move; // data or a notice the step does not need
    if (response.tag != known.awaitedTag)
        return ended(move, ImapOutcome::UnexpectedResponse, response, line);

    switch (state) {
    case ImapState::Capability:
    case ImapState::CapabilitySecured:
        if (!response.isStatus("OK"))
            return ended(move, refusal(response), response, line);
        return afterCapabilities(move);
    case ImapState::StartTls:
        if (!response.isStatus("OK"))
            return ended(move, refusal(response), response, line);
        move.startTls = true;
        move.next = ImapState::Tls;
        return move;
    case ImapState::LoginPassword:
        // A tagged answer before the "+": the login ended there.
    case ImapState::Login:
        if (!response.isStatus("OK"))
            return ended(move, refusal(response), response, line);
        move.known.pendingPieces.clear();
        // The capabilities change with the login; most servers name them
        // in the OK.
        if (response.code != "CAPABILITY") {
            move.known.capabilities.clear();
            move.known.capabilitiesKnown = false;
            return askCapabilities(move, ImapState::CapabilityLoggedIn);
        }
        move.next = ImapState::Ready;
        move.ready = true;
        return move;
    case ImapState::CapabilityLoggedIn:
        move.next = ImapState::Ready;
        move.ready = true;
        return move;
    case ImapState::Logout:
        move.next = ImapState::Done;
        move.outcome = ImapOutcome::Done;
        return move;
    case ImapState::Greeting:
    case ImapState::Tls:
    case ImapState::Ready:
    case ImapState::Done:
        break;
    }
    return ended(move, ImapOutcome::UnexpectedResponse, response, line);
}

ImapMove imapSecured(const ImapKnown &known)
{
    ImapMove move;
    move.known = known;
    move.known.secured = true;
    // RFC 9051 6.2.1: what was learnt before TLS is forgotten.
    move.known.capabilities.clear();
    move.known.capabilitiesKnown = false;
    return askCapabilities(move, ImapState::CapabilitySecured);
}

ImapMove imapLogout(const ImapKnown &known)
{
    ImapMove move;
    move.known = known;
    command(move, "LOGOUT");
    move.next = ImapState::Logout;
    return move;
}
