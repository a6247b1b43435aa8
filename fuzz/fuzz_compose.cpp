// Whatever a person types into the Send Email fields: either the fields are
// refused before anything is sent, or the message data is sound. It ends in
// exactly one CR LF "." CR LF, no earlier line is a lone ".", no bare CR or
// LF reaches the wire, no field adds a header line, each envelope command
// is one line with no control character and a non-empty path, and the
// encoded body stays within 76 characters a line and decodes to the body
// as typed.

#include "FuzzInput.h"

#include "smtp/SmtpCompose.h"

#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

bool noBareLineBreaks(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n'))
            return false;
        if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r'))
            return false;
    }
    return true;
}

// Quoted-printable decoding (RFC 2045 6.7): soft line breaks dropped,
// "=XX" as its byte.
QByteArray quotedPrintableDecoded(const QByteArray &text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            bytes += text[i];
        } else if (text.mid(i + 1, 2) == "\r\n") {
            i += 2;
        } else {
            bytes += char(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        }
    }
    return bytes;
}

const QStringList kHeaderNames{QStringLiteral("From: "), QStringLiteral("Date: "), QStringLiteral("X-Mailer: "),
                               QStringLiteral("To: "), QStringLiteral("Subject: "), QStringLiteral("MIME-Version: "),
                               QStringLiteral("Content-Type: "), QStringLiteral("Content-Transfer-Encoding: ")};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Fields separated by NUL: server, from, to, subject, body.
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0');
    const auto field = [&](int i) { return QString::fromUtf8(parts.value(i)); };
    const QString server = field(0), from = field(1), to = field(2), subject = field(3), body = field(4);

    if (smtpFieldProblem(server, from, to, subject))
        return 0;

    const QDateTime moment = QDateTime::fromSecsSinceEpoch(qint64(size) * 86413, Qt::UTC);
    const ComposedMessage message = composeMessage(from, from, to, subject, body, moment);

    for (const QString &command : QStringList{message.mailFromLine} + message.rcptToLines) {
        FUZZ_CHECK(command.endsWith(QStringLiteral("\r\n")));
        FUZZ_CHECK(command.count(u'\n') == 1 && command.count(u'\r') == 1);
        for (qsizetype i = 0; i + 2 < command.size(); ++i)
            FUZZ_CHECK(command[i].unicode() >= 0x20 && command[i].unicode() != 0x7F);
        const qsizetype open = command.indexOf(QStringLiteral(":<"));
        FUZZ_CHECK(open > 0 && command.endsWith(QStringLiteral(">\r\n")));
        FUZZ_CHECK(!command.mid(open + 2, command.size() - open - 5).trimmed().isEmpty());
    }

    // The message data is 7-bit, one byte per character.
    for (char c : message.messageData)
        FUZZ_CHECK(uchar(c) < 0x80);
    const QString wire = QString::fromLatin1(message.messageData);
    FUZZ_CHECK(noBareLineBreaks(wire));
    FUZZ_CHECK(wire.endsWith(QStringLiteral("\r\n.\r\n")));
    const QStringList lines = wire.left(wire.size() - 2).split(QStringLiteral("\r\n"));
    FUZZ_CHECK(lines.back() == QStringLiteral("."));
    bool inHeader = true;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QString &line = lines[i];
        FUZZ_CHECK(line != QStringLiteral("."));
        if (line.startsWith(u'.'))
            FUZZ_CHECK(line.startsWith(QStringLiteral("..")));
        if (inHeader) {
            if (line.isEmpty()) {
                inHeader = false;
                continue;
            }
            // A header line is one of ours, or the folded rest of one.
            bool known = line.startsWith(u' ') || line.startsWith(u'\t');
            for (const QString &name : kHeaderNames)
                known = known || line.startsWith(name);
            FUZZ_CHECK(known);
        }
    }
    FUZZ_CHECK(!inHeader);
    // The body as the server keeps it (dots unstuffed) is the body as typed,
    // its line breaks CR LF, after quoted-printable's lines of at most 76
    // characters are decoded.
    // The header ends at the first empty line: no header line is empty.
    const qsizetype head = message.messageData.indexOf("\r\n\r\n") + 4;
    const bool encoded = message.messageData.left(head).contains("quoted-printable");
    QByteArray kept;
    for (const QByteArray &line : message.messageData.mid(head).chopped(5).split('\n')) {
        const QByteArray unstuffed = line.startsWith('.') ? line.mid(1) : line;
        if (encoded)
            FUZZ_CHECK(unstuffed.size() <= 77); // 76 and the CR the split left
        kept += unstuffed + '\n';
    }
    kept.chop(1);
    if (encoded)
        kept = quotedPrintableDecoded(kept);
    QString crLf = body;
    crLf.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    crLf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    FUZZ_CHECK(kept == crLf.toUtf8() + "\r\n");
    return 0;
}
