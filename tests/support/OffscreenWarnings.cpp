/*
 * Puts a filter in front of the current Qt message handler, which is kept in a file-wide pointer
 * so that what passes the filter can be handed on.
 */
#include "OffscreenWarnings.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace {

// Null until the installer stores what it replaced; a message arriving before that goes to stderr.
QtMessageHandler previous = nullptr;

void withoutSizeHintsWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    if (previous) {
        previous(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

void dropSizeHintsWarnings()
{
    const QtMessageHandler replaced = qInstallMessageHandler(withoutSizeHintsWarnings);
    // A second call must not make the handler its own successor.
    if (replaced != withoutSizeHintsWarnings)
        previous = replaced;
}
