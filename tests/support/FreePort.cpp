#include "FreePort.h"

#include <QHostAddress>
#include <QTcpServer>

quint16 freePortOn(const QString &address)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(address), 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

quint16 freeLoopbackPort()
{
    return freePortOn(QStringLiteral("127.0.0.1"));
}
