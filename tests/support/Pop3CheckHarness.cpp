#include "Pop3CheckHarness.h"

Pop3CheckHarness::Pop3CheckHarness(std::chrono::milliseconds replyLimit)
{
    window.Pop3ReplyTimeLimit = replyLimit;
    QObject::connect(window.ProgressBar1, &QProgressBar::valueChanged, &window,
                     [this](int value) { progress << value; });
    window.optUtility[2]->click();
}

void Pop3CheckHarness::fill(const QString &server, const QString &port, const QString &user,
                            const QString &password)
{
    window.txtServer->setText(server);
    window.txtPOP3Port->setText(port);
    window.txtUser->setText(user);
    window.txtPassword->setText(password);
    m_password = password;
}

void Pop3CheckHarness::check()
{
    window.cmdCheckEmail->click();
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
    for (int row = 0; row < window.lstStatus->count(); ++row)
        lines << window.lstStatus->item(row)->text();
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
