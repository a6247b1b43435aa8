#include "SmtpCompose.h"

#include "Version.h"
#include "net/ServerAddress.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <cstring>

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

// The same for text already in UTF-8 (checked before): the bytes of one
// character as they stand.
int utf8Character(const char *text, qsizetype i, qsizetype end, uchar bytes[4], int &length)
{
    const uchar lead = uchar(text[i]);
    const int wanted = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    length = int(std::min<qsizetype>(wanted, end - i));
    for (int k = 0; k < length; ++k)
        bytes[k] = uchar(text[i + k]);
    return length;
}

char16_t unitAt(const QChar *text, qsizetype i)
{
    return text[i].unicode();
}

// A byte of UTF-8 as a code unit: only the ASCII ones are compared.
char16_t unitAt(const char *text, qsizetype i)
{
    return uchar(text[i]);
}

// How the body is written out.
struct BodyForm
{
    // Quoted-printable of the UTF-8 bytes; otherwise the text as it is,
    // which must then be plain 7-bit (isPlainSevenBit).
    bool quotedPrintable = false;
    // A lone CR and a lone LF end a line too, written as CR LF; otherwise
    // only CR LF ends a line and a lone CR or LF is a character.
    bool anyLineBreak = false;
    // The dot at the start of every line doubled (RFC 5321 4.5.2).
    bool dotStuffed = false;
};

// The body in the given form, in one pass with no allocation: Sink either
// counts the bytes (to size the result once) or writes them. For
// quoted-printable each character of the text is a token, its byte as it
// is or its bytes as "=XX", and a token never straddles a soft line break.
// Where the lines of a text end: CR LF always, a lone CR or LF too with
// anyLineBreak.
template<typename Unit>
struct LineBreaks
{
    const Unit *data;
    qsizetype size;
    bool anyLineBreak;

    // The end of the line that starts at from (its line break, or size) and
    // the break's length (0 at the end of the text).
    qsizetype next(qsizetype from, qsizetype &breakLength)
    {
        for (qsizetype end = from; end < size; ++end) {
            const char16_t u = unitAt(data, end);
            if (u == u'\r' && end + 1 < size && unitAt(data, end + 1) == u'\n') {
                breakLength = 2;
                return end;
            }
            if (anyLineBreak && (u == u'\r' || u == u'\n')) {
                breakLength = 1;
                return end;
            }
        }
        breakLength = 0;
        return size;
    }
};

// Bytes, as a large body read from a file comes: the breaks are found with
// memchr, each kept until the text has passed it, so a body of many
// megabytes is searched once rather than a byte at a time.
template<>
struct LineBreaks<char>
{
    const char *data;
    qsizetype size;
    bool anyLineBreak;
    qsizetype nextCr = -1;
    qsizetype nextLf = -1;

    qsizetype find(qsizetype from, char c) const
    {
        const void *at = std::memchr(data + from, c, size_t(size - from));
        return at ? static_cast<const char *>(at) - data : size;
    }
    qsizetype next(qsizetype from, qsizetype &breakLength)
    {
        for (qsizetype at = from;;) {
            if (nextCr < at)
                nextCr = find(at, '\r');
            if (nextLf < at)
                nextLf = find(at, '\n');
            const qsizetype end = std::min(nextCr, nextLf);
            if (end >= size) {
                breakLength = 0;
                return size;
            }
            if (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n') {
                breakLength = 2;
                return end;
            }
            if (anyLineBreak) {
                breakLength = 1;
                return end;
            }
            at = end + 1; // a lone CR or LF is a character here
        }
    }
};

template<typename Unit, typename Sink>
void encodeBody(const Unit *data, qsizetype size, const BodyForm &form, Sink &sink)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    LineBreaks<Unit> breaks{data, size, form.anyLineBreak};
    qsizetype i = 0;
    for (;;) {
        // One line of the text, up to the next line break or the end.
        qsizetype breakLength = 0;
        const qsizetype end = breaks.next(i, breakLength);
        if (!form.quotedPrintable) {
            if (form.dotStuffed && i < end && unitAt(data, i) == u'.')
                sink.put('.');
            sink.putRun(data + i, end - i);
            i = end;
        }
        // Quoted-printable (a plain line is written out by now).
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
                if (form.dotStuffed && lineLength == 0 && byte == '.')
                    sink.put('.');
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
        i = end + breakLength;
    }
}

struct CountingSink
{
    qsizetype count = 0;
    void put(char) { ++count; }
    template<typename Unit>
    void putRun(const Unit *, qsizetype n)
    {
        count += n;
    }
};

// Write into storage sized by a CountingSink run over the same text.
struct ByteSink
{
    char *at;
    void put(char c) { *at++ = c; }
    // A run of plain text: 7-bit, one byte per character.
    void putRun(const QChar *from, qsizetype n)
    {
        for (const QChar *stop = from + n; from != stop; ++from)
            *at++ = char(from->unicode());
    }
    void putRun(const char *from, qsizetype n) { at = std::copy(from, from + n, at); }
};

struct QCharSink
{
    QChar *at;
    void put(char c) { *at++ = QLatin1Char(c); }
    void putRun(const QChar *from, qsizetype n)
    {
        std::copy(from, from + n, at);
        at += n;
    }
};

