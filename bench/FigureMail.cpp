// The two mail jobs against real servers on loopback (a quiet smtp-sink,
// Dovecot), beside our raw blocking client and curl, and the CPU a wait uses
// while nothing comes. Every run is checked: a send whose result is not
// "Mail Sent", a check that does not count the three fixture messages, a
// baseline that failed, each makes its figure an error row.

#include "Figures.h"
#include "QtLoopFloor.h"
#include "RawFloor.h"
#include "Stats.h"
#include "Waiting.h"

#include "DovecotServer.h"
#include "FormControls.h"
#include "FreePort.h"
#include "frmChat.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QWindow>

#include <unistd.h>

#include <functional>
#include <optional>

namespace {

const QString kFrom = QStringLiteral("bench@example.test");
const QString kTo = QStringLiteral("reader@example.test");
const QString kSubject = QStringLiteral("Benchmark");
const QString kBody = QStringLiteral("One line of text.\nAnd a second one.");
const QString kUser = QStringLiteral("three");
// The check compares this as a prefix of the result box's text, and it is also the text shown when
// the box alone is timed.
const QString kThreeMessages = QStringLiteral("There are 3 messages on the server.");

// The window as a user fills it, shown or not, with each message box
// answered at once; lastMessage is what the latest box said.
struct MailWindow
{
    // Initialisation follows the order of the members, so window must stay declared before ui,
    // which is built on it.
    explicit MailWindow(const WindowSettings &settings, bool shown)
        : window(settings)
        , ui(window)
    {
        // The text is taken before the box is closed. Because the box is answered from inside the
        // signal, no run waits for a person, and the count tells press() that a result has come.
        QObject::connect(&window, &frmChat::messageShown, &window, [this](QMessageBox *box) {
            ++boxes;
            lastMessage = box->text();
            box->done(QMessageBox::Ok);
        });
        if (shown) {
            window.show();
            // A window can count as visible before the platform really shows it, hence the further
            // test for exposure. The wait gives up after 5 s and the result is not looked at, so
            // the bench goes on either way.
            runUntil([this] { return window.isVisible() && window.windowHandle() && window.windowHandle()->isExposed(); },
                     5000);
        }
    }

    // Presses the button and runs the event loop until the result box has
    // opened (and been answered). The box's text, or nothing on a timeout.
    std::optional<QString> press(QPushButton *button, int limitMs = 20000)
    {
        lastMessage.clear();
        // The count is taken before the click, so a box that opens during click() itself is
        // noticed too. Comparing counts and not texts matters because good runs give the same text
        // again and again: with 4 boxes so far, the wait ends at the fifth.
        const int before = boxes;
        button->click();
        if (!runUntil([&] { return boxes > before; }, limitMs))
            return std::nullopt;
        // This can be an empty string if the box had no text, which is different from the nullopt
        // of a timeout.
        return lastMessage;
    }

    frmChat window;
    FormControls ui;
    int boxes = 0;
    QString lastMessage;
};

WindowSettings quietSettings(quint16 smtpPort)
{
    WindowSettings settings;
    settings.smtpPort = smtpPort;
    // An empty function in place of the beep, so that no sound is made or measured.
    settings.beep = [] {};
    return settings;
}

void fillSend(MailWindow &w)
{
    // Only the address is filled in here. The SMTP port comes from the settings the window was
    // built with.
    w.ui.txtEmailServer->setText(QStringLiteral("127.0.0.1"));
    w.ui.txtFromEmailAddress->setText(kFrom);
    w.ui.txtToEmailAddress->setText(kTo);
    w.ui.txtEmailSubject->setText(kSubject);
    w.ui.txtEmailBodyOfMessage->setPlainText(kBody);
}

// A series of samples and how many runs failed their success check.
struct Series
{
    // Holds values of passed runs only. A caller either adds a sample or calls fail() for a run,
    // so when failures is 0 after the counted rounds there is one sample per round and the spread
    // has something to work on.
    std::vector<double> samples;
    int failures = 0;
    QString firstFailure;

