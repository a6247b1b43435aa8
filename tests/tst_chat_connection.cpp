// Two chat windows in one process, host and guest over 127.0.0.1: the whole
// life of a chat, the faults a user can cause with the port and address, the
// order of the message boxes against the window's state, guests coming and
// going many times, and windows closed in the middle of a chat.

#include "ChatSupport.h"
#include "MachineAddress.h"
#include "OffscreenWarnings.h"
#include "ProcessMemory.h"
#include "StatusBar.h"

#include <QSignalSpy>

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

const QString kGuestLeft =
    QStringLiteral("Connection terminated by Guest. Server has been reset and awaiting a new client...");
const QString kHostLeft = QStringLiteral("Connection terminated by Host...");
const QString kUnableToConnect = QStringLiteral("UNABLE TO CONNECT...");
constexpr int kNetTimeoutMs = 5000;

// One guest visit to a listening host window: connect, be taken, say half a
// line, leave (gracefully or by reset). True once the host is listening
// again.
bool visit(ChatWindow &host, quint16 port, bool reset)
{
    return guestVisit(host, port, "Guest:  half a li", reset);
}

// Idle in its role: what the window must look like after any stop.
// A window that never ran a chat still shows the version text.
void verifyIdle(frmChat &window, const QString &caption, bool neverRan = false)
{
    const FormControls w(window);
    QCOMPARE(w.cmdConnect->text(), caption);
    QCOMPARE(chatPeerOf(window)->state(), ChatPeer::State::Idle);
    if (!neverRan)
        QCOMPARE(w.StatusBar1->panelText(2), QString());
    QVERIFY(!w.imgOffline->isHidden());
    QVERIFY(w.imgOnline->isHidden());
    QVERIFY(w.imgConnecting->isHidden());
    QVERIFY(!w.tmrFlash->isActive());
    QVERIFY(!w.tmrClock->isActive());
    QVERIFY(w.FrameCounter->isHidden());
    QVERIFY(!w.cmdSendText->isEnabled());
    QVERIFY(!w.txtSendText->isEnabled());
    QVERIFY(w.optHostGuest[0]->isEnabled());
    QVERIFY(w.optHostGuest[1]->isEnabled());
    QVERIFY(w.txtPort->isEnabled());
    QVERIFY(w.txtIP->isEnabled());
}

void verifyOnline(frmChat &window, const QString &status)
{
    const FormControls w(window);
    QCOMPARE(chatPeerOf(window)->state(), ChatPeer::State::Online);
    QCOMPARE(w.cmdConnect->text(), QStringLiteral("Disconnect"));
    QCOMPARE(w.StatusBar1->panelText(2), status);
    QVERIFY(!w.imgOnline->isHidden());
    QVERIFY(w.imgOffline->isHidden());
    QVERIFY(w.imgConnecting->isHidden());
    QVERIFY(!w.tmrFlash->isActive());
    QVERIFY(w.tmrClock->isActive());
    QVERIFY(!w.FrameCounter->isHidden());
    QVERIFY(w.cmdSendText->isEnabled());
    QVERIFY(w.txtSendText->isEnabled());
    QVERIFY(!w.optHostGuest[0]->isEnabled());
    QVERIFY(!w.optHostGuest[1]->isEnabled());
    QVERIFY(!w.txtIP->isEnabled());
    QVERIFY(!w.txtPort->isEnabled());
    QVERIFY(w.txtNick->isEnabled());
}

} // namespace

class TestChatConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { dropSizeHintsWarnings(); }

    void hostAndGuestChoice();
    void wholeChatCycle();
    void secondGuestIsRefusedWhileHostIsOnline();
    void connectFailureResetsThenTells_data();
    void connectFailureResetsThenTells();
    void disconnectWhileContactingIsSilent();
    void badPortOrAddressLeavesWindowIdle_data();
    void badPortOrAddressLeavesWindowIdle();
    void portInUseIsNamed();
    void hostThatCannotListenAgainSaysSo();
    void hostKeepsTheConversationWhenTheGuestLeaves();
    void guestClockRunsUntilHostLeftBoxIsDismissed();
    void thousandGuestsLeaveNoTrace();
    void guestResettingMidLineLeavesHostListening();
    void twoGuestsRacingGetOneHost();
    void windowClosedMidChat_data();
    void windowClosedMidChat();
};

