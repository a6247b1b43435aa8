/*
 * Reads a window's look in two ways: from the palettes its widgets hold and from the pixels they
 * paint. paletteSnapshot() walks a widget tree into a map keyed by stable names, and changedKeys()
 * compares two such maps, so a snapshot is taken before and after a change. The pixel functions
 * render the widget afresh on each call, and no state is kept between calls.
 */
#include "AppearanceProbe.h"

#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QRegion>
#include <QWidget>

namespace AppearanceProbe {

QColor backgroundOf(const QWidget *widget)
{
    return widget->palette().color(QPalette::Window);
}

QColor captionColourOf(const QGroupBox *frame)
{
    return frame->palette().color(QPalette::WindowText);
}

namespace {

// Builds a key by climbing until a named ancestor, the root or a parentless widget is reached;
// names starting with "qt_" count as unnamed here. An unnamed QLabel at index 4 under "frame"
// becomes "frame>QLabel#4.", with any "qt_" name after the dot.
QString nameOf(const QWidget *widget, const QWidget *root)
{
    if (!widget->objectName().isEmpty() && !widget->objectName().startsWith(QLatin1String("qt_")))
        return widget->objectName();
    if (widget == root || !widget->parentWidget())
        return QString::fromLatin1(widget->metaObject()->className());
    const QWidget *parent = widget->parentWidget();
    // The index counts all child objects, layouts included, so adding or removing an earlier
    // sibling changes the key.
    const int place = parent->children().indexOf(const_cast<QWidget *>(widget));
    return nameOf(parent, root) + QLatin1Char('>') + QString::fromLatin1(widget->metaObject()->className())
           + QLatin1Char('#') + QString::number(place) + QLatin1Char('.') + widget->objectName();
}

} // namespace

QMap<QString, QRgb> paletteSnapshot(QWidget *root)
{
    static const struct
    {
        QPalette::ColorRole role;
        const char *name;
    } roles[] = {{QPalette::Window, "Window"}, {QPalette::WindowText, "WindowText"}, {QPalette::Base, "Base"},
                 {QPalette::Text, "Text"},     {QPalette::Button, "Button"},         {QPalette::ButtonText, "ButtonText"}};
    QMap<QString, QRgb> snapshot;
    QList<QWidget *> widgets{root};
    widgets += root->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // Windows of their own that the root owns (the colour picker, boxes)
        // are not part of its look.
        if (widget->window() != root->window())
            continue;
        const QString name = nameOf(widget, root);
        for (const auto &role : roles)
            snapshot.insert(name + QLatin1Char('/') + QLatin1String(role.name), widget->palette().color(role.role).rgba());
        // Not a colour but 0 or 1 in the same map, so a switched background fill also shows up in
        // changedKeys().
        snapshot.insert(name + QStringLiteral("/filled"), widget->autoFillBackground() ? 1 : 0);
    }
    return snapshot;
}

QStringList changedKeys(const QMap<QString, QRgb> &before, const QMap<QString, QRgb> &after)
{
    QStringList keys;
    // This pass finds new and changed keys, the next one the vanished. contains() is needed
    // because value() gives 0 for a missing key, which would equal a stored "/filled" of 0.
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()) || before.value(it.key()) != it.value())
            keys << it.key();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!after.contains(it.key()))
            keys << it.key();
    keys.sort();
    return keys;
}

QColor dominantColour(QWidget *widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The image is in device pixels but child geometry is in logical ones: at ratio 2, pixel 301
    // is tested as 150.
    const qreal ratio = image.devicePixelRatio();
    QRegion covered;
    for (QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && !child->isWindow())
            covered += child->geometry();
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!covered.contains(QPoint(int(x / ratio), int(y / ratio))))
                ++counts[image.pixel(x, y)];
    QRgb best = 0;
    // Starting below zero lets the first colour win; if children cover everything, the result
    // stays black.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor(best);
}

bool stripContains(QWidget *widget, int stripHeight, const QColor &colour)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A strip of 20 at ratio 1.5 is 30 rows, capped at the image's height.
    const int rows = qMin(image.height(), int(stripHeight * image.devicePixelRatio()));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)).rgb() == colour.rgb())
                return true;
    return false;
}

} // namespace AppearanceProbe
