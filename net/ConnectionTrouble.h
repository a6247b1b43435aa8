#pragma once

// What broke or ended a connection, as facts. The sessions pass it on in
// their results and events; the window and tavrin-mail word it (see
// words/ConnectionWords.h).

#include <QAbstractSocket>
#include <QMetaType>
#include <QString>

struct ConnectionTrouble
{
    enum class What {
        None,
        SocketError,           // error: connecting failed or the connection broke
        PeerClosed,            // the other side closed the connection
        ClosedDuringHandshake, // the server hung up in the middle of the TLS handshake
        CannotSecure,          // a connection made plain-only was asked to become TLS
    };
    What what = What::None;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    // The host as reached for: a name that could not be found is told.
    QString host = {};
    // The system's own words for the error, for errors that have none of
    // our own (a TLS library's reason, an unusual socket error).
    QString systemText = {};

    bool any() const { return what != What::None; }
};
Q_DECLARE_METATYPE(ConnectionTrouble)
