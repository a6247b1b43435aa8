/*
 * Walks the machine's interface addresses once to learn which kinds it has, then runs tests in
 * order and returns the first reason that applies, or an empty string when none does.
 */
#include "MachineAddress.h"

#include <QHostAddress>
#include <QNetworkInterface>

QString notShownAddress(const QString &text)
{
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    bool hasIpv4 = false;
    bool hasGlobalIpv6 = false;
    for (const QHostAddress &address : own) {
        if (address.isLoopback())
            continue;
        hasIpv4 = hasIpv4 || address.protocol() == QAbstractSocket::IPv4Protocol;
        hasGlobalIpv6 = hasGlobalIpv6
                        || (address.protocol() == QAbstractSocket::IPv6Protocol && address.isGlobal()
                            && !address.isLinkLocal());
    }
    // QHostAddress parses only literal addresses and does no name lookup, so a host name ends up
    // null here.
    const QHostAddress shown(text);
    if (shown.isNull())
        return QStringLiteral("\"%1\" is no address").arg(text);
    // This branch returns either way, so the tests below can rely on at least one flag being set;
    // with hasIpv4 false, that is hasGlobalIpv6.
    if (!hasIpv4 && !hasGlobalIpv6)
        return text == QLatin1String("127.0.0.1") ? QString() : QStringLiteral("%1 is not 127.0.0.1").arg(text);
    if (!own.contains(shown))
        return QStringLiteral("%1 is not one of this machine's addresses").arg(text);
    if (hasIpv4 && (shown.isLoopback() || shown.protocol() != QAbstractSocket::IPv4Protocol))
        return QStringLiteral("%1 is not a non-loopback IPv4 address, though the machine has one").arg(text);
    if (!hasIpv4 && (!shown.isGlobal() || shown.isLinkLocal() || shown.isLoopback()))
        return QStringLiteral("%1 is not a global IPv6 address, though the machine has one").arg(text);
    return {};
}