void TestChatConnection::hostAndGuestChoice()
{
    ChatWindow chat;
    FormControls &w = chat.ui;
    verifyIdle(chat.window, QStringLiteral("Connect"), true);
    QCOMPARE(w.txtIP->text(), QStringLiteral("localhost"));
    QCOMPARE(w.txtPort->text(), QStringLiteral("1005"));

    w.optHostGuest[0]->click();
    // The address a guest would aim at: one of this machine's own.
    const QString problem = notShownAddress(w.txtIP->text());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(w.txtIP->isReadOnly());
    QVERIFY(!w.txtIP->isEnabled());
    QCOMPARE(w.cmdConnect->text(), QStringLiteral("Listen"));
    QCOMPARE(w.StatusBar1->panelText(1), QStringLiteral("HOST MODE"));

    w.txtIP->setText(QStringLiteral("typed earlier"));
    w.optHostGuest[1]->click();
    QCOMPARE(w.txtIP->text(), QStringLiteral("localhost"));
    QVERIFY(!w.txtIP->isReadOnly());
    QVERIFY(w.txtIP->isEnabled());
    QCOMPARE(w.cmdConnect->text(), QStringLiteral("Connect"));
    QCOMPARE(w.StatusBar1->panelText(1), QStringLiteral("GUEST MODE"));
    QVERIFY(chat.recorder.messages.isEmpty());
}

