#pragma once

// The check job: the Check Email panel's fields are checked here, the check
// itself runs in a Pop3CheckJob, and this side shows its log, its progress
// (on both progress bars) and its result, with the reason behind a failure
// as the box's detail text. A certificate that fails its checks is put to
// the user, who may trust it for the rest of the run and check again. One
// check at a time: Check Mail stays disabled until the result box is
// dismissed. end() (the window closing) ends the check silently, closes its
// question, and nothing starts afterwards.

#include "net/ServerAddress.h"

#include <QObject>
#include <QPointer>
#include <QSet>

class CertificateQuestion;
class MessageBoxes;
class Remembering;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QProgressBar;
class QPushButton;
class Pop3CheckJob;
struct MailSecurity;
struct Pop3Result;
struct Pop3Settings;
struct TlsTrust;
struct WindowSettings;

// The controls of the form the check reads and shows in.
struct CheckMailControls
{
    QPushButton *check;
    QLineEdit *server;
    QLineEdit *port;
    QLineEdit *user;
    QLineEdit *password;
    QCheckBox *logStatus;
    QListWidget *log;
    QProgressBar *progress;    // the Send Email panel's, shared
    QProgressBar *logProgress; // the one beside the log
};

class CheckMailController : public QObject
{
    Q_OBJECT

public:
    CheckMailController(const CheckMailControls &controls, const WindowSettings &settings,
                        const MailSecurity &security, CertificateQuestion &question, MessageBoxes &boxes, Remembering &remembering,
                       QObject *parent = nullptr);
    ~CheckMailController() override;

    // Check Mail pressed.
    void checkPressed();
    // Show Port Status ticked or unticked.
    void logStatusChanged();
    // The window closes.
    void end();

signals:
    // The server took this login: the check got past PASS.
    void loginAccepted(MailProtocol protocol, const QString &server, const QString &user, const QString &password);

private:
    void startSession(const Pop3Settings &settings);
    void finished(const Pop3Settings &settings, const Pop3Result &result);
    void askTrust(const Pop3Settings &settings, const Pop3Result &result);
    void showResult(const Pop3Result &result);

    CheckMailControls m_ui;
    const WindowSettings &m_settings;
    const MailSecurity &m_security;
    CertificateQuestion &m_question;
    MessageBoxes &m_boxes;
    Remembering &m_remembering;
    // The running check; it goes when its result is in or the window closes.
    Pop3CheckJob *m_session = nullptr;
    // From the press until the result box is dismissed, a certificate
    // question and the check after it included.
    bool m_busy = false;
    bool m_ended = false;
    // The question whether to trust a server's certificate, while it is open.
    QPointer<QMessageBox> m_trustQuestion;
    QPointer<QMessageBox> m_resultBox;
    // Servers ("host:port") the user was told of an unencrypted login, this
    // run.
    QSet<QString> m_toldUnencrypted;
};
