#include "frmAbout.h"

#include "ApplicationSetup.h"
#include "Palette.h"
#include "Version.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QSvgRenderer>

namespace {

const QColor windowBlue{128, 128, 255};
const QColor productRed{255, 0, 0};
const QColor versionNavy{0, 0, 128};
const QColor makerYellow{255, 255, 128};
const QColor platformBrown{128, 64, 64};
const QColor contactBlue{192, 192, 255};

QFont boldFont(double points)
{
    QFont font(formFontFamily());
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

// A label sized to its text keeps the middle of its place on the form, so a
// longer or shorter text stays centred where the form put it.
void fitToText(QLabel *label)
{
    const QSize size = label->sizeHint();
    const int middle = label->geometry().center().x();
    label->setGeometry(middle - size.width() / 2, label->y(), size.width(), size.height());
}

} // namespace

frmAbout::frmAbout(QScreen *screen)
    : QDialog(nullptr)
{
    setupUi(this);
    setObjectName(QStringLiteral("frmAbout"));
    // No title bar and no buttons on it; a tool window stays out of the task
    // bar. It has no parent, so it outlives the main window.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint);
    // Qt lets tool windows close without counting them; this box keeps the
    // program running until its OK is pressed.
    setAttribute(Qt::WA_QuitOnClose, true);
    setAttribute(Qt::WA_DeleteOnClose, true);
    setModal(false);
    setFixedSize(4605 / 15, 4785 / 15);

    applyLook();
    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    Form_Load();

    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

void frmAbout::applyLook()
{
    setBackground(this, windowBlue);
    setBackground(fraMainFrame, windowBlue);

    const struct
    {
        QLabel *label;
        double points;
        QColor text;
        QColor background;
    } labels[] = {
        {lblProductName, 24, productRed, windowBlue},
        {lblVersion, 12, versionNavy, windowBlue},
        {lblCompanyProduct, 18, makerYellow, windowBlue},
        {lblPlatform, 13.5, platformBrown, windowBlue},
        {Label1, 8.25, palette().color(QPalette::WindowText), contactBlue},
        {Label2, 8.25, palette().color(QPalette::WindowText), contactBlue},
    };
    for (const auto &row : labels) {
        row.label->setFont(boldFont(row.points));
        setTextColour(row.label, row.text);
        setBackground(row.label, row.background);
    }
    cmdOK->setFont(boldFont(9.75));

    setBackground(picLogo, windowBlue);
    const int side = qMin(picLogo->width(), picLogo->height());
    const qreal ratio = devicePixelRatioF();
    QPixmap globe(QSize(side, side) * ratio);
    globe.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/globe.svg"));
    QPainter painter(&globe);
    renderer.render(&painter);
    painter.end();
    globe.setDevicePixelRatio(ratio);
    picLogo->setPixmap(globe);
}

void frmAbout::Form_Load()
{
    lblVersion->setText(QStringLiteral("Version %1.%2.%3").arg(AppInfo::major).arg(AppInfo::minor).arg(AppInfo::revision));
    lblProductName->setText(QLatin1String(AppInfo::title));
    for (QLabel *label : {lblProductName, lblVersion, lblCompanyProduct, lblPlatform})
        fitToText(label);
}

void frmAbout::cmdOK_Click()
{
    close();
}
