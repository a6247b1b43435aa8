// The chat under load and under a hostile peer: a flood of large arrivals,
// the order of sending and echoing, guests that come and go without end, a
// peer that stops reading, and the forms of address a guest may aim at.

#include "ChatSupport.h"
#include "OffscreenWarnings.h"
#include "ProcessMemory.h"
#include "net/LineChannel.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <sys/ioctl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

const QString kGuestLeft =
    QStringLiteral("Connection terminated by Guest. Server has been reset and awaiting a new client...");
const QString kNotReading = QStringLiteral("*** Not sent, the other side is not reading what was sent: ");
constexpr int kNetTimeoutMs = 5000;

// Writes all of bytes to a loopback port from its own thread, in writes of
// `piece` bytes, as fast as the system takes them: a peer that does not
// wait for the window, so arrivals come as large as the system lets them.
class FloodingPeer
{
public:
    FloodingPeer(quint16 port, QByteArray bytes, qsizetype piece)
        : m_thread([this, port, bytes = std::move(bytes), piece] {
            m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                return;
            qsizetype done = 0;
            while (done < bytes.size()) {
                const qsizetype size = qMin(piece, bytes.size() - done);
                qsizetype written = 0;
                while (written < size) {
                    const ssize_t n = ::send(m_fd, bytes.constData() + done + written, size_t(size - written),
                                             MSG_NOSIGNAL);
                    if (n <= 0)
                        return;
                    written += n;
                }
                done += size;
            }
            m_allSent = true;
        })
    {
    }
    ~FloodingPeer()
    {
        m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool allSent() const { return m_allSent; }

private:
    std::atomic<bool> m_allSent{false};
    int m_fd = -1;
    std::thread m_thread;
};

QList<QMessageBox *> openBoxes(frmChat &window)
{
    QList<QMessageBox *> open;
    for (QMessageBox *box : window.findChildren<QMessageBox *>()) {
        if (box->isVisible())
            open << box;
    }
    return open;
}

QString withoutBreaks(QString text)
{
    text.remove(u'\n');
    return text;
}

} // namespace

class TestChatLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { dropSizeHintsWarnings(); }

    void floodOfLargeArrivalsShowsExactEnd_data();
    void floodOfLargeArrivalsShowsExactEnd();
    void lineIsOnTheWireBeforeItIsEchoed();
    void guestsComingAndGoingOpenOneBoxAtATime();
    void peerThatStopsReadingIsNotQueuedWithoutBound();
    void guestAimsAtIpv6Host_data();
    void guestAimsAtIpv6Host();
    void malformedAddressIsNamed_data();
    void malformedAddressIsNamed();
};

void TestChatLoad::floodOfLargeArrivalsShowsExactEnd_data()
{
    QTest::addColumn<QByteArray>("unit");
    // Characters of one, two, three and four bytes (a surrogate pair on
    // screen) and CR LF, so that any cut into an arrival that is not on a
    // character, or not far enough from its end, shows as wrong text.
    QTest::newRow("lines") << QStringLiteral("Peer:  ligne numéro — 😀 ünï €\r\n").toUtf8();
    QTest::newRow("one endless line") << QStringLiteral("ab😀€ñx").toUtf8();
    QTest::newRow("breaks of every kind") << QByteArray("\r\nα\rβ\n\r\r\nγ");
}

