/*
 * Drives the Check Email panel of a real window and reads back what it showed. The constructor
 * connects the progress recorders and opens the panel; a test then calls fill() and check(), or
 * press() when it wants to do the waiting itself. Texts are kept unmasked and masked only when
 * they are read through log(), shownMessages() or shownDetails().
 */
#include "Pop3CheckHarness.h"

#include <QTest>

namespace {

// Builds the settings in one expression, because the window takes them in the harness's
// initializer list.
WindowSettings withReplyLimit(std::chrono::milliseconds limit, const QList<QSslCertificate> &trustedRoots)
{
    WindowSettings settings;
    settings.pop3ReplyLimit = limit;
    settings.trustedRoots = trustedRoots;
    return settings;
}

} // namespace

Pop3CheckHarness::Pop3CheckHarness(std::chrono::milliseconds replyLimit, const QList<QSslCertificate> &trustedRoots)
    : replyLimit(replyLimit)
    , window(withReplyLimit(replyLimit, trustedRoots))
{
    QObject::connect(ui.ProgressBar1, &QProgressBar::valueChanged, &window,
                     [this](int value) { progress << value; });
    QObject::connect(ui.ProgressBar2, &QProgressBar::valueChanged, &window,
                     [this](int value) { panelProgress << value; });
    ui.optUtility[2]->click();
}

void Pop3CheckHarness::fill(const QString &server, const QString &port, const QString &user,
                            const QString &password)
{
    ui.txtServer->setText(server);
    ui.txtPOP3Port->setText(port);
    ui.txtUser->setText(user);
    ui.txtPassword->setText(password);
    // Kept for masking, which therefore follows the latest fill(); before the first one nothing is
    // replaced.
    m_password = password;
}

void Pop3CheckHarness::press()
{
    ui.cmdCheckEmail->click();
}

bool Pop3CheckHarness::check()
{
    // Counted before the press, so a box that opens during the click itself still ends the wait.
    const auto before = messages.messages.size();
    press();
    // Five replies at most, each within the limit, and a slow resolver.
    const int bound = int(std::max<qint64>(20000, 6 * replyLimit.count()));
    // With the default limit of 2000 ms the bound is 20000, since 6 * 2000 is only 12000; a limit
    // of 5000 ms raises it to 30000.
    return QTest::qWaitFor([&] { return messages.messages.size() > before; }, bound);
}

QStringList Pop3CheckHarness::log() const
{
    return maskedLines(rawLog(), m_password);
}

QStringList Pop3CheckHarness::shownMessages() const
{
    return maskedLines(messages.texts(), m_password);
}

QStringList Pop3CheckHarness::shownDetails() const
{
    QStringList details;
    for (const RecordedMessage &message : messages.messages)
        details << message.detail;
    return maskedLines(details, m_password);
}

QStringList Pop3CheckHarness::rawLog() const
{
    QStringList lines;
    for (int row = 0; row < ui.lstStatus->count(); ++row)
        lines << ui.lstStatus->item(row)->text();
    return lines;
}

bool Pop3CheckHarness::anywhereShown(const QString &text) const
{
    // Searches the unmasked texts, so that a test can look for the password itself.
    QStringList everything = rawLog() + messages.texts();
    for (const RecordedMessage &message : messages.messages)
        everything << message.detail;
    for (const QString &line : std::as_const(everything)) {
        if (line.contains(text))
            return true;
    }
    return false;
}

QStringList maskedLines(const QStringList &lines, const QString &secret)
{
    QStringList out;
    for (QString text : lines) {
        // QString::replace() with an empty search text matches at every position and would put the
        // mark between all characters.
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("<password>"));
        out << text;
    }
    return out;
}

QStringList maskedLines(const QList<QByteArray> &lines, const QString &secret)
{
    QStringList texts;
    for (const QByteArray &line : lines)
        texts << QString::fromUtf8(line);
    // Decoded first, so that the secret is compared as text and not as encoded bytes.
    return maskedLines(texts, secret);
}
