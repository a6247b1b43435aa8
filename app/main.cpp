#include "frmChat.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFont>
#include <QScreen>
#include <QStyleFactory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    QApplication::setOrganizationName(QStringLiteral("Olvenmark"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The form's captions are sized for a narrow sans serif.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});

    frmChat window;
    if (const QScreen *screen = window.screen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.center() - window.rect().center());
    }
    window.show();
    const int exitCode = app.exec();
    // Passwords handed to the keyring as the window closed are written
    // before the program ends (bounded: a keyring that hangs keeps nobody).
    QDeadlineTimer deadline(5000);
    while (window.keyringBusy() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return exitCode;
}
