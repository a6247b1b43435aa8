#include "ChannelServer.h"

#include <sys/socket.h>
#include <unistd.h>

void ChannelServer::incomingConnection(qintptr descriptor)
{
    emit incoming(descriptor);
}

void ChannelServer::refuse(qintptr descriptor)
{
    // A reset instead of an orderly close: the guest is not left talking to
    // nobody.
    linger reset{1, 0};
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(int(descriptor));
}
