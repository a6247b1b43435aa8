#pragma once

// Looks at the window's colours from outside: the palette roles of every
// widget, and the colours a widget really paints.

#include <QColor>
#include <QMap>
#include <QStringList>

class QGroupBox;
class QWidget;

namespace AppearanceProbe {

// The background a control paints behind itself, and a frame's caption
// colour, as their palettes hold them.
QColor backgroundOf(const QWidget *widget);
QColor captionColourOf(const QGroupBox *frame);

// For every widget under (and including) root, in root's own window: the
// colour of each palette role that paints a background, a caption or text,
// keyed "name/Role". Unnamed widgets are named after their parent, class and
// place.
QMap<QString, QRgb> paletteSnapshot(QWidget *root);

// The keys whose colours differ between two snapshots, sorted.
QStringList changedKeys(const QMap<QString, QRgb> &before, const QMap<QString, QRgb> &after);

// The colour that covers most of the widget's own surface: the widget is
// grabbed and the places of its visible children are left out.
QColor dominantColour(QWidget *widget);

// Whether any pixel of the given strip at the top of the widget (where a
// frame draws its caption) has exactly this colour.
bool stripContains(QWidget *widget, int stripHeight, const QColor &colour);

} // namespace AppearanceProbe
