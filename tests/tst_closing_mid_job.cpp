// Closing the window in the middle of a job ends that job at once, and
// nothing of it starts afterwards: no connection, no box, no question left
// open, whatever the user still clicks (a question that outlived the close,
// the job's own button). One row per job and per state a user can close in:
// a send and a check waiting on a silent server, the SMTP certificate
// question and the SMTP login dialog open (a real Dovecot behind a
// recording relay, which counts the connections), and a chat online as host
// and as guest.

#include "ChatSupport.h"
#include "DelayingProxy.h"
#include "FormControls.h"
#include "OffscreenWarnings.h"
#include "ScriptedServer.h"
#include "SecureMailServer.h"
#include "SmtpSink.h"
#include "TestCertificates.h"

#include "LoginDialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

enum class Job { Send, Check, CertificateQuestion, LoginDialog, ChatHost, ChatGuest };

// How long nothing must happen after the close to count as "nothing
// started": a start would connect within a few milliseconds on loopback.
constexpr int kQuietMs = 700;

} // namespace

Q_DECLARE_METATYPE(Job)

class TestClosingMidJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closingEndsTheJob_data();
    void closingEndsTheJob();

private:
    TestCertificates m_certificates;
};

void TestClosingMidJob::initTestCase()
{
    dropSizeHintsWarnings();
    QVERIFY2(m_certificates.make(), qPrintable(m_certificates.why()));
}

void TestClosingMidJob::closingEndsTheJob_data()
{
    QTest::addColumn<Job>("job");
    QTest::newRow("a send waiting on a silent server") << Job::Send;
    QTest::newRow("a check waiting on a silent server") << Job::Check;
    QTest::newRow("the SMTP certificate question open, trusted after the close") << Job::CertificateQuestion;
    QTest::newRow("the SMTP login dialog open, answered after the close") << Job::LoginDialog;
    QTest::newRow("a chat online as host") << Job::ChatHost;
    QTest::newRow("a chat online as guest") << Job::ChatGuest;
}

