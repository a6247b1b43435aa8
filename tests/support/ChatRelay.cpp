/*
 * Listens on loopback and pairs an accepted connection with a new one to the host port, copying
 * bytes both ways and recording them. Whether a guest identity was given decides between plain
 * sockets and TLS ended on both sides; the forwarding after that is the same for both.
 */
#include "ChatRelay.h"

#include "chat/ChatCode.h"

#include <QSslConfiguration>
#include <QSslSocket>

namespace {

QSslConfiguration middleConfiguration(const LocalIdentity &identity)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_3OrLater);
    configuration.setLocalCertificate(identity.certificate);
    configuration.setPrivateKey(identity.key);
    // Asks the peer for its certificate but lets the handshake go on whatever it is, so
    // self-signed ones do not end the connection.
    configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
    configuration.setAllowedNextProtocols({QByteArray(ChatCode::alpn)});
    return configuration;
}

} // namespace

ChatRelay::ChatRelay(quint16 hostPort, const std::optional<LocalIdentity> &towardsGuest,
                     const std::optional<LocalIdentity> &towardsHost, quint16 listenPort)
    : m_hostPort(hostPort)
    , m_towardsGuest(towardsGuest)
    , m_towardsHost(towardsHost)
{
    listen(QHostAddress::LocalHost, listenPort);
}

void ChatRelay::incomingConnection(qintptr descriptor)
{
    // Terminating needs both identities: only the guest's is tested, and the host's is then
    // dereferenced.
    if (!m_towardsGuest) {
        m_guestSide = new QTcpSocket(this);
        m_guestSide->setSocketDescriptor(descriptor);
        m_hostSide = new QTcpSocket(this);
        m_hostSide->connectToHost(QHostAddress::LocalHost, m_hostPort);
    } else {
        auto *guestSide = new QSslSocket(this);
        guestSide->setSocketDescriptor(descriptor);
        guestSide->setSslConfiguration(middleConfiguration(*m_towardsGuest));
        guestSide->startServerEncryption();
        auto *hostSide = new QSslSocket(this);
        hostSide->setSslConfiguration(middleConfiguration(*m_towardsHost));
        hostSide->connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_hostPort);
        m_guestSide = guestSide;
        m_hostSide = hostSide;
    }
    // The lambdas capture this pair rather than the members, which the next connection overwrites.
    QTcpSocket *guestSide = m_guestSide;
    QTcpSocket *hostSide = m_hostSide;
    connect(guestSide, &QTcpSocket::readyRead, this, [this, guestSide, hostSide] {
        const QByteArray bytes = guestSide->readAll();
        recorded += bytes;
        // The host side may still be connecting here; the socket buffers what is written until it
        // can go out.
        hostSide->write(bytes);
    });
    connect(hostSide, &QTcpSocket::readyRead, this, [this, guestSide, hostSide] {
        const QByteArray bytes = hostSide->readAll();
        recorded += bytes;
        guestSide->write(bytes);
    });
    // One side leaving ends the other, as a real path would.
    connect(guestSide, &QTcpSocket::disconnected, hostSide, [hostSide] { hostSide->disconnectFromHost(); });
    connect(hostSide, &QTcpSocket::disconnected, guestSide, [guestSide] { guestSide->disconnectFromHost(); });
}
