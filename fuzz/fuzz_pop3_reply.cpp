// What a POP3 server sends, in any pieces: framing must neither lose nor
// invent a byte, and the STAT reading must accept only what it can prove.

#include "FuzzInput.h"

#include "pop3/Pop3Protocol.h"

#include <QStringList>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> pieces = piecesOf(data, size);
    QByteArray whole, buffer, rebuilt;
    for (const QByteArray &piece : pieces) {
        whole += piece;
        buffer += piece;
        while (true) {
            // A reply ends at its first CR LF, and only there.
            const qsizetype length = pop3ReplyLength(buffer);
            if (length == 0) {
                FUZZ_CHECK(!buffer.contains("\r\n"));
                break;
            }
            const QByteArray line = buffer.left(length - 2);
            buffer.remove(0, length);
            FUZZ_CHECK(!line.contains("\r\n"));
            rebuilt += line + "\r\n";

            const QString text = QString::fromUtf8(line);
            // Only a refusal can be a refusal of a plaintext login.
            if (refusesPlaintextLogin(text))
                FUZZ_CHECK(pop3ReplyStatus(text) == Pop3Status::Refused);
            if (const auto stat = readStatReply(text)) {
                FUZZ_CHECK(stat->messageCount >= 0 && stat->mailboxSize >= 0);
                // The status is judged before STAT is read; the numbers
                // must stand right after it, digits only.
                const QStringList tokens = text.mid(4).split(u' ');
                FUZZ_CHECK(tokens.size() >= 2);
                bool countOk = false, sizeOk = false;
                FUZZ_CHECK(tokens[0].toLongLong(&countOk) == stat->messageCount && countOk);
                FUZZ_CHECK(tokens[1].toLongLong(&sizeOk) == stat->mailboxSize && sizeOk);
                for (const QString &token : {tokens[0], tokens[1]})
                    for (QChar c : token)
                        FUZZ_CHECK(c >= u'0' && c <= u'9');
            }
        }
    }
    FUZZ_CHECK(rebuilt + buffer == whole);
    return 0;
}
