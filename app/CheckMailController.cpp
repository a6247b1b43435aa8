#include "CheckMailController.h"

#include "CheckEmailPanel.h"
#include "CertificateQuestion.h"
#include "MessageBoxes.h"
#include "Remembering.h"
#include "Version.h"
#include "WindowSettings.h"

#include "words/CertificateProblem.h"
#include "words/ConnectionWords.h"
#include "words/ServerAddressWords.h"
#include "net/MailSecurity.h"
#include "pop3/Pop3Protocol.h"
#include "pop3/Pop3CheckJob.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

namespace {

const QString checkFailedText = QStringLiteral("An error occured getting message from the server.");

// The reason behind a failed check, for the result box's detail text.
QString failureDetail(const Pop3Result &result)
{
    QString detail = checkFailureReason(result);
    if (result.plaintextLoginRefused)
        detail += QStringLiteral("\n\nThis server takes a user name and password only over an encrypted "
                                 "connection: use port 995 (or write pop3s:// before the server name), or "
                                 "choose STARTTLS for POP3 in File > Mail Security.");
    return detail;
}

} // namespace

CheckMailController::CheckMailController(const CheckMailControls &controls, const WindowSettings &settings,
                                         const MailSecurity &security, CertificateQuestion &question, MessageBoxes &boxes,
                                       Remembering &remembering,
                                         QObject *parent)
    : QObject(parent)
    , m_ui(controls)
    , m_settings(settings)
    , m_security(security)
    , m_question(question)
    , m_boxes(boxes)
    , m_remembering(remembering)
{
}

CheckMailController::~CheckMailController()
{
    end();
}

void CheckMailController::end()
{
    if (m_ended)
        return;
    m_ended = true;
    if (Pop3CheckJob *session = std::exchange(m_session, nullptr)) {
        session->disconnect(this);
        session->deleteLater();
    }
    if (QMessageBox *question = m_trustQuestion) {
        // Unanswered: it goes, and nothing checks again.
        question->disconnect(this);
        question->done(QMessageBox::Cancel); // closes it; it deletes itself
    }
}

void CheckMailController::logStatusChanged()
{
    if (m_session)
        m_session->setLogSocketStatus(m_ui.logStatus->isChecked());
}

void CheckMailController::checkPressed()
{
    if (m_busy || m_ended)
        return; // one check at a time
    const QString server = m_ui.server->text();
    if (server.isEmpty()) {
        m_boxes.show(QStringLiteral("Plese enter the POP3 server name"));
        return;
    }
    // Everything is read now: edits made during the check do not change it.
    Pop3Settings settings;
    settings.server = server;
    settings.port = m_ui.port->text();
    settings.user = m_ui.user->text();
    settings.password = m_ui.password->text();
    // Where the session would connect, read as it reads it: anything that
    // names nowhere is said before anything connects. A field of blanks
    // goes on and fails at connecting, as it always has. A port in the
    // server field wins over the port field.
    const Pop3Target target = pop3Target(settings);
    if (target.problem == Pop3Result::AddressProblem::Server) {
        m_boxes.show(serverAddressProblemInBox(target.serverProblem, QStringLiteral("POP3 Server")));
        return;
    }
    if (target.problem == Pop3Result::AddressProblem::Port) {
        m_boxes.show(QStringLiteral("Please enter the POP3 server and Port (Default = 110)"));
        return;
    }
    // A line break in either would let the field add commands of its own.
    if (holdsLineBreak(settings.user) || holdsLineBreak(settings.password)) {
        m_boxes.show(QStringLiteral("The user name and the password must not hold line breaks."));
        return;
    }
    m_busy = true;
    m_ui.check->setEnabled(false);
    m_ui.log->clear();

    settings.replyLimit = m_settings.pop3ReplyLimit;
    settings.security = m_security.pop3;
    settings.tlsTrust = m_question.trustForJob();
    settings.stlsOfferedBefore = m_remembering.stlsOfferedBefore(target.host, target.port);
    startSession(settings);
}

void CheckMailController::startSession(const Pop3Settings &settings)
{
    auto *session = new Pop3CheckJob(settings, this);
    m_session = session;
    session->setLogSocketStatus(m_ui.logStatus->isChecked());
    connect(session, &Pop3CheckJob::logLine, this,
            [this](const QString &text, bool isStateLine) { appendStatusLogLine(*m_ui.log, text, isStateLine); });
    connect(session, &Pop3CheckJob::socketErrorLogged, this, [this](int number, const ConnectionTrouble &trouble) {
        for (const QString &line : socketErrorLogLines(number, trouble))
            appendStatusLogLine(*m_ui.log, line, false);
    });
    // Both bars: the one beside the log is the one a user looks at.
    connect(session, &Pop3CheckJob::progressChanged, m_ui.progress, &QProgressBar::setValue);
    connect(session, &Pop3CheckJob::progressChanged, m_ui.logProgress, &QProgressBar::setValue);
    connect(session, &Pop3CheckJob::finished, this, [this, session, settings](const Pop3Result &result) {
        m_session = nullptr;
        session->disconnect(this);
        session->deleteLater();
        finished(settings, result);
    });
    session->start();
}

void CheckMailController::finished(const Pop3Settings &settings, const Pop3Result &result)
{
    if (result.stlsOffered)
        m_remembering.noteStlsOffered(result.host, result.port);
    if (result.step >= Pop3State::Stat)
        emit loginAccepted(MailProtocol::Pop3, settings.server, settings.user, settings.password);
    // The session tells the facts; the log's line for them is the window's.
    if (result.untrustedCertificate())
        appendStatusLogLine(*m_ui.log, certificateRefusedLogLine(result), false);
    if (result.untrustedCertificate())
        askTrust(settings, result);
    else
        showResult(result);
}

void CheckMailController::askTrust(const Pop3Settings &settings, const Pop3Result &result)
{
    m_trustQuestion = m_question.ask(
        certificateQuestion(result.host, result.certificateErrors, result.certificate.value_or(QSslCertificate())),
        result.host, result.port, result.certificate, [this, settings, result](bool trusted) {
            if (m_ended)
                return;
            if (!trusted) {
                showResult(result);
                return;
            }
            Pop3Settings again = settings;
            again.tlsTrust = m_question.trustForJob();
            startSession(again);
        });
}

void CheckMailController::showResult(const Pop3Result &result)
{
    QString text;
    QString detail;
    if (!result.succeeded()) {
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
    QString warning;
    if (result.succeeded() && result.loginUnencrypted) {
        detail = QStringLiteral("The user name and password went unencrypted: this server does not offer STLS. "
                                "Use port 995 (or write pop3s:// before the server name) if your provider offers "
                                "it.");
        // The first time for a server it is said where it cannot be missed.
        const QString server = result.host.toLower() + QLatin1Char(':') + QString::number(result.port);
        if (!m_toldUnencrypted.contains(server)) {
            m_toldUnencrypted.insert(server);
            warning = QStringLiteral("Your user name and password went unencrypted to %1: the server does not "
                                     "offer encryption (STLS).")
                          .arg(result.host);
        }
    }
    // Check Mail comes back once the user has read the result.
    m_boxes.showResult(m_resultBox, text, QMessageBox::NoIcon, detail, warning, [this] {
        m_busy = false;
        m_ui.check->setEnabled(true);
    });
}
