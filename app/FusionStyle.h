#pragma once

// The Fusion style, with the two pictures of its own that the window shows
// from the start read straight as PNG. Fusion reads them by file name, and
// Qt then asks every image plugin on the system whether it reads PNG: four
// libraries opened before the first paint for two small pictures we know.
// Everything else is Fusion's; a Qt without these pictures gets Fusion's own
// drawing back.

#include <QIcon>
#include <QPixmap>
#include <QProxyStyle>

class FusionStyle : public QProxyStyle
{
public:
    FusionStyle();

    QIcon standardIcon(StandardPixmap which, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    mutable QPixmap groupBoxFrame_;
    mutable bool groupBoxFrameRead_ = false;
};
