#pragma once

#include <QList>
#include <QString>

// A port that nothing listens on right now at this address: bound to 0, read
// and released. For servers of the tests and for "nobody listens there" cases.
quint16 freePortOn(const QString &address);

// The same on 127.0.0.1.
quint16 freeLoopbackPort();

// count different such ports at this address (all bound at once, so none
// comes twice); empty when there are not that many.
QList<quint16> freePortsOn(const QString &address, int count);
