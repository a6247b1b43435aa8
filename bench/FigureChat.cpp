// The chat: one line's latency between two processes, a peer flooding the
// window, and the cost of a received line as the transcript grows, all with
// the event loop running as it does for a user.

#include "Figures.h"
#include "Stats.h"
#include "Waiting.h"

#include "ChatSupport.h"
#include "ProcessMemory.h"
#include "FormControls.h"
#include "frmChat.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// A child probe (the far end) that prints one monotonic time a line.
class FarEnd
{
public:
    void start(const QString &self, const QStringList &arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            m_buffer += m_process.readAllStandardOutput();
            qsizetype end;
            while ((end = m_buffer.indexOf('\n')) >= 0) {
                m_times.push_back(m_buffer.left(end).toDouble());
                m_buffer.remove(0, end + 1);
            }
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(self, arguments);
    }
    ~FarEnd() { endProcess(m_process); }
    // Forgets what came so far (status lines, late paints).
    void discard() { m_times.clear(); }
    std::optional<double> next(int limitMs)
    {
        if (!runUntil([this] { return !m_times.empty(); }, limitMs))
            return std::nullopt;
        const double time = m_times.front();
        m_times.erase(m_times.begin());
        return time;
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QByteArray m_buffer;
    std::vector<double> m_times;
};

// Finds the end-of-flood marker among the newest few lines.
bool markerShown(QTextDocument *document)
{
    int looked = 0;
    for (QTextBlock block = document->lastBlock(); block.isValid() && looked < 4; block = block.previous(), ++looked) {
        if (block.text().contains(QLatin1String("END-OF-FLOOD")))
            return true;
    }
    return false;
}

// The event loop's longest gap between two ticks of a 1 ms timer.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longestNs = std::max(m_longestNs, m_tick.nsecsElapsed());
            m_tick.restart();
        });
        m_tick.start();
        m_timer.start(1);
    }
    double longestSeconds() const { return double(std::max(m_longestNs, m_tick.nsecsElapsed())) / 1e9; }

private:
    QTimer m_timer;
    QElapsedTimer m_tick;
    qint64 m_longestNs = 0;
};

} // namespace

QList<FigureRow> figureChatLatency(const BenchOptions &options)
{
    const QString name = QStringLiteral("Chat latency between two processes");
    const QString line = QStringLiteral("The quick brown fox jumps over the lazy dog");
    const QByteArray wire = (QStringLiteral("Host:  ") + line).toUtf8(); // what the chat puts on the wire

    // The floor: a bare QTcpSocket here, one with an event loop there.
    QTcpServer floorServer;
    floorServer.listen(QHostAddress::LocalHost, 0);
    FarEnd floorEnd;
    floorEnd.start(options.self, {QStringLiteral("--probe-chat-floor"), QString::number(floorServer.serverPort()),
                                  QString::number(wire.size())});
    if (!runUntil([&] { return floorServer.hasPendingConnections(); }, 10000))
        return {FigureRow::error(name, QStringLiteral("the floor's far end did not connect"))};
    std::unique_ptr<QTcpSocket> floorSocket(floorServer.nextPendingConnection());
    floorSocket->setParent(nullptr);
    floorSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    // Tavrin: a shown window here as HOST, a shown window there as GUEST,
    // timed up to the guest's paint of the line.
    ChatWindow host;
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    host.window.show();
    host.ui.cmdConnect->click();
    FarEnd tavrinEnd;
    tavrinEnd.start(options.self, {QStringLiteral("--probe-chat-tavrin"), QString::number(port)});
    if (!runUntil([&] { return host.isOnline(); }, 10000))
        return {FigureRow::error(name, QStringLiteral("the windows did not connect"))};

    const auto floorOnce = [&]() -> std::optional<double> {
        floorEnd.discard();
        const double start = monotonicSeconds();
        floorSocket->write(wire);
        const std::optional<double> end = floorEnd.next(3000);
        return end ? std::optional<double>(*end - start) : std::nullopt;
    };
    const auto tavrinOnce = [&]() -> std::optional<double> {
        tavrinEnd.discard();
        host.ui.txtSendText->setText(line);
        const double start = monotonicSeconds();
        host.ui.cmdSendText->click();
        const std::optional<double> end = tavrinEnd.next(3000);
        return end ? std::optional<double>(*end - start) : std::nullopt;
    };

    // Batches of each in turn; the first batch warms up and is not counted.
    const int batches = options.repeats(10, 2);
    const int perBatch = options.repeats(100, 50);
    std::vector<double> floorTimes, tavrinTimes;
    int floorLost = 0, tavrinLost = 0;
    for (int batch = 0; batch <= batches; ++batch) {
        for (int i = 0; i < perBatch; ++i) {
            const std::optional<double> t = floorOnce();
            if (!t)
                ++floorLost;
            else if (batch > 0)
                floorTimes.push_back(*t);
        }
        for (int i = 0; i < perBatch; ++i) {
            const std::optional<double> t = tavrinOnce();
            if (!t)
                ++tavrinLost;
            else if (batch > 0)
                tavrinTimes.push_back(*t);
        }
        if (floorLost || tavrinLost)
            break;
    }
    const QString figure = QStringLiteral("%1, sent in A until painted in B (%2 lines)").arg(name).arg(batches * perBatch);
    if (tavrinLost)
        return {FigureRow::error(figure, QStringLiteral("%1 lines never painted in the other window").arg(tavrinLost))};
    if (floorLost)
        return {FigureRow::error(figure, QStringLiteral("%1 lines never reached the floor's far end").arg(floorLost))};
    const Spread t = Spread::of(tavrinTimes), f = Spread::of(floorTimes);
    const auto withP99 = [](const Spread &s) { return spreadText(s) + QStringLiteral(", p99 ") + ms(s.p99); };
    return {{figure, withP99(t),
             QStringLiteral("two Qt event loops, bare QTcpSocket: ") + withP99(f),
             QStringLiteral("p50 %1; p99 %2").arg(ratioText(t.median / f.median), ratioText(t.p99 / f.p99)),
             QStringLiteral("p50 <= 10x floor, p99 < 5 ms"),
             FigureRow::judge(t.median <= 10 * f.median && t.p99 < 0.005)}};
}

