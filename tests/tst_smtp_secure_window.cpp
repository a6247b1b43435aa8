// Sending over TLS as a user meets it in the window: the login asked for
// when the server demands one and none is known, the certificate question
// answered with its buttons, and the reason behind a failure shown as the
// box's detail text. Against a real Dovecot submission service relaying into
// smtp-sink.

#include "CertificateFingerprint.h"
#include "OffscreenWarnings.h"
#include "SecureMailServer.h"
#include "SmtpSink.h"
#include "SmtpWindow.h"
#include "TestCertificates.h"

#include "LoginDialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

using namespace std::chrono_literals;

// Drives a mail window through sends over implicit TLS and checks what the user sees and what
// reaches the sink. Each test function builds its own SecureSend, which starts the sink, then the
// Dovecot that relays to it, then a window filled in with that server's address. The test presses
// Send, answers the login dialog or message box that comes up, and compares the window's state,
// the recorded messages and the sink's dumps. The certificates are shared by the whole run and
// have to be made before the first SecureSend.
Q_DECLARE_METATYPE(TestCertificates::Kind)

namespace {

const QString from = QStringLiteral("alice@example.org");
const QString to = QStringLiteral("bob@example.net");

// The Send Email panel pointed at the implicit TLS port of a Dovecot.
struct SecureSend
{
    // Only constructs the server with its certificate kind; nothing runs and w stays null until
    // start() succeeds.
    SecureSend(const TestCertificates &certificates, TestCertificates::Kind kind)
        : dovecot(certificates, kind)
    {
    }
    // Returns false with w still null if either server fails to start, so callers check the
    // result, with why() as the failure text, before they dereference w.
    bool start(const TestCertificates &certificates)
    {
        // The sink goes first because Dovecot is given its port; if the sink fails, the short
        // circuit leaves Dovecot unstarted.
        if (!sink.start() || !dovecot.start(sink.port()))
            return false;
        // The window gets the test CA certificates, and the tests that use the Good kind expect no
        // certificate question.
        w = std::make_unique<SmtpWindow>(25, 10s, certificates.caCertificates());
        w->fill(QStringLiteral("smtps://%1:%2").arg(SecureMailServer::host()).arg(dovecot.submissionsPort()), from,
                to, QStringLiteral("Secure"), QStringLiteral("Hello"));
        // The lambda writes to this object's list, so a SecureSend must stay in place once
        // started. With the window as context object, the connection ends when the window is
        // destroyed.
        QObject::connect(w->window.get(), &frmChat::messageShown, w->window.get(),
                         [this](QMessageBox *box) { boxes << box; });
        return true;
    }
    QString why() const { return sink.errorText() + dovecot.why(); }

    // Members are destroyed in reverse order, so the window goes before the two servers it talks
    // to.
    SmtpSink sink;
    SecureMailServer dovecot;
    std::unique_ptr<SmtpWindow> w;
    // Holds the message boxes in the order shown, questions and results alike. A deleted box
    // leaves a null entry behind, so size() counts the boxes ever shown, not those still open.
    QList<QPointer<QMessageBox>> boxes;
};

// Polls for up to 15 seconds while events keep running, since the dialog appears only after the
// server has been contacted. Returns null if no login dialog is visible by then, so callers verify
// the pointer first.
LoginDialog *openLoginDialog(frmChat &window)
{
    LoginDialog *dialog = nullptr;
    const bool open = QTest::qWaitFor([&] {
        dialog = window.findChild<LoginDialog *>();
        return dialog && dialog->isVisible();
    }, 15000);
    return open ? dialog : nullptr;
}

} // namespace

class TestSmtpSecureWindow : public QObject
{
    Q_OBJECT

private:
    // Filled once by initTestCase(); Qt Test skips the test functions if that setup fails.
    TestCertificates certificates;

private slots:
    void initTestCase()
    {
        dropSizeHintsWarnings();
        QVERIFY2(certificates.make(), qPrintable(certificates.why()));
    }

    void loginIsAskedWhenDemanded_data();
    void loginIsAskedWhenDemanded();
    void checkEmailLoginIsUsedForSending();
    void aLoginWithoutItsPasswordIsAskedFor();
    void refusedLoginShowsTheServersText();
    void certificateQuestion_data();
    void certificateQuestion();
    void closingTheWindowEndsTheQuestions_data();
    void closingTheWindowEndsTheQuestions();
};

void TestSmtpSecureWindow::loginIsAskedWhenDemanded_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("OK with the login: sent") << true;
    QTest::newRow("Cancel: not sent, no box") << false;
}

