/*
 * Decodes in a single pass that copies plain bytes and lets each '=' consume what belongs to it.
 */
#include "QuotedPrintable.h"

QByteArray quotedPrintableBytes(QByteArrayView encoded, QByteArrayView lineBreak)
{
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded.at(i) != '=') {
            bytes += encoded.at(i);
        } else if (encoded.sliced(i + 1).startsWith(lineBreak)) {
            // Skips the break, and the loop's ++i steps past the '=' itself.
            i += lineBreak.size();
        } else {
            bool ok = false;
            // Keeps the slice inside the text; a final '=' leaves no digits, so toInt() fails and
            // a NUL is added.
            const qsizetype digits = qMin<qsizetype>(2, encoded.size() - i - 1);
            const int byte = encoded.sliced(i + 1, digits).toByteArray().toInt(&ok, 16);
            bytes += ok ? char(byte) : '\0';
            i += 2;
        }
    }
    return bytes;
}

QString quotedPrintableText(QByteArrayView encoded, QByteArrayView lineBreak)
{
    return QString::fromUtf8(quotedPrintableBytes(encoded, lineBreak));
}
