#pragma once

#include <QString>

// The address this machine shows others: its first non-loopback IPv4
// address, else its first global IPv6 address, else 127.0.0.1.
QString localIP();

// The domain the resolver's configuration names for this machine (its
// "domain" line, else the first of "search"), or empty. What
// QHostInfo::localDomainName() answers, without its search for libresolv by
// name in some fifty places: the resolver is part of the C library.
QString localDomainName();
