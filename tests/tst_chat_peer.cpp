// The chat session without a window: two ChatPeers on loopback, and bare
// sockets standing in for the other side where the exact bytes matter or a
// fault has to be made. Every signal a session gives is logged in order, so
// each test states the whole story a window would be told.

#include "ChatWords.h"
#include "FreePort.h"
#include "chat/ChatPeer.h"
#include "net/LineChannel.h"
#include "words/ConnectionWords.h"

#include <QMetaEnum>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

constexpr int kNetTimeoutMs = 5000;

const QString kRefused = QStringLiteral("The connection was refused: nobody is listening on that port.");

QString stateName(ChatPeer::State state)
{
    return QString::fromLatin1(QMetaEnum::fromType<ChatPeer::State>().valueToKey(int(state)));
}

// Everything a session says, in order, e.g. {"Connecting", "Online",
// "online as guest", "text: Bob:  hi", "host left", "Idle"}.
class SignalLog
{
public:
    explicit SignalLog(ChatPeer &peer)
    {
        QObject::connect(&peer, &ChatPeer::stateChanged, &m_context,
                         [this](ChatPeer::State state) { events << stateName(state); });
        QObject::connect(&peer, &ChatPeer::onlineAsGuest, &m_context, [this] { events << "online as guest"; });
        QObject::connect(&peer, &ChatPeer::onlineAsHost, &m_context, [this] { events << "online as host"; });
        QObject::connect(&peer, &ChatPeer::textReceived, &m_context,
                         [this](const QString &text) { events << QStringLiteral("text: ") + text; });
        QObject::connect(&peer, &ChatPeer::guestLeft, &m_context, [this, &peer](bool again) {
            // What a window finds when it is told.
            events << QStringLiteral("guest left, listening again: %1, %2")
                          .arg(again ? "yes" : "no", stateName(peer.state()));
        });
        QObject::connect(&peer, &ChatPeer::hostLeft, &m_context, [this] { events << "host left"; });
        QObject::connect(&peer, &ChatPeer::connectionFailed, &m_context,
                         [this](int number, const ConnectionTrouble &trouble) {
                             events << QStringLiteral("failed: %1 %2").arg(number).arg(connectionTroubleSentence(trouble));
                         });
    }

    bool waitFor(const QString &event, int limitMs = kNetTimeoutMs)
    {
        return QTest::qWaitFor([&] { return events.contains(event); }, limitMs);
    }

    QStringList events;

private:
    QObject m_context;
};

// A bare TCP host on 127.0.0.1 that takes one guest and keeps what it sends.
class RawHost
{
public:
    RawHost() { m_server.listen(QHostAddress::LocalHost, 0); }
    QString port() const { return QString::number(m_server.serverPort()); }

    bool takeGuest(ChatPeer &guest)
    {
        SignalLog log(guest);
        if (!guest.connectTo(QStringLiteral("127.0.0.1"), port()))
            return false;
        if (!QTest::qWaitFor([&] { return m_server.hasPendingConnections(); }, kNetTimeoutMs))
            return false;
        socket = m_server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] { received += socket->readAll(); });
        if (!log.waitFor(QStringLiteral("online as guest")))
            return false;
        auto *channel = guest.findChild<LineChannel *>();
        QObject::connect(channel, &LineChannel::pieceReceived, socket,
                         [this](const QByteArray &piece) { m_arrived += piece.size(); });
        return true;
    }

    // Writes one piece and waits until the guest has taken all of it.
    bool deliver(const QByteArray &piece)
    {
        socket->write(piece);
        m_written += piece.size();
        return QTest::qWaitFor([&] { return m_arrived >= m_written; }, kNetTimeoutMs);
    }

    QTcpSocket *socket = nullptr;
    QByteArray received;

private:
    QTcpServer m_server;
    qint64 m_written = 0;
    qint64 m_arrived = 0;
};

// A host and a guest session online with each other.
struct OnlinePair
{
    explicit OnlinePair(quint16 port = freeLoopbackPort())
        : portText(QString::number(port))
    {
    }

