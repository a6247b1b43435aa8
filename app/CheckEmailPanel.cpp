#include "CheckEmailPanel.h"

#include "Version.h"
#include "frmChat.h"

#include "net/CertificateProblem.h"
#include "net/Port.h"
#include "net/ServerAddress.h"
#include "pop3/Pop3Protocol.h"
#include "pop3/Pop3Session.h"
#include "pop3/Pop3StatusLog.h"

#include <QCryptographicHash>

// The Check Email panel: the fields are checked here, the check itself runs
// in a Pop3Session, and this side shows its log, its progress (on both
// progress bars) and its result, with the reason behind a failure as the
// box's detail text. A certificate that fails its checks is put to the user,
// who may trust it for the rest of the run and check again.

namespace {

const QString checkFailedText = QStringLiteral("An error occured getting message from the server.");

// The reason behind a failed check, for the result box's detail text.
QString failureDetail(const Pop3Result &result)
{
    QString detail = result.reason;
    if (result.plaintextLoginRefused)
        detail += QStringLiteral("\n\nThis server takes a user name and password only over an encrypted "
                                 "connection: use port 995 (or write pop3s:// before the server name), or "
                                 "choose STARTTLS for POP3 in File > Mail Security.");
    return detail;
}

} // namespace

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
    // window closes, and an open certificate question goes with it.
    connect(this, &frmChat::closing, this, [this] {
        if (Pop3Session *session = std::exchange(m_pop3Session, nullptr)) {
            session->disconnect(this);
            session->deleteLater();
        }
        if (QMessageBox *question = m_certificateQuestion) {
            // Unanswered: it goes, and nothing checks again.
            question->disconnect(this);
            question->done(QMessageBox::Cancel); // closes it; it deletes itself
            m_certificateQuestion = nullptr;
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
    if (m_checkBusy)
        return; // one check at a time
    const QString server = txtServer->text();
    if (server.isEmpty()) {
        showMessage(QStringLiteral("Plese enter the POP3 server name"));
        return;
    }
    // A field of blanks goes on and fails at connecting, as it always has;
    // anything else must name a server before anything connects.
    ServerAddress address;
    if (!server.trimmed().isEmpty()) {
        address = parseServerAddress(server, MailProtocol::Pop3, QStringLiteral("POP3 Server"));
        if (!address.ok()) {
            showMessage(address.problem);
            return;
        }
    }
    // Only a whole number from 1 to 65535 names a port; anything else would
    // connect nowhere sensible. A port in the server field wins over it.
    if (!address.port && !parsePort(txtPOP3Port->text())) {
        showMessage(QStringLiteral("Please enter the POP3 server and Port (Default = 110)"));
        return;
    }
    // A line break in either would let the field add commands of its own.
    if (holdsLineBreak(txtUser->text()) || holdsLineBreak(txtPassword->text())) {
        showMessage(QStringLiteral("The user name and the password must not hold line breaks."));
        return;
    }
    m_checkBusy = true;
    cmdCheckEmail->setEnabled(false);
    lstStatus->clear();

    // Everything is read now: edits made during the check do not change it.
    Pop3Settings settings;
    settings.server = server;
    settings.port = txtPOP3Port->text();
    settings.user = txtUser->text();
    settings.password = txtPassword->text();
    settings.replyLimit = m_settings.pop3ReplyLimit;
    settings.security = m_security.pop3;
    settings.tlsTrust = m_trust;
    settings.tlsTrust.extraRoots += m_settings.trustedRoots;
    startCheck(settings);
}

void frmChat::startCheck(const Pop3Settings &settings)
{
    auto *session = new Pop3Session(settings, this);
    m_pop3Session = session;
    session->setLogSocketStatus(chkLogStatus->isChecked());
    connect(session, &Pop3Session::logLine, this,
            [this](const QString &text, bool isStateLine) { appendStatusLogLine(*lstStatus, text, isStateLine); });
    // Both bars: the one beside the log is the one a user looks at.
    connect(session, &Pop3Session::progressChanged, ProgressBar1, &QProgressBar::setValue);
    connect(session, &Pop3Session::progressChanged, ProgressBar2, &QProgressBar::setValue);
    connect(session, &Pop3Session::finished, this, [this, session, settings](const Pop3Result &result) {
        m_pop3Session = nullptr;
        session->disconnect(this);
        session->deleteLater();
        checkFinished(settings, result);
    });
    session->start();
}

void frmChat::checkFinished(const Pop3Settings &settings, const Pop3Result &result)
{
    if (result.untrustedCertificate())
        askToTrustCertificate(settings, result);
    else
        showCheckResult(result);
}

void frmChat::askToTrustCertificate(const Pop3Settings &settings, const Pop3Result &result)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QLatin1String(AppInfo::title),
                                certificateQuestion(result.host, result.certificateErrors,
                                                    result.certificate.value_or(QSslCertificate())),
                                QMessageBox::Yes | QMessageBox::Cancel, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->button(QMessageBox::Yes)->setText(QStringLiteral("Trust this certificate"));
    // Enter or Escape alone must never trust a certificate.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    m_certificateQuestion = box;
    connect(box, &QMessageBox::finished, this, [this, settings, result](int answer) {
        m_certificateQuestion = nullptr;
        if (answer != QMessageBox::Yes) {
            showCheckResult(result);
            return;
        }
        // This certificate, for this host, for the rest of the run: a
        // different one is refused again.
        m_trust.exceptions.append(
            {result.host, result.certificate ? result.certificate->digest(QCryptographicHash::Sha256) : QByteArray()});
        Pop3Settings again = settings;
        again.tlsTrust.exceptions = m_trust.exceptions;
        startCheck(again);
    });
    // Not waited for: the event loop, the chat and the send go on.
    box->open();
    emit messageShown(box);
}

void frmChat::showCheckResult(const Pop3Result &result)
{
    QString text;
    QString detail;
    if (result.messageCount == -1) {
        text = checkFailedText;
        detail = failureDetail(result);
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
    if (result.messageCount != -1 && result.loginUnencrypted)
        detail = QStringLiteral("The user name and password went unencrypted: this server does not offer STLS. "
                                "Use port 995 (or write pop3s:// before the server name) if your provider offers "
                                "it.");
    // Check Mail comes back once the user has read the result.
    showResult(m_checkResultBox, text, QMessageBox::NoIcon, detail, [this] {
        m_checkBusy = false;
        cmdCheckEmail->setEnabled(true);
    });
}