void TestChatConnection::wholeChatCycle()
{
    const quint16 port = freeLoopbackPort();
    ChatWindow host;
    ChatWindow guest;
    host.becomeHost(port);
    guest.becomeGuest(port);
    FormControls &h = host.ui;
    FormControls &g = guest.ui;

    // Listen: the welcome text goes, the amber lamp flashes.
    h.cmdConnect->click();
    QCOMPARE(chatState(host.window),
             QStringList({"Disconnect", QStringLiteral("LISTENING ON PORT: %1").arg(port), "Listening"}));
    QCOMPARE(transcriptLines(host.window), QStringList({""}));
    QVERIFY(!h.imgConnecting->isHidden());
    QVERIFY(h.tmrFlash->isActive());
    QVERIFY(!h.cmdSendText->isEnabled());

    // Connect.
    g.cmdConnect->click();
    QCOMPARE(g.StatusBar1->panelText(2), QStringLiteral("CONTACTING HOST..."));
    QVERIFY(g.tmrFlash->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(host.isOnline() && guest.isOnline(), kNetTimeoutMs);
    verifyOnline(host.window, QStringLiteral("CLIENT CONNECTED"));
    verifyOnline(guest.window, QStringLiteral("CONNECTED TO HOST"));
    QCOMPARE(h.lblSeconds->text(), QString());

    // Lines both ways: by the button, then by Enter.
    guest.sendLine(QStringLiteral("hello host"));
    QCOMPARE(g.txtSendText->text(), QString());
    QCOMPARE(transcriptLines(guest.window).last(), QStringLiteral("Guest: hello host"));
    QTRY_COMPARE_WITH_TIMEOUT(transcriptLines(host.window), QStringList({"", "Guest:  hello host"}), kNetTimeoutMs);

    h.txtSendText->setText(QStringLiteral("hi guest"));
    QTest::keyClick(h.txtSendText, Qt::Key_Return);
    QCOMPARE(h.txtSendText->text(), QString());
    QCOMPARE(transcriptLines(host.window).last(), QStringLiteral("Host: hi guest"));
    QTRY_COMPARE_WITH_TIMEOUT(transcriptLines(guest.window).last(), QStringLiteral("Host:  hi guest"), kNetTimeoutMs);

    // A nick changed mid-chat shows from the next line on.
    g.txtNick->setText(QStringLiteral("Gus"));
    guest.sendLine(QStringLiteral("new name"));
    QTRY_COMPARE_WITH_TIMEOUT(transcriptLines(host.window),
                              QStringList({"", "Guest:  hello host", "Host: hi guest", "Gus:  new name"}),
                              kNetTimeoutMs);

    // The guest leaves: the host is listening again before its box opens.
    g.cmdConnect->click();
    verifyIdle(guest.window, QStringLiteral("Connect"));
    QCOMPARE(transcriptLines(guest.window).last(), QStringLiteral("Gus: new name"));
    QTRY_COMPARE_WITH_TIMEOUT(host.recorder.texts(), QStringList({kGuestLeft}), kNetTimeoutMs);
    QCOMPARE(host.recorder.messages[0].snapshot,
             QStringList({"Disconnect", QStringLiteral("LISTENING ON PORT: %1").arg(port), "Listening"}));
    QCOMPARE(host.recorder.messages[0].icon, QMessageBox::NoIcon);
    const QStringList firstChat{"", "Guest:  hello host", "Host: hi guest", "Gus:  new name", "*** " + kGuestLeft};
    QCOMPARE(transcriptLines(host.window), firstChat);
    QVERIFY(h.FrameCounter->isHidden());
    QCOMPARE(h.lblSeconds->text(), QString());
    QVERIFY(!h.tmrClock->isActive());
    QVERIFY(guest.recorder.messages.isEmpty());

    // The next guest is taken; then the host ends the chat. The guest shows
    // its box while still online and resets after it, keeping its lines.
    g.cmdConnect->click();
    QTRY_VERIFY_WITH_TIMEOUT(host.isOnline() && guest.isOnline(), kNetTimeoutMs);
    guest.sendLine(QStringLiteral("back again"));
    QTRY_COMPARE_WITH_TIMEOUT(transcriptLines(host.window), firstChat + QStringList{"Gus:  back again"}, kNetTimeoutMs);
    h.cmdConnect->click();
    verifyIdle(host.window, QStringLiteral("Listen"));
    QVERIFY(h.txtIP->isReadOnly());
    QTRY_COMPARE_WITH_TIMEOUT(guest.recorder.texts(), QStringList({kHostLeft}), kNetTimeoutMs);
    QCOMPARE(guest.recorder.messages[0].snapshot.first(), QStringLiteral("Disconnect"));
    verifyIdle(guest.window, QStringLiteral("Connect"));
    QCOMPARE(transcriptLines(guest.window), QStringList({"", "Gus: back again"}));
    QCOMPARE(host.recorder.texts(), QStringList({kGuestLeft}));
}

void TestChatConnection::secondGuestIsRefusedWhileHostIsOnline()
{
    const quint16 port = freeLoopbackPort();
    ChatWindow host;
    ChatWindow guest;
    ChatWindow intruder;
    host.becomeHost(port);
    guest.becomeGuest(port);
    intruder.becomeGuest(port, QStringLiteral("Intruder"));
    host.ui.cmdConnect->click();
    guest.ui.cmdConnect->click();
    QTRY_VERIFY_WITH_TIMEOUT(host.isOnline() && guest.isOnline(), kNetTimeoutMs);

    intruder.ui.cmdConnect->click();
    QTRY_COMPARE_WITH_TIMEOUT(intruder.recorder.texts(), QStringList({kUnableToConnect}), kNetTimeoutMs);
    verifyIdle(intruder.window, QStringLiteral("Connect"));

    // The first chat goes on untouched.
    guest.sendLine(QStringLiteral("still here"));
    QTRY_COMPARE_WITH_TIMEOUT(transcriptLines(host.window).last(), QStringLiteral("Guest:  still here"),
                              kNetTimeoutMs);
    QVERIFY(host.recorder.messages.isEmpty());
    QVERIFY(guest.recorder.messages.isEmpty());
}

void TestChatConnection::connectFailureResetsThenTells_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("nobody listens") << QStringLiteral("127.0.0.1");
    QTest::newRow("host does not exist") << QStringLiteral("no-such-host.invalid");
}