    bool connect()
    {
        SignalLog hostLog(host);
        SignalLog guestLog(guest);
        return host.listen(portText) && guest.connectTo(QStringLiteral("127.0.0.1"), portText)
               && hostLog.waitFor(QStringLiteral("online as host"))
               && guestLog.waitFor(QStringLiteral("online as guest"));
    }

    QString portText;
    ChatPeer host;
    ChatPeer guest;
};

} // namespace

class TestChatPeer : public QObject
{
    Q_OBJECT

private slots:
    void hostAndGuestChat();
    void lineGoesOutAsNickSeparatorLine_data();
    void lineGoesOutAsNickSeparatorLine();
    void nothingIsSentUnlessOnline();
    void receivedTextComesOutWhole_data();
    void receivedTextComesOutWhole();
    void guestLeavesAndHostListensAgain();
    void hostThatCannotListenAgainSaysWhy();
    void hostLeavesAndGuestGoesIdle();
    void unfinishedCharacterAtTheEndIsShown();
    void secondGuestIsRefusedWhileOnline();
    void guestWaitingBehindTheFirstIsLetGo();
    void contactingFails_data();
    void contactingFails();
    void cannotStart_data();
    void cannotStart();
    void endingTheChatIsSilent_data();
    void endingTheChatIsSilent();
    void lineSentJustBeforeHangingUpStillGoesOut();
};

void TestChatPeer::hostAndGuestChat()
{
    const QString port = QString::number(freeLoopbackPort());
    ChatPeer host;
    ChatPeer guest;
    SignalLog hostLog(host);
    SignalLog guestLog(guest);

    QVERIFY(host.listen(port));
    QCOMPARE(host.state(), ChatPeer::State::Listening);
    QVERIFY(guest.connectTo(QStringLiteral(" 127.0.0.1 "), port)); // blanks around an address do no harm
    QCOMPARE(guest.state(), ChatPeer::State::Connecting);
    QVERIFY(hostLog.waitFor(QStringLiteral("online as host")));
    QVERIFY(guestLog.waitFor(QStringLiteral("online as guest")));

    QVERIFY(guest.send(QStringLiteral("Guest"), QStringLiteral("hello host")));
    QVERIFY(hostLog.waitFor(QStringLiteral("text: Guest:  hello host")));
    QVERIFY(host.send(QStringLiteral("Host"), QStringLiteral("hi guest")));
    QVERIFY(guestLog.waitFor(QStringLiteral("text: Host:  hi guest")));

    QCOMPARE(hostLog.events,
             QStringList({"Listening", "Online", "online as host", "text: Guest:  hello host"}));
    QCOMPARE(guestLog.events,
             QStringList({"Connecting", "Online", "online as guest", "text: Host:  hi guest"}));
}

void TestChatPeer::lineGoesOutAsNickSeparatorLine_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("plain") << "Ann" << "hello there" << QByteArray("Ann:  hello there");
    QTest::newRow("empty line") << "Ann" << "" << QByteArray("Ann:  ");
    QTest::newRow("empty nick") << "" << "hi" << QByteArray(":  hi");
    QTest::newRow("line breaks and controls as they are")
        << "Ann" << "a\r\nb\tc\x01" << QByteArray("Ann:  a\r\nb\tc\x01");
    QTest::newRow("UTF-8") << QStringLiteral("Zoë") << QStringLiteral("€ 😀")
                           << QByteArray("Zo\xC3\xAB:  \xE2\x82\xAC \xF0\x9F\x98\x80");
}

void TestChatPeer::lineGoesOutAsNickSeparatorLine()
{
    QFETCH(QString, nick);
    QFETCH(QString, line);
    QFETCH(QByteArray, wire);
    RawHost raw;
    ChatPeer guest;
    QVERIFY(raw.takeGuest(guest));

    QVERIFY(guest.send(nick, line));
    // A marker after it shows that nothing was added to the line itself.
    QVERIFY(guest.send(QStringLiteral("M"), QStringLiteral("!")));
    const QByteArray expected = wire + "M:  !";
    QTRY_COMPARE_WITH_TIMEOUT(raw.received.size(), expected.size(), kNetTimeoutMs);
    QCOMPARE(raw.received, expected);
}

