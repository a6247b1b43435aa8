/*
 * Turns the facts of a chat's start, its encryption and this copy's key into the sentences a user
 * reads. The functions share no state: each picks its sentence from an outcome or from which
 * fields are filled, then puts the values in. An outcome with nothing to report gives an empty
 * string. A start that failed over its host is worded by the same function that words a host
 * problem on its own.
 */
#include "ChatWords.h"

#include "chat/ChatIdentity.h"
#include "chat/ChatPeer.h"
#include "chat/IncomingText.h"
#include "remembered/RememberedSettings.h"
#include "words/CertificateProblem.h"
#include "net/ServerAddress.h"
#include "net/ShownText.h"

QString chatHostProblemText(const ChatHost &address)
{
    // The chat's address box is named as the form's label names it.
    const QString field = QStringLiteral("Address");
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // one added later without words here.
    switch (address.problem) {
    case ChatHostProblem::None:
        break;
    case ChatHostProblem::NotAnAddress:
        return QStringLiteral("\"%1\" is not an address: an IPv6 address is written alone or in [ ].")
            .arg(shortenedForMessage(address.named));
    case ChatHostProblem::Empty:
        return QStringLiteral("The \"%1\" box names no server: enter its name or address.").arg(field);
    case ChatHostProblem::ControlCharacter:
        return QStringLiteral("The \"%1\" box holds a control character: type the server name again.").arg(field);
    case ChatHostProblem::Blank:
        // Both values go in through one arg() call, which does not look for place markers in the
        // text it inserts. A typed name of "a%2b" is therefore shown as typed; with chained calls
        // the second would put the box's name inside it.
        return QStringLiteral("The server name \"%1\" in the \"%2\" box holds a blank: a server name has none.")
            .arg(shortenedForMessage(address.named), field);
    case ChatHostProblem::ForbiddenCharacter:
        return QStringLiteral("The server name \"%1\" in the \"%2\" box holds \"%3\", which no server name holds.")
            .arg(shortenedForMessage(address.named), field, QString(address.character));
    }
    // Reached for None, and for a value that has no case above: the empty string means there is no
    // problem to tell.
    return {};
}

QString chatStartProblemText(const ChatStartResult &result)
{
    switch (result.outcome) {
    case ChatStart::Started:
        break;
    case ChatStart::InvalidPort:
        // The text as typed is quoted here, since an invalid port may not be a number at all; the
        // cases below show the numeric port.
        return QStringLiteral("\"%1\" is not a valid port: enter a whole number from 1 to 65535.").arg(result.portText);
    case ChatStart::NoHost:
        return QStringLiteral("No host name or address was given.");
    case ChatStart::BadHost:
        return chatHostProblemText(result.address);
    case ChatStart::PortInUse:
        return QStringLiteral("Port %1 is already in use by another program.").arg(result.port);
    case ChatStart::ListenNotPermitted:
        return QStringLiteral("Listening on port %1 is not permitted.").arg(result.port);
    case ChatStart::CannotListen:
        // The order of the chained calls matters: the port goes in first and can bring no place
        // marker, and the system's text goes in last, so a percent sign in it stays as it is.
        return QStringLiteral("Cannot listen on port %1: %2").arg(result.port).arg(result.trouble.systemText);
    }
    return {};
}

// ----- The encrypted chat ----------------------------------------------------