    void fail(const QString &why)
    {
        // The old value of the counter is tested, so the reason is kept for the first failure and
        // later ones only add to the count.
        if (failures++ == 0)
            firstFailure = why;
    }
    Spread spread() const { return Spread::of(samples); }
    QString failureText(const QString &who) const
    {
        return QStringLiteral("%1 failed %2 runs (first: %3)").arg(who).arg(failures).arg(firstFailure);
    }
};

struct ProcessResult
{
    bool ok = false;
    double wall = 0;
    QByteArray out;
    QString why;
};

// Runs a whole process to its end; ok when it exited 0.
ProcessResult runProcess(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    ProcessResult result;
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    // start() returns before the program runs. What is written next is buffered by QProcess and
    // goes out while waitForFinished() drives the process, so the start-up is inside the timed
    // span.
    process.start(program, arguments);
    // Standard input is the body for a send, and ends at once otherwise.
    process.write(input);
    // The channel closes once the buffered input has been written. Without this a program that
    // reads its standard input to the end would never finish.
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(30000);
    // Read before the clean-up and before the output is collected, so neither is part of the wall
    // time.
    result.wall = seconds(clock);
    endProcess(process);
    result.out = process.readAllStandardOutput();
    // All three are needed: the process ended within 30 s, it was not ended by a crash, and it
    // returned 0.
    result.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!result.ok) {
        // An exit code means something only for a process that finished, so a timeout or a program
        // that could not be started is reported as -1. The error text is cut to 200 bytes to keep
        // the row readable.
        const QByteArray err = process.readAllStandardError().trimmed();
        result.why = QStringLiteral("%1 exit %2: %3")
                         .arg(QFileInfo(program).fileName())
                         .arg(finished ? process.exitCode() : -1)
                         .arg(QString::fromLocal8Bit(err.left(200)));
    }
    return result;
}

// smtp-sink as a quiet server: no log and no dump files, so the figure is
// the clients' own cost (the test suite's sink logs every command to us).
class QuietSink
{
public:
    bool start()
    {
        m_port = freeLoopbackPort();
        QStringList arguments;
        // smtp-sink insists on a user to switch to when it is started as root, so without this the
        // bench would fail in a container that runs as root.
        if (geteuid() == 0)
            arguments << QStringLiteral("-u") << QStringLiteral("nobody");
        // The last argument is the listen backlog, the number of connections that may queue.
        arguments << QStringLiteral("127.0.0.1:%1").arg(m_port) << QStringLiteral("10");
        m_process.start(QStringLiteral("/usr/sbin/smtp-sink"), arguments);
        if (!m_process.waitForStarted(5000))
            return false;
        // A started process is not yet a listening one. Connecting until it works, 100 ms at most
        // for each try and 5 s in all, keeps the first timed send from being refused. Each probe
        // socket is closed again when the lambda returns.
        return runUntil(
            [this] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, m_port);
                return socket.waitForConnected(100);
            },
            5000);
    }
    ~QuietSink()
    {
        // Waiting after the kill lets the process be reaped before QProcess is destroyed, which
        // would otherwise complain that it is still running.
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    // Stays 0 until start() has picked a port, so port() is of use only after that.
    quint16 m_port = 0;
};

QByteArray composedForBaselines()
{
    // The message the baselines send, with the body's LF turned into CRLF and a last CRLF added.
    // All four texts go into one arg() call, which fills the places in a single pass, so a percent
    // sign in one text cannot be taken for a place. The body is copied first because replace()
    // works in place.
    return QStringLiteral("From: %1\r\nTo: %2\r\nSubject: %3\r\n\r\n%4\r\n")
        .arg(kFrom, kTo, kSubject, QString(kBody).replace(QLatin1Char('\n'), QStringLiteral("\r\n")))
        .toUtf8();
}

// Gives curl's own total for the transfer, which leaves out the start of the process, so that it
// can stand beside the in-process clients. On nullopt the reason is in why; on success why is left
// as it was.
std::optional<double> curlTransferTime(const QStringList &arguments, QString &why)
{
    const ProcessResult run = runProcess(QStringLiteral("curl"),
                                         QStringList{QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-w"),
                                                     QStringLiteral("%{time_total}")}
                                             + arguments);
    if (!run.ok) {
        why = run.why;
        return std::nullopt;
    }
    bool number = false;
    // The time is printed after the transfer, so only the last line of the output is read. The
    // flag tells a real 0 from text that is no number.
    const double time = run.out.trimmed().split('\n').last().toDouble(&number);
    if (!number) {
        why = QStringLiteral("curl printed no time");
        return std::nullopt;
    }
    return time;
}