// The text in the given form as a new string of the exact size.
QString encodedText(QStringView text, const BodyForm &form)
{
    CountingSink counter;
    encodeBody(text.data(), text.size(), form, counter);
    QString out(counter.count, Qt::Uninitialized);
    QCharSink writer{out.data()};
    encodeBody(text.data(), text.size(), form, writer);
    return out;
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

QString dotStuffed(const QString &text)
{
    const BodyForm form{false, false, true};
    CountingSink counter;
    encodeBody(text.data(), text.size(), form, counter);
    if (counter.count == text.size())
        return text;
    return encodedText(text, form);
}

QString quotedPrintable(const QString &text)
{
    // Sized once and written in place: a body of many megabytes costs the
    // result and nothing more, not a string per character.
    return encodedText(text, BodyForm{true, false, false});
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

namespace {

template<typename Unit>
bool plainSevenBit(const Unit *text, qsizetype size)
{
    // One pass over the text; CR LF, a lone CR and a lone LF each end a line.
    qsizetype lineLength = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = unitAt(text, i);
        if (u == '\r' || u == '\n') {
            lineLength = 0;
            continue;
        }
        if (u > 126 || (u < 32 && u != '\t') || ++lineLength > maxLineLength)
            return false;
    }
    return true;
}

} // namespace

bool isPlainSevenBit(const QString &text)
{
    return plainSevenBit(text.constData(), text.size());
}

namespace {

template<typename Unit>
ComposedMessage composeWith(const QString &FromName, const QString &FromEmailAddress, const QString &ToEmailAddress,
                            const QString &EmailSubject, const Unit *body, qsizetype bodySize, const QDateTime &now)
{
    const QString subjectLinePrefix = QStringLiteral("Subject: ");
    // A subject holding "=?" could be read as an encoded word and decoded
    // into something other than what was typed; encoding it keeps it
    // literal (RFC 2047 5, 6.1).
    const bool subjectPlain = isPlainSevenBit(EmailSubject)
                              && subjectLinePrefix.size() + EmailSubject.size() <= maxLineLength
                              && !EmailSubject.contains(QStringLiteral("=?"));
    // Line breaks of any kind end lines alike here, so the body can be
    // judged before its line ends are made CR LF.
    const bool mime = !subjectPlain || !plainSevenBit(body, bodySize);

    ComposedMessage m;
    // RFC 5321 4.1.2: the path goes in angle brackets, right after the colon.
    m.mailFromLine = QStringLiteral("mail from:<") + FromEmailAddress + QStringLiteral(">") + crlf;
    const QStringList recipients = smtpRecipients(ToEmailAddress);
    for (const QString &recipient : recipients)
        m.rcptToLines << QStringLiteral("rcpt to:<") + recipient + QStringLiteral(">") + crlf;
    // From, Date, X-Mailer, To, Subject, then the MIME lines if any. A field
    // without a separator is its one address as typed, so a single
    // recipient's To line is as it always was.
    QString header = QStringLiteral("From: ") + FromName + crlf + QStringLiteral("Date: ") + rfc5322Date(now) + crlf
                     + QStringLiteral("X-Mailer: ") + QLatin1String(AppInfo::mailer) + crlf + QStringLiteral("To: ")
                     + recipients.join(QStringLiteral(", ")) + crlf + subjectLinePrefix
                     + (subjectPlain ? EmailSubject : encodedSubject(EmailSubject)) + crlf;
    if (mime) {
        header += QStringLiteral("MIME-Version: 1.0") + crlf
                  + QStringLiteral("Content-Type: text/plain; charset=UTF-8") + crlf
                  + QStringLiteral("Content-Transfer-Encoding: quoted-printable") + crlf;
    }

    // The message data in one buffer of the exact size, the body encoded
    // straight into it from the typed text: a body of many megabytes costs
    // its encoding and nothing more (no UTF-8 copy of it, no CR LF copy,
    // no second copy for the dots).
    const QByteArray head = (header + crlf).toUtf8();
    // The body's last line end, one empty line, and the end of data.
    static constexpr char tail[] = "\r\n\r\n.\r\n";
    constexpr qsizetype tailLength = sizeof tail - 1;
    const BodyForm form{mime, true, true};
    CountingSink counter;
    encodeBody(body, bodySize, form, counter);
    m.messageData = QByteArray(head.size() + counter.count + tailLength, Qt::Uninitialized);
    ByteSink writer{std::copy(head.cbegin(), head.cend(), m.messageData.data())};
    encodeBody(body, bodySize, form, writer);
    std::copy(tail, tail + tailLength, writer.at);
    Q_ASSERT(writer.at + tailLength == m.messageData.cend());
    return m;
}

} // namespace

ComposedMessage composeMessage(const QString &FromName, const QString &FromEmailAddress,
                               const QString &ToEmailAddress, const QString &EmailSubject,
                               const QString &EmailBodyOfMessage, const QDateTime &now)
{
    return composeWith(FromName, FromEmailAddress, ToEmailAddress, EmailSubject, EmailBodyOfMessage.constData(),
                       EmailBodyOfMessage.size(), now);
}

ComposedMessage composeMessageFromUtf8(const QString &FromName, const QString &FromEmailAddress,
                                       const QString &ToEmailAddress, const QString &EmailSubject,
                                       QByteArrayView utf8Body, const QDateTime &now)
{
    return composeWith(FromName, FromEmailAddress, ToEmailAddress, EmailSubject, utf8Body.data(), utf8Body.size(),
                       now);
}
