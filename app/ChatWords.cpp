#include "ChatWords.h"

#include "chat/ChatPeer.h"
#include "net/ServerAddress.h"

QString chatHostProblemText(const ChatHost &address)
{
    // The chat's address box is named as the form's label names it.
    const QString field = QStringLiteral("Address");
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
        return QStringLiteral("The server name \"%1\" in the \"%2\" box holds a blank: a server name has none.")
            .arg(shortenedForMessage(address.named), field);
    case ChatHostProblem::ForbiddenCharacter:
        return QStringLiteral("The server name \"%1\" in the \"%2\" box holds \"%3\", which no server name holds.")
            .arg(shortenedForMessage(address.named), field, QString(address.character));
    }
    return {};
}

QString chatStartProblemText(const ChatStartResult &result)
{
    switch (result.outcome) {
    case ChatStart::Started:
        break;
    case ChatStart::InvalidPort:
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
        return QStringLiteral("Cannot listen on port %1: %2").arg(result.port).arg(result.trouble.systemText);
    }
    return {};
}
