// The socket component against real loopback peers: its calls, its six
// events, the state numbers it moves through, and every way a call can fail.

#include "FreePort.h"
#include "net/Winsock.h"

#include <QtTest>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Records every event of one socket, in order.
struct EventLog
{
    // The lambdas capture this, so events are written into this very object; a copy of the log
    // would stay as it was at the moment of copying. Only the names go into the list, while the
    // arguments of the latest event are kept in separate fields and overwritten by the next one.
    explicit EventLog(Winsock &socket)
    {
        QObject::connect(&socket, &Winsock::Connect, [this] { events << QStringLiteral("Connect"); });
        QObject::connect(&socket, &Winsock::ConnectionRequest,
                         [this](qint32 id) { events << QStringLiteral("ConnectionRequest"); lastRequest = id; });
        QObject::connect(&socket, &Winsock::DataArrival,
                         [this](qint32 n) { events << QStringLiteral("DataArrival"); lastCount = n; });
        QObject::connect(&socket, &Winsock::Close, [this] { events << QStringLiteral("Close"); });
        QObject::connect(&socket, &Winsock::Error, [this](int number, const QString &text) {
            events << QStringLiteral("Error");
            errorNumber = number;
            errorText = text;
        });
        QObject::connect(&socket, &Winsock::SendComplete, [this] { events << QStringLiteral("SendComplete"); });
    }
    // Counts exact matches of the name. The cast to int lets QCOMPARE set the result against a
    // plain number.
    int count(const QString &name) const { return int(events.count(name)); }
    QStringList events;
    qint32 lastRequest = 0;
    qint32 lastCount = 0;
    int errorNumber = 0;
    QString errorText;
};

// A host and a guest connected over loopback.
struct Pair
{
    // The sockets are declared before the logs because members are built in that order, and each
    // log connects to its socket while being built.
    Winsock host;
    Winsock guest;
    EventLog hostLog{host};
    EventLog guestLog{guest};

    // Returns true only when both ends are connected; any step that fails gives false, so a test
    // has to check the result before using the pair.
    bool connect()
    {
        // Port 0 lets the system choose a free one, which listeningPort() then reports. No fixed
        // number can clash with another program or test.
        host.setLocalPort(0);
        if (!host.listen())
            return false;
        if (host.state() != Winsock::Listening)
            return false;
        if (!guest.connectToHost(QStringLiteral("127.0.0.1"), QString::number(host.listeningPort())))
            return false;
        // Connecting the handler after connectToHost() is early enough, because the request is
        // delivered by the event loop, which first runs in the wait below. The handler stops
        // listening and then takes the request on the same socket, so the id has to stay valid
        // across close(). hostLog was connected earlier and has recorded the request by then.
        QObject::connect(&host, &Winsock::ConnectionRequest, &host, [this](qint32 id) {
            host.close();
            host.accept(id);
        });
        // Both conditions are needed: the guest can be connected at the network level before the
        // host has accepted the request.
        return QTest::qWaitFor([this] { return guestLog.count("Connect") == 1 && host.state() == Winsock::Connected; },
                               5000);
    }
};

// Our socket as the client of a plain Qt server, for checking raw bytes.
struct RawPeer
{
    // A plain QTcpServer stands at the other end so that what is sent and received can be checked
    // as bytes, without a second Winsock converting them.
    QTcpServer raw;
    Winsock guest;
    EventLog log{guest};
    // Owned by raw, which deletes it as its child; it is null until connect() has got that far.
    QTcpSocket *peer = nullptr;

    bool connect()
    {
        if (!raw.listen(QHostAddress::LocalHost, 0))
            return false;
        if (!guest.connectToHost(QStringLiteral("127.0.0.1"), QString::number(raw.serverPort())))
            return false;
        // This call blocks on the server alone and does not run the event loop, so the guest's
        // Connect event is waited for separately below.
        if (!raw.waitForNewConnection(5000))
            return false;
        peer = raw.nextPendingConnection();
        return QTest::qWaitFor([this] { return log.count("Connect") == 1; }, 5000);
    }
};

} // namespace

