#pragma once

#include <QtGlobal>

// A loopback port that nothing listens on right now: bound to 0, read and
// released. For servers of the tests and for "nobody listens there" cases.
quint16 freeLoopbackPort();
