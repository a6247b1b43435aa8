#include "LocalAddress.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QUrl>

#include <netinet/in.h>
#include <resolv.h>

#include <memory>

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

QString localDomainName()
{
    // A state of our own: res_ninit is the thread-safe reading of
    // resolv.conf, and leaves the process's shared _res alone.
    auto state = std::make_unique<struct __res_state>();
    if (res_ninit(state.get()) != 0)
        return {};
    QString domain = QUrl::fromAce(state->defdname);
    if (domain.isEmpty() && state->dnsrch[0])
        domain = QUrl::fromAce(state->dnsrch[0]);
    res_nclose(state.get());
    return domain;
}