// Failures are tested in two forms. A call that cannot start returns false, leaves a text in
// errorText() and raises no event; a call that did start returns true and reports trouble later
// through the Error event. Events need a running event loop, which is why the tests wait with the
// QTRY macros or qWait instead of checking at once.
class TestWinsock : public QObject
{
    Q_OBJECT

private slots:
    void connectAcceptAndTalkBothWays();
    void statesAlongTheWay();
    void severalSendsMayArriveAsOne();
    void oneSendMayArriveInPieces();
    void utf8CharacterSplitAcrossPiecesArrivesWhole();
    void invalidByteAtPieceEndKeepsNextCharacter();
    void getDataWithMaximumLeavesTheRest();
    void peerCloseRaisesCloseButLocalCloseRaisesNothing();
    void closingAClosedSocketDoesNothing();
    void queuedDataIsFlushedOnLocalClose();
    void unacceptedRequestIsRefused();
    void connectFailures_data();
    void connectFailures();
    void callsThatCannotStart_data();
    void callsThatCannotStart();
    void listenOnPortInUseFails();
    void sendWhenNotConnectedIsRefused();
    void localIpIsDottedAddress();
    void parsePortIsStrict_data();
    void parsePortIsStrict();
};

void TestWinsock::connectAcceptAndTalkBothWays()
{
    Pair pair;
    QVERIFY(pair.connect());
    QCOMPARE(pair.hostLog.count("ConnectionRequest"), 1);

    QVERIFY(pair.guest.sendData(QStringLiteral("hello host")));
    // All 10 bytes of "hello host" are awaited before reading, so the text is complete even if it
    // came in more than one piece.
    QTRY_COMPARE(pair.host.bytesAvailable(), qint64(10));
    QString text;
    pair.host.getData(text);
    QCOMPARE(text, QStringLiteral("hello host"));
    QCOMPARE(pair.host.bytesAvailable(), qint64(0)); // GetData removes what it returns

    QVERIFY(pair.host.sendData(QStringLiteral("hello guest")));
    QTRY_COMPARE(pair.guestLog.count("DataArrival"), 1);
    // The event's argument is the number of bytes: 11 for "hello guest", where each character
    // takes one.
    QCOMPARE(pair.guestLog.lastCount, 11);
    pair.guest.getData(text);
    QCOMPARE(text, QStringLiteral("hello guest"));
    // At least one, since the number of SendComplete events for one send is not laid down here.
    QTRY_VERIFY(pair.hostLog.count("SendComplete") >= 1);
}

void TestWinsock::statesAlongTheWay()
{
    Winsock host;
    // state() gives a qint16, and the cast brings the enum value to the same type for QCOMPARE.
    QCOMPARE(host.state(), qint16(Winsock::Closed));
    host.setLocalPort(0);
    QVERIFY(host.listen());
    QCOMPARE(host.state(), qint16(Winsock::Listening));

    QObject::connect(&host, &Winsock::ConnectionRequest, &host, [&host](qint32 id) {
        host.close();
        host.accept(id);
    });
    Winsock guest;
    EventLog log(guest);
    QVERIFY(guest.connectToHost(QStringLiteral("localhost"), QString::number(host.listeningPort())));
    // Read straight after the call, before the event loop has had a chance to move the connection
    // on.
    const qint16 early = guest.state();
    // Either state is accepted, because it depends on the name lookup how far the attempt has come
    // at this point.
    QVERIFY2(early == Winsock::ResolvingHost || early == Winsock::Connecting, qPrintable(QString::number(early)));
    QTRY_COMPARE(log.count("Connect"), 1);
    QCOMPARE(guest.state(), qint16(Winsock::Connected));
    // The host is waited for separately, as the guest's Connect event does not prove that the host
    // has already accepted.
    QTRY_COMPARE(host.state(), qint16(Winsock::Connected));
    guest.close();
    // The closing side is Closed as soon as close() returns; the host learns of it through the
    // network and has to be waited for.
    QCOMPARE(guest.state(), qint16(Winsock::Closed));
    QTRY_COMPARE(host.state(), qint16(Winsock::Closed));
}

void TestWinsock::severalSendsMayArriveAsOne()
{
    RawPeer link;
    QVERIFY(link.connect());
    Winsock &guest = link.guest;
    EventLog &log = link.log;
    QTcpSocket *peer = link.peer;

    peer->write("one");
    peer->write("two");
    peer->write("three");
    peer->flush();
    QString all;
    // The lambda runs again at every poll and appends whatever has come in since, so any split of
    // the 11 bytes passes. Evaluating it once more after the match does no harm, because getData
    // has already removed what it returned and adds nothing new.
    QTRY_VERIFY([&] {
        QString piece;
        guest.getData(piece);
        all += piece;
        return all == QStringLiteral("onetwothree");
    }());
}

