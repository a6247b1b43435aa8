#include "frmChat.h"

#include "net/SocketWait.h"
#include "smtp/SmtpCompose.h"
#include "smtp/SmtpReply.h"

#include <QApplication>
#include <QHostInfo>
#include <QPointer>

// The SMTP dialogue (RFC 5321 3.3), one step at a time:
//
//   client sends                   awaited reply
//   (connection opens)             220
//   HELO <HeloDomain>              250
//   mail from:<address>            250
//   rcpt to:<address>              250
//   data                           354
//   <message data> CR LF . CR LF   250   the server has taken the message
//   quit                           221
//
// The script stops at the first step whose reply is not the awaited one:
// after a refused sender or recipient no message goes out. Only the 250
// after the data means the mail was sent.

namespace {

const QString crlf = QStringLiteral("\r\n");

// A reply shown to the user is cut short if a server sends pages of it.
constexpr qsizetype shownReplyLimit = 2000;

QString shownReply(const QString &reply)
{
    return reply.size() > shownReplyLimit ? reply.left(shownReplyLimit) + QStringLiteral("...") : reply;
}

} // namespace

void frmChat::wireSmtp()
{
    Winsock2 = new Winsock(this);
    Winsock2->setObjectName(QStringLiteral("Winsock2"));
    SmtpPort = m_settings.smtpPort;
    SmtpTimeLimit = m_settings.smtpReplyLimit;
    beepSeam = m_settings.beep;

    connect(cmdSendMail, &QPushButton::clicked, this, [this] { cmdSendMail_Click(); });
    connect(Winsock2, &Winsock::DataArrival, this, &frmChat::Winsock2_DataArrival);
    connect(Winsock2, &Winsock::Close, this, &frmChat::Winsock2_Close);
    connect(Winsock2, &Winsock::Error, this, &frmChat::Winsock2_Error);
}

void frmChat::cmdSendMail_Click()
{
    // One send at a time: a second one would close the first one's socket.
    if (m_smtpSending)
        return;
    m_smtpSending = true;
    const bool hadFocus = cmdSendMail->hasFocus();
    cmdSendMail->setEnabled(false);

    const QPointer<frmChat> alive(this);
    const bool sent = SendEmail(txtEmailServer->text(), txtFromEmailAddress->text(), txtFromEmailAddress->text(),
                                txtToEmailAddress->text(), txtToEmailAddress->text(), txtEmailSubject->text(),
                                txtEmailBodyOfMessage->toPlainText());
    if (!alive)
        return;
    if (sent && !isClosing()) {
        showMessage(QStringLiteral("Mail Sent"));
        if (!alive)
            return;
        if (!isClosing()) {
            setSmtpStatus(QStringLiteral("Mail Sent"));
            if (beepSeam)
                beepSeam();
            else
                QApplication::beep();
        }
    }
    Winsock2->close();
    m_smtpSending = false;
    if (!isClosing()) {
        cmdSendMail->setEnabled(true);
        if (hadFocus)
            cmdSendMail->setFocus();
    }
}

