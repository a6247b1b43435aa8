// The chat's wire format against a bare socket peer: the exact bytes a line
// goes out as, received pieces that merge and split (a UTF-8 character
// included), line breaks and control characters, a line sent after the peer
// left, and a peer that floods the window.

#include "ChatSupport.h"
#include "OffscreenWarnings.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

namespace {
// Upper bound for the polled waits. The QTRY macros return as soon as their condition holds, so a
// passing run spends little of it.
constexpr int kNetTimeoutMs = 5000;
}

// Each test joins a real ChatWindow, as guest, to a RawChatHost, so the window's bytes are judged
// without a second chat's encoding or decoding in between. A fresh pair per row keeps a transcript
// or half a character from leaking into the next row.
class TestChatWire : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { dropSizeHintsWarnings(); }

    void lineGoesOutAsNickSeparatorLine_data();
    void lineGoesOutAsNickSeparatorLine();
    void eachArrivalIsOneEntry_data();
    void eachArrivalIsOneEntry();
    void lineSentAfterPeerLeftIsNotShownAsSent();
    void floodKeepsWindowResponsive_data();
    void floodKeepsWindowResponsive();
};

void TestChatWire::lineGoesOutAsNickSeparatorLine_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("echo");

    QTest::newRow("plain") << "Ann" << "hello there" << false << QByteArray("Ann:  hello there") << "Ann: hello there";
    QTest::newRow("by Enter") << "Ann" << "hello" << true << QByteArray("Ann:  hello") << "Ann: hello";
    // An empty line is still sent: nick, colon and two blanks, six bytes here. The echo has one
    // blank where the wire has two.
    QTest::newRow("empty line") << "Ann" << "" << false << QByteArray("Ann:  ") << "Ann: ";
    QTest::newRow("empty nick") << "" << "hi" << false << QByteArray(":  hi") << ": hi";
    QTest::newRow("nick with blanks and colons") << "A: b " << "x" << false << QByteArray("A: b :  x") << "A: b : x";
    // The literal is cut before the "e" because a hex escape takes in all the hex digits that
    // follow: \x9F and "e" written together would be read as one escape.
    QTest::newRow("UTF-8") << QStringLiteral("Zoë") << QStringLiteral("Grüße € 😀") << true
                           << QByteArray("Zo\xC3\xAB:  Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80")
                           << QStringLiteral("Zoë: Grüße € 😀");
}

void TestChatWire::lineGoesOutAsNickSeparatorLine()
{
    QFETCH(QString, nick);
    QFETCH(QString, line);
    QFETCH(bool, byEnter);
    QFETCH(QByteArray, wire);
    QFETCH(QString, echo);

    RawChatHost peer;
    ChatWindow guest;
    QVERIFY(peer.takeGuest(guest));
    FormControls &w = guest.ui;
    w.txtNick->setText(nick);
    w.txtSendText->setText(line);
    if (byEnter)
        QTest::keyClick(w.txtSendText, Qt::Key_Return);
    else
        w.cmdSendText->click();

    QCOMPARE(w.txtSendText->text(), QString()); // Enter inserted nothing
    QCOMPARE(transcriptLines(guest.window), QStringList({"", echo}));
    // One marker send after it shows nothing was added to the line itself.
    w.txtNick->setText(QStringLiteral("M"));
    guest.sendLine(QStringLiteral("!"));
    const QByteArray expected = wire + "M:  !";
    // TCP may bring the bytes in parts, so the size is awaited before the content is compared. A
    // terminator sent after the line would make received longer than expected.
    QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), expected.size(), kNetTimeoutMs);
    QCOMPARE(peer.received, expected);
}

void TestChatWire::eachArrivalIsOneEntry_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QStringList>("lines");

    // Nothing on the wire marks where a line ends, so two sends that arrive together stay one
    // entry.
    QTest::newRow("two sends merged") << QByteArrayList{"Bob:  oneBob:  two"} << QStringList{"", "Bob:  oneBob:  two"};
    QTest::newRow("one send split") << QByteArrayList{"Bob:  hel", "lo"} << QStringList{"", "Bob:  hel", "lo"};
    QTest::newRow("UTF-8 character split") << QByteArrayList{"Bob:  caf\xC3", "\xA9 au lait"}
                                           << QStringList{"", "Bob:  caf", QStringLiteral("é au lait")};
    // The middle piece completes no character and so adds no entry: three pieces give two lines.
    QTest::newRow("4-byte character in three pieces")
        << QByteArrayList{"x\xF0\x9F", "\x98", "\x80 ok"} << QStringList{"", "x", QStringLiteral("😀 ok")};
    QTest::newRow("CR LF, LF and CR each one break")
        << QByteArrayList{"a\r\nb\nc\rd"} << QStringList{"", "a", "b", "c", "d"};
    // Split this way, the LF counts as a break of its own and leaves an empty line; whole, as in
    // the row before, the pair is one break.
    QTest::newRow("CR LF split between pieces") << QByteArrayList{"a\r", "\nb"} << QStringList{"", "a", "", "b"};
    // The length is given because the bytes hold a NUL, at which the plain constructor would stop.
    // A control code shows as U+2400 plus its value (7 gives U+2407), DEL as U+2421, and a tab
    // stays a tab.
    QTest::newRow("control characters shown harmlessly")
        << QByteArrayList{QByteArray("x\x01y\x07z\x7f\t!\x00.", 10)}
        << QStringList{"", QStringLiteral("x\u2401y\u2407z\u2421\t!\u2400.")};
    QTest::newRow("invalid UTF-8") << QByteArrayList{"bad \xFF byte"} << QStringList{"", QStringLiteral("bad \uFFFD byte")};
    QTest::newRow("right-to-left override named")
        << QByteArrayList{"Bob:  invoice \xE2\x80\xAE" "fdp.exe"} << QStringList{"", "Bob:  invoice <U+202E>fdp.exe"};
    QTest::newRow("isolate split between pieces named")
        << QByteArrayList{"Bob:  \xE2\x81", "\xA7x\xE2\x80\x8By"} << QStringList{"", "Bob:  ", "<U+2067>x<U+200B>y"};
}