// A file only we can read, for a password that must stay off command lines.
bool writePrivateFile(QTemporaryFile &file, const QByteArray &content)
{
    if (!file.open())
        return false;
    // The permissions are narrowed before the content is written, so the password is never in a
    // file others could open.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(content);
    // Another process opens the file by its name while it is still open here. Without the flush
    // the content could still sit in our buffer and that process would read an empty file. The
    // file disappears with the QTemporaryFile, which must therefore outlive the runs.
    file.flush();
    return true;
}

// One run of a client, timed: its wall time and this process's CPU.
template<typename Result>
struct Timed
{
    // What the callable returned, kept so that the caller can check the run before it uses the
    // numbers.
    Result result;
    double wall = 0;
    double cpu = 0;
};

template<typename Run>
auto timed(const Run &run) -> Timed<decltype(run())>
{
    // The clock starts before the first CPU reading and is read after the last, so the wall time
    // spans the CPU time. The callable has to return a value, since its result is stored in a
    // member.
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = cpuSeconds();
    auto result = run();
    const double cpu = cpuSeconds() - cpuBefore;
    return {std::move(result), seconds(clock), cpu};
}

// bench/run builds tavrin-mail with the bench: without it the figure is an
// error, never a row left blank.
std::optional<FigureRow> tavrinMailMissing(const QString &figure, const BenchOptions &options)
{
    // Mind the sense: nullopt means the program is there, and a value is the error row to return.
    if (QFileInfo(options.tavrinMail).isExecutable())
        return std::nullopt;
    return FigureRow::error(figure, QStringLiteral("tavrin-mail not found at ") + options.tavrinMail);
}

} // namespace

