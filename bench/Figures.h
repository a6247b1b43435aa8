#pragma once

// One row of the benchmark table: Tavrin's figure beside its baseline.

#include <QString>
#include <QStringList>

struct FigureRow
{
    QString figure;
    QString tavrin;
    QString baseline;
    QString ratio;
    QString goal;
    bool met = true;
};

struct BenchOptions
{
    bool quick = false;
    QString self; // this program's path, for child probes
    int repeats(int full, int quick) const { return this->quick ? quick : full; }
};

QList<FigureRow> figureStartup(const BenchOptions &options);
QList<FigureRow> figureWaitCpu(const BenchOptions &options);
QList<FigureRow> figureSmtpSend(const BenchOptions &options);
QList<FigureRow> figurePop3Check(const BenchOptions &options);
QList<FigureRow> figureChatLatency(const BenchOptions &options);
QList<FigureRow> figureChatFlood(const BenchOptions &options);
QList<FigureRow> figureTranscriptGrowth(const BenchOptions &options);

QString ms(double seconds);
QString ratioText(double value);
