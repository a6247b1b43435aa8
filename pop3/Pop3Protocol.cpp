#include "Pop3Protocol.h"

#include <QRegularExpression>

namespace {

QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    return text.mid(begin, end - begin);
}

std::optional<qint64> readDecimal(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok)
        return std::nullopt; // beyond 64 bits: no real mailbox
    return value;
}

} // namespace

qsizetype pop3ReplyLength(const QByteArray &buffer)
{
    const qsizetype end = buffer.indexOf("\r\n");
    return end < 0 ? 0 : end + 2;
}

std::optional<QByteArray> takeReplyLine(QByteArray &buffer)
{
    const qsizetype length = pop3ReplyLength(buffer);
    if (length == 0)
        return std::nullopt;
    QByteArray line = buffer.left(length - 2);
    buffer.remove(0, length);
    return line;
}

bool replyLineOverlong(const QByteArray &buffer)
{
    return buffer.size() > Pop3MaxReplyLength && !buffer.contains("\r\n");
}

Pop3Status pop3ReplyStatus(const QString &reply)
{
    const QString status = trimBlanks(reply.toUpper()).left(3);
    if (status == u"+OK")
        return Pop3Status::Ok;
    if (status == u"-ER")
        return Pop3Status::Refused;
    return Pop3Status::Unexpected;
}

QString pop3CommandWord(const QString &commandText)
{
    return trimBlanks(commandText).toUpper().left(4);
}

bool isKnownPop3Command(const QString &word)
{
    return word == u"USER" || word == u"PASS" || word == u"STAT" || word == u"QUIT";
}

bool refusesPlaintextLogin(const QString &reply)
{
    if (pop3ReplyStatus(reply) != Pop3Status::Refused)
        return false;
    // Whole words only: a user name echoed in the text ("atlsx") is no hint.
    static const QRegularExpression words(
        QStringLiteral("\\b(plain ?text|clear ?text|non-secure|insecure|unencrypted|encrypt\\w*|ssl|tls|stls)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return words.match(reply).hasMatch();
}

bool holdsLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
}

std::optional<MailboxStatistics> readStatReply(const QString &reply)
{
    if (reply.size() < 4 || reply.at(3) != u' ')
        return std::nullopt;
    const QStringView rest = QStringView(reply).mid(4);
    const qsizetype blank = rest.indexOf(u' ');
    if (blank < 0)
        return std::nullopt;
    QStringView sizeText = rest.mid(blank + 1);
    const qsizetype afterSize = sizeText.indexOf(u' ');
    if (afterSize >= 0)
        sizeText = sizeText.left(afterSize);
    const auto count = readDecimal(rest.left(blank));
    const auto size = readDecimal(sizeText);
    if (!count || !size)
        return std::nullopt;
    return MailboxStatistics{*count, *size};
}
