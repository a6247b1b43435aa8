// A chat peer that vanishes without closing (unplugged, suspended, its
// network gone) is noticed through TCP keep-alive and said so in the
// transcript; a host then frees its guest slot for the next guest. The
// vanishing is real: the peer sits in a network namespace of its own behind
// a veth link, and its end of the link goes down.

#include "OffscreenWarnings.h"
#include "ChatSupport.h"

#include "net/KeepAlive.h"
#include "net/LineChannel.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

const QString kGuestLeft =
    QStringLiteral("Connection terminated by Guest. Server has been reset and awaiting a new client...");
constexpr int kNetTimeoutMs = 5000;

WindowSettings keepAliveSettings(int idle, int interval, int probes)
{
    WindowSettings settings;
    settings.chatKeepAlive = {std::chrono::seconds(idle), std::chrono::seconds(interval), probes};
    return settings;
}

// The window's chat connection as the system sees it.
int chatDescriptor(frmChat &window)
{
    auto *channel = chatPeerOf(window)->findChild<LineChannel *>();
    for (QTcpSocket *socket : channel->findChildren<QTcpSocket *>()) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            return int(socket->socketDescriptor());
    }
    return -1;
}

int tcpOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    return getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

// The peer's side: listens on its address, or connects to ours, says "up"
// once connected, then keeps the connection open and silent.
const char *const kPeerScript = R"(
import socket, sys
role, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
if role == "listen":
    server = socket.create_server((address, port))
    print("listening", flush=True)
    connection, _ = server.accept()
else:
    connection = socket.create_connection((address, port))
print("up", flush=True)
sys.stdin.read()
)";

// A bare peer in a network namespace of its own, joined to ours by a veth
// link. Needs root (CAP_NET_ADMIN), iproute2 and nsenter (util-linux).
class PeerBehindALink
{
public:
    PeerBehindALink()
    {
        const qint64 pid = QCoreApplication::applicationPid();
        m_namespace = QStringLiteral("tavrin-chat-%1").arg(pid);
        m_near = QStringLiteral("tvn%1").arg(pid);
        m_far = QStringLiteral("tvf%1").arg(pid);
        const int subnet = int(pid % 250) + 1;
        nearAddress = QStringLiteral("10.231.%1.1").arg(subnet);
        farAddress = QStringLiteral("10.231.%1.2").arg(subnet);
        const QList<QStringList> steps{
            {"netns", "add", m_namespace},
            {"link", "add", m_near, "type", "veth", "peer", "name", m_far},
            {"link", "set", m_far, "netns", m_namespace},
            {"addr", "add", nearAddress + "/30", "dev", m_near},
            {"link", "set", m_near, "up"},
            inside({"addr", "add", farAddress + "/30", "dev", m_far}),
            inside({"link", "set", m_far, "up"}),
        };
        for (const QStringList &step : steps) {
            if (!ip(step))
                return;
        }
        ready = true;
    }
    ~PeerBehindALink()
    {
        if (m_peer.state() != QProcess::NotRunning) {
            m_peer.kill();
            m_peer.waitForFinished(kNetTimeoutMs);
        }
        // Deleting the namespace deletes its end of the link, and so ours;
        // ours alone is left if the namespace was never made.
        ip({"netns", "del", m_namespace});
        ip({"link", "del", m_near});
    }

    // Starts the peer in its namespace: "listen" on farAddress, or
    // "connect" to nearAddress. True once it has printed `until`.
    bool start(const QString &role, quint16 port, const QByteArray &until)
    {
        const QString address = role == QLatin1String("listen") ? farAddress : nearAddress;
        m_peer.start(QStringLiteral("nsenter"), QStringList{enterNamespace(), "python3", "-c", kPeerScript, role,
                                                            address, QString::number(port)});
        return waitFor(until);
    }
    bool waitFor(const QByteArray &line)
    {
        return QTest::qWaitFor([&] {
            m_said += m_peer.readAllStandardOutput();
            return m_said.contains(line);
        }, kNetTimeoutMs);
    }
    // Its end of the link goes down: from now on nothing reaches it and
    // nothing comes back, not even a reset.
    bool vanish() { return ip(inside({"link", "set", m_far, "down"})); }