void TestChatPeer::nothingIsSentUnlessOnline()
{
    ChatPeer peer;
    QVERIFY(!peer.send(QStringLiteral("Ann"), QStringLiteral("idle")));
    QTcpServer silent; // takes the connection but never lets it be used
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QVERIFY(peer.connectTo(QStringLiteral("127.0.0.1"), QString::number(silent.serverPort())));
    QVERIFY(!peer.send(QStringLiteral("Ann"), QStringLiteral("contacting")));
    peer.endChat();
    QVERIFY(peer.listen(QString::number(freeLoopbackPort())));
    QVERIFY(!peer.send(QStringLiteral("Ann"), QStringLiteral("listening")));
}

void TestChatPeer::receivedTextComesOutWhole_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("each arrival one text") << QByteArrayList{"Bob:  oneBob:  two", "Bob:  thr", "ee"}
                                           << QStringList{"text: Bob:  oneBob:  two", "text: Bob:  thr", "text: ee"};
    QTest::newRow("2-byte character split") << QByteArrayList{"caf\xC3", "\xA9!"}
                                            << QStringList{"text: caf", QStringLiteral("text: é!")};
    QTest::newRow("4-byte character in three pieces")
        << QByteArrayList{"x\xF0\x9F", "\x98", "\x80 ok"} << QStringList{"text: x", QStringLiteral("text: 😀 ok")};
    QTest::newRow("a piece of only part of a character says nothing")
        << QByteArrayList{"\xE2", "\x82", "\xAC"} << QStringList{QStringLiteral("text: €")};
    QTest::newRow("invalid byte takes nothing with it")
        << QByteArrayList{"bad \xFF", "ok"} << QStringList{QStringLiteral("text: bad \uFFFD"), "text: ok"};
    QTest::newRow("bytes kept as they came")
        << QByteArrayList{QByteArray("a\r\nb\x00\x7f", 6)} << QStringList{QStringLiteral("text: a\r\nb") + QChar(0) + QChar(0x7f)};
}

void TestChatPeer::receivedTextComesOutWhole()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QStringList, events);
    RawHost raw;
    ChatPeer guest;
    QVERIFY(raw.takeGuest(guest));
    SignalLog log(guest);
    for (const QByteArray &piece : pieces)
        QVERIFY(raw.deliver(piece));
    QCOMPARE(log.events, events);
}

void TestChatPeer::guestLeavesAndHostListensAgain()
{
    OnlinePair pair;
    QVERIFY(pair.connect());
    SignalLog hostLog(pair.host);
    SignalLog guestLog(pair.guest);

    pair.guest.endChat();
    // Already listening when it says so, so a window's box can open while
    // the next guest is taken.
    QVERIFY(hostLog.waitFor(QStringLiteral("guest left, listening again: yes, Listening")));
    QCOMPARE(hostLog.events, QStringList({"Listening", "guest left, listening again: yes, Listening"}));
    QCOMPARE(guestLog.events, QStringList({"Idle"}));

    // The next guest is taken on the same port.
    ChatPeer next;
    SignalLog nextLog(next);
    QVERIFY(next.connectTo(QStringLiteral("127.0.0.1"), pair.portText));
    QVERIFY(hostLog.waitFor(QStringLiteral("online as host")));
    QVERIFY(nextLog.waitFor(QStringLiteral("online as guest")));
    QVERIFY(next.send(QStringLiteral("Next"), QStringLiteral("hi")));
    QVERIFY(hostLog.waitFor(QStringLiteral("text: Next:  hi")));
}

