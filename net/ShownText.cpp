#include "ShownText.h"

#include <QRegularExpression>

namespace {

// The text layout treats these non-characters as frame marks and breaks a
// paragraph on them; nobody means them in text.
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

void appendShownCharacter(QString &out, char16_t c)
{
    if (c == u'\n' || c == u'\t') {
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

QString shownOnOneLine(QString text)
{
    static const QRegularExpression fold(QStringLiteral("\\r?\\n(?=[ \\t])"));
    text.remove(fold);
    QString out;
    out.reserve(text.size());
    for (const QChar c : std::as_const(text)) {
        if (c == u'\r' || c == u'\n' || c == u'\t')
            out += u' ';
        else
            appendShownCharacter(out, c.unicode());
    }
    out = out.trimmed();
    for (QChar &c : out) {
        if (c.unicode() >= 0x80 && c.unicode() <= 0x9F)
            c = QChar(QChar::ReplacementCharacter);
    }
    return out;
}
