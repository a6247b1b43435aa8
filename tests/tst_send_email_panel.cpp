// The Send Email panel as a user meets it: the Send button, the status label,
// the progress bar, the result box and the beep. The dialogue itself is
// tested on the session; here only the wiring and what shows.

#include "FreePort.h"
#include "OffscreenWarnings.h"
#include "ScriptedServer.h"
#include "SlowReadingSmtpServer.h"
#include "SmtpSink.h"
#include "SmtpWindow.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

const QString from = QStringLiteral("alice@example.org");
const QString to = QStringLiteral("bob@example.net");

const QByteArray greeting = "220 fake.example ESMTP\r\n";

// A whole accepted dialogue: greeting, HELO, MAIL, RCPT, DATA, the nine
// lines of the message "Hello", quit.
QList<Step> acceptingScript()
{
    QList<Step> steps{Step::send(greeting)};
    for (const QByteArray &reply : {QByteArray("250 hi\r\n"), QByteArray("250 ok\r\n"), QByteArray("250 ok\r\n"),
                                    QByteArray("354 go\r\n")}) {
        steps << Step::expectLine() << Step::send(reply);
    }
    for (int i = 0; i < 9; ++i)
        steps << Step::expectLine();
    steps << Step::send("250 queued\r\n") << Step::expectLine() << Step::send("221 bye\r\n");
    return steps;
}

// Counts the paints a widget gets.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget)
        : m_widget(widget)
    {
        widget->installEventFilter(this);
    }
    ~PaintCounter() override { m_widget->removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint)
            ++paints;
        return false;
    }

private:
    QWidget *m_widget;
};

} // namespace

class TestSendEmailPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { dropSizeHintsWarnings(); }

    void sendShowsItsResult_data();
    void sendShowsItsResult();
    void eachResultBoxSaysOnlyItsOwnResult();
    void sendStaysDisabledUntilTheBoxIsDismissed();
    void focusStaysOnSend();
    void statusPaintsAtMostOncePerFrame();
    void aLargeMessageShowsItsBytesGoingOut();
    void chatGoesOnDuringASend();
    void closingTheWindowEndsTheSend();
    void destroyingTheWindowMidSendEndsIt();
};

void TestSendEmailPanel::sendShowsItsResult_data()
{
    QTest::addColumn<QString>("serverKind"); // "sink": smtp-sink, "refusing": a server refusing HELO, "": none,
                                             // "silentQuit", "mixed": scripted ends after the data
    QTest::addColumn<QString>("serverText");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("labelAtBox");
    QTest::addColumn<QString>("labelAfter");
    QTest::addColumn<int>("beeps");

    QTest::newRow("accepted by a real server")
        << "sink" << "127.0.0.1" << "Mail Sent" << QMessageBox::NoIcon << "Disconnecting" << "Mail Sent" << 1;
    QTest::newRow("HELO refused")
        << "refusing" << "127.0.0.1"
        << "SMTP service error, impromper response code. Code should have been: 250 Code recieved: 501 no\r\n"
        << QMessageBox::Information << "Mail Not Sent" << "Mail Not Sent" << 0;
    // The message was taken: told at once, not after the reply limit.
    QTest::newRow("quit never answered")
        << "silentQuit" << "127.0.0.1" << "Mail Sent" << QMessageBox::NoIcon << "Disconnecting" << "Mail Sent" << 1;
    QTest::newRow("250 then 554 after the data: not sent")
        << "mixed" << "127.0.0.1"
        << "SMTP service error, the lines of one response carry different codes (250, 554) while waiting for the "
           "reply to the message. Code should have been: 250 Response received: 250-ok\r\n554 5.7.1 rejected after "
           "all\r\n"
        << QMessageBox::Information << "Mail Not Sent" << "Mail Not Sent" << 0;
    QTest::newRow("no server given")
        << "" << "  " << "Enter the name or address of your SMTP server in the \"SMTP Address\" box."
        << QMessageBox::NoIcon << "Mail Not Sent" << "Mail Not Sent" << 0;
    QTest::newRow("a server name with a blank")
        << "" << "mail example.org"
        << "The server name \"mail example.org\" in the \"SMTP Address\" box holds a blank: a server name has none."
        << QMessageBox::NoIcon << "Mail Not Sent" << "Mail Not Sent" << 0;
}

