/*
 * Maps Qt's socket states and errors to the log's numbers, and state numbers to names; a result of
 * stateNumber can go straight to stateName.
 */
#include "SocketNames.h"

#include <array>

namespace SocketDisplay {

QString stateName(int number)
{
    // Position is meaning: the entries must follow StateNumber from 0 to 9.
    static const std::array<const char *, 10> names{"Closed",         "Opening",       "Listening",  "Connection Pending",
                                                    "Resolving Host", "Host Resolved", "Connecting", "Connected",
                                                    "Closing",        "Error"};
    // Guards the index: 7 gives "Connected", 12 gives "12".
    if (number < 0 || number >= int(names.size()))
        return QString::number(number);
    return QString::fromLatin1(names[size_t(number)]);
}

int stateNumber(QAbstractSocket::SocketState state)
{
    // ConnectionPending, HostResolved and ErrorState have no Qt state here, so this never returns
    // 3, 5 or 9.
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
    // Errors without a case of their own, such as TLS and proxy ones, all end up as 10000.
    default: return ErrUnknown;
    }
}

} // namespace SocketDisplay
