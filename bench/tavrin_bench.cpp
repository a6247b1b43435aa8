// Tavrin's benchmarks: one table, every figure beside a baseline measured the
// same way in the same run, each with its spread.
// Usage: tavrin_bench [--quick] [--only NAME]

#include "Figures.h"
#include "OffscreenWarnings.h"
#include "Probe.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>

QString ms(double seconds)
{
    return QStringLiteral("%1 ms").arg(seconds * 1000, 0, 'f', seconds < 0.01 ? 3 : 2);
}

QString spreadText(const Spread &spread)
{
    return QStringLiteral("median %1 [%2 .. %3]").arg(ms(spread.median), ms(spread.min), ms(spread.max));
}

QString spreadUs(const Spread &spread)
{
    const auto us = [](double seconds) { return QString::number(seconds * 1e6, 'f', 1); };
    return QStringLiteral("median %1 us [%2 .. %3]").arg(us(spread.median), us(spread.min), us(spread.max));
}

// Two decimals, and more where rounding to two would land on a round
// hundredth the value is not: the goals are round hundredths (0.75x, 1.3x),
// and 0.7504 shown as "0.75x" beside "<= 0.75x" and "NO" reads as met.
QString ratioText(double value)
{
    int decimals = 2;
    const double hundredths = std::round(value * 100) / 100;
    if (std::abs(value - hundredths) > 1e-9 * std::max(1.0, std::abs(value))) {
        // The first that shows a digit beyond the hundredths.
        for (decimals = 3; decimals < 6; ++decimals) {
            const QString text = QString::number(value, 'f', decimals);
            if (!text.endsWith(QLatin1Char('0')))
                break;
        }
    }
    return QStringLiteral("%1x").arg(value, 0, 'f', decimals);
}

namespace {

// The machine's load average: figures taken on a busy machine say so.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

const char *verdictText(FigureRow::Verdict verdict)
{
    switch (verdict) {
    case FigureRow::Verdict::Met:
        return "yes";
    case FigureRow::Verdict::NotMet:
        return "NO";
    case FigureRow::Verdict::NoGoal:
        return "-";
    case FigureRow::Verdict::Error:
        return "ERROR";
    }
    return "?";
}

} // namespace

int main(int argc, char **argv)
{
    // The bench and its child probes run on the offscreen platform.
    dropSizeHintsWarnings();
    const int probe = Probe::run(argc, argv);
    if (probe >= 0)
        return probe;

    QApplication app(argc, argv);
    BenchOptions options;
    options.quick = app.arguments().contains(QStringLiteral("--quick"));
    options.self = QCoreApplication::applicationFilePath();
    // The command-line program of the same build, which bench/run builds with it.
    options.tavrinMail = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../cli/tavrin-mail"));

    using Figure = QList<FigureRow> (*)(const BenchOptions &);
    const QList<QPair<const char *, Figure>> figures{
        {"send", figureSmtpSend},
        {"send-process", figureSendProcess},
        {"check", figurePop3Check},
        {"check-process", figureCheckProcess},
        {"loader-share", figureLoaderShare},
        {"ca-file", figureCaFile},
        {"large-tls-send", figureLargeTlsSend},
        {"far-send", figureDelayedSend},
        {"far-check", figureDelayedCheck},
        {"mailbox-list", figureMailboxList},
        {"wait-cpu", figureWaitCpu},
        {"chat-latency", figureChatLatency},
        {"chat-flood", figureChatFlood},
        {"transcript", figureTranscriptGrowth},
        {"start-up", figureStartup},
        {"compose body", figureComposeBody},
        {"long line paste", figureLongLinePaste},
        {"chat large arrivals", figureChatLargeArrivals},
        {"guest churn", figureGuestChurn},
    };
    // --only NAME runs one figure (for profiling it).
    const int only = app.arguments().indexOf(QStringLiteral("--only"));
    const QString onlyName = only > 0 ? app.arguments().value(only + 1) : QString();
    const QString loadBefore = loadAverage();
    QList<FigureRow> rows;
    for (const auto &[name, run] : figures) {
        if (!onlyName.isEmpty() && onlyName != QLatin1String(name))
            continue;
        std::fprintf(stderr, "measuring %s...\n", name);
        rows += run(options);
    }

    std::printf("\n%s run on %d cores, load average %s before and %s after; times are median [min .. max]"
                " over the runs named.\n\n",
                options.quick ? "Quick (smoke check)" : "Full", QThread::idealThreadCount(), qPrintable(loadBefore),
                qPrintable(loadAverage()));
    std::printf("| Figure | Tavrin | Baseline | Ratio | Goal | Met |\n|---|---|---|---|---|---|\n");
    int errors = 0;
    for (const FigureRow &row : rows) {
        errors += row.verdict == FigureRow::Verdict::Error;
        std::printf("| %s | %s | %s | %s | %s | %s |\n", qPrintable(row.figure), qPrintable(row.tavrin),
                    qPrintable(row.baseline), qPrintable(row.ratio), qPrintable(row.goal), verdictText(row.verdict));
    }
    // A figure that could not be measured is a failed run; a goal not met
    // is a finding, shown in the table.
    return errors ? 1 : 0;
}
