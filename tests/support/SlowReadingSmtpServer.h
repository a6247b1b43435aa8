#pragma once

// An SMTP server behind a slow uplink, for the faults of a large message: it
// answers each command at once, but takes what arrives only a piece every
// 20 ms with small buffers (about 1.6 MB/s), so a message of a few
// megabytes takes seconds to go out while the server stays healthy. Asked
// with EHLO, it offers PIPELINING.
//
//   SlowReadingSmtpServer server;
//   ... send to 127.0.0.1:server.port() ...
//   QCOMPARE(server.dataSize(), expected);   // the message data it took

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class SlowReadingSmtpServer : public QObject
{
public:
    SlowReadingSmtpServer();
    quint16 port() const { return m_server.serverPort(); }
    // The message data taken, its end-of-data line included.
    qsizetype dataSize() const { return m_dataSize; }

private:
    void take();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QTimer m_reader;
    QByteArray m_in;
    bool m_inData = false;
    qsizetype m_dataSize = 0;
};
