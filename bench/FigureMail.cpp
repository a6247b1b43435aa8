// The two mail jobs against real servers on loopback, beside curl and a
// raw-socket client of ours, and the CPU a wait uses while nothing comes.

#include "Figures.h"
#include "RawFloor.h"
#include "Stats.h"

#include "DovecotServer.h"
#include "frmChat.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>

#include <unistd.h>

#include <sys/resource.h>

#include <functional>

namespace {

const QString kFrom = QStringLiteral("bench@example.test");
const QString kTo = QStringLiteral("reader@example.test");
const QString kSubject = QStringLiteral("Benchmark");
const QString kBody = QStringLiteral("One line of text.\r\nAnd a second one.");

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The window as a user fills it, with the message boxes answered at once.
struct QuietWindow
{
    frmChat window;
    int messages = 0;
    QString lastMessage;
    QuietWindow()
    {
        QObject::connect(&window, &frmChat::messageShown, &window, [this](QMessageBox *box) {
            ++messages;
            lastMessage = box->text();
            box->done(QMessageBox::Ok);
        });
        window.beepSeam = [] {};
    }
};

bool curlRun(const QStringList &arguments)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    return curl.waitForFinished(20000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
}

// Times Tavrin, curl and our raw client in turn, so drift on a noisy machine
// hits all three alike. Each client returns false when its job failed.
FigureRow compareClients(const QString &figure, int runs, const std::function<bool()> &tavrinOnce,
                         const std::function<bool()> &curlOnce, const std::function<bool()> &rawOnce)
{
    std::vector<double> tavrin, curl, raw;
    int failures = 0;
    const auto timed = [&failures](const std::function<bool()> &job, std::vector<double> &into) {
        QElapsedTimer clock;
        clock.start();
        if (!job())
            ++failures;
        into.push_back(seconds(clock));
    };
    for (int i = 0; i < runs; ++i) {
        timed(tavrinOnce, tavrin);
        timed(curlOnce, curl);
        timed(rawOnce, raw);
    }
    const double t = median(tavrin), c = median(curl), r = median(raw);
    FigureRow row{QStringLiteral("%1 (median of %2)").arg(figure).arg(runs), ms(t),
                  QStringLiteral("curl %1; raw client %2").arg(ms(c), ms(r)),
                  QStringLiteral("%1 of curl; %2 of raw").arg(ratioText(t / c), ratioText(t / r)),
                  QStringLiteral("<= curl and <= 1.5x raw"), t <= c && t <= 1.5 * r};
    if (failures) {
        row.met = false;
        row.tavrin += QStringLiteral(" (%1 failed runs!)").arg(failures);
    }
    return row;
}

} // namespace

// smtp-sink as a quiet server: no log and no dump files, so the figure is
// the clients' own cost (the test suite's sink logs every command to us).
class QuietSink
{
public:
    bool start()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        QStringList arguments;
        if (geteuid() == 0)
            arguments << QStringLiteral("-u") << QStringLiteral("nobody");
        arguments << QStringLiteral("127.0.0.1:%1").arg(m_port) << QStringLiteral("10");
        m_process.start(QStringLiteral("/usr/sbin/smtp-sink"), arguments);
        for (int i = 0; i < 100; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(100))
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    ~QuietSink()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

QList<FigureRow> figureSmtpSend(const BenchOptions &options)
{
    QuietSink sink;
    if (!sink.start())
        return {{QStringLiteral("SMTP send"), QStringLiteral("smtp-sink did not start"), {}, {}, {}, false}};

    QuietWindow quiet;
    frmChat &w = quiet.window;
    w.SmtpPort = sink.port();
    w.txtEmailServer->setText(QStringLiteral("127.0.0.1"));
    w.txtFromEmailAddress->setText(kFrom);
    w.txtToEmailAddress->setText(kTo);
    w.txtEmailSubject->setText(kSubject);
    w.txtEmailBodyOfMessage->setPlainText(kBody);

    const QByteArray data =
        QStringLiteral("From: %1\r\nTo: %2\r\nSubject: %3\r\n\r\n%4\r\n").arg(kFrom, kTo, kSubject, kBody).toUtf8();
    QTemporaryFile message;
    message.open();
    message.write(data);
    message.flush();
    const QString url = QStringLiteral("smtp://127.0.0.1:%1").arg(sink.port());

    return {compareClients(
        QStringLiteral("SMTP send into smtp-sink, per message"), options.repeats(200, 20),
        [&] {
            w.cmdSendMail_Click();
            return quiet.lastMessage == QLatin1String("Mail Sent");
        },
        [&] {
            return curlRun({QStringLiteral("-s"), url, QStringLiteral("--mail-from"), kFrom,
                            QStringLiteral("--mail-rcpt"), kTo, QStringLiteral("-T"), message.fileName()});
        },
        [&] { return RawFloor::smtpSend(sink.port(), kFrom.toStdString(), kTo.toStdString(), data.toStdString()); })};
}

QList<FigureRow> figurePop3Check(const BenchOptions &options)
{
    DovecotServer dovecot;
    if (!dovecot.start())
        return {{QStringLiteral("POP3 check"), QStringLiteral("Dovecot did not start: ") + dovecot.why(), {}, {}, {}, false}};

    QuietWindow quiet;
    frmChat &w = quiet.window;
    w.txtServer->setText(QStringLiteral("127.0.0.1"));
    w.txtPOP3Port->setText(dovecot.portText());
    w.txtUser->setText(QStringLiteral("three"));
    w.txtPassword->setText(DovecotServer::password);
    const QString url = QStringLiteral("pop3://127.0.0.1:%1/").arg(dovecot.port());
    const QString credentials = QStringLiteral("three:") + DovecotServer::password;

    return {compareClients(
        QStringLiteral("POP3 check of 3 messages in Dovecot, per check"), options.repeats(200, 20),
        [&] {
            w.cmdCheckEmail_Click();
            return w.MessageCount == 3;
        },
        [&] {
            return curlRun({QStringLiteral("-s"), url, QStringLiteral("-u"), credentials, QStringLiteral("-X"),
                            QStringLiteral("STAT"), QStringLiteral("-I")});
        },
        [&] { return RawFloor::pop3Stat(dovecot.port(), "three", DovecotServer::password.toStdString()) == 3; })};
}

QList<FigureRow> figureWaitCpu(const BenchOptions &options)
{
    // A server that accepts and never says a word.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost, 0);
    QList<QTcpSocket *> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held << silent.nextPendingConnection(); });

    QuietWindow quiet;
    frmChat &w = quiet.window;
    w.SmtpPort = silent.serverPort();
    w.SmtpTimeLimit = std::chrono::milliseconds(options.quick ? 2000 : 5000);
    w.txtEmailServer->setText(QStringLiteral("127.0.0.1"));
    w.txtFromEmailAddress->setText(kFrom);
    w.txtToEmailAddress->setText(kTo);

    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = cpuSeconds();
    w.cmdSendMail_Click();
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = seconds(clock);
    const double ratio = cpu / wall;
    return {{QStringLiteral("CPU while waiting %1 s for a silent SMTP server").arg(wall, 0, 'f', 1),
             QStringLiteral("%1 ms CPU").arg(cpu * 1000, 0, 'f', 1),
             QStringLiteral("%1 ms wall").arg(wall * 1000, 0, 'f', 0),
             QStringLiteral("%1 %").arg(ratio * 100, 0, 'f', 2), QStringLiteral("< 1 % of wall"), ratio < 0.01}};
}
