#pragma once

// A relay on loopback between a chat guest and a host on hostPort. Plain, it
// passes the bytes on as they are and records them; terminating, it is a
// man in the middle: it ends the guest's TLS with one key of its own, opens
// TLS to the host with another, offers the chat's ALPN, and passes on what
// is said inside, the code exchange included (and records that).

#include "net/LineChannel.h"

#include <QTcpServer>

#include <optional>

class QTcpSocket;

class ChatRelay : public QTcpServer
{
public:
    // listenPort: 0 for any free one.
    explicit ChatRelay(quint16 hostPort, const std::optional<LocalIdentity> &towardsGuest = std::nullopt,
                       const std::optional<LocalIdentity> &towardsHost = std::nullopt, quint16 listenPort = 0);

    QString port() const { return QString::number(serverPort()); }

    QByteArray recorded; // everything passed on, both ways

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    quint16 m_hostPort;
    std::optional<LocalIdentity> m_towardsGuest;
    std::optional<LocalIdentity> m_towardsHost;
    QTcpSocket *m_guestSide = nullptr;
    QTcpSocket *m_hostSide = nullptr;
};
