// File > Mail Security...: the dialog opens without blocking; OK keeps the
// choices for the rest of the run, Cancel keeps the earlier ones.

#include "frmChat.h"

#include "MailSecurityDialog.h"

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
    connect(dialog, &QDialog::accepted, this, [this, dialog] { m_security = dialog->security(); });
    dialog->open();
}
