/*
 * Holds the caller in a nested event loop until a socket signal, the timer or abort reaches
 * finish, which stores the outcome and quits the loop; m_loop is set only while run waits.
 */
#include "SocketWait.h"

#include "Winsock.h"

#include <QEventLoop>
#include <QTimer>

SocketWait::SocketWait(Winsock *socket, std::chrono::milliseconds limit, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_limit(limit)
{
}

void SocketWait::abort()
{
    // Never cleared, so an abort before run, when finish does nothing, still makes that run and
    // later ones return Aborted.
    m_aborted = true;
    finish(WaitOutcome::Aborted);
}

void SocketWait::finish(WaitOutcome outcome)
{
    if (!m_loop)
        return;
    // Whatever woke us, a reply that is already complete wins.
    m_outcome = (outcome != WaitOutcome::Aborted && m_done && m_done()) ? WaitOutcome::Satisfied : outcome;
    m_loop->quit();
}

WaitOutcome SocketWait::run(const std::function<bool()> &done)
{
    if (m_aborted)
        return WaitOutcome::Aborted;
    if (done())
        return WaitOutcome::Satisfied;

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    m_loop = &loop;
    m_done = done;
    m_outcome = WaitOutcome::TimedOut;

    // Connected after the window's own handlers, so the reply they store is
    // there when we look.
    QList<QMetaObject::Connection> links;
    links << connect(m_socket, &Winsock::DataArrival, this, [this] {
        if (m_done && m_done())
            finish(WaitOutcome::Satisfied);
    });
    links << connect(m_socket, &Winsock::Error, this, [this] { finish(WaitOutcome::SocketError); });
    links << connect(m_socket, &Winsock::Close, this, [this] { finish(WaitOutcome::PeerClosed); });
    links << connect(&timer, &QTimer::timeout, this, [this] { finish(WaitOutcome::TimedOut); });

    timer.start(m_limit);
    loop.exec();

    // Without this, a second run would still have the first one's handlers connected to finish.
    for (const auto &link : links)
        disconnect(link);
    // The loop lives on this stack frame; a late abort must find no pointer to it.
    m_loop = nullptr;
    m_done = nullptr;
    return m_outcome;
}
