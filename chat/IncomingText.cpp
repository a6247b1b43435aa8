#include "IncomingText.h"

#include "net/ShownText.h"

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
        } else {
            appendShownCharacter(out, c);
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
