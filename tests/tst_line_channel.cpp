// The socket layer every session stands on: replies framed across pieces, a
// deadline per reply, the ways a connection ends, a close that still
// delivers what was queued, and received text decoded whole.

#include "FreePort.h"

#include "net/ChannelServer.h"
#include "net/LineChannel.h"
#include "net/Port.h"
#include "net/Utf8Stream.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A reply is one line ending in LF: enough to see the channel's framing.
qsizetype lineLength(const QByteArray &buffer)
{
    const qsizetype end = buffer.indexOf('\n');
    return end < 0 ? 0 : end + 1;
}

// The far end: a bare server on loopback that takes one connection.
struct Peer
{
    QTcpServer server;
    QTcpSocket *socket = nullptr;

    Peer() { server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return server.serverPort(); }
    bool accept()
    {
        if (!server.waitForNewConnection(5000) && !server.hasPendingConnections())
            return false;
        socket = server.nextPendingConnection();
        return socket != nullptr;
    }
    void say(const QByteArray &bytes)
    {
        socket->write(bytes);
        socket->flush();
    }
};

// A channel connected to a Peer.
struct Link
{
    Peer peer;
    LineChannel channel{lineLength, 1024};
    QSignalSpy replies{&channel, &LineChannel::replyReceived};
    QSignalSpy failures{&channel, &LineChannel::failed};

    bool open()
    {
        QSignalSpy connected(&channel, &LineChannel::connected);
        channel.connectToHost(QStringLiteral("127.0.0.1"), peer.port());
        return peer.accept() && (connected.count() == 1 || connected.wait(5000));
    }
    ChannelFailure lastFailure() const { return failures.last().at(0).value<ChannelFailure>(); }
    QByteArray lastReply() const { return replies.last().at(0).toByteArray(); }
};

} // namespace

class TestLineChannel : public QObject
{
    Q_OBJECT

private slots:
    void repliesAreFramedAcrossPieces();
    void outcomesNeverFireInsideACall();
    void aHandlerThatAnswersAndAwaitsIsNotReentered();
    void silenceEndsAtTheDeadline();
    void drippingBytesDoNotExtendTheDeadline();
    void aReplyBufferedBeforeTheHangUpIsStillDelivered();
    void overlongReplyStopsCollecting();
    void anOverlongLineAwaitedToBeCutIsCutAndReadingGoesOn_data();
    void anOverlongLineAwaitedToBeCutIsCutAndReadingGoesOn();
    void aLongLineBehindWaitingRepliesIsNeitherLostNorJoined();
    void aCutLineThatNeverEndsTimesOut();
    void connectFailures_data();
    void connectFailures();
    void statesAlongTheWay();
    void closeStillDeliversWhatWasQueued();
    void aFlightQueuedBehindALargeSendKeepsItsOrder_data();
    void aFlightQueuedBehindALargeSendKeepsItsOrder();
    void aLargeSendCountsTheReplyLimitFromItsLastByte();
    void aPeerThatStopsReadingTimesOut();
    void sendWhenNotConnectedIsRefused();
    void utf8CharacterSplitAcrossPiecesArrivesWhole();
    void invalidByteAtPieceEndKeepsNextCharacter();
    void characterAtAPieceStartIsKeptWhateverItIs();
    void parsePortIsStrict_data();
    void parsePortIsStrict();
    void startTlsOnAPlainOnlyChannelFails();
    void aServerOutOfDescriptorsListensOn();
    // Last: every channel above was plain.
    void plainChannelsNeverLoadTheTlsLibrary();
};

void TestLineChannel::repliesAreFramedAcrossPieces()
{
    Link link;
    QVERIFY(link.open());
    QSignalSpy pieces(&link.channel, &LineChannel::pieceReceived);

    // Half a reply, then its end together with the whole next one.
    link.channel.awaitReply(5s);
    link.peer.say("220 hel");
    QVERIFY(pieces.wait(5000));
    QCOMPARE(link.replies.count(), 0);
    link.peer.say("lo\n250 next\n");
    QTRY_COMPARE(link.replies.count(), 1);
    QCOMPARE(link.lastReply(), QByteArray("220 hello\n"));

    // The second reply waits in the buffer for the next await.
    link.channel.awaitReply(5s);
    QTRY_COMPARE(link.replies.count(), 2);
    QCOMPARE(link.lastReply(), QByteArray("250 next\n"));
    QCOMPARE(link.failures.count(), 0);
    // Every piece was reported raw as it came.
    QByteArray raw;
    for (const auto &piece : pieces)
        raw += piece.at(0).toByteArray();
    QCOMPARE(raw, QByteArray("220 hello\n250 next\n"));
}

