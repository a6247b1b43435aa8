/*
 * Holds one SMTP or POP3 dialogue over a blocking loopback socket, in lock step: the next command
 * goes out only once the reply before it has been read and its prefix checked. Each call opens its
 * own connection, which owns the descriptor and any bytes received past the current reply. A
 * failed step before the result is known ends the call early, and the destructor closes the
 * socket.
 */
#include "RawFloor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

class Line
{
public:
    explicit Line(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Small commands leave at once instead of being held back until earlier data is
        // acknowledged.
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Line()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    bool send(const std::string &text)
    {
        size_t done = 0;
        while (done < text.size()) {
            // A peer that has hung up gives an error here, not a SIGPIPE that would end the
            // process.
            const ssize_t n = ::send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    // One SMTP reply (last line has a blank after the code) or one POP3 line.
    std::string reply(bool smtp)
    {
        while (true) {
            size_t start = 0;
            while (true) {
                const size_t end = m_buffer.find("\r\n", start);
                if (end == std::string::npos)
                    break;
                const std::string line = m_buffer.substr(start, end - start);
                start = end + 2;
                // For "250-A\r\n250 B\r\n" the first line is passed over and the second ends the
                // reply: end is 12, start is 14, and both lines are returned without the last CR
                // LF.
                if (!smtp || line.size() < 4 || line[3] != '-') {
                    std::string whole = m_buffer.substr(0, end);
                    m_buffer.erase(0, start);
                    return whole;
                }
            }
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            // The empty string fails every prefix check, so a closed connection counts as a
            // refusal.
            if (n <= 0)
                return {};
            m_buffer.append(chunk, size_t(n));
        }
    }

private:
    int m_fd = -1;
    std::string m_buffer;
};

bool starts(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

bool RawFloor::smtpSend(int port, const std::string &from, const std::string &to, const std::string &data)
{
    Line line(port);
    if (!line.ok() || !starts(line.reply(true), "220"))
        return false;
    if (!line.send("HELO [127.0.0.1]\r\n") || !starts(line.reply(true), "250"))
        return false;
    if (!line.send("mail from:<" + from + ">\r\n") || !starts(line.reply(true), "250"))
        return false;
    if (!line.send("rcpt to:<" + to + ">\r\n") || !starts(line.reply(true), "250"))
        return false;
    if (!line.send("data\r\n") || !starts(line.reply(true), "354"))
        return false;
    // The data must already end in CR LF, or the dot would not stand on a line of its own.
    if (!line.send(data + ".\r\n") || !starts(line.reply(true), "250"))
        return false;
    line.send("quit\r\n");
    line.reply(true);
    return true;
}

long RawFloor::pop3Stat(int port, const std::string &user, const std::string &password)
{
    Line line(port);
    if (!line.ok() || !starts(line.reply(false), "+OK"))
        return -1;
    if (!line.send("USER " + user + "\r\n") || !starts(line.reply(false), "+OK"))
        return -1;
    if (!line.send("PASS " + password + "\r\n") || !starts(line.reply(false), "+OK"))
        return -1;
    if (!line.send("STAT\r\n"))
        return -1;
    const std::string stat = line.reply(false);
    if (!starts(stat, "+OK "))
        return -1;
    line.send("QUIT\r\n");
    line.reply(false);
    // "+OK 3 1200" gives 3: parsing starts after the four checked characters and stops at the
    // blank.
    return std::strtol(stat.c_str() + 4, nullptr, 10);
}
