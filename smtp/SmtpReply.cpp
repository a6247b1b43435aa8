#include "SmtpReply.h"

#include <QHostAddress>

qsizetype completeSmtpReplyLength(const QByteArray &buffer)
{
    qsizetype start = 0;
    while (start < buffer.size()) {
        const qsizetype end = buffer.indexOf('\n', start);
        if (end < 0)
            return 0;
        const QByteArray line = buffer.mid(start, end - start);
        start = end + 1;
        // "250-" continues the reply; anything else (also a line too short
        // to carry a code) ends it, so a garbled answer ends the wait too.
        if (line.size() < 4 || line.at(3) != '-')
            return start;
    }
    return 0;
}

QByteArray takeSmtpReply(QByteArray &buffer)
{
    const qsizetype length = completeSmtpReplyLength(buffer);
    if (length == 0)
        return {};
    QByteArray reply = buffer.left(length);
    buffer.remove(0, length);
    return reply;
}

QByteArray smtpReplyCode(const QByteArray &reply)
{
    return reply.left(3);
}

QString heloDomainFor(const QString &hostName, const QString &domainName, const QString &localAddress)
{
    QString name = hostName.trimmed();
    if (!name.contains(QLatin1Char('.')) && !domainName.trimmed().isEmpty())
        name += QLatin1Char('.') + domainName.trimmed();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    // Letters, digits and hyphens in two or more dot-separated labels, none
    // starting or ending with a hyphen (RFC 5321 4.1.2). Written out rather
    // than a regular expression, whose compiling cost a one-shot send more
    // than its check.
    const auto isDomain = [](const QString &text) {
        const QList<QStringView> labels = QStringView(text).split(QLatin1Char('.'));
        if (labels.size() < 2)
            return false;
        for (const QStringView label : labels) {
            if (label.isEmpty() || label.front() == QLatin1Char('-') || label.back() == QLatin1Char('-'))
                return false;
            for (const QChar c : label) {
                const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                                     || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                                     || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
                if (!allowed)
                    return false;
            }
        }
        return true;
    };
    const bool isLocalhost = name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                             || name.startsWith(QLatin1String("localhost."), Qt::CaseInsensitive);
    if (!isLocalhost && isDomain(name))
        return name;

    QHostAddress address(localAddress);
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return QStringLiteral("[%1]").arg(QHostAddress(v4).toString());
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        address.setScopeId(QString());
        return QStringLiteral("[IPv6:%1]").arg(address.toString());
    }
    return QStringLiteral("[127.0.0.1]");
}

bool smtpReplyOverlong(const QByteArray &buffer)
{
    return buffer.size() > SmtpMaxReplyLength && completeSmtpReplyLength(buffer) == 0;
}
