#pragma once

// Where the help viewer and the help file live, and the command lines that
// open them.
//
// Installed, both programs sit in bin/ and the help file in
// share/tavrin/; in the build tree the viewer and the file sit in help/ next
// to app/. The search starts next to the running program so that a copy run
// from the build tree never picks up an installed one.

#include <QString>
#include <QStringList>

namespace HelpLauncher {

inline constexpr const char *viewerName = "tavrin-help";
inline constexpr const char *helpFileName = "tavrin.hlp";
inline constexpr int windowContext = 10;

struct Places
{
    QString programDir;      // the directory of the running program
    bool searchSystem = true; // also PATH and the XDG data directories
};

QString findViewer(const Places &places);
QString findHelpFile(const Places &places);

// Arguments for the viewer: the contents, or the topic with a context number.
QStringList contentsArguments(const QString &helpFile);
QStringList contextArguments(const QString &helpFile, int context);

} // namespace HelpLauncher