void TestLineChannel::outcomesNeverFireInsideACall()
{
    Link link;
    QVERIFY(link.open());
    link.peer.say("one\ntwo\n");
    QTRY_COMPARE(link.channel.awaiting(), false);
    QSignalSpy pieces(&link.channel, &LineChannel::pieceReceived);
    QVERIFY(pieces.wait(5000));
    // Both replies are buffered: the outcome still comes from the event loop.
    link.channel.awaitReply(5s);
    QCOMPARE(link.replies.count(), 0);
    QTRY_COMPARE(link.replies.count(), 1);
    QCOMPARE(link.lastReply(), QByteArray("one\n"));
}

void TestLineChannel::aHandlerThatAnswersAndAwaitsIsNotReentered()
{
    // A session's reply handler sends its next command and awaits again,
    // while the next reply is already buffered: that reply must come after
    // the handler has returned, in order, each exactly once.
    Link link;
    QVERIFY(link.open());
    int depth = 0;
    int deepest = 0;
    QList<QByteArray> seen;
    connect(&link.channel, &LineChannel::replyReceived, this, [&](const QByteArray &reply) {
        ++depth;
        deepest = std::max(deepest, depth);
        seen.append(reply);
        if (seen.size() < 3) {
            QVERIFY(link.channel.send("next\n"));
            link.channel.awaitReply(5s);
        }
        --depth;
    });
    link.channel.awaitReply(5s);
    link.peer.say("one\ntwo\nthree\n");
    QTRY_COMPARE(seen.size(), 3);
    QCOMPARE(seen, (QList<QByteArray>{"one\n", "two\n", "three\n"}));
    QCOMPARE(deepest, 1);
    // Both answers reached the peer.
    QTRY_COMPARE(link.peer.socket->bytesAvailable(), qint64(10));
    QCOMPARE(link.failures.count(), 0);
}

void TestLineChannel::silenceEndsAtTheDeadline()
{
    Link link;
    QVERIFY(link.open());
    link.peer.say("partial");
    QElapsedTimer clock;
    clock.start();
    link.channel.awaitReply(300ms);
    QTRY_COMPARE_WITH_TIMEOUT(link.failures.count(), 1, 5000);
    QVERIFY(clock.elapsed() >= 290);
    const ChannelFailure failure = link.lastFailure();
    QCOMPARE(failure.kind, ChannelFailure::TimedOut);
    QVERIFY(failure.wasConnected);
    QCOMPARE(failure.partial, QByteArray("partial"));
    QCOMPARE(link.replies.count(), 0);
}

void TestLineChannel::drippingBytesDoNotExtendTheDeadline()
{
    Link link;
    QVERIFY(link.open());
    QTimer drip;
    connect(&drip, &QTimer::timeout, &link.peer.server, [&] { link.peer.say("x"); });
    drip.start(20);
    QElapsedTimer clock;
    clock.start();
    link.channel.awaitReply(400ms);
    QTRY_COMPARE_WITH_TIMEOUT(link.failures.count(), 1, 5000);
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(link.lastFailure().kind, ChannelFailure::TimedOut);
}

void TestLineChannel::aReplyBufferedBeforeTheHangUpIsStillDelivered()
{
    Link link;
    QVERIFY(link.open());
    QSignalSpy closed(&link.channel, &LineChannel::peerClosed);
    link.peer.say("221 bye\n");
    link.peer.socket->disconnectFromHost();
    QVERIFY(closed.wait(5000));
    link.channel.awaitReply(5s);
    QTRY_COMPARE(link.replies.count(), 1);
    QCOMPARE(link.lastReply(), QByteArray("221 bye\n"));
    link.channel.awaitReply(5s);
    QTRY_COMPARE(link.failures.count(), 1);
    QCOMPARE(link.lastFailure().kind, ChannelFailure::PeerClosed);
    QVERIFY(!link.channel.send("quit\n"));
}

