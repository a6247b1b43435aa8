#include "SocketNames.h"

#include "ServerAddress.h"

#include <array>

namespace SocketDisplay {

QString stateName(int number)
{
    static const std::array<const char *, 10> names{"Closed",         "Opening",       "Listening",  "Connection Pending",
                                                    "Resolving Host", "Host Resolved", "Connecting", "Connected",
                                                    "Closing",        "Error"};
    if (number < 0 || number >= int(names.size()))
        return QString::number(number);
    return QString::fromLatin1(names[size_t(number)]);
}

int stateNumber(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::UnconnectedState: return Closed;
    case QAbstractSocket::HostLookupState: return ResolvingHost;
    case QAbstractSocket::ConnectingState: return Connecting;
    case QAbstractSocket::ConnectedState: return Connected;
    case QAbstractSocket::BoundState: return Open;
    case QAbstractSocket::ListeningState: return Listening;
    case QAbstractSocket::ClosingState: return Closing;
    }
    return Closed;
}

int errorNumber(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return ErrConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError: return ErrConnectionReset;
    case QAbstractSocket::HostNotFoundError: return ErrHostNotFound;
    case QAbstractSocket::SocketAccessError: return ErrPermission;
    case QAbstractSocket::SocketTimeoutError: return ErrTimedOut;
    case QAbstractSocket::NetworkError: return ErrNetworkUnreachable;
    case QAbstractSocket::AddressInUseError: return ErrAddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError: return ErrAddressNotAvailable;
    default: return ErrUnknown;
    }
}

QString describeError(QAbstractSocket::SocketError error, const QString &host, const QString &fallback)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("The connection was refused: nobody is listening on that port.");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("The host \"%1\" could not be found.").arg(shortenedForMessage(host));
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("The connection timed out.");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("The network could not be reached or the connection was lost.");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("The other side closed the connection.");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("The operation was not permitted.");
    default:
        return fallback.isEmpty() ? QStringLiteral("Unknown socket error.") : fallback;
    }
}

} // namespace SocketDisplay