QList<FigureRow> figureSmtpSend(const BenchOptions &options)
{
    const QString name = QStringLiteral("SMTP send into smtp-sink, in process");
    QuietSink sink;
    if (!sink.start())
        return {FigureRow::error(name, QStringLiteral("smtp-sink did not start"))};

    // Both windows are made once and used for every round, so the figures show a window already
    // running and leave out the cost of building one. Each is bound to the sink's port here, which
    // is why the sink is started first.
    MailWindow hidden(quietSettings(sink.port()), false);
    MailWindow shown(quietSettings(sink.port()), true);
    fillSend(hidden);
    fillSend(shown);

    const QByteArray data = composedForBaselines();
    QTemporaryFile message;
    if (!writePrivateFile(message, data))
        return {FigureRow::error(name, QStringLiteral("no temporary file"))};
    const QString url = QStringLiteral("smtp://127.0.0.1:%1").arg(sink.port());

    // The process's CPU per send beside the wall time: on a shared machine
    // the wall time also holds the waits for a core.
    std::vector<double> hiddenCpu, shownCpu, rawCpu;
    // Times one press of the send button up to the answered result box. A sample is kept only when
    // the box says "Mail Sent", and a CPU value is added only along with a wall value, so the two
    // lists match run for run. Warm-up rounds pass a scratch series and a null pointer, which
    // drops their times and their failures alike.
    const auto sendBy = [](MailWindow &w, Series &into, std::vector<double> *cpuInto) {
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = cpuSeconds();
        const std::optional<QString> result = w.press(w.ui.cmdSendMail);
        const double cpu = cpuSeconds() - cpuBefore;
        const double elapsed = seconds(clock);
        if (!result) {
            into.fail(QStringLiteral("no result box"));
        } else if (*result != QLatin1String("Mail Sent")) {
            into.fail(*result);
        } else {
            into.samples.push_back(elapsed);
            if (cpuInto)
                cpuInto->push_back(cpu);
        }
    };

    // Each round times the in-process clients in turn, so drift on a shared
    // machine hits them alike; the first rounds warm the caches and are not
    // counted. curl has rounds of its own after them: a process started
    // between two in-process sends evicts their caches (measured: the send
    // after it took twice the CPU).
    const int warm = 5;
    const int runs = options.repeats(200, 20);
    Series hiddenTimes, shownTimes, rawTimes, loopTimes, curlTimes;
    std::vector<double> loopCpu;
    // The counterpart of sendBy for the plain clients, which report success as a bool. As there, a
    // failed run adds neither a wall nor a CPU sample.
    const auto timeFloor = [](const std::function<bool()> &send, Series &into, std::vector<double> *cpuInto,
                              const QString &failure) {
        const auto run = timed(send);
        if (!run.result) {
            into.fail(failure);
            return;
        }
        into.samples.push_back(run.wall);
        if (cpuInto)
            cpuInto->push_back(run.cpu);
    };
    // With 200 runs this makes 205 rounds, and rounds 0 to 4 are the warm-up.
    for (int i = 0; i < warm + runs; ++i) {
        Series scratch;
        const bool counted = i >= warm;
        // Built anew in each round because the lambdas hold references to this round's scratch and
        // counted.
        const std::function<void()> clients[] = {
            [&] { sendBy(hidden, counted ? hiddenTimes : scratch, counted ? &hiddenCpu : nullptr); },
            [&] { sendBy(shown, counted ? shownTimes : scratch, counted ? &shownCpu : nullptr); },
            [&] {
                timeFloor([&] { return RawFloor::smtpSend(sink.port(), kFrom.toStdString(), kTo.toStdString(),
                                                          data.toStdString()); },
                          counted ? rawTimes : scratch, counted ? &rawCpu : nullptr,
                          QStringLiteral("no 250 after the data"));
            },
            [&] {
                timeFloor([&] { return QtLoopFloor::smtpSend(sink.port(), kFrom.toUtf8(), kTo.toUtf8(), data); },
                          counted ? loopTimes : scratch, counted ? &loopCpu : nullptr,
                          QStringLiteral("no 250 after the data"));
            },
        };
        // The order turns each round, so none always follows the same one.
        for (int k = 0; k < 4; ++k)
            clients[(i + k) % 4]();
    }
    for (int i = 0; i < warm + runs; ++i) {
        Series scratch;
        QString why;
        // This is the transfer time curl reports, not the wall time of its process.
        const std::optional<double> curl =
            curlTransferTime({url, QStringLiteral("--mail-from"), kFrom, QStringLiteral("--mail-rcpt"), kTo,
                              QStringLiteral("-T"), message.fileName()},
                             why);
        Series &into = i >= warm ? curlTimes : scratch;
        curl ? into.samples.push_back(*curl) : into.fail(why);
    }

    // A baseline that failed even once spoils both rows, because each divides by the baselines'
    // medians. Failures of the windows are judged later, row by row, so a failure in the hidden
    // window still leaves a figure for the shown one.
    for (const auto &[series, who] : {std::pair{&rawTimes, "raw client"}, std::pair{&loopTimes, "Qt event loop client"},
                                      std::pair{&curlTimes, "curl"}}) {
        if (series->failures)
            return {FigureRow::error(name, series->failureText(QLatin1String(who)))};
    }
    // Reached only when no baseline failed, so each of these series has one sample per counted
    // round.
    const Spread raw = rawTimes.spread(), loop = loopTimes.spread(), curl = curlTimes.spread();
    const QString baseline =
        QStringLiteral("raw blocking client %1 (CPU %2); a bare QTcpSocket in Qt's event loop %3 (CPU %4); "
                       "curl's own transfer time %5")
            .arg(spreadText(raw), spreadText(Spread::of(rawCpu)), spreadText(loop), spreadText(Spread::of(loopCpu)),
                 spreadText(curl));
    // No goal: one was once set against the raw blocking client, but every
    // job here must wait in Qt's event loop, whose own wake-ups (the bare
    // QTcpSocket beside it) are the honest floor, and the gap left is a
    // fraction of a millisecond nobody can feel. The figures stay as
    // information.
    const auto row = [&](const QString &which, const Series &series, const std::vector<double> &cpu) {
        const QString figure = QStringLiteral("%1, window %2 (%3 sends)").arg(name, which).arg(runs);
        if (series.failures)
            return FigureRow::error(figure, series.failureText(QStringLiteral("Tavrin")));
        const Spread t = series.spread();
        return FigureRow{figure,
                         QStringLiteral("%1 (CPU %2)").arg(spreadText(t), spreadText(Spread::of(cpu))),
                         baseline,
                         QStringLiteral("%1 of raw; %2 of the event-loop client; %3 of curl's transfer")
                             .arg(ratioText(t.median / raw.median), ratioText(t.median / loop.median),
                                  ratioText(t.median / curl.median)),
                         QStringLiteral("-"), FigureRow::Verdict::NoGoal};
    };
    return {row(QStringLiteral("hidden"), hiddenTimes, hiddenCpu), row(QStringLiteral("shown"), shownTimes, shownCpu)};
}

