// What a chat peer sends, in any pieces: decoded and shaped for the
// transcript. Shaping piece by piece must give what shaping the whole gives,
// nothing but line breaks and tabs may stay as control characters, no
// directional control or invisible character may stay at all, and
// breaking long lines must only add line breaks. Of a large arrival, decoding
// and shaping only the tail must give the end of the whole.

#include "FuzzInput.h"

#include "chat/IncomingText.h"

#include "net/Utf8Stream.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> pieces = piecesOf(data, size);
    QByteArray whole;
    for (const QByteArray &piece : pieces)
        whole += piece;

    // Decoding in pieces loses and invents nothing.
    Utf8Stream stream;
    QString decodedInPieces, shapedInPieces;
    bool endedWithCr = false;
    for (const QByteArray &piece : pieces) {
        const QString text = stream.decode(piece);
        decodedInPieces += text;
        shapedInPieces += shapeIncomingText(text, endedWithCr);
    }
    const QString decodedWhole = decodeUtf8(whole);
    FUZZ_CHECK(decodedInPieces + decodeUtf8(stream.pending()) == decodedWhole);
    FUZZ_CHECK(stream.pending().size() < 4);

    bool wholeEndedWithCr = false;
    const QString shapedWhole = shapeIncomingText(decodedWhole, wholeEndedWithCr);
    if (stream.pending().isEmpty())
        FUZZ_CHECK(shapedInPieces == shapedWhole);

    for (QChar c : shapedWhole) {
        const char16_t u = c.unicode();
        FUZZ_CHECK(u == u'\n' || u == u'\t' || u >= 0x20);
        // Nothing that reorders or hides text reaches the transcript.
        FUZZ_CHECK(!(u >= 0x202A && u <= 0x202E) && !(u >= 0x2066 && u <= 0x2069) && u != 0x200B && u != 0xFEFF);
    }
    FUZZ_CHECK(!shapedWhole.contains(u'\r'));

    {
        const qsizetype keep = qsizetype(size % 23);
        Utf8Stream all, part;
        bool allEndedWithCr = false, partEndedWithCr = false, cut = false;
        const QString allShaped = shapeIncomingText(all.decode(whole), allEndedWithCr);
        const qsizetype from = shownTailStart(whole, keep);
        const QString tail = shapeIncomingTail(part.decode(whole.sliced(from)), partEndedWithCr, keep, &cut);
        FUZZ_CHECK(tail == allShaped.right(keep));
        FUZZ_CHECK(partEndedWithCr == allEndedWithCr);
        FUZZ_CHECK(cut == (allShaped.size() > keep));
        FUZZ_CHECK(from == 0 || cut);
    }

    const qsizetype limit = 2 + qsizetype(size % 40);
    const QString broken = breakLongLines(shapedWhole, limit);
    QString withoutAddedBreaks = broken;
    FUZZ_CHECK(broken.size() >= shapedWhole.size());
    for (const QString &line : broken.split(u'\n')) {
        // A surrogate pair is never cut, so a line may run one over.
        FUZZ_CHECK(line.size() <= limit + 1);
        // Decoded text holds no lone surrogates, so a line that starts or
        // ends with one was cut inside a pair.
        if (!line.isEmpty()) {
            FUZZ_CHECK(!line.front().isLowSurrogate());
            FUZZ_CHECK(!line.back().isHighSurrogate());
        }
    }
    withoutAddedBreaks.remove(u'\n');
    QString original = shapedWhole;
    original.remove(u'\n');
    FUZZ_CHECK(withoutAddedBreaks == original);
    return 0;
}
