#pragma once

// A listening socket that hands each incoming connection over as a
// descriptor, so that the session decides whether a LineChannel takes it.
// A failed accept (the process out of descriptors) does not end listening:
// it is tried again a moment later.

#include <QTcpServer>

class ChannelServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit ChannelServer(QObject *parent = nullptr);

    // Refuses a descriptor that nobody took: the guest learns at once.
    static void refuse(qintptr descriptor);

signals:
    void incoming(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override;
};