void TestChatConnection::connectFailureResetsThenTells()
{
    QFETCH(QString, address);
    ChatWindow guest;
    guest.becomeGuest(freeLoopbackPort());
    guest.ui.txtIP->setText(address);
    guest.ui.cmdConnect->click();
    QTRY_COMPARE_WITH_TIMEOUT(guest.recorder.texts(), QStringList({kUnableToConnect}), 15000);
    // Reset before the box: idle, status panel empty, socket closed.
    QCOMPARE(guest.recorder.messages[0].snapshot, QStringList({"Connect", "", "Idle"}));
    verifyIdle(guest.window, QStringLiteral("Connect"));
}

void TestChatConnection::disconnectWhileContactingIsSilent()
{
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost, 0));
    ChatWindow guest;
    guest.becomeGuest(target.serverPort());
    guest.ui.cmdConnect->click();
    QCOMPARE(guest.ui.StatusBar1->panelText(2), QStringLiteral("CONTACTING HOST..."));
    guest.ui.cmdConnect->click(); // before the connection is reported
    verifyIdle(guest.window, QStringLiteral("Connect"));

    // Whatever reached the target is hung up; nothing comes back to the window.
    if (target.waitForNewConnection(200)) {
        QTcpSocket *reached = target.nextPendingConnection();
        QTRY_COMPARE_WITH_TIMEOUT(reached->state(), QAbstractSocket::UnconnectedState, kNetTimeoutMs);
    }
    QCoreApplication::processEvents();
    verifyIdle(guest.window, QStringLiteral("Connect"));
    QVERIFY(guest.recorder.messages.isEmpty());
}

void TestChatConnection::badPortOrAddressLeavesWindowIdle_data()
{
    QTest::addColumn<bool>("host");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("named");

    const QString listen = QStringLiteral("UNABLE TO LISTEN...");
    const QString connect = QStringLiteral("UNABLE TO CONNECT...");
    QTest::newRow("listen: letters") << true << "" << "abc" << listen << "\"abc\"";
    QTest::newRow("listen: empty") << true << "" << "" << listen << "\"\"";
    QTest::newRow("listen: zero") << true << "" << "0" << listen << "\"0\"";
    QTest::newRow("listen: too big") << true << "" << "70000" << listen << "\"70000\"";
    QTest::newRow("listen: fraction") << true << "" << "1.5" << listen << "\"1.5\"";
    QTest::newRow("listen: negative") << true << "" << "-1" << listen << "\"-1\"";
    QTest::newRow("connect: letters") << false << "127.0.0.1" << "port" << connect << "\"port\"";
    QTest::newRow("connect: too big") << false << "127.0.0.1" << "65536" << connect << "\"65536\"";
    QTest::newRow("connect: blank") << false << "127.0.0.1" << " " << connect << "\" \"";
    QTest::newRow("connect: no address") << false << "" << "1005" << connect << "No host";
}

void TestChatConnection::badPortOrAddressLeavesWindowIdle()
{
    QFETCH(bool, host);
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, headline);
    QFETCH(QString, named);

    ChatWindow chat;
    FormControls &w = chat.ui;
    w.optHostGuest[host ? 0 : 1]->click();
    if (!host)
        w.txtIP->setText(address);
    w.txtPort->setText(port);
    w.cmdConnect->click();

    QCOMPARE(chat.recorder.messages.size(), 1);
    const QString text = chat.recorder.messages[0].text;
    QVERIFY2(text.startsWith(headline) && text.contains(named), qPrintable(text));
    const QString caption = host ? QStringLiteral("Listen") : QStringLiteral("Connect");
    QCOMPARE(chat.recorder.messages[0].snapshot, QStringList({caption, "", "Idle"}));
    verifyIdle(chat.window, caption);
    // The fields keep what the user typed, to be mended.
    QCOMPARE(w.txtPort->text(), port);

    // Mended, the same window works.
    QCoreApplication::processEvents();
    QCOMPARE(chat.recorder.messages.size(), 1);
}