void TestClosingMidJob::closingEndsTheJob()
{
    QFETCH(Job, job);

    // The job's other side, whichever the row needs.
    ScriptedServer silent({Step::silence()});
    SmtpSink sink;
    std::unique_ptr<SecureMailServer> dovecot;
    std::unique_ptr<DelayingProxy> relay;
    QTcpServer chatHost;
    QTcpSocket chatGuest;
    QPointer<QTcpSocket> hostSide;
    quint16 chatPort = 0;

    WindowSettings settings;
    settings.trustedRoots = m_certificates.caCertificates();
    settings.smtpPort = silent.port();
    settings.smtpReplyLimit = 20s;
    settings.pop3ReplyLimit = 20s;
    auto chat = std::make_unique<ChatWindow>(settings);
    frmChat &window = chat->window;
    FormControls &ui = chat->ui;
    chat->recorder.dismiss = false;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // What the row does after the close (a user still clicking), whether the
    // other side has seen the job end, and whether anything started since.
    std::function<void()> clickAfterClose;
    std::function<bool()> otherSideSawTheEnd = [] { return true; };
    std::function<bool()> startedAgain;

    const auto mailServer = [&](TestCertificates::Kind kind) {
        dovecot = std::make_unique<SecureMailServer>(m_certificates, kind);
        QVERIFY2(sink.start(), qPrintable(sink.errorText()));
        QVERIFY2(dovecot->start(sink.port()), qPrintable(dovecot->why()));
        relay = std::make_unique<DelayingProxy>(QHostAddress(SecureMailServer::host()), dovecot->submissionsPort(), 0ms);
        QVERIFY(relay->listen());
        ui.optUtility[1]->click();
        ui.txtEmailServer->setText(QStringLiteral("smtps://%1:%2").arg(SecureMailServer::host()).arg(relay->port()));
        ui.txtFromEmailAddress->setText(QStringLiteral("alice@example.org"));
        ui.txtToEmailAddress->setText(QStringLiteral("bob@example.net"));
        ui.txtEmailSubject->setText(QStringLiteral("Closing"));
        ui.txtEmailBodyOfMessage->setPlainText(QStringLiteral("Never sent"));
    };

    switch (job) {
    case Job::Send: {
        ui.optUtility[1]->click();
        ui.txtEmailServer->setText(QStringLiteral("127.0.0.1"));
        ui.txtFromEmailAddress->setText(QStringLiteral("alice@example.org"));
        ui.txtToEmailAddress->setText(QStringLiteral("bob@example.net"));
        ui.cmdSendMail->click();
        QTRY_VERIFY_WITH_TIMEOUT(silent.clientConnected(), 5000);
        clickAfterClose = [&] { window.cmdSendMail_Click(); };
        otherSideSawTheEnd = [&] { return silent.clientClosed(); };
        startedAgain = [&] { return silent.connections() > 1; };
        break;
    }
    case Job::Check: {
        ui.optUtility[2]->click();
        ui.txtServer->setText(QStringLiteral("127.0.0.1"));
        ui.txtPOP3Port->setText(silent.portText());
        ui.txtUser->setText(QStringLiteral("user"));
        ui.txtPassword->setText(QStringLiteral("secret"));
        ui.cmdCheckEmail->click();
        QTRY_VERIFY_WITH_TIMEOUT(silent.clientConnected(), 5000);
        clickAfterClose = [&] { window.cmdCheckEmail_Click(); };
        otherSideSawTheEnd = [&] { return silent.clientClosed(); };
        startedAgain = [&] { return silent.connections() > 1; };
        break;
    }
    case Job::CertificateQuestion: {
        mailServer(TestCertificates::SelfSigned);
        if (QTest::currentTestFailed())
            return;
        ui.txtUser->setText(SecureMailServer::user());
        ui.txtPassword->setText(SecureMailServer::password());
        QPointer<QMessageBox> question;
        connect(&window, &frmChat::messageShown, this, [&question](QMessageBox *box) { question = box; });
        ui.cmdSendMail->click();
        QTRY_VERIFY_WITH_TIMEOUT(question && question->isVisible(), 15000);
        QPointer<QPushButton> trust = buttonWithText(question, QStringLiteral("Trust this certificate"));
        QVERIFY(trust);
        const int connections = relay->conversations().size();
        QCOMPARE(connections, 1);
        // Trusting it, were it still there, would have sent at once.
        clickAfterClose = [&window, trust] {
            if (trust)
                trust->click();
            window.cmdSendMail_Click();
        };
        startedAgain = [&, connections] { return relay->conversations().size() > connections; };
        break;
    }
    case Job::LoginDialog: {
        mailServer(TestCertificates::Good);
        if (QTest::currentTestFailed())
            return;
        ui.txtUser->clear();
        ui.txtPassword->clear();
        ui.cmdSendMail->click();
        QPointer<LoginDialog> dialog;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = window.findChild<LoginDialog *>()) && dialog->isVisible(), 15000);
        const int connections = relay->conversations().size();
        QCOMPARE(connections, 1);
        clickAfterClose = [&window, dialog] {
            if (dialog) {
                dialog->findChild<QLineEdit *>(QStringLiteral("txtLoginUser"))->setText(SecureMailServer::user());
                dialog->findChild<QLineEdit *>(QStringLiteral("txtLoginPassword"))
                    ->setText(SecureMailServer::password());
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            }
            window.cmdSendMail_Click();
        };
        startedAgain = [&, connections] { return relay->conversations().size() > connections; };
        break;
    }
    case Job::ChatHost: {
        chatPort = freeLoopbackPort();
        chat->becomeHost(chatPort);
        ui.cmdConnect->click();
        QCOMPARE(chat->peerState(), ChatPeer::State::Listening);
        chatGuest.connectToHost(QHostAddress::LocalHost, chatPort);
        QVERIFY(chatGuest.waitForConnected(5000));
        QTRY_VERIFY_WITH_TIMEOUT(chat->isOnline(), 5000);
        clickAfterClose = [&] { window.cmdConnect_Click(); };
        otherSideSawTheEnd = [&] { return chatGuest.state() == QAbstractSocket::UnconnectedState; };
        // Listening again would take a second guest.
        startedAgain = [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, chatPort);
            return probe.waitForConnected(200);
        };
        break;
    }
    case Job::ChatGuest: {
        QVERIFY(chatHost.listen(QHostAddress::LocalHost, 0));
        chat->becomeGuest(chatHost.serverPort());
        ui.cmdConnect->click();
        QTRY_VERIFY_WITH_TIMEOUT(chatHost.hasPendingConnections(), 5000);
        hostSide = chatHost.nextPendingConnection();
        QTRY_VERIFY_WITH_TIMEOUT(chat->isOnline(), 5000);
        clickAfterClose = [&] { window.cmdConnect_Click(); };
        otherSideSawTheEnd = [&] { return !hostSide || hostSide->state() == QAbstractSocket::UnconnectedState; };
        startedAgain = [&] { return chatHost.hasPendingConnections(); };
        break;
    }
    }
    const int boxesBefore = chat->recorder.messages.size();

    window.close();
    clickAfterClose();

    QTRY_VERIFY_WITH_TIMEOUT(otherSideSawTheEnd(), 5000);
    QVERIFY2(!QTest::qWaitFor([&] { return startedAgain() || chat->recorder.messages.size() > boxesBefore; },
                              kQuietMs),
             "something started after the window closed");
    QCOMPARE(chat->recorder.messages.size(), boxesBefore);
    for (QDialog *dialog : window.findChildren<QDialog *>())
        QVERIFY2(!dialog->isVisible(), qPrintable(dialog->metaObject()->className()));
    if (job == Job::ChatHost || job == Job::ChatGuest)
        QCOMPARE(chat->peerState(), ChatPeer::State::Idle);
    if (dovecot)
        QVERIFY(sink.dumps().isEmpty());

    // The window goes for good; still nothing starts.
    chat.reset();
    QVERIFY(!QTest::qWaitFor([&] { return startedAgain(); }, 200));
}

QTEST_MAIN(TestClosingMidJob)
#include "tst_closing_mid_job.moc"