bool frmChat::SendEmail(const QString &MailServerName, const QString &FromName, const QString &FromEmailAddress,
                        const QString &ToName, const QString &ToEmailAddress, const QString &EmailSubject,
                        const QString &EmailBodyOfMessage)
{
    Winsock2->setLocalPort(0);
    const qint16 state = Winsock2->state();
    if (state != Winsock::Closed)
        return smtpSendFailed(QStringLiteral(" ") + QString::number(state));

    // Refused before anything is composed or sent.
    const QString problem = smtpFieldProblem(MailServerName, FromEmailAddress, ToEmailAddress, EmailSubject);
    if (!problem.isEmpty())
        return smtpSendFailed(problem);

    const ComposedMessage message = composeMessage(FromName, FromEmailAddress, ToName, ToEmailAddress, EmailSubject,
                                                   EmailBodyOfMessage, QDateTime::currentDateTime());
    DateText = message.DateText;
    MailFromLine = message.MailFromLine;
    RcptToLine = message.RcptToLine;
    DateLine = message.DateLine;
    FromLine = message.FromLine;
    ToLine = message.ToLine;
    SubjectLine = message.SubjectLine;
    XMailerLine = message.XMailerLine;
    BodyLine = message.BodyLine;
    HeaderBlock = message.HeaderBlock;

    // A new connection: nothing from an earlier one may answer for it.
    SmtpReceived.clear();
    SmtpReply.clear();
    m_smtpConnected = false;
    m_smtpLost = false;
    m_smtpErrorNumber = 0;
    m_smtpErrorText.clear();
    m_smtpFailure.clear();

    Winsock2->setProtocol(0);
    Winsock2->setRemoteHost(MailServerName);
    Winsock2->setRemotePort(SmtpPort);
    if (!Winsock2->connectToHost())
        return smtpSendFailed(QStringLiteral("Cannot connect to the SMTP server \"%1\": %2")
                                  .arg(MailServerName.trimmed(), Winsock2->errorText()));

    const QPointer<frmChat> alive(this);
    bool ok = WaitFor(QStringLiteral("220"));
    if (ok) {
        m_smtpConnected = true;
        setSmtpStatus(QStringLiteral("Connecting...."));
        HeloDomain = heloDomainFor(QHostInfo::localHostName(), QHostInfo::localDomainName(),
                                   Winsock2->localAddressOfConnection());
        Winsock2->sendData(QStringLiteral("HELO ") + HeloDomain + crlf);
        ok = WaitFor(QStringLiteral("250"));
    }
    if (ok) {
        setSmtpStatus(QStringLiteral("Connected"));
        ProgressBar1->setValue(25);
        Winsock2->sendData(MailFromLine);
        setSmtpStatus(QStringLiteral("Sending Message"));
        ok = WaitFor(QStringLiteral("250"));
    }
    if (ok) {
        Winsock2->sendData(RcptToLine);
        ok = WaitFor(QStringLiteral("250"));
    }
    if (ok) {
        ProgressBar1->setValue(50);
        Winsock2->sendData(QStringLiteral("data") + crlf);
        ok = WaitFor(QStringLiteral("354"));
    }
    if (ok) {
        Winsock2->sendData(messageDataHead(message));
        Winsock2->sendData(messageDataBody(message));
        Winsock2->sendData(messageDataEnd());
        ok = WaitFor(QStringLiteral("250"));
    }
    if (!alive)
        return false;
    if (!ok) {
        // A polite end where the server still listens, and the connection
        // closed before the message box waits for the user.
        if (Winsock2->state() == Winsock::Connected)
            Winsock2->sendData(QStringLiteral("quit") + crlf);
        Winsock2->close();
        if (isClosing())
            return false;
        return smtpSendFailed(m_smtpFailure, m_smtpFailureIcon);
    }

    // The server has taken the message: whatever quit brings cannot undo
    // that, so its reply is awaited but not judged.
    ProgressBar1->setValue(75);
    Winsock2->sendData(QStringLiteral("quit") + crlf);
    ProgressBar1->setValue(100);
    setSmtpStatus(QStringLiteral("Disconnecting"));
    awaitSmtpReply(QStringLiteral("221"));
    if (!alive)
        return true;
    Winsock2->close();
    if (!isClosing())
        ProgressBar1->setValue(0);
    return true;
}

bool frmChat::WaitFor(const QString &ResponseCode)
{
    const QPointer<frmChat> alive(this);
    const SmtpWaitResult result = awaitSmtpReply(ResponseCode);
    if (result == SmtpWaitResult::Accepted)
        return alive && !isClosing();
    if (result == SmtpWaitResult::Aborted || !alive || isClosing())
        return false;
    noteSmtpFailure(result, ResponseCode);
    return false;
}

bool frmChat::smtpSendFailed(const QString &text, QMessageBox::Icon icon)
{
    ProgressBar1->setValue(0);
    // Said before the message box opens, so no earlier "Mail Sent" stays up
    // beside it.
    setSmtpStatus(QStringLiteral("Mail Not Sent"));
    if (!text.isEmpty())
        showMessage(text, icon);
    return false;
}

