#include "ProgramEnd.h"

#include "frmChat.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

// A window that keeps the program running: one of its own, shown, not a
// box or menu that belongs to another window.
bool anyWindowOpen()
{
    const auto windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(), [](const QWindow *window) {
        return window->isVisible() && !window->transientParent() && window->type() != Qt::Popup
               && window->type() != Qt::ToolTip;
    });
}

} // namespace

void endProgramWhenNoWindowIsLeft(frmChat &window, std::chrono::milliseconds keyringWait)
{
    // Qt's own rule (quit when the last window closes) holds only once the
    // keyring has what it was given; until then nothing ends the program.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&window, &frmChat::closing, qApp, [&window, keyringWait] {
        auto keyringSettled = [] {
            if (QGuiApplication::quitOnLastWindowClosed())
                return; // settled already (the keyring answered, or the wait ran out)
            QGuiApplication::setQuitOnLastWindowClosed(true);
            // The main window is still shown while it emits closing(); Qt
            // ends the program when it, or the last box left open, closes.
            if (!anyWindowOpen())
                QCoreApplication::quit();
        };
        if (!window.keyringBusy()) {
            keyringSettled();
            return;
        }
        QObject::connect(&window, &frmChat::keyringIdle, qApp, keyringSettled, Qt::SingleShotConnection);
        QTimer::singleShot(keyringWait, qApp, keyringSettled);
    }, Qt::SingleShotConnection);
}
