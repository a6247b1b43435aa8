#pragma once

// Small statistics for repeated measurements on a noisy machine, and the
// clocks the figures read.

#include <QElapsedTimer>
#include <QString>

#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <vector>

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double rank = p / 100.0 * double(values.size() - 1);
    const size_t low = size_t(rank);
    const size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (rank - double(low));
}

inline double median(const std::vector<double> &values)
{
    return percentile(values, 50);
}

inline double seconds(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

// CLOCK_MONOTONIC in seconds: one clock for every process on the machine,
// so a time taken in a child can be set against one taken here.
inline double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// This process's own CPU time (user + system, all threads).
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The spread of one set of samples.
struct Spread
{
    double min = 0;
    double median = 0;
    double max = 0;
    double p99 = 0;
    size_t count = 0;

    static Spread of(const std::vector<double> &values)
    {
        Spread out;
        if (values.empty())
            return out;
        out.min = *std::min_element(values.begin(), values.end());
        out.max = *std::max_element(values.begin(), values.end());
        out.median = percentile(values, 50);
        out.p99 = percentile(values, 99);
        out.count = values.size();
        return out;
    }
};
