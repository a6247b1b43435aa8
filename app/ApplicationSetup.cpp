#include "ApplicationSetup.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

void prepareApplication(QApplication &app)
{
    Q_UNUSED(app); // made before anything here: styles and fonts need it
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The form's captions are sized for a narrow sans serif.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
}