// The host's port is free while it chats; another program that takes it
// leaves the host unable to listen again, and it says why.
void TestChatPeer::hostThatCannotListenAgainSaysWhy()
{
    const quint16 port = freeLoopbackPort();
    OnlinePair pair(port);
    QVERIFY(pair.connect());
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, port));
    SignalLog hostLog(pair.host);

    pair.guest.endChat();
    QVERIFY(hostLog.waitFor(QStringLiteral("guest left, listening again: no, Idle")));
    QCOMPARE(hostLog.events, QStringList({"Idle", "guest left, listening again: no, Idle"}));
    QCOMPARE(pair.host.startResult().outcome, ChatStart::PortInUse);
    QCOMPARE(chatStartProblemText(pair.host.startResult()),
             QStringLiteral("Port %1 is already in use by another program.").arg(port));
}

void TestChatPeer::hostLeavesAndGuestGoesIdle()
{
    OnlinePair pair;
    QVERIFY(pair.connect());
    SignalLog hostLog(pair.host);
    SignalLog guestLog(pair.guest);
    QVERIFY(pair.host.send(QStringLiteral("Host"), QStringLiteral("bye")));
    QVERIFY(guestLog.waitFor(QStringLiteral("text: Host:  bye")));

    pair.host.endChat();
    QVERIFY(guestLog.waitFor(QStringLiteral("host left")));
    QCOMPARE(guestLog.events, QStringList({"text: Host:  bye", "Idle", "host left"}));
    QCOMPARE(hostLog.events, QStringList({"Idle"}));
    // The host does not listen after its own Disconnect.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, pair.portText.toUShort());
    QVERIFY(!probe.waitForConnected(2000));
}

// The host's last bytes start a character that never ends: it is shown for
// what it is, before the news of the host leaving.
void TestChatPeer::unfinishedCharacterAtTheEndIsShown()
{
    RawHost raw;
    ChatPeer guest;
    QVERIFY(raw.takeGuest(guest));
    SignalLog log(guest);
    QVERIFY(raw.deliver("Host:  caf\xC3"));
    raw.socket->disconnectFromHost();
    QVERIFY(log.waitFor(QStringLiteral("host left")));
    QCOMPARE(log.events, QStringList({"text: Host:  caf", QStringLiteral("text: \uFFFD"), "Idle", "host left"}));
}

void TestChatPeer::secondGuestIsRefusedWhileOnline()
{
    OnlinePair pair;
    QVERIFY(pair.connect());
    SignalLog hostLog(pair.host);
    ChatPeer intruder;
    SignalLog intruderLog(intruder);

    QVERIFY(intruder.connectTo(QStringLiteral("127.0.0.1"), pair.portText));
    QVERIFY(intruderLog.waitFor(QStringLiteral("failed: 10061 ") + kRefused));
    QCOMPARE(intruderLog.events, QStringList({"Connecting", "Idle", QStringLiteral("failed: 10061 ") + kRefused}));

    // The first chat goes on untouched.
    QVERIFY(pair.guest.send(QStringLiteral("Guest"), QStringLiteral("still here")));
    QVERIFY(hostLog.waitFor(QStringLiteral("text: Guest:  still here")));
    QCOMPARE(hostLog.events, QStringList({"text: Guest:  still here"}));
}

// Two guests that reach the host before it has taken either: one is taken,
// the other is let go at once rather than left talking to nobody.
void TestChatPeer::guestWaitingBehindTheFirstIsLetGo()
{
    const quint16 port = freeLoopbackPort();
    ChatPeer host;
    SignalLog hostLog(host);
    QVERIFY(host.listen(QString::number(port)));
    QTcpSocket first, second;
    first.connectToHost(QHostAddress::LocalHost, port);
    second.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(first.waitForConnected(2000));
    QVERIFY(second.waitForConnected(2000)); // both in the host's queue
    QVERIFY(hostLog.waitFor(QStringLiteral("online as host")));

    QTRY_VERIFY_WITH_TIMEOUT((first.state() == QAbstractSocket::ConnectedState)
                                 != (second.state() == QAbstractSocket::ConnectedState),
                             kNetTimeoutMs);
    QTcpSocket &kept = first.state() == QAbstractSocket::ConnectedState ? first : second;
    kept.write("Guest:  I won");
    QVERIFY(hostLog.waitFor(QStringLiteral("text: Guest:  I won")));
    QCOMPARE(hostLog.events, QStringList({"Listening", "Online", "online as host", "text: Guest:  I won"}));
}

