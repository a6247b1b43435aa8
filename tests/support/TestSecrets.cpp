/*
 * Scans the secrets fixture afresh on each call and returns what follows the first line starting
 * with the name and an equals sign.
 */
#include "TestSecrets.h"

#include <QFile>

QString testSecret(const QString &name)
{
    QFile file(QStringLiteral(TAVRIN_FIXTURES "/secrets.env"));
    if (file.open(QIODevice::ReadOnly)) {
        // The equals sign keeps MAIL from matching MAIL_PASSWORD=.
        const QByteArray prefix = name.toUtf8() + '=';
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.startsWith(prefix))
                return QString::fromUtf8(line.mid(prefix.size()));
        }
    }
    qWarning("no test secret named %s", qPrintable(name));
    return {};
}