frmChat::SmtpWaitResult frmChat::awaitSmtpReply(const QString &ResponseCode)
{
    if (isClosing())
        return SmtpWaitResult::Aborted;
    const auto complete = [this] {
        return completeSmtpReplyLength(SmtpReceived) > 0 || smtpReplyOverlong(SmtpReceived);
    };
    if (!complete()) {
        // The connection may have ended while no wait was running; its event
        // has come and gone then.
        if (m_smtpLost)
            return m_smtpErrorNumber != 0 ? SmtpWaitResult::ConnectionError : SmtpWaitResult::ConnectionClosed;
        const qint16 state = Winsock2->state();
        if (state == Winsock::Closed || state == Winsock::Closing)
            return SmtpWaitResult::ConnectionClosed;

        const QPointer<frmChat> alive(this);
        SocketWait wait(Winsock2, SmtpTimeLimit);
        connect(this, &frmChat::closing, &wait, &SocketWait::abort);
        const WaitOutcome outcome = wait.run(complete);
        if (!alive)
            return SmtpWaitResult::Aborted;
        switch (outcome) {
        case WaitOutcome::Satisfied:
            break;
        case WaitOutcome::TimedOut:
            return SmtpWaitResult::TimedOut;
        case WaitOutcome::SocketError:
            return SmtpWaitResult::ConnectionError;
        case WaitOutcome::PeerClosed:
            return SmtpWaitResult::ConnectionClosed;
        case WaitOutcome::Aborted:
            return SmtpWaitResult::Aborted;
        }
    }
    if (smtpReplyOverlong(SmtpReceived))
        return SmtpWaitResult::Overlong;
    SmtpReply = QString::fromUtf8(takeSmtpReply(SmtpReceived));
    if (smtpReplyCode(SmtpReply.toLatin1()) != ResponseCode.toLatin1())
        return SmtpWaitResult::OtherCode;
    SmtpReply.clear();
    return SmtpWaitResult::Accepted;
}

void frmChat::noteSmtpFailure(SmtpWaitResult result, const QString &ResponseCode)
{
    const QString improperCode = QStringLiteral("SMTP service error, impromper response code. Code should have been: ")
                                 + ResponseCode + QStringLiteral(" Code recieved: ");
    m_smtpFailureIcon = QMessageBox::NoIcon;
    switch (result) {
    case SmtpWaitResult::OtherCode:
        m_smtpFailure = improperCode + shownReply(SmtpReply);
        m_smtpFailureIcon = QMessageBox::Information;
        break;
    case SmtpWaitResult::TimedOut:
        if (SmtpReceived.isEmpty()) {
            m_smtpFailure = QStringLiteral("SMTP service error, timed out while waiting for response");
        } else {
            // Part of a reply came, but never its end.
            SmtpReply = QString::fromUtf8(SmtpReceived);
            m_smtpFailure = improperCode + shownReply(SmtpReply);
        }
        m_smtpFailureIcon = QMessageBox::Information;
        break;
    case SmtpWaitResult::ConnectionError:
        if (m_smtpConnected)
            m_smtpFailure = QStringLiteral("The connection to the SMTP server was lost (error %1): %2")
                                .arg(m_smtpErrorNumber)
                                .arg(m_smtpErrorText);
        else
            m_smtpFailure = QStringLiteral("Cannot connect to the SMTP server \"%1\" on port %2 (error %3): %4")
                                .arg(Winsock2->remoteHost().trimmed())
                                .arg(Winsock2->remotePort())
                                .arg(m_smtpErrorNumber)
                                .arg(m_smtpErrorText);
        break;
    case SmtpWaitResult::ConnectionClosed:
        m_smtpFailure =
            QStringLiteral("The SMTP server closed the connection without answering. Code should have been: ")
            + ResponseCode;
        break;
    case SmtpWaitResult::Overlong:
        m_smtpFailure = QStringLiteral("The SMTP server sent more than %1 KiB without ending its reply. "
                                       "Code should have been: %2")
                            .arg(SmtpMaxReplyLength / 1024)
                            .arg(ResponseCode);
        break;
    case SmtpWaitResult::Accepted:
    case SmtpWaitResult::Aborted:
        m_smtpFailure.clear();
        break;
    }
}

void frmChat::Winsock2_DataArrival(qint32 bytesTotal)
{
    Q_UNUSED(bytesTotal);
    // Raw bytes: replies are framed on bytes, and decoded only once whole.
    const QByteArray bytes = Winsock2->getBytes();
    // Past the longest reply there is nothing worth keeping: what a flooding
    // server sends beyond it is dropped, so memory stays bounded.
    if (!smtpReplyOverlong(SmtpReceived))
        SmtpReceived += bytes;
}

void frmChat::Winsock2_Close()
{
    m_smtpLost = true;
    m_smtpErrorNumber = 0;
}

void frmChat::Winsock2_Error(int number, const QString &description)
{
    m_smtpLost = true;
    m_smtpErrorNumber = number;
    m_smtpErrorText = description;
}

void frmChat::setSmtpStatus(const QString &text)
{
    StatusTxt->setText(text);
    // Shown at once: the dialogue goes on waiting right after.
    StatusTxt->repaint();
}
