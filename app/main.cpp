#include "frmChat.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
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
    if (window.keyringBusy()) {
        QEventLoop written;
        QObject::connect(&window, &frmChat::keyringIdle, &written, &QEventLoop::quit);
        QTimer::singleShot(5000, &written, &QEventLoop::quit);
        written.exec();
    }
    return exitCode;
}
