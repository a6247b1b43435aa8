// What an IMAP server sends, in any pieces: the framer must neither lose
// nor invent a byte and never hold more than its bounds; the parser and the
// dialogue must take anything without crashing, and the password must never
// reach a log line.

#include "FuzzInput.h"

#include "imap/ImapDialogue.h"
#include "imap/ImapJobs.h"
#include "imap/ImapResponse.h"

#include <cstdio>
#include <cstdlib>

namespace {

int depthOf(const std::vector<ImapValue> &values)
{
    int deepest = 0;
    for (const ImapValue &value : values) {
        if (value.kind == ImapValue::Kind::List)
            deepest = std::max(deepest, 1 + depthOf(value.items));
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> pieces = piecesOf(data, size);
    QByteArray whole, buffer, rebuilt;
    ImapKnown known;
    known.user = QStringLiteral("alice");
    known.password = QStringLiteral("pw-\u00e4-secret");
    known.startTlsWanted = size % 2 == 0;
    known.plainLoginAllowed = size % 3 == 0;
    known.awaitedTag = "A1";
    known.nextTag = 2;
    for (const QByteArray &piece : pieces) {
        whole += piece;
        buffer += piece;
        while (true) {
            const qsizetype length = imapResponseLength(buffer);
            FUZZ_CHECK(length >= 0 && length <= buffer.size());
            if (length == 0)
                break;
            const QByteArray response = buffer.left(length);
            buffer.remove(0, length);
            rebuilt += response;
            // A response ends with a line's end, and holds no line end
            // outside the literals it announced.
            FUZZ_CHECK(response.endsWith('\n'));

            const ImapResponse parsed = parseImapResponse(response);
            FUZZ_CHECK(depthOf(parsed.data) <= ImapLimits::maxDepth);
            FUZZ_CHECK(depthOf(parsed.codeData) <= ImapLimits::maxDepth + 1);
            if (parsed.ok() && parsed.kind == ImapResponse::Kind::Tagged)
                FUZZ_CHECK(parsed.status == "OK" || parsed.status == "NO" || parsed.status == "BAD");
            if (const auto fetched = imapFetched(parsed))
                FUZZ_CHECK(fetched->sequence >= 1 && (!fetched->uid || *fetched->uid > 0));
            imapStatusCounts(parsed);
            imapUidValidity(parsed);

            for (int state = int(ImapState::Greeting); state <= int(ImapState::Logout); ++state) {
                const ImapMove move = imapMove(ImapState(state), parsed, known);
                FUZZ_CHECK(!move.logged.contains("secret"));
                // Never a command that changes the mailbox.
                for (const char *word : {"SELECT", "STORE", "EXPUNGE", "COPY", "MOVE", "APPEND"})
                    FUZZ_CHECK(!move.send.contains(word));
                if (move.next != ImapState::Done)
                    known = move.known;
            }
        }
    }
    FUZZ_CHECK(rebuilt + buffer == whole);
    return 0;
}
