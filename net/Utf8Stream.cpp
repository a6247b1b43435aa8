#include "Utf8Stream.h"

#include <QStringDecoder>

namespace {

// How many bytes a sequence starting with this byte has; 0 for a byte that
// cannot start one (continuation bytes and invalid leads).
int sequenceLength(unsigned char byte)
{
    if (byte < 0x80)
        return 1;
    if (byte >= 0xC2 && byte <= 0xDF)
        return 2;
    if (byte >= 0xE0 && byte <= 0xEF)
        return 3;
    if (byte >= 0xF0 && byte <= 0xF4)
        return 4;
    return 0;
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Where the unfinished sequence at the end of bytes starts, or bytes.size().
qsizetype unfinishedTail(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    // A sequence is at most four bytes, so its lead is among the last four.
    for (qsizetype back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if (isContinuation(byte))
            continue;
        const int length = sequenceLength(byte);
        return (length > back) ? size - back : size;
    }
    return size;
}

} // namespace

QString Utf8Stream::decode(const QByteArray &piece)
{
    QByteArray bytes = m_pending + piece;
    const qsizetype cut = unfinishedTail(bytes);
    m_pending = bytes.mid(cut);
    bytes.truncate(cut);
    return decodeUtf8(bytes);
}

QString decodeUtf8(QByteArrayView bytes)
{
    // QString::fromUtf8 drops a byte order mark at the start of its input:
    // a U+FEFF that happens to open a piece would vanish, where the same
    // character inside a piece stays.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}