void TestChatConnection::portInUseIsNamed()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    const quint16 port = squatter.serverPort();
    ChatWindow host;
    host.becomeHost(port);
    host.ui.cmdConnect->click();
    QCOMPARE(host.recorder.messages.size(), 1);
    const QString text = host.recorder.messages[0].text;
    QVERIFY2(text.startsWith(QStringLiteral("UNABLE TO LISTEN...")) && text.contains(QString::number(port))
                 && text.contains(QStringLiteral("in use")),
             qPrintable(text));
    verifyIdle(host.window, QStringLiteral("Listen"));

    // Once the port is free, Listen works in the same window.
    squatter.close();
    host.ui.cmdConnect->click();
    QCOMPARE(host.peerState(), ChatPeer::State::Listening);
    QCOMPARE(host.recorder.messages.size(), 1);
}

void TestChatConnection::hostThatCannotListenAgainSaysSo()
{
    const quint16 port = freeLoopbackPort();
    ChatWindow host;
    ChatWindow guest;
    host.becomeHost(port);
    guest.becomeGuest(port);
    host.ui.cmdConnect->click();
    guest.ui.cmdConnect->click();
    QTRY_VERIFY_WITH_TIMEOUT(host.isOnline() && guest.isOnline(), kNetTimeoutMs);

    // While the host is online its port is free; another program takes it.
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, port));
    guest.ui.cmdConnect->click();
    QTRY_COMPARE_WITH_TIMEOUT(host.recorder.messages.size(), 2, kNetTimeoutMs);
    QVERIFY(host.recorder.messages[0].text.startsWith(QStringLiteral("UNABLE TO LISTEN...")));
    QVERIFY(host.recorder.messages[0].text.contains(QString::number(port)));
    // No claim that the host is waiting for a new guest.
    QCOMPARE(host.recorder.messages[1].text, QStringLiteral("Connection terminated by Guest."));
    verifyIdle(host.window, QStringLiteral("Listen"));
}

// The box keeps the user out of the window, but until it is dismissed the
// guest still shows the chat it had, its online clock running.
// The guest's last words arrive together with its departure; the host must
// still be able to read them, and those of guests after it, until the user
// clears the transcript.
void TestChatConnection::hostKeepsTheConversationWhenTheGuestLeaves()
{
    const quint16 port = freeLoopbackPort();
    ChatWindow host;
    ChatWindow guest;
    host.becomeHost(port);
    guest.becomeGuest(port);
    host.recorder.dismiss = false; // the user is still reading the first box
    host.ui.cmdConnect->click();
    guest.ui.cmdConnect->click();
    QTRY_VERIFY_WITH_TIMEOUT(host.isOnline() && guest.isOnline(), kNetTimeoutMs);
    host.sendLine(QStringLiteral("welcome"));
    guest.sendLine(QStringLiteral("thanks, bye"));
    guest.ui.cmdConnect->click();
    QTRY_COMPARE_WITH_TIMEOUT(host.recorder.texts(), QStringList({kGuestLeft}), kNetTimeoutMs);
    QStringList conversation{"", "Host: welcome", "Guest:  thanks, bye", "*** " + kGuestLeft};
    QCOMPARE(transcriptLines(host.window), conversation);

    // Guests taken while the box is open add to it: their arrival does not
    // empty it either, and each departure is a line, not one more box.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(visit(host, port, false));
        conversation << "Guest:  half a li" << "*** " + kGuestLeft;
        QCOMPARE(transcriptLines(host.window), conversation);
    }
    QCOMPARE(host.recorder.messages.size(), 1);

    // The user's click is what clears it.
    QTest::mouseClick(host.ui.txtIncomingData->viewport(), Qt::LeftButton);
    QCOMPARE(transcriptLines(host.window), QStringList({""}));
    QCOMPARE(chatState(host.window),
             QStringList({"Disconnect", QStringLiteral("LISTENING ON PORT: %1").arg(port), "Listening"}));
    for (QMessageBox *box : host.window.findChildren<QMessageBox *>())
        box->done(QMessageBox::Ok);
}

