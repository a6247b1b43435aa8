#include "SmtpWindow.h"

#include <QTest>

SmtpWindow::SmtpWindow(quint16 smtpPort, std::chrono::milliseconds replyLimit,
                       const QList<QSslCertificate> &trustedRoots)
{
    WindowSettings settings;
    settings.trustedRoots = trustedRoots;
    settings.smtpPort = smtpPort;
    settings.smtpReplyLimit = replyLimit;
    settings.beep = [this] {
        ++beeps;
        labelsAtBeep << ui->StatusTxt->text();
    };
    window = std::make_unique<frmChat>(settings);
    ui = std::make_unique<FormControls>(*window);
    recorder = std::make_unique<MessageRecorder>(*window, [this] {
        return QStringList{ui->StatusTxt->text(), QString::number(ui->ProgressBar1->value()),
                           ui->cmdSendMail->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled")};
    });
    window->show();
    ui->optUtility[1]->click();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("the test window was not exposed");
}

SmtpWindow::~SmtpWindow()
{
    recorder.reset();
}

void SmtpWindow::fill(const QString &server, const QString &from, const QString &to, const QString &subject,
                      const QString &body)
{
    ui->txtEmailServer->setText(server);
    ui->txtFromEmailAddress->setText(from);
    ui->txtToEmailAddress->setText(to);
    ui->txtEmailSubject->setText(subject);
    ui->txtEmailBodyOfMessage->setPlainText(body);
}

void SmtpWindow::press()
{
    beeps = 0;
    labelsAtBeep.clear();
    recorder->messages.clear();
    ui->cmdSendMail->click();
}

bool SmtpWindow::done() const
{
    return !recorder->messages.isEmpty() && ui->cmdSendMail->isEnabled();
}

bool SmtpWindow::send(int timeoutMs)
{
    press();
    return QTest::qWaitFor([this] { return done(); }, timeoutMs);
}