void TestLineChannel::overlongReplyStopsCollecting()
{
    Link link; // replies of at most 1024 bytes
    QVERIFY(link.open());
    link.channel.awaitReply(5s);
    link.peer.say(QByteArray(5000, 'a'));
    QTRY_COMPARE(link.failures.count(), 1);
    const ChannelFailure failure = link.lastFailure();
    QCOMPARE(failure.kind, ChannelFailure::Overlong);
    QCOMPARE(failure.partial.size(), 1024);
}

void TestLineChannel::anOverlongLineAwaitedToBeCutIsCutAndReadingGoesOn_data()
{
    QTest::addColumn<QByteArrayList>("pieces"); // each sent once the one before has arrived
    QTest::addColumn<qint64>("wholeLength");

    QTest::newRow("in one piece") << QByteArrayList{QByteArray(5000, 'a') + "\nnext\n"} << qint64(5001);
    QTest::newRow("its end in a later piece")
        << QByteArrayList{QByteArray(3000, 'a'), QByteArray(2000, 'a'), "\nnext\n"} << qint64(5001);
    QTest::newRow("one byte past the bound") << QByteArrayList{QByteArray(1025, 'a'), "\nnext\n"} << qint64(1026);
}

void TestLineChannel::anOverlongLineAwaitedToBeCutIsCutAndReadingGoesOn()
{
    QFETCH(QByteArrayList, pieces);
    Link link; // replies of at most 1024 bytes
    QVERIFY(link.open());
    QSignalSpy cuts(&link.channel, &LineChannel::replyCut);
    QSignalSpy arrived(&link.channel, &LineChannel::pieceReceived);
    link.channel.awaitReply(5s, LineChannel::Overlong::Cut);
    for (const QByteArray &piece : pieces) {
        const qsizetype before = arrived.count();
        link.peer.say(piece);
        QTRY_VERIFY(arrived.count() > before || cuts.count() > 0);
    }
    QTRY_COMPARE(cuts.count(), 1);
    QCOMPARE(cuts.first().at(0).toByteArray(), QByteArray(1024, 'a'));
    QTEST(cuts.first().at(1).toLongLong(), "wholeLength");
    QCOMPARE(link.replies.count(), 0);

    // The line after it arrives as it was sent.
    link.channel.awaitReply(5s);
    QTRY_COMPARE(link.replies.count(), 1);
    QCOMPARE(link.lastReply(), QByteArray("next\n"));
    QCOMPARE(link.failures.count(), 0);
}

void TestLineChannel::aLongLineBehindWaitingRepliesIsNeitherLostNorJoined()
{
    // Pipelined answers: a reply, a line past the bound, a reply, all
    // arrived before anyone asked for them. What comes while the buffer is
    // full waits with the socket, and none of it is dropped.
    Link link;
    QVERIFY(link.open());
    QSignalSpy cuts(&link.channel, &LineChannel::replyCut);
    QSignalSpy arrived(&link.channel, &LineChannel::pieceReceived);
    link.peer.say("first\n" + QByteArray(5000, 'b'));
    QTRY_VERIFY(arrived.count() > 0);
    link.peer.say("\nsecond\n");
    // On loopback the piece is with our socket once written: a turn of the
    // event loop lets it come while the buffer is still full.
    QTRY_COMPARE(link.peer.socket->bytesToWrite(), qint64(0));
    QCoreApplication::processEvents();

    link.channel.awaitReply(5s);
    QTRY_COMPARE(link.replies.count(), 1);
    QCOMPARE(link.lastReply(), QByteArray("first\n"));
    link.channel.awaitReply(5s, LineChannel::Overlong::Cut);
    QTRY_COMPARE(cuts.count(), 1);
    QCOMPARE(cuts.first().at(0).toByteArray(), QByteArray(1024, 'b'));
    QCOMPARE(cuts.first().at(1).toLongLong(), qint64(5001));
    link.channel.awaitReply(5s);
    QTRY_COMPARE(link.replies.count(), 2);
    QCOMPARE(link.lastReply(), QByteArray("second\n"));
    QCOMPARE(link.failures.count(), 0);
}

void TestLineChannel::aCutLineThatNeverEndsTimesOut()
{
    Link link;
    QVERIFY(link.open());
    QSignalSpy cuts(&link.channel, &LineChannel::replyCut);
    link.channel.awaitReply(300ms, LineChannel::Overlong::Cut);
    link.peer.say(QByteArray(5000, 'a'));
    QTRY_COMPARE_WITH_TIMEOUT(link.failures.count(), 1, 5000);
    QCOMPARE(link.lastFailure().kind, ChannelFailure::TimedOut);
    QCOMPARE(cuts.count(), 0);
}

