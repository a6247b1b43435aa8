#include "IncomingText.h"

#include <QRegularExpression>

namespace {

// The text layout treats these non-characters as frame marks and breaks a
// paragraph on them; nobody means them in chat text.
constexpr char16_t kBeginningOfFrame = 0xFDD0;
constexpr char16_t kEndOfFrame = 0xFDD1;

// Characters that change the order or the look of what follows without
// showing themselves: the directional embeddings, overrides and isolates
// (a peer could make a line read backwards, or hide part of it behind what
// we wrote), the zero width space and the byte order mark. They have no
// pictures of their own, so they are named.
bool isHiddenFormatting(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200B || c == 0xFEFF;
}

void appendMarker(QString &out, char16_t c)
{
    out += QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString shapeIncomingText(QStringView piece, bool &endedWithCr)
{
    QString out;
    out.reserve(piece.size());
    qsizetype i = 0;
    if (endedWithCr && !piece.isEmpty() && piece.front() == u'\n')
        i = 1; // the LF of a CR LF that arrived in two pieces
    for (; i < piece.size(); ++i) {
        const char16_t c = piece[i].unicode();
        if (c == u'\r') {
            out += u'\n';
            if (i + 1 < piece.size() && piece[i + 1] == u'\n')
                ++i;
        } else if (c == u'\n' || c == u'\t') {
            out += QChar(c);
        } else if (c < 0x20) {
            out += QChar(char16_t(0x2400 + c));
        } else if (c == 0x7F) {
            out += QChar(char16_t(0x2421));
        } else if (isHiddenFormatting(c)) {
            appendMarker(out, c);
        } else if (c == kBeginningOfFrame || c == kEndOfFrame) {
            out += QChar(QChar::ReplacementCharacter);
        } else {
            out += QChar(c);
        }
    }
    if (!piece.isEmpty())
        endedWithCr = piece.back() == u'\r';
    return out;
}

QString shapeIncomingTail(QStringView piece, bool &endedWithCr, qsizetype keep, bool *cut)
{
    keep = qMax<qsizetype>(0, keep);
    // Shaping turns one or two characters (CR LF) into at least one (a
    // named invisible character into several), so the last
    // 2 * keep characters make at least keep; one more lets an LF at the
    // front be the second half of a CR LF whose CR is cut off: shaped
    // alone it adds a break, but only in front of the kept end.
    const qsizetype enough = 2 * keep + 1;
    QString shaped;
    if (piece.size() <= enough) {
        shaped = shapeIncomingText(piece, endedWithCr);
    } else {
        bool ignored = false;
        shaped = shapeIncomingText(piece.last(enough), ignored);
        endedWithCr = piece.back() == u'\r';
    }
    if (cut)
        *cut = shaped.size() > keep;
    if (shaped.size() > keep)
        shaped = shaped.right(keep);
    return shaped;
}

qsizetype shownTailStart(QByteArrayView bytes, qsizetype keep)
{
    // Four bytes a character, and some to spare: up to three continuation
    // bytes of a cut character are skipped, up to three at the end may be
    // held back unfinished, and an LF whose CR is cut off adds a break. With
    // them the shaped tail is always longer than keep, so a reader can tell
    // that the beginning was left off.
    const qsizetype enough = 4 * qMax<qsizetype>(0, keep) + 16;
    if (bytes.size() <= enough)
        return 0;
    qsizetype from = bytes.size() - enough;
    for (int i = 0; i < 3 && (quint8(bytes[from]) & 0xC0) == 0x80; ++i)
        ++from;
    return from;
}

QString shapeIncomingText(QStringView text)
{
    bool endedWithCr = false;
    return shapeIncomingText(text, endedWithCr);
}

QString shownOnOneLine(QString text)
{
    static const QRegularExpression fold(QStringLiteral("\\r?\\n(?=[ \\t])"));
    text.remove(fold);
    for (QChar &c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\t')
            c = u' ';
    }
    text = shapeIncomingText(text).trimmed();
    for (QChar &c : text) {
        if (c.unicode() >= 0x80 && c.unicode() <= 0x9F)
            c = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

QString breakLongLines(const QString &text, qsizetype maxLength)
{
    if (maxLength < 2 || text.size() <= maxLength)
        return text;
    QString out;
    out.reserve(text.size() + text.size() / maxLength + 1);
    qsizetype lineLength = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n') {
            lineLength = 0;
        } else if (lineLength >= maxLength && !c.isLowSurrogate()) {
            out += u'\n';
            lineLength = 0;
        }
        out += c;
        if (c != u'\n')
            ++lineLength;
    }
    return out;
}
