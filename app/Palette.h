#pragma once

// Colours of the window are set through palettes, one role at a time, so a
// colour set on a frame never leaks into the text boxes inside it.

#include <QColor>

class QGroupBox;
class QWidget;

namespace Colours {
inline const QColor windowBlue{128, 128, 255};
inline const QColor captionYellow{255, 255, 0};
inline const QColor counterBlue{192, 192, 255};
inline const QColor counterRed{192, 0, 0};
inline const QColor optionRed{255, 0, 0};
} // namespace Colours

// The background a control paints behind itself.
void setBackground(QWidget *widget, const QColor &colour);

// The colour of a control's own text (labels, options).
void setTextColour(QWidget *widget, const QColor &colour);

// The colour of a frame's caption.
void setCaptionColour(QGroupBox *frame, const QColor &colour);

