/*
 * Rasterises one SVG into a few square pixmaps kept in a QIcon, which then answers the picture,
 * size and paint requests.
 */
#include "ArtworkIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

QList<QSize> ArtworkIcon::availableSizes(QIcon::Mode mode, QIcon::State state)
{
    // Only Normal/Off pictures are added in drawn(); QIcon derives other modes from them.
    if (mode != QIcon::Normal || state != QIcon::Off)
        return {};
    QList<QSize> sizes;
    for (int side : kSides)
        sizes.append(QSize(side, side));
    return sizes;
}

QPixmap ArtworkIcon::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return drawn().pixmap(size, 1.0, mode, state);
}

QSize ArtworkIcon::actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    // Asking for a size can therefore trigger the drawing; 64x64 gives 48x48, as QIcon does not
    // enlarge pixmaps.
    return pixmap(size, mode, state).size();
}

void ArtworkIcon::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    drawn().paint(painter, rect, Qt::AlignCenter, mode, state);
}

const QIcon &ArtworkIcon::drawn()
{
    if (m_drawn.isNull()) {
        QSvgRenderer renderer(QStringLiteral(":/globe.svg"));
        for (int side : kSides) {
            QPixmap pixmap(side, side);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            renderer.render(&painter);
            // Painting must finish before the icon takes its copy.
            painter.end();
            m_drawn.addPixmap(pixmap);
        }
    }
    return m_drawn;
}