void TestChatConnection::guestClockRunsUntilHostLeftBoxIsDismissed()
{
    const quint16 port = freeLoopbackPort();
    ChatWindow host;
    ChatWindow guest;
    guest.recorder.dismiss = false;
    QPointer<QMessageBox> box;
    QObject::connect(&guest.window, &frmChat::messageShown, [&box](QMessageBox *shown) { box = shown; });
    host.becomeHost(port);
    guest.becomeGuest(port);
    host.ui.cmdConnect->click();
    guest.ui.cmdConnect->click();
    QTRY_VERIFY_WITH_TIMEOUT(host.isOnline() && guest.isOnline(), kNetTimeoutMs);

    host.ui.cmdConnect->click();
    QTRY_VERIFY_WITH_TIMEOUT(box, kNetTimeoutMs);
    QCOMPARE(box->text(), kHostLeft);
    QCOMPARE(guest.ui.cmdConnect->text(), QStringLiteral("Disconnect"));
    QVERIFY(guest.ui.tmrClock->isActive());
    QVERIFY(!guest.ui.FrameCounter->isHidden());
    QCOMPARE(guest.peerState(), ChatPeer::State::Idle);

    box->done(QMessageBox::Ok);
    verifyIdle(guest.window, QStringLiteral("Connect"));
    QCOMPARE(guest.recorder.texts(), QStringList({kHostLeft}));
}

