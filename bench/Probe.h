#pragma once

// Child-process probes: the benchmark starts itself again in one of these
// modes, so start-up is measured from a real process start and the chat
// from a second process, as a user's two copies are.

#include <QString>

namespace Probe {

// Seconds since this process was started by the kernel.
double secondsSinceProcessStart();

// Runs the probe named by argv[1] (one of the --probe-* modes) and returns
// its exit code, or -1 when argv names none.
int run(int argc, char **argv);

} // namespace Probe