void TestLineChannel::connectFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("number");
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::newRow("refused") << "127.0.0.1" << 10061 << QAbstractSocket::ConnectionRefusedError;
    QTest::newRow("host not found") << "no-such-host.invalid" << 11001 << QAbstractSocket::HostNotFoundError;
}

void TestLineChannel::connectFailures()
{
    QFETCH(QString, host);
    QFETCH(int, number);
    QFETCH(QAbstractSocket::SocketError, error);

    LineChannel channel(lineLength);
    QSignalSpy failures(&channel, &LineChannel::failed);
    QSignalSpy errors(&channel, &LineChannel::socketError);
    QSignalSpy connected(&channel, &LineChannel::connected);
    channel.connectToHost(host, freeLoopbackPort());
    channel.awaitReply(20s);
    QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 1, 20000);
    const auto failure = failures.last().at(0).value<ChannelFailure>();
    QCOMPARE(failure.kind, ChannelFailure::SocketError);
    QCOMPARE(failure.number, number);
    QVERIFY(!failure.wasConnected);
    QCOMPARE(failure.trouble.what, ConnectionTrouble::What::SocketError);
    QCOMPARE(failure.trouble.error, error);
    // The host as reached for, so that a name not found can be told.
    QCOMPARE(failure.trouble.host, host);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().at(0).toInt(), number);
    QCOMPARE(connected.count(), 0);
    QCOMPARE(channel.stateNumber(), 9); // Error
    channel.close();
    QCOMPARE(channel.stateNumber(), 0); // Closed
}

void TestLineChannel::statesAlongTheWay()
{
    Link link;
    QCOMPARE(link.channel.stateNumber(), 0); // Closed
    QVERIFY(link.open());
    QCOMPARE(link.channel.stateNumber(), 7); // Connected
    QVERIFY(link.channel.isConnected());
    QVERIFY(!link.channel.isEncrypted());
    QCOMPARE(link.channel.cipherDescription(), QString());
    QCOMPARE(link.channel.localAddress(), QStringLiteral("127.0.0.1"));
    link.channel.close();
    QCOMPARE(link.channel.stateNumber(), 0); // Closed
    link.channel.close(); // closing twice does nothing
    QCOMPARE(link.channel.stateNumber(), 0); // Closed
}

void TestLineChannel::closeStillDeliversWhatWasQueued()
{
    Peer peer;
    auto channel = std::make_unique<LineChannel>(lineLength);
    QSignalSpy connected(channel.get(), &LineChannel::connected);
    channel->connectToHost(QStringLiteral("127.0.0.1"), peer.port());
    QVERIFY(peer.accept());
    QVERIFY(connected.count() == 1 || connected.wait(5000));
    // More than the kernel takes at once, then the session goes away.
    const QByteArray last = QByteArray(4 * 1024 * 1024, 'm') + "quit\r\n";
    QVERIFY(channel->send(last));
    channel.reset();
    QByteArray received;
    connect(peer.socket, &QTcpSocket::readyRead, peer.socket, [&] { received += peer.socket->readAll(); });
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), last.size(), 10000);
    QVERIFY(received.endsWith("quit\r\n"));
    QTRY_COMPARE(peer.socket->state(), QAbstractSocket::UnconnectedState);
}

void TestLineChannel::aFlightQueuedBehindALargeSendKeepsItsOrder_data()
{
    QTest::addColumn<bool>("closeAtOnce");
    QTest::newRow("drained while open") << false;
    QTest::newRow("closed before any of it left") << true;
}

