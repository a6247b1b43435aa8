// Faults that only show over many repetitions or at the edges of a
// connection: guests that come and go a thousand times, a guest that resets
// the connection in the middle of a line.

#include "ChatSupport.h"
#include "Pop3CheckHarness.h"
#include "ScriptedServer.h"
#include "SmtpWindow.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QtTest>

namespace {

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Like QTest::qWaitFor, but sleeping in the event loop instead of in 10 ms
// naps, so a thousand visits take seconds, not minutes.
template <typename Condition>
bool waitUntil(Condition condition, int limitMs = 2000)
{
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// One guest visit: connect, be taken, say something, leave (gracefully or by
// reset). Returns false if the host never took the guest.
bool visit(ChatWindow &host, quint16 port, bool reset)
{
    QTcpSocket guest;
    guest.connectToHost(QHostAddress::LocalHost, port);
    if (!guest.waitForConnected(2000))
        return false;
    if (!waitUntil([&] { return host.isOnline(); }))
        return false;
    guest.write("Guest:  half a li");
    guest.flush();
    if (reset)
        guest.abort();
    else
        guest.disconnectFromHost();
    // The host is listening again once its Close event has run.
    return waitUntil([&] { return host.window.Winsock1->state() == Winsock::Listening; });
}

} // namespace

class TestFaultSweep : public QObject
{
    Q_OBJECT

private slots:
    void thousandGuestsLeaveNoTrace();
    void guestResettingMidLineLeavesHostListening();
    void twoGuestsRacingGetOneHost();
    void drippingServerCannotHoldASend();
    void drippingServerCannotHoldACheck();
};

void TestFaultSweep::thousandGuestsLeaveNoTrace()
{
    ChatWindow host;
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    host.window.cmdConnect_Click();
    QCOMPARE(host.window.Winsock1->state(), qint16(Winsock::Listening));

    // Warm up caches and pools before taking the baseline.
    for (int i = 0; i < 50; ++i)
        QVERIFY(visit(host, port, i % 2));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int fdsBefore = openDescriptors();
    const long rssBefore = residentKiB();

    for (int i = 0; i < 1000; ++i)
        QVERIFY2(visit(host, port, i % 2), qPrintable(QStringLiteral("visit %1").arg(i)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const int fdsAfter = openDescriptors();
    const long rssAfter = residentKiB();
    QVERIFY2(fdsAfter <= fdsBefore + 2, qPrintable(QStringLiteral("%1 -> %2 descriptors").arg(fdsBefore).arg(fdsAfter)));
    // The recorded message boxes (one per visit) are all that may grow.
    // AddressSanitizer keeps freed memory in quarantine, so resident size
    // means nothing there; its own checks watch the heap instead.
#if !defined(__SANITIZE_ADDRESS__)
    QVERIFY2(rssAfter - rssBefore < 8 * 1024,
             qPrintable(QStringLiteral("%1 -> %2 KiB").arg(rssBefore).arg(rssAfter)));
#else
    Q_UNUSED(rssBefore);
    Q_UNUSED(rssAfter);
#endif
    QCOMPARE(host.recorder.messages.size(), 1050);
    QCOMPARE(host.recorder.messages.last().text,
             QStringLiteral("Connection terminated by Guest. Server has been reset and awaiting a new client..."));
}

void TestFaultSweep::guestResettingMidLineLeavesHostListening()
{
    ChatWindow host;
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    host.window.cmdConnect_Click();
    QVERIFY(visit(host, port, true));
    QCOMPARE(host.window.cmdConnect->text(), QStringLiteral("Disconnect"));
    QVERIFY(host.window.cmdConnect->isEnabled());
    // A later guest is served as usual.
    QVERIFY(visit(host, port, false));
}

void TestFaultSweep::twoGuestsRacingGetOneHost()
{
    ChatWindow host;
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    host.window.cmdConnect_Click();

    QTcpSocket first, second;
    first.connectToHost(QHostAddress::LocalHost, port);
    second.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(waitUntil([&] { return host.isOnline(); }));
    // Exactly one guest keeps the host; the other is let go, not left hanging.
    QVERIFY(waitUntil([&] {
        return (first.state() == QAbstractSocket::ConnectedState) != (second.state() == QAbstractSocket::ConnectedState);
    }));
    QTcpSocket &kept = first.state() == QAbstractSocket::ConnectedState ? first : second;
    kept.write("Guest:  I won");
    kept.flush();
    QVERIFY(waitUntil([&] { return host.window.txtIncomingData->toPlainText().contains(QStringLiteral("I won")); }));
    QCOMPARE(host.window.Winsock1->state(), qint16(Winsock::Connected));
    QVERIFY(host.recorder.messages.isEmpty());
}

// A server that answers one byte at a time, slower than any limit: the
// limit counts from the start of the wait, so the trickle cannot keep a
// wait alive for ever.
void TestFaultSweep::drippingServerCannotHoldASend()
{
    ScriptedServer server({Step::sendBytewise("220 a greeting that takes far too long to arrive\r\n", 50)});
    SmtpWindow w;
    w.window->SmtpPort = server.port();
    w.window->SmtpTimeLimit = std::chrono::milliseconds(400);
    w.fill(QStringLiteral("127.0.0.1"), QStringLiteral("a@example.test"), QStringLiteral("b@example.test"),
           QStringLiteral("Test"), QStringLiteral("Body"));
    QElapsedTimer clock;
    clock.start();
    w.send();
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(w.recorder->messages.size(), 1);
    QVERIFY2(w.recorder->messages[0].text.contains(QStringLiteral("Code should have been: 220")),
             qPrintable(w.recorder->messages[0].text));
    QCOMPARE(w.beeps, 0);
    QCOMPARE(w.window->Winsock2->state(), qint16(Winsock::Closed));
    QCOMPARE(w.window->ProgressBar1->value(), 0);
}

void TestFaultSweep::drippingServerCannotHoldACheck()
{
    ScriptedServer server({Step::sendBytewise("+OK a greeting that takes far too long to arrive\r\n", 50)});
    Pop3CheckHarness harness(std::chrono::milliseconds(400));
    harness.fill(QStringLiteral("127.0.0.1"), server.portText(), QStringLiteral("user"), QStringLiteral("secret"));
    QElapsedTimer clock;
    clock.start();
    harness.check();
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(harness.shownMessages(), QStringList{QStringLiteral("An error occured getting message from the server.")});
    QVERIFY(server.received().isEmpty()); // not even USER went out
    QCOMPARE(harness.window.Winsock3->state(), qint16(Winsock::Closed));
    QVERIFY(harness.window.cmdCheckEmail->isEnabled());
}

QTEST_MAIN(TestFaultSweep)
#include "tst_fault_sweep.moc"
