#pragma once

// Decodes UTF-8 that arrives in pieces. A character split across two pieces
// comes out whole, and invalid bytes become U+FFFD without taking the next
// character with them.
//
// Qt's stateful QStringDecoder (6.4) drops the byte that follows an invalid
// lead byte when the two arrive in different pieces, so we hold back only an
// unfinished sequence at the end of a piece and decode the rest statelessly.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The text of these bytes, every character kept as it stands, a byte order
// mark at the start included; invalid bytes become U+FFFD.
QString decodeUtf8(QByteArrayView bytes);

class Utf8Stream
{
public:
    QString decode(const QByteArray &piece);
    void reset() { m_pending.clear(); }
    // Bytes held back waiting for the rest of their character.
    QByteArray pending() const { return m_pending; }

private:
    QByteArray m_pending;
};
