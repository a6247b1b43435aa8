#include "Probe.h"

#include "frmChat.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

long statusField(const char *name)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(int(qstrlen(name))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Reports once, on the first paint of the watched widget.
class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            QTimer::singleShot(0, [] {
                std::printf("%.6f %ld\n", Probe::secondsSinceProcessStart(), Probe::residentKiB());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    bool m_done = false;
};

} // namespace

double Probe::secondsSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold blanks) start after ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble(); // field 22 of the whole line
    const double up = uptime.readAll().split(' ').value(0).toDouble();
    return up - startTicks / double(sysconf(_SC_CLK_TCK));
}

long Probe::residentKiB()
{
    return statusField("VmRSS:");
}

long Probe::peakResidentKiB()
{
    return statusField("VmHWM:");
}

int Probe::startup(int argc, char **argv, const QString &which)
{
    QApplication app(argc, argv);
    FirstPaint watcher;
    if (which == QLatin1String("tavrin")) {
        frmChat window;
        window.centralwidget->installEventFilter(&watcher);
        window.show();
        return app.exec();
    }
    QLabel window(QStringLiteral("floor"));
    window.resize(482, 470);
    window.installEventFilter(&watcher);
    window.show();
    return app.exec();
}
