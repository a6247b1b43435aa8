// Tavrin's benchmarks: one table, every figure beside its baseline from the
// same run. Usage: tavrin_bench [--quick]

#include "Figures.h"
#include "Probe.h"

#include <QApplication>

#include <cstdio>

QString ms(double seconds)
{
    return QStringLiteral("%1 ms").arg(seconds * 1000, 0, 'f', seconds < 0.01 ? 3 : 2);
}

QString ratioText(double value)
{
    return QStringLiteral("%1x").arg(value, 0, 'f', 2);
}

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--probe-startup") == 0)
        return Probe::startup(argc, argv, QString::fromLatin1(argv[2]));

    QApplication app(argc, argv);
    BenchOptions options;
    options.quick = app.arguments().contains(QStringLiteral("--quick"));
    options.self = QCoreApplication::applicationFilePath();

    using Figure = QList<FigureRow> (*)(const BenchOptions &);
    const QList<QPair<const char *, Figure>> figures{
        {"SMTP send", figureSmtpSend},       {"POP3 check", figurePop3Check},
        {"wait CPU", figureWaitCpu},         {"chat latency", figureChatLatency},
        {"chat flood", figureChatFlood},     {"transcript growth", figureTranscriptGrowth},
        {"start-up", figureStartup},
    };
    // --only NAME runs one figure (for profiling it).
    const int only = app.arguments().indexOf(QStringLiteral("--only"));
    const QString onlyName = only > 0 ? app.arguments().value(only + 1) : QString();
    QList<FigureRow> rows;
    for (const auto &[name, run] : figures) {
        if (!onlyName.isEmpty() && onlyName != QLatin1String(name))
            continue;
        std::fprintf(stderr, "measuring %s...\n", name);
        rows += run(options);
    }

    std::printf("\n| Figure | Tavrin | Baseline | Ratio | Goal | Met |\n|---|---|---|---|---|---|\n");
    for (const FigureRow &row : rows)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", qPrintable(row.figure), qPrintable(row.tavrin),
                    qPrintable(row.baseline), qPrintable(row.ratio), qPrintable(row.goal), row.met ? "yes" : "NO");
    return 0;
}
