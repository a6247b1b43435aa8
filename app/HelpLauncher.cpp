/*
 * Looks for the viewer and the help file by trying fixed places relative to the program's
 * directory, where the first match wins, and then the system's places if the caller allows it. It
 * only finds paths and builds argument lists; starting the viewer is left to the caller.
 */
#include "HelpLauncher.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace HelpLauncher {

namespace {

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    // Directories usually carry the execute bit too, so isFile() has to rule them out.
    return info.isFile() && info.isExecutable();
}

bool isReadableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

} // namespace

QString findViewer(const Places &places)
{
    const QDir here(places.programDir);
    const QString name = QLatin1String(viewerName);
    // From /src/app the second candidate is /src/app/../help/tavrin-help, returned as
    // /src/help/tavrin-help.
    for (const QString &candidate : {here.filePath(name), here.filePath(QStringLiteral("../help/") + name)})
        if (isExecutableFile(candidate))
            return QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
    if (places.searchSystem)
        return QStandardPaths::findExecutable(name);
    return {};
}

QString findHelpFile(const Places &places)
{
    const QDir here(places.programDir);
    const QString name = QLatin1String(helpFileName);
    for (const QString &candidate : {here.filePath(name), here.filePath(QStringLiteral("../help/") + name),
                                     here.filePath(QStringLiteral("../share/tavrin/") + name)})
        if (isReadableFile(candidate))
            return QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
    if (places.searchSystem)
        return QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("tavrin/") + name);
    // Empty means not found, as in findViewer.
    return {};
}

QStringList contentsArguments(const QString &helpFile)
{
    return {helpFile};
}

QStringList contextArguments(const QString &helpFile, int context)
{
    // Each list entry is one argument, so a path with spaces needs no quoting.
    return {QStringLiteral("--context"), QString::number(context), helpFile};
}

} // namespace HelpLauncher