void TestChatWire::eachArrivalIsOneEntry()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QStringList, lines);

    RawChatHost peer;
    ChatWindow guest;
    QVERIFY(peer.takeGuest(guest));
    // One piece at a time: TCP keeps no write boundaries, so pieces written together could arrive
    // as one.
    for (const QByteArray &piece : pieces)
        QVERIFY(peer.deliver(piece));
    QCOMPARE(transcriptLines(guest.window), lines);
}

void TestChatWire::lineSentAfterPeerLeftIsNotShownAsSent()
{
    RawChatHost peer;
    ChatWindow guest;
    QVERIFY(peer.takeGuest(guest));
    FormControls &w = guest.ui;
    ChatPeer *session = chatPeerOf(guest.window);
    // Hold the session's news back from the window, as if it were still on
    // its way.
    {
        // The blocker silences only what the session emits. The session still handles its socket,
        // so it reaches Idle while the window's button goes on saying "Disconnect".
        const QSignalBlocker held(session);
        peer.peer->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), ChatPeer::State::Idle, kNetTimeoutMs);

        guest.sendLine(QStringLiteral("into the void"));
        const QString last = transcriptLines(guest.window).last();
        QVERIFY2(last.startsWith(QStringLiteral("*** Not sent")) && last.contains(QStringLiteral("into the void")),
                 qPrintable(last));
        QVERIFY(!transcriptLines(guest.window).contains(QStringLiteral("Guest: into the void")));
        QCOMPARE(w.txtSendText->text(), QStringLiteral("into the void")); // kept to send again
        QCOMPARE(w.cmdConnect->text(), QStringLiteral("Disconnect"));
    }

    // A signal emitted while blocked is dropped, not queued, so the test emits this one itself.
    emit session->hostLeft(); // the news arrives
    QCOMPARE(guest.recorder.texts(), QStringList({QStringLiteral("Connection terminated by Host...")}));
    QCOMPARE(w.cmdConnect->text(), QStringLiteral("Connect"));
    QCOMPARE(w.txtSendText->text(), QStringLiteral("into the void"));
}

void TestChatWire::floodKeepsWindowResponsive_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::newRow("short lines") << QByteArray("flood line of a peer that will not stop talking 0123456789\r\n");
    QTest::newRow("no line breaks") << QByteArray(64, 'x');
}

// 16 MB as fast as loopback takes it. The window must keep serving its
// event loop, keep a bounded transcript and end on the newest text.
void TestChatWire::floodKeepsWindowResponsive()
{
    QFETCH(QByteArray, unit);
    RawChatHost peer;
    ChatWindow guest;
    QVERIFY(peer.takeGuest(guest));
    FormControls &w = guest.ui;
    guest.window.show();

    constexpr qint64 kTotal = 16 * 1024 * 1024;
    QByteArray chunk;
    while (chunk.size() < 64 * 1024)
        chunk += unit;
    const QByteArray endMark("END-OF-FLOOD");
    qint64 queued = 0;
    bool endSent = false;
    auto feed = [&] {
        // Keeps about 1 MB waiting in the socket instead of buffering all 16 MB; bytesWritten
        // calls this again as the buffer drains.
        while (queued < kTotal && peer.peer->bytesToWrite() < 1024 * 1024) {
            peer.peer->write(chunk);
            queued += chunk.size();
        }
        // bytesWritten also fires for the mark itself, so endSent keeps the mark from going out
        // twice.
        if (queued >= kTotal && !endSent) {
            peer.peer->write(endMark);
            endSent = true;
        }
    };
    QObject::connect(peer.peer, &QTcpSocket::bytesWritten, peer.peer, feed);

    // The longest the window's event loop went without serving a timer.
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGapMs = qMax(longestGapMs, sinceTick.restart());
    });
    QElapsedTimer total;
    total.start();
    sinceTick.start();
    tick.start();
    // The first call is made by hand, since bytesWritten comes only after something was written.
    feed();

    QTRY_VERIFY_WITH_TIMEOUT(transcriptLines(guest.window).constLast().endsWith(QLatin1String(endMark)), 30000);
    tick.stop();
    // characterCount includes the document's final paragraph separator, hence the minus one.
    const int characters = w.txtIncomingData->document()->characterCount() - 1;
    qInfo("16 MB in %lld ms; longest event-loop gap %lld ms; transcript %d characters in %d lines",
          total.elapsed(), longestGapMs, characters, w.txtIncomingData->document()->blockCount());
    const int limit = 200000; // the window's bound on the transcript's characters
    QVERIFY(characters <= limit);
    // The lower bound shows that old text is trimmed, not the whole transcript thrown away.
    QVERIFY(characters > limit / 2);
    QVERIFY2(longestGapMs < 1000, qPrintable(QString::number(longestGapMs)));
}

QTEST_MAIN(TestChatWire)
#include "tst_chat_wire.moc"
