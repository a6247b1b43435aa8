#include "LocalAddress.h"

#include <QHostAddress>
#include <QNetworkInterface>

QString localIP()
{
    const auto addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    // A machine on an IPv6-only network: a global address is what a peer
    // can reach (link-local ones need a zone the peer cannot know).
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv6Protocol && address.isGlobal() && !address.isLinkLocal()
            && !address.isLoopback())
            return address.toString();
    }
    return QStringLiteral("127.0.0.1");
}
