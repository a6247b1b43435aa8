// Composing a large body (time and peak memory per shape) and pasting a
// long line into the body box (the longest the window stays busy).
//

#include "Figures.h"
#include "Stats.h"

#include "ProcessMemory.h"
#include "TextBoxes.h"
#include "smtp/SmtpCompose.h"
#include "smtp/SmtpSession.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

constexpr qsizetype kBodyBytes = 10 * 1000 * 1000;

struct BodyShape
{
    const char *name;
    QString piece; // repeated until the body holds kBodyBytes of UTF-8
};

QString bodyOfShape(const QString &piece)
{
    const qsizetype pieceBytes = piece.toUtf8().size();
    return piece.repeated(kBodyBytes / pieceBytes);
}

struct ComposeRun
{
    double seconds = -1;
    double peakBytes = -1; // above what the process held before composing
};

// One measurement in a child process with a fresh heap, so that memory an
// earlier run freed does not hide this one's peak; the kernel's high-water
// mark is reset right before composing.
ComposeRun composeInChild(const QString &piece, bool asSent)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        // The child inherits the parent's heap with whatever it freed still
        // resident: a buffer placed there would not raise the peak. Hand the
        // free pages back first, so that every page composing touches counts.
        malloc_trim(0);
        // The body the user typed is there before composing: it is built
        // here, so that its pages count in the starting size, not in the
        // peak (pages inherited through fork are not counted until used).
        const QString body = bodyOfShape(piece);
        const bool reset = resetPeakResident();
        const qint64 before = qint64(residentKiB()) * 1024;
        QElapsedTimer clock;
        clock.start();
        qsizetype sent = 0;
        if (asSent) {
            // What the session writes after the server's 354, built as the
            // session builds it.
            const SmtpMail mail{QStringLiteral("bench@example.test"), QStringLiteral("reader@example.test"),
                                QStringLiteral("Bench"), body};
            sent = smtpCommandsFor(mail, QDateTime::currentDateTime()).messageData.size();
        } else {
            const ComposedMessage message = composeMessage(QStringLiteral("bench@example.test"),
                                                           QStringLiteral("bench@example.test"),
                                                           QStringLiteral("reader@example.test"),
                                                           QStringLiteral("Bench"), body, QDateTime::currentDateTime());
            sent = message.messageData.size();
        }
        ComposeRun run;
        run.seconds = seconds(clock);
        run.peakBytes = reset ? double(qint64(peakResidentKiB()) * 1024 - before) : -1;
        if (sent == 0)
            run.seconds = -1;
        [[maybe_unused]] const auto written = write(pipeEnds[1], &run, sizeof run);
        _exit(0);
    }
    close(pipeEnds[1]);
    ComposeRun run;
    if (child < 0 || read(pipeEnds[0], &run, sizeof run) != sizeof run)
        run = {};
    close(pipeEnds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return run;
}

QString megabytes(double bytes)
{
    return QStringLiteral("%1 MB").arg(bytes / 1e6, 0, 'f', 1);
}

// The longest single step of pasting line into a shown body box and typing
// at its end, middle and start, with or without the remedy.
double worstPasteStep(const QString &line, bool remedy)
{
    QPlainTextEdit box;
    box.resize(480, 320);
    if (remedy)
        keepLongLinesResponsive(&box);
    box.show();
    if (!QTest::qWaitForWindowExposed(&box))
        return -1;
    double worst = 0;
    const auto step = [&](const std::function<void()> &action) {
        QElapsedTimer clock;
        clock.start();
        action();
        box.viewport()->repaint();
        QCoreApplication::processEvents();
        worst = qMax(worst, seconds(clock));
    };
    step([&] {
        QApplication::clipboard()->setText(line);
        box.paste();
    });
    for (const QTextCursor::MoveOperation move : {QTextCursor::End, QTextCursor::Left, QTextCursor::Start}) {
        box.moveCursor(move);
        if (move == QTextCursor::Left) {
            QTextCursor middle = box.textCursor();
            middle.setPosition(int(line.size() / 2));
            box.setTextCursor(middle);
        }
        step([&] { QTest::keyClick(&box, Qt::Key_A); });
    }
    step([&] { QTest::keyClick(&box, Qt::Key_Backspace); });
    if (box.toPlainText().size() != line.size() + 2)
        return -1;
    return worst;
}

} // namespace

