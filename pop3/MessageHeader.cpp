// GMime's headers come first: GLib's D-Bus declarations have members named
// "signals", which Qt defines as a keyword.
#include <gmime/gmime.h>

#include "MessageHeader.h"

#include "net/ShownText.h"

#include <QList>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

namespace {

struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T>
using GOwned = std::unique_ptr<T, GObjectUnref>;

struct GFree
{
    void operator()(gpointer memory) const { g_free(memory); }
};
using OwnedText = std::unique_ptr<char, GFree>;

GMimeParserOptions *parserOptions()
{
    static GMimeParserOptions *options = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        g_mime_init();
        options = g_mime_parser_options_new();
        // Senders put encoded words inside words and quoted strings, which
        // RFC 2047 5 forbids but every mail program reads.
        g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
        // Raw 8-bit text with no charset named: UTF-8 where it is valid,
        // else the Western Windows charset, which gives every byte a character.
        static const char *fallback[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(options, fallback);
    });
    return options;
}

// ---- The header's fields --------------------------------------------------

struct RawField
{
    QByteArray name;
    QByteArray value; // unfolded: the line breaks of folds removed, their blanks kept
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The field name of a line that starts a field ("Subject: ..." or the old
// "Subject : ..."), and where its value starts; nothing for any other line.
std::optional<qsizetype> valueStart(QByteArrayView line, QByteArray *name)
{
    qsizetype i = 0;
    while (i < line.size() && line[i] > ' ' && line[i] < 0x7F && line[i] != ':')
        ++i;
    if (i == 0)
        return std::nullopt;
    qsizetype colon = i;
    while (colon < line.size() && isBlank(line[colon]))
        ++colon;
    if (colon >= line.size() || line[colon] != ':')
        return std::nullopt;
    *name = line.first(i).toByteArray();
    return colon + 1;
}

// The fields of a header block in their order, up to its blank line. Lines
// end in CRLF or LF; a line that starts with a blank continues the field
// before it (RFC 5322 2.2.3); a line that is neither is skipped. Every other
// byte, NUL included, stays in the value.
QList<RawField> fieldsOf(const QByteArray &header)
{
    QList<RawField> fields;
    bool continuing = false; // the last line started a field
    qsizetype at = 0;
    while (at < header.size()) {
        qsizetype end = header.indexOf('\n', at);
        const qsizetype next = end < 0 ? header.size() : end + 1;
        if (end < 0)
            end = header.size();
        QByteArrayView line = QByteArrayView(header).sliced(at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        at = next;
        if (line.isEmpty())
            break; // the end of the header
        if (isBlank(line.front())) {
            if (continuing)
                fields.last().value += line;
            continue;
        }
        QByteArray name;
        if (const auto start = valueStart(line, &name)) {
            fields.append(RawField{name, line.sliced(*start).toByteArray()});
            continuing = true;
        } else {
            continuing = false;
        }
    }
    return fields;
}

const RawField *firstField(const QList<RawField> &fields, QByteArrayView name)
{
    for (const RawField &field : fields) {
        if (field.name.compare(name, Qt::CaseInsensitive) == 0)
            return &field;
    }
    return nullptr;
}

// ---- Charsets ---------------------------------------------------------------

bool isUtf8Name(QByteArrayView charset)
{
    return charset.compare("utf-8", Qt::CaseInsensitive) == 0 || charset.compare("utf8", Qt::CaseInsensitive) == 0;
}

// Bytes in the named charset as text, through iconv as GMime names the
// charsets; a byte that is no character there becomes U+FFFD. Nothing when
// iconv does not know the charset.
std::optional<QString> convertedFrom(const QByteArray &charset, QByteArrayView bytes)
{
    iconv_t cd = g_mime_iconv_open("UTF-8", charset.constData());
    if (cd == iconv_t(-1))
        return std::nullopt;
    QByteArray out;
    QByteArray chunk(4096, Qt::Uninitialized);
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    char *outAt = nullptr;
    size_t outLeft = 0;
    const auto convert = [&](char **from, size_t *fromLeft) {
        outAt = chunk.data();
        outLeft = size_t(chunk.size());
        const size_t done = g_mime_iconv(cd, from, fromLeft, &outAt, &outLeft);
        const int error = done == size_t(-1) ? errno : 0;
        out.append(chunk.constData(), outAt - chunk.data());
        return error;
    };
    while (inLeft > 0) {
        const int error = convert(&in, &inLeft);
        if (error == 0 || error == E2BIG)
            continue;
        out += "\xEF\xBF\xBD"; // U+FFFD
        if (error != EILSEQ)
            break; // EINVAL: a character cut off at the end
        ++in;
        --inLeft;
    }
    // The end of a stateful charset's shift state (ISO-2022-JP).
    convert(nullptr, nullptr);
    g_mime_iconv_close(cd);
    return QString::fromUtf8(out);
}

// Raw 8-bit text with no charset named (or one nobody knows): UTF-8 where it
// is valid, else Windows-1252.
QString fromRawBytes(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    if (auto latin = convertedFrom("windows-1252", bytes))
        return *latin;
    return QString::fromLatin1(bytes);
}

QString inCharset(const QByteArray &charset, QByteArrayView bytes)
{
    if (isUtf8Name(charset))
        return QString::fromUtf8(bytes);
    if (auto text = convertedFrom(charset, bytes))
        return *text;
    return fromRawBytes(bytes);
}

// ---- RFC 2047 encoded words -------------------------------------------------

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Base64 as Python's binascii.a2b_base64 reads it: strictly (only the
// alphabet, padding only at the end), or leniently (other characters
// skipped, reading ends at the padding that completes a group). Nothing
// when the groups do not come out whole.
std::optional<QByteArray> base64Decoded(QByteArrayView text, bool strict)
{
    QByteArray out;
    int groupAt = 0;
    int pads = 0;
    bool paddingStarted = false;
    unsigned bits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            if (strict && i == 0)
                return std::nullopt;
            paddingStarted = true;
            if (groupAt >= 2 && groupAt + ++pads >= 4) {
                if (strict && i + 1 < text.size())
                    return std::nullopt;
                return out;
            }
            continue;
        }
        const int value = base64Value(c);
        if (value < 0) {
            if (strict)
                return std::nullopt;
            continue;
        }
        if (strict && paddingStarted)
            return std::nullopt;
        pads = 0;
        bits = (bits << 6) | unsigned(value);
        switch (groupAt) {
        case 0:
            groupAt = 1;
            break;
        case 1:
            out += char((bits >> 4) & 0xFF);
            groupAt = 2;
            break;
        case 2:
            out += char((bits >> 2) & 0xFF);
            groupAt = 3;
            break;
        case 3:
            out += char(bits & 0xFF);
            groupAt = 0;
            bits = 0;
            break;
        }
    }
    if (groupAt != 0)
        return std::nullopt;
    return out;
}

// The text of a B word as Python reads it: padding added where missing,
// stray characters skipped, and where even that fails the text as written.
QByteArray decodedB(QByteArrayView text)
{
    const qsizetype missing = text.size() % 4 ? 4 - text.size() % 4 : 0;
    const QByteArray padded = text.toByteArray() + QByteArray("===").left(missing);
    if (auto bytes = base64Decoded(padded, true))
        return *bytes;
    if (auto bytes = base64Decoded(text, false))
        return *bytes;
    if (auto bytes = base64Decoded(text.toByteArray() + "==", false))
        return *bytes;
    return text.toByteArray();
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text of a Q word: "_" a space, "=XX" a byte, any other "=" as it is.
QByteArray decodedQ(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

struct EncodedWord
{
    qsizetype end = 0;  // past its "?="
    QByteArray charset; // without an RFC 2231 language ("UTF-8*en")
    QByteArray bytes;   // decoded, in that charset
};

bool isWordText(char c)
{
    return c > ' ' && c < 0x7F && c != '?';
}

// "=?charset?B|Q?text?=" starting at at: no blank and no "?" inside.
std::optional<EncodedWord> encodedWordAt(QByteArrayView text, qsizetype at)
{
    if (!text.sliced(at).startsWith("=?"))
        return std::nullopt;
    qsizetype i = at + 2;
    const qsizetype charsetStart = i;
    while (i < text.size() && isWordText(text[i]))
        ++i;
    if (i == charsetStart || i + 2 >= text.size() || text[i] != '?')
        return std::nullopt;
    QByteArray charset = text.sliced(charsetStart, i - charsetStart).toByteArray();
    const char encoding = text[i + 1];
    if (text[i + 2] != '?')
        return std::nullopt;
    const bool b = encoding == 'B' || encoding == 'b';
    const bool q = encoding == 'Q' || encoding == 'q';
    if (!b && !q)
        return std::nullopt;
    i += 3;
    const qsizetype wordStart = i;
    while (i < text.size() && isWordText(text[i]))
        ++i;
    if (i + 1 >= text.size() || text[i] != '?' || text[i + 1] != '=')
        return std::nullopt;
    const QByteArrayView word = text.sliced(wordStart, i - wordStart);
    if (const qsizetype star = charset.indexOf('*'); star >= 0)
        charset.truncate(star);
    return EncodedWord{i + 2, charset, b ? decodedB(word) : decodedQ(word)};
}

bool allBlank(QByteArrayView text)
{
    for (const char c : text) {
        if (!isBlank(c))
            return false;
    }
    return true;
}

// A field's value in pieces: runs of plain text, and groups of encoded
// words that stand together (with nothing but blanks between them) as the
// text they decode to.
struct Piece
{
    bool encoded = false;
    QByteArray plain; // of a plain piece: the bytes as written
    QString text;     // of an encoded group: what it reads
};

QList<Piece> piecesOf(QByteArrayView value)
{
    QList<Piece> pieces;
    // The group being read: text of the finished charsets, and the bytes of
    // the last charset, which the next word in the same charset continues.
    bool inGroup = false;
    QString groupText;
    QByteArray charset;
    QByteArray bytes;
    const auto closeCharset = [&] {
        if (!bytes.isEmpty() || !charset.isEmpty())
            groupText += inCharset(charset, bytes);
        bytes.clear();
        charset.clear();
    };
    const auto closeGroup = [&] {
        if (!inGroup)
            return;
        closeCharset();
        pieces.append(Piece{true, {}, groupText});
        groupText.clear();
        inGroup = false;
    };

    qsizetype plainStart = 0;
    qsizetype i = 0;
    while (i < value.size()) {
        const qsizetype mark = value.indexOf("=?", i);
        if (mark < 0)
            break;
        const std::optional<EncodedWord> word = encodedWordAt(value, mark);
        if (!word) {
            i = mark + 1;
            continue;
        }
        const QByteArrayView between = value.sliced(plainStart, mark - plainStart);
        if (!inGroup || !allBlank(between)) {
            closeGroup();
            if (!between.isEmpty())
                pieces.append(Piece{false, between.toByteArray(), {}});
            inGroup = true;
        }
        // RFC 2047 6.2: the blanks between two encoded words are not text.
        if (!charset.isEmpty() && charset.compare(word->charset, Qt::CaseInsensitive) != 0)
            closeCharset();
        charset = word->charset;
        bytes += word->bytes;
        plainStart = i = word->end;
    }
    closeGroup();
    if (plainStart < value.size())
        pieces.append(Piece{false, value.sliced(plainStart).toByteArray(), {}});
    return pieces;
}

// An unstructured field's value as text: encoded words decoded, raw 8-bit
// text read as UTF-8 or else Windows-1252.
QString decodedText(QByteArrayView value)
{
    QString text;
    for (const Piece &piece : piecesOf(value))
        text += piece.encoded ? piece.text : fromRawBytes(piece.plain);
    return text;
}

// From's value for GMime's address reader, which joins adjacent encoded
// words before decoding them: each group of encoded words read here and
// handed over as one UTF-8 word of what it reads; a NUL, which would end
// GMime's text, as the picture of NUL.
QByteArray forAddressReader(QByteArrayView value)
{
    QByteArray out;
    for (const Piece &piece : piecesOf(value)) {
        if (!piece.encoded) {
            out += piece.plain;
        } else if (!piece.text.isEmpty()) {
            QString text = piece.text;
            text.replace(QChar(0), QChar(0x2400));
            out += "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
        }
    }
    out.replace('\0', QByteArrayView("\xE2\x90\x80")); // U+2400
    return out;
}

// ---- Dates (RFC 5322 3.3, and the obsolete forms of 4.3) ---------------------

struct ReadDate
{
    QDateTime date;
    bool offsetKnown = false;
};

// The zones RFC 5322 4.3 names, and UTC as Python reads it, in minutes.
std::optional<int> namedZone(const QString &name)
{
    static const QList<std::pair<QString, int>> zones{
        {QStringLiteral("UT"), 0},        {QStringLiteral("UTC"), 0},       {QStringLiteral("GMT"), 0},
        {QStringLiteral("Z"), 0},         {QStringLiteral("AST"), -4 * 60}, {QStringLiteral("ADT"), -3 * 60},
        {QStringLiteral("EST"), -5 * 60}, {QStringLiteral("EDT"), -4 * 60}, {QStringLiteral("CST"), -6 * 60},
        {QStringLiteral("CDT"), -5 * 60}, {QStringLiteral("MST"), -7 * 60}, {QStringLiteral("MDT"), -6 * 60},
        {QStringLiteral("PST"), -8 * 60}, {QStringLiteral("PDT"), -7 * 60},
    };
    for (const auto &[zone, minutes] : zones) {
        if (name.compare(zone, Qt::CaseInsensitive) == 0)
            return minutes;
    }
    return std::nullopt;
}

bool allDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

int monthOf(const QString &word)
{
    static const QStringList months{u"jan"_qs, u"feb"_qs, u"mar"_qs, u"apr"_qs, u"may"_qs, u"jun"_qs,
                                    u"jul"_qs, u"aug"_qs, u"sep"_qs, u"oct"_qs, u"nov"_qs, u"dec"_qs};
    if (word.size() < 3)
        return 0;
    for (const QChar c : word) {
        if (!c.isLetter())
            return 0;
    }
    const qsizetype index = months.indexOf(word.left(3).toLower());
    return index < 0 ? 0 : int(index) + 1;
}

// The text without its comments (RFC 5322 3.2.2), each a blank.
QString withoutComments(const QString &text)
{
    QString out;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (depth > 0 && c == u'\\') {
            ++i;
            continue;
        }
        if (c == u'(') {
            ++depth;
        } else if (c == u')' && depth > 0) {
            if (--depth == 0)
                out += u' ';
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

// "[day-of-week,] day month year hour:minute[:second] [zone]", and what
// senders write instead: the month before the day, two- and three-digit
// years (RFC 5322 4.3), "." between the parts of the time, the zone joined
// to the time, a zone by name. A zone given as -0000, missing, or not known
// leaves the offset unknown (RFC 5322 4.3); a numeric one of a day or more
// makes the date unreadable, as it does for Python.
std::optional<ReadDate> readDate(const QString &text)
{
    QStringList words = withoutComments(text).replace(u',', u' ').split(QRegularExpression(u"\\s+"_qs),
                                                                          Qt::SkipEmptyParts);
    if (!words.isEmpty() && !allDigits(words.front()) && monthOf(words.front()) == 0)
        words.removeFirst(); // the day of the week, whatever it says
    if (words.size() < 4)
        return std::nullopt;
    QString day = words[0];
    QString month = words[1];
    if (monthOf(day) != 0)
        std::swap(day, month);
    QString year = words[2];
    QString time = words[3];
    if (time.contains(u':') || time.contains(u'.')) {
        // in order
    } else if (year.contains(u':') || year.contains(u'.')) {
        std::swap(year, time); // "14 Dec 10:02:00 2026"
    }
    QString zone = words.size() > 4 ? words[4] : QString();
    if (const qsizetype sign = time.indexOf(QRegularExpression(u"[+-]"_qs)); sign > 0) {
        zone = time.mid(sign);
        time.truncate(sign);
    }

    const int monthNumber = monthOf(month);
    if (monthNumber == 0 || !allDigits(day) || day.size() > 2 || !allDigits(year) || year.size() > 4)
        return std::nullopt;
    int yearNumber = year.toInt();
    if (year.size() <= 2)
        yearNumber += yearNumber < 50 ? 2000 : 1900;
    else if (year.size() == 3)
        yearNumber += 1900;
    const QDate date(yearNumber, monthNumber, day.toInt());

    const QStringList parts = time.split(time.contains(u':') ? u':' : u'.');
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    for (const QString &part : parts) {
        if (!allDigits(part) || part.size() > 2)
            return std::nullopt;
    }
    // A leap second (RFC 5322 3.3 allows 60) as the second before it.
    const QTime clock(parts[0].toInt(), parts[1].toInt(), parts.size() > 2 ? std::min(parts[2].toInt(), 59) : 0);
    if (!date.isValid() || !clock.isValid())
        return std::nullopt;

    std::optional<int> offsetMinutes;
    if (zone.size() == 5 && (zone[0] == u'+' || zone[0] == u'-') && allDigits(QStringView(zone).sliced(1))) {
        const int minutes = QStringView(zone).sliced(1, 2).toInt() * 60 + QStringView(zone).sliced(3, 2).toInt();
        if (minutes >= 24 * 60)
            return std::nullopt;
        if (zone != u"-0000")
            offsetMinutes = zone[0] == u'-' ? -minutes : minutes;
    } else {
        offsetMinutes = namedZone(zone);
    }
    if (!offsetMinutes)
        return ReadDate{QDateTime(date, clock, Qt::UTC), false};
    return ReadDate{QDateTime(date, clock, Qt::OffsetFromUTC, *offsetMinutes * 60), true};
}

// ---- Showing it -----------------------------------------------------------

// Someone else's text on one line, safe to show (control characters as
// their pictures; see net/ShownText.h).
QString shown(const QString &text)
{
    return shownOnOneLine(text);
}

// The addresses of From as GMime reads and writes them ("Name <address>"),
// or nothing when it finds none.
std::optional<QString> addressesOf(QByteArrayView value)
{
    const QByteArray text = forAddressReader(value);
    GOwned<InternetAddressList> addresses(internet_address_list_parse(parserOptions(), text.constData()));
    if (!addresses || internet_address_list_length(addresses.get()) == 0)
        return std::nullopt;
    const OwnedText written(internet_address_list_to_string(addresses.get(), nullptr, FALSE));
    return QString::fromUtf8(written.get());
}

} // namespace

MessageHeaderSummary summarizeHeader(const QByteArray &header)
{
    using Field = MessageHeaderSummary::Field;
    MessageHeaderSummary summary;
    const QList<RawField> fields = fieldsOf(header);

    if (const RawField *from = firstField(fields, "From")) {
        if (const auto addresses = addressesOf(from->value)) {
            summary.from = shown(*addresses);
            summary.fromState = Field::Present;
        } else {
            summary.from = shown(decodedText(from->value));
            summary.fromState = Field::Broken;
        }
    }
    if (const RawField *subject = firstField(fields, "Subject")) {
        summary.subject = shown(decodedText(subject->value));
        summary.subjectState = Field::Present;
    }
    if (const RawField *date = firstField(fields, "Date")) {
        const QString text = decodedText(date->value);
        summary.dateText = shown(text);
        if (const auto read = readDate(text)) {
            summary.date = read->date;
            summary.dateOffsetKnown = read->offsetKnown;
            summary.dateState = Field::Present;
        } else {
            summary.dateState = Field::Broken;
        }
    }
    return summary;
}

QString isoDateText(const MessageHeaderSummary &summary)
{
    if (summary.dateState != MessageHeaderSummary::Field::Present)
        return {};
    if (!summary.dateOffsetKnown)
        return summary.date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QStringLiteral("-00:00");
    return summary.date.toString(Qt::ISODate);
}

QString headerBlockText(const QByteArray &header)
{
    QString text;
    for (const RawField &field : fieldsOf(header))
        text += shown(QString::fromLatin1(field.name)) + QStringLiteral(": ") + shown(decodedText(field.value)) + u'\n';
    return text;
}
