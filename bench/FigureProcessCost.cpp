// What a short tavrin-mail run pays before and around its dialogue, beside
// the same run without it:
// - the dynamic loader's share of a small plain send, against curl's (the
//   loader's own count of cycles, LD_DEBUG=statistics, and the shared
//   libraries loaded);
// - --ca-file: a check over implicit TLS with the server's CA given in a
//   file, and with another CA's file (so the system's store must be read
//   after all), against the same check trusting the system's store alone.
// The CA is installed into the store as an administrator would: bench/run
// runs the bench in a private copy of it.

#include "Figures.h"
#include "Stats.h"

#include "SecureMailServer.h"
#include "SmtpSink.h"
#include "SystemTrustStore.h"
#include "TestCertificates.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <optional>

namespace {

// The result of one process. seconds, out and err are filled whether it succeeded or not, and why
// is set only when ok is false.
struct Run
{
    bool ok = false;
    double seconds = 0;
    QByteArray out;
    QByteArray err;
    QString why;
};

// Runs one program to its end with the given environment and standard input. The clock starts
// before the process does, so the time covers creating it, loading it, its work and its exit.
Run runWith(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
            const QByteArray &input = {})
{
    Run run;
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    process.write(input);
    // Ends the standard input once the buffered bytes are written. A program that reads its
    // message to the end of input would otherwise wait until the timeout.
    process.closeWriteChannel();
    // False after 30 s, and also when the program could not be started at all.
    const bool finished = process.waitForFinished(30000);
    // Read before the cleanup below, so killing a stuck process does not count towards its time.
    run.seconds = seconds(clock);
    if (!finished) {
        process.kill();
        // Gives the killed process up to 2 s to be gone before the QProcess is destroyed.
        process.waitForFinished(2000);
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    run.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // A process that did not finish is shown as exit -1. The message takes the last 200 bytes of
    // standard error and folds them into one line, so that it fits a row.
    if (!run.ok)
        run.why = QStringLiteral("%1 exit %2: %3")
                      .arg(QFileInfo(program).fileName())
                      .arg(finished ? process.exitCode() : -1)
                      .arg(QString::fromLocal8Bit(run.err.trimmed().right(200)).simplified());
    return run;
}

// The loader's own count of the cycles it spent before main.
std::optional<double> loaderCycles(const QByteArray &err)
{
    // Static, so the pattern is compiled once and not for each run. The loader writes its
    // statistics to standard error, which is why the callers pass err and not out.
    static const QRegularExpression cycles(QStringLiteral("total startup time in dynamic loader: (\\d+) cycles"));
    const auto c = cycles.match(QString::fromLocal8Bit(err));
    // No such line means no figure, as with a program that does not go through the dynamic loader.
    // The caller turns this into an error row instead of counting zero cycles.
    if (!c.hasMatch())
        return std::nullopt;
    return c.captured(1).toDouble();
}

// The shared objects a program maps at its start, as ldd lists them.
int loadedObjects(const QString &program)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With this variable set the loader prints the objects it mapped and exits without entering
    // main. That is why no arguments are passed below and no mail is sent by this run.
    environment.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    // findExecutable turns a bare name such as "curl" into the path found through PATH.
    const Run run = runWith(QStandardPaths::findExecutable(program), {}, environment);
    // One object a line. Trimming first matters, because the final line break would otherwise add
    // an empty piece: "a\nb\n" counts as 2, not 3.
    return int(run.out.trimmed().split('\n').size());
}

// The median with the fastest and slowest run in brackets, in millions: 12,345,678 cycles read as
// 12.3.
QString megacycles(const Spread &spread)
{
    return QStringLiteral("%1 M cycles [%2 .. %3]")
        .arg(spread.median / 1e6, 0, 'f', 1)
        .arg(spread.min / 1e6, 0, 'f', 1)
        .arg(spread.max / 1e6, 0, 'f', 1);
}

// "+8.02 ms" or "-3.10 ms": the difference from the baseline.
QString signedMs(double seconds)
{
    // The sign is written here and the size goes to ms() without it. A difference of exactly zero
    // gets a plus.
    return (seconds < 0 ? QStringLiteral("-") : QStringLiteral("+")) + ms(std::abs(seconds));
}

} // namespace

