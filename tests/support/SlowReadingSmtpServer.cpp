#include "SlowReadingSmtpServer.h"

namespace {

constexpr int kPiece = 32 * 1024;

} // namespace

SlowReadingSmtpServer::SlowReadingSmtpServer()
{
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        m_client = m_server.nextPendingConnection();
        m_client->setReadBufferSize(kPiece);
        m_client->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kPiece);
        m_client->write("220 slow.example ESMTP\r\n");
        m_reader.start(20);
    });
    connect(&m_reader, &QTimer::timeout, this, &SlowReadingSmtpServer::take);
}

void SlowReadingSmtpServer::take()
{
    if (!m_client)
        return;
    m_in += m_client->read(kPiece);
    while (!m_in.isEmpty()) {
        if (m_inData) {
            const qsizetype end = m_in.indexOf("\r\n.\r\n");
            if (end < 0)
                return;
            m_dataSize += end + 5;
            m_in.remove(0, end + 5);
            m_inData = false;
            m_client->write("250 2.0.0 Ok: queued\r\n");
            continue;
        }
        const qsizetype end = m_in.indexOf("\r\n");
        if (end < 0)
            return;
        const QByteArray line = m_in.left(end).toLower();
        m_in.remove(0, end + 2);
        if (line == "data") {
            m_inData = true;
            m_client->write("354 End data with <CR><LF>.<CR><LF>\r\n");
        } else if (line.startsWith("ehlo ")) {
            // Commands may come in groups: the message and quit behind it.
            m_client->write("250-slow.example\r\n250 PIPELINING\r\n");
        } else if (line == "quit") {
            m_client->write("221 2.0.0 Bye\r\n");
            m_client->disconnectFromHost();
            return;
        } else {
            m_client->write("250 Ok\r\n");
        }
    }
}
