// A large message over TLS, whole process: tavrin-mail and curl each send
// the same 10 MB body through implicit TLS with a login into Dovecot's
// submission service (relaying into smtp-sink), timed and with their peak
// memory read by /usr/bin/time. Both trust the server as a user's programs
// do, through the system's store: bench/run runs the bench in a private copy
// of it, where the test CA is installed.

#include "Figures.h"
#include "Stats.h"
#include "WholeProcess.h"

#include "SecureMailServer.h"
#include "SmtpSink.h"
#include "SystemTrustStore.h"
#include "TestCertificates.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>


namespace {

constexpr qsizetype kBodyBytes = 10 * 1000 * 1000;

const QString kFrom = QStringLiteral("bench@example.test");
const QString kTo = QStringLiteral("reader@example.test");

// Lines of plain text, as a long report or log pasted into a mail.
QByteArray largeBody(qsizetype bytes)
{
    // The line is 72 bytes with its newline, and whole lines are appended until the size is
    // reached. The result can therefore run over by up to 71 bytes: 10,000,000 asked gives 138,889
    // lines or 10,000,008 bytes, and 1000 asked gives 14 lines or 1008 bytes.
    const QByteArray line = "The quick brown fox jumps over the lazy dog, and then it does so again.\n";
    QByteArray body;
    // One line of slack covers that overshoot, so the loop never has to reallocate.
    body.reserve(bytes + line.size());
    while (body.size() < bytes)
        body += line;
    return body;
}

} // namespace

