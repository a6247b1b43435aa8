// File > Mail Security...: the dialog opens without blocking; OK keeps the
// choices for the rest of the run, Cancel keeps the earlier ones. While
// File > Remember My Settings is ticked it also offers the keyring for the
// passwords (once a keyring has answered) and lists the certificate
// decisions kept, each with "Remove".

#include "frmChat.h"

#include "MailSecurityDialog.h"
#include "RememberController.h"
#include "Remembering.h"
#include "remembered/PasswordKeyring.h"

namespace {

// The servers' certificates among the kept decisions; the chat's peers
// (hosts "chat:...") are listed by File > Chat Security....
QList<CertificateException> mailExceptions(Remembering &kept)
{
    QList<CertificateException> exceptions = kept.file().certificateExceptions();
    exceptions.removeIf([](const CertificateException &exception) {
        return exception.host.startsWith(QLatin1String("chat:"));
    });
    return exceptions;
}

} // namespace

void frmChat::wireSecurity()
{
    connect(mnuMailSecurity, &QAction::triggered, this, &frmChat::mnuMailSecurity_Click);
}

void frmChat::mnuMailSecurity_Click()
{
    if (findChild<MailSecurityDialog *>())
        return; // already open
    auto *dialog = new MailSecurityDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setSecurity(m_security);
    Remembering &kept = m_remember->remembering();
    const bool remembering = kept.active();
    dialog->setRememberPassword(remembering && m_remember->keepsPasswords());
    dialog->setExceptions(remembering ? mailExceptions(kept) : QList<CertificateException>());
    if (!remembering) {
        dialog->setKeyringUsable(false, QStringLiteral("Tick File > Remember My Settings to keep passwords."));
    } else {
        dialog->setKeyringUsable(false, QStringLiteral("Looking for the system keyring..."));
        PasswordKeyring &keyring = m_remember->keyring();
        connect(&keyring, &PasswordKeyring::availabilityChecked, dialog, [dialog](KeyringStatus status) {
            // A locked keyring asks for its own password when it is used.
            if (status == KeyringStatus::Ok || status == KeyringStatus::Locked)
                dialog->setKeyringUsable(true);
            else
                dialog->setKeyringUsable(false, QStringLiteral("No system keyring was found: passwords cannot be "
                                                               "remembered."));
        }, Qt::SingleShotConnection);
        keyring.checkAvailability();
    }
    connect(dialog, &MailSecurityDialog::removeException, this,
            [this, dialog, &kept](const CertificateException &removed) {
        kept.file().forgetCertificate(removed);
        // Nor is it trusted for the rest of this run.
        m_trust.exceptions.removeIf([&](const TlsTrust::Exception &exception) {
            return exception.sha256 == removed.sha256 && exception.host.compare(removed.host, Qt::CaseInsensitive) == 0;
        });
        dialog->setExceptions(mailExceptions(kept));
    });
    connect(dialog, &QDialog::accepted, this, [this, dialog, remembering] {
        m_security = dialog->security();
        if (remembering)
            m_remember->setKeepsPasswords(dialog->rememberPassword());
    });
    dialog->open();
}