// Whole processes, start-up included: what a script that sends one mail
// waits for.
QList<FigureRow> figureSendProcess(const BenchOptions &options)
{
    const QString name = QStringLiteral("SMTP send, whole process");
    if (const auto missing = tavrinMailMissing(name, options))
        return {*missing};
    QuietSink sink;
    if (!sink.start())
        return {FigureRow::error(name, QStringLiteral("smtp-sink did not start"))};
    const QByteArray data = composedForBaselines();
    QTemporaryFile message;
    if (!writePrivateFile(message, data))
        return {FigureRow::error(name, QStringLiteral("no temporary file"))};
    const QString server = QStringLiteral("127.0.0.1:%1").arg(sink.port());
    const QString url = QStringLiteral("smtp://") + server;
    // Empty when swaks is not installed. It is an extra baseline, so its absence shows in the text
    // and is no error.
    const QString swaks = QStandardPaths::findExecutable(QStringLiteral("swaks"));

    const int runs = options.repeats(50, 5);
    Series tavrin, curl, swaksTimes;
    // The programs take turns, the first changing each run.
    const std::function<void()> programs[] = {
        [&] {
            // The body goes in through standard input, and the time counts from the start of the
            // process to its end.
            const ProcessResult run = runProcess(
                options.tavrinMail,
                {QStringLiteral("send"), QStringLiteral("--server"), server, QStringLiteral("--from"), kFrom,
                 QStringLiteral("--to"), kTo, QStringLiteral("--subject"), kSubject, QStringLiteral("--security"),
                 QStringLiteral("none")},
                kBody.toUtf8());
            // An exit code of 0 is not enough: the program must also have printed exactly "Mail
            // Sent", apart from white space around it.
            if (!run.ok)
                tavrin.fail(run.why);
            else if (run.out.trimmed() != "Mail Sent")
                tavrin.fail(QStringLiteral("said: ") + QString::fromUtf8(run.out.trimmed().left(200)));
            else
                tavrin.samples.push_back(run.wall);
        },
        [&] {
            // Here the wall time of the process is used and not curl's own transfer time, so that
            // start-up counts on both sides.
            const ProcessResult curlRun = runProcess(
                QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-S"), url, QStringLiteral("--mail-from"),
                                         kFrom, QStringLiteral("--mail-rcpt"), kTo, QStringLiteral("-T"),
                                         message.fileName()});
            curlRun.ok ? curl.samples.push_back(curlRun.wall) : curl.fail(curlRun.why);
        },
        [&] {
            // A missing swaks leaves its turn empty and adds neither a sample nor a failure, so
            // the check for its failures below passes.
            if (swaks.isEmpty())
                return;
            const ProcessResult run = runProcess(
                swaks, {QStringLiteral("--server"), server, QStringLiteral("--from"), kFrom, QStringLiteral("--to"), kTo,
                        QStringLiteral("--helo"), QStringLiteral("bench.example.test"), QStringLiteral("--header"),
                        QStringLiteral("Subject: ") + kSubject, QStringLiteral("--body"), kBody,
                        QStringLiteral("--silent"), QStringLiteral("2")});
            run.ok ? swaksTimes.samples.push_back(run.wall) : swaksTimes.fail(run.why);
        },
    };
    for (int i = 0; i < runs; ++i) {
        // Run 1 starts with curl, then swaks, then tavrin-mail. When swaks is missing its turn
        // simply costs no time.
        for (int k = 0; k < 3; ++k)
            programs[(i + k) % 3]();
    }
    const QString figure = QStringLiteral("%1 (%2 runs)").arg(name).arg(runs);
    // The baselines are checked before tavrin-mail, so when several have failed, the row names
    // curl first and then swaks.
    if (curl.failures)
        return {FigureRow::error(figure, curl.failureText(QStringLiteral("curl")))};
    if (swaksTimes.failures)
        return {FigureRow::error(figure, swaksTimes.failureText(QStringLiteral("swaks")))};
    const Spread c = curl.spread();
    // The spread of swaks is taken only if it is installed; otherwise its series is empty.
    const QString baseline = QStringLiteral("curl %1; swaks %2")
                                 .arg(spreadText(c), swaks.isEmpty() ? QStringLiteral("not installed")
                                                                     : spreadText(swaksTimes.spread()));
    if (tavrin.failures)
        return {FigureRow::error(figure, tavrin.failureText(QStringLiteral("tavrin-mail send")))};
    const Spread t = tavrin.spread();
    // There is no margin in this goal: the medians themselves are compared, and equal ones pass.
    return {{figure, QStringLiteral("tavrin-mail send ") + spreadText(t), baseline,
             QStringLiteral("%1 of curl").arg(ratioText(t.median / c.median)), QStringLiteral("<= curl"),
             FigureRow::judge(t.median <= c.median)}};
}

