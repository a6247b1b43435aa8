#include "ChannelServer.h"

#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Long enough for descriptors to be given back, short enough that a guest
// waiting in the backlog is taken before it gives up.
constexpr int kAcceptRetryMs = 500;

} // namespace

ChannelServer::ChannelServer(QObject *parent)
    : QTcpServer(parent)
{
    // QTcpServer pauses accepting for good after such an error: the host
    // would still say it listens while nobody could ever connect.
    connect(this, &QTcpServer::acceptError, this, [this] {
        QTimer::singleShot(kAcceptRetryMs, this, [this] {
            if (isListening())
                resumeAccepting();
        });
    });
}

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
