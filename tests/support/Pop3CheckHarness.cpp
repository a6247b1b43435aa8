#include "Pop3CheckHarness.h"

#include <QTest>

namespace {

WindowSettings withReplyLimit(std::chrono::milliseconds limit)
{
    WindowSettings settings;
    settings.pop3ReplyLimit = limit;
    return settings;
}

} // namespace

Pop3CheckHarness::Pop3CheckHarness(std::chrono::milliseconds replyLimit)
    : replyLimit(replyLimit)
    , window(withReplyLimit(replyLimit))
{
    QObject::connect(ui.ProgressBar1, &QProgressBar::valueChanged, &window,
                     [this](int value) { progress << value; });
    ui.optUtility[2]->click();
}

void Pop3CheckHarness::fill(const QString &server, const QString &port, const QString &user,
                            const QString &password)
{
    ui.txtServer->setText(server);
    ui.txtPOP3Port->setText(port);
    ui.txtUser->setText(user);
    ui.txtPassword->setText(password);
    m_password = password;
}

void Pop3CheckHarness::press()
{
    ui.cmdCheckEmail->click();
}

bool Pop3CheckHarness::check()
{
    const auto before = messages.messages.size();
    press();
    // Five replies at most, each within the limit, and a slow resolver.
    const int bound = int(std::max<qint64>(20000, 6 * replyLimit.count()));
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

QStringList Pop3CheckHarness::rawLog() const
{
    QStringList lines;
    for (int row = 0; row < ui.lstStatus->count(); ++row)
        lines << ui.lstStatus->item(row)->text();
    return lines;
}

bool Pop3CheckHarness::anywhereShown(const QString &text) const
{
    for (const QString &line : rawLog() + messages.texts()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

QStringList maskedLines(const QStringList &lines, const QString &secret)
{
    QStringList out;
    for (QString text : lines) {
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
    return maskedLines(texts, secret);
}
