#pragma once

#include <QString>

// A port that nothing listens on right now at this address: bound to 0, read
// and released. For servers of the tests and for "nobody listens there" cases.
quint16 freePortOn(const QString &address);

// The same on 127.0.0.1.
quint16 freeLoopbackPort();
