#include "CheckEmailPanel.h"

#include "frmChat.h"

#include "net/Port.h"
#include "pop3/Pop3Protocol.h"
#include "pop3/Pop3Session.h"
#include "pop3/Pop3StatusLog.h"

// The Check Email panel: the fields are checked here, the check itself runs
// in a Pop3Session, and this side shows its log, its progress and its result.

void appendStatusLogLine(QListWidget &log, const QString &text, bool isStateLine)
{
    log.addItem(text);
    if (!isStateLine)
        return;
    const int toTrim = statusLogLinesToTrim(log.count());
    // Oldest lines go, highest index first, so the indexes still to go hold.
    for (int index = toTrim - 1; index >= 0; --index)
        delete log.takeItem(index);
    log.setCurrentRow(log.count() - 1);
}

void frmChat::wirePop3()
{
    connect(cmdCheckEmail, &QPushButton::clicked, this, [this] { cmdCheckEmail_Click(); });
    // toggled, not clicked: the box may also be set from code, and the log
    // must follow it either way.
    connect(chkLogStatus, &QCheckBox::toggled, this, [this] { chkLogStatus_Click(); });
    // A check does not outlive the window: it ends, silently, when the
    // window closes.
    connect(this, &frmChat::closing, this, [this] {
        if (Pop3Session *session = std::exchange(m_pop3Session, nullptr)) {
            session->disconnect(this);
            session->deleteLater();
        }
    });
}

void frmChat::chkLogStatus_Click()
{
    if (m_pop3Session)
        m_pop3Session->setLogSocketStatus(chkLogStatus->isChecked());
}

void frmChat::cmdCheckEmail_Click()
{
    if (m_pop3Session)
        return; // one check at a time
    if (txtServer->text().isEmpty()) {
        showMessage(QStringLiteral("Plese enter the POP3 server name"));
        return;
    }
    // Only a whole number from 1 to 65535 names a port; anything else would
    // connect nowhere sensible.
    if (!parsePort(txtPOP3Port->text())) {
        showMessage(QStringLiteral("Please enter the POP3 server and Port (Default = 110)"));
        return;
    }
    // A line break in either would let the field add commands of its own.
    if (holdsLineBreak(txtUser->text()) || holdsLineBreak(txtPassword->text())) {
        showMessage(QStringLiteral("The user name and the password must not hold line breaks."));
        return;
    }
    cmdCheckEmail->setEnabled(false);
    lstStatus->clear();

    // Everything is read now: edits made during the check do not change it.
    Pop3Settings settings;
    settings.server = txtServer->text();
    settings.port = txtPOP3Port->text();
    settings.user = txtUser->text();
    settings.password = txtPassword->text();
    settings.replyLimit = m_settings.pop3ReplyLimit;

    auto *session = new Pop3Session(settings, this);
    m_pop3Session = session;
    session->setLogSocketStatus(chkLogStatus->isChecked());
    connect(session, &Pop3Session::logLine, this,
            [this](const QString &text, bool isStateLine) { appendStatusLogLine(*lstStatus, text, isStateLine); });
    connect(session, &Pop3Session::progressChanged, ProgressBar1, &QProgressBar::setValue);
    connect(session, &Pop3Session::finished, this, [this, session](const Pop3Result &result) {
        m_pop3Session = nullptr;
        session->disconnect(this);
        session->deleteLater();

        QString text;
        if (result.messageCount == -1) {
            text = QStringLiteral("An error occured getting message from the server.");
        } else if (result.messageCount == 0) {
            text = QStringLiteral("There are no messages waiting on the server...");
        } else if (result.messageCount == 1) {
            text = QStringLiteral("There is one message waiting on the server. It is %1 bytes in size.")
                       .arg(result.mailboxSize);
        } else {
            text = QStringLiteral("There are %1 messages on the server. They are %2 total bytes in size.")
                       .arg(result.messageCount)
                       .arg(result.mailboxSize);
        }
        // Check Mail comes back once the user has read the result.
        showMessage(text, QMessageBox::NoIcon, QString(), [this] { cmdCheckEmail->setEnabled(true); });
    });
    session->start();
}
