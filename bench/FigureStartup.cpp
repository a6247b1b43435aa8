// Start-up to the first painted window, and memory once shown: the real
// Tavrin window against a minimal Qt Widgets window (the floor).

#include "Figures.h"
#include "Stats.h"

#include <QElapsedTimer>
#include <QProcess>

namespace {

struct Sample
{
    double seconds = 0;
    long rssKiB = 0;
};

bool probe(const BenchOptions &options, const QString &which, Sample &out)
{
    QProcess child;
    QElapsedTimer clock;
    clock.start();
    child.start(options.self, {QStringLiteral("--probe-startup"), which});
    if (!child.waitForReadyRead(20000))
        return false;
    const double elapsed = seconds(clock);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    child.waitForFinished(5000);
    out.seconds = elapsed;
    out.rssKiB = fields.value(1).toLong();
    return true;
}

} // namespace

QList<FigureRow> figureStartup(const BenchOptions &options)
{
    const int runs = options.repeats(30, 5);
    std::vector<double> tavrin, floor;
    std::vector<double> tavrinRss, floorRss;
    for (int i = 0; i < runs; ++i) {
        // Alternate, so drift on a noisy machine hits both alike.
        Sample sample;
        if (probe(options, QStringLiteral("tavrin"), sample)) {
            tavrin.push_back(sample.seconds);
            tavrinRss.push_back(double(sample.rssKiB));
        }
        if (probe(options, QStringLiteral("floor"), sample)) {
            floor.push_back(sample.seconds);
            floorRss.push_back(double(sample.rssKiB));
        }
    }
    const double ratio = median(tavrin) / median(floor);
    FigureRow time{QStringLiteral("Start-up to first painted window (median of %1)").arg(runs),
                   ms(median(tavrin)), ms(median(floor)) + QStringLiteral(" (minimal Qt window)"), ratioText(ratio),
                   QStringLiteral("<= 1.3x floor"), ratio <= 1.3};
    const double rssRatio = median(tavrinRss) / median(floorRss);
    FigureRow memory{QStringLiteral("Memory once shown (RSS)"),
                     QStringLiteral("%1 MiB").arg(median(tavrinRss) / 1024.0, 0, 'f', 1),
                     QStringLiteral("%1 MiB (minimal Qt window)").arg(median(floorRss) / 1024.0, 0, 'f', 1),
                     ratioText(rssRatio), QStringLiteral("-"), true};
    return {time, memory};
}