void TestSmtpSecureWindow::loginIsAskedWhenDemanded()
{
    QFETCH(bool, accept);
    SecureSend send(certificates, TestCertificates::Good);
    QVERIFY2(send.start(certificates), qPrintable(send.why()));
    SmtpWindow &w = *send.w;

    w.press();
    LoginDialog *dialog = openLoginDialog(*w.window);
    QVERIFY(dialog);
    // The button stays disabled while the dialog is open, so a second send can't begin under the
    // first.
    QVERIFY(!w.ui->cmdSendMail->isEnabled());
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    if (accept) {
        dialog->findChild<QLineEdit *>(QStringLiteral("txtLoginUser"))->setText(SecureMailServer::user());
        dialog->findChild<QLineEdit *>(QStringLiteral("txtLoginPassword"))->setText(SecureMailServer::password());
        buttons->button(QDialogButtonBox::Ok)->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.done(), 15000);
        QCOMPARE(w.recorder->texts(), QStringList{QStringLiteral("Mail Sent")});
        // Waits for the dump instead of reading the list at once, because the message reaches the
        // sink through Dovecot.
        QCOMPARE(send.sink.waitForDumps(1).size(), 1);
        QCOMPARE(w.ui->StatusTxt->text(), QStringLiteral("Mail Sent"));
    } else {
        buttons->button(QDialogButtonBox::Cancel)->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.ui->cmdSendMail->isEnabled(), 15000);
        QCOMPARE(w.ui->StatusTxt->text(), QStringLiteral("Mail Not Sent"));
        // Cancelling is the user's own choice, so no message box reports it.
        QVERIFY(w.recorder->messages.isEmpty());
        QCOMPARE(w.ui->ProgressBar1->value(), 0);
        QVERIFY(send.sink.dumps().isEmpty());
    }
}

void TestSmtpSecureWindow::checkEmailLoginIsUsedForSending()
{
    SecureSend send(certificates, TestCertificates::Good);
    QVERIFY2(send.start(certificates), qPrintable(send.why()));
    SmtpWindow &w = *send.w;
    w.ui->txtUser->setText(SecureMailServer::user());
    w.ui->txtPassword->setText(SecureMailServer::password());

    QVERIFY(w.send());
    QCOMPARE(w.recorder->texts(), QStringList{QStringLiteral("Mail Sent")});
    // findChild() also finds hidden children, so this rules out a dialog that was created but
    // never shown.
    QVERIFY(!w.window->findChild<LoginDialog *>());
    QCOMPARE(send.sink.waitForDumps(1).size(), 1);
}

// An empty password is never sent: the user name known, the dialog asks for
// the password, and OK waits until both boxes hold something.
void TestSmtpSecureWindow::aLoginWithoutItsPasswordIsAskedFor()
{
    SecureSend send(certificates, TestCertificates::Good);
    QVERIFY2(send.start(certificates), qPrintable(send.why()));
    SmtpWindow &w = *send.w;
    w.ui->txtUser->setText(SecureMailServer::user());
    w.ui->txtPassword->clear();

    w.press();
    LoginDialog *dialog = openLoginDialog(*w.window);
    QVERIFY(dialog);
    auto *user = dialog->findChild<QLineEdit *>(QStringLiteral("txtLoginUser"));
    auto *password = dialog->findChild<QLineEdit *>(QStringLiteral("txtLoginPassword"));
    QPushButton *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    QCOMPARE(user->text(), SecureMailServer::user());
    QVERIFY(!ok->isEnabled());
    QTest::keyClicks(password, SecureMailServer::password());
    QVERIFY(ok->isEnabled());
    user->clear();
    QVERIFY(!ok->isEnabled()); // no login of an empty user name either
    QTest::keyClicks(user, SecureMailServer::user());
    ok->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.done(), 15000);
    QCOMPARE(w.recorder->texts(), QStringList{QStringLiteral("Mail Sent")});
    QCOMPARE(send.sink.waitForDumps(1).size(), 1);
}

void TestSmtpSecureWindow::refusedLoginShowsTheServersText()
{
    SecureSend send(certificates, TestCertificates::Good);
    QVERIFY2(send.start(certificates), qPrintable(send.why()));
    SmtpWindow &w = *send.w;
    w.ui->txtUser->setText(SecureMailServer::user());
    // Built from the real password's length: one of 8 characters gives "wrong-8".
    w.ui->txtPassword->setText(QStringLiteral("wrong-%1").arg(SecureMailServer::password().size()));

    QVERIFY(w.send());
    QCOMPARE(w.recorder->messages.size(), 1);
    const RecordedMessage box = w.recorder->messages.first();
    QVERIFY2(box.text.startsWith(QStringLiteral("The SMTP server refused the login: 535")), qPrintable(box.text));
    QVERIFY2(box.detail.startsWith(QStringLiteral("535")), qPrintable(box.detail));
    // The window's state at the moment the box came up: status and progress were already reset,
    // while the button was still disabled.
    QCOMPARE(box.snapshot, (QStringList{QStringLiteral("Mail Not Sent"), QStringLiteral("0"), QStringLiteral("disabled")}));
    QVERIFY(send.sink.dumps().isEmpty());
}

void TestSmtpSecureWindow::certificateQuestion_data()
{
    QTest::addColumn<bool>("trust");
    QTest::newRow("Trust this certificate: sent, and not asked again") << true;
    QTest::newRow("Cancel: not sent") << false;
}

