#pragma once

// The send job: one SmtpSession per press of Send, its stages and progress
// shown in the Send Email panel, its result in a message box. A login the
// server demands and a certificate that failed its checks are asked here,
// without blocking, and the session goes on or starts again. One send at a
// time: Send stays disabled from the press until the result box is
// dismissed. end() (the window closing) ends the send, closes its questions,
// and nothing starts afterwards.

#include "net/ServerAddress.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class LoginDialog;
class CertificateQuestion;
class MessageBoxes;
class Remembering;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class SmtpSession;
struct MailSecurity;
struct SmtpResult;
struct TlsTrust;
struct WindowSettings;

// The controls of the form the send reads and shows in.
struct SendMailControls
{
    QPushButton *send;
    QLabel *status;
    QProgressBar *progress;
    QLineEdit *server;
    QLineEdit *from;
    QLineEdit *to;
    QLineEdit *subject;
    QPlainTextEdit *body;
    // The Check Email panel's login: the fallback for an empty one in Mail
    // Security.
    QLineEdit *mailboxUser;
    QLineEdit *mailboxPassword;
};

class SendMailController : public QObject
{
    Q_OBJECT

public:
    // security and trust belong to the window and are read at each send;
    // a certificate the user trusts is added to trust.
    SendMailController(const SendMailControls &controls, const WindowSettings &settings,
                       const MailSecurity &security, CertificateQuestion &question, MessageBoxes &boxes, Remembering &remembering,
                       QObject *parent = nullptr);
    ~SendMailController() override;

    // Send pressed.
    void sendPressed();
    // The window closes.
    void end();

signals:
    // The server took the login given in Mail Security.
    void loginAccepted(MailProtocol protocol, const QString &server, const QString &user, const QString &password);

private:
    void startSession();
    void finished(const SmtpResult &result);
    void askLogin(const QString &server, const QString &user);
    void askTrust(const SmtpResult &result);
    void scheduleStatus();
    void showStatusNow();
    void notSent();
    void sent();
    void done();

    SendMailControls m_ui;
    const WindowSettings &m_settings;
    const MailSecurity &m_security;
    CertificateQuestion &m_question;
    MessageBoxes &m_boxes;
    Remembering &m_remembering;
    SmtpSession *m_session = nullptr; // the running send, if any
    bool m_busy = false;              // from the press until the result box is dismissed
    bool m_ended = false;             // the window has closed
    bool m_sendHadFocus = false;
    // The latest stage and progress, shown at most once per frame.
    QTimer m_statusTimer;
    std::chrono::steady_clock::time_point m_statusShown;
    QString m_pendingStage;
    int m_pendingProgress = -1;
    QPointer<QMessageBox> m_resultBox;
    QPointer<LoginDialog> m_loginDialog;
    QPointer<QMessageBox> m_trustQuestion;
    // The login of Mail Security this send started with (a login typed into
    // the login dialog is not kept), for the keyring once the server took it.
    struct GivenLogin
    {
        QString server;
        QString user;
        QString password;
    };
    std::optional<GivenLogin> m_givenLogin;
};
