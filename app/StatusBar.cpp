#include "StatusBar.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QTimer>

StatusBar::StatusBar(QWidget *parent)
    : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    setFixedHeight(375 / 15);
    for (int i = 0; i < 3; ++i) {
        auto *panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("StatusBar1_Panel%1").arg(i + 1));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setContentsMargins(3, 0, 3, 0);
        if (i == 1) {
            // The status panel takes what the mode and clock panels and the
            // gaps between them leave, so the bar fits the window exactly.
            panel->setMinimumWidth(0);
            panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            addWidget(panel, 1);
        } else {
            panel->setFixedWidth(kPanelTwips[i] / 15);
            addWidget(panel);
        }
        m_panels[i] = panel;
    }
    m_panels[2]->setAlignment(Qt::AlignCenter);
    m_clockTimer = new QTimer(this);
    m_clockTimer->setSingleShot(true);
    m_clockTimer->setTimerType(Qt::PreciseTimer);
    connect(m_clockTimer, &QTimer::timeout, this, &StatusBar::updateClock);
    updateClock();
}

void StatusBar::setPanelText(int panel, const QString &text)
{
    if (panel == 1 || panel == 2)
        m_panels[panel - 1]->setText(text);
}

QString StatusBar::panelText(int panel) const
{
    if (panel < 1 || panel > 3)
        return {};
    return m_panels[panel - 1]->text();
}

void StatusBar::updateClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The C locale's short format carries seconds; a person expects "5:12 AM".
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                              : QLocale();
    m_panels[2]->setText(locale.toString(now.time(), QLocale::ShortFormat));
    // Wake again just after the next minute begins.
    const QTime t = now.time();
    const int msIntoMinute = t.second() * 1000 + t.msec();
    m_clockTimer->start(60000 - msIntoMinute + 50);
}
