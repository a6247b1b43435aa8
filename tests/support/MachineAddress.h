#pragma once

#include <QString>

// Why text is not the address this machine shows a peer, or empty when it
// is: one of this machine's own addresses, as Qt lists its interfaces, and
// not loopback where the machine has another IPv4 address (then an IPv4
// one); on a machine with no IPv4 address but loopback, a global IPv6
// address, or else 127.0.0.1.
QString notShownAddress(const QString &text);