QList<FigureRow> figureComposeBody(const BenchOptions &options)
{
    const QList<BodyShape> shapes{
        {"one line", QStringLiteral("lorem ipsum dolor sit amet ")},
        {"many short lines", QStringLiteral("a short line\n")},
        {"all beyond ASCII", QString::fromUtf8("é日😀ßあ€")},
        {"lines starting with dots", QStringLiteral(".x\n..\n. y\n")},
    };
    const int runs = options.repeats(5, 1);
    QList<FigureRow> rows;
    for (const BodyShape &shape : shapes) {
        const double bodyBytes = double(bodyOfShape(shape.piece).toUtf8().size());
        std::vector<double> times, peaks, sendTimes, sendPeaks;
        for (int i = 0; i < runs; ++i) {
            const ComposeRun composed = composeInChild(shape.piece, false);
            const ComposeRun sent = composeInChild(shape.piece, true);
            times.push_back(composed.seconds);
            peaks.push_back(composed.peakBytes);
            sendTimes.push_back(sent.seconds);
            sendPeaks.push_back(sent.peakBytes);
        }
        const double time = median(times), peak = median(peaks);
        const double sendTime = median(sendTimes), sendPeak = median(sendPeaks);
        // The goal holds for the session's data too, since that is what a
        // send builds. Quoted-printable of text beyond ASCII is three bytes
        // per body byte and a soft line break every 25 bytes at most, so
        // that shape cannot go much below 3.1x.
        rows << FigureRow{QStringLiteral("compose 10 MB body, %1").arg(QLatin1String(shape.name)),
                          QStringLiteral("%1, peak %2 (%3 body)").arg(ms(time), megabytes(peak), ratioText(peak / bodyBytes)),
                          QStringLiteral("as the session sends it: %1, peak %2 (%3 body)")
                              .arg(ms(sendTime), megabytes(sendPeak), ratioText(sendPeak / bodyBytes)),
                          ratioText(sendTime / time),
                          QStringLiteral("< 1 s, peak < 4x body"),
                          FigureRow::judge(time >= 0 && time < 1.0 && peak < 4 * bodyBytes && sendTime >= 0
                                           && sendTime < 1.0 && sendPeak < 4 * bodyBytes)};
    }
    return rows;
}

QList<FigureRow> figureLongLinePaste(const BenchOptions &options)
{
    struct Line
    {
        const char *name;
        QString text;
        bool baseline; // also time a box without the remedy
    };
    const QList<Line> lines{
        {"300,000 characters, no blank", QString(300000, QLatin1Char('x')), !options.quick},
        {"300,000 characters of words", QStringLiteral("lorem ipsum dolor sit amet ").repeated(11112).left(300000),
         !options.quick},
        {"2,000,000 characters, no blank", QString(2000000, QLatin1Char('x')), false},
    };
    QList<FigureRow> rows;
    for (const Line &line : lines) {
        std::vector<double> worst;
        for (int i = 0; i < options.repeats(3, 1); ++i)
            worst.push_back(worstPasteStep(line.text, true));
        const double tavrin = median(worst);
        const double plain = line.baseline ? worstPasteStep(line.text, false) : -1;
        rows << FigureRow{QStringLiteral("body box, paste and type a line of %1").arg(QLatin1String(line.name)),
                          QStringLiteral("longest step %1").arg(ms(tavrin)),
                          plain >= 0 ? QStringLiteral("plain box %1").arg(ms(plain)) : QStringLiteral("-"),
                          plain >= 0 ? ratioText(tavrin / plain) : QStringLiteral("-"),
                          QStringLiteral("< 0.5 s at 300,000"),
                          FigureRow::judge(tavrin >= 0 && (line.text.size() > 300000 || tavrin < 0.5))};
    }
    return rows;
}
