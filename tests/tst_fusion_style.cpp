// The program's style: Fusion to the pixel, but the window's first paint
// opens no image plugin and hands no fill to another thread.

#include "ApplicationSetup.h"
#include "FusionStyle.h"
#include "OffscreenWarnings.h"
#include "frmChat.h"

#include <QFile>
#include <QGroupBox>
#include <QMenuBar>
#include <QDir>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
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

// The threads this process runs, from its own task list.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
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

    // First: once a plugin is open it stays open for the whole process, and
    // a thread pool's threads outlive their work.
    void firstPaintOpensNoImagePluginNorThread();
    void groupBoxFrameIsFusions_data();
    void groupBoxFrameIsFusions();
    void menuBarOverflowIconIsFusions_data();
    void menuBarOverflowIconIsFusions();
    void scrollBarIsFusions_data();
    void scrollBarIsFusions();
    void scrolledTranscriptIsFusions();
    void scrollBarDrawnElsewhereIsFusions();
};

void TestFusionStyle::firstPaintOpensNoImagePluginNorThread()
{
    QVERIFY(dynamic_cast<FusionStyle *>(QApplication::style()));
    const int threadsBefore = threadCount();
    frmChat window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Painted into the window as a user sees it, not grabbed into a picture,
    // which Qt paints another way: the framed boxes and the transcript's
    // scroll bar of the panel shown at start.
    window.repaint();
    QCOMPARE(threadCount(), threadsBefore);
    // The other panels' boxes too.
    for (int panel : {1, 2}) {
        window.optUtility_Click(panel);
        window.repaint();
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

void TestFusionStyle::scrollBarIsFusions_data()
{
    QTest::addColumn<Qt::Orientation>("orientation");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("value"); // of 0 to 100, a page of 20
    QTest::addColumn<int>("pressed"); // QStyle::SubControl, or 0
    QTest::addColumn<int>("hovered"); // QStyle::SubControl, or 0
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QPoint>("place"); // in the window around it
    const auto v = Qt::Vertical;
    const int handle = QStyle::SC_ScrollBarSlider, down = QStyle::SC_ScrollBarAddLine, up = QStyle::SC_ScrollBarSubLine;
    QTest::newRow("the transcript's, nothing to scroll") << v << QSize(15, 143) << 0 << 0 << 0 << true << QPoint();
    QTest::newRow("tall, at the top") << v << QSize(15, 400) << 0 << 0 << 0 << true << QPoint();
    QTest::newRow("tall, in the middle") << v << QSize(15, 400) << 50 << 0 << 0 << true << QPoint();
    QTest::newRow("tall, at the end") << v << QSize(15, 400) << 100 << 0 << 0 << true << QPoint();
    QTest::newRow("band edge inside the handle") << v << QSize(15, 129) << 40 << 0 << 0 << true << QPoint();
    QTest::newRow("one row over a band") << v << QSize(15, 65) << 30 << 0 << 0 << true << QPoint();
    QTest::newRow("handle hovered") << v << QSize(15, 300) << 50 << 0 << handle << true << QPoint();
    QTest::newRow("handle pressed") << v << QSize(15, 300) << 50 << handle << handle << true << QPoint();
    QTest::newRow("down arrow pressed") << v << QSize(15, 300) << 50 << down << down << true << QPoint();
    QTest::newRow("up arrow hovered") << v << QSize(15, 300) << 50 << 0 << up << true << QPoint();
    QTest::newRow("disabled") << v << QSize(15, 300) << 50 << 0 << 0 << false << QPoint();
    QTest::newRow("wide") << v << QSize(40, 300) << 50 << 0 << 0 << true << QPoint();
    QTest::newRow("inside a window") << v << QSize(15, 300) << 50 << 0 << handle << true << QPoint(7, 33);
    QTest::newRow("horizontal") << Qt::Horizontal << QSize(400, 15) << 50 << 0 << 0 << true << QPoint();
}

namespace {

// A scroll bar that paints itself as QScrollBar does, in the state a test
// row gives: a pressed or hovered part cannot be had otherwise without a
// mouse.
class PaintedScrollBar : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;
    QStyle::SubControls pressed, hovered;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.activeSubControls = pressed | hovered;
        if (pressed)
            option.state |= QStyle::State_Sunken;
        if (hovered)
            option.state |= QStyle::State_MouseOver;
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
    }
};

} // namespace

// Fusion's own drawing, and ours in bands, of the same bar.
void TestFusionStyle::scrollBarIsFusions()
{
    QFETCH(Qt::Orientation, orientation);
    QFETCH(QSize, size);
    QFETCH(int, value);
    QFETCH(int, pressed);
    QFETCH(int, hovered);
    QFETCH(bool, enabled);
    QFETCH(QPoint, place);
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    FusionStyle ours;
    const auto draw = [&](QStyle *style) {
        QWidget window;
        window.resize(size + QSize(place.x(), place.y()) + QSize(10, 10));
        auto *bar = new PaintedScrollBar(orientation, &window);
        bar->setStyle(style);
        bar->setGeometry(QRect(place, size));
        bar->setRange(0, 100);
        bar->setPageStep(20);
        bar->setValue(value);
        bar->setEnabled(enabled);
        bar->pressed = QStyle::SubControls(pressed);
        bar->hovered = QStyle::SubControls(hovered);
        return window.grab().toImage();
    };
    const QImage expected = draw(fusion.get());
    QCOMPARE(draw(&ours), expected);
}

// The transcript as the window shows it, scrolled half way down a long
// conversation: Fusion's pixels.
void TestFusionStyle::scrolledTranscriptIsFusions()
{
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const auto draw = [&](QStyle *style) {
        QPlainTextEdit transcript;
        transcript.setStyle(style);
        transcript.verticalScrollBar()->setStyle(style);
        transcript.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        transcript.resize(376, 145);
        for (int line = 0; line < 200; ++line)
            transcript.appendPlainText(QStringLiteral("Nick Name: line %1").arg(line));
        transcript.verticalScrollBar()->setValue(transcript.verticalScrollBar()->maximum() / 2);
        return transcript.grab().toImage();
    };
    const QImage expected = draw(fusion.get());
    FusionStyle ours;
    QCOMPARE(draw(&ours), expected);
}

// A scroll bar drawn by other code onto a picture of its own, where
// nothing cuts off what Fusion draws past the bar's edges.
void TestFusionStyle::scrollBarDrawnElsewhereIsFusions()
{
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    FusionStyle ours;
    QScrollBar bar(Qt::Vertical);
    bar.resize(15, 300);
    bar.setRange(0, 100);
    bar.setValue(50);
    const auto draw = [&](QStyle *style) {
        QStyleOptionSlider option;
        option.initFrom(&bar);
        option.orientation = Qt::Vertical;
        option.maximum = 100;
        option.pageStep = 10;
        option.sliderPosition = option.sliderValue = 50;
        option.subControls = QStyle::SC_All;
        QImage picture(40, 340, QImage::Format_RGB32);
        picture.fill(QColor(128, 128, 255));
        QPainter painter(&picture);
        style->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, &bar);
        painter.end();
        return picture;
    };
    const QImage expected = draw(fusion.get());
    QCOMPARE(draw(&ours), expected);
}

QTEST_MAIN(TestFusionStyle)
#include "tst_fusion_style.moc"
