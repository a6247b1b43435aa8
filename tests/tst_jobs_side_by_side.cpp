// The three jobs run side by side in one window: a send is not held up by a
// check waiting on a silent server, a check goes on while the "Mail Sent"
// box is open, and the chat exchanges lines meanwhile. (Each used to wait
// in a nested event loop, so one job held the next up until it ended: a
// send's HELO went out only after a check's 3 s wait, 3028 ms instead of
// about 100 ms.)

#include "ChatSupport.h"
#include "FormControls.h"
#include "FreePort.h"
#include "MessageRecorder.h"
#include "OffscreenWarnings.h"
#include "ScriptedServer.h"
#include "SmtpSink.h"
#include "frmChat.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The POP3 dialogue of a mailbox with two messages.
QList<Step> pop3Server()
{
    // CAPA first (the window's Automatic on a plain port), unknown to this server.
    return {Step::send("+OK ready\r\n"), Step::expectLine(), Step::send("-ERR unknown command\r\n"),
            Step::expectLine(), Step::send("+OK\r\n"),
            Step::expectLine(), Step::send("+OK logged in\r\n"), Step::expectLine(),
            Step::send("+OK 2 320\r\n"), Step::expectLine(), Step::send("+OK bye\r\n")};
}

struct MailWindow
{
    explicit MailWindow(quint16 smtpPort)
        : window(settings(smtpPort))
        , ui(window)
        , recorder(window)
    {
        recorder.dismiss = false; // boxes stay open until a test closes them
        ui.txtFromEmailAddress->setText(QStringLiteral("alice@example.org"));
        ui.txtToEmailAddress->setText(QStringLiteral("bob@example.net"));
        ui.txtEmailServer->setText(QStringLiteral("127.0.0.1"));
        ui.txtEmailSubject->setText(QStringLiteral("Side by side"));
        ui.txtEmailBodyOfMessage->setPlainText(QStringLiteral("Hello"));
        ui.txtServer->setText(QStringLiteral("127.0.0.1"));
        ui.txtUser->setText(QStringLiteral("ann"));
        ui.txtPassword->setText(QStringLiteral("pw"));
    }
    static WindowSettings settings(quint16 smtpPort)
    {
        WindowSettings s;
        s.smtpPort = smtpPort;
        s.smtpReplyLimit = 5000ms;
        s.pop3ReplyLimit = 3000ms;
        s.beep = [] {};
        return s;
    }
    // The message box with this text, open now.
    QMessageBox *openBox(const QString &text)
    {
        for (QMessageBox *box : window.findChildren<QMessageBox *>())
            if (box->isVisible() && box->text() == text)
                return box;
        return nullptr;
    }

    frmChat window;
    FormControls ui;
    MessageRecorder recorder;
};

} // namespace

class TestJobsSideBySide : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { dropSizeHintsWarnings(); }

    void sendIsNotHeldUpByACheckOnASilentServer()
    {
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorText()));
        ScriptedServer silent({Step::silence()});
        MailWindow w(sink.port());
        w.ui.txtPOP3Port->setText(silent.portText());

        w.ui.cmdCheckEmail->click();
        QTRY_VERIFY(silent.clientConnected());
        QTest::qWait(20);
        QElapsedTimer clock;
        clock.start();
        w.ui.cmdSendMail->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.openBox(QStringLiteral("Mail Sent")), 2500);
        // The check's 3 s wait did not hold the send up, and it still waits.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!w.ui.cmdCheckEmail->isEnabled());
        QCOMPARE(sink.waitForDumps(1).size(), 1);
        // Then the check ends on its own time limit, with its own box.
        QTRY_VERIFY_WITH_TIMEOUT(
            w.openBox(QStringLiteral("An error occured getting message from the server.")), 6000);
        QVERIFY(w.openBox(QStringLiteral("Mail Sent")));
    }

    void checkGoesOnWhileTheMailSentBoxIsOpen()
    {
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorText()));
        ScriptedServer pop3(pop3Server());
        MailWindow w(sink.port());
        w.ui.txtPOP3Port->setText(pop3.portText());

        w.ui.cmdSendMail->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.openBox(QStringLiteral("Mail Sent")), 5000);
        // The box is open, the user has not answered it: the check runs to its end.
        QElapsedTimer clock;
        clock.start();
        w.ui.cmdCheckEmail->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            w.openBox(QStringLiteral("There are 2 messages on the server. They are 320 total bytes in size.")), 3000);
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(pop3.receivedLines().value(1), QByteArray("USER ann"));
        QVERIFY(w.openBox(QStringLiteral("Mail Sent")));
        // Send stays disabled until its box is dismissed; Check Mail likewise.
        QVERIFY(!w.ui.cmdSendMail->isEnabled());
        w.openBox(QStringLiteral("Mail Sent"))->done(QMessageBox::Ok);
        QTRY_VERIFY(w.ui.cmdSendMail->isEnabled());
        QVERIFY(!w.ui.cmdCheckEmail->isEnabled());
    }

    void chatGoesOnDuringASendAndACheck()
    {
        // A send that waits 1.5 s for its greeting, and a check on a silent server.
        ScriptedServer slowSmtp({Step::pause(1500), Step::send("220 slow\r\n"), Step::silence()});
        ScriptedServer silentPop3({Step::silence()});
        MailWindow w(slowSmtp.port());
        w.ui.txtPOP3Port->setText(silentPop3.portText());

        ChatWindow host;
        const quint16 port = freeLoopbackPort();
        host.becomeHost(port);
        w.ui.optHostGuest[1]->click();
        w.ui.txtIP->setText(QStringLiteral("127.0.0.1"));
        w.ui.txtPort->setText(QString::number(port));
        w.ui.txtNick->setText(QStringLiteral("Mailer"));
        host.ui.cmdConnect->click();
        w.ui.cmdConnect->click();
        QTRY_VERIFY(host.isOnline());
        QTRY_VERIFY(w.ui.cmdSendText->isEnabled());

        w.ui.cmdSendMail->click();
        w.ui.cmdCheckEmail->click();
        QTRY_VERIFY(slowSmtp.clientConnected() && silentPop3.clientConnected());
        QElapsedTimer clock;
        clock.start();
        w.ui.txtSendText->setText(QStringLiteral("still here"));
        w.ui.cmdSendText->click();
        host.sendLine(QStringLiteral("so am I"));
        QTRY_VERIFY_WITH_TIMEOUT(transcriptLines(host.window).contains(QStringLiteral("Mailer:  still here")), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(transcriptLines(w.window).contains(QStringLiteral("Host:  so am I")), 1000);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // Both mail jobs are still running.
        QVERIFY(!w.ui.cmdSendMail->isEnabled());
        QVERIFY(!w.ui.cmdCheckEmail->isEnabled());
    }
};

QTEST_MAIN(TestJobsSideBySide)
#include "tst_jobs_side_by_side.moc"
