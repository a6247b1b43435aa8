/*
 * Runs a program under /usr/bin/time and gathers its wall time, output and peak memory; a separate
 * helper writes owner-only files. The memory figure passes through a report in a temporary
 * directory, which is removed on return. A failed run leaves early with ok still false and the
 * reason set.
 */
#include "WholeProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

WholeProcessRun runWholeProcess(const QString &program, const QStringList &arguments, const QString &inputFile)
{
    WholeProcessRun run;
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("time"));
    QProcess process;
    // Without the null device, a program that reads its input would wait on QProcess's open pipe.
    process.setStandardInputFile(inputFile.isEmpty() ? QProcess::nullDevice() : inputFile);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral("/usr/bin/time"),
                  QStringList{QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), report, program}
                      + arguments);
    const bool finished = process.waitForFinished(120000);
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.out = process.readAllStandardOutput();
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(2000);
        run.why = QStringLiteral("%1 exit %2: %3")
                      .arg(program.section(QLatin1Char('/'), -1))
                      .arg(process.exitCode())
                      .arg(QString::fromLocal8Bit(process.readAllStandardError().trimmed().left(200)).simplified());
        return run;
    }
    QFile file(report);
    bool number = false;
    // The report is in kilobytes: 20480 gives 20. An empty report still splits into one empty
    // item, so last() is valid and number stays false.
    if (file.open(QIODevice::ReadOnly))
        run.peakMegabytes = file.readAll().trimmed().split('\n').last().toDouble(&number) / 1024.0;
    if (!number) {
        run.why = QStringLiteral("/usr/bin/time's report unread");
        return run;
    }
    run.ok = true;
    return run;
}

bool writeOwnerOnlyFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return file.write(content) == content.size();
}
