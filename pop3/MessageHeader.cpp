// GMime's headers come first: GLib's D-Bus declarations have members named
// "signals", which Qt defines as a keyword.
#include <gmime/gmime.h>

#include "MessageHeader.h"

#include "chat/IncomingText.h"

#include <memory>
#include <mutex>

namespace {

struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T>
using GOwned = std::unique_ptr<T, GObjectUnref>;

struct GFree
{
    void operator()(gpointer memory) const { g_free(memory); }
};
using OwnedText = std::unique_ptr<char, GFree>;

GMimeParserOptions *parserOptions()
{
    static GMimeParserOptions *options = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        g_mime_init();
        options = g_mime_parser_options_new();
        // Senders put encoded words inside words and quoted strings, which
        // RFC 2047 5 forbids but every mail program reads.
        g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
        // Raw 8-bit text with no charset named: UTF-8 where it is valid,
        // else the Western Windows charset, which gives every byte a character.
        static const char *fallback[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(options, fallback);
    });
    return options;
}

// The header block as a message GMime can parse: the block and an empty body.
GOwned<GMimeMessage> parseHeader(const QByteArray &header)
{
    QByteArray bytes = header;
    if (!bytes.endsWith('\n'))
        bytes += "\r\n";
    bytes += "\r\n";
    GOwned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
    GOwned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    return GOwned<GMimeMessage>(g_mime_parser_construct_message(parser.get(), parserOptions()));
}

QString fromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

QString shown(const char *text)
{
    return shownOnOneLine(fromUtf8(text));
}

GMimeHeader *findHeader(GMimeMessage *message, const char *name)
{
    return g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), name);
}

QDateTime toQDateTime(GDateTime *date)
{
    const qint64 seconds = g_date_time_to_unix(date);
    const int offset = int(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND);
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::OffsetFromUTC, offset);
}

} // namespace

MessageHeaderSummary summarizeHeader(const QByteArray &header)
{
    MessageHeaderSummary summary;
    const GOwned<GMimeMessage> message = parseHeader(header);
    if (!message)
        return summary;

    if (GMimeHeader *from = findHeader(message.get(), "From")) {
        InternetAddressList *addresses = g_mime_message_get_from(message.get());
        if (addresses && internet_address_list_length(addresses) > 0) {
            const OwnedText text(internet_address_list_to_string(addresses, nullptr, FALSE));
            summary.from = shown(text.get());
            summary.fromState = MessageHeaderSummary::Field::Present;
        } else {
            summary.from = shown(g_mime_header_get_value(from));
            summary.fromState = MessageHeaderSummary::Field::Broken;
        }
    }
    if (findHeader(message.get(), "Subject")) {
        summary.subject = shown(g_mime_message_get_subject(message.get()));
        summary.subjectState = MessageHeaderSummary::Field::Present;
    }
    if (GMimeHeader *date = findHeader(message.get(), "Date")) {
        summary.dateText = shown(g_mime_header_get_value(date));
        GDateTime *parsed = g_mime_message_get_date(message.get());
        if (parsed) {
            summary.date = toQDateTime(parsed);
            summary.dateState = MessageHeaderSummary::Field::Present;
        } else {
            summary.dateState = MessageHeaderSummary::Field::Broken;
        }
    }
    return summary;
}

QString headerBlockText(const QByteArray &header)
{
    const GOwned<GMimeMessage> message = parseHeader(header);
    if (!message)
        return {};
    GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
    QString text;
    const int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader *field = g_mime_header_list_get_header_at(headers, i);
        text += shown(g_mime_header_get_name(field)) + QStringLiteral(": ")
              + shown(g_mime_header_get_value(field)) + u'\n';
    }
    return text;
}
