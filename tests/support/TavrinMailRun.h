#pragma once

// Runs the tavrin-mail program as a script does: arguments, the message body
// on standard input, and what it printed and how it ended. For suites whose
// CMake target defines TAVRIN_MAIL (the program's path).
//
//   const TavrinMailRun run = tavrinMail({"check", "--server", ...});
//   QCOMPARE(run.exitCode, 0);

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

struct TavrinMailRun
{
    int exitCode = -1; // -1: it did not start, crashed, or was killed after the time limit
    QString out;
    QString err;
};

#ifdef TAVRIN_MAIL
inline TavrinMailRun tavrinMail(const QStringList &arguments, const QByteArray &input = {}, int timeoutMs = 20000)
{
    QProcess process;
    process.start(QStringLiteral(TAVRIN_MAIL), arguments);
    if (!process.waitForStarted(5000))
        return {};
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// The same while a fake server in this process answers: the event loop runs
// until the program ends.
inline TavrinMailRun tavrinMailBesideServer(const QStringList &arguments, int timeoutMs = 20000)
{
    QProcess process;
    process.start(QStringLiteral(TAVRIN_MAIL), arguments);
    if (!process.waitForStarted(5000))
        return {};
    process.closeWriteChannel();
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}
#endif