void TestLineChannel::aFlightQueuedBehindALargeSendKeepsItsOrder()
{
    // A message still going out, and a flight queued behind it (the end of
    // data, another large buffer, quit): every byte arrives once, in order,
    // and the progress counts the whole.
    QFETCH(bool, closeAtOnce);
    Peer peer;
    auto channel = std::make_unique<LineChannel>(lineLength);
    QSignalSpy connected(channel.get(), &LineChannel::connected);
    QSignalSpy progress(channel.get(), &LineChannel::writeProgress);
    channel->connectToHost(QStringLiteral("127.0.0.1"), peer.port());
    QVERIFY(peer.accept());
    QVERIFY(connected.count() == 1 || connected.wait(5000));
    const QByteArray first(3 * 1024 * 1024, 'm');
    const QByteArrayList flight{"\r\n.\r\n", QByteArray(1024 * 1024, 'n') + "\r\n", "quit\r\n"};
    QVERIFY(channel->send(first));
    QVERIFY(channel->send(flight));
    const QByteArray whole = first + flight.join();
    if (closeAtOnce)
        channel.reset();
    QByteArray received;
    connect(peer.socket, &QTcpSocket::readyRead, peer.socket, [&] { received += peer.socket->readAll(); });
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), whole.size(), 10000);
    QVERIFY(received == whole);
    if (!closeAtOnce) {
        QTRY_VERIFY(!progress.isEmpty() && progress.last().at(0).toLongLong() == whole.size());
        QCOMPARE(progress.last().at(1).toLongLong(), whole.size());
    }
}

namespace {

// The peer takes what arrives a piece at a time, as a server behind a slow
// uplink does: its buffers are kept small, so the sender feels it.
void readSlowly(Peer &peer, QTimer &reader, QByteArray &received, qsizetype piece)
{
    peer.socket->setReadBufferSize(piece);
    peer.socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, int(piece));
    QObject::connect(&reader, &QTimer::timeout, peer.socket, [&peer, &received, piece] {
        received += peer.socket->read(piece);
    });
    reader.start(20);
}

} // namespace

void TestLineChannel::aLargeSendCountsTheReplyLimitFromItsLastByte()
{
    Link link;
    QVERIFY(link.open());
    QTimer reader;
    QByteArray received;
    readSlowly(link.peer, reader, received, 32 * 1024);
    QSignalSpy progress(&link.channel, &LineChannel::writeProgress);
    const QByteArray large = QByteArray(6 * 1024 * 1024, 'x') + '\n';
    QElapsedTimer clock;
    clock.start();
    QVERIFY(link.channel.send(large));
    link.channel.awaitReply(400ms);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), large.size(), 30000);
    const qint64 takenAfter = clock.elapsed();
    link.peer.say("250 ok\n");
    QTRY_COMPARE(link.replies.count(), 1);
    QCOMPARE(link.failures.count(), 0);
    QVERIFY2(takenAfter > 1000, qPrintable(QStringLiteral("the peer took it all in %1 ms: nothing shown").arg(takenAfter)));
    // The bytes written, rising to the whole.
    QVERIFY(progress.count() >= 2);
    qint64 before = -1;
    for (const QList<QVariant> &report : std::as_const(progress)) {
        QVERIFY(report.at(0).toLongLong() >= before);
        QCOMPARE(report.at(1).toLongLong(), large.size());
        before = report.at(0).toLongLong();
    }
    QCOMPARE(before, large.size());
    QCOMPARE(received, large);
}

void TestLineChannel::aPeerThatStopsReadingTimesOut()
{
    // Taking nothing at all: the wait ends at the limit after the last byte
    // the peer took, and says how much was left.
    Link link;
    QVERIFY(link.open());
    link.peer.socket->setReadBufferSize(16 * 1024);
    link.peer.socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 16 * 1024);
    const QByteArray large(16 * 1024 * 1024, 'x');
    QVERIFY(link.channel.send(large));
    QElapsedTimer clock;
    clock.start();
    link.channel.awaitReply(400ms);
    QTRY_COMPARE_WITH_TIMEOUT(link.failures.count(), 1, 10000);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    const ChannelFailure failure = link.lastFailure();
    QCOMPARE(failure.kind, ChannelFailure::TimedOut);
    QVERIFY(failure.unsentBytes > 0);
    QVERIFY(failure.unsentBytes < large.size());
}

void TestLineChannel::sendWhenNotConnectedIsRefused()
{
    LineChannel channel(lineLength);
    QVERIFY(!channel.send("lost?"));
    QSignalSpy errors(&channel, &LineChannel::socketError);
    channel.connectToHost(QStringLiteral("127.0.0.1"), freeLoopbackPort());
    QVERIFY(!channel.send("too early"));
    QVERIFY(errors.wait(5000));
    QVERIFY(!channel.send("after the failure"));
}

