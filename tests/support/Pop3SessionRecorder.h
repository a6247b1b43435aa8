#pragma once

// One mailbox check's session without a window, with everything it reports
// recorded: the log lines (and any line whose state-line flag is wrong), the
// progress values and the result.
//
//   RecordedCheck check(settings);
//   QVERIFY(check.run());
//   QCOMPARE(check.maskedLog(), expected);

#include "pop3/Pop3CheckJob.h"

#include <QList>
#include <QStringList>

#include <memory>

class RecordedCheck
{
public:
    explicit RecordedCheck(const Pop3Settings &settings);

    // Starts the check and waits (bounded) for its result.
    bool run();

    // The log with the password replaced by "<password>", so that a failing
    // comparison never prints it.
    QStringList maskedLog() const;
    // True when the password shows in a log line, the server's line of the
    // result, or the reason the window gives for it.
    bool passwordShown() const;

    std::unique_ptr<Pop3CheckJob> session;
    QStringList log;
    QStringList misflagged;
    QList<int> progress;
    QList<Pop3Result> results;

private:
    QString m_password;
    int m_limitMs;
};
