/*
 * Tells the log's owner how many old lines to drop.
 */
#include "Pop3StatusLog.h"

int statusLogLinesToTrim(int lineCount)
{
    const int lastIndex = lineCount - 1;
    if (lastIndex <= StatusLogKeptLines)
        return 0;
    // With 102 lines this gives 2.
    return lineCount - StatusLogKeptLines;
}
