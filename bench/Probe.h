#pragma once

// Child-process probes: the benchmark starts itself again in one of these
// modes, so start-up is measured from a real process start.

#include <QString>

namespace Probe {

// Seconds since this process was started by the kernel.
double secondsSinceProcessStart();

// Resident memory of this process in KiB.
long residentKiB();

// Peak resident memory of this process in KiB.
long peakResidentKiB();

// Shows the real Tavrin window (which == "tavrin") or a minimal Qt Widgets
// window (which == "floor"), and prints "<seconds-to-first-paint> <rss-KiB>"
// once it has been painted.
int startup(int argc, char **argv, const QString &which);

} // namespace Probe
