#include "Palette.h"

#include <QGroupBox>
#include <QPalette>
#include <QWidget>

void setBackground(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    // Buttons fill with their Button role by default; ours use Window.
    widget->setBackgroundRole(QPalette::Window);
    widget->setAutoFillBackground(true);
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// The style draws a group box's title in the frame's WindowText colour (and
// some styles in its Text colour). Every control inside a frame pins its own
// text colours, so a caption colour never reaches them.
void setCaptionColour(QGroupBox *frame, const QColor &colour)
{
    QPalette palette = frame->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    frame->setPalette(palette);
}