// Sends the same small mail with both programs to one sink and compares the cycles their loaders
// report. It stops at the first failed run, so a row always rests on the full number of runs.
QList<FigureRow> figureLoaderShare(const BenchOptions &options)
{
    const QString name = QStringLiteral("Small plain send, the dynamic loader's share");
    if (!QFileInfo(options.tavrinMail).isExecutable())
        return {FigureRow::error(name, QStringLiteral("tavrin-mail is missing at ") + options.tavrinMail)};
    SmtpSink sink;
    if (!sink.start())
        return {FigureRow::error(name, QStringLiteral("smtp-sink did not start: ") + sink.errorText())};
    QTemporaryDir dir;
    const QString messageFile = dir.filePath(QStringLiteral("message"));
    {
        // The block closes the file, and so flushes it, before curl reads it. It is for curl
        // alone: tavrin-mail gets the bare text on standard input and the subject as an option.
        QFile file(messageFile);
        if (!file.open(QIODevice::WriteOnly)
            || file.write("From: a@example.test\r\nTo: b@example.test\r\nSubject: Hi\r\n\r\nHello.\r\n") < 0)
            return {FigureRow::error(name, QStringLiteral("no temporary file"))};
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both programs run with the statistics switched on, so the whole-process times in this row
    // include the writing of them.
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("statistics"));
    const QString server = QStringLiteral("127.0.0.1:%1").arg(sink.port());
    // One side of the comparison: what to run, and the results so far. The defaults on cycles and
    // times let the entries below leave them out. The order is fixed, as the row reads index 0 as
    // tavrin-mail and index 1 as curl.
    struct Program
    {
        QString label;
        QString path;
        QStringList arguments;
        QByteArray input;
        std::vector<double> cycles = {}, times = {};
    } programs[] = {
        {QStringLiteral("tavrin-mail send"), options.tavrinMail,
         {"send", "--server", server, "--from", "a@example.test", "--to", "b@example.test", "--subject", "Hi",
          "--security", "none"},
         "Hello.\n"},
        {QStringLiteral("curl"), QStringLiteral("curl"),
         {"-s", "-S", "smtp://" + server, "--mail-from", "a@example.test", "--mail-rcpt", "b@example.test", "-T",
          messageFile},
         {}},
    };
    const int runs = options.repeats(30, 3);
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            // The starting program changes with each round: 0 then 1 for i = 0, and 1 then 0 for i
            // = 1. Neither side gains from always running second, with warmer caches.
            Program &program = programs[(i + k) % 2];
            const Run run = runWith(program.path, program.arguments, environment, program.input);
            if (!run.ok)
                return {FigureRow::error(name, program.label + QStringLiteral(": ") + run.why)};
            const auto cycles = loaderCycles(run.err);
            if (!cycles)
                return {FigureRow::error(name, program.label + QStringLiteral(": no loader statistics"))};
            program.cycles.push_back(*cycles);
            program.times.push_back(run.seconds);
        }
    }
    const Spread t = Spread::of(programs[0].cycles), c = Spread::of(programs[1].cycles);
    const QString figure = QStringLiteral("%1 (%2 runs)").arg(name).arg(runs);
    // The ratio is between medians, so 6 M cycles against 12 M would be half of curl's.
    // loadedObjects starts each program once more here, outside the timed runs. The row is for
    // information and has no goal to pass or miss.
    return {{figure,
             QStringLiteral("%1, %2 objects; whole process %3")
                 .arg(megacycles(t))
                 .arg(loadedObjects(programs[0].path))
                 .arg(ms(median(programs[0].times))),
             QStringLiteral("curl %1, %2 objects; whole process %3")
                 .arg(megacycles(c))
                 .arg(loadedObjects(programs[1].path))
                 .arg(ms(median(programs[1].times))),
             QStringLiteral("%1 of curl's loader cycles").arg(ratioText(t.median / c.median)), QStringLiteral("-"),
             FigureRow::Verdict::NoGoal}};
}

