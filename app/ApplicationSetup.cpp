#include "ApplicationSetup.h"
#include "FusionStyle.h"

#include <QApplication>
#include <QFont>

void prepareApplication(QApplication &app)
{
    Q_UNUSED(app); // made before anything here: styles and fonts need it
    QApplication::setStyle(new FusionStyle);
    // The form's captions are sized for a narrow sans serif.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
}