// About 10 MB written in pieces of 1.2 MB, as fast as loopback takes them.
// The window keeps serving its event loop, and the transcript holds the
// end of what arrived, unchanged and without gaps (line breaks aside: each
// arrival starts a line, and endless lines are broken for display).
void TestChatLoad::floodOfLargeArrivalsShowsExactEnd()
{
    QFETCH(QByteArray, unit);
    ChatWindow host;
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    host.ui.cmdConnect->click();
    QCOMPARE(host.peerState(), ChatPeer::State::Listening);
    host.window.show();

    QByteArray flood;
    for (int i = 0; flood.size() < 10 * 1000 * 1000; ++i)
        flood += QByteArray::number(i) + unit;
    const QByteArray endMark("END-OF-FLOOD");
    flood += endMark;

    // The longest the window's event loop went without serving a timer.
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] { longestGapMs = qMax(longestGapMs, sinceTick.restart()); });

    QElapsedTimer total;
    {
        FloodingPeer peer(port, flood, 1200 * 1000);
        QTRY_VERIFY_WITH_TIMEOUT(host.isOnline(), kNetTimeoutMs);
        total.start();
        sinceTick.start();
        tick.start();
        QTRY_VERIFY_WITH_TIMEOUT(peer.allSent() && transcriptLines(host.window).constLast().endsWith(
                                     QLatin1String(endMark)),
                                 60000);
        tick.stop();
    }
    const QStringList lines = transcriptLines(host.window);
    const QString shown = lines.join(u'\n');
    qInfo("%lld bytes in %lld ms; longest event-loop gap %lld ms; transcript %lld characters",
          qint64(flood.size()), total.elapsed(), longestGapMs, qint64(shown.size()));

    // What was sent, without its line breaks (the flood holds no other
    // control characters), ends with what is shown, without the breaks.
    QString arrived = QString::fromUtf8(flood);
    arrived.remove(u'\r').remove(u'\n');
    const QString kept = withoutBreaks(shown);
    QVERIFY2(arrived.endsWith(kept), "the transcript is not the end of what arrived");
    // Full to one of the window's bounds: 200,000 characters, or 5,000
    // lines when they are short.
    const int limit = 200000;
    const int lineLimit = 5000;
    QVERIFY2(shown.size() >= limit / 2 || lines.size() >= lineLimit / 2,
             qPrintable(QStringLiteral("%1 characters, %2 lines").arg(shown.size()).arg(lines.size())));
    QVERIFY(shown.size() <= limit);
    QVERIFY(lines.size() <= lineLimit);
    // A safety net for this shared machine; the goal itself (30 ms) is a
    // bench figure.
    QVERIFY2(longestGapMs < 500, qPrintable(QString::number(longestGapMs)));
}

// The peer waits for the line, our own transcript does not: by the time the
// echo changes the transcript, the line has left the window: queued on its
// socket, or already in the peer's receive buffer on this machine.
namespace {

// What the system holds for a socket that its owner has not read yet.
qint64 waitingFor(QTcpSocket *socket)
{
    int waiting = 0;
    return ::ioctl(int(socket->socketDescriptor()), FIONREAD, &waiting) == 0 ? waiting : 0;
}

} // namespace

void TestChatLoad::lineIsOnTheWireBeforeItIsEchoed()
{
    RawChatHost peer;
    ChatWindow guest;
    QVERIFY(peer.takeGuest(guest));
    auto *channel = chatPeerOf(guest.window)->findChild<LineChannel *>();
    QVERIFY(channel);
    const QByteArray wire("Guest:  first come, first served");
    qint64 queuedAtEcho = -1;
    QObject::connect(guest.ui.txtIncomingData, &QPlainTextEdit::textChanged, channel, [&] {
        if (queuedAtEcho < 0)
            queuedAtEcho = channel->bytesToWrite() + peer.received.size() + waitingFor(peer.peer);
    });
    guest.sendLine(QStringLiteral("first come, first served"));
    QCOMPARE(transcriptLines(guest.window).constLast(), QStringLiteral("Guest: first come, first served"));
    QCOMPARE(queuedAtEcho, qint64(wire.size()));
    QTRY_COMPARE_WITH_TIMEOUT(peer.received, wire, kNetTimeoutMs);
}