QList<FigureRow> figureLargeTlsSend(const BenchOptions &options)
{
    const QString name = QStringLiteral("10 MB body over implicit TLS with a login, whole process");
    if (!QFileInfo(options.tavrinMail).isExecutable())
        return {FigureRow::error(name, QStringLiteral("tavrin-mail is missing at ") + options.tavrinMail)};
    TestCertificates certificates;
    if (!certificates.make())
        return {FigureRow::error(name, QStringLiteral("no test certificates: ") + certificates.why())};
    // An empty string means success here, and any other text is the reason for the error row. This
    // has to come before the first client runs, since both verify the server against the system's
    // store.
    if (const QString why = installIntoSystemStore(certificates.caFile()); !why.isEmpty())
        return {FigureRow::error(name, why)};
    SmtpSink sink;
    if (!sink.start())
        return {FigureRow::error(name, QStringLiteral("smtp-sink did not start: ") + sink.errorText())};
    // The sink has to be up first, because Dovecot is started with its port as the place to relay
    // to.
    SecureMailServer server(certificates, TestCertificates::Good);
    if (!server.start(sink.port()))
        return {FigureRow::error(name, QStringLiteral("Dovecot did not start: ") + server.why())};

    // The directory and all files in it, the two with the password included, are removed when this
    // goes out of scope, on each early return too.
    QTemporaryDir dir;
    const QByteArray body = largeBody(kBodyBytes);
    const QString bodyFile = dir.filePath(QStringLiteral("body"));
    const QString smallFile = dir.filePath(QStringLiteral("small"));
    const QString messageFile = dir.filePath(QStringLiteral("message"));
    const QString passwordFile = dir.filePath(QStringLiteral("password"));
    const QString netrcFile = dir.filePath(QStringLiteral("netrc"));
    // Only curl uploads this ready-made message. tavrin-mail is given the bare body as its input,
    // with the addresses and subject as arguments.
    QByteArray message = "From: " + kFrom.toUtf8() + "\r\nTo: " + kTo.toUtf8() + "\r\nSubject: Large\r\n\r\n" + body;
    // The headers already end in CRLF and the body lines in a bare LF. The first pass turns LF
    // into CRLF everywhere, which makes CR CR LF of the headers' ends, and the second pass folds
    // those back to CRLF.
    message.replace("\n", "\r\n").replace("\r\r\n", "\r\n");
    if (!writeOwnerOnlyFile(bodyFile, body) || !writeOwnerOnlyFile(smallFile, largeBody(1000))
        || !writeOwnerOnlyFile(messageFile, message)
        || !writeOwnerOnlyFile(passwordFile, SecureMailServer::password().toUtf8() + '\n')
        || !writeOwnerOnlyFile(netrcFile, QStringLiteral("machine %1 login %2 password %3\n")
                                     .arg(SecureMailServer::host(), SecureMailServer::user(), SecureMailServer::password())
                                     .toUtf8()))
        return {FigureRow::error(name, QStringLiteral("no temporary files"))};

    const QString port = QString::number(server.submissionsPort());
    // The large and the small send differ in their subject and in the input file each gets, so the
    // difference between them comes from the body and not from another login or option.
    const auto tavrinMail = [&](const QString &subject) {
        return QStringList{"send", "--server", SecureMailServer::host() + QLatin1Char(':') + port,
                           "--security", "tls", "--user", SecureMailServer::user(), "--password-file", passwordFile,
                           "--from", kFrom, "--to", kTo, "--subject", subject};
    };
    // curl looks the login up by host name, so the machine entry in the netrc file and the host in
    // this URL must stay the same.
    const QStringList curl{"-s", "-S", QStringLiteral("smtps://%1:%2").arg(SecureMailServer::host(), port),
                           "--netrc-file", netrcFile, "--mail-from", kFrom, "--mail-rcpt", kTo, "-T", messageFile};

    const int runs = options.repeats(7, 2);
    // The order of the entries matters: the results are read back below by position, 0 for the
    // large send, 1 for the small one and 2 for curl. Times and peaks start empty and grow
    // together, one of each per run.
    struct Program
    {
        QString label;
        QString path;
        QStringList arguments;
        QString input;
        std::vector<double> times = {};
        std::vector<double> peaks = {};
    } programs[] = {
        {QStringLiteral("tavrin-mail send"), options.tavrinMail, tavrinMail(QStringLiteral("Large")), bodyFile},
        {QStringLiteral("tavrin-mail send (small)"), options.tavrinMail, tavrinMail(QStringLiteral("Small")), smallFile},
        {QStringLiteral("curl"), QStringLiteral("curl"), curl, QString()},
    };
    for (int i = 0; i < runs; ++i) {
        // Taking turns, the first changing each run.
        for (int k = 0; k < 3; ++k) {
            // Run 0 goes 0, 1, 2, run 1 goes 1, 2, 0 and run 2 goes 2, 0, 1.
            Program &program = programs[(i + k) % 3];
            const WholeProcessRun run = runWholeProcess(program.path, program.arguments, program.input);
            // One failed run gives up the figure, so each median below rests on exactly the same
            // number of runs.
            if (!run.ok)
                return {FigureRow::error(name, program.label + QStringLiteral(": ") + run.why)};
            program.times.push_back(run.seconds);
            program.peaks.push_back(run.peakMegabytes);
        }
    }
    const std::vector<double> &tavrinTime = programs[0].times, &smallTime = programs[1].times,
                              &curlTime = programs[2].times;
    const std::vector<double> &tavrinPeak = programs[0].peaks, &smallPeak = programs[1].peaks,
                              &curlPeak = programs[2].peaks;
    const Spread t = Spread::of(tavrinTime), c = Spread::of(curlTime), smallSend = Spread::of(smallTime);
    const Spread peak = Spread::of(tavrinPeak), small = Spread::of(smallPeak), curlMemory = Spread::of(curlPeak);
    // The same unit as peakMegabytes is needed here, or the ratio to the body would be off.
    const double bodyMegabytes = double(kBodyBytes) / (1024.0 * 1024.0);
    // The small send carries the same start-up, TLS and login, so taking its peak away leaves what
    // the body adds. With a peak of 40 MB against 25 MB, the body costs 15 MB, about 1.57 times
    // its 9.5 MB and within the goal of 2.
    const double forTheBody = peak.median - small.median;
    const QString figure = QStringLiteral("%1 (%2 runs)").arg(name).arg(runs);
    // Both verdicts compare medians, so a single slow run does not decide them. If curl's median
    // is 0.50 s, tavrin-mail passes up to 0.65 s. The small send's time is printed beside it to
    // show how much is not due to the body.
    return {{figure + QStringLiteral(": time"),
             QStringLiteral("tavrin-mail send %1 s (1 kB send %2 s)").arg(t.median, 0, 'f', 2).arg(smallSend.median, 0, 'f', 2),
             QStringLiteral("curl %1 s").arg(c.median, 0, 'f', 2),
             QStringLiteral("%1 of curl").arg(ratioText(t.median / c.median)), QStringLiteral("<= 1.3x curl"),
             FigureRow::judge(t.median <= 1.3 * c.median)},
            {figure + QStringLiteral(": peak memory the body costs (peak RSS less a 1 kB send's)"),
             QStringLiteral("%1 MB (peak %2 MB, 1 kB send %3 MB)")
                 .arg(forTheBody, 0, 'f', 1)
                 .arg(peak.median, 0, 'f', 1)
                 .arg(small.median, 0, 'f', 1),
             QStringLiteral("body %1 MB; curl's whole peak %2 MB").arg(bodyMegabytes, 0, 'f', 1).arg(curlMemory.median, 0, 'f', 1),
             QStringLiteral("%1x the body").arg(forTheBody / bodyMegabytes, 0, 'f', 2), QStringLiteral("<= 2x the body"),
             FigureRow::judge(forTheBody <= 2 * bodyMegabytes)}};
}
