#include "CheckEmailPanel.h"

#include "pop3/Pop3StatusLog.h"

#include <QListWidget>

void appendStatusLogLine(QListWidget &log, const QString &text, bool isStateLine)
{
    log.addItem(text);
    if (!isStateLine)
        return;
    const int toTrim = statusLogLinesToTrim(log.count());
    // Oldest lines go, highest index first, so the indexes still to go hold.
    for (int index = toTrim - 1; index >= 0; --index)
        delete log.takeItem(index);
    log.setCurrentRow(log.count() - 1);
}
