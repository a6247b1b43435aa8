#pragma once

// One row of the benchmark table: Tavrin's figure beside its baseline, each
// with its spread, and whether the goal was met. A row whose success check
// failed is an error row: it carries the reason, never a time.

#include "Stats.h"

#include <QString>
#include <QStringList>

struct FigureRow
{
    enum class Verdict { Met, NotMet, NoGoal, Error };

    QString figure;
    QString tavrin;
    QString baseline;
    QString ratio;
    QString goal;
    Verdict verdict = Verdict::NoGoal;

    static FigureRow error(const QString &figure, const QString &why)
    {
        return {figure, QStringLiteral("ERROR: ") + why, QStringLiteral("-"), QStringLiteral("-"),
                QStringLiteral("-"), Verdict::Error};
    }
    static Verdict judge(bool met) { return met ? Verdict::Met : Verdict::NotMet; }
};

struct BenchOptions
{
    bool quick = false;
    QString self;        // this program's path, for child probes
    QString tavrinMail;  // where tavrin-mail is looked for
    int repeats(int full, int quick) const { return this->quick ? quick : full; }
};

QList<FigureRow> figureStartup(const BenchOptions &options);
QList<FigureRow> figureWaitCpu(const BenchOptions &options);
QList<FigureRow> figureSmtpSend(const BenchOptions &options);
QList<FigureRow> figureSendProcess(const BenchOptions &options);
QList<FigureRow> figurePop3Check(const BenchOptions &options);
QList<FigureRow> figureCheckProcess(const BenchOptions &options);
QList<FigureRow> figureLoaderShare(const BenchOptions &options);
QList<FigureRow> figureCaFile(const BenchOptions &options);
QList<FigureRow> figureLargeTlsSend(const BenchOptions &options);
QList<FigureRow> figureDelayedSend(const BenchOptions &options);
QList<FigureRow> figureDelayedCheck(const BenchOptions &options);
QList<FigureRow> figureMailboxList(const BenchOptions &options);
QList<FigureRow> figureChatLatency(const BenchOptions &options);
QList<FigureRow> figureChatFlood(const BenchOptions &options);
QList<FigureRow> figureTranscriptGrowth(const BenchOptions &options);
QList<FigureRow> figureComposeBody(const BenchOptions &options);
QList<FigureRow> figureLongLinePaste(const BenchOptions &options);
QList<FigureRow> figureChatLargeArrivals(const BenchOptions &options);
QList<FigureRow> figureGuestChurn(const BenchOptions &options);

// "0.912 ms", with three decimals below 10 ms.
QString ms(double seconds);
// "median 0.912 ms [0.850 ms .. 1.40 ms]"
QString spreadText(const Spread &spread);
// Same, microseconds.
QString spreadUs(const Spread &spread);
QString ratioText(double value);
