/*
 * Reads the lines of UIDL and LIST answers and collects the header of one message within a bound.
 * The two line readers split a line with words, check numbers with wholeNumber and return nothing
 * for a line they cannot read, which leaves counting it to the caller. HeaderCollector takes
 * unstuffed lines until the blank one; add keeps them in full up to the bound and then passes only
 * chosen fields to keepPastBound. Its state is never reset, so each message needs a collector of
 * its own.
 */
#include "Pop3Listing.h"

#include <QList>

namespace {

// A whole number of digits only, at most 2^53 (as STAT's numbers).
std::optional<qint64> wholeNumber(QByteArrayView digits)
{
    // 2^53 has 16 digits, so no accepted number is longer, and 16 digits cannot overflow qint64 in
    // the loop below. Leading zeros count towards the 16.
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
    // The views point into the caller's line and hold only as long as it does.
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
        // Bytes from 0x80 up are refused whether char is signed (then below 0x21) or not (then
        // above 0x7E).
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
    // A size of 0 is accepted, a message number of 0 is not.
    if (!message || *message < 1 || !size)
        return std::nullopt;
    return ListLine{*message, *size};
}

namespace {

// Which of From (1), Subject (2) and Date (4) the line starts, if any.
unsigned summaryFieldOf(QByteArrayView line)
{
    static const std::pair<QByteArrayView, unsigned> names[] = {{"from", 1}, {"subject", 2}, {"date", 4}};
    for (const auto &[name, bit] : names) {
        // The line must be longer than the name, to leave room for the colon. "Subject : x"
        // matches, as blanks before the colon are skipped; "Subjects: x" does not.
        if (line.size() <= name.size() || line.first(name.size()).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        qsizetype i = name.size();
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i < line.size() && line[i] == ':')
            return bit;
    }
    return 0;
}

} // namespace

void HeaderCollector::addLine(const QByteArray &line)
{
    add(line, line.size() + 2);
}

void HeaderCollector::addCutLine(const QByteArray &start, qint64 wholeBytes)
{
    // Without this test a long body line after the header's end would mark the header as
    // truncated.
    if (m_ended)
        return;
    m_truncated = true;
    add(start, wholeBytes);
}

void HeaderCollector::add(const QByteArray &line, qint64 wholeBytes)
{
    if (m_ended)
        return;
    if (line.isEmpty()) {
        m_ended = true;
        return;
    }
    m_headerBytes += wholeBytes;
    const bool continuation = line.front() == ' ' || line.front() == '\t';
    const unsigned field = continuation ? 0 : summaryFieldOf(line);
    if (!m_pastBound) {
        // The 2 is for the CRLF. With a bound of 100 and 90 bytes kept, room is 8: a line of 20
        // keeps its first 8 bytes, and the header ends at exactly 100.
        const qsizetype room = m_maxKept - m_header.size() - 2;
        if (line.size() > room) {
            // The line that crosses the bound: its beginning, where any fits.
            m_truncated = true;
            m_pastBound = true;
            if (room <= 0)
                return;
            m_header.append(QByteArrayView(line).first(room));
            m_header += "\r\n";
        } else {
            m_header += line;
            m_header += "\r\n";
        }
        m_fieldsSeen |= field;
        return;
    }
    if (!continuation) {
        // Decided at a field's first line and left alone by its continuation lines, so a folded
        // Subject is kept or skipped as one.
        m_keepingField = field != 0 && (m_fieldsSeen & field) == 0;
        m_fieldsSeen |= field;
        m_fieldKept = 0;
    }
    if (m_keepingField)
        keepPastBound(line);
}

void HeaderCollector::keepPastBound(const QByteArray &line)
{
    // With the default bound of 65536 each field may take 8192 bytes here, line ends included.
    const qsizetype room = fieldBound(m_maxKept) - m_fieldKept - 2;
    if (room <= 0)
        return;
    const qsizetype kept = std::min(room, line.size());
    m_header.append(QByteArrayView(line).first(kept));
    m_header += "\r\n";
    // A line cut here ends what is kept of the field.
    m_fieldKept = kept < line.size() ? fieldBound(m_maxKept) : m_fieldKept + kept + 2;
}
