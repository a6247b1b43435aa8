#pragma once

// The window's icon: its artwork drawn in the sizes title bars and task
// lists use, the first time the platform asks for a picture of it. X11 asks
// as the window is made; Wayland and the offscreen platform never ask, and
// there the artwork is not read at all.

#include <QIcon>
#include <QIconEngine>

class ArtworkIcon : public QIconEngine
{
public:
    QIconEngine *clone() const override { return new ArtworkIcon(*this); }
    QString key() const override { return QStringLiteral("TavrinArtworkIcon"); }
    bool isNull() override { return false; }
    // Known without drawing: only the sizes drawn, as an icon made of
    // pixmaps answers.
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;

private:
    static constexpr int kSides[] = {16, 32, 48};

    // From one reading of the artwork.
    const QIcon &drawn();

    QIcon m_drawn;
};