QList<FigureRow> figurePop3Check(const BenchOptions &options)
{
    const QString name = QStringLiteral("POP3 check of 3 messages in Dovecot, in process, window hidden");
    DovecotServer dovecot;
    if (!dovecot.start())
        return {FigureRow::error(name, QStringLiteral("Dovecot did not start: ") + dovecot.why())};

    // The 25 only fills the SMTP setting. This window is never asked to send, and the POP3 port
    // goes in through its own field below.
    MailWindow w(quietSettings(25), false);
    w.ui.txtServer->setText(QStringLiteral("127.0.0.1"));
    w.ui.txtPOP3Port->setText(dovecot.portText());
    w.ui.txtUser->setText(kUser);
    w.ui.txtPassword->setText(DovecotServer::password());
    // Converted once before the loop, so this conversion is not part of the raw client's time.
    const std::string password = DovecotServer::password().toStdString();

    const int warm = 5;
    const int runs = options.repeats(200, 20);
    // Failures are noted only in the three CPU series. The wall series gets its sample in the same
    // step as the CPU one, so the pair always has the same length and checking the CPU series
    // covers both.
    Series tavrinCpu, tavrinWall, rawCpu, rawWall, loopCpu, loopWall;
    for (int i = 0; i < warm + runs; ++i) {
        const bool counted = i >= warm;
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = cpuSeconds();
        const std::optional<QString> result = w.press(w.ui.cmdCheckEmail);
        const double cpu = cpuSeconds() - cpuBefore;
        const double wall = seconds(clock);
        // A warm-up check is made in full, but neither its time nor its failure is kept.
        if (counted) {
            // The text is compared as a prefix, so the box may go on after the count. A wrong
            // count or an error message fails the run and is quoted as the reason.
            if (!result) {
                tavrinCpu.fail(QStringLiteral("no result box"));
            } else if (!result->startsWith(kThreeMessages)) {
                tavrinCpu.fail(*result);
            } else {
                tavrinCpu.samples.push_back(cpu);
                tavrinWall.samples.push_back(wall);
            }
        }

        // The two floors, timed the same way.
        const auto timeFloor = [&](Series &cpuInto, Series &wallInto, const std::function<long()> &check) {
            // The check runs in warm-up rounds as well, before the test of counted, so that the
            // floors are warmed just as the window is.
            const auto run = timed(check);
            if (!counted)
                return;
            // The clients return the number of messages, and anything but the 3 in the mailbox
            // fails the run. That keeps a login that broke off early from passing as a fast check.
            if (run.result != 3) {
                cpuInto.fail(QStringLiteral("counted %1").arg(run.result));
                return;
            }
            cpuInto.samples.push_back(run.cpu);
            wallInto.samples.push_back(run.wall);
        };
        timeFloor(rawCpu, rawWall, [&] { return RawFloor::pop3Stat(dovecot.port(), kUser.toStdString(), password); });
        timeFloor(loopCpu, loopWall, [&] {
            return QtLoopFloor::pop3Stat(dovecot.port(), kUser.toUtf8(), DovecotServer::password().toUtf8());
        });
    }
    const QString cpuFigure = QStringLiteral("%1: CPU per check (%2 checks)").arg(name).arg(runs);
    const QString wallFigure = QStringLiteral("%1: wall time per check (%2 checks)").arg(name).arg(runs);
    // One failure anywhere replaces both rows by the same reason, since each row sets Tavrin
    // beside a baseline. If several failed, Tavrin is named first, then the raw client, then the
    // Qt one.
    if (tavrinCpu.failures || rawCpu.failures || loopCpu.failures) {
        const QString why = tavrinCpu.failures ? tavrinCpu.failureText(QStringLiteral("Tavrin"))
                            : rawCpu.failures  ? rawCpu.failureText(QStringLiteral("raw client"))
                                               : loopCpu.failureText(QStringLiteral("Qt event loop client"));
        return {FigureRow::error(cpuFigure, why), FigureRow::error(wallFigure, why)};
    }
    // What the result box alone costs, opened and answered as above: part
    // of every check and send figure.
    std::vector<double> boxCpu;
    for (int i = 0; i < runs; ++i) {
        const double before = cpuSeconds();
        // The handler set up in MailWindow answers this box too, so the loop does not stop for
        // input.
        w.window.showMessage(kThreeMessages);
        // Objects given to deleteLater() go only when an event loop gets to them, and none is run
        // by this loop itself. Sending these events by hand puts the cost of deleting a box into
        // its own sample and keeps boxes from piling up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        boxCpu.push_back(cpuSeconds() - before);
    }
    const Spread tc = tavrinCpu.spread(), rc = rawCpu.spread(), tw = tavrinWall.spread(), rw = rawWall.spread();
    const Spread lc = loopCpu.spread();
    // The first row compares CPU time, where waiting for Dovecot does not count. The second is
    // wall time, which does hold the server's login, and so it says less about the client.
    return {{cpuFigure, spreadText(tc),
             QStringLiteral("raw blocking client %1; a bare QTcpSocket in Qt's event loop %2")
                 .arg(spreadText(rc), spreadText(lc)),
             QStringLiteral("%1 of raw; %2 of the event-loop client")
                 .arg(ratioText(tc.median / rc.median), ratioText(tc.median / lc.median)),
             // Information only, as the send's in-process figures above.
             QStringLiteral("-"), FigureRow::Verdict::NoGoal},
            {wallFigure, spreadText(tw), QStringLiteral("raw client ") + spreadText(rw),
             QStringLiteral("%1 of raw").arg(ratioText(tw.median / rw.median)), QStringLiteral("- (Dovecot's login)"),
             FigureRow::Verdict::NoGoal},
            {QStringLiteral("Of which: the result box alone, opened and answered, CPU (%1 boxes)").arg(runs),
             spreadText(Spread::of(boxCpu)), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
             FigureRow::Verdict::NoGoal}};
}

