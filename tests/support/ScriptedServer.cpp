#include "ScriptedServer.h"

#include <QTimer>

#include <functional>
#include <memory>

Step Step::sendBytewise(const QByteArray &bytes, int pauseMs)
{
    Step step{Send, bytes, pauseMs};
    step.pauseMs = pauseMs > 0 ? pauseMs : 1;
    return step;
}

ScriptedServer::ScriptedServer(QList<Step> script, QObject *parent)
    : QObject(parent)
    , m_script(std::move(script))
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedServer::onNewConnection);
}

QList<QByteArray> ScriptedServer::receivedLines() const
{
    QList<QByteArray> lines;
    int start = 0;
    while (true) {
        const int end = m_received.indexOf("\r\n", start);
        if (end < 0)
            break;
        lines << m_received.mid(start, end - start);
        start = end + 2;
    }
    if (start < m_received.size())
        lines << m_received.mid(start);
    return lines;
}

void ScriptedServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++m_connections;
        if (m_client) {
            // One client at a time; later ones are turned away.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_client = socket;
        connect(socket, &QTcpSocket::readyRead, this, &ScriptedServer::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, [this] {
            m_clientClosed = true;
            emit progressed();
        });
        advance();
    }
}

void ScriptedServer::onReadyRead()
{
    if (!m_client)
        return;
    const QByteArray piece = m_client->readAll();
    m_received += piece;
    if (!piece.isEmpty())
        m_arrivals << piece;
    emit progressed();
    advance();
}

int ScriptedServer::completeLinesSince(int) const
{
    return m_received.count("\r\n");
}

void ScriptedServer::advance()
{
    if (m_busy || !m_client)
        return;
    m_busy = true;
    while (m_next < m_script.size() && m_client) {
        const Step &step = m_script[m_next];
        if (step.kind == Step::Send && step.pauseMs == 0) {
            m_client->write(step.data);
            m_client->flush();
            ++m_next;
        } else if (step.kind == Step::Send) {
            // Byte by byte, each after a pause; then go on with the script.
            ++m_next;
            auto remaining = std::make_shared<QByteArray>(step.data);
            auto tick = std::make_shared<std::function<void()>>();
            const int pauseMs = step.pauseMs;
            *tick = [this, remaining, tick, pauseMs] {
                if (!m_client)
                    return;
                if (remaining->isEmpty()) {
                    m_busy = false;
                    advance();
                    return;
                }
                m_client->write(remaining->left(1));
                m_client->flush();
                remaining->remove(0, 1);
                QTimer::singleShot(pauseMs, this, *tick);
            };
            QTimer::singleShot(pauseMs, this, *tick);
            return; // stay busy until the pieces are out
        } else if (step.kind == Step::ExpectLine) {
            if (completeLinesSince(0) <= m_linesConsumed)
                break;
            ++m_linesConsumed;
            ++m_next;
        } else if (step.kind == Step::Pause) {
            ++m_next;
            QTimer::singleShot(step.pauseMs, this, [this] {
                m_busy = false;
                advance();
            });
            return;
        } else if (step.kind == Step::HangUp) {
            ++m_next;
            m_client->flush();
            m_client->disconnectFromHost();
            break;
        } else { // Silence: never answer again
            break;
        }
    }
    m_busy = false;
    emit progressed();
}
