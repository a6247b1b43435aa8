#pragma once

#include <QString>

// The address this machine shows others: its first non-loopback IPv4
// address, else its first global IPv6 address, else 127.0.0.1.
QString localIP();