QList<FigureRow> figureChatFlood(const BenchOptions &options)
{
    const QString name = QStringLiteral("Chat flood from a peer process");
    const int lines = options.repeats(100000, 10000);
    const int rounds = options.repeats(3, 1);

    ChatWindow host;
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    host.window.show();
    host.ui.cmdConnect->click();
    if (!runUntil([&] { return host.peerState() == ChatPeer::State::Listening; }, 5000))
        return {FigureRow::error(name, QStringLiteral("the window did not listen"))};
    QTextDocument *document = host.ui.txtIncomingData->document();

    // The floor: the same flood read by a bare QTcpSocket in this process.
    QTcpServer floorServer;
    floorServer.listen(QHostAddress::LocalHost, 0);

    runUntil([] { return false; }, 200); // settle before the idle figure
    const long idleKiB = residentKiB();
    resetPeakResident();

    std::vector<double> tavrinRates, floorRates, tavrinStalls, floorStalls;
    QString error;
    // Timed from the first bytes taken to the end shown, so the peer
    // process's own start is in neither figure.
    double firstData = -1;
    // answer: tells the peer its marker was seen, so it leaves.
    const auto flood = [&](quint16 into, const std::function<bool()> &shown, const std::function<void()> &setUp,
                           const std::function<void()> &answer, std::vector<double> &rates,
                           std::vector<double> &stalls) {
        setUp();
        firstData = -1;
        StallProbe stall;
        QProcess peer;
        peer.start(options.self, {QStringLiteral("--probe-flood"), QString::number(into), QString::number(lines)});
        if (!runUntil(shown, 120000) || firstData < 0) {
            error = QStringLiteral("the flood's end never showed");
            endProcess(peer);
            return;
        }
        const double total = monotonicSeconds() - firstData;
        rates.push_back(lines / total);
        stalls.push_back(stall.longestSeconds());
        answer();
        // The answer goes out through the event loop: keep it running while
        // the peer leaves, rather than block in waitForFinished.
        runUntil([&] { return peer.state() == QProcess::NotRunning; }, 5000);
        endProcess(peer);
    };
    QObject::connect(host.ui.txtIncomingData, &QPlainTextEdit::textChanged, host.ui.txtIncomingData, [&] {
        if (firstData < 0)
            firstData = monotonicSeconds();
    });

    for (int round = 0; round < rounds && error.isEmpty(); ++round) {
        flood(
            port, [&] { return markerShown(document); },
            [&] {
                // The click on the transcript clears it, as a user does.
                host.window.txtIncomingData_Click();
            },
            [&] { host.sendLine(QStringLiteral("seen")); }, tavrinRates, tavrinStalls);
        if (!error.isEmpty())
            break;
        // The peer has left; the host listens again for the next round.
        if (!runUntil([&] { return host.peerState() == ChatPeer::State::Listening; }, 10000)) {
            error = QStringLiteral("the window did not listen again");
            break;
        }

        std::unique_ptr<QTcpSocket> reader;
        QByteArray tail;
        bool seen = false;
        auto connection = QObject::connect(&floorServer, &QTcpServer::newConnection, [&] {
            reader.reset(floorServer.nextPendingConnection());
            reader->setParent(nullptr);
            QObject::connect(reader.get(), &QTcpSocket::readyRead, reader.get(), [&] {
                if (firstData < 0)
                    firstData = monotonicSeconds();
                tail = tail.right(16) + reader->readAll();
                seen = seen || tail.contains("END-OF-FLOOD");
            });
        });
        flood(
            floorServer.serverPort(), [&] { return seen; }, [] {},
            [&] {
                if (reader)
                    reader->write("seen\r\n");
            },
            floorRates, floorStalls);
        QObject::disconnect(connection);
    }
    const long peakKiB = peakResidentKiB();
    const QString figure = QStringLiteral("%1: %2 lines, %3 rounds each, window shown").arg(name).arg(lines).arg(rounds);
    if (!error.isEmpty())
        return {FigureRow::error(figure, error)};
    const Spread t = Spread::of(tavrinRates), f = Spread::of(floorRates);
    const Spread ts = Spread::of(tavrinStalls), fs = Spread::of(floorStalls);
    const auto rate = [](const Spread &s) {
        return QStringLiteral("median %1 lines/s [%2 .. %3]")
            .arg(s.median, 0, 'f', 0)
            .arg(s.min, 0, 'f', 0)
            .arg(s.max, 0, 'f', 0);
    };
    return {{figure,
             QStringLiteral("%1 shown; longest stall %2; peak RSS %3 MiB (idle %4 MiB)")
                 .arg(rate(t), spreadText(ts))
                 .arg(peakKiB / 1024.0, 0, 'f', 1)
                 .arg(idleKiB / 1024.0, 0, 'f', 1),
             QStringLiteral("bare QTcpSocket reads %1; longest stall %2").arg(rate(f), spreadText(fs)),
             QStringLiteral("%1 of the floor's rate").arg(ratioText(t.median / f.median)),
             QStringLiteral("no stall > 100 ms"), FigureRow::judge(ts.max <= 0.1)}};
}

