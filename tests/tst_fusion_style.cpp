// The program's style: Fusion to the pixel, but the window's first paint
// opens no image plugin.

#include "ApplicationSetup.h"
#include "FusionStyle.h"
#include "OffscreenWarnings.h"
#include "frmChat.h"

#include <QFile>
#include <QGroupBox>
#include <QMenuBar>
#include <QStyleFactory>
#include <QtTest>

#include <memory>

namespace {

// The image plugins this process has opened, from its own memory map.
QStringList openedImagePlugins()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(cannot read /proc/self/maps)")};
    QStringList plugins;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        if (line.contains("/imageformats/")) {
            const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
            if (!plugins.contains(path))
                plugins << path;
        }
    }
    return plugins;
}

} // namespace

class TestFusionStyle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        dropSizeHintsWarnings();
        prepareApplication(*qApp);
    }

    // First: once a plugin is open it stays open for the whole process.
    void firstPaintOpensNoImagePlugin();
    void groupBoxFrameIsFusions_data();
    void groupBoxFrameIsFusions();
    void menuBarOverflowIconIsFusions_data();
    void menuBarOverflowIconIsFusions();
};

void TestFusionStyle::firstPaintOpensNoImagePlugin()
{
    QVERIFY(dynamic_cast<FusionStyle *>(QApplication::style()));
    frmChat window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Every panel, each painted whole: each has its framed boxes.
    for (int panel : {0, 1, 2}) {
        window.optUtility_Click(panel);
        QVERIFY(!window.grab().isNull());
    }
    QCOMPARE(openedImagePlugins(), QStringList());
}

void TestFusionStyle::groupBoxFrameIsFusions_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<int>("points");
    QTest::addColumn<QSize>("size");
    QTest::newRow("untitled, as the form's frames") << QString() << false << 8 << QSize(466, 48);
    QTest::newRow("untitled, small") << QString() << false << 8 << QSize(13, 13);
    QTest::newRow("titled") << QStringLiteral("Certificates trusted for good") << false << 9 << QSize(443, 140);
    QTest::newRow("titled, large type") << QStringLiteral("Trusted") << false << 28 << QSize(200, 120);
    QTest::newRow("untitled but checkable") << QString() << true << 9 << QSize(120, 80);
}

// Fusion draws a box's frame from a picture of its own; ours reads the same
// picture its own way, and must put it in the same place.
void TestFusionStyle::groupBoxFrameIsFusions()
{
    QFETCH(QString, title);
    QFETCH(bool, checkable);
    QFETCH(int, points);
    QFETCH(QSize, size);
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    FusionStyle ours;
    const auto draw = [&](QStyle *style) {
        QGroupBox box(title);
        box.setStyle(style);
        box.setCheckable(checkable);
        QFont font = box.font();
        font.setPointSize(points);
        box.setFont(font);
        box.resize(size);
        return box.grab().toImage();
    };
    const QImage expected = draw(fusion.get());
    QVERIFY(!expected.isNull());
    QCOMPARE(draw(&ours), expected);
}

void TestFusionStyle::menuBarOverflowIconIsFusions_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QIcon::Mode>("mode");
    for (int side : {8, 16, 32, 12, 24, 64}) {
        QTest::addRow("%d px", side) << side << QIcon::Normal;
        QTest::addRow("%d px, disabled", side) << side << QIcon::Disabled;
    }
}

// The button a menu bar shows when its menus do not fit: the same pictures
// at every size and state a menu bar may ask for.
void TestFusionStyle::menuBarOverflowIconIsFusions()
{
    QFETCH(int, side);
    QFETCH(QIcon::Mode, mode);
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    FusionStyle ours;
    const QIcon theirs = fusion->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    const QIcon mine = ours.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    QCOMPARE(mine.availableSizes(mode), theirs.availableSizes(mode));
    const QImage expected = theirs.pixmap(side, mode).toImage();
    QVERIFY(!expected.isNull());
    QCOMPARE(mine.pixmap(side, mode).toImage(), expected);
}

QTEST_MAIN(TestFusionStyle)
#include "tst_fusion_style.moc"
