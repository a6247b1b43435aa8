#include "SmtpWindow.h"

#include "smtp/SmtpCompose.h"

#include <QEvent>
#include <QTest>

SmtpWindow::SmtpWindow()
    : window(std::make_unique<frmChat>())
{
    recorder = std::make_unique<MessageRecorder>(*window, [this] {
        return QStringList{window->StatusTxt->text(), QString::number(window->ProgressBar1->value()),
                           QString::number(window->Winsock2->state())};
    });
    window->beepSeam = [this] { ++beeps; };
    window->SmtpTimeLimit = std::chrono::milliseconds(5000);
    window->show();
    window->optUtility[1]->click();
    // The first paint of the window happens now, not during a send.
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("the test window was not exposed; label paints may go unrecorded");
    QCoreApplication::processEvents();
    window->StatusTxt->installEventFilter(this);
    connect(window->ProgressBar1, &QProgressBar::valueChanged, this, [this](int value) { progress << value; });
}

SmtpWindow::~SmtpWindow()
{
    if (window)
        window->StatusTxt->removeEventFilter(this);
    recorder.reset();
}

void SmtpWindow::fill(const QString &server, const QString &from, const QString &to, const QString &subject,
                      const QString &body)
{
    window->txtEmailServer->setText(server);
    window->txtFromEmailAddress->setText(from);
    window->txtToEmailAddress->setText(to);
    window->txtEmailSubject->setText(subject);
    window->txtEmailBodyOfMessage->setPlainText(body);
}

void SmtpWindow::send()
{
    labels.clear();
    progress.clear();
    beeps = 0;
    recorder->messages.clear();
    window->cmdSendMail_Click();
}

QByteArray SmtpWindow::lastMessageData() const
{
    ComposedMessage m;
    m.HeaderBlock = window->HeaderBlock;
    m.BodyLine = window->BodyLine;
    return (messageDataHead(m) + messageDataBody(m) + messageDataEnd()).toUtf8();
}

bool SmtpWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && window && watched == window->StatusTxt) {
        const QString text = window->StatusTxt->text();
        if (labels.isEmpty() || labels.last() != text)
            labels << text;
    }
    return QObject::eventFilter(watched, event);
}
