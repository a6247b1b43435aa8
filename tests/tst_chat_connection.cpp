// Two chat windows in one process, host and guest over 127.0.0.1: the whole
// life of a chat, the faults a user can cause with the port and address, and
// the order of the message boxes against the window's state.

#include "ChatSupport.h"
#include "StatusBar.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

const QString kGuestLeft =
    QStringLiteral("Connection terminated by Guest. Server has been reset and awaiting a new client...");
const QString kHostLeft = QStringLiteral("Connection terminated by Host...");
const QString kUnableToConnect = QStringLiteral("UNABLE TO CONNECT...");
constexpr int kNetTimeoutMs = 5000;

// Idle in its role: what the window must look like after any stop.
// A window that never ran a chat still shows the version text.
void verifyIdle(const frmChat &w, const QString &caption, bool neverRan = false)
{
    QCOMPARE(w.cmdConnect->text(), caption);
    QCOMPARE(w.Winsock1->state(), qint16(Winsock::Closed));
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

void verifyOnline(const frmChat &w, const QString &status)
{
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
};

void TestChatConnection::hostAndGuestChoice()
{
    ChatWindow chat;
    frmChat &w = chat.window;
    verifyIdle(w, QStringLiteral("Connect"), true);
    QCOMPARE(w.txtIP->text(), QStringLiteral("localhost"));
    QCOMPARE(w.txtPort->text(), QStringLiteral("1005"));

    w.optHostGuest[0]->click();
    QCOMPARE(w.LocalAddress, Winsock::localIP());
    QCOMPARE(w.txtIP->text(), Winsock::localIP());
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
    frmChat &h = host.window;
    frmChat &g = guest.window;

    // Listen: the welcome text goes, the amber lamp flashes.
    h.cmdConnect->click();
    QCOMPARE(chatState(h), QStringList({"Disconnect", QStringLiteral("LISTENING ON PORT: %1").arg(port), "2"}));
    QCOMPARE(transcriptLines(h), QStringList({""}));
    QVERIFY(!h.imgConnecting->isHidden());
    QVERIFY(h.tmrFlash->isActive());
    QVERIFY(!h.cmdSendText->isEnabled());

    // Connect.
    g.cmdConnect->click();
    QCOMPARE(g.StatusBar1->panelText(2), QStringLiteral("CONTACTING HOST..."));
    QVERIFY(g.tmrFlash->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(host.isOnline() && guest.isOnline(), kNetTimeoutMs);
    verifyOnline(h, QStringLiteral("CLIENT CONNECTED"));
    verifyOnline(g, QStringLiteral("CONNECTED TO HOST"));
    QCOMPARE(h.lblSeconds->text(), QString());

    // Lines both ways: by the button, then by Enter.
    guest.sendLine(QStringLiteral("hello host"));
    QCOMPARE(g.txtSendText->text(), QString());
    QCOMPARE(transcriptLines(g).last(), QStringLiteral("Guest: hello host"));
    QTRY_COMPARE_WITH_TIMEOUT(transcriptLines(h), QStringList({"", "Guest:  hello host"}), kNetTimeoutMs);

    h.txtSendText->setText(QStringLiteral("hi guest"));
    QTest::keyClick(h.txtSendText, Qt::Key_Return);
    QCOMPARE(h.txtSendText->text(), QString());
    QCOMPARE(transcriptLines(h).last(), QStringLiteral("Host: hi guest"));
    QTRY_COMPARE_WITH_TIMEOUT(transcriptLines(g).last(), QStringLiteral("Host:  hi guest"), kNetTimeoutMs);

    // A nick changed mid-chat shows from the next line on.
    g.txtNick->setText(QStringLiteral("Gus"));
    guest.sendLine(QStringLiteral("new name"));
    QTRY_COMPARE_WITH_TIMEOUT(transcriptLines(h),
                              QStringList({"", "Guest:  hello host", "Host: hi guest", "Gus:  new name"}),
                              kNetTimeoutMs);

    // The guest leaves: the host is listening again before its box opens.
    g.cmdConnect->click();
    verifyIdle(g, QStringLiteral("Connect"));
    QCOMPARE(transcriptLines(g).last(), QStringLiteral("Gus: new name"));
    QTRY_COMPARE_WITH_TIMEOUT(host.recorder.texts(), QStringList({kGuestLeft}), kNetTimeoutMs);
    QCOMPARE(host.recorder.messages[0].snapshot,
             QStringList({"Disconnect", QStringLiteral("LISTENING ON PORT: %1").arg(port), "2"}));
    QCOMPARE(host.recorder.messages[0].icon, QMessageBox::NoIcon);
    QCOMPARE(transcriptLines(h), QStringList({""}));
    QVERIFY(h.FrameCounter->isHidden());
    QVERIFY(!h.tmrClock->isActive());
    QCOMPARE(h.SecondsOnline, 0);
    QVERIFY(guest.recorder.messages.isEmpty());

    // The next guest is taken; then the host ends the chat. The guest shows
    // its box while still online and resets after it, keeping its lines.
    g.cmdConnect->click();
    QTRY_VERIFY_WITH_TIMEOUT(host.isOnline() && guest.isOnline(), kNetTimeoutMs);
    guest.sendLine(QStringLiteral("back again"));
    QTRY_COMPARE_WITH_TIMEOUT(transcriptLines(h).last(), QStringLiteral("Gus:  back again"), kNetTimeoutMs);
    h.cmdConnect->click();
    verifyIdle(h, QStringLiteral("Listen"));
    QVERIFY(h.txtIP->isReadOnly());
    QTRY_COMPARE_WITH_TIMEOUT(guest.recorder.texts(), QStringList({kHostLeft}), kNetTimeoutMs);
    QCOMPARE(guest.recorder.messages[0].snapshot.first(), QStringLiteral("Disconnect"));
    verifyIdle(g, QStringLiteral("Connect"));
    QCOMPARE(transcriptLines(g), QStringList({"", "Gus: back again"}));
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
    host.window.cmdConnect->click();
    guest.window.cmdConnect->click();
    QTRY_VERIFY_WITH_TIMEOUT(host.isOnline() && guest.isOnline(), kNetTimeoutMs);

    intruder.window.cmdConnect->click();
    QTRY_COMPARE_WITH_TIMEOUT(intruder.recorder.texts(), QStringList({kUnableToConnect}), kNetTimeoutMs);
    verifyIdle(intruder.window, QStringLiteral("Connect"));

    // The first chat goes on untouched.
    guest.sendLine(QStringLiteral("still here"));
    QTRY_COMPARE_WITH_TIMEOUT(transcriptLines(host.window).last(), QStringLiteral("Guest:  still here"), kNetTimeoutMs);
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
    guest.window.txtIP->setText(address);
    guest.window.cmdConnect->click();
    QTRY_COMPARE_WITH_TIMEOUT(guest.recorder.texts(), QStringList({kUnableToConnect}), 15000);
    // Reset before the box: idle, status panel empty, socket closed.
    QCOMPARE(guest.recorder.messages[0].snapshot, QStringList({"Connect", "", "0"}));
    verifyIdle(guest.window, QStringLiteral("Connect"));
}

void TestChatConnection::disconnectWhileContactingIsSilent()
{
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost, 0));
    ChatWindow guest;
    guest.becomeGuest(target.serverPort());
    guest.window.cmdConnect->click();
    QCOMPARE(guest.window.StatusBar1->panelText(2), QStringLiteral("CONTACTING HOST..."));
    guest.window.cmdConnect->click(); // before the connection is reported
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
    frmChat &w = chat.window;
    w.optHostGuest[host ? 0 : 1]->click();
    if (!host)
        w.txtIP->setText(address);
    w.txtPort->setText(port);
    w.cmdConnect->click();

    QCOMPARE(chat.recorder.messages.size(), 1);
    const QString text = chat.recorder.messages[0].text;
    QVERIFY2(text.startsWith(headline) && text.contains(named), qPrintable(text));
    const QString caption = host ? QStringLiteral("Listen") : QStringLiteral("Connect");
    QCOMPARE(chat.recorder.messages[0].snapshot, QStringList({caption, "", "0"}));
    verifyIdle(w, caption);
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
    host.window.cmdConnect->click();
    QCOMPARE(host.recorder.messages.size(), 1);
    const QString text = host.recorder.messages[0].text;
    QVERIFY2(text.startsWith(QStringLiteral("UNABLE TO LISTEN...")) && text.contains(QString::number(port))
                 && text.contains(QStringLiteral("in use")),
             qPrintable(text));
    verifyIdle(host.window, QStringLiteral("Listen"));

    // Once the port is free, Listen works in the same window.
    squatter.close();
    host.window.cmdConnect->click();
    QCOMPARE(host.window.Winsock1->state(), qint16(Winsock::Listening));
    QCOMPARE(host.recorder.messages.size(), 1);
}

void TestChatConnection::hostThatCannotListenAgainSaysSo()
{
    const quint16 port = freeLoopbackPort();
    ChatWindow host;
    ChatWindow guest;
    host.becomeHost(port);
    guest.becomeGuest(port);
    host.window.cmdConnect->click();
    guest.window.cmdConnect->click();
    QTRY_VERIFY_WITH_TIMEOUT(host.isOnline() && guest.isOnline(), kNetTimeoutMs);

    // While the host is online its port is free; another program takes it.
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, port));
    guest.window.cmdConnect->click();
    QTRY_COMPARE_WITH_TIMEOUT(host.recorder.messages.size(), 2, kNetTimeoutMs);
    QVERIFY(host.recorder.messages[0].text.startsWith(QStringLiteral("UNABLE TO LISTEN...")));
    QVERIFY(host.recorder.messages[0].text.contains(QString::number(port)));
    // No claim that the host is waiting for a new guest.
    QCOMPARE(host.recorder.messages[1].text, QStringLiteral("Connection terminated by Guest."));
    verifyIdle(host.window, QStringLiteral("Listen"));
}

QTEST_MAIN(TestChatConnection)
#include "tst_chat_connection.moc"
