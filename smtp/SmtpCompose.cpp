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

// The UTF-8 bytes of the character at text[i] into bytes, as QString::toUtf8
// writes them (a lone surrogate as "?"); returns how many UTF-16 units it
// took.
int utf8Character(const QChar *text, qsizetype i, qsizetype end, uchar bytes[4], int &length)
{
    const char32_t u = text[i].unicode();
    if (u < 0x80) {
        bytes[0] = uchar(u);
        length = 1;
    } else if (u < 0x800) {
        bytes[0] = uchar(0xC0 | (u >> 6));
        bytes[1] = uchar(0x80 | (u & 0x3F));
        length = 2;
    } else if (QChar::isHighSurrogate(u) && i + 1 < end && text[i + 1].isLowSurrogate()) {
        const char32_t c = QChar::surrogateToUcs4(char16_t(u), text[i + 1].unicode());
        bytes[0] = uchar(0xF0 | (c >> 18));
        bytes[1] = uchar(0x80 | ((c >> 12) & 0x3F));
        bytes[2] = uchar(0x80 | ((c >> 6) & 0x3F));
        bytes[3] = uchar(0x80 | (c & 0x3F));
        length = 4;
        return 2;
    } else if (QChar::isSurrogate(u)) {
        bytes[0] = '?';
        length = 1;
    } else {
        bytes[0] = uchar(0xE0 | (u >> 12));
        bytes[1] = uchar(0x80 | ((u >> 6) & 0x3F));
        bytes[2] = uchar(0x80 | (u & 0x3F));
        length = 3;
    }
    return 1;
}

// Quoted-printable of the UTF-8 bytes of text in one pass with no
// allocation: Sink either counts the characters (to size the result once)
// or writes them. Each character of the text is a token, its byte as it is
// or its bytes as "=XX", and a token never straddles a soft line break.
template<typename Sink>
void encodeQuotedPrintable(const QString &text, Sink &sink)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    const QChar *data = text.constData();
    const qsizetype size = text.size();
    qsizetype i = 0;
    for (;;) {
        // One line of the text, up to the next CR LF or the end.
        qsizetype end = i;
        while (end < size && !(data[end] == u'\r' && end + 1 < size && data[end + 1] == u'\n'))
            ++end;
        qsizetype lineLength = 0; // characters on the current encoded line
        while (i < end) {
            uchar bytes[4];
            int length = 0;
            const int units = utf8Character(data, i, end, bytes, length);
            const uchar byte = bytes[0];
            const bool blank = byte == ' ' || byte == '\t';
            // A blank at the end of a line would be lost in transit, so it
            // is encoded there (RFC 2045 6.7 (3)).
            const bool literal =
                length == 1 && ((blank && i + 1 < end) || (byte >= 33 && byte <= 126 && byte != '='));
            const int tokenLength = literal ? 1 : 3 * length;
            if (lineLength + tokenLength > qpLineLimit) {
                sink.put('=');
                sink.put('\r');
                sink.put('\n');
                lineLength = 0;
            }
            if (literal) {
                sink.put(char(byte));
            } else {
                for (int k = 0; k < length; ++k) {
                    sink.put('=');
                    sink.put(hexDigits[bytes[k] >> 4]);
                    sink.put(hexDigits[bytes[k] & 15]);
                }
            }
            lineLength += tokenLength;
            i += units;
        }
        if (end >= size)
            break;
        sink.put('\r');
        sink.put('\n');
        i = end + 2;
    }
}

struct CountingSink
{
    qsizetype count = 0;
    void put(char) { ++count; }
};

struct WritingSink
{
    QChar *at;
    void put(char c) { *at++ = QLatin1Char(c); }
};

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// A control character other than the line breaks, which have a message of
// their own: C0 and DEL. A NUL or an escape in a command or a header line
// is read differently by each server and reader, or cuts the line short.
bool hasControlCharacter(const QString &text, bool tabAllowed)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != '\r' && u != '\n' && !(tabAllowed && u == '\t')) || u == 0x7F)
            return true;
    }
    return false;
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

namespace {

// Every line break as CR LF, in one allocation of the exact size: large
// strings are never grown (a grown string may be copied whole, doubling
// the memory a large body needs for a moment).
QString withCrLfLineEndsCounted(const QString &text, QStringView tail = {})
{
    const QChar *in = text.constData();
    const qsizetype size = text.size();
    qsizetype added = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if ((in[i] == u'\n' && (i == 0 || in[i - 1] != u'\r'))
            || (in[i] == u'\r' && (i + 1 >= size || in[i + 1] != u'\n')))
            ++added;
    }
    QString out(size + added + tail.size(), Qt::Uninitialized);
    QChar *at = out.data();
    for (qsizetype i = 0; i < size; ++i) {
        if (in[i] == u'\r' || in[i] == u'\n') {
            *at++ = u'\r';
            *at++ = u'\n';
            if (in[i] == u'\r' && i + 1 < size && in[i + 1] == u'\n')
                ++i;
        } else {
            *at++ = in[i];
        }
    }
    for (QChar c : tail)
        *at++ = c;
    return out;
}

