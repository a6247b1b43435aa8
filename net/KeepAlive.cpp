#include "KeepAlive.h"

#include <QAbstractSocket>
#include <QVariant>

#ifdef Q_OS_LINUX
#include <climits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

bool enableKeepAlive(QAbstractSocket *socket, const KeepAlive &timing)
{
    if (!socket || socket->socketDescriptor() == -1)
        return false;
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
    const int fd = int(socket->socketDescriptor());
    const auto whole = [](auto value) { return int(qMax<qint64>(1, value)); };
    const int idle = whole(timing.idle.count());
    const int interval = whole(timing.interval.count());
    const int probes = whole(timing.probes);
    // Probes only run while nothing we sent waits for an acknowledgement; a
    // line sent to a vanished peer would otherwise be retried for about a
    // quarter of an hour (tcp_retries2). The user timeout bounds that case
    // alike. A live peer that merely stops reading still acknowledges, so
    // it is not cut off.
    const unsigned userTimeout = unsigned(qMin<qint64>(timing.giveUpAfter().count(), INT_MAX));
    return setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0
           && setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0
           && setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0
           && setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) == 0;
#else
    return socket->socketOption(QAbstractSocket::KeepAliveOption).toInt() != 0;
#endif
}
