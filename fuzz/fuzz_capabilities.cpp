// What a server offers, as it sends it: an EHLO reply (RFC 5321) or a CAPA
// response (RFC 2449), in any pieces. The readers must never crash, offer
// nothing on a refusal, and a CAPA list must offer only what its lines name.

#include "FuzzInput.h"

#include "pop3/Pop3Capabilities.h"
#include "pop3/Pop3Protocol.h"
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
    // CAPA: framed as the check's session frames it, a line at a time up to
    // the "." line; what is offered is read from the lines alone.
    QByteArray rest = whole;
    QList<QByteArray> lines;
    bool listing = false;
    while (const qsizetype length = pop3ReplyLength(rest)) {
        const QByteArray line = rest.left(length - 2);
        rest.remove(0, length);
        FUZZ_CHECK(!line.contains("\r\n"));
        if (!listing) {
            listing = line.toUpper().startsWith("+OK");
            continue;
        }
        if (line == ".")
            break;
        lines << line;
    }
    const Pop3Capabilities offered = readCapabilities(lines);
    FUZZ_CHECK(offered.stls == offered.names.contains(QStringLiteral("STLS")));
    FUZZ_CHECK(offered.pipelining == offered.names.contains(QStringLiteral("PIPELINING")));
    FUZZ_CHECK(offered.names.size() <= lines.size());
    if (!whole.toUpper().startsWith("+OK"))
        FUZZ_CHECK(!readCapaResponse(whole).stls && readCapaResponse(whole).names.isEmpty());
    return 0;
}
