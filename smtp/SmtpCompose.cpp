#include "SmtpCompose.h"

#include <QByteArray>
#include <QStringList>

namespace {

const QString crlf = QStringLiteral("\r\n");

// RFC 5322 3.3 names, never the user's locale: a mail reader elsewhere must
// be able to read the date.
constexpr const char *dayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char *monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// RFC 2045 6.7 (5): encoded lines no longer than 76 characters, the soft
// line break's "=" included.
constexpr int qpLineLimit = 75;

// RFC 5322 2.1.1: a line must not be longer than 998 characters.
constexpr int maxLineLength = 998;

// RFC 2047 2: an encoded word is at most 75 characters, and a header line
// holding one at most 76. 39 bytes give 52 base64 characters and a word of
// 64, so even the first line, after "Subject: ", stays within 76.
constexpr int bytesPerEncodedWord = 39;

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString hexByte(uchar byte)
{
    return QStringLiteral("=%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

// The text split into whole characters (a surrogate pair stays together).
QStringList characters(const QString &text)
{
    QStringList out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out << text.mid(i, 2);
            ++i;
        } else {
            out << text.mid(i, 1);
        }
    }
    return out;
}

// One line (no line break in it) in quoted-printable, soft-broken.
QString quotedPrintableLine(const QString &line)
{
    const QStringList chars = characters(line);
    QString out;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const QByteArray bytes = chars.at(i).toUtf8();
        const bool last = i + 1 == chars.size();
        QString token;
        if (bytes.size() == 1) {
            const uchar byte = uchar(bytes.at(0));
            const bool blank = byte == ' ' || byte == '\t';
            // A blank at the end of a line would be lost in transit, so it
            // is encoded there (RFC 2045 6.7 (3)).
            if ((blank && !last) || (byte >= 33 && byte <= 126 && byte != '='))
                token = QChar(byte);
            else
                token = hexByte(byte);
        } else {
            // All bytes of one character stay on one encoded line.
            for (char byte : bytes)
                token += hexByte(uchar(byte));
        }
        if (out.size() - lineStart + token.size() > qpLineLimit) {
            out += QStringLiteral("=\r\n");
            lineStart = out.size();
        }
        out += token;
    }
    return out;
}

bool isSevenBitLine(const QString &line)
{
    if (line.size() > maxLineLength)
        return false;
    for (QChar c : line) {
        const char16_t u = c.unicode();
        if (u > 126 || (u < 32 && u != '\t'))
            return false;
    }
    return true;
}

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

bool isAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 127)
            return false;
    }
    return true;
}

} // namespace

QString rfc5322Date(const QDateTime &moment)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    const int offset = moment.offsetFromUtc();
    const int offsetMinutes = (offset < 0 ? -offset : offset) / 60;
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 %8%9%10")
        .arg(QLatin1String(dayNames[date.dayOfWeek() - 1]))
        .arg(twoDigits(date.day()))
        .arg(QLatin1String(monthNames[date.month() - 1]))
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(twoDigits(time.hour()))
        .arg(twoDigits(time.minute()))
        .arg(twoDigits(time.second()))
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(twoDigits(offsetMinutes / 60))
        .arg(twoDigits(offsetMinutes % 60));
}

QString withCrLfLineEnds(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            out += crlf;
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n')) {
            out += crlf;
        } else {
            out += c;
        }
    }
    return out;
}

QString dotStuffed(const QString &text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n."), QStringLiteral("\r\n.."));
    if (out.startsWith(QLatin1Char('.')))
        out.prepend(QLatin1Char('.'));
    return out;
}

QString quotedPrintable(const QString &text)
{
    const QStringList lines = text.split(crlf);
    QStringList encoded;
    encoded.reserve(lines.size());
    for (const QString &line : lines)
        encoded << quotedPrintableLine(line);
    return encoded.join(crlf);
}

