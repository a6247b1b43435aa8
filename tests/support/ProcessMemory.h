#pragma once

// What this process holds, read from /proc/self (proc(5)): for tests that
// look for leaks and for the benchmark's memory figures.

#include <QString>

// Resident size now (VmRSS) and its peak (VmHWM), in KiB; -1 where /proc
// cannot be read.
long residentKiB();
long peakResidentKiB();

// Starts the peak resident size afresh from what the process holds now;
// false where the system does not allow it.
bool resetPeakResident();

// How many file descriptors the process has open.
int openDescriptors();

// Empty when the resident size grew by less than limitKiB from beforeKiB to
// afterKiB, else what grew, for a failure message. Always empty under
// AddressSanitizer, which keeps freed memory in quarantine, so resident
// size means nothing there; its own checks watch the heap instead.
QString residentGrowthProblem(long beforeKiB, long afterKiB, long limitKiB);
