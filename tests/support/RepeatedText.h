#pragma once

#include <QString>

// A text of exactly size characters made of piece repeated (the last
// repetition cut short), for bodies of a chosen length.
QString repeatedTo(const QString &piece, qsizetype size);