void TestChatPeer::contactingFails_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("failure");
    QTest::newRow("nobody listens") << "127.0.0.1" << QStringLiteral("failed: 10061 ") + kRefused;
    QTest::newRow("host does not exist")
        << "no-such-host.invalid"
        << QStringLiteral("failed: 11001 The host \"no-such-host.invalid\" could not be found.");
}

void TestChatPeer::contactingFails()
{
    QFETCH(QString, host);
    QFETCH(QString, failure);
    ChatPeer guest;
    SignalLog log(guest);
    QVERIFY(guest.connectTo(host, QString::number(freeLoopbackPort())));
    QVERIFY(log.waitFor(failure, 15000));
    QCOMPARE(log.events, QStringList({"Connecting", "Idle", failure}));
    QCOMPARE(guest.state(), ChatPeer::State::Idle);
}

void TestChatPeer::cannotStart_data()
{
    QTest::addColumn<bool>("listen");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("outcome"); // ChatStart

    const QString range = QStringLiteral(" is not a valid port: enter a whole number from 1 to 65535.");
    QTest::newRow("listen: letters") << true << "" << "abc" << false << "\"abc\"" + range << int(ChatStart::InvalidPort);
    QTest::newRow("listen: empty") << true << "" << "" << false << "\"\"" + range << int(ChatStart::InvalidPort);
    QTest::newRow("listen: zero") << true << "" << "0" << false << "\"0\"" + range << int(ChatStart::InvalidPort);
    QTest::newRow("listen: too big") << true << "" << "70000" << false << "\"70000\"" + range << int(ChatStart::InvalidPort);
    QTest::newRow("listen: fraction") << true << "" << "1.5" << false << "\"1.5\"" + range << int(ChatStart::InvalidPort);
    QTest::newRow("listen: negative") << true << "" << "-1" << false << "\"-1\"" + range << int(ChatStart::InvalidPort);
    QTest::newRow("listen: port in use") << true << "" << "" << true << "Port %1 is already in use by another program." << int(ChatStart::PortInUse);
    QTest::newRow("connect: letters") << false << "127.0.0.1" << "port" << false << "\"port\"" + range << int(ChatStart::InvalidPort);
    QTest::newRow("connect: too big") << false << "127.0.0.1" << "65536" << false << "\"65536\"" + range << int(ChatStart::InvalidPort);
    QTest::newRow("connect: blank") << false << "127.0.0.1" << " " << false << "\" \"" + range << int(ChatStart::InvalidPort);
    QTest::newRow("connect: no address") << false << "" << "1005" << false << "No host name or address was given." << int(ChatStart::NoHost);
    QTest::newRow("connect: not an address") << false << "a:b" << "1005" << false
                                             << "\"a:b\" is not an address: an IPv6 address is written alone or in [ ]."
                                             << int(ChatStart::BadHost);
    QTest::newRow("connect: blank inside") << false << "my host" << "1005" << false
                                           << "The server name \"my host\" in the \"Address\" box holds a blank: a "
                                              "server name has none."
                                           << int(ChatStart::BadHost);
    QTest::newRow("connect: slash") << false << "host/path" << "1005" << false
                                    << "The server name \"host/path\" in the \"Address\" box holds \"/\", which no "
                                       "server name holds."
                                    << int(ChatStart::BadHost);
    QTest::newRow("connect: control character") << false << "ho\x01st" << "1005" << false
                                                << "The \"Address\" box holds a control character: type the server "
                                                   "name again."
                                                << int(ChatStart::BadHost);
    QTest::newRow("connect: empty brackets") << false << "[]" << "1005" << false
                                             << "The \"Address\" box names no server: enter its name or address."
                                             << int(ChatStart::BadHost);
    QTest::newRow("connect: blank address") << false << "  " << "1005" << false << "No host name or address was given." << int(ChatStart::NoHost);
}

