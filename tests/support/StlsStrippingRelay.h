#pragma once

// A relay on loopback between a POP3 client and a real server, standing
// where an attacker on the network stands: with stripping on, it takes the
// STLS line out of the server's CAPA answers, so the client sees a server
// that offers no encryption. Off, it passes every byte (STLS and the TLS
// after it included). It records what clients sent.
//
//   StlsStrippingRelay relay(QHostAddress("127.0.0.2"), dovecot.pop3Port());
//   QVERIFY(relay.listen());   // clients connect to relay.port()
//   relay.setStripping(true);

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

class StlsStrippingRelay : public QObject
{
    Q_OBJECT

public:
    StlsStrippingRelay(const QHostAddress &address, quint16 serverPort, QObject *parent = nullptr);

    // Listens on the server's address, on a free port.
    bool listen();
    quint16 port() const { return m_server.serverPort(); }

    // For connections made from now on.
    void setStripping(bool on) { m_stripping = on; }

    // Everything clients sent since the last clear(), in order.
    QByteArray fromClients() const { return m_fromClients; }
    void clear() { m_fromClients.clear(); }

private:
    void relay();

    QHostAddress m_address;
    quint16 m_serverPort;
    QTcpServer m_server;
    bool m_stripping = false;
    QByteArray m_fromClients;
};