QList<FigureRow> figureCheckProcess(const BenchOptions &options)
{
    const QString name = QStringLiteral("POP3 check, whole process");
    if (const auto missing = tavrinMailMissing(name, options))
        return {*missing};
    DovecotServer dovecot;
    if (!dovecot.start())
        return {FigureRow::error(name, QStringLiteral("Dovecot did not start: ") + dovecot.why())};
    // Passwords go through files only we can read, never a command line.
    QTemporaryFile netrc, passwordFile;
    // curl takes its login from the netrc file, whose machine entry must match the host in the
    // URL, while tavrin-mail reads the password alone from the second file. Both must live until
    // the last run, as the programs open them by name each time.
    if (!writePrivateFile(netrc, QStringLiteral("machine 127.0.0.1 login %1 password %2\n")
                                     .arg(kUser, DovecotServer::password())
                                     .toUtf8())
        || !writePrivateFile(passwordFile, DovecotServer::password().toUtf8() + '\n'))
        return {FigureRow::error(name, QStringLiteral("no temporary file"))};
    const QString url = QStringLiteral("pop3://127.0.0.1:%1/").arg(dovecot.port());

    const int runs = options.repeats(50, 5);
    Series tavrin, curl;
    // The programs take turns, the first changing each run.
    const std::function<void()> programs[] = {
        [&] {
            // Each run is a new process with its own connection and login, so nothing is carried
            // over from one check to the next.
            const ProcessResult run = runProcess(
                options.tavrinMail,
                {QStringLiteral("check"), QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                 dovecot.portText(), QStringLiteral("--security"), QStringLiteral("none"), QStringLiteral("--user"), kUser,
                 QStringLiteral("--password-file"), passwordFile.fileName()});
            // The command line words its answer differently from the window, so kThreeMessages
            // cannot be used here. The count at the start of the output is what proves that the
            // mailbox was really read.
            if (!run.ok)
                tavrin.fail(run.why);
            else if (!run.out.startsWith("3 messages, "))
                tavrin.fail(QStringLiteral("said: ") + QString::fromUtf8(run.out.trimmed().left(200)));
            else
                tavrin.samples.push_back(run.wall);
        },
        [&] {
            // STAT takes the place of the LIST curl would send. Its answer is a single line, and
            // -I tells curl not to wait for the multi-line listing that would normally follow.
            const ProcessResult curlRun = runProcess(
                QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("--netrc-file"),
                                         netrc.fileName(), url, QStringLiteral("-X"), QStringLiteral("STAT"),
                                         QStringLiteral("-I")});
            // curl is judged by its exit code alone, as the count is not read from its output.
            curlRun.ok ? curl.samples.push_back(curlRun.wall) : curl.fail(curlRun.why);
        },
    };
    // With two programs the turns simply alternate: tavrin-mail goes first in even runs and curl
    // in odd ones.
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k)
            programs[(i + k) % 2]();
    }
    const QString figure = QStringLiteral("%1 (%2 runs)").arg(name).arg(runs);
    if (curl.failures)
        return {FigureRow::error(figure, curl.failureText(QStringLiteral("curl")))};
    const Spread c = curl.spread();
    const QString baseline = QStringLiteral("curl ") + spreadText(c);
    if (tavrin.failures)
        return {FigureRow::error(figure, tavrin.failureText(QStringLiteral("tavrin-mail check")))};
    // Past this point neither series has a failure, so both medians are taken over the same number
    // of runs.
    const Spread t = tavrin.spread();
    return {{figure, QStringLiteral("tavrin-mail check ") + spreadText(t), baseline,
             QStringLiteral("%1 of curl").arg(ratioText(t.median / c.median)), QStringLiteral("-"),
             FigureRow::Verdict::NoGoal}};
}

