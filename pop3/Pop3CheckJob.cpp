/*
 * Runs the mailbox check in two layers: pure functions turn an offer or an answer into a
 * Pop3CheckMove, and carryOut() performs that move on the connection. The ready signal leads to
 * STAT, status lines then go through pop3CheckMove(), and the ended signal merges the kept
 * statistics into the final result. m_quitSent has to be set before the first move is carried out,
 * because the step after STAT's answer depends on it.
 */
#include "Pop3CheckJob.h"

Pop3CheckMove pop3CheckStart(const Pop3Capabilities &offered)
{
    Pop3CheckMove move;
    move.send << Pop3Command::single(QByteArrayLiteral("STAT"), Pop3State::Stat);
    if (offered.pipelining)
        move.send << Pop3Command::quit();
    move.next = Pop3State::Stat;
    return move;
}

Pop3CheckMove pop3StatisticsRead(const Pop3Reply &reply)
{
    Pop3CheckMove move;
    move.next = Pop3State::Done;
    if (reply.status != Pop3Status::Ok) {
        Pop3Move refused;
        pop3Refused(refused, reply, QStringLiteral("STAT"));
        move.log = refused.log;
        move.outcome = refused.outcome;
        move.serverLine = refused.serverLine;
        return move;
    }
    move.log << QStringLiteral("Server Reply: ") + reply.line;
    // RFC 1939 5: "+OK count size", the numbers read from the reply itself.
    StatProblem problem;
    // For "+OK 3 1200" this gives 3 messages and a size of 1200. When nothing can be read, problem
    // says why and the check ends as UnexpectedReply.
    move.statistics = readStatReply(reply.line, &problem);
    if (!move.statistics) {
        move.log << QStringLiteral("Unexpected data from POP3 server.") << QStringLiteral("Data: ") + reply.line
                 << QStringLiteral("The answer to STAT cannot be read: %1.").arg(statProblemLogText(problem));
        move.outcome = Pop3Outcome::UnexpectedReply;
        move.serverLine = reply.line;
        move.statProblem = problem;
        return move;
    }
    move.progress << 80;
    // Still Stat, as this function only judges the answer; pop3CheckMove() moves on to Quit, so
    // another caller can choose a different next step.
    move.next = Pop3State::Stat;
    return move;
}

Pop3CheckMove pop3CheckMove(Pop3State state, const Pop3Reply &reply, bool quitSent)
{
    if (state != Pop3State::Stat)
        return {}; // the connection's (QUIT), not this table's
    Pop3CheckMove move = pop3StatisticsRead(reply);
    if (!move.statistics)
        return move;
    move.next = Pop3State::Quit;
    if (!quitSent)
        move.send << Pop3Command::quit(); // else it went with STAT: its answer is next
    return move;
}

Pop3CheckJob::Pop3CheckJob(const Pop3Settings &settings, QObject *parent)
    : QObject(parent)
    , m_connection(settings, this)
{
    connect(&m_connection, &Pop3Connection::logLine, this, &Pop3CheckJob::logLine);
    connect(&m_connection, &Pop3Connection::endingLogged, this, &Pop3CheckJob::endingLogged);
    connect(&m_connection, &Pop3Connection::socketErrorLogged, this, &Pop3CheckJob::socketErrorLogged);
    connect(&m_connection, &Pop3Connection::progressChanged, this, &Pop3CheckJob::progressChanged);
    connect(&m_connection, &Pop3Connection::ready, this, &Pop3CheckJob::onReady);
    connect(&m_connection, &Pop3Connection::statusReceived, this,
            [this](const Pop3Command &command, const QByteArray &line) { onStatus(command, line); });
    connect(&m_connection, &Pop3Connection::ended, this, &Pop3CheckJob::onEnded);
}

void Pop3CheckJob::onReady(const Pop3Capabilities &offered)
{
    const Pop3CheckMove move = pop3CheckStart(offered);
    m_quitSent = move.send.contains(Pop3Command::quit());
    carryOut(move);
}

void Pop3CheckJob::onStatus(const Pop3Command &command, const QByteArray &line)
{
    carryOut(pop3CheckMove(command.step, Pop3Reply::of(line), m_quitSent));
}

void Pop3CheckJob::carryOut(const Pop3CheckMove &move)
{
    for (const QString &line : move.log)
        m_connection.log(line);
    for (const int value : move.progress)
        m_connection.showProgress(value);
    // The opening move has neither value and is not kept. Storing comes before stop() because
    // onEnded() takes the counts and the problem from m_read.
    if (move.statistics || move.statProblem)
        m_read = move;
    if (move.next == Pop3State::Done) {
        m_connection.stop(move.outcome, move.serverLine);
        return;
    }
    // A lone QUIT goes through the connection's quit(); STAT with QUIT is unequal to this one-item
    // list and goes out through send(). An empty list sends nothing, as after STAT when QUIT
    // already went with it.
    if (move.send == QList<Pop3Command>{Pop3Command::quit()})
        m_connection.quit();
    else if (!move.send.isEmpty())
        m_connection.send(move.send);
}

void Pop3CheckJob::onEnded(const Pop3Result &connection)
{
    Pop3Result result = connection;
    // Without readable statistics the count and size stay as the connection's result has them.
    if (m_read.statistics) {
        result.messageCount = m_read.statistics->messageCount;
        result.mailboxSize = m_read.statistics->mailboxSize;
    }
    result.statProblem = m_read.statProblem;
    emit finished(result);
}
