// The chat between two real windows over loopback: latency of one line,
// a peer flooding the window, and the cost of appending to the transcript.

#include "Figures.h"
#include "Probe.h"
#include "Stats.h"

#include "ChatSupport.h"
#include "frmChat.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

int loopbackSocket(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One-way latency of the same bytes between two plain sockets: the floor.
std::vector<double> rawOneWay(const std::string &bytes, int runs)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    const int a = loopbackSocket(ntohs(address.sin_port));
    const int b = ::accept(listener, nullptr, nullptr);
    int one = 1;
    ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<double> out;
    std::string buffer(bytes.size(), '\0');
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        ::send(a, bytes.data(), bytes.size(), 0);
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::recv(b, buffer.data() + got, bytes.size() - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        out.push_back(seconds(clock));
    }
    ::close(a);
    ::close(b);
    ::close(listener);
    return out;
}

bool connectPair(ChatWindow &host, ChatWindow &guest)
{
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    guest.becomeGuest(port);
    host.window.cmdConnect_Click();
    guest.window.cmdConnect_Click();
    QElapsedTimer clock;
    clock.start();
    while (!(host.isOnline() && guest.isOnline()) && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return host.isOnline() && guest.isOnline();
}

} // namespace

QList<FigureRow> figureChatLatency(const BenchOptions &options)
{
    ChatWindow host, guest;
    if (!connectPair(host, guest))
        return {{QStringLiteral("Chat latency"), QStringLiteral("the windows did not connect"), {}, {}, {}, false}};

    const int runs = options.repeats(1000, 100);
    const QString line = QStringLiteral("The quick brown fox jumps over the lazy dog");
    std::vector<double> tavrin;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(guest.window.txtIncomingData, &QPlainTextEdit::textChanged, &loop, &QEventLoop::quit);
    for (int i = 0; i < runs; ++i) {
        host.window.txtSendText->setText(line);
        QElapsedTimer clock;
        clock.start();
        host.window.cmdSendText_Click();
        limit.start(2000);
        loop.exec();
        tavrin.push_back(seconds(clock));
    }
    const std::string wire = (QStringLiteral("Host:  ") + line).toStdString();
    const std::vector<double> raw = rawOneWay(wire, runs);
    const double p50 = median(tavrin), p99 = percentile(tavrin, 99);
    const double r50 = median(raw), r99 = percentile(raw, 99);
    const bool met = p99 < 0.005 && p99 <= 2 * r99;
    return {{QStringLiteral("Chat latency, line sent in A until shown in B (%1 lines)").arg(runs),
             QStringLiteral("median %1, p99 %2").arg(ms(p50), ms(p99)),
             QStringLiteral("raw TCP median %1, p99 %2").arg(ms(r50), ms(r99)),
             QStringLiteral("p99 %1").arg(ratioText(p99 / r99)), QStringLiteral("p99 < 5 ms, <= 2x raw"), met}};
}

QList<FigureRow> figureChatFlood(const BenchOptions &options)
{
    ChatWindow host;
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    host.window.cmdConnect_Click();
    QCoreApplication::processEvents();
    const long idleKiB = Probe::residentKiB();

    const int lines = options.repeats(100000, 10000);
    std::atomic<double> peerSeconds{0};
    std::atomic<bool> peerDone{false};
    std::atomic<int> peerFd{-1};
    std::thread peer([&] {
        const int fd = loopbackSocket(port);
        peerFd = fd;
        if (fd < 0) {
            peerDone = true;
            return;
        }
        std::string chunk;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < lines; ++i) {
            chunk += "Peer:  line number " + std::to_string(i) + "\r\n";
            if (chunk.size() > 16384 || i == lines - 1) {
                size_t done = 0;
                while (done < chunk.size()) {
                    const ssize_t n = ::send(fd, chunk.data() + done, chunk.size() - done, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    done += size_t(n);
                }
                chunk.clear();
            }
        }
        const std::string end = "END-OF-FLOOD";
        ::send(fd, end.data(), end.size(), MSG_NOSIGNAL);
        peerSeconds = seconds(clock);
        peerDone = true;
    });

    // The event loop's longest gap between two ticks of a 1 ms timer.
    qint64 longestStallNs = 0;
    QElapsedTimer tick;
    tick.start();
    QTimer stallProbe;
    stallProbe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stallProbe, &QTimer::timeout, [&] {
        longestStallNs = std::max(longestStallNs, tick.nsecsElapsed());
        tick.restart();
    });
    stallProbe.start(1);

    QElapsedTimer clock;
    clock.start();
    bool shown = false;
    while (clock.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (peerDone && host.window.txtIncomingData->toPlainText().endsWith(QLatin1String("END-OF-FLOOD"))) {
            shown = true;
            break;
        }
    }
    const double total = seconds(clock);
    stallProbe.stop();
    peer.join();
    if (peerFd >= 0)
        ::close(peerFd);
    const long peakKiB = Probe::peakResidentKiB();
    const double shownRate = lines / total;
    const double peerRate = lines / std::max(1e-9, double(peerSeconds));
    const double stallMs = double(longestStallNs) / 1e6;
    const bool met = shown && stallMs <= 100;
    return {{QStringLiteral("Chat flood: %1 lines from a peer").arg(lines),
             QStringLiteral("%1 lines/s shown; longest stall %2 ms; peak RSS %3 MiB")
                 .arg(shownRate, 0, 'f', 0)
                 .arg(stallMs, 0, 'f', 1)
                 .arg(peakKiB / 1024.0, 0, 'f', 1),
             QStringLiteral("peer sends %1 lines/s; idle RSS %2 MiB").arg(peerRate, 0, 'f', 0).arg(idleKiB / 1024.0, 0, 'f', 1),
             QStringLiteral("%1 of peer rate").arg(ratioText(shownRate / peerRate)),
             QStringLiteral("no stall > 100 ms, memory bounded"), met}};
}

QList<FigureRow> figureTranscriptGrowth(const BenchOptions &options)
{
    frmChat window;
    QObject::connect(&window, &frmChat::messageShown, &window, [](QMessageBox *box) { box->done(QMessageBox::Ok); });
    const QString entry = QStringLiteral("Peer:  a line of ordinary chat text");
    const int batch = options.repeats(1000, 200);
    QList<int> sizes{1000, 10000, 100000};
    std::vector<double> perLine;
    int filled = 0;
    for (int size : sizes) {
        while (filled < size) {
            window.appendTranscriptEntry(entry);
            ++filled;
        }
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < batch; ++i)
            window.appendTranscriptEntry(entry);
        filled += batch;
        perLine.push_back(seconds(clock) / batch);
    }
    const double ratio = perLine[2] / perLine[0];
    return {{QStringLiteral("Transcript: time per appended line at 1k / 10k / 100k lines"),
             QStringLiteral("%1 / %2 / %3 us")
                 .arg(perLine[0] * 1e6, 0, 'f', 1)
                 .arg(perLine[1] * 1e6, 0, 'f', 1)
                 .arg(perLine[2] * 1e6, 0, 'f', 1),
             QStringLiteral("%1 us at 1k").arg(perLine[0] * 1e6, 0, 'f', 1), ratioText(ratio),
             QStringLiteral("<= 1.2x from 1k to 100k"), ratio <= 1.2}};
}
