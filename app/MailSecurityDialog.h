#pragma once

// File > Mail Security...: how the two mail jobs secure their connections,
// and the SMTP login. The choices last for the run; nothing is written to
// disk.

#include "net/MailSecurity.h"

#include <QDialog>

class QComboBox;
class QLineEdit;

class MailSecurityDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MailSecurityDialog(QWidget *parent = nullptr);

    void setSecurity(const MailSecurity &security);
    MailSecurity security() const;

private:
    QComboBox *m_smtp;
    QComboBox *m_pop3;
    QLineEdit *m_user;
    QLineEdit *m_password;
};
