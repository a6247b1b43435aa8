#include "StlsStrippingRelay.h"

#include <QTcpSocket>

#include <memory>

StlsStrippingRelay::StlsStrippingRelay(const QHostAddress &address, quint16 serverPort, QObject *parent)
    : QObject(parent)
    , m_address(address)
    , m_serverPort(serverPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &StlsStrippingRelay::relay);
}

bool StlsStrippingRelay::listen()
{
    return m_server.listen(m_address, 0);
}

void StlsStrippingRelay::relay()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        auto *server = new QTcpSocket(client);
        // The server's lines not yet passed on, while they are still lines
        // (no TLS has started on this connection).
        auto pending = std::make_shared<QByteArray>();
        const bool stripping = m_stripping;
        connect(client, &QTcpSocket::readyRead, this, [this, client, server] {
            const QByteArray bytes = client->readAll();
            m_fromClients += bytes;
            server->write(bytes);
        });
        connect(server, &QTcpSocket::readyRead, this, [client, server, pending, stripping] {
            if (!stripping) {
                client->write(server->readAll());
                return;
            }
            *pending += server->readAll();
            qsizetype end;
            while ((end = pending->indexOf("\r\n")) >= 0) {
                const QByteArray line = pending->left(end + 2);
                pending->remove(0, end + 2);
                if (line.trimmed().compare("STLS", Qt::CaseInsensitive) != 0)
                    client->write(line);
            }
        });
        connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
        connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        server->connectToHost(m_address, m_serverPort);
    }
}
