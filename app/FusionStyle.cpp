#include "FusionStyle.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QStyleOption>
#include <qdrawutil.h>

namespace {

const QString qtPictures = QStringLiteral(":/qt-project.org/styles/commonstyle/images/");

// A reader told the format, with detection off, goes straight to Qt's own
// PNG decoder without loading a plugin.
QImage readPng(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// Qt 6.4 hands every fill of more than 95 rows to its thread pool, however
// narrow, and waits for it: each of the transcript scroll bar's 15-pixel
// columns woke two threads. Drawn in bands of 64 rows, each fill stays on
// this thread.
constexpr int band = 64;

// The band of `area` that starts at row y.
QRect bandAt(const QRect &area, int y)
{
    return QRect(area.left(), y, area.width(), qMin(band, area.bottom() - y + 1));
}

// A band is a clip: it only chooses which pixels are drawn.
template<typename Draw>
void drawInClippedBands(QPainter *painter, const QRect &area, Draw draw)
{
    if (area.height() <= band) {
        draw();
        return;
    }
    for (int y = area.top(); y <= area.bottom(); y += band) {
        painter->save();
        painter->setClipRect(bandAt(area, y), Qt::IntersectClip);
        draw();
        painter->restore();
    }
}

// Whether a picture drawn aside and copied in lands as drawing straight
// would: same pixels (no scaling, no rotation), fully opaque, plainly laid
// over what is there.
bool drawnAsIs(const QPainter *painter)
{
    return painter->device()->devicePixelRatio() == 1 && painter->transform().type() <= QTransform::TxTranslate &&
           painter->opacity() == 1.0 && painter->compositionMode() == QPainter::CompositionMode_SourceOver;
}

} // namespace

FusionStyle::FusionStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

// The menu bar asks for its overflow button's icon as it is made.
QIcon FusionStyle::standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const
{
    const bool rtl = option ? option->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
    if (which != SP_ToolBarHorizontalExtensionButton || rtl)
        return QProxyStyle::standardIcon(which, option, widget);
    QIcon icon;
    for (const int size : {8, 16, 32}) {
        const QImage image = readPng(qtPictures + QStringLiteral("toolbar-ext-h-%1.png").arg(size));
        if (image.isNull())
            return QProxyStyle::standardIcon(which, option, widget);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// A group box's frame is a picture stretched around its edges.
void FusionStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                const QWidget *widget) const
{
    if (element == PE_FrameGroupBox && !groupBoxFrame_)
        groupBoxFrame_ = QPixmap::fromImage(readPng(qtPictures + QStringLiteral("fusion_groupbox.png")));
    if (element != PE_FrameGroupBox || groupBoxFrame_->isNull()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Room for the title as Fusion leaves it: none for a box without one.
    const int titleGap = 3;
    const auto *box = qobject_cast<const QGroupBox *>(widget);
    const int top = box && !box->isCheckable() && box->title().isEmpty()
                        ? titleGap
                        : qMax(baseStyle()->pixelMetric(PM_ExclusiveIndicatorHeight), option->fontMetrics.height()) +
                              titleGap;
    const QRect frame = option->rect.adjusted(0, top, 0, 0);
    drawInClippedBands(painter, frame, [&] { qDrawBorderPixmap(painter, frame, QMargins(6, 6, 6, 6), *groupBoxFrame_); });
}

void FusionStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                     const QWidget *widget) const
{
    // Fusion draws a pixel or two past a scroll bar's edges, which only the
    // bar's own bounds cut off: banded, it must be the bar painting itself.
    const QRect area = option->rect;
    const bool wholeBar = widget && painter->device() == widget && area == widget->rect();
    if (control != CC_ScrollBar || area.height() <= band || !wholeBar || !drawnAsIs(painter) ||
        styleHint(SH_ScrollBar_Transient, option, widget)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Fusion sets clips of its own inside a scroll bar, so a band is a
    // picture of its own, whose edges bound every fill. Fusion first fills
    // the whole bar opaque (a bar that fades in and out is left to it), so
    // each band is then copied in as drawn.
    for (int y = area.top(); y <= area.bottom(); y += band) {
        QImage part(bandAt(area, y).size(), QImage::Format_ARGB32_Premultiplied);
        part.fill(Qt::transparent);
        QPainter bandPainter(&part);
        bandPainter.setRenderHints(painter->renderHints());
        bandPainter.translate(-area.left(), -y);
        QProxyStyle::drawComplexControl(control, option, &bandPainter, widget);
        bandPainter.end();
        painter->drawImage(QPoint(area.left(), y), part);
    }
}
