#include "ApplicationSetup.h"
#include "DisplayCheck.h"
#include "frmChat.h"

#include <QApplication>
#include <QTimer>
#include <QScreen>

int main(int argc, char *argv[])
{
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
    // The program ends when its window closes, and not before the passwords
    // handed to the keyring as it closed are written (bounded: a keyring
    // that hangs keeps nobody).
    app.setQuitOnLastWindowClosed(false);
    QObject::connect(&window, &frmChat::closing, &app, [&window] {
        if (!window.keyringBusy()) {
            QCoreApplication::quit();
            return;
        }
        QObject::connect(&window, &frmChat::keyringIdle, qApp, &QCoreApplication::quit);
        QTimer::singleShot(5000, qApp, &QCoreApplication::quit);
    }, Qt::SingleShotConnection);
    window.show();
    return app.exec();
}
