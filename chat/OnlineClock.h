#pragma once

// How long a chat has been online, counted in ticks of one second (not read
// from the system clock).

#include <QtGlobal>

// One tick: a second more, carried into the minutes at 60. Minutes go on
// past 32767, where a 16-bit counter would have ended, for a chat that
// lasts beyond 22 days.
inline void tickOnlineClock(qint64 &minutes, int &seconds)
{
    if (++seconds == 60) {
        seconds = 0;
        ++minutes;
    }
}
