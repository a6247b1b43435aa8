#include "SendMailController.h"

#include "LoginDialog.h"
#include "CertificateQuestion.h"
#include "MessageBoxes.h"
#include "Remembering.h"
#include "SendMailWords.h"
#include "Version.h"
#include "WindowSettings.h"
#include "net/MailSecurity.h"
#include "smtp/SmtpSession.h"
#include "words/SmtpFieldWords.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

namespace {

// Label and progress paint at once when set; a send's updates come faster
// than a screen shows them, so they are merged to at most one per frame.
constexpr std::chrono::milliseconds statusFrame{16};

// "2.8 of 6.6 MB": both in the whole's unit, short enough for the status
// label's two lines.
QString writtenOf(qint64 written, qint64 total)
{
    const bool megabytes = total >= 1000 * 1000;
    const double unit = megabytes ? 1e6 : 1e3;
    const QLocale locale;
    return QStringLiteral("%1 of %2 %3")
        .arg(locale.toString(written / unit, 'f', 1), locale.toString(total / unit, 'f', 1),
             megabytes ? QStringLiteral("MB") : QStringLiteral("kB"));
}

} // namespace

SendMailController::SendMailController(const SendMailControls &controls, const WindowSettings &settings,
                                       const MailSecurity &security, CertificateQuestion &question, MessageBoxes &boxes,
                                       Remembering &remembering,
                                       QObject *parent)
    : QObject(parent)
    , m_ui(controls)
    , m_settings(settings)
    , m_security(security)
    , m_question(question)
    , m_boxes(boxes)
    , m_remembering(remembering)
{
    m_statusTimer.setSingleShot(true);
    connect(&m_statusTimer, &QTimer::timeout, this, &SendMailController::showStatusNow);
}

SendMailController::~SendMailController()
{
    end();
}

void SendMailController::sendPressed()
{
    // One send at a time, until its result has been seen.
    if (m_busy || m_ended)
        return;
    m_busy = true;
    m_sendHadFocus = m_ui.send->hasFocus();
    m_ui.send->setEnabled(false);
    startSession();
}

void SendMailController::end()
{
    if (m_ended)
        return;
    m_ended = true;
    // A running send ends (its session says quit where the server still
    // listens); no result follows, and no question outlives the window.
    delete std::exchange(m_session, nullptr);
    m_statusTimer.stop();
    if (LoginDialog *dialog = m_loginDialog)
        dialog->close();
    if (QMessageBox *question = m_trustQuestion) {
        question->disconnect(this);
        question->done(QMessageBox::Cancel); // closes it; it deletes itself
    }
}

void SendMailController::startSession()
{
    SmtpSettings settings;
    settings.server = m_ui.server->text();
    settings.port = m_settings.smtpPort;
    settings.replyLimit = m_settings.smtpReplyLimit;
    settings.security = m_security.smtp;
    settings.tlsTrust = m_question.trustForJob();
    // Most providers take the mailbox's login for sending too, so the Check
    // Email panel's is the fallback for an empty one in Mail Security.
    if (!m_security.smtpUser.isEmpty()) {
        settings.user = m_security.smtpUser;
        settings.password = m_security.smtpPassword;
        settings.loginGiven = true;
        m_givenLogin = GivenLogin{settings.server, settings.user, settings.password};
    } else {
        m_givenLogin.reset();
        settings.user = m_ui.mailboxUser->text();
        settings.password = m_ui.mailboxPassword->text();
    }
    SmtpMail mail{m_ui.from->text(), m_ui.to->text(), m_ui.subject->text(), m_ui.body->toPlainText()};

    m_session = new SmtpSession(settings, std::move(mail), this);
    connect(m_session, &SmtpSession::stageChanged, this, [this](SmtpStage stage) {
        m_pendingStage = sendMailStageText(stage);
        scheduleStatus();
    });
    connect(m_session, &SmtpSession::progressChanged, this, [this](int percent) {
        m_pendingProgress = percent;
        scheduleStatus();
    });
    connect(m_session, &SmtpSession::messageWritten, this, [this](qint64 written, qint64 total) {
        // The label is small: the bytes on a line of their own.
        m_pendingStage = written < total ? QStringLiteral("Sending\n") + writtenOf(written, total)
                                         : QStringLiteral("Sent; waiting\nfor the server");
        scheduleStatus();
    });
    connect(m_session, &SmtpSession::loginNeeded, this, &SendMailController::askLogin);
    connect(m_session, &SmtpSession::finished, this, &SendMailController::finished);
    m_session->start();
}

