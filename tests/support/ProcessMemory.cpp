/*
 * Takes memory figures from the kernel's text files under /proc/self, so a test can read the size
 * before and after some work and have the growth judged.
 */
#include "ProcessMemory.h"

#include <QDir>
#include <QFile>

namespace {

// A "Name:   1234 kB" line of /proc/self/status, in KiB.
long statusKiB(const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Read whole, because /proc files report a size of 0 and QFile::atEnd() cannot be relied on
    // for them.
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The colon keeps a longer name with the same start from matching. For "VmRSS:   1234 kB"
        // the rest is trimmed to "1234 kB" and its first word gives 1234.
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

long residentKiB()
{
    return statusKiB("VmRSS");
}

long peakResidentKiB()
{
    return statusKiB("VmHWM");
}

bool resetPeakResident()
{
    // "5" resets the peak to the current size (proc(5), clear_refs).
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

QString residentGrowthProblem(long beforeKiB, long afterKiB, long limitKiB)
{
#if defined(__SANITIZE_ADDRESS__)
    Q_UNUSED(beforeKiB);
    Q_UNUSED(afterKiB);
    Q_UNUSED(limitKiB);
    return {};
#else
    // The limit itself already counts as a problem: with a limit of 100, growth from 1000 to 1099
    // passes and to 1100 does not. Shrinking passes.
    if (afterKiB - beforeKiB < limitKiB)
        return {};
    return QStringLiteral("%1 -> %2 KiB").arg(beforeKiB).arg(afterKiB);
#endif
}