void TestSendEmailPanel::sendShowsItsResult()
{
    QFETCH(QString, serverKind);
    QFETCH(QString, serverText);
    QFETCH(QString, message);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, labelAtBox);
    QFETCH(QString, labelAfter);
    QFETCH(int, beeps);

    SmtpSink sink;
    QList<Step> script{Step::send(greeting), Step::expectLine(), Step::send("501 no\r\n"), Step::expectLine()};
    if (serverKind == QLatin1String("silentQuit") || serverKind == QLatin1String("mixed")) {
        script = acceptingScript().mid(0, acceptingScript().size() - 3);
        if (serverKind == QLatin1String("silentQuit"))
            script << Step::send("250 queued\r\n") << Step::expectLine() << Step::silence();
        else
            script << Step::send("250-ok\r\n554 5.7.1 rejected after all\r\n") << Step::expectLine();
    }
    ScriptedServer refusing(script);
    quint16 port = refusing.port();
    if (serverKind == QLatin1String("sink")) {
        QVERIFY2(sink.start(), qPrintable(sink.errorText()));
        port = sink.port();
    }
    // A long reply limit: a result that waited for it would show.
    SmtpWindow w(port, std::chrono::milliseconds(10000));
    QElapsedTimer clock;
    clock.start();
    w.fill(serverText, from, to, QStringLiteral("Test"), QStringLiteral("Hello"));
    w.press();
    QVERIFY(!w.ui->cmdSendMail->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return w.done(); }, 15000));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(w.recorder->texts(), QStringList{message});
    QCOMPARE(w.recorder->messages.first().icon, icon);
    // When the box opens the send is over, Send still disabled.
    QCOMPARE(w.recorder->messages.first().snapshot, (QStringList{labelAtBox, "0", "disabled"}));
    QCOMPARE(w.ui->StatusTxt->text(), labelAfter);
    QCOMPARE(w.ui->ProgressBar1->value(), 0);
    QCOMPARE(w.beeps, beeps);
    // The beep comes with "Mail Sent" showing, after the box.
    QCOMPARE(w.labelsAtBeep, beeps ? QStringList{"Mail Sent"} : QStringList());
    // Nothing the user typed is lost.
    QCOMPARE(w.ui->txtEmailBodyOfMessage->toPlainText(), QStringLiteral("Hello"));
    QCOMPARE(w.ui->txtEmailSubject->text(), QStringLiteral("Test"));
    QCOMPARE(w.ui->txtFromEmailAddress->text(), from);
    QCOMPARE(w.ui->txtToEmailAddress->text(), to);
    QCOMPARE(w.ui->txtEmailServer->text(), serverText);
}

void TestSendEmailPanel::eachResultBoxSaysOnlyItsOwnResult()
{
    // A refused send (icon and detail), then an accepted one, then a
    // refused one again: each box carries its own text, icon and detail
    // and nothing of the one before, and each opens anew.
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorText()));
    const quint16 refusedPort = freeLoopbackPort(); // nobody listens: the connection is refused
    QVERIFY(refusedPort != 0);

    SmtpWindow refusedWindow(refusedPort);
    SmtpWindow w(sink.port());
    for (SmtpWindow *window : {&refusedWindow, &w})
        window->fill(QStringLiteral("127.0.0.1"), from, to, QStringLiteral("Test"), QStringLiteral("Hello"));
    QVERIFY(refusedWindow.send());
    const RecordedMessage refused = refusedWindow.recorder->messages.last();
    QVERIFY(!refused.detail.isEmpty());

    // The same window, first refused then accepted: its server is switched
    // by the address box (the port is the window's).
    QList<RecordedMessage> shown;
    connect(w.window.get(), &frmChat::messageShown, this, [&](QMessageBox *box) {
        shown.append({box->text(), box->icon(), {}, box->detailedText()});
    });
    w.ui->txtEmailServer->setText(QStringLiteral("127.0.0.1:%1").arg(refusedPort));
    QVERIFY(w.send());
    w.ui->txtEmailServer->setText(QStringLiteral("127.0.0.1"));
    QVERIFY(w.send());
    w.ui->txtEmailServer->setText(QStringLiteral("127.0.0.1:%1").arg(refusedPort));
    QVERIFY(w.send());

    QCOMPARE(shown.size(), 3);
    const RecordedMessage first = shown.at(0);
    const RecordedMessage accepted = shown.at(1);
    const RecordedMessage again = shown.at(2);
    QCOMPARE(first.text, refused.text);
    QCOMPARE(first.icon, refused.icon);
    QCOMPARE(first.detail, refused.detail);
    QCOMPARE(accepted.text, QStringLiteral("Mail Sent"));
    QCOMPARE(accepted.icon, QMessageBox::NoIcon);
    QCOMPARE(accepted.detail, QString());
    QCOMPARE(again.text, refused.text);
    QCOMPARE(again.detail, refused.detail);
    // A dismissed box is gone from the screen.
    for (QMessageBox *box : w.window->findChildren<QMessageBox *>())
        QVERIFY(!box->isVisible());
}