QList<FigureRow> figureWaitCpu(const BenchOptions &options)
{
    const QString name = QStringLiteral("CPU while a send waits for a silent SMTP server");
    // A server that accepts and never says a word.
    QTcpServer silent;
    // Port 0 lets the system pick a free one, which is read back with serverPort() for the
    // window's settings.
    if (!silent.listen(QHostAddress::LocalHost, 0))
        return {FigureRow::error(name, QStringLiteral("cannot listen"))};
    // Keeps the accepted connections for the test below that the send really got through. The
    // sockets belong to the server object, which deletes them, so they are not deleted here.
    QList<QTcpSocket *> held;
    // Runs inside the event loop that press() drives, in this same process, so the little CPU that
    // accepting takes is counted with the send's. Nothing is ever written to the socket, which
    // leaves the client waiting for a greeting.
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held << silent.nextPendingConnection(); });

    WindowSettings settings = quietSettings(silent.serverPort());
    const int limitMs = options.quick ? 2000 : 5000;
    // The limit sets how long the wait lasts, and with it the wall time the CPU is divided by.
    settings.smtpReplyLimit = std::chrono::milliseconds(limitMs);
    MailWindow w(settings, false);
    fillSend(w);

    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = cpuSeconds();
    // The extra 10 s make sure that it is the send's own reply limit that ends the wait. With a
    // limit of 5 s press() gives up only after 15 s, and then there is no box at all.
    const std::optional<QString> result = w.press(w.ui.cmdSendMail, limitMs + 10000);
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = seconds(clock);
    const QString figure = QStringLiteral("%1 (reply limit %2 s)").arg(name).arg(limitMs / 1000);
    if (!result)
        return {FigureRow::error(figure, QStringLiteral("no result box"))};
    // A low CPU figure is worth something only if there was a wait. So the send must not claim
    // success, at least 90 % of the limit must have passed, 4.5 s of 5 s, and a connection must
    // have reached the server. A send refused at once would fail the second test.
    if (*result == QLatin1String("Mail Sent") || wall < 0.9 * limitMs / 1000.0 || held.isEmpty())
        return {FigureRow::error(figure, QStringLiteral("the send did not wait: ") + *result)};
    // Both are in seconds, so this is a plain fraction. 5 ms of CPU over a wait of 5 s gives
    // 0.001, printed as 0.100 %, while the goal of 1 % would allow just under 50 ms.
    const double ratio = cpu / wall;
    return {{figure, QStringLiteral("%1 ms CPU").arg(cpu * 1000, 0, 'f', 1),
             QStringLiteral("%1 ms wall").arg(wall * 1000, 0, 'f', 0), QStringLiteral("%1 %").arg(ratio * 100, 0, 'f', 3),
             QStringLiteral("< 1 % of wall"), FigureRow::judge(ratio < 0.01)}};
}