QString encodedSubject(const QString &subject)
{
    QStringList words;
    QByteArray chunk;
    const auto flush = [&] {
        if (!chunk.isEmpty())
            words << QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(chunk.toBase64()) + QStringLiteral("?=");
        chunk.clear();
    };
    for (const QString &character : characters(subject)) {
        const QByteArray bytes = character.toUtf8();
        if (chunk.size() + bytes.size() > bytesPerEncodedWord)
            flush();
        chunk += bytes;
    }
    flush();
    // Folding white space between encoded words is not part of the text
    // (RFC 2047 6.2), so the words can go on lines of their own.
    return words.join(QStringLiteral("\r\n "));
}

bool isPlainSevenBit(const QString &text)
{
    const QStringList lines = withCrLfLineEnds(text).split(crlf);
    for (const QString &line : lines) {
        if (!isSevenBitLine(line))
            return false;
    }
    return true;
}

QString smtpFieldProblem(const QString &MailServerName, const QString &FromEmailAddress,
                         const QString &ToEmailAddress, const QString &EmailSubject)
{
    if (MailServerName.trimmed().isEmpty())
        return QStringLiteral("Enter the name or address of your SMTP server in the \"SMTP Address\" box.");
    const struct
    {
        const QString &text;
        const char *box;
        bool address;
    } fields[] = {
        {MailServerName, "SMTP Address", false},
        {FromEmailAddress, "Your Email Address", true},
        {ToEmailAddress, "Send To", true},
        {EmailSubject, "Subject", false},
    };
    for (const auto &field : fields) {
        if (hasLineBreak(field.text))
            return QStringLiteral("The \"%1\" box holds a line break. It must be a single line: remove the "
                                  "line break and press Send again.")
                .arg(QLatin1String(field.box));
        if (field.address && !isAscii(field.text))
            return QStringLiteral("The \"%1\" box holds characters beyond plain ASCII, which an SMTP server "
                                  "does not accept in an address. Use a plain ASCII address.")
                .arg(QLatin1String(field.box));
    }
    return {};
}

ComposedMessage composeMessage(const QString &FromName, const QString &FromEmailAddress, const QString &ToName,
                               const QString &ToEmailAddress, const QString &EmailSubject,
                               const QString &EmailBodyOfMessage, const QDateTime &now)
{
    Q_UNUSED(ToName); // the To line carries the address alone
    const QString body = withCrLfLineEnds(EmailBodyOfMessage);
    const QString subjectLinePrefix = QStringLiteral("Subject: ");
    const bool subjectPlain =
        isPlainSevenBit(EmailSubject) && subjectLinePrefix.size() + EmailSubject.size() <= maxLineLength;
    const bool mime = !subjectPlain || !isPlainSevenBit(body);

    ComposedMessage m;
    m.DateText = rfc5322Date(now);
    // RFC 5321 4.1.2: the path goes in angle brackets, right after the colon.
    m.MailFromLine = QStringLiteral("mail from:<") + FromEmailAddress + QStringLiteral(">") + crlf;
    m.RcptToLine = QStringLiteral("rcpt to:<") + ToEmailAddress + QStringLiteral(">") + crlf;
    m.DateLine = QStringLiteral("Date: ") + m.DateText + crlf;
    m.FromLine = QStringLiteral("From: ") + FromName + crlf;
    m.ToLine = QStringLiteral("To: ") + ToEmailAddress + crlf;
    m.SubjectLine = subjectLinePrefix + (subjectPlain ? EmailSubject : encodedSubject(EmailSubject)) + crlf;
    m.XMailerLine = QStringLiteral("X-Mailer: Quorlex v 2.x") + crlf;
    m.BodyLine = (mime ? quotedPrintable(body) : body) + crlf;
    m.HeaderBlock = m.FromLine + m.DateLine + m.XMailerLine + m.ToLine + m.SubjectLine;
    if (mime) {
        m.HeaderBlock += QStringLiteral("MIME-Version: 1.0") + crlf
                         + QStringLiteral("Content-Type: text/plain; charset=UTF-8") + crlf
                         + QStringLiteral("Content-Transfer-Encoding: quoted-printable") + crlf;
    }
    return m;
}

QString messageDataHead(const ComposedMessage &message)
{
    return message.HeaderBlock + crlf;
}

QString messageDataBody(const ComposedMessage &message)
{
    return dotStuffed(message.BodyLine) + crlf;
}

QString messageDataEnd()
{
    return QStringLiteral(".") + crlf;
}
