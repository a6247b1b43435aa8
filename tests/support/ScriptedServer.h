#pragma once

// A fake line-protocol server on loopback for faults that real servers will
// not produce on demand. It serves one connection from a script of steps:
//
//   ScriptedServer server({Step::send("220 hi\r\n"), Step::expectLine(),
//                          Step::send("250 ok\r\n"), Step::expectLine(), Step::hangUp()});
//
// Everything the client sends is recorded, so a test can compare the exact
// transcript and check that nothing more was sent.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

struct Step
{
    enum Kind { Send, ExpectLine, HangUp, Silence, Pause };
    Kind kind = Send;
    QByteArray data;
    int pauseMs = 0;

    static Step send(const QByteArray &bytes) { return {Send, bytes, 0}; }
    // One write per byte, with a pause between: a reply split into pieces.
    static Step sendBytewise(const QByteArray &bytes, int pauseMs = 5);
    static Step expectLine() { return {ExpectLine, {}, 0}; }
    static Step hangUp() { return {HangUp, {}, 0}; }
    static Step silence() { return {Silence, {}, 0}; }
    static Step pause(int ms) { return {Pause, {}, ms}; }
};

class ScriptedServer : public QObject
{
    Q_OBJECT

public:
    explicit ScriptedServer(QList<Step> script, QObject *parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    QString portText() const { return QString::number(port()); }

    // All bytes the client sent, and the same split at CR LF (a trailing
    // piece without CR LF is the last element).
    QByteArray received() const { return m_received; }
    QList<QByteArray> receivedLines() const;
    // The same bytes as they arrived, one element a read. The client's
    // writes between two of our replies come as one element when it wrote
    // them at once; commands it waited between come apart.
    QList<QByteArray> arrivals() const { return m_arrivals; }

    bool clientConnected() const { return m_connections > 0; }
    int connections() const { return m_connections; }
    bool clientClosed() const { return m_clientClosed; }
    bool scriptDone() const { return m_next >= m_script.size(); }

signals:
    void progressed();

private:
    void onNewConnection();
    void onReadyRead();
    void advance();
    int completeLinesSince(int offset) const;

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QList<Step> m_script;
    int m_next = 0;
    QByteArray m_received;
    QList<QByteArray> m_arrivals;
    int m_linesConsumed = 0;
    int m_connections = 0;
    bool m_clientClosed = false;
    bool m_busy = false;
};