    bool ready = false;
    QString problem;
    QString nearAddress;
    QString farAddress;

private:
    // Into the peer's network namespace alone, with nsenter: `ip netns exec`
    // and `ip -n` also make a mount namespace and make / a slave in it,
    // which fails where / is not a mount point (a chroot).
    QString enterNamespace() const { return QStringLiteral("--net=/run/netns/") + m_namespace; }
    // An ip command run in the peer's namespace (by ip() below).
    QStringList inside(const QStringList &arguments) const
    {
        return QStringList{QStringLiteral("nsenter"), enterNamespace(), QStringLiteral("ip")} + arguments;
    }
    // Runs ip with these arguments, or, for a list made by inside(), nsenter.
    bool ip(const QStringList &arguments)
    {
        QProcess process;
        if (arguments.value(0) == u"nsenter")
            process.start(arguments.first(), arguments.mid(1));
        else
            process.start(QStringLiteral("ip"), arguments);
        if (!process.waitForFinished(kNetTimeoutMs) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            if (problem.isEmpty())
                problem = QStringLiteral("ip %1: %2 %3")
                              .arg(arguments.join(u' '), process.errorString(),
                                   QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
            return false;
        }
        return true;
    }

    QString m_namespace;
    QString m_near;
    QString m_far;
    QProcess m_peer;
    QByteArray m_said;
};

} // namespace

class TestChatKeepAlive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { dropSizeHintsWarnings(); }
    void bothRolesProbeWithTheSetTimings();
    void vanishedPeerIsNoticed_data();
    void vanishedPeerIsNoticed();
};

// What the system is told, read back from the real sockets of two windows;
// this runs wherever the suite runs, also without the rights a network
// namespace needs.
void TestChatKeepAlive::bothRolesProbeWithTheSetTimings()
{
    const quint16 port = freeLoopbackPort();
    ChatWindow host(keepAliveSettings(7, 3, 4));
    ChatWindow guest(keepAliveSettings(7, 3, 4));
    host.becomeHost(port);
    guest.becomeGuest(port);
    host.ui.cmdConnect->click();
    guest.ui.cmdConnect->click();
    QTRY_VERIFY_WITH_TIMEOUT(host.isOnline() && guest.isOnline(), kNetTimeoutMs);
    for (ChatWindow *window : {&host, &guest}) {
        const int fd = chatDescriptor(window->window);
        QVERIFY(fd >= 0);
        QCOMPARE(tcpOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        QCOMPARE(tcpOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 7);
        QCOMPARE(tcpOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 3);
        QCOMPARE(tcpOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 4);
        // A line sent into the void is given up as soon as the probes would.
        QCOMPARE(tcpOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 19000);
    }
}

void TestChatKeepAlive::vanishedPeerIsNoticed_data()
{
    QTest::addColumn<bool>("windowIsHost");
    QTest::addColumn<QString>("lostLine");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("stateAfter");
    QTest::newRow("guest vanishes: the host listens again")
        << true << "*** The connection to the guest was lost: " << QStringList{kGuestLeft} << "Listening";
    QTest::newRow("host vanishes: the guest goes idle")
        << false << "*** The connection to the host was lost: " << QStringList{"UNABLE TO CONNECT..."} << "Idle";
}

void TestChatKeepAlive::vanishedPeerIsNoticed()
{
    QFETCH(bool, windowIsHost);
    QFETCH(QString, lostLine);
    QFETCH(QStringList, boxes);
    QFETCH(QString, stateAfter);

    PeerBehindALink link;
    if (!link.ready)
        QSKIP(qPrintable(QStringLiteral("needs a network namespace (root and iproute2): ") + link.problem));

    // Three seconds of silence end it: one quiet second, then two
    // unanswered probes a second apart.
    ChatWindow chat(keepAliveSettings(1, 1, 2));
    const quint16 port = freeLoopbackPort();
    if (windowIsHost) {
        chat.becomeHost(port);
        chat.ui.cmdConnect->click();
        QVERIFY(link.start(QStringLiteral("connect"), port, "up"));
    } else {
        QVERIFY(link.start(QStringLiteral("listen"), port, "listening"));
        chat.becomeGuest(port);
        chat.ui.txtIP->setText(link.farAddress);
        chat.ui.cmdConnect->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(chat.isOnline(), kNetTimeoutMs);
    chat.sendLine(QStringLiteral("anyone there?"));

    QVERIFY2(link.vanish(), qPrintable(link.problem));
    QElapsedTimer noticed;
    noticed.start();
    QTRY_COMPARE_WITH_TIMEOUT(chat.recorder.texts(), boxes, 20000);
    qInfo("vanished peer noticed after %lld ms", qint64(noticed.elapsed()));

    const QStringList lines = transcriptLines(chat.window);
    const auto lost = std::find_if(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(lostLine); });
    QVERIFY2(lost != lines.end(), qPrintable(lines.join(u'\n')));
    qInfo("%s", qPrintable(*lost));
    QCOMPARE(lines.first(lost - lines.begin()), QStringList({"", "Host: anyone there?"}).replaceInStrings(
                                                   "Host", windowIsHost ? "Host" : "Guest"));
    QCOMPARE(chatState(chat.window).last(), stateAfter);
    if (windowIsHost)
        QCOMPARE(lines.last(), "*** " + kGuestLeft);
}

QTEST_MAIN(TestChatKeepAlive)
#include "tst_chat_keepalive.moc"
