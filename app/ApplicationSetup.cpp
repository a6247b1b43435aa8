#include "ApplicationSetup.h"
#include "FusionStyle.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

namespace {

// The form's captions are sized for a narrow sans serif: the one it was
// drawn in first, then those that stand in for it, best first.
const QString sizedFor = QStringLiteral("MS Sans Serif");
const QStringList standIns = {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                              QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")};

} // namespace

void prepareApplication(QApplication &app)
{
    Q_UNUSED(app); // made before anything here: styles and fonts need it
    QApplication::setStyle(new FusionStyle);
    QFont::insertSubstitutions(sizedFor, standIns);
}

// Asking Qt for a family that is not installed costs a failed match and a
// fontconfig sort of every font before a substitute is tried, once for each
// weight; naming the installed family gives the same face at once.
QString formFontFamily()
{
    static const QString family = [] {
        QStringList installed;
        for (const QString &name : QFontDatabase::families())
            installed << name.section(QStringLiteral(" ["), 0, 0); // "Family [Foundry]"
        for (const QString &candidate : QStringList{sizedFor} + standIns) {
            if (installed.contains(candidate, Qt::CaseInsensitive))
                return candidate;
        }
        return sizedFor; // Qt's own substitution and fallback then choose
    }();
    return family;
}