void TestSendEmailPanel::aLargeMessageShowsItsBytesGoingOut()
{
    // Four megabytes over a slow uplink, with a reply limit of one second:
    // the label and the bar follow the bytes, and the mail is sent.
    SlowReadingSmtpServer server;
    SmtpWindow w(server.port(), std::chrono::milliseconds(1000));
    QString body;
    while (body.size() < 4 * 1024 * 1024)
        body += QString(70, QLatin1Char('b')) + QStringLiteral("\n");
    w.fill(QStringLiteral("127.0.0.1"), from, to, QStringLiteral("Large"), body);
    QStringList labels;
    QList<int> bars;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (labels.value(labels.size() - 1) != w.ui->StatusTxt->text())
            labels << w.ui->StatusTxt->text();
        bars << w.ui->ProgressBar1->value();
    });
    watch.start(10);
    QVERIFY(w.send(60000));
    QCOMPARE(w.recorder->texts(), QStringList{"Mail Sent"});
    static const QRegularExpression going(QStringLiteral("^Sending\n[0-9]+[.,][0-9] of 4[.,][0-9] MB$"));
    QVERIFY2(labels.indexOf(going) >= 0, qPrintable(labels.join(QStringLiteral(" | "))));
    QVERIFY(std::any_of(bars.cbegin(), bars.cend(), [](int percent) { return percent > 50 && percent < 75; }));
}

void TestSendEmailPanel::sendStaysDisabledUntilTheBoxIsDismissed()
{
    // One send at a time: while the result box is open Send is disabled, a
    // press that gets through anyway starts nothing, and "Mail Sent" with
    // its beep come only once the box is dismissed.
    ScriptedServer server(acceptingScript());
    SmtpWindow w(server.port());
    w.recorder->dismiss = false;
    QPointer<QMessageBox> box;
    connect(w.window.get(), &frmChat::messageShown, this, [&box](QMessageBox *shown) { box = shown; });
    w.fill(QStringLiteral("127.0.0.1"), from, to, QStringLiteral("Test"), QStringLiteral("Hello"));
    w.press();
    QTRY_VERIFY_WITH_TIMEOUT(box, 10000);

    QVERIFY(!w.ui->cmdSendMail->isEnabled());
    w.ui->cmdSendMail->click();
    w.window->cmdSendMail_Click();
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    QCOMPARE(server.connections(), 1);
    QCOMPARE(w.recorder->texts(), QStringList{"Mail Sent"});
    QCOMPARE(w.beeps, 0);
    QVERIFY(w.ui->StatusTxt->text() != QStringLiteral("Mail Sent"));

    box->done(QMessageBox::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(w.ui->cmdSendMail->isEnabled(), 5000);
    QCOMPARE(w.ui->StatusTxt->text(), QStringLiteral("Mail Sent"));
    QCOMPARE(w.beeps, 1);
}

void TestSendEmailPanel::focusStaysOnSend()
{
    ScriptedServer server({Step::send("554 go away\r\n"), Step::expectLine()});
    SmtpWindow w(server.port());
    w.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    w.fill(QStringLiteral("127.0.0.1"), from, to, QStringLiteral("Test"), QStringLiteral("Hello"));
    w.ui->cmdSendMail->setFocus();
    QVERIFY(w.ui->cmdSendMail->hasFocus());
    QVERIFY(w.send());
    // Disabling Send moved the focus on; it is given back, so the window
    // returns it to Send.
    QCOMPARE(w.window->focusWidget(), w.ui->cmdSendMail);
}

void TestSendEmailPanel::statusPaintsAtMostOncePerFrame()
{
    // Each label or progress change would paint at once; a send's five
    // updates come within a few milliseconds and are shown merged.
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorText()));
    SmtpWindow w(sink.port());
    w.fill(QStringLiteral("127.0.0.1"), from, to, QStringLiteral("Test"), QStringLiteral("Hello"));
    QCoreApplication::processEvents();
    int progressPaints = -1;
    int labelPaints = -1;
    qint64 elapsed = 0;
    {
        PaintCounter progress(w.ui->ProgressBar1);
        PaintCounter label(w.ui->StatusTxt);
        QElapsedTimer clock;
        connect(w.window.get(), &frmChat::messageShown, this, [&] {
            elapsed = clock.elapsed();
            progressPaints = progress.paints;
            labelPaints = label.paints;
        });
        clock.start();
        w.press();
        QTRY_VERIFY_WITH_TIMEOUT(progressPaints >= 0, 10000);
    }
    QCOMPARE(w.recorder->texts(), QStringList{"Mail Sent"});
    const qint64 frames = elapsed / 16 + 2;
    QVERIFY2(progressPaints <= frames && labelPaints <= frames,
             qPrintable(QStringLiteral("%1 progress and %2 label paints in %3 ms")
                            .arg(progressPaints)
                            .arg(labelPaints)
                            .arg(elapsed)));
}

