// What an SMTP server sends, in any pieces: framing must neither lose nor
// invent a byte, every reply taken must be complete, and the overlong guard
// must hold exactly when no reply can be taken.

#include "FuzzInput.h"

#include "smtp/SmtpReply.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> pieces = piecesOf(data, size);
    QByteArray whole, buffer, rebuilt;
    for (const QByteArray &piece : pieces) {
        whole += piece;
        buffer += piece;
        while (completeSmtpReplyLength(buffer) > 0) {
            const QByteArray reply = takeSmtpReply(buffer);
            FUZZ_CHECK(!reply.isEmpty());
            FUZZ_CHECK(reply.endsWith('\n'));
            // Only the last line may go without a hyphen after its code.
            const QList<QByteArray> lines = reply.left(reply.size() - 1).split('\n');
            const QByteArray last = lines.back();
            FUZZ_CHECK(!(last.size() >= 4 && last[3] == '-'));
            FUZZ_CHECK(smtpReplyCode(reply) == reply.left(3));
            rebuilt += reply;
        }
        FUZZ_CHECK(smtpReplyOverlong(buffer) == (buffer.size() > SmtpMaxReplyLength));
    }
    FUZZ_CHECK(rebuilt + buffer == whole);
    return 0;
}
