#pragma once

// TCP keep-alive for a long-lived connection that may carry nothing for a
// long time (the chat). Without it a peer that vanished without closing
// (unplugged, suspended, a NAT that forgot us) is never noticed: nothing is
// sent, so nothing can fail. The system's default first probe comes after
// two hours; these timings notice a vanished peer within minutes.

#include <chrono>

class QAbstractSocket;

struct KeepAlive
{
    // Quiet time before the first probe, time between probes, and how many
    // unanswered probes end the connection. The defaults give up on a
    // vanished peer after about two minutes of silence.
    std::chrono::seconds idle{60};
    std::chrono::seconds interval{10};
    int probes = 6;

    // How long a vanished peer can go unnoticed: also the limit for data
    // sent that the peer never acknowledges, where probes do not run.
    std::chrono::milliseconds giveUpAfter() const { return idle + interval * probes; }
};

// Switches keep-alive on for a connected socket with the given timings.
// False if the socket has no descriptor yet or the system refused; the
// connection works on without it.
bool enableKeepAlive(QAbstractSocket *socket, const KeepAlive &timing);
