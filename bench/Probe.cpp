#include "Probe.h"

#include "Stats.h"

#include "ApplicationSetup.h"
#include "ChatSupport.h"
#include "FormControls.h"
#include "ProcessMemory.h"
#include "frmChat.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void report(double value)
{
    std::printf("%.9f\n", value);
    std::fflush(stdout);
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
                std::printf("%.6f %ld\n", Probe::secondsSinceProcessStart(), residentKiB());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    bool m_done = false;
};

// Shows the real Tavrin window, dressed as the program dresses it (which ==
// "tavrin"), or a minimal Qt Widgets window (which == "floor"), and prints "<seconds-to-first-paint> <rss-KiB>"
// once it has been painted.
int startup(int argc, char **argv, const QString &which)
{
    QApplication app(argc, argv);
    FirstPaint watcher;
    if (which == QLatin1String("tavrin")) {
        prepareApplication(app);
        frmChat window;
        FormControls(window).centralwidget->installEventFilter(&watcher);
        window.show();
        return app.exec();
    }
    QLabel window(QStringLiteral("floor"));
    window.resize(482, 470);
    window.installEventFilter(&watcher);
    window.show();
    return app.exec();
}

// The chat floor's far end: a Qt event loop and a bare QTcpSocket. Prints
// the monotonic time at which each whole line (`length` bytes, as the chat
// sends a line: no terminator) has been read.
int chatFloor(int argc, char **argv, quint16 port, qsizetype length)
{
    QCoreApplication app(argc, argv);
    QTcpSocket socket;
    QByteArray buffer;
    QObject::connect(&socket, &QTcpSocket::connected, &socket,
                     [&] { socket.setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] {
        buffer += socket.readAll();
        while (length > 0 && buffer.size() >= length) {
            buffer.remove(0, length);
            report(monotonicSeconds());
        }
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &app, &QCoreApplication::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &app, [] { QCoreApplication::exit(1); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    return app.exec();
}

// Tavrin's far end: a real window, shown, as GUEST. Prints the monotonic
// time at which the transcript has been painted after each change.
class PaintClock : public QApplication
{
public:
    using QApplication::QApplication;
    QWidget *watched = nullptr;
    bool changed = false;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool result = QApplication::notify(receiver, event);
        // After the paint has been done, not when it is asked for.
        if (changed && receiver == watched && event->type() == QEvent::Paint) {
            changed = false;
            report(monotonicSeconds());
        }
        return result;
    }
};

int chatTavrin(int argc, char **argv, quint16 port)
{
    PaintClock app(argc, argv);
    ChatWindow guest;
    guest.becomeGuest(port, QStringLiteral("Guest"));
    app.watched = guest.ui.txtIncomingData->viewport();
    QObject::connect(guest.ui.txtIncomingData, &QPlainTextEdit::textChanged, &app, [&app] { app.changed = true; });
    guest.window.show();
    guest.ui.cmdConnect->click();
    return app.exec();
}

// A peer that floods: `lines` chat lines in 16 KiB writes, then a marker
// line; it leaves once the reader answers (or after 10 s). Leaving at once
// would have the host reset, clearing its transcript, in the same turn that
// showed the marker. Prints its own sending time.
int flood(quint16 port, long lines)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return 1;
    const auto sendAll = [fd](const std::string &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    };
    const double start = monotonicSeconds();
    std::string chunk;
    for (long i = 0; i < lines; ++i) {
        chunk += "Peer:  line number " + std::to_string(i) + "\r\n";
        if (chunk.size() > 16384 || i == lines - 1) {
            if (!sendAll(chunk))
                return 1;
            chunk.clear();
        }
    }
    if (!sendAll("END-OF-FLOOD\r\n"))
        return 1;
    report(monotonicSeconds() - start);
    pollfd answer{fd, POLLIN, 0};
    ::poll(&answer, 1, 10000);
    ::close(fd);
    return 0;
}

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

int Probe::run(int argc, char **argv)
{
    if (argc < 3)
        return -1;
    const QByteArray mode = argv[1];
    const QByteArray value = argv[2];
    if (mode == "--probe-startup")
        return startup(argc, argv, QString::fromLatin1(value));
    if (mode == "--probe-chat-floor" && argc >= 4)
        return chatFloor(argc, argv, quint16(value.toUInt()), QByteArray(argv[3]).toLong());
    if (mode == "--probe-chat-tavrin")
        return chatTavrin(argc, argv, quint16(value.toUInt()));
    if (mode == "--probe-flood" && argc >= 4)
        return flood(quint16(value.toUInt()), QByteArray(argv[3]).toLong());
    return -1;
}
