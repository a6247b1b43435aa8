#include "SmtpReply.h"

#include <QHostAddress>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool startsWithCode(const QByteArray &line)
{
    return line.size() >= 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]);
}

// "250-" and nothing else: a line that says more lines follow.
bool isContinuationLine(const QByteArray &line)
{
    return startsWithCode(line) && line.size() >= 4 && line[3] == '-';
}

} // namespace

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
        // to carry a code, or "2200-") ends it, so a garbled answer ends the
        // wait too.
        if (!isContinuationLine(line))
            return start;
    }
    return 0;
}

SmtpReply readSmtpReply(const QByteArray &reply)
{
    SmtpReply reading;
    reading.text = reply;
    reading.ended = reply.endsWith('\n');
    QByteArrayList lines = reply.split('\n');
    if (reading.ended)
        lines.removeLast();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    reading.lines = lines;
    if (lines.isEmpty()) {
        reading.badLine = reply;
        return reading;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const bool last = i + 1 == lines.size();
        // RFC 5321 4.2: the code (its first digit 2 to 5), then a blank or
        // (before the last line) a hyphen, or nothing; "2200 hi", "250x"
        // and "054 go" are not replies.
        const bool wellFormed = startsWithCode(line) && line[0] >= '2' && line[0] <= '5'
                                && (line.size() == 3 || line[3] == ' ' || (line[3] == '-' && !last));
        if (!wellFormed) {
            reading.form = SmtpReply::Form::Garbled;
            reading.badLine = line;
            reading.codes.clear();
            return reading;
        }
        const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        if (!reading.codes.contains(code))
            reading.codes << code;
    }
    // RFC 5321 4.2.1: every line of a reply carries the same code.
    if (reading.codes.size() > 1) {
        reading.form = SmtpReply::Form::MixedCodes;
        return reading;
    }
    reading.form = SmtpReply::Form::Good;
    reading.code = reading.codes.first();
    reading.codes.clear();
    return reading;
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
