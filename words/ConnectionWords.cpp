/*
 * Puts a ConnectionTrouble into one sentence, and into the two log lines built around it. The kind
 * of trouble decides first; only a socket error goes on to the second switch, which reads the
 * socket's error code.
 */
#include "ConnectionWords.h"

#include "net/ServerAddress.h"

QString connectionTroubleSentence(const ConnectionTrouble &trouble)
{
    using What = ConnectionTrouble::What;
    switch (trouble.what) {
    case What::None:
        return {};
    case What::PeerClosed:
        return QStringLiteral("The other side closed the connection.");
    case What::ClosedDuringHandshake:
        return QStringLiteral("The server closed the connection during the TLS handshake.");
    case What::CannotSecure:
        return QStringLiteral("This connection cannot be secured.");
    case What::SocketError:
        break;
    }
    // Reached for SocketError only, so error and systemText have no effect on the sentence for the
    // other kinds.
    switch (trouble.error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("The connection was refused: nobody is listening on that port.");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("The host \"%1\" could not be found.").arg(shortenedForMessage(trouble.host));
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("The connection timed out.");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("The network could not be reached or the connection was lost.");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("The other side closed the connection.");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("The operation was not permitted.");
    default:
        // A code without a sentence of its own shows the system's text unchanged, or a fixed
        // sentence when that is empty.
        return trouble.systemText.isEmpty() ? QStringLiteral("Unknown socket error.") : trouble.systemText;
    }
}

// The number is printed as passed in and is not compared with trouble.error. For None the second
// line ends after its tab.
QStringList socketErrorLogLines(int number, const ConnectionTrouble &trouble)
{
    return {QStringLiteral("Error Number: \t") + QString::number(number),
            QStringLiteral(" Error Text: \t") + connectionTroubleSentence(trouble)};
}