// A guest that connects and leaves over and over while the user has not yet
// read the first departure: one box stays open, later departures are lines
// in the transcript, the host listens on, and memory stays flat. Once the
// box is dismissed, the next departure gets a box again.
void TestChatLoad::guestsComingAndGoingOpenOneBoxAtATime()
{
    ChatWindow host;
    host.recorder.dismiss = false;
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    host.ui.cmdConnect->click();
    QCOMPARE(host.peerState(), ChatPeer::State::Listening);

    for (int i = 0; i < 50; ++i)
        QVERIFY2(guestVisit(host, port), qPrintable(QStringLiteral("visit %1").arg(i)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const long rssBefore = residentKiB();
    for (int i = 0; i < 300; ++i) {
        QVERIFY2(guestVisit(host, port), qPrintable(QStringLiteral("visit %1").arg(i)));
        QCOMPARE(host.recorder.messages.size(), 1);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QString grown = residentGrowthProblem(rssBefore, residentKiB(), 4 * 1024);
    QVERIFY2(grown.isEmpty(), qPrintable(grown));

    QCOMPARE(host.recorder.texts(), QStringList({kGuestLeft}));
    const QList<QMessageBox *> open = openBoxes(host.window);
    QCOMPARE(open.size(), 1);
    QCOMPARE(transcriptLines(host.window).constLast(), QStringLiteral("*** ") + kGuestLeft);
    QCOMPARE(chatState(host.window),
             QStringList({"Disconnect", QStringLiteral("LISTENING ON PORT: %1").arg(port), "Listening"}));

    open.first()->button(QMessageBox::Ok)->click();
    QTRY_VERIFY_WITH_TIMEOUT(openBoxes(host.window).isEmpty(), kNetTimeoutMs);
    QVERIFY(guestVisit(host, port));
    QCOMPARE(host.recorder.texts(), QStringList({kGuestLeft, kGuestLeft}));
    QCOMPARE(openBoxes(host.window).size(), 1);
}

// A peer that stops reading: what waits for it in this process stays within
// the bound; the line that would pass it stays in the box, is not echoed as
// sent, and the transcript says why. Once the peer reads again, it gets
// every line that was taken, whole, and nothing of the refused one; the
// kept line can then be sent.
void TestChatLoad::peerThatStopsReadingIsNotQueuedWithoutBound()
{
    RawChatHost peer;
    ChatWindow guest;
    QVERIFY(peer.takeGuest(guest));
    auto *channel = chatPeerOf(guest.window)->findChild<LineChannel *>();
    QVERIFY(channel);
    peer.stopReading();

    // The bound on what waits for such a peer: one MiB.
    constexpr qint64 queueBound = 1024 * 1024;
    QByteArray accepted;
    QString refused;
    for (int i = 0; i < 2000 && refused.isEmpty(); ++i) {
        const QString line = QStringLiteral("%1:").arg(i, 5, 10, QLatin1Char('0')) + QString(30000, u'x');
        guest.sendLine(line);
        if (guest.ui.txtSendText->text().isEmpty())
            accepted += "Guest:  " + line.toUtf8();
        else
            refused = line;
        // Let the socket hand what it can to the system.
        QCoreApplication::processEvents();
        QVERIFY(channel->bytesToWrite() <= queueBound);
    }
    QVERIFY2(!refused.isEmpty(), "every line was queued");
    QVERIFY(accepted.size() > queueBound);
    QVERIFY(channel->bytesToWrite() > queueBound - 40000);

    QCOMPARE(guest.ui.txtSendText->text(), refused);
    // The refused line is long, so it is shown broken into several lines,
    // and a long text is shown within a few turns of the event loop.
    const QRegularExpression noteStart(QStringLiteral("\\*\\*\\* .*"));
    QTRY_VERIFY_WITH_TIMEOUT(transcriptLines(guest.window).lastIndexOf(noteStart) >= 0, kNetTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(withoutBreaks(transcriptLines(guest.window).join(u'\n')).endsWith(refused),
                             kNetTimeoutMs);
    const QStringList shownLines = transcriptLines(guest.window);
    const qsizetype note = shownLines.lastIndexOf(noteStart);
    QVERIFY2(shownLines[note].startsWith(kNotReading + refused.left(6)), qPrintable(shownLines[note].left(80)));
    QVERIFY(withoutBreaks(shownLines.mid(note).join(u'\n')).endsWith(refused));
    QVERIFY(!transcriptLines(guest.window).contains(QStringLiteral("Guest: ") + refused));
    QVERIFY(guest.isOnline());
    QVERIFY(guest.recorder.messages.isEmpty());

    peer.resumeReading();
    QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), accepted.size(), kNetTimeoutMs);
    QVERIFY(peer.received == accepted);

    guest.ui.cmdSendText->click();
    QVERIFY(guest.ui.txtSendText->text().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(
        withoutBreaks(transcriptLines(guest.window).join(u'\n')).endsWith(QStringLiteral("Guest: ") + refused),
        kNetTimeoutMs);
    const QStringList after = transcriptLines(guest.window);
    const qsizetype echo = after.lastIndexOf(QRegularExpression(QStringLiteral("Guest: .*")));
    // The note stays before the echo (the transcript may have trimmed its
    // head meanwhile, so both are looked up again).
    QVERIFY(echo > after.lastIndexOf(noteStart));
    QVERIFY(after.lastIndexOf(noteStart) >= 0);
    QCOMPARE(withoutBreaks(after.mid(echo).join(u'\n')), QStringLiteral("Guest: ") + refused);
    accepted += "Guest:  " + refused.toUtf8();
    QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), accepted.size(), kNetTimeoutMs);
    QVERIFY(peer.received == accepted);
}

void TestChatLoad::guestAimsAtIpv6Host_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("bracketed") << "[::1]";
    QTest::newRow("bare") << "::1";
    QTest::newRow("bracketed, blanks around") << "  [::1] ";
    QTest::newRow("written out") << "[0:0:0:0:0:0:0:1]";
}

