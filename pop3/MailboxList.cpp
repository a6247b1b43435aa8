/*
 * Splits one byte block at the UIDL's length; headerRead decides whether the tail reads as header
 * or refusal. Each setter rebuilds the block around the part it keeps, so UIDL and tail may be set
 * in either order.
 */
#include "MailboxList.h"

#include <limits>

QString ListedMessage::uidl() const
{
    return QString::fromLatin1(QByteArrayView(m_kept).first(m_uidlLength));
}

QByteArray ListedMessage::header() const
{
    return headerRead ? m_kept.sliced(m_uidlLength) : QByteArray();
}

QString ListedMessage::topRefusal() const
{
    // Also empty when neither tail was ever set.
    return headerRead ? QString() : QString::fromUtf8(QByteArrayView(m_kept).sliced(m_uidlLength));
}

MessageHeaderSummary ListedMessage::summary() const
{
    if (!headerRead)
        return {};
    return summarizeHeader(header());
}

namespace {

// Exactly as large as the two: thousands are kept at once.
QByteArray joined(QByteArrayView first, QByteArrayView second)
{
    QByteArray out;
    out.reserve(first.size() + second.size());
    out.append(first).append(second);
    return out;
}

} // namespace

void ListedMessage::setUidl(const QString &uidl)
{
    // The length must fit a quint8: 300 bytes would be stored as 44.
    const QByteArray bytes = uidl.toLatin1().left(std::numeric_limits<quint8>::max());
    // Cuts at the old length, so m_uidlLength changes only afterwards.
    m_kept = joined(bytes, QByteArrayView(m_kept).sliced(m_uidlLength));
    m_uidlLength = quint8(bytes.size());
}

void ListedMessage::setHeader(const QByteArray &header)
{
    // Replaces an earlier refusal too; headerBytes and headerTruncated stay the caller's to set.
    m_kept = joined(QByteArrayView(m_kept).first(m_uidlLength), header);
    headerRead = true;
}

void ListedMessage::setTopRefusal(const QString &line)
{
    m_kept = joined(QByteArrayView(m_kept).first(m_uidlLength), line.toUtf8());
    headerRead = false;
}
