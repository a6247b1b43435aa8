/*
 * Interprets single POP3 replies: where one ends, what its status is, whether a refusal speaks of
 * encryption, and which numbers STAT gave. readStatReply cuts the reply at its blanks and leaves
 * each number to readStatNumber; the first thing wrong is described in a StatProblem, which
 * statProblemLogText puts into words for the log. No result depends on an earlier call.
 */
#include "Pop3Protocol.h"

#include "net/ServerAddress.h"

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

// A count or size beyond 2^53 is no real mailbox, and a JSON reader (as
// tavrin-mail --json prints the numbers) would not hold it exactly.
constexpr qint64 largestStatNumber = qint64(1) << 53;

// The number, or nothing and what is wrong with it.
std::optional<qint64> readStatNumber(QStringView digits, StatProblem::Number number, StatProblem *problem)
{
    // The caller may pass null for problem when the reason does not matter; the empty result alone
    // reports the failure.
    const auto fail = [&](StatProblem::Kind kind) -> std::optional<qint64> {
        if (problem)
            *problem = StatProblem{kind, number, digits.toString()};
        return std::nullopt;
    };
    if (digits.isEmpty())
        return fail(StatProblem::Kind::Missing);
    // A lone "-" has no digits after it, so it is not taken as signed and fails below as not a
    // number.
    const bool signedNumber = digits.size() > 1 && (digits.front() == u'-' || digits.front() == u'+');
    for (QChar c : digits.mid(signedNumber ? 1 : 0)) {
        if (c < u'0' || c > u'9')
            return fail(StatProblem::Kind::NotANumber);
    }
    // The signs are judged after the digits: "-5" is Negative and "+5" is Signed, but "-x" is
    // already NotANumber.
    if (digits.front() == u'-')
        return fail(StatProblem::Kind::Negative);
    if (signedNumber)
        return fail(StatProblem::Kind::Signed);
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    // Only digits are left by now, so ok is false just for numbers too big for qint64; the second
    // test catches those between 2^53 and that.
    if (!ok || value > largestStatNumber)
        return fail(StatProblem::Kind::TooLarge);
    return value;
}

} // namespace

qsizetype pop3ReplyLength(const QByteArray &buffer)
{
    const qsizetype end = buffer.indexOf("\r\n");
    // Zero means that no whole reply has come yet. Otherwise the length includes the CRLF:
    // "+OK\r\n" gives 5.
    return end < 0 ? 0 : end + 2;
}

Pop3Status pop3ReplyStatus(const QString &reply)
{
    // Three characters decide, in either case and after leading blanks, so "-ERR" is compared as
    // "-ER" and " +ok ready" counts as Ok.
    const QString status = trimBlanks(reply.toUpper()).left(3);
    if (status == u"+OK")
        return Pop3Status::Ok;
    if (status == u"-ER")
        return Pop3Status::Refused;
    return Pop3Status::Unexpected;
}

bool refusesPlaintextLogin(const QString &reply)
{
    if (pop3ReplyStatus(reply) != Pop3Status::Refused)
        return false;
    // Whole words only: a user name echoed in the text ("atlsx") is no hint.
    static const QRegularExpression words(
        QStringLiteral("\\b(plain ?text|clear ?text|non-secure|insecure|unencrypted|encrypt\\w*|ssl|tls|stls)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // The word "unencrypted" has its own entry in the pattern because the word boundary keeps
    // "encrypt" from matching inside it.
    return words.match(reply).hasMatch();
}

bool holdsLineBreak(const QString &text)
{
    // A CR or LF inside an argument would end a POP3 command line early; a null character is
    // reported along with them.
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
}

std::optional<MailboxStatistics> readStatReply(const QString &reply, StatProblem *problem)
{
    const auto fail = [&](StatProblem::Kind kind) -> std::optional<MailboxStatistics> {
        if (problem)
            *problem = StatProblem{kind, StatProblem::Number::Count, {}};
        return std::nullopt;
    };
    // Looks only at the blank in fourth place, not at the status before it. A reply of just three
    // characters is told apart as having no numbers.
    if (reply.size() < 4 || reply.at(3) != u' ') {
        if (reply.size() == 3)
            return fail(StatProblem::Kind::NoNumbers);
        return fail(StatProblem::Kind::BadStart);
    }
    const QStringView rest = QStringView(reply).mid(4);
    const qsizetype blank = rest.indexOf(u' ');
    if (blank < 0) {
        if (rest.isEmpty())
            return fail(StatProblem::Kind::NoNumbers);
        return fail(StatProblem::Kind::NoSize);
    }
    // Exactly one blank is taken between the numbers. In "+OK 5  1200" the size text starts with
    // the second blank, is cut to nothing there, and is reported as Missing.
    QStringView sizeText = rest.mid(blank + 1);
    const qsizetype afterSize = sizeText.indexOf(u' ');
    // Text after the size is ignored: "+OK 2 320 octets" gives 2 and 320.
    if (afterSize >= 0)
        sizeText = sizeText.left(afterSize);
    // The count is read first, so where both numbers are wrong the problem names the count.
    const auto count = readStatNumber(rest.left(blank), StatProblem::Number::Count, problem);
    if (!count)
        return std::nullopt;
    const auto size = readStatNumber(sizeText, StatProblem::Number::Size, problem);
    if (!size)
        return std::nullopt;
    return MailboxStatistics{*count, *size};
}

QString statProblemLogText(const StatProblem &problem)
{
    const QString name = problem.number == StatProblem::Number::Count ? QStringLiteral("message count")
                                                                      : QStringLiteral("mailbox size");
    const QString shown = QLatin1Char('"') + shortenedForMessage(problem.text, 30) + QLatin1Char('"');
    switch (problem.kind) {
    case StatProblem::Kind::NoNumbers:
        return QStringLiteral("it holds no message count and no mailbox size");
    case StatProblem::Kind::BadStart:
        return QStringLiteral("it does not begin with \"+OK\" and one blank");
    case StatProblem::Kind::NoSize:
        return QStringLiteral("it holds no mailbox size after the message count (one blank between them)");
    case StatProblem::Kind::Missing:
        return QStringLiteral("the %1 is missing").arg(name);
    case StatProblem::Kind::NotANumber:
        // Both values go into one arg call, which fills the places in a single pass; chained calls
        // would take a "%1" in the server's text for a place to fill.
        return QStringLiteral("the %1 %2 is not a number").arg(name, shown);
    case StatProblem::Kind::Negative:
        return QStringLiteral("the %1 %2 is negative").arg(name, shown);
    case StatProblem::Kind::Signed:
        return QStringLiteral("the %1 %2 has a sign, which RFC 1939 does not allow").arg(name, shown);
    case StatProblem::Kind::TooLarge:
        return QStringLiteral("the %1 %2 is larger than 2^53, more than any mailbox holds").arg(name, shown);
    }
    return {};
}