// Times the same check in three variants that differ only in --ca-file. The first, with no such
// option, is the baseline the other two are subtracted from.
QList<FigureRow> figureCaFile(const BenchOptions &options)
{
    const QString name = QStringLiteral("POP3 check over implicit TLS with --ca-file, whole process");
    if (!QFileInfo(options.tavrinMail).isExecutable())
        return {FigureRow::error(name, QStringLiteral("tavrin-mail is missing at ") + options.tavrinMail)};
    // Two separate CAs: the server's certificate comes from the first, and the second serves only
    // as a file that cannot vouch for this server.
    TestCertificates certificates, stranger;
    if (!certificates.make() || !stranger.make())
        return {FigureRow::error(name, QStringLiteral("no test certificates: ") + certificates.why() + stranger.why())};
    // Must come before any check runs. The baseline and the variant with the stranger's CA can
    // verify the server only through the system's store.
    if (const QString why = installIntoSystemStore(certificates.caFile()); !why.isEmpty())
        return {FigureRow::error(name, why)};
    // The server's start asks for the port of an SMTP server to go with it. The checks timed here
    // read a mailbox and send nothing.
    SmtpSink sink;
    if (!sink.start())
        return {FigureRow::error(name, QStringLiteral("smtp-sink did not start: ") + sink.errorText())};
    SecureMailServer server(certificates, TestCertificates::Good);
    if (!server.start(sink.port()))
        return {FigureRow::error(name, QStringLiteral("Dovecot did not start: ") + server.why())};
    QTemporaryDir dir;
    const QString passwordFile = dir.filePath(QStringLiteral("password"));
    {
        QFile file(passwordFile);
        // The permissions are narrowed to the owner before the password is written, so there is no
        // moment at which others could read it from the file.
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
            || file.write(SecureMailServer::password().toUtf8() + '\n') < 0)
            return {FigureRow::error(name, QStringLiteral("no temporary file"))};
    }
    // The pop3s scheme asks for TLS from the first byte, so no upgrade command is part of the
    // time.
    const QStringList check{"check", "--server",
                            QStringLiteral("pop3s://%1:%2").arg(SecureMailServer::host()).arg(server.pop3sPort()),
                            "--user", SecureMailServer::user(), "--password-file", passwordFile};
    // A label for the error text, the full command line and the collected times. The rows below
    // rely on the order: store, own CA, other CA.
    struct Variant
    {
        QString label;
        QStringList arguments;
        std::vector<double> times = {};
    } variants[] = {
        {QStringLiteral("the system's store alone"), check},
        {QStringLiteral("--ca-file with the server's CA"), check + QStringList{"--ca-file", certificates.caFile()}},
        {QStringLiteral("--ca-file with another CA"), check + QStringList{"--ca-file", stranger.caFile()}},
    };
    // The plain environment, without the loader's statistics, so these times are free of that
    // extra output.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const int runs = options.repeats(20, 2);
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 3; ++k) {
            // Rotates the order: 0 1 2, then 1 2 0, then 2 0 1. Over three rounds each variant
            // runs once in each place.
            Variant &variant = variants[(i + k) % 3];
            const Run run = runWith(options.tavrinMail, variant.arguments, environment);
            // This holds for the third variant too: its check has to succeed although the given
            // file does not contain the server's CA.
            if (!run.ok)
                return {FigureRow::error(name, variant.label + QStringLiteral(": ") + run.why)};
            variant.times.push_back(run.seconds);
        }
    }
    const Spread store = Spread::of(variants[0].times), own = Spread::of(variants[1].times),
                 other = Spread::of(variants[2].times);
    const QString figure = QStringLiteral("%1 (%2 runs)").arg(name).arg(runs);
    // In seconds, like the times. Medians of 42 ms and 20 ms give 0.022, shown as +22 ms and
    // within the goal of 0.030; 55 ms against 20 ms would miss it.
    const double extra = own.median - store.median;
    // Two rows with the same baseline. Only the first is judged, as the second shows the price of
    // reading the store after the file did not help.
    return {{figure + QStringLiteral(": the server's CA in the file"), spreadText(own),
             QStringLiteral("the system's store alone ") + spreadText(store),
             signedMs(extra), QStringLiteral("<= +30 ms"),
             FigureRow::judge(extra <= 0.030)},
            {figure + QStringLiteral(": another CA in the file (the store read after all)"), spreadText(other),
             QStringLiteral("the system's store alone ") + spreadText(store),
             signedMs(other.median - store.median), QStringLiteral("-"),
             FigureRow::Verdict::NoGoal}};
}