QString chatSecurityLine(const ChatSecurity &security)
{
    // The protocol opens the line in each of the three endings: a code, neither code nor
    // fingerprint, or a fingerprint.
    const QString head = QStringLiteral("Encrypted (%1). ").arg(security.protocol);
    // A code settles the line: fingerprint and certificate are not looked at when there is one.
    if (!security.code.isEmpty())
        return head + QStringLiteral("Compare this code with your peer: ") + security.code;
    if (security.peerSha256.isEmpty())
        return head + QStringLiteral("The peer is not Tavrin and shows no key: there is no code to compare.");
    QString line = head + QStringLiteral("The peer is not Tavrin: there is no code to compare. Its key's SHA-256 "
                                         "fingerprint: ")
                   + fingerprintText(security.peerSha256);
    // The names are the peer's own words.
    const QStringList names = security.peerCertificate
                                  ? security.peerCertificate->subjectInfo(QSslCertificate::CommonName)
                                  : QStringList();
    // A certificate may carry several common names or none. Only the first is shown, and the list
    // is tested before front(), which must not be called on an empty list. Without a certificate
    // the list is empty too, and the line ends at the fingerprint.
    if (!names.isEmpty() && !names.front().isEmpty())
        line += QStringLiteral(" (it calls itself \"%1\")").arg(shownCertificateText(names.front()));
    return line;
}

QString chatSecureFailureText(ChatSecureFailure why, const QString &detail)
{
    // What detail holds depends on the reason: free text for a failed handshake, a number of bits
    // for a weak key, a date for the two certificate cases. The other reasons ignore it.
    switch (why) {
    case ChatSecureFailure::PlainGuest:
        return QStringLiteral("A guest tried to connect without encryption");
    case ChatSecureFailure::HostNotEncrypted:
        return QStringLiteral("The host does not use encryption");
    case ChatSecureFailure::HandshakeFailed:
        // The detail is put on one line so that the result stays a single sentence; when it is
        // empty, the wording without a colon is used.
        return detail.isEmpty() ? QStringLiteral("The encrypted handshake failed")
                                : QStringLiteral("The encrypted handshake failed: %1").arg(shownOnOneLine(detail));
    case ChatSecureFailure::TimedOut:
        return QStringLiteral("The encrypted handshake did not finish in time");
    case ChatSecureFailure::ExchangeFailed:
        return QStringLiteral("The peer broke the exchange of the code to compare");
    case ChatSecureFailure::PeerLeft:
        return QStringLiteral("The peer hung up before the chat was encrypted");
    case ChatSecureFailure::WeakPeerKey:
        // The detail is the key's size as text: "1024" gives "RSA of 1024 bits". The 2048 is part
        // of the wording, so it must be changed here if the demanded size changes.
        return QStringLiteral("The peer's key is too weak (RSA of %1 bits; at least 2048 are needed)").arg(detail);
    case ChatSecureFailure::PeerCertificateExpired:
        return QStringLiteral("The peer's certificate expired on %1").arg(detail);
    case ChatSecureFailure::PeerCertificateNotYetValid:
        return QStringLiteral("The peer's certificate is not valid before %1").arg(detail);
    case ChatSecureFailure::Declined:
        return QStringLiteral("The peer's key was not accepted");
    }
    return {};
}

QString chatIdentityProblemText(const ChatIdentityResult &result)
{
    using Outcome = ChatIdentityResult::Outcome;
    switch (result.outcome) {
    // A key that was loaded and one newly made both leave nothing to report.
    case Outcome::Loaded:
    case Outcome::Made:
        return {};
    case Outcome::Unreadable:
        // Path and detail go in with one call, so a path that holds "%2" is shown unchanged.
        return QStringLiteral("This copy's chat key in \"%1\" cannot be read (%2). It is left as it is; the chat "
                              "cannot be encrypted until it can be read, or until it is moved away (a new key is "
                              "then made, and your peers will see that it changed).")
            .arg(result.path, result.detail);
    case Outcome::Damaged:
        return QStringLiteral("This copy's chat key in \"%1\" is damaged (%2). It is left as it is; the chat cannot "
                              "be encrypted until it is moved away (a new key is then made, and your peers will see "
                              "that it changed).")
            .arg(result.path, result.detail);
    case Outcome::CannotWrite:
        return QStringLiteral("This copy's chat key could not be made in \"%1\" (%2).").arg(result.path, result.detail);
    }
    // Every case above returns, so only a value without a case gets here.
    return {};
}
