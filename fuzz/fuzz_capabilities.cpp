// What a server offers, as it sends it: an EHLO reply (RFC 5321) or a CAPA
// response (RFC 2449), in any pieces. The readers must never crash, offer
// nothing on a refusal, and the CAPA framing must take a response only
// once it is whole, never more than the buffer holds.

#include "FuzzInput.h"

#include "pop3/Pop3Capabilities.h"
#include "smtp/SmtpExtensions.h"
#include "smtp/SmtpReply.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray buffer, whole;
    for (const QByteArray &piece : piecesOf(data, size)) {
        whole += piece;
        buffer += piece;
        // EHLO: every complete reply read as an offer.
        while (const qsizetype length = completeSmtpReplyLength(buffer)) {
            const QByteArray reply = buffer.left(length);
            buffer.remove(0, length);
            const EhloOffer offer = readEhloReply(reply);
            if (!reply.startsWith("250"))
                FUZZ_CHECK(!offer.startTls && !offer.offersAuth() && offer.keywords.isEmpty());
            FUZZ_CHECK(offer.startTls == offer.keywords.contains(QStringLiteral("STARTTLS")));
        }
    }
    // CAPA: the framing on growing prefixes of the whole input. Once a
    // response is complete, more bytes after it never change where it ends.
    qsizetype first = 0;
    for (qsizetype end = 0; end <= whole.size(); end += 1 + end / 8) {
        const QByteArray prefix = whole.left(end);
        const qsizetype length = completeCapaResponseLength(prefix);
        FUZZ_CHECK(length >= 0 && length <= prefix.size());
        if (first > 0)
            FUZZ_CHECK(length == first);
        if (length == 0)
            continue;
        first = length;
        FUZZ_CHECK(prefix.at(length - 1) == '\n');
        const Pop3Capabilities offered = readCapaResponse(prefix.left(length));
        if (!prefix.toUpper().startsWith("+OK"))
            FUZZ_CHECK(!offered.stls && offered.names.isEmpty());
    }
    return 0;
}
