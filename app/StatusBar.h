#pragma once

// The window's status bar: three panels written by number (1 mode, 2 status,
// 3 clock). The clock panel keeps itself current: a timer fires on each new
// minute, and no other code writes it.

#include <QStatusBar>

#include <array>

class QLabel;
class QTimer;

class StatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit StatusBar(QWidget *parent = nullptr);

    // Panels 1 and 2 only; panel 3 belongs to the clock.
    void setPanelText(int panel, const QString &text);
    QString panelText(int panel) const;

    // Twips widths of the three panels, 15 twips a pixel.
    static constexpr std::array<int, 3> kPanelTwips{1400, 4500, 1300};

private:
    void updateClock();

    std::array<QLabel *, 3> m_panels{};
    QTimer *m_clockTimer = nullptr;
};
