// The chat under load: a peer flooding the window in arrivals of up to
// 1.2 MB (the longest the event loop stalls), and a guest that connects and
// leaves 10,000 times while the first departure's box stays open (boxes
// open, memory).
//
// Hook-up: declare both in Figures.h and call them from tavrin_bench.cpp.

#include "Figures.h"

#include "ChatSupport.h"
#include "ProcessMemory.h"
#include "frmChat.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

QList<FigureRow> figureChatLargeArrivals(const BenchOptions &options);
QList<FigureRow> figureGuestChurn(const BenchOptions &options);

namespace {

// Blocking, so a thread without an event loop can use it. On success the caller owns the
// descriptor and must close it.
int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Keeps this thread's events running while it waits. done() is asked once more at the end, so it
// must be free of side effects.
bool waitFor(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

} // namespace

// The window lives in this thread and the sender in another with a blocking socket, so the
// sender's waits are not measured as stalls.
QList<FigureRow> figureChatLargeArrivals(const BenchOptions &options)
{
    ChatWindow host;
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    host.ui.cmdConnect->click();
    host.window.show();

    const qsizetype megabytes = options.repeats(50, 10);
    QByteArray flood;
    const QByteArray unit = QStringLiteral(":  ligne numéro — 😀 ünï €\r\n").toUtf8();
    // Lines mix characters of one to four UTF-8 bytes, so a cut between arrivals can fall inside a
    // character. The marker goes last without a line end, which makes it the end of the
    // transcript's last line.
    for (int i = 0; flood.size() < megabytes * 1000 * 1000; ++i)
        flood += QByteArray::number(i) + unit;
    flood += "END-OF-FLOOD";

    std::atomic<bool> sent{false};
    std::thread peer([&] {
        const int fd = connectLoopback(port);
        if (fd < 0) {
            sent = true;
            return;
        }
        constexpr qsizetype piece = 1200 * 1000;
        // send may take less than offered, so done advances by what was taken. MSG_NOSIGNAL turns
        // a closed connection into an error instead of a signal that would end the bench.
        for (qsizetype done = 0; done < flood.size();) {
            const ssize_t n = ::send(fd, flood.constData() + done, size_t(qMin(piece, flood.size() - done)),
                                     MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += n;
        }
        sent = true;
        // Stay connected until the window has shown the end.
        char byte;
        ::recv(fd, &byte, 1, 0);
        ::close(fd);
    });

    qint64 longestStallNs = 0;
    QElapsedTimer tick;
    QTimer stallProbe;
    stallProbe.setTimerType(Qt::PreciseTimer);
    // The timer shares the window's event loop, so a handler that holds the loop for 25 ms shows
    // up as a gap of about 25,000,000 ns.
    QObject::connect(&stallProbe, &QTimer::timeout, [&] {
        longestStallNs = std::max(longestStallNs, tick.nsecsElapsed());
        tick.restart();
    });
    // Both clocks start after this wait, which keeps connecting out of the figures.
    waitFor([&] { return host.isOnline(); }, 5000);
    QElapsedTimer clock;
    clock.start();
    tick.start();
    stallProbe.start(1);
    // sent is tested first, so the transcript is not read on every pass while the peer is still
    // sending.
    const bool shown = waitFor(
        [&] { return sent && transcriptLines(host.window).constLast().endsWith(QLatin1String("END-OF-FLOOD")); },
        120000);
    stallProbe.stop();
    const double seconds = clock.elapsed() / 1000.0;
    host.ui.cmdConnect->click(); // hangs up: the peer's recv returns
    // The thread uses flood, sent and port by reference, so it has to end before this function
    // returns. Hanging up comes first, or join would wait on the blocked recv.
    peer.join();

    const double stallMs = double(longestStallNs) / 1e6;
    // A run that timed out fails through shown, however short its stalls were.
    return {{QStringLiteral("Chat flood in arrivals of up to 1.2 MB (%1 MB)").arg(megabytes),
             QStringLiteral("longest stall %1 ms; %2 MB/s shown").arg(stallMs, 0, 'f', 1).arg(
                 flood.size() / 1e6 / qMax(1e-9, seconds), 0, 'f', 1),
             QStringLiteral("peak RSS %1 MiB").arg(peakResidentKiB() / 1024.0, 0, 'f', 1),
             QString(), QStringLiteral("no stall > 30 ms"), FigureRow::judge(shown && stallMs < 30)}};
}

QList<FigureRow> figureGuestChurn(const BenchOptions &options)
{
    ChatWindow host;
    host.recorder.dismiss = false;
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    host.ui.cmdConnect->click();
    ChatPeer *session = chatPeerOf(host.window);

    const int cycles = options.repeats(10000, 1000);
    long rssAtTenth = 0;
    int completed = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < cycles; ++i) {
        // With 10,000 cycles the baseline is taken after 1,000, so early growth is left out.
        if (i == cycles / 10)
            rssAtTenth = residentKiB();
        QTcpSocket guest;
        guest.connectToHost(QHostAddress::LocalHost, port);
        // The system can complete a connection before the window accepts it, so the session's own
        // state is awaited too.
        if (!guest.waitForConnected(2000)
            || !waitFor([&] { return session->state() == ChatPeer::State::Online; }, 2000))
            break;
        guest.disconnectFromHost();
        // The next guest comes only once the host listens again. Any break leaves completed below
        // cycles, which fails the verdict.
        if (!waitFor([&] { return session->state() == ChatPeer::State::Listening; }, 2000))
            break;
        ++completed;
    }
    // Frees what is waiting in deleteLater, so it counts neither as growth nor as a box.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const long rssEnd = residentKiB();
    int boxes = 0;
    for (QMessageBox *box : host.window.findChildren<QMessageBox *>())
        boxes += box->isVisible() ? 1 : 0;
    // KiB to MiB: a rise of 6,144 KiB is 6 and passes, while 8,192 KiB is 8 and fails.
    const double growthMiB = (rssEnd - rssAtTenth) / 1024.0;
    return {{QStringLiteral("Guest connects and leaves %1 times, first box left open").arg(cycles),
             QStringLiteral("%1 cycles in %2 s; %3 box(es) open; RSS +%4 MiB after the first tenth")
                 .arg(completed)
                 .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
                 .arg(boxes)
                 .arg(growthMiB, 0, 'f', 1),
             QStringLiteral("RSS %1 MiB at the end").arg(rssEnd / 1024.0, 0, 'f', 1), QString(),
             QStringLiteral("one box, memory flat"), FigureRow::judge(completed == cycles && boxes == 1 && growthMiB < 8)}};
}