void TestChatPeer::cannotStart()
{
    QFETCH(bool, listen);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(bool, portTaken);
    QFETCH(QString, error);
    QFETCH(int, outcome);
    QTcpServer squatter;
    if (portTaken) {
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
        port = QString::number(squatter.serverPort());
        error = error.arg(port);
    }
    ChatPeer peer;
    SignalLog log(peer);
    QVERIFY(!(listen ? peer.listen(port) : peer.connectTo(host, port)));
    QCOMPARE(int(peer.startResult().outcome), outcome);
    QCOMPARE(chatStartProblemText(peer.startResult()), error);
    QCOMPARE(peer.state(), ChatPeer::State::Idle);
    QCoreApplication::processEvents();
    QCOMPARE(log.events, QStringList());

    // Mended, the same session starts.
    if (listen) {
        squatter.close();
        QVERIFY(peer.listen(QString::number(freeLoopbackPort())));
        QCOMPARE(peer.state(), ChatPeer::State::Listening);
    }
}

void TestChatPeer::endingTheChatIsSilent_data()
{
    QTest::addColumn<ChatPeer::State>("endedWhile");
    QTest::newRow("listening") << ChatPeer::State::Listening;
    QTest::newRow("contacting") << ChatPeer::State::Connecting;
    QTest::newRow("online") << ChatPeer::State::Online;
}

// After endChat() a session says nothing more, whatever the other side does
// next, and nothing is left listening or connected.
void TestChatPeer::endingTheChatIsSilent()
{
    QFETCH(ChatPeer::State, endedWhile);
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    const QString otherPort = QString::number(other.serverPort());
    const quint16 ownPort = freeLoopbackPort();
    ChatPeer peer;

    QTcpSocket *reached = nullptr;
    if (endedWhile == ChatPeer::State::Listening) {
        QVERIFY(peer.listen(QString::number(ownPort)));
    } else {
        QVERIFY(peer.connectTo(QStringLiteral("127.0.0.1"), otherPort));
        if (endedWhile == ChatPeer::State::Online)
            QTRY_COMPARE_WITH_TIMEOUT(peer.state(), ChatPeer::State::Online, kNetTimeoutMs);
    }
    QCOMPARE(peer.state(), endedWhile);
    SignalLog log(peer);
    peer.endChat();
    QCOMPARE(log.events, QStringList({"Idle"}));

    if (endedWhile == ChatPeer::State::Listening) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, ownPort);
        QVERIFY(!probe.waitForConnected(2000));
    } else {
        // Whatever reached the other side is hung up; its last words and its
        // hanging up reach nobody.
        QTRY_VERIFY_WITH_TIMEOUT(other.hasPendingConnections(), kNetTimeoutMs);
        reached = other.nextPendingConnection();
        reached->write("Host:  anyone there?");
        QTRY_COMPARE_WITH_TIMEOUT(reached->state(), QAbstractSocket::UnconnectedState, kNetTimeoutMs);
    }
    QCoreApplication::processEvents();
    QCOMPARE(log.events, QStringList({"Idle"}));
}

// Hanging up right after a send: the line still goes out, then the end.
void TestChatPeer::lineSentJustBeforeHangingUpStillGoesOut()
{
    RawHost raw;
    auto guest = std::make_unique<ChatPeer>();
    QVERIFY(raw.takeGuest(*guest));
    QVERIFY(guest->send(QStringLiteral("Guest"), QStringLiteral("last words")));
    guest.reset(); // a window closing takes its session with it
    QTRY_COMPARE_WITH_TIMEOUT(raw.socket->state(), QAbstractSocket::UnconnectedState, kNetTimeoutMs);
    QCOMPARE(raw.received, QByteArray("Guest:  last words"));
}

QTEST_GUILESS_MAIN(TestChatPeer)
#include "tst_chat_peer.moc"
