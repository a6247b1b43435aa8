/*
 * Repeats a non-empty piece past the size and cuts: 3 characters to 7 takes 7 / 3 + 1 = 3 copies.
 */
#include "RepeatedText.h"

QString repeatedTo(const QString &piece, qsizetype size)
{
    return piece.repeated(size / piece.size() + 1).left(size);
}
