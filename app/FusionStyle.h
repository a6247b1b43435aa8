#pragma once

// The Fusion style, drawn to the pixel as Fusion draws it, with two of Qt's
// costs at start taken away:
// - the two pictures of Fusion's own that the window shows from the start
//   (the group boxes' frame, the menu bar's overflow icon) are read straight
//   as PNG. Fusion reads them by file name, and Qt then opens every image
//   plugin on the system to ask whether it reads PNG. A Qt without these
//   pictures gets Fusion's own drawing back.
// - tall group boxes and scroll bars are drawn in bands of 64 rows, so that
//   Qt 6.4 does not hand each of their fills to its thread pool.

#include <QIcon>
#include <QPixmap>
#include <QProxyStyle>

#include <optional>

class FusionStyle : public QProxyStyle
{
public:
    FusionStyle();

    QIcon standardIcon(StandardPixmap which, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

private:
    // Read when a box is first drawn; null if this Qt lacks the picture.
    mutable std::optional<QPixmap> groupBoxFrame_;
};