void TestWinsock::oneSendMayArriveInPieces()
{
    RawPeer link;
    QVERIFY(link.connect());
    Winsock &guest = link.guest;
    EventLog &log = link.log;
    QTcpSocket *peer = link.peer;

    QStringList pieces;
    // Reading inside the handler takes each piece as it arrives, so the list shows the pieces
    // themselves and not one joined text.
    QObject::connect(&guest, &Winsock::DataArrival, [&] {
        QString piece;
        guest.getData(piece);
        pieces << piece;
    });
    peer->write("first half ");
    peer->flush();
    // The second half is written only after the first has been read; otherwise both could arrive
    // together as a single piece.
    QTRY_COMPARE(pieces.size(), 1);
    peer->write("second half");
    peer->flush();
    QTRY_COMPARE(pieces.size(), 2);
    QCOMPARE(pieces, (QStringList{"first half ", "second half"}));
}

void TestWinsock::utf8CharacterSplitAcrossPiecesArrivesWhole()
{
    RawPeer link;
    QVERIFY(link.connect());
    Winsock &guest = link.guest;
    EventLog &log = link.log;
    QTcpSocket *peer = link.peer;

    QString received;
    QObject::connect(&guest, &Winsock::DataArrival, [&] {
        QString piece;
        guest.getData(piece);
        received += piece;
    });
    const QByteArray text = QStringLiteral("Grüße €").toUtf8(); // ü is 2 bytes, € is 3
    // The euro sign starts at byte 8, after G, r, two bytes each for ü and ß, e and the blank. So
    // cut is 9: the first piece ends with the sign's lead byte, and the other two bytes follow in
    // the second piece.
    const int cut = text.indexOf("\xe2") + 1;                     // inside the euro sign
    peer->write(text.left(cut));
    peer->flush();
    // Without waiting for this first arrival the two writes could be joined on the way, and the
    // split would not be tested.
    QTRY_COMPARE(log.count("DataArrival"), 1);
    peer->write(text.mid(cut));
    peer->flush();
    QTRY_COMPARE(received, QStringLiteral("Grüße €"));
    QVERIFY(!received.contains(QChar::ReplacementCharacter));

    // And text we send goes out as UTF-8, ASCII byte for byte.
    QVERIFY(guest.sendData(QStringLiteral("A€")));
    // One byte for A and three for the euro sign make 4.
    QTRY_COMPARE(peer->bytesAvailable(), qint64(4));
    QCOMPARE(peer->readAll(), QByteArray("A\xe2\x82\xac"));
}

// Regression: Qt's stateful decoder swallowed the character after an invalid
// lead byte when the two came in different pieces.
void TestWinsock::invalidByteAtPieceEndKeepsNextCharacter()
{
    RawPeer link;
    QVERIFY(link.connect());
    QString received;
    QObject::connect(&link.guest, &Winsock::DataArrival, [&] {
        QString piece;
        link.guest.getData(piece);
        received += piece;
    });
    // 0xDB opens a two-byte character, so at the end of a piece it looks like one still to be
    // completed.
    link.peer->write("he\xdb");
    link.peer->flush();
    QTRY_COMPARE(link.log.count("DataArrival"), 1);
    link.peer->write("Allo");
    link.peer->flush();
    // The A that follows cannot complete the character. The lead byte alone turns into U+FFFD, and
    // the A must survive as itself.
    QTRY_COMPARE(received, QStringLiteral("he\uFFFDAllo"));
}

void TestWinsock::getDataWithMaximumLeavesTheRest()
{
    Pair pair;
    QVERIFY(pair.connect());
    QVERIFY(pair.guest.sendData(QStringLiteral("+OK 2 320\r\n")));
    // The line is 11 bytes long, counting the carriage return and line feed.
    QTRY_COMPARE(pair.host.bytesAvailable(), qint64(11));
    QString part;
    // A maximum of 4 takes "+OK " and leaves 7 bytes, which getBytes() then returns undecoded with
    // the line end still on them.
    pair.host.getData(part, 4);
    QCOMPARE(part, QStringLiteral("+OK "));
    QCOMPARE(pair.host.getBytes(), QByteArray("2 320\r\n"));
}

