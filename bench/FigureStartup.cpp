// Start-up to the first painted window, and memory once shown: the real
// Tavrin window against a minimal Qt Widgets window (the floor), each a
// fresh process, taken in turn.

#include "Figures.h"
#include "Stats.h"
#include "Waiting.h"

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
    if (!child.waitForReadyRead(20000)) {
        endProcess(child);
        return false;
    }
    const double elapsed = seconds(clock);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    child.waitForFinished(5000);
    endProcess(child);
    out.seconds = elapsed;
    out.rssKiB = fields.value(1).toLong();
    return out.rssKiB > 0;
}

} // namespace

QList<FigureRow> figureStartup(const BenchOptions &options)
{
    const QString name = QStringLiteral("Start-up to first painted window");
    const int runs = options.repeats(40, 5);
    std::vector<double> tavrin, floor, tavrinRss, floorRss;
    int failures = 0;
    // One of each, not counted: the first start reads the libraries from disk.
    Sample sample;
    probe(options, QStringLiteral("tavrin"), sample);
    probe(options, QStringLiteral("floor"), sample);
    for (int i = 0; i < runs; ++i) {
        if (probe(options, QStringLiteral("tavrin"), sample)) {
            tavrin.push_back(sample.seconds);
            tavrinRss.push_back(double(sample.rssKiB));
        } else {
            ++failures;
        }
        if (probe(options, QStringLiteral("floor"), sample)) {
            floor.push_back(sample.seconds);
            floorRss.push_back(double(sample.rssKiB));
        } else {
            ++failures;
        }
    }
    const QString figure = QStringLiteral("%1 (%2 starts each)").arg(name).arg(runs);
    if (failures)
        return {FigureRow::error(figure, QStringLiteral("%1 starts never painted").arg(failures))};
    const Spread t = Spread::of(tavrin), f = Spread::of(floor);
    const Spread tr = Spread::of(tavrinRss), fr = Spread::of(floorRss);
    const auto mib = [](const Spread &s) {
        return QStringLiteral("median %1 MiB [%2 .. %3]")
            .arg(s.median / 1024.0, 0, 'f', 1)
            .arg(s.min / 1024.0, 0, 'f', 1)
            .arg(s.max / 1024.0, 0, 'f', 1);
    };
    const double ratio = t.median / f.median;
    // Each start of Tavrin is taken just before one of the floor's. Where the
    // machine changes speed between runs (a virtual machine's host), the two
    // medians can fall in different speeds; the median of each pair's ratio
    // compares starts made at the same speed. Shown beside, not judged.
    std::vector<double> pairRatios;
    for (size_t i = 0; i < tavrin.size() && i < floor.size(); ++i)
        pairRatios.push_back(tavrin[i] / floor[i]);
    const QString ratios = QStringLiteral("%1 (pairs: median %2)")
                               .arg(ratioText(ratio), ratioText(Spread::of(pairRatios).median));
    return {{figure, spreadText(t), QStringLiteral("minimal Qt window ") + spreadText(f), ratios,
             QStringLiteral("<= 1.3x floor"), FigureRow::judge(ratio <= 1.3)},
            {QStringLiteral("Memory once shown (RSS)"), mib(tr), QStringLiteral("minimal Qt window ") + mib(fr),
             ratioText(tr.median / fr.median), QStringLiteral("-"), FigureRow::Verdict::NoGoal}};
}
