/*
 * Encodes text as UTF-8, ends it with a newline and flushes at once, even into a pipe.
 */
#include "Say.h"

#include "net/ShownText.h"

#include <QByteArray>

void say(FILE *stream, const QString &text)
{
    const QByteArray bytes = (stream == stderr ? shownOnOneLine(text) : text).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
