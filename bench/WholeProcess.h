#pragma once

// A program run to its end as a whole process, for the figures that time
// one beside its baseline: its wall time, its peak memory as /usr/bin/time
// reads it, what it printed, or why it failed.

#include <QByteArray>
#include <QString>
#include <QStringList>

struct WholeProcessRun
{
    bool ok = false; // exited 0
    double seconds = 0;
    double peakMegabytes = 0;
    QByteArray out;
    QString why;
};

// Standard input from inputFile, or empty.
WholeProcessRun runWholeProcess(const QString &program, const QStringList &arguments,
                                const QString &inputFile = QString());

// A file only its owner can read, for a password that must stay off
// command lines.
bool writeOwnerOnlyFile(const QString &path, const QByteArray &content);
