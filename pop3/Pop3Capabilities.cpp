#include "Pop3Capabilities.h"

qsizetype completeCapaResponseLength(const QByteArray &buffer)
{
    const qsizetype firstEnd = buffer.indexOf('\n');
    if (firstEnd < 0)
        return 0;
    if (!buffer.startsWith("+"))
        return firstEnd + 1;
    // The terminating line is "." alone (RFC 1939 3); a line starting with a
    // dot and more is byte-stuffed content.
    qsizetype lineStart = firstEnd + 1;
    while (lineStart < buffer.size()) {
        const qsizetype end = buffer.indexOf('\n', lineStart);
        if (end < 0)
            return 0;
        QByteArray line = buffer.mid(lineStart, end - lineStart);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line == ".")
            return end + 1;
        lineStart = end + 1;
    }
    return 0;
}

Pop3Capabilities readCapaResponse(const QByteArray &response)
{
    Pop3Capabilities capabilities;
    if (!response.toUpper().startsWith("+OK"))
        return capabilities;
    const QList<QByteArray> lines = response.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty() || line == ".")
            continue;
        const QByteArray name = line.split(' ').first().toUpper();
        capabilities.names << QString::fromLatin1(name);
        if (name == "STLS")
            capabilities.stls = true;
        else if (name == "USER")
            capabilities.user = true;
    }
    return capabilities;
}
