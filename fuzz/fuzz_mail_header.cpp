// What a hostile server or sender puts in a header, and in the lines of
// UIDL, LIST and TOP: GMime's reading must never hand on a character that
// acts rather than shows, a field it calls missing must be empty, and the
// line readers must accept only what they can prove.

#include "FuzzInput.h"

#include "pop3/MessageHeader.h"
#include "pop3/Pop3Listing.h"

#include <cstdio>
#include <cstdlib>

namespace {

// No control character but the block's own line breaks, no C1 control.
bool showsOnly(const QString &text, bool lineBreaksAllowed)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' && lineBreaksAllowed)
            continue;
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));

    using Field = MessageHeaderSummary::Field;
    const MessageHeaderSummary summary = summarizeHeader(input);
    FUZZ_CHECK(showsOnly(summary.from, false));
    FUZZ_CHECK(showsOnly(summary.subject, false));
    FUZZ_CHECK(showsOnly(summary.dateText, false));
    if (summary.fromState == Field::Missing)
        FUZZ_CHECK(summary.from.isEmpty());
    if (summary.subjectState == Field::Missing)
        FUZZ_CHECK(summary.subject.isEmpty());
    FUZZ_CHECK(summary.date.isValid() == (summary.dateState == Field::Present));
    FUZZ_CHECK(isoDateText(summary).isEmpty() == (summary.dateState != Field::Present));
    FUZZ_CHECK(showsOnly(headerBlockText(input), true));

    // The same bytes as the lines of a multi-line answer.
    HeaderCollector collector(1024);
    for (const QByteArray &line : input.split('\n')) {
        const QByteArray unstuffed = unstuffedLine(line);
        FUZZ_CHECK(unstuffed.size() >= line.size() - 1);
        // A long line as the connection hands it over: its beginning only.
        if (unstuffed.size() > 300)
            collector.addCutLine(unstuffed.left(300), unstuffed.size() + 2);
        else
            collector.addLine(unstuffed);
        FUZZ_CHECK(collector.header().size() <= HeaderCollector::mostKept(1024));
        FUZZ_CHECK(collector.header().isEmpty() || collector.header().endsWith("\r\n"));
        if (const auto uidl = readUidlLine(line)) {
            FUZZ_CHECK(uidl->message >= 1);
            FUZZ_CHECK(!uidl->uid.isEmpty() && uidl->uid.size() <= 70);
            for (const QChar c : uidl->uid)
                FUZZ_CHECK(c.unicode() >= 0x21 && c.unicode() <= 0x7E);
        }
        if (const auto list = readListLine(line))
            FUZZ_CHECK(list->message >= 1 && list->size >= 0);
    }
    FUZZ_CHECK(collector.headerBytes() >= collector.header().size());
    return 0;
}
