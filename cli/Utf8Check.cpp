/*
 * Walks the bytes once, one sequence at a time. The lead byte fixes the length and the range of
 * the second byte; then the continuation bytes are checked. A fault in a later byte, or data that
 * ends too soon, is reported at the lead byte, and empty input gives -1.
 */
#include "Utf8Check.h"

#include <cstring>

qsizetype firstBadUtf8Byte(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const auto lead = uchar(data[i]);
        int length = 0;
        // Only the second byte's range ever narrows: E0 80 would be overlong, ED A0 a surrogate,
        // F4 90 past U+10FFFF.
        uchar low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            ++i;
            // A body is mostly ASCII: eight bytes at a time while no byte
            // of them has its high bit set.
            while (size - i >= 8) {
                quint64 word;
                // Copying avoids a misaligned read, as i can be any offset.
                std::memcpy(&word, data + i, 8);
                if (word & 0x8080808080808080ULL)
                    break;
                i += 8;
            }
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        for (int k = 1; k < length; ++k) {
            if (i + k >= size)
                return i;
            const auto next = uchar(data[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return i;
        }
        i += length;
    }
    return -1;
}
