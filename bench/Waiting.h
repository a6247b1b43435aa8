#pragma once

// Runs the event loop until a condition holds or a limit passes, as a user's
// session would run it: every event is handled, nothing sleeps.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <functional>

inline bool runUntil(const std::function<bool()> &done, int limitMs)
{
    const QDeadlineTimer deadline(limitMs);
    // Wakes the loop at the limit even when nothing else happens.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Ends a child the figure is done with: asked to leave, then killed, and
// waited for either way, so no figure leaves a process running behind it.
inline void endProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}
