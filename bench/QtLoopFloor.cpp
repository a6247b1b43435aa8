#include "QtLoopFloor.h"

#include "Waiting.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <array>

bool QtLoopFloor::smtpSend(quint16 port, const QByteArray &from, const QByteArray &to, const QByteArray &data)
{
    // Reply k must carry expected[k]; the command after it is commands[k].
    static constexpr std::array<const char *, 7> expected{"220", "250", "250", "250", "354", "250", "221"};
    const std::array<QByteArray, 6> commands{"HELO [127.0.0.1]\r\n", "mail from:<" + from + ">\r\n",
                                            "rcpt to:<" + to + ">\r\n", "data\r\n", data + ".\r\n",
                                            "quit\r\n"};
    QTcpSocket socket;
    QByteArray buffer;
    size_t replies = 0;
    bool accepted = false;
    bool over = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] {
        buffer += socket.readAll();
        qsizetype start = 0;
        while (!over) {
            const qsizetype end = buffer.indexOf("\r\n", start);
            if (end < 0)
                break;
            const QByteArray line = buffer.mid(start, end - start);
            start = end + 2;
            if (line.size() >= 4 && line[3] == '-')
                continue; // a continuation line of a longer reply
            if (!line.startsWith(expected[replies])) {
                over = true;
                break;
            }
            if (replies == 5)
                accepted = true;
            if (replies == 6) {
                over = true;
                break;
            }
            socket.write(commands[replies]);
            socket.flush();
            ++replies;
        }
        buffer.remove(0, start);
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&] { over = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [&] { over = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    runUntil([&] { return over; }, 10000);
    return accepted;
}

long QtLoopFloor::pop3Stat(quint16 port, const QByteArray &user, const QByteArray &password)
{
    // Reply k is the answer to commands[k - 1] (reply 0 is the greeting).
    const std::array<QByteArray, 4> commands{"USER " + user + "\r\n", "PASS " + password + "\r\n", "STAT\r\n",
                                            "QUIT\r\n"};
    QTcpSocket socket;
    QByteArray buffer;
    size_t replies = 0;
    long count = -1;
    bool over = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] {
        buffer += socket.readAll();
        qsizetype start = 0;
        while (!over) {
            const qsizetype end = buffer.indexOf("\r\n", start);
            if (end < 0)
                break;
            const QByteArray line = buffer.mid(start, end - start);
            start = end + 2;
            if (!line.startsWith("+OK")) {
                over = true;
                break;
            }
            if (replies == 3)
                count = line.mid(4).split(' ').value(0).toLong();
            if (replies == 4) {
                over = true;
                break;
            }
            socket.write(commands[replies]);
            socket.flush();
            ++replies;
        }
        buffer.remove(0, start);
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&] { over = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [&] { over = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    runUntil([&] { return over; }, 10000);
    return count;
}
