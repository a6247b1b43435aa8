#pragma once

// Asked when a server demands a login and none was given, or one without a
// password: a user name and a password for this one job (the user name
// already known is filled in). OK waits until both are given; Cancel ends
// the job.

#include <QDialog>

class QLineEdit;

class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    LoginDialog(const QString &server, const QString &user, QWidget *parent = nullptr);

    QString user() const;
    QString password() const;

private:
    QLineEdit *m_user;
    QLineEdit *m_password;
};
