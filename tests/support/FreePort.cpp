/*
 * Finds free TCP ports by listening on port 0, which makes the system choose one, and reading the
 * number back.
 */
#include "FreePort.h"

#include <QHostAddress>
#include <QTcpServer>

#include <memory>
#include <vector>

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

QList<quint16> freePortsOn(const QString &address, int count)
{
    // All probes stay open until the return, so the system cannot hand out the same port twice.
    std::vector<std::unique_ptr<QTcpServer>> probes;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        probes.push_back(std::make_unique<QTcpServer>());
        if (!probes.back()->listen(QHostAddress(address), 0))
            return {};
        ports << probes.back()->serverPort();
    }
    return ports;
}
