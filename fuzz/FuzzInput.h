#pragma once

// Splits a fuzzer's input into pieces: the first byte seeds where the cuts
// fall, so the fuzzer explores both the content and how it arrives.

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

inline QList<QByteArray> piecesOf(const uint8_t *data, size_t size)
{
    QList<QByteArray> pieces;
    if (size == 0)
        return pieces;
    uint32_t seed = data[0] | 1u;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    qsizetype at = 0;
    while (at < body.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = 1 + qsizetype((seed >> 16) % 17);
        pieces << body.mid(at, length);
        at += length;
    }
    return pieces;
}

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            abort();                                                                           \
        }                                                                                      \
    } while (0)