void TestSendEmailPanel::chatGoesOnDuringASend()
{
    // A send waiting on a silent server holds nothing up: the user switches
    // to the chat, connects as guest and exchanges lines meanwhile.
    ScriptedServer smtp({Step::send(greeting), Step::expectLine(), Step::silence()});
    QTcpServer chatHost;
    QVERIFY(chatHost.listen(QHostAddress::LocalHost, 0));
    SmtpWindow w(smtp.port(), std::chrono::milliseconds(30000));
    w.fill(QStringLiteral("127.0.0.1"), from, to, QStringLiteral("Test"), QStringLiteral("Hello"));
    w.press();
    QTRY_VERIFY_WITH_TIMEOUT(smtp.received().startsWith("HELO "), 5000);

    w.ui->optUtility[0]->click();
    w.ui->optHostGuest[1]->click();
    w.ui->txtIP->setText(QStringLiteral("127.0.0.1"));
    w.ui->txtPort->setText(QString::number(chatHost.serverPort()));
    w.ui->txtNick->setText(QStringLiteral("Guest"));
    w.ui->cmdConnect->click();
    QTRY_VERIFY_WITH_TIMEOUT(chatHost.hasPendingConnections(), 5000);
    QTcpSocket *peer = chatHost.nextPendingConnection();
    QTRY_VERIFY_WITH_TIMEOUT(w.ui->txtSendText->isEnabled(), 5000);

    peer->write("Host:  hello while you send");
    QTRY_VERIFY_WITH_TIMEOUT(w.ui->txtIncomingData->toPlainText().contains(QStringLiteral("hello while you send")),
                             5000);
    w.ui->txtSendText->setText(QStringLiteral("still here"));
    w.ui->cmdSendText->click();
    QByteArray heard;
    QTRY_VERIFY_WITH_TIMEOUT((heard += peer->readAll()).contains("still here"), 5000);

    // The send is still waiting, untouched.
    QVERIFY(!w.ui->cmdSendMail->isEnabled());
    QVERIFY(w.recorder->messages.isEmpty());
    QCOMPARE(smtp.receivedLines().size(), 1);
}

void TestSendEmailPanel::closingTheWindowEndsTheSend()
{
    ScriptedServer server({Step::send(greeting), Step::expectLine(), Step::silence()});
    SmtpWindow w(server.port(), std::chrono::milliseconds(30000));
    w.fill(QStringLiteral("127.0.0.1"), from, to, QStringLiteral("Test"), QStringLiteral("Hello"));
    w.press();
    QTRY_VERIFY_WITH_TIMEOUT(server.received().startsWith("HELO "), 5000);
    // While the send waits, Send is disabled and a press that gets through
    // anyway starts nothing.
    QVERIFY(!w.ui->cmdSendMail->isEnabled());
    w.ui->cmdSendMail->click();
    w.window->cmdSendMail_Click();
    w.window->close();
    // The server is told quit and let go at once, not after the limit.
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    QVERIFY(server.received().endsWith("\r\nquit\r\n"));
    QCOMPARE(server.receivedLines().size(), 2);
    QCOMPARE(server.connections(), 1);
    QCOMPARE(w.recorder->texts(), QStringList());
    QCOMPARE(w.beeps, 0);
}

void TestSendEmailPanel::destroyingTheWindowMidSendEndsIt()
{
    ScriptedServer server({Step::send(greeting), Step::expectLine(), Step::silence()});
    auto w = std::make_unique<SmtpWindow>(server.port(), std::chrono::milliseconds(30000));
    w->fill(QStringLiteral("127.0.0.1"), from, to, QStringLiteral("Test"), QStringLiteral("Hello"));
    w->press();
    QTRY_VERIFY_WITH_TIMEOUT(server.received().startsWith("HELO "), 5000);
    w.reset();
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    QVERIFY(server.received().endsWith("\r\nquit\r\n"));
}

QTEST_MAIN(TestSendEmailPanel)
#include "tst_send_email_panel.moc"