// The trusting row runs first and the cancelling row still expects the question for the same kind
// of certificate, so trust must not carry over from one SecureSend to the next.
void TestSmtpSecureWindow::certificateQuestion()
{
    QFETCH(bool, trust);
    SecureSend send(certificates, TestCertificates::SelfSigned);
    QVERIFY2(send.start(certificates), qPrintable(send.why()));
    SmtpWindow &w = *send.w;
    w.ui->txtUser->setText(SecureMailServer::user());
    w.ui->txtPassword->setText(SecureMailServer::password());
    // The box has to stay open so that the test can inspect it and click its buttons.
    w.recorder->dismiss = false;

    w.press();
    QTRY_COMPARE_WITH_TIMEOUT(send.boxes.size(), 1, 15000);
    QPointer<QMessageBox> question = send.boxes.first();
    QVERIFY(question);
    const QSslCertificate certificate = certificates.certificate(TestCertificates::SelfSigned);
    QVERIFY(question->text().contains(SecureMailServer::host()));
    // The expected fingerprint is computed from the certificate on the test's side, which ties the
    // question to the one this server was set up with.
    QVERIFY(question->text().contains(shownFingerprint(certificate)));
    QCOMPARE(w.ui->StatusTxt->text(), QStringLiteral("Mail Not Sent"));
    QVERIFY(!w.ui->cmdSendMail->isEnabled());
    QVERIFY(buttonWithText(question, QStringLiteral("Cancel")));
    QPushButton *trustButton = buttonWithText(question, QStringLiteral("Trust this certificate"));
    QVERIFY(trustButton);

    if (!trust) {
        buttonWithText(question, QStringLiteral("Cancel"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.ui->cmdSendMail->isEnabled(), 5000);
        QCOMPARE(w.ui->StatusTxt->text(), QStringLiteral("Mail Not Sent"));
        // Still one box: the question itself, with no failure message after the cancel.
        QCOMPARE(send.boxes.size(), 1);
        QVERIFY(send.sink.dumps().isEmpty());
        // Not trusted: the next send asks again.
        w.recorder->dismiss = true;
        QVERIFY(w.send());
        QCOMPARE(w.recorder->messages.size(), 1);
        QVERIFY(w.recorder->messages.first().text.contains(shownFingerprint(certificate)));
        return;
    }
    trustButton->click();
    // The second box is the result; the question was the first.
    QTRY_COMPARE_WITH_TIMEOUT(send.boxes.size(), 2, 15000);
    QCOMPARE(send.boxes.last()->text(), QStringLiteral("Mail Sent"));
    // Automatic dismissal is still off, so the result box has to be closed here before the send
    // can finish.
    send.boxes.last()->done(QMessageBox::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(w.ui->cmdSendMail->isEnabled(), 5000);
    QCOMPARE(send.sink.waitForDumps(1).size(), 1);

    // Trusted for the rest of the run: the next send goes without a question.
    w.recorder->dismiss = true;
    QVERIFY(w.send());
    QCOMPARE(w.recorder->texts(), QStringList{QStringLiteral("Mail Sent")});
    // The sink keeps its earlier dump, so the second message brings the count to two.
    QCOMPARE(send.sink.waitForDumps(2).size(), 2);
}

void TestSmtpSecureWindow::closingTheWindowEndsTheQuestions_data()
{
    QTest::addColumn<bool>("certificate"); // the certificate question, or the login dialog
    QTest::newRow("the certificate question") << true;
    QTest::newRow("the login dialog") << false;
}

// A send asking the user something ends with the window: the question goes
// with it, and nothing is sent or started afterwards.
void TestSmtpSecureWindow::closingTheWindowEndsTheQuestions()
{
    QFETCH(bool, certificate);
    SecureSend send(certificates, certificate ? TestCertificates::SelfSigned : TestCertificates::Good);
    QVERIFY2(send.start(certificates), qPrintable(send.why()));
    SmtpWindow &w = *send.w;
    w.recorder->dismiss = false;
    w.window->show();
    if (certificate) {
        w.ui->txtUser->setText(SecureMailServer::user());
        w.ui->txtPassword->setText(SecureMailServer::password());
    }
    w.press();
    QPointer<QWidget> question;
    // The certificate question is a QMessageBox and arrives through boxes; the login dialog is
    // not, so it is looked up in the window and boxes stays empty in that row.
    if (certificate) {
        QTRY_COMPARE_WITH_TIMEOUT(send.boxes.size(), 1, 15000);
        question = send.boxes.first();
    } else {
        question = openLoginDialog(*w.window);
    }
    QVERIFY(question && question->isVisible());

    w.window->close();
    // Either outcome counts as gone: the question was deleted, which nulls the QPointer, or it was
    // merely hidden.
    QTRY_VERIFY_WITH_TIMEOUT(question.isNull() || !question->isVisible(), 5000);
    // Gives a late box or message time to turn up, since the checks below would pass trivially
    // right after the close.
    QTest::qWait(500);
    QCOMPARE(send.boxes.size(), certificate ? 1 : 0);
    QVERIFY(send.sink.dumps().isEmpty());
    // Pressing Send on the closed window starts nothing either.
    w.window->cmdSendMail_Click();
    QTest::qWait(300);
    QCOMPARE(send.boxes.size(), certificate ? 1 : 0);
}

QTEST_MAIN(TestSmtpSecureWindow)
#include "tst_smtp_secure_window.moc"