// The text dot-stuffed, followed by tail, in one allocation of the exact
// size.
QString dotStuffedWith(const QString &text, QStringView tail)
{
    const QChar *in = text.constData();
    const qsizetype size = text.size();
    const auto startsLine = [&](qsizetype i) { return i == 0 || (i >= 2 && in[i - 2] == u'\r' && in[i - 1] == u'\n'); };
    qsizetype dots = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (in[i] == u'.' && startsLine(i))
            ++dots;
    }
    if (dots == 0 && tail.isEmpty())
        return text;
    QString out(size + dots + tail.size(), Qt::Uninitialized);
    QChar *at = out.data();
    for (qsizetype i = 0; i < size; ++i) {
        if (in[i] == u'.' && startsLine(i))
            *at++ = u'.';
        *at++ = in[i];
    }
    for (QChar c : tail)
        *at++ = c;
    return out;
}

// Quoted-printable of text followed by tail, in one allocation of the exact
// size.
QString quotedPrintableWith(const QString &text, QStringView tail)
{
    CountingSink counter;
    encodeQuotedPrintable(text, counter);
    QString out(counter.count + tail.size(), Qt::Uninitialized);
    WritingSink writer{out.data()};
    encodeQuotedPrintable(text, writer);
    for (QChar c : tail)
        *writer.at++ = c;
    return out;
}

} // namespace

QString withCrLfLineEnds(const QString &text)
{
    // Most text already has CR LF line ends, or none: it is shared as it is
    // rather than copied.
    bool lone = false;
    for (qsizetype i = 0; i < text.size() && !lone; ++i) {
        if (text.at(i) == QLatin1Char('\r'))
            lone = i + 1 >= text.size() || text.at(++i) != QLatin1Char('\n');
        else
            lone = text.at(i) == QLatin1Char('\n');
    }
    if (!lone)
        return text;
    return withCrLfLineEndsCounted(text);
}

QString dotStuffed(const QString &text)
{
    return dotStuffedWith(text, {});
}

QString quotedPrintable(const QString &text)
{
    // Sized once and written in place: a body of many megabytes costs the
    // result and nothing more, not a string per character.
    return quotedPrintableWith(text, {});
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
    // One pass over the text; CR LF, a lone CR and a lone LF each end a line.
    qsizetype lineLength = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u == '\r' || u == '\n') {
            lineLength = 0;
            continue;
        }
        if (u > 126 || (u < 32 && u != '\t') || ++lineLength > maxLineLength)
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
        // A tab in the subject is white space inside an unstructured
        // header (RFC 5322 3.2.2, 3.2.5): it ends nothing and adds nothing.
        // In a host name or an address it has no place.
        bool tabAllowed;
        const char *whenEmpty;
    } fields[] = {
        {MailServerName, "SMTP Address", false, false, nullptr},
        // An empty sender would go out as "mail from:<>", the null path
        // that servers keep for their bounces (RFC 5321 4.5.5).
        {FromEmailAddress, "Your Email Address", true, false,
         "Enter your e-mail address in the \"Your Email Address\" box: a mail needs a sender to reply to."},
        {ToEmailAddress, "Send To", true, false,
         "Enter the e-mail address to send the mail to in the \"Send To\" box."},
        {EmailSubject, "Subject", false, true, nullptr},
    };
    for (const auto &field : fields) {
        if (hasLineBreak(field.text))
            return QStringLiteral("The \"%1\" box holds a line break. It must be a single line: remove the "
                                  "line break and press Send again.")
                .arg(QLatin1String(field.box));
        if (hasControlCharacter(field.text, field.tabAllowed))
            return QStringLiteral("The \"%1\" box holds a control character (such as NUL, escape or tab), "
                                  "which cannot be sent. Remove it and press Send again.")
                .arg(QLatin1String(field.box));
        if (field.whenEmpty && field.text.trimmed().isEmpty())
            return QString::fromLatin1(field.whenEmpty);
        // The address goes between < and > on the wire (RFC 5321 4.1.2):
        // one of its own would close it early, ">x" turning into the null
        // sender followed by junk.
        if (field.address && (field.text.contains(u'<') || field.text.contains(u'>')))
            return QStringLiteral("The \"%1\" box holds \"<\" or \">\", which an address cannot: enter the "
                                  "address alone, such as name@example.org.")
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
    const QString subjectLinePrefix = QStringLiteral("Subject: ");
    // A subject holding "=?" could be read as an encoded word and decoded
    // into something other than what was typed; encoding it keeps it
    // literal (RFC 2047 5, 6.1).
    const bool subjectPlain = isPlainSevenBit(EmailSubject)
                              && subjectLinePrefix.size() + EmailSubject.size() <= maxLineLength
                              && !EmailSubject.contains(QStringLiteral("=?"));
    // Line breaks of any kind end lines alike here, so the body can be
    // judged before its line ends are made CR LF.
    const bool mime = !subjectPlain || !isPlainSevenBit(EmailBodyOfMessage);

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
    m.BodyLine = mime ? quotedPrintableWith(withCrLfLineEnds(EmailBodyOfMessage), crlf)
                      : withCrLfLineEndsCounted(EmailBodyOfMessage, crlf);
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
    return dotStuffedWith(message.BodyLine, crlf);
}

QString messageDataEnd()
{
    return QStringLiteral(".") + crlf;
}
