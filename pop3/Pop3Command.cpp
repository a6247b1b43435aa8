#include "Pop3Command.h"

QByteArray pop3Wire(const QList<Pop3Command> &commands)
{
    qsizetype size = 0;
    for (const Pop3Command &command : commands)
        size += command.line.size() + 2;
    QByteArray wire;
    // As large as it will be: a list of thousands of TOPs is not grown by doubling.
    wire.reserve(size);
    for (const Pop3Command &command : commands)
        wire.append(command.line).append("\r\n");
    return wire;
}

QStringList pop3CommandLog(const QList<Pop3Command> &commands)
{
    QStringList lines;
    lines.reserve(commands.size());
    for (const Pop3Command &command : commands)
        lines << QStringLiteral("Server Command: ") + QString::fromLatin1(command.line);
    return lines;
}
