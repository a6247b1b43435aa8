// The Send Email panel: one SmtpSession per press of Send, its stages and
// progress shown in the panel, its result in a message box. A login the
// server demands and a certificate that failed its checks are asked here,
// without blocking, and the session goes on or starts again.

#include "frmChat.h"

#include "LoginDialog.h"
#include "Version.h"
#include "smtp/SmtpSession.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLocale>
#include <QPushButton>

namespace {

// Label and progress paint at once when set; a send's updates come faster
// than a screen shows them, so they are merged to at most one per frame.
constexpr std::chrono::milliseconds statusFrame{16};

QMessageBox::Icon boxIcon(SmtpResult::Icon icon)
{
    return icon == SmtpResult::Icon::Information ? QMessageBox::Information : QMessageBox::NoIcon;
}

// The login given in Mail Security that the send went on without, and why.
QString unusedLoginDetail(const SmtpResult &result)
{
    switch (result.loginNotUsed) {
    case SmtpResult::LoginNotUsed::No:
        break;
    case SmtpResult::LoginNotUsed::NotSecured:
        return QStringLiteral("The login from File > Mail Security was not used: the connection was not secured, "
                              "and a login never goes over an unencrypted connection.");
    case SmtpResult::LoginNotUsed::NotOffered:
        return QStringLiteral("The login from File > Mail Security was not used: the server offers no login.");
    case SmtpResult::LoginNotUsed::NoKnownMechanism:
        return QStringLiteral("The login from File > Mail Security was not used: the server offers only %1, and "
                              "this program speaks PLAIN and LOGIN.")
            .arg(result.authMechanisms.join(QLatin1Char(' ')));
    }
    return {};
}

} // namespace

void frmChat::wireSmtp()
{
    m_sendStatusTimer = new QTimer(this);
    m_sendStatusTimer->setSingleShot(true);
    connect(m_sendStatusTimer, &QTimer::timeout, this, &frmChat::showSendStatusNow);
    connect(cmdSendMail, &QPushButton::clicked, this, [this] { cmdSendMail_Click(); });
    // Closing the window ends a running send (its session says quit where
    // the server still listens); no result follows.
    connect(this, &frmChat::closing, this, [this] {
        delete m_send;
        m_send = nullptr;
        m_sendStatusTimer->stop();
    });
}

void frmChat::cmdSendMail_Click()
{
    // One send at a time, until its result has been seen.
    if (m_sendBusy)
        return;
    m_sendBusy = true;
    m_sendHadFocus = cmdSendMail->hasFocus();
    cmdSendMail->setEnabled(false);
    startSendMail();
}

void frmChat::startSendMail()
{
    SmtpSettings settings;
    settings.server = txtEmailServer->text();
    settings.port = m_settings.smtpPort;
    settings.replyLimit = m_settings.smtpReplyLimit;
    settings.security = m_security.smtp;
    settings.tlsTrust = m_trust;
    settings.tlsTrust.extraRoots += m_settings.trustedRoots;
    // Most providers take the mailbox's login for sending too, so the Check
    // Email panel's is the fallback for an empty one in Mail Security.
    if (!m_security.smtpUser.isEmpty()) {
        settings.user = m_security.smtpUser;
        settings.password = m_security.smtpPassword;
        settings.loginGiven = true;
    } else {
        settings.user = txtUser->text();
        settings.password = txtPassword->text();
    }
    const SmtpMail mail{txtFromEmailAddress->text(), txtToEmailAddress->text(), txtEmailSubject->text(),
                        txtEmailBodyOfMessage->toPlainText()};

    m_send = new SmtpSession(settings, mail, this);
    connect(m_send, &SmtpSession::stageChanged, this, [this](const QString &stage) {
        m_pendingStage = stage;
        scheduleSendStatus();
    });
    connect(m_send, &SmtpSession::progressChanged, this, [this](int percent) {
        m_pendingProgress = percent;
        scheduleSendStatus();
    });
    connect(m_send, &SmtpSession::messageWritten, this, [this](qint64 written, qint64 total) {
        const QLocale locale;
        const auto size = [&](qint64 bytes) { return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); };
        m_pendingStage = written < total ? QStringLiteral("Sending Message: %1 of %2 written").arg(size(written), size(total))
                                         : QStringLiteral("Sending Message: all %1 written, waiting for the server")
                                               .arg(size(total));
        scheduleSendStatus();
    });
    connect(m_send, &SmtpSession::loginNeeded, this, &frmChat::askSendLogin);
    connect(m_send, &SmtpSession::finished, this, &frmChat::sendMailFinished);
    m_send->start();
}

