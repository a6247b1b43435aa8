#include "QtLoopFloor.h"

#include "Waiting.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <array>
#include <functional>

namespace {

// What a client does on one line from the server.
struct Move
{
    enum { Wait, Say, End } kind = Wait; // Wait: a line that needs no answer
    QByteArray bytes;
};

// Connects to 127.0.0.1:port and hands every line the server sends (without
// its CR LF) to `next` until it says End, the server hangs up, or 10 s pass.
void converse(quint16 port, const std::function<Move(const QByteArray &line)> &next)
{
    QTcpSocket socket;
    QByteArray buffer;
    bool over = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] {
        buffer += socket.readAll();
        qsizetype start = 0;
        while (!over) {
            const qsizetype end = buffer.indexOf("\r\n", start);
            if (end < 0)
                break;
            const Move move = next(buffer.mid(start, end - start));
            start = end + 2;
            if (move.kind == Move::End) {
                over = true;
            } else if (move.kind == Move::Say) {
                socket.write(move.bytes);
                socket.flush();
            }
        }
        buffer.remove(0, start);
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&] { over = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [&] { over = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    runUntil([&] { return over; }, 10000);
}

} // namespace

bool QtLoopFloor::smtpSend(quint16 port, const QByteArray &from, const QByteArray &to, const QByteArray &data)
{
    // Reply k must carry expected[k]; the command after it is commands[k].
    static constexpr std::array<const char *, 7> expected{"220", "250", "250", "250", "354", "250", "221"};
    const std::array<QByteArray, 6> commands{"HELO [127.0.0.1]\r\n", "mail from:<" + from + ">\r\n",
                                            "rcpt to:<" + to + ">\r\n", "data\r\n", data + ".\r\n",
                                            "quit\r\n"};
    size_t replies = 0;
    bool accepted = false;
    converse(port, [&](const QByteArray &line) {
        if (line.size() >= 4 && line[3] == '-')
            return Move{}; // a continuation line of a longer reply
        if (!line.startsWith(expected[replies]) || replies == 6)
            return Move{Move::End, {}};
        accepted = accepted || replies == 5;
        return Move{Move::Say, commands[replies++]};
    });
    return accepted;
}

long QtLoopFloor::pop3Stat(quint16 port, const QByteArray &user, const QByteArray &password)
{
    // Reply k is the answer to commands[k - 1] (reply 0 is the greeting).
    const std::array<QByteArray, 4> commands{"USER " + user + "\r\n", "PASS " + password + "\r\n", "STAT\r\n",
                                            "QUIT\r\n"};
    size_t replies = 0;
    long count = -1;
    converse(port, [&](const QByteArray &line) {
        if (!line.startsWith("+OK") || replies == 4)
            return Move{Move::End, {}};
        if (replies == 3)
            count = line.mid(4).split(' ').value(0).toLong();
        return Move{Move::Say, commands[replies++]};
    });
    return count;
}
