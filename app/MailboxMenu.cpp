// File > Mailbox...: the Mailbox window, non-modal, one at a time. It reads
// the Check Email panel's fields and the Mail Security choice at each check,
// as Check Mail does, so what the user typed last is what it uses.

#include "frmChat.h"

#include "CertificateQuestion.h"
#include "MailboxWindow.h"
#include "RememberController.h"
#include "Remembering.h"

#include <QSpinBox>

void frmChat::wireMailbox()
{
    connect(mnuMailbox, &QAction::triggered, this, &frmChat::mnuMailbox_Click);
}

void frmChat::mnuMailbox_Click()
{
    if (auto *open = findChild<MailboxWindow *>()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto *window = new MailboxWindow([this]() -> std::variant<Pop3Settings, QString> {
        if (txtServer->text().trimmed().isEmpty())
            return QStringLiteral("enter the POP3 server in the Check Email panel.");
        Pop3Settings settings;
        settings.server = txtServer->text();
        settings.port = txtPOP3Port->text();
        settings.user = txtUser->text();
        settings.password = txtPassword->text();
        settings.replyLimit = m_settings.pop3ReplyLimit;
        settings.security = m_security.pop3;
        settings.tlsTrust = m_certificateQuestion->trustForJob();
        const Pop3Target target = pop3Target(settings);
        settings.stlsOfferedBefore = m_remember->remembering().stlsOfferedBefore(target.host, target.port);
        return settings;
    }, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &MailboxWindow::checked, this, [this](const MailboxList &list) {
        if (list.check.stlsOffered)
            m_remember->remembering().noteStlsOffered(list.check.host, list.check.port);
    });
    // The watch's minutes last as long as the main window (and are kept
    // with the other settings when the user asks).
    if (auto *minutes = window->findChild<QSpinBox *>(QStringLiteral("spnWatchMinutes"))) {
        minutes->setValue(m_remember->watchMinutes());
        connect(minutes, &QSpinBox::valueChanged, this, [this](int value) { m_remember->setWatchMinutes(value); });
    }
    window->show();
}
