#pragma once

// How socket states and errors are numbered, and the states named, in the
// status log. The state numbers 0 to 9 and the classic error numbers (10061
// refused, 11001 host not found...) live only here: the POP3 status log and
// the messages show them, nothing else in the program reasons with them.

#include <QAbstractSocket>
#include <QString>

namespace SocketDisplay {

enum StateNumber : int {
    Closed = 0,
    Open = 1,
    Listening = 2,
    ConnectionPending = 3,
    ResolvingHost = 4,
    HostResolved = 5,
    Connecting = 6,
    Connected = 7,
    Closing = 8,
    ErrorState = 9,
};

enum ErrorNumber : int {
    ErrPermission = 10013,
    ErrInvalidArgument = 10022,
    ErrAddressInUse = 10048,
    ErrAddressNotAvailable = 10049,
    ErrNetworkUnreachable = 10051,
    ErrConnectionAborted = 10053,
    ErrConnectionReset = 10054,
    ErrTimedOut = 10060,
    ErrConnectionRefused = 10061,
    ErrHostNotFound = 11001,
    ErrUnknown = 10000,
};

// "Closed", "Opening", ... "Error" for 0 to 9; the number itself otherwise.
QString stateName(int stateNumber);

// The state number that stands for a socket's state.
int stateNumber(QAbstractSocket::SocketState state);

// The classic error number for a socket error.
int errorNumber(QAbstractSocket::SocketError error);

} // namespace SocketDisplay