void TestWinsock::peerCloseRaisesCloseButLocalCloseRaisesNothing()
{
    Pair pair;
    QVERIFY(pair.connect());
    pair.guest.close();
    QCOMPARE(pair.guest.state(), qint16(Winsock::Closed));
    // The host's state is checked after its Close event: it becomes Closed by itself, without a
    // call to close().
    QTRY_COMPARE(pair.hostLog.count("Close"), 1);
    QCOMPARE(pair.host.state(), qint16(Winsock::Closed));
    // Give any stray event time to show up: the closing side hears nothing.
    QTest::qWait(100);
    QCOMPARE(pair.guestLog.count("Close"), 0);
    QCOMPARE(pair.guestLog.count("Error"), 0);
    QCOMPARE(pair.hostLog.count("Error"), 0);
}

void TestWinsock::closingAClosedSocketDoesNothing()
{
    Winsock socket;
    EventLog log(socket);
    socket.close();
    socket.close();
    QCOMPARE(socket.state(), qint16(Winsock::Closed));
    // An event could be delivered late, so the event loop gets a moment before the log is taken as
    // empty.
    QTest::qWait(20);
    QVERIFY(log.events.isEmpty());
}

void TestWinsock::queuedDataIsFlushedOnLocalClose()
{
    RawPeer link;
    QVERIFY(link.connect());
    Winsock &guest = link.guest;
    EventLog &log = link.log;
    QTcpSocket *peer = link.peer;

    // A large block makes it likely that part of it is still queued when close() is called. With
    // the 6 bytes of "quit\r\n" the peer must receive 262144 + 6 = 262150 bytes.
    const QByteArray big(256 * 1024, 'x');
    QVERIFY(guest.sendBytes(big + "quit\r\n"));
    guest.close(); // must not drop what was queued
    QByteArray got;
    // The comma expression first appends what has arrived and then compares the size, so each poll
    // moves the transfer forward. The ending is checked separately, since the last bytes are the
    // first to be lost if the queue is dropped.
    QTRY_VERIFY_WITH_TIMEOUT((got += peer->readAll(), got.size() == big.size() + 6), 10000);
    QVERIFY(got.endsWith("quit\r\n"));
}

void TestWinsock::unacceptedRequestIsRefused()
{
    Winsock host;
    // The log only records the request. No handler calls accept(), and that is the case under
    // test.
    EventLog hostLog(host);
    host.setLocalPort(0);
    QVERIFY(host.listen());
    QTcpSocket guest;
    guest.connectToHost(QHostAddress::LocalHost, host.listeningPort());
    QTRY_COMPARE(hostLog.count("ConnectionRequest"), 1);
    // Nobody took the request: the guest is let go at once, not left hanging.
    QTRY_COMPARE(guest.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(host.pendingRequestCount(), 0);
    // The id has expired with the refused request, so a late accept() has to return false and not
    // pick up a dead connection.
    QVERIFY(!host.accept(hostLog.lastRequest));
}

void TestWinsock::connectFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("useFreePort");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("words");
    QTest::newRow("refused") << "127.0.0.1" << true << int(Winsock::ErrConnectionRefused) << "refused";
    // Names under .invalid are reserved and never resolve. The port plays no part, as the attempt
    // ends at the lookup.
    QTest::newRow("host not found") << "no-such-host.invalid" << false << int(Winsock::ErrHostNotFound)
                                    << "could not be found";
}

void TestWinsock::connectFailures()
{
    QFETCH(QString, host);
    QFETCH(bool, useFreePort);
    QFETCH(int, number);
    QFETCH(QString, words);

    Winsock socket;
    EventLog log(socket);
    const QString port = useFreePort ? QString::number(freeLoopbackPort()) : QStringLiteral("25");
    // True only means that the attempt has started; both rows fail afterwards, through the Error
    // event.
    QVERIFY(socket.connectToHost(host, port));
    // The long limit leaves room for a slow name lookup.
    QTRY_COMPARE_WITH_TIMEOUT(log.count("Error"), 1, 15000);
    QCOMPARE(log.errorNumber, number);
    QVERIFY2(log.errorText.contains(words), qPrintable(log.errorText));
    // The socket stays in ErrorState until close() is called, which brings it back to Closed
    // below.
    QCOMPARE(socket.state(), qint16(Winsock::ErrorState));
    QCOMPARE(log.count("Close"), 0);
    QCOMPARE(log.count("Connect"), 0);
    socket.close();
    QCOMPARE(socket.state(), qint16(Winsock::Closed));
}

