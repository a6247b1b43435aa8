#pragma once

// The mailbox check, a job on a POP3 connection (Pop3Connection.h): once
// logged in, the mailbox's statistics, then QUIT (RFC 1939 5, 6):
//
//   STAT           +OK count size
//   QUIT           answer not judged (the connection's)
//
// Where the last CAPA offered PIPELINING (RFC 2449 6.6) STAT and QUIT go
// out in one write and their answers are read in order. A STAT that is not
// +OK, or cannot be read, ends the check at once, without QUIT.
//
// The "what next" is pure (pop3CheckStart, pop3CheckMove) and tested as a
// table; Pop3CheckJob carries it out on its connection and speaks only
// through signals: the status log's lines, the progress, and one finished()
// with the facts (Pop3Result.h); the front ends say them.
//
//   auto *check = new Pop3CheckJob(settings, parent);
//   connect(check, &Pop3CheckJob::finished, ...);
//   check->start();
//
// Destroying the job ends the check at once, without signals.

#include "pop3/Pop3Connection.h"

#include <optional>

// What the check does next, from what its connection offered or the
// answer it read.
struct Pop3CheckMove
{
    QList<Pop3Command> send = {}; // in one write, the log lines of each with it
    QStringList log = {};         // the status log's lines of this move, in order
    QList<int> progress = {};     // the progress values this move shows, in order
    // Stat: STAT's answer is awaited; Quit: QUIT went (now or with STAT)
    // and the connection ends the check once it is answered; Done: the
    // check ends here without QUIT (outcome, serverLine).
    Pop3State next = Pop3State::Done;
    Pop3Outcome outcome = Pop3Outcome::Checked;
    QString serverLine = {};
    std::optional<StatProblem> statProblem = {}; // what is wrong with the STAT answer
    std::optional<MailboxStatistics> statistics = {}; // read from STAT
};

// Logged in: STAT, with QUIT in the same write where PIPELINING is offered.
Pop3CheckMove pop3CheckStart(const Pop3Capabilities &offered);
// STAT's answer (state Stat): QUIT (or its answer, when it went with STAT),
// or the end. quitSent: QUIT went with STAT.
Pop3CheckMove pop3CheckMove(Pop3State state, const Pop3Reply &reply, bool quitSent);
// STAT's answer judged alone: the statistics and "Server Reply:" with
// progress 80, or the refusal (next Done). The list starts from it too.
Pop3CheckMove pop3StatisticsRead(const Pop3Reply &reply);

class Pop3CheckJob : public QObject
{
    Q_OBJECT

public:
    explicit Pop3CheckJob(const Pop3Settings &settings, QObject *parent = nullptr);

    // "Show Port Status" (Pop3Connection::setLogSocketStatus).
    void setLogSocketStatus(bool on) { m_connection.setLogSocketStatus(on); }
    bool logSocketStatus() const { return m_connection.logSocketStatus(); }

    // Starts the check and returns; everything after comes as signals from
    // the event loop, never from inside this call. Once only.
    void start() { m_connection.start(); }
    bool running() const { return m_connection.running(); }

signals:
    // As the connection's (Pop3Connection.h); the progress also 80 after STAT.
    void logLine(const QString &text, bool isStateLine);
    void endingLogged(const QString &text);
    void socketErrorLogged(int number, const ConnectionTrouble &trouble);
    void progressChanged(int value);
    // Once, after the connection is closed.
    void finished(const Pop3Result &result);

private:
    void onReady(const Pop3Capabilities &offered);
    void onStatus(const Pop3Command &command, const QByteArray &line);
    void carryOut(const Pop3CheckMove &move);
    void onEnded(const Pop3Result &connection);

    Pop3Connection m_connection;
    bool m_quitSent = false;
    Pop3CheckMove m_read; // what STAT's answer gave
};