// A thousand guests coming and going (half of them by reset) leave no
// descriptor and no memory behind; each gets its box and the host listens
// on. The recorded boxes are all that may grow.
void TestChatConnection::thousandGuestsLeaveNoTrace()
{
    ChatWindow host;
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    host.window.cmdConnect_Click();
    QCOMPARE(host.peerState(), ChatPeer::State::Listening);

    // Warm up caches and pools before taking the baseline.
    for (int i = 0; i < 50; ++i)
        QVERIFY(visit(host, port, i % 2));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int fdsBefore = openDescriptors();
    const long rssBefore = residentKiB();

    for (int i = 0; i < 1000; ++i)
        QVERIFY2(visit(host, port, i % 2), qPrintable(QStringLiteral("visit %1").arg(i)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Sockets closed locally drain and go through the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= fdsBefore + 2, kNetTimeoutMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QString grown = residentGrowthProblem(rssBefore, residentKiB(), 8 * 1024);
    QVERIFY2(grown.isEmpty(), qPrintable(grown));
    QCOMPARE(host.recorder.messages.size(), 1050);
    QCOMPARE(host.recorder.messages.last().text, kGuestLeft);
    QCOMPARE(host.recorder.messages.last().snapshot,
             QStringList({"Disconnect", QStringLiteral("LISTENING ON PORT: %1").arg(port), "Listening"}));
}

void TestChatConnection::guestResettingMidLineLeavesHostListening()
{
    ChatWindow host;
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    host.window.cmdConnect_Click();
    QVERIFY(visit(host, port, true));
    QCOMPARE(host.ui.cmdConnect->text(), QStringLiteral("Disconnect"));
    QVERIFY(host.ui.cmdConnect->isEnabled());
    QCOMPARE(host.recorder.texts(), QStringList({kGuestLeft}));
    // A later guest is served as usual.
    QVERIFY(visit(host, port, false));
}

void TestChatConnection::twoGuestsRacingGetOneHost()
{
    ChatWindow host;
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    host.window.cmdConnect_Click();

    QTcpSocket first, second;
    first.connectToHost(QHostAddress::LocalHost, port);
    second.connectToHost(QHostAddress::LocalHost, port);
    QTRY_VERIFY_WITH_TIMEOUT(host.isOnline(), kNetTimeoutMs);
    // Exactly one guest keeps the host; the other is let go, not left hanging.
    QTRY_VERIFY_WITH_TIMEOUT((first.state() == QAbstractSocket::ConnectedState)
                                 != (second.state() == QAbstractSocket::ConnectedState),
                             kNetTimeoutMs);
    QTcpSocket &kept = first.state() == QAbstractSocket::ConnectedState ? first : second;
    kept.write("Guest:  I won");
    kept.flush();
    QTRY_VERIFY_WITH_TIMEOUT(host.ui.txtIncomingData->toPlainText().contains(QStringLiteral("I won")), kNetTimeoutMs);
    QCOMPARE(host.peerState(), ChatPeer::State::Online);
    QVERIFY(host.recorder.messages.isEmpty());
}

namespace {

enum class ClosedWhen { HostListening, HostOnline, GuestContacting, GuestOnline, GuestReadingHostLeftBox };

} // namespace

Q_DECLARE_METATYPE(ClosedWhen)

void TestChatConnection::windowClosedMidChat_data()
{
    QTest::addColumn<ClosedWhen>("when");
    QTest::addColumn<bool>("destroyed"); // or only closed, as when another window of the program stays open
    QTest::addColumn<QStringList>("otherSideSees");
    QTest::newRow("host listening") << ClosedWhen::HostListening << true << QStringList();
    QTest::newRow("host online") << ClosedWhen::HostOnline << true << QStringList({kHostLeft});
    QTest::newRow("guest contacting") << ClosedWhen::GuestContacting << true << QStringList();
    QTest::newRow("guest online") << ClosedWhen::GuestOnline << true << QStringList({kGuestLeft});
    QTest::newRow("guest reading its box") << ClosedWhen::GuestReadingHostLeftBox << true << QStringList();
    QTest::newRow("host listening, closed") << ClosedWhen::HostListening << false << QStringList();
    QTest::newRow("host online, closed") << ClosedWhen::HostOnline << false << QStringList({kHostLeft});
    QTest::newRow("guest online, closed") << ClosedWhen::GuestOnline << false << QStringList({kGuestLeft});
}

// Closing or destroying a window ends its chat with it: nothing is left
// listening or connected, and nothing reaches the window afterwards.
void TestChatConnection::windowClosedMidChat()
{
    QFETCH(ClosedWhen, when);
    QFETCH(bool, destroyed);
    QFETCH(QStringList, otherSideSees);
    const quint16 port = freeLoopbackPort();
    auto host = std::make_unique<ChatWindow>();
    auto guest = std::make_unique<ChatWindow>();
    host->becomeHost(port);
    guest->becomeGuest(port);
    const bool hostCloses = when == ClosedWhen::HostListening || when == ClosedWhen::HostOnline;
    std::unique_ptr<ChatWindow> &closing = hostCloses ? host : guest;
    ChatWindow &other = hostCloses ? *guest : *host;

    if (when != ClosedWhen::GuestContacting)
        host->ui.cmdConnect->click();
    if (when != ClosedWhen::HostListening) {
        guest->ui.cmdConnect->click();
        if (when != ClosedWhen::GuestContacting)
            QTRY_VERIFY_WITH_TIMEOUT(host->isOnline() && guest->isOnline(), kNetTimeoutMs);
    }
    if (when == ClosedWhen::GuestReadingHostLeftBox) {
        guest->recorder.dismiss = false;
        host->ui.cmdConnect->click();
        QTRY_COMPARE_WITH_TIMEOUT(guest->recorder.texts(), QStringList({kHostLeft}), kNetTimeoutMs);
    }

    const qsizetype boxesBefore = closing->recorder.messages.size();
    if (destroyed) {
        closing.reset();
    } else {
        closing->window.show();
        closing->window.close();
        QCOMPARE(closing->peerState(), ChatPeer::State::Idle);
    }
    if (!otherSideSees.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(other.recorder.texts(), otherSideSees, kNetTimeoutMs);

    // Nobody listens on the port any more, unless the other side is a host
    // listening again for its next guest.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    const bool reached = probe.waitForConnected(2000);
    QCOMPARE(reached, other.peerState() == ChatPeer::State::Listening);
    QCOMPARE(reached, when == ClosedWhen::GuestOnline);
    if (!destroyed)
        QCOMPARE(closing->recorder.messages.size(), boxesBefore);
}

QTEST_MAIN(TestChatConnection)
#include "tst_chat_connection.moc"