void frmChat::askSendLogin(const QString &server, const QString &user)
{
    auto *dialog = new LoginDialog(server, user, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The session may be gone by the time the user answers (the window
    // closed): the answer then goes nowhere.
    QPointer<SmtpSession> session = m_send;
    connect(dialog, &QDialog::finished, this, [dialog, session](int answer) {
        if (!session)
            return;
        if (answer == QDialog::Accepted)
            session->provideLogin(dialog->user(), dialog->password());
        else
            session->cancelLogin();
    });
    connect(this, &frmChat::closing, dialog, &QDialog::close);
    dialog->open();
}

void frmChat::askTrustCertificate(const SmtpResult &result)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QLatin1String(AppInfo::title), result.message,
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *trust = box->addButton(QStringLiteral("Trust this certificate"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    // This exact certificate, for this host, for the rest of the run: a
    // different one later is asked about again.
    const TlsTrust::Exception exception{
        result.host, result.certificate ? result.certificate->digest(QCryptographicHash::Sha256) : QByteArray()};
    connect(box, &QMessageBox::finished, this, [this, box, trust, exception] {
        if (box->clickedButton() == trust && !exception.sha256.isEmpty()) {
            m_trust.exceptions.append(exception);
            startSendMail();
            return;
        }
        sendMailNotSent();
        endSendMail();
    });
    box->open();
    emit messageShown(box);
}
void frmChat::scheduleSendStatus()
{
    if (m_sendStatusTimer->isActive())
        return;
    const auto sinceShown = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - m_sendStatusShown);
    m_sendStatusTimer->start(sinceShown >= statusFrame ? std::chrono::milliseconds(0) : statusFrame - sinceShown);
}

void frmChat::showSendStatusNow()
{
    m_sendStatusTimer->stop();
    if (!m_pendingStage.isNull())
        StatusTxt->setText(m_pendingStage);
    if (m_pendingProgress >= 0)
        ProgressBar1->setValue(m_pendingProgress);
    m_pendingStage = QString();
    m_pendingProgress = -1;
    m_sendStatusShown = std::chrono::steady_clock::now();
}

void frmChat::sendMailFinished(const SmtpResult &result)
{
    // A taken message is reported at once while its session still awaits the
    // reply to quit for a moment; it goes when it has let the connection go
    // (or with the window). The next send does not wait for it.
    SmtpSession *done = m_send;
    m_send = nullptr;
    if (done->isClosed())
        done->deleteLater();
    else
        connect(done, &SmtpSession::closed, done, &QObject::deleteLater);
    showSendStatusNow();

    if (result.outcome == SmtpResult::Outcome::CertificateRejected) {
        sendMailNotSent();
        askTrustCertificate(result);
        return;
    }
    if (result.outcome == SmtpResult::Outcome::LoginCancelled) {
        // The user's own choice needs no box.
        sendMailNotSent();
        endSendMail();
        return;
    }
    if (!result.accepted()) {
        // Said before the message box opens, so no earlier "Mail Sent" stays
        // up beside it.
        sendMailNotSent();
        showResult(m_sendResultBox, result.message, boxIcon(result.icon), result.detail, [this] { endSendMail(); });
        return;
    }
    showResult(m_sendResultBox, result.message, QMessageBox::NoIcon, unusedLoginDetail(result),
               [this] { sendMailDone(); });
}

void frmChat::sendMailNotSent()
{
    ProgressBar1->setValue(0);
    StatusTxt->setText(QStringLiteral("Mail Not Sent"));
}

void frmChat::sendMailDone()
{
    StatusTxt->setText(QStringLiteral("Mail Sent"));
    if (m_settings.beep)
        m_settings.beep();
    else
        QApplication::beep();
    endSendMail();
}

void frmChat::endSendMail()
{
    m_sendBusy = false;
    cmdSendMail->setEnabled(true);
    if (m_sendHadFocus)
        cmdSendMail->setFocus();
}