// A guest window reaches a host window over IPv6 loopback and they chat.
void TestChatLoad::guestAimsAtIpv6Host()
{
    QFETCH(QString, address);
    ChatWindow host, guest;
    // A port free on 127.0.0.1 may still be taken on the IPv6 side by a
    // suite running beside this one: take another then.
    quint16 port = 0;
    for (int attempt = 0; attempt < 5 && host.peerState() != ChatPeer::State::Listening; ++attempt) {
        port = freeLoopbackPort();
        host.becomeHost(port);
        host.ui.cmdConnect->click();
    }
    QCOMPARE(host.peerState(), ChatPeer::State::Listening);
    guest.becomeGuest(port);
    guest.ui.txtIP->setText(address);
    guest.ui.cmdConnect->click();
    QTRY_VERIFY_WITH_TIMEOUT(guest.isOnline() && host.isOnline(), kNetTimeoutMs);
    guest.sendLine(QStringLiteral("over six"));
    QTRY_COMPARE_WITH_TIMEOUT(transcriptLines(host.window).constLast(), QStringLiteral("Guest:  over six"),
                              kNetTimeoutMs);
    QVERIFY(guest.recorder.messages.isEmpty());
}

void TestChatLoad::malformedAddressIsNamed_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("named");
    QTest::newRow("unclosed bracket") << "[::1" << "\"[::1\"";
    QTest::newRow("stray closing bracket") << "::1]" << "\"::1]\"";
    QTest::newRow("port written in") << "127.0.0.1:1005" << "\"127.0.0.1:1005\"";
    QTest::newRow("not hexadecimal") << "[zz::1]" << "\"[zz::1]\"";
    QTest::newRow("empty brackets") << "[]" << "Address";
    QTest::newRow("blank inside a name") << "my host" << "blank";
    QTest::newRow("control character") << QStringLiteral("host\u0007") << "control character";
}

// Refused before anything connects: one box naming what is wrong, the
// window idle as a guest, the address kept to be mended.
void TestChatLoad::malformedAddressIsNamed()
{
    QFETCH(QString, address);
    QFETCH(QString, named);
    ChatWindow guest;
    guest.becomeGuest(freeLoopbackPort());
    guest.ui.txtIP->setText(address);
    guest.ui.cmdConnect->click();
    QCOMPARE(guest.recorder.messages.size(), 1);
    const QString text = guest.recorder.messages[0].text;
    QVERIFY2(text.startsWith(QStringLiteral("UNABLE TO CONNECT...\n\n")) && text.contains(named), qPrintable(text));
    QCOMPARE(guest.recorder.messages[0].snapshot, QStringList({"Connect", "", "Idle"}));
    QCOMPARE(guest.peerState(), ChatPeer::State::Idle);
    QCOMPARE(guest.ui.txtIP->text(), address);
    QVERIFY(!guest.ui.imgOffline->isHidden());
}

QTEST_MAIN(TestChatLoad)
#include "tst_chat_load.moc"
