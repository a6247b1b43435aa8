#pragma once

// Asked when a server demands a login and none was given: a user name and a
// password for this one job. Cancel ends the job.

#include <QDialog>

class QLineEdit;

class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    LoginDialog(const QString &server, QWidget *parent = nullptr);

    QString user() const;
    QString password() const;

private:
    QLineEdit *m_user;
    QLineEdit *m_password;
};