void SendMailController::askLogin(const QString &server, const QString &user)
{
    auto *dialog = new LoginDialog(server, user, m_boxes.window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_loginDialog = dialog;
    // The session may be gone by the time the user answers (the window
    // closed): the answer then goes nowhere.
    QPointer<SmtpSession> session = m_session;
    connect(dialog, &QDialog::finished, this, [this, dialog, session](int answer) {
        if (!session)
            return;
        if (answer == QDialog::Accepted) {
            m_givenLogin.reset(); // the dialog's login is used instead
            session->provideLogin(dialog->user(), dialog->password());
        } else {
            session->cancelLogin();
        }
    });
    // The send may end while the user is asked (the server went): the
    // question goes with it, and the result box says why.
    connect(m_session, &SmtpSession::finished, dialog, &QDialog::reject);
    dialog->open();
}

void SendMailController::askTrust(const SmtpResult &result)
{
    m_trustQuestion = m_question.ask(sendMailWords(result).message, result.host, result.port, result.certificate,
                                     [this](bool trusted) {
                                         if (m_ended)
                                             return;
                                         if (trusted) {
                                             startSession();
                                             return;
                                         }
                                         notSent();
                                         done();
                                     });
}

void SendMailController::scheduleStatus()
{
    if (m_statusTimer.isActive())
        return;
    const auto sinceShown =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_statusShown);
    m_statusTimer.start(sinceShown >= statusFrame ? std::chrono::milliseconds(0) : statusFrame - sinceShown);
}

void SendMailController::showStatusNow()
{
    m_statusTimer.stop();
    if (!m_pendingStage.isNull())
        m_ui.status->setText(m_pendingStage);
    if (m_pendingProgress >= 0)
        m_ui.progress->setValue(m_pendingProgress);
    m_pendingStage = QString();
    m_pendingProgress = -1;
    m_statusShown = std::chrono::steady_clock::now();
}

void SendMailController::finished(const SmtpResult &result)
{
    // A taken message is reported at once while its session still awaits the
    // reply to quit for a moment; it goes when it has let the connection go
    // (or with the window). The next send does not wait for it.
    SmtpSession *session = std::exchange(m_session, nullptr);
    if (session->isClosed())
        session->deleteLater();
    else
        connect(session, &SmtpSession::closed, session, &QObject::deleteLater);
    showStatusNow();
    if (result.loggedIn && m_givenLogin)
        emit loginAccepted(MailProtocol::Smtp, m_givenLogin->server, m_givenLogin->user, m_givenLogin->password);

    if (result.outcome == SmtpResult::Outcome::CertificateRejected) {
        notSent();
        askTrust(result);
        return;
    }
    if (result.outcome == SmtpResult::Outcome::LoginCancelled) {
        // The user's own choice needs no box.
        notSent();
        done();
        return;
    }
    const SendMailWords words = sendMailWords(result);
    if (!result.accepted()) {
        // Said before the message box opens, so no earlier "Mail Sent" stays
        // up beside it.
        notSent();
        m_boxes.showResult(m_resultBox, words.message, words.icon, words.detail, QString(), [this] { done(); });
        return;
    }
    m_boxes.showResult(m_resultBox, words.message, words.icon, words.detail, QString(), [this] { sent(); });
}

void SendMailController::notSent()
{
    m_ui.progress->setValue(0);
    m_ui.status->setText(QStringLiteral("Mail Not Sent"));
}

void SendMailController::sent()
{
    if (m_ended)
        return;
    m_ui.status->setText(QStringLiteral("Mail Sent"));
    if (m_settings.beep)
        m_settings.beep();
    else
        QApplication::beep();
    done();
}

void SendMailController::done()
{
    m_busy = false;
    m_ui.send->setEnabled(true);
    if (m_sendHadFocus)
        m_ui.send->setFocus();
}
