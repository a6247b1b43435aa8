/*
 * Runs a short blocking POP3 login on a local socket, where each step sends a command and needs a
 * +OK before the next one goes out. The first refusal or timeout ends the exchange and is
 * described in why, which must not be null.
 */
#include "Pop3RawClient.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

std::optional<QByteArray> readLine(QTcpSocket &socket)
{
    QByteArray line;
    // Data already buffered may not raise another readyRead, so canReadLine() is asked first. The
    // 5000 ms apply to each wait, not to the whole line.
    while (!line.endsWith("\r\n")) {
        if (!socket.canReadLine() && !socket.waitForReadyRead(5000))
            return std::nullopt;
        line += socket.readLine();
    }
    line.chop(2);
    return line;
}

} // namespace

std::optional<QByteArray> Pop3RawClient::statLine(quint16 port, const QString &user, const QString &password,
                                                  QString *why)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) {
        *why = QStringLiteral("no connection");
        return std::nullopt;
    }
    // An empty command only reads, which suits the greeting. Failures are reported by name and not
    // by command, because the PASS command holds the password.
    auto step = [&](const QByteArray &command, const char *name) -> std::optional<QByteArray> {
        if (!command.isEmpty())
            socket.write(command + "\r\n");
        auto reply = readLine(socket);
        if (!reply || !reply->startsWith("+OK")) {
            *why = QStringLiteral("%1 not accepted: %2")
                       .arg(QLatin1String(name), QString::fromUtf8(reply.value_or("no reply")));
            return std::nullopt;
        }
        return reply;
    };
    if (!step({}, "greeting") || !step("USER " + user.toUtf8(), "USER") || !step("PASS " + password.toUtf8(), "PASS"))
        return std::nullopt;
    auto stat = step("STAT", "STAT");
    // Sent whether or not STAT succeeded; the wait lets the bytes leave before the socket is
    // destroyed on return.
    socket.write("QUIT\r\n");
    socket.waitForBytesWritten(2000);
    return stat;
}
