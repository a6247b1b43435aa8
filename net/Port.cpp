/*
 * Checks a typed port's length, then digits, then range.
 */
#include "Port.h"

std::optional<quint16> parsePort(const QString &text, int minimum)
{
    const QString trimmed = text.trimmed();
    // Five characters at most keep toInt from overflowing: 00025 reads as 25, 000025 is refused.
    if (trimmed.isEmpty() || trimmed.size() > 5)
        return std::nullopt;
    for (QChar c : trimmed) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const int value = trimmed.toInt();
    if (value < minimum || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}
