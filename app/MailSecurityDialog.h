#pragma once

// File > Mail Security...: how the two mail jobs secure their connections,
// and the SMTP login. The choices last for the run; with File > Remember My
// Settings ticked they are kept for the next start too, the passwords in
// the system keyring when asked (chkRememberPassword), and the certificate
// decisions kept so far are listed here with "Remove".

#include "net/MailSecurity.h"
#include "remembered/RememberedSettings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class MailSecurityDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MailSecurityDialog(QWidget *parent = nullptr);

    void setSecurity(const MailSecurity &security);
    MailSecurity security() const;

    // The keyring box: ticked or not, and whether it can be used (a
    // keyring answered); why not, as a hint beside it.
    void setRememberPassword(bool remember);
    bool rememberPassword() const;
    void setKeyringUsable(bool usable, const QString &why = QString());

    // The remembered certificate decisions, one row each.
    void setExceptions(const QList<CertificateException> &exceptions);

signals:
    // "Remove" pressed on a row.
    void removeException(const CertificateException &exception);

private:
    QCheckBox *m_rememberPassword;
    QLabel *m_keyringHint;
    QListWidget *m_exceptions;
    QPushButton *m_remove;
    QList<CertificateException> m_shownExceptions;
    QComboBox *m_smtp;
    QComboBox *m_pop3;
    QLineEdit *m_user;
    QLineEdit *m_password;
};
