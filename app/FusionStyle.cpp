#include "FusionStyle.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QImageReader>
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
    if (element == PE_FrameGroupBox && !groupBoxFrameRead_) {
        groupBoxFrameRead_ = true;
        const QImage image = readPng(qtPictures + QStringLiteral("fusion_groupbox.png"));
        if (!image.isNull())
            groupBoxFrame_ = QPixmap::fromImage(image);
    }
    if (element != PE_FrameGroupBox || groupBoxFrame_.isNull()) {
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
    qDrawBorderPixmap(painter, option->rect.adjusted(0, top, 0, 0), QMargins(6, 6, 6, 6), groupBoxFrame_);
}
