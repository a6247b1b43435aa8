#include "Pop3Listing.h"

#include <QList>

namespace {

// A whole number of digits only, at most 2^53 (as STAT's numbers).
std::optional<qint64> wholeNumber(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > 16)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > (qint64(1) << 53))
        return std::nullopt;
    return value;
}

// The line split at runs of blanks, leading and trailing ones dropped.
QList<QByteArrayView> words(QByteArrayView line)
{
    QList<QByteArrayView> out;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const qsizetype start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            out << line.sliced(start, i - start);
    }
    return out;
}

} // namespace

QByteArray unstuffedLine(const QByteArray &line)
{
    return line.startsWith('.') ? line.mid(1) : line;
}

std::optional<UidlLine> readUidlLine(const QByteArray &line)
{
    const QList<QByteArrayView> parts = words(line);
    if (parts.size() != 2)
        return std::nullopt;
    const auto message = wholeNumber(parts[0]);
    if (!message || *message < 1)
        return std::nullopt;
    const QByteArrayView uid = parts[1];
    if (uid.size() > 70)
        return std::nullopt;
    for (const char c : uid) {
        if (c < 0x21 || c > 0x7E)
            return std::nullopt;
    }
    return UidlLine{*message, QString::fromLatin1(uid)};
}

std::optional<ListLine> readListLine(const QByteArray &line)
{
    const QList<QByteArrayView> parts = words(line);
    if (parts.size() < 2)
        return std::nullopt;
    const auto message = wholeNumber(parts[0]);
    const auto size = wholeNumber(parts[1]);
    if (!message || *message < 1 || !size)
        return std::nullopt;
    return ListLine{*message, *size};
}

void HeaderCollector::addLine(const QByteArray &line)
{
    if (m_ended)
        return;
    if (line.isEmpty()) {
        m_ended = true;
        return;
    }
    const qsizetype length = line.size() + 2;
    m_headerBytes += length;
    if (m_truncated || m_header.size() + length > m_maxKept) {
        m_truncated = true;
        return;
    }
    m_header += line;
    m_header += "\r\n";
}
