/*
 * Answers what needs no window first; otherwise sets up the application, centres one chat window
 * on its screen's free area and runs the event loop until exit.
 */
#include "ApplicationSetup.h"
#include "DisplayCheck.h"
#include "frmChat.h"
#include "ProgramEnd.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char *argv[])
{
    // Zero or more is the exit status; a negative code carries on.
    if (const int code = answerBeforeWindow(tavrinStart, argc, argv); code >= 0)
        return code;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    QApplication::setOrganizationName(QStringLiteral("Olvenmark"));
    prepareApplication(app);

    frmChat window;
    if (const QScreen *screen = window.screen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.center() - window.rect().center());
    }
    endProgramWhenNoWindowIsLeft(window);
    window.show();
    return app.exec();
}