void TestWinsock::callsThatCannotStart_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("words");
    QTest::newRow("letters") << "localhost" << "abc" << "not a valid port";
    QTest::newRow("empty port") << "localhost" << "" << "not a valid port";
    QTest::newRow("too large") << "localhost" << "65536" << "not a valid port";
    QTest::newRow("zero") << "localhost" << "0" << "not a valid port";
    QTest::newRow("negative") << "localhost" << "-5" << "not a valid port";
    QTest::newRow("fraction") << "localhost" << "10.5" << "not a valid port";
    QTest::newRow("empty host") << "" << "1005" << "No host";
    // A host of blanks counts as no host, just like an empty one, and is not passed on to a
    // lookup.
    QTest::newRow("blank host") << "   " << "1005" << "No host";
}

void TestWinsock::callsThatCannotStart()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, words);

    Winsock socket;
    EventLog log(socket);
    // Bad input is turned down by the call itself, so the state stays Closed, unlike the
    // ErrorState after an attempt that failed on the way.
    QVERIFY(!socket.connectToHost(host, port));
    QVERIFY2(socket.errorText().contains(words), qPrintable(socket.errorText()));
    QCOMPARE(socket.state(), qint16(Winsock::Closed));
    QTest::qWait(20);
    QVERIFY(log.events.isEmpty());
}

void TestWinsock::listenOnPortInUseFails()
{
    QTcpServer occupier;
    // The occupier listens on all addresses, so the port is taken whichever address the socket
    // tries.
    QVERIFY(occupier.listen(QHostAddress::Any, 0));
    Winsock socket;
    EventLog log(socket);
    socket.setLocalPort(occupier.serverPort());
    QVERIFY(!socket.listen());
    QCOMPARE(socket.errorNumber(), int(Winsock::ErrAddressInUse));
    QVERIFY(socket.errorText().contains(QString::number(occupier.serverPort())));
    QCOMPARE(socket.state(), qint16(Winsock::Closed));

    // setLocalPort() takes the number as it is and listen() refuses it. The message must name
    // 70000, not the 4464 that would be left after cutting it to 16 bits.
    socket.setLocalPort(70000);
    QVERIFY(!socket.listen());
    QVERIFY(socket.errorText().contains(QStringLiteral("70000")));
    QTest::qWait(20);
    QVERIFY(log.events.isEmpty());
}

void TestWinsock::sendWhenNotConnectedIsRefused()
{
    Winsock socket;
    QVERIFY(!socket.sendData(QStringLiteral("lost?")));
    QVERIFY(socket.errorText().contains(QStringLiteral("Not connected")));

    Pair pair;
    QVERIFY(pair.connect());
    pair.guest.close();
    // The host has to notice the guest's departure first; until then it still counts as connected
    // and could accept the data.
    QTRY_COMPARE(pair.hostLog.count("Close"), 1);
    QVERIFY(!pair.host.sendData(QStringLiteral("after the peer left")));
}

void TestWinsock::localIpIsDottedAddress()
{
    const QString ip = Winsock::localIP();
    QHostAddress address;
    QVERIFY(address.setAddress(ip));
    // The address must be IPv4, so a machine's IPv6 address is not an acceptable answer.
    QCOMPARE(address.protocol(), QAbstractSocket::IPv4Protocol);
}

void TestWinsock::parsePortIsStrict_data()
{
    QTest::addColumn<QString>("text");
    // Blanks around the number are allowed, but a sign, a blank inside or a hex prefix is refused.
    // Row "over" is one past the 16-bit limit and would become 0 if cut down, and "huge" does not
    // even fit in 32 bits, so neither may wrap round to a usable port.
    QTest::addColumn<int>("expected"); // -1: refused
    QTest::newRow("plain") << "1005" << 1005;
    QTest::newRow("blanks around") << " 110 " << 110;
    QTest::newRow("max") << "65535" << 65535;
    QTest::newRow("over") << "65536" << -1;
    QTest::newRow("zero") << "0" << -1;
    QTest::newRow("sign") << "+25" << -1;
    QTest::newRow("inner blank") << "1 005" << -1;
    QTest::newRow("hex") << "0x19" << -1;
    QTest::newRow("huge") << "99999999999" << -1;
}

void TestWinsock::parsePortIsStrict()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    const auto port = parsePort(text);
    // An empty result is turned into -1, which no valid port can equal, so one int column covers
    // both outcomes.
    QCOMPARE(port ? int(*port) : -1, expected);
}

// The application object created by this main() provides the event loop that the sockets and the
// waits above depend on.
QTEST_MAIN(TestWinsock)
#include "tst_winsock.moc"
