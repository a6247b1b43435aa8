/*
 * Turns a CAPA answer into flags and a list of names; readCapaResponse() drops the status line and
 * leaves the rest to readCapabilities().
 */
#include "Pop3Capabilities.h"

Pop3Capabilities readCapaResponse(const QByteArray &response)
{
    if (!response.toUpper().startsWith("+OK"))
        return {};
    QList<QByteArray> lines = response.split('\n');
    lines.removeFirst();
    return readCapabilities(lines);
}

Pop3Capabilities readCapabilities(const QList<QByteArray> &lines)
{
    Pop3Capabilities capabilities;
    for (const QByteArray &each : lines) {
        const QByteArray line = each.trimmed();
        if (line.isEmpty() || line == ".")
            continue;
        // Only the first word counts, so "SASL PLAIN LOGIN" is listed as SASL; the test for empty
        // lines above ensures there is one.
        const QByteArray name = line.split(' ').first().toUpper();
        capabilities.names << QString::fromLatin1(name);
        if (name == "STLS")
            capabilities.stls = true;
        else if (name == "USER")
            capabilities.user = true;
        else if (name == "PIPELINING")
            capabilities.pipelining = true;
    }
    return capabilities;
}