void TestLineChannel::utf8CharacterSplitAcrossPiecesArrivesWhole()
{
    Utf8Stream stream;
    const QByteArray text = QStringLiteral("Grüße €").toUtf8(); // ü is 2 bytes, € is 3
    const int cut = text.indexOf("\xe2") + 1;                     // inside the euro sign
    QString received = stream.decode(text.left(cut));
    QCOMPARE(received, QStringLiteral("Grüße "));
    received += stream.decode(text.mid(cut));
    QCOMPARE(received, QStringLiteral("Grüße €"));
}

// Regression: Qt's stateful decoder swallowed the character after an invalid
// lead byte when the two came in different pieces.
void TestLineChannel::invalidByteAtPieceEndKeepsNextCharacter()
{
    Utf8Stream stream;
    QString received = stream.decode("he\xdb");
    received += stream.decode("Allo");
    QCOMPARE(received, QStringLiteral("he\uFFFDAllo"));
}

// Regression (found by fuzzing): a U+FEFF that opened a piece was taken for a
// byte order mark and dropped, so what showed depended on how TCP cut the text.
void TestLineChannel::characterAtAPieceStartIsKeptWhateverItIs()
{
    Utf8Stream stream;
    QString received = stream.decode("a");
    received += stream.decode("\xef\xbb\xbf" "b");
    QCOMPARE(received, QStringLiteral("a\uFEFFb"));
    Utf8Stream first;
    QCOMPARE(first.decode("\xef\xbb\xbf" "c"), QStringLiteral("\uFEFFc"));
}

void TestLineChannel::parsePortIsStrict_data()
{
    QTest::addColumn<QString>("text");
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
    QTest::newRow("empty") << "" << -1;
}

void TestLineChannel::parsePortIsStrict()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    const auto port = parsePort(text);
    QCOMPARE(port ? int(*port) : -1, expected);
}

void TestLineChannel::startTlsOnAPlainOnlyChannelFails()
{
    // A channel connected as plain only cannot be secured later: the
    // awaited reply fails as a TLS failure instead of going on in the clear.
    Link link;
    QVERIFY(link.open());
    link.channel.awaitReply(5s);
    link.channel.startTls();
    QTRY_COMPARE(link.failures.count(), 1);
    QCOMPARE(link.lastFailure().kind, ChannelFailure::Tls);
    QVERIFY(!link.channel.isEncrypted());
}

void TestLineChannel::aServerOutOfDescriptorsListensOn()
{
    // A guest arrives while the process has no descriptor left, so the
    // accept fails; once descriptors are free again, that guest and the next
    // are still taken.
    ChannelServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QList<qintptr> taken;
    connect(&server, &ChannelServer::incoming, this, [&](qintptr descriptor) {
        taken.append(descriptor);
        ::close(int(descriptor));
    });
    QSignalSpy acceptErrors(&server, &QTcpServer::acceptError);

    // Guests in other processes: ours has no descriptors to spare.
    const auto guest = [&server] {
        auto *process = new QProcess;
        process->start(QStringLiteral("python3"),
                       {QStringLiteral("-c"),
                        QStringLiteral("import socket, time; s = socket.create_connection(('127.0.0.1', %1)); "
                                       "time.sleep(5)")
                            .arg(server.serverPort())});
        return std::unique_ptr<QProcess>(process);
    };

    rlimit before{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &before) == 0);
    auto first = guest();
    QVERIFY(first->waitForStarted(5000));
    // The next descriptor is the lowest free number: below the limit none
    // is free, so the accept fails.
    const int lowestFree = ::dup(0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    rlimit none = before;
    none.rlim_cur = rlim_t(lowestFree);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &none) == 0);
    const bool failed = acceptErrors.wait(5000);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &before) == 0);
    QVERIFY(failed);
    QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 1, 5000);

    auto second = guest();
    QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 2, 5000);
    for (QProcess *process : {first.get(), second.get()}) {
        process->kill();
        process->waitForFinished(5000);
    }
}

void TestLineChannel::plainChannelsNeverLoadTheTlsLibrary()
{
    // Loading OpenSSL costs a command-line send more than its whole
    // dialogue; a plain connection has no use for it.
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY2(!mapped.contains("libssl.so"), "libssl was loaded");
    QVERIFY2(!mapped.contains("libcrypto.so"), "libcrypto was loaded");
}

QTEST_GUILESS_MAIN(TestLineChannel)
#include "tst_line_channel.moc"
