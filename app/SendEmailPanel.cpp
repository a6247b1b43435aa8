// The Send Email panel: one SmtpSession per press of Send, its stages and
// progress shown in the panel, its result in a message box.

#include "frmChat.h"

#include "smtp/SmtpSession.h"

#include <QApplication>

namespace {

// Label and progress paint at once when set; a send's updates come faster
// than a screen shows them, so they are merged to at most one per frame.
constexpr std::chrono::milliseconds statusFrame{16};

QMessageBox::Icon boxIcon(SmtpResult::Icon icon)
{
    return icon == SmtpResult::Icon::Information ? QMessageBox::Information : QMessageBox::NoIcon;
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

    SmtpSettings settings;
    settings.server = txtEmailServer->text();
    settings.port = m_settings.smtpPort;
    settings.replyLimit = m_settings.smtpReplyLimit;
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
    connect(m_send, &SmtpSession::finished, this, &frmChat::sendMailFinished);
    m_send->start();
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
    m_send->deleteLater();
    m_send = nullptr;
    showSendStatusNow();

    if (!result.accepted()) {
        ProgressBar1->setValue(0);
        // Said before the message box opens, so no earlier "Mail Sent" stays
        // up beside it.
        StatusTxt->setText(QStringLiteral("Mail Not Sent"));
        showMessage(result.message, boxIcon(result.icon), QString(), [this] { endSendMail(); });
        return;
    }
    showMessage(result.message, QMessageBox::NoIcon, QString(), [this] { sendMailDone(); });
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
