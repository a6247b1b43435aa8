// The POP3 socket's events: reply capture and the status log, with and
// without "Show Port Status", and the log's trimming to the newest lines.

#include "MessageRecorder.h"
#include "ScriptedServer.h"
#include "frmChat.h"

#include <QtTest>

namespace {

// Copies the texts from the top row down, oldest first, so a test can compare the whole log in one
// step.
QStringList logOf(const frmChat &window)
{
    QStringList lines;
    for (int row = 0; row < window.lstStatus->count(); ++row)
        lines << window.lstStatus->item(row)->text();
    return lines;
}

// Port 0 lets the system choose a free port. The probe stops listening when it goes out of scope,
// so a connection to the returned port is refused.
quint16 portNobodyListensOn()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Drives a real frmChat window, mostly through its Winsock3 socket against a scripted server on
// the local host, and checks two results side by side: the reply captured in Pop3Reply and the
// lines in lstStatus. Capture works whether or not logging is ticked; the log depends on the tick,
// except for the lines about an error. Socket events arrive through the event loop, so the tests
// wait for a signal or for Pop3ReplyArrived before they compare. ShowSocketState and the
// connection request handler are called directly, without a connection.
class TestPop3Log : public QObject
{
    Q_OBJECT

private slots:
    void stateLineTrimsTheLog_data();
    void stateLineTrimsTheLog();
    void replyPieceIsLoggedAndCaptured();
    void pieceWithoutLineEndIsNoReply();
    void socketErrorIsAlwaysLogged_data();
    void socketErrorIsAlwaysLogged();
    void tickingShowPortStatusTakesEffectFromTheNextEvent();
    void unexpectedConnectionRequest_data();
    void unexpectedConnectionRequest();
};

void TestPop3Log::stateLineTrimsTheLog_data()
{
    QTest::addColumn<bool>("logging");
    QTest::addColumn<int>("linesBefore");
    QTest::addColumn<int>("linesAfter");
    QTest::addColumn<QString>("oldestKept");
    QTest::addColumn<int>("selected");

    QTest::newRow("99 + 1: nothing removed") << true << 99 << 100 << "line 0" << 99;
    QTest::newRow("100 + 1: a log of 101 lines is left") << true << 100 << 101 << "line 0" << 100;
    QTest::newRow("101 + 1: the two oldest go") << true << 101 << 100 << "line 2" << 99;
    QTest::newRow("103 + 1: the four oldest go") << true << 103 << 100 << "line 4" << 99;
    QTest::newRow("logging off: never trimmed, selection kept") << false << 150 << 150 << "line 0" << 5;
}

void TestPop3Log::stateLineTrimsTheLog()
{
    QFETCH(bool, logging);
    QFETCH(int, linesBefore);
    QFETCH(int, linesAfter);
    QFETCH(QString, oldestKept);
    QFETCH(int, selected);

    frmChat window;
    for (int i = 0; i < linesBefore; ++i)
        window.lstStatus->addItem(QStringLiteral("line %1").arg(i));
    // A row away from the end shows whether the selection moves: with logging on it must jump to
    // the new last line, with logging off it must stay at 5.
    window.lstStatus->setCurrentRow(5);
    window.chkLogStatus->setChecked(logging);

    window.ShowSocketState();

    QCOMPARE(window.lstStatus->count(), linesAfter);
    QCOMPARE(window.lstStatus->item(0)->text(), oldestKept);
    QCOMPARE(window.lstStatus->currentRow(), selected);
    // The socket was never connected, so the appended line says Closed. It must be last even after
    // lines were removed from the top.
    if (logging)
        QCOMPARE(window.lstStatus->item(linesAfter - 1)->text(), QStringLiteral("Socket State: \tClosed"));
}

void TestPop3Log::replyPieceIsLoggedAndCaptured()
{
    ScriptedServer server({Step::send("+OK 2 320\r\n"), Step::silence()});
    frmChat window;
    window.chkLogStatus->setChecked(true);
    QVERIFY(window.Winsock3->connectToHost(QStringLiteral("127.0.0.1"), server.portText()));
    QTRY_VERIFY_WITH_TIMEOUT(window.Pop3ReplyArrived, 5000);

    // The captured reply has lost its CRLF, while the log shows the piece as it came: 9 characters
    // and the line end, hence a data length of 11.
    QCOMPARE(window.Pop3Reply, QStringLiteral("+OK 2 320"));
    QCOMPARE(logOf(window), (QStringList{"Socket State: \tConnected", "Data Value:  \t+OK 2 320\r\n",
                                         "Data Length:  \t11", "Socket State: \tConnected"}));
    QCOMPARE(window.lstStatus->currentRow(), 3);
}

void TestPop3Log::pieceWithoutLineEndIsNoReply()
{
    // The pause makes the text arrive as two pieces, so the state between them can be checked. The
    // second piece completes the line.
    ScriptedServer server({Step::send("+OK"), Step::pause(100), Step::send(" hi\r\n"), Step::silence()});
    frmChat window;
    // The spy must exist before the connection is made, or it could not count the first piece.
    QSignalSpy pieces(window.Winsock3, &Winsock::DataArrival);
    QVERIFY(window.Winsock3->connectToHost(QStringLiteral("127.0.0.1"), server.portText()));
    QVERIFY(pieces.wait(5000));
    QVERIFY(!window.Pop3ReplyArrived);
    QCOMPARE(window.Pop3Reply, QString());

    QTRY_VERIFY_WITH_TIMEOUT(window.Pop3ReplyArrived, 5000);
    QCOMPARE(window.Pop3Reply, QStringLiteral("+OK hi"));
    QCOMPARE(pieces.count(), 2);
}

void TestPop3Log::socketErrorIsAlwaysLogged_data()
{
    QTest::addColumn<bool>("logging");
    QTest::addColumn<QStringList>("log");

    // These two lines are expected with logging on and off; the tick only adds the state line
    // after them.
    const QStringList errorLines{"Error Number: \t10061",
                                 " Error Text: \tThe connection was refused: nobody is listening on that port."};
    QTest::newRow("Show Port Status off") << false << errorLines;
    QTest::newRow("Show Port Status on") << true << errorLines + QStringList{"Socket State: \tError"};
}

void TestPop3Log::socketErrorIsAlwaysLogged()
{
    QFETCH(bool, logging);
    QFETCH(QStringList, log);

    frmChat window;
    MessageRecorder messages(window);
    window.chkLogStatus->setChecked(logging);
    QSignalSpy errors(window.Winsock3, &Winsock::Error);
    // True means only that the attempt has begun. The refusal comes later, as the Error signal.
    QVERIFY(window.Winsock3->connectToHost(QStringLiteral("127.0.0.1"), QString::number(portNobodyListensOn())));
    QVERIFY(errors.wait(5000));

    QCOMPARE(logOf(window), log);
    QVERIFY(!window.Pop3ReplyArrived);
    // The error goes to the log alone; no message is shown to the user.
    QVERIFY(messages.texts().isEmpty());
}

void TestPop3Log::tickingShowPortStatusTakesEffectFromTheNextEvent()
{
    ScriptedServer server({Step::send("+OK he"), Step::pause(150), Step::send("llo\r\n"), Step::silence()});
    frmChat window;
    QSignalSpy pieces(window.Winsock3, &Winsock::DataArrival);
    QVERIFY(window.Winsock3->connectToHost(QStringLiteral("127.0.0.1"), server.portText()));
    QVERIFY(pieces.wait(5000));
    // Neither the connection nor the first piece left a line, and ticking the box later does not
    // add them.
    QVERIFY(logOf(window).isEmpty());

    // click() also emits clicked(), which setChecked() does not.
    window.chkLogStatus->click(); // as the user does
    QVERIFY(window.LogSocketStatus);
    QTRY_VERIFY_WITH_TIMEOUT(window.Pop3ReplyArrived, 5000);
    // The part that came before the tick is still in the reply, although the log below shows only
    // "llo" and its CRLF, 5 bytes.
    QCOMPARE(window.Pop3Reply, QStringLiteral("+OK hello"));
    QCOMPARE(logOf(window),
             (QStringList{"Data Value:  \tllo\r\n", "Data Length:  \t5", "Socket State: \tConnected"}));

    window.chkLogStatus->click();
    QVERIFY(!window.LogSocketStatus);
}

void TestPop3Log::unexpectedConnectionRequest_data()
{
    QTest::addColumn<bool>("logging");
    QTest::addColumn<QStringList>("log");

    QTest::newRow("Show Port Status off") << false << QStringList{};
    QTest::newRow("Show Port Status on") << true
                                         << QStringList{"Unexpected Connection Request", "Socket State: \tClosed"};
}

void TestPop3Log::unexpectedConnectionRequest()
{
    QFETCH(bool, logging);
    QFETCH(QStringList, log);

    frmChat window;
    window.chkLogStatus->setChecked(logging);
    window.Winsock3_ConnectionRequest(1);
    QCOMPARE(logOf(window), log);
    // The request is not accepted: the socket stays closed with logging on or off. The cast gives
    // QCOMPARE the same type on both sides.
    QCOMPARE(window.Winsock3->state(), qint16(Winsock::Closed));
}

// frmChat is a window with widgets, which need the application object this macro creates.
QTEST_MAIN(TestPop3Log)
#include "tst_pop3_log.moc"
