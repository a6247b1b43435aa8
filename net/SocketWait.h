#pragma once

// A wait for a reply on one socket that keeps the window live. It sleeps in
// a local event loop (so a waiting program uses no CPU) and ends on the first
// of: the awaited condition, a socket error, the peer closing, the time limit
// (a monotonic timer, so midnight or a clock change does not matter), or
// abort() (the window closing).

#include <QObject>

#include <chrono>
#include <functional>

class QEventLoop;
class Winsock;

enum class WaitOutcome {
    Satisfied,
    TimedOut,
    SocketError,
    PeerClosed,
    Aborted,
};

class SocketWait : public QObject
{
    Q_OBJECT

public:
    SocketWait(Winsock *socket, std::chrono::milliseconds limit, QObject *parent = nullptr);

    // Returns at once with Satisfied when done() already holds.
    WaitOutcome run(const std::function<bool()> &done);

public slots:
    void abort();

private:
    void finish(WaitOutcome outcome);

    Winsock *m_socket;
    std::chrono::milliseconds m_limit;
    QEventLoop *m_loop = nullptr;
    std::function<bool()> m_done;
    WaitOutcome m_outcome = WaitOutcome::Satisfied;
    bool m_aborted = false;
};