QList<FigureRow> figureTranscriptGrowth(const BenchOptions &options)
{
    const QString name = QStringLiteral("Transcript: one received line until painted");
    const QByteArray entry = "Peer:  a line of ordinary chat text\r\n";
    const QList<int> sizes{1000, 10000, 100000};
    const int perBatch = options.repeats(100, 20);
    const int batches = options.repeats(5, 2);

    // One shown window per size, each filled by a peer as a chat would be.
    struct Filled
    {
        std::unique_ptr<ChatWindow> guest = std::make_unique<ChatWindow>();
        std::unique_ptr<RawChatHost> peer = std::make_unique<RawChatHost>();
        bool changed = false; // the transcript changed since the line went
        bool painted = false; // and has been painted since
        std::vector<double> perLine;
    };
    std::vector<Filled> windows(size_t(sizes.size()));
    class PaintSeen : public QObject
    {
    public:
        explicit PaintSeen(Filled &window) : m_window(window) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Seen before the paint; the wait ends once the loop has done it.
            if (event->type() == QEvent::Paint && m_window.changed)
                m_window.painted = true;
            return false;
        }

    private:
        Filled &m_window;
    };
    std::vector<std::unique_ptr<PaintSeen>> filters;
    for (size_t i = 0; i < windows.size(); ++i) {
        Filled &w = windows[i];
        w.guest->window.show();
        if (!w.peer->takeGuest(*w.guest))
            return {FigureRow::error(name, QStringLiteral("a window did not connect"))};
        // Filled in pieces of 1000 lines, each shown before the next.
        const QByteArray piece = entry.repeated(1000);
        for (int filled = 0; filled < sizes[qsizetype(i)]; filled += 1000) {
            if (!w.peer->deliver(piece))
                return {FigureRow::error(name, QStringLiteral("filling the transcript stalled"))};
        }
        filters.push_back(std::make_unique<PaintSeen>(w));
        QObject::connect(w.guest->ui.txtIncomingData, &QPlainTextEdit::textChanged, w.guest->ui.txtIncomingData,
                         [&w] { w.changed = true; });
        w.guest->ui.txtIncomingData->viewport()->installEventFilter(filters.back().get());
    }

    // Batches at each size in turn; the first round warms up and is not counted.
    for (int batch = 0; batch <= batches; ++batch) {
        for (Filled &w : windows) {
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < perBatch; ++i) {
                w.changed = w.painted = false;
                w.peer->peer->write(entry);
                // Ends once the line has been painted (the loop has run).
                if (!runUntil([&] { return w.painted; }, 3000))
                    return {FigureRow::error(name, QStringLiteral("a line was never painted"))};
            }
            if (batch > 0)
                w.perLine.push_back(seconds(clock) / perBatch);
        }
    }
    std::vector<Spread> spreads;
    for (const Filled &w : windows)
        spreads.push_back(Spread::of(w.perLine));
    const double ratio = spreads[2].median / spreads[0].median;
    return {{QStringLiteral("%1, after 1k / 10k / 100k lines (%2 batches of %3; the transcript keeps 200000 chars)")
                 .arg(name)
                 .arg(batches)
                 .arg(perBatch),
             QStringLiteral("10k: %1; 100k: %2").arg(spreadUs(spreads[1]), spreadUs(spreads[2])),
             QStringLiteral("1k: ") + spreadUs(spreads[0]), QStringLiteral("%1 at 100k").arg(ratioText(ratio)),
             QStringLiteral("<= 1.2x from 1k to 100k"), FigureRow::judge(ratio <= 1.2)}};
}
