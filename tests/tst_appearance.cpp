// The three colour commands: which controls each one recolours, in which
// order, what it leaves alone, and that a cancelled picker changes nothing.

#include "FormControls.h"
#include "AppearanceProbe.h"
#include "OffscreenWarnings.h"
#include "Palette.h"
#include "frmChat.h"

#include <QColorDialog>
#include <QtTest>

#include <memory>

using namespace AppearanceProbe;

namespace {

enum Command { BackgroundColor, FrameCaptionColor, FrameBackgroundColors };

const QStringList frameNames{QStringLiteral("FrameSendText"),        QStringLiteral("FrameUtility"),
                             QStringLiteral("FrameSendEmail"),       QStringLiteral("FrameCheckEmail"),
                             QStringLiteral("FrameCounter"),         QStringLiteral("FrameConnectOptions"),
                             QStringLiteral("FrameStatus"),          QStringLiteral("FrameSendEmailStatus"),
                             QStringLiteral("FrameCheckEmailStatus")};

// Rows 1 to 30 of the targets of "Frame Background Colors", in order.
QStringList backgroundNames()
{
    return frameNames
           + QStringList{QStringLiteral("optUtility_0"),  QStringLiteral("optUtility_1"),  QStringLiteral("optUtility_2"),
                         QStringLiteral("lblCaption_0"),  QStringLiteral("lblCaption_1"),  QStringLiteral("lblCaption_2"),
                         QStringLiteral("lblCaption_3"),  QStringLiteral("lblCaption_4"),  QStringLiteral("chkLogStatus"),
                         QStringLiteral("optHostGuest_0"), QStringLiteral("optHostGuest_1"), QStringLiteral("LabelAddress"),
                         QStringLiteral("labelPort"),     QStringLiteral("LabelNick"),     QStringLiteral("Label1"),
                         QStringLiteral("Label2"),        QStringLiteral("Label3"),        QStringLiteral("Label5"),
                         QStringLiteral("Label6"),        QStringLiteral("Label7"),        QStringLiteral("StatusTxt")};
}

QStringList withRoles(const QStringList &names, const QStringList &roles)
{
    QStringList keys;
    for (const QString &name : names)
        for (const QString &role : roles)
            keys << name + QLatin1Char('/') + role;
    keys.sort();
    return keys;
}

QAction *actionOf(frmChat &window, int command)
{
    switch (command) {
    case BackgroundColor:
        return controls(window).mnuColor;
    case FrameCaptionColor:
        return controls(window).mnuFrameCapColor;
    default:
        return controls(window).mnuFrameColor;
    }
}

// Records, in order, the first palette change of each watched widget.
class PaletteOrder : public QObject
{
public:
    explicit PaletteOrder(const QList<QWidget *> &widgets)
    {
        for (QWidget *widget : widgets)
            widget->installEventFilter(this);
    }
    QStringList order;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange && !order.contains(watched->objectName()))
            order << watched->objectName();
        return false;
    }
};

const QColor chosen{12, 200, 34};
// The window's own blue, behind the frames.
const QColor windowBlue{128, 128, 255};

// The style shades the inside of a frame very slightly, so a frame's
// painted colour may be a few levels off its background colour.
bool looksLike(const QColor &painted, const QColor &wanted)
{
    return qAbs(painted.red() - wanted.red()) <= 4 && qAbs(painted.green() - wanted.green()) <= 4
           && qAbs(painted.blue() - wanted.blue()) <= 4;
}
const QColor other{200, 40, 160};

} // namespace

Q_DECLARE_METATYPE(Command)

class TestAppearance : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<frmChat> window;
    QList<QColor> preselected; // what the picker showed each time it opened

    QColor answer; // what the person picks next; invalid: Cancel

    // The picker answers OK with the given colour, or Cancel when invalid.
    void answerPicker(const QColor &colour) { answer = colour; }

    // Chooses a colour command; the picker opens without blocking, and the
    // person answers it as answerPicker() said.
    void choose(QAction *command)
    {
        command->trigger();
        QColorDialog *picker = controls(*window).CommonDialog1;
        QVERIFY(picker->isVisible());
        preselected << picker->currentColor();
        if (answer.isValid()) {
            picker->setCurrentColor(answer);
            picker->accept();
        } else {
            picker->reject();
        }
        QVERIFY(!picker->isVisible());
    }

private slots:
    void initTestCase() { dropSizeHintsWarnings(); }

    void init()
    {
        window = std::make_unique<frmChat>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        preselected.clear();
    }
    void cleanup() { window.reset(); }

    void commandRecoloursExactlyItsTargets_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<QStringList>("changed");
        QTest::addColumn<QStringList>("targets");
        QTest::newRow("Background Color") << BackgroundColor << withRoles({QStringLiteral("centralwidget")}, {QStringLiteral("Window")})
                                          << QStringList{QStringLiteral("centralwidget")};
        QTest::newRow("Frame Caption Color")
            << FrameCaptionColor << withRoles(frameNames, {QStringLiteral("WindowText"), QStringLiteral("Text")}) << frameNames;
        QTest::newRow("Frame Background Colors")
            << FrameBackgroundColors << withRoles(backgroundNames(), {QStringLiteral("Window")}) << backgroundNames();
    }
    void commandRecoloursExactlyItsTargets()
    {
        QFETCH(Command, command);
        QFETCH(QStringList, changed);
        QFETCH(QStringList, targets);
        answerPicker(chosen);
        const auto before = paletteSnapshot(window.get());
        choose(actionOf(*window, command));
        // Every palette role of every widget of the window, the menus and
        // the status bar included: only the targets' one role moved.
        QCOMPARE(changedKeys(before, paletteSnapshot(window.get())), changed);
        for (const QString &name : targets) {
            auto *widget = window->findChild<QWidget *>(name);
            QVERIFY2(widget, qPrintable(name));
            if (command == FrameCaptionColor)
                QCOMPARE(AppearanceProbe::captionColourOf(qobject_cast<QGroupBox *>(widget)), chosen);
            else
                QCOMPARE(AppearanceProbe::backgroundOf(widget), chosen);
        }
        QCOMPARE(controls(*window).CommonDialog1->currentColor(), chosen);
        QCOMPARE(preselected, QList<QColor>{QColor(Qt::black)});
    }

    void commandSetsTargetsInTableOrder_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("Frame Caption Color") << FrameCaptionColor << frameNames;
        QTest::newRow("Frame Background Colors") << FrameBackgroundColors << backgroundNames();
    }
    void commandSetsTargetsInTableOrder()
    {
        QFETCH(Command, command);
        QFETCH(QStringList, order);
        QList<QWidget *> watched;
        for (const QString &name : order)
            watched << window->findChild<QWidget *>(name);
        PaletteOrder recorder(watched);
        answerPicker(chosen);
        choose(actionOf(*window, command));
        QCOMPARE(recorder.order, order);
    }

    // A cancelled picker recolours nothing, whether or not a colour was
    // confirmed before, and keeps the picker's colour as it was.
    void cancelChangesNothing_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<int>("confirmedBefore"); // -1: nothing confirmed yet
        QTest::addColumn<QColor>("current");
        for (auto [command, name] : {std::pair{BackgroundColor, "Background Color"},
                                     std::pair{FrameCaptionColor, "Frame Caption Color"},
                                     std::pair{FrameBackgroundColors, "Frame Background Colors"}}) {
            QTest::addRow("%s, first use", name) << command << -1 << QColor(Qt::black);
            QTest::addRow("%s, after Background Color", name) << command << int(BackgroundColor) << other;
            QTest::addRow("%s, after Frame Background Colors", name) << command << int(FrameBackgroundColors) << other;
        }
    }
    void cancelChangesNothing()
    {
        QFETCH(Command, command);
        QFETCH(int, confirmedBefore);
        QFETCH(QColor, current);
        if (confirmedBefore >= 0) {
            answerPicker(other);
            choose(actionOf(*window, confirmedBefore));
        }
        const auto before = paletteSnapshot(window.get());
        preselected.clear();
        answerPicker(QColor());
        choose(actionOf(*window, command));
        QCOMPARE(changedKeys(before, paletteSnapshot(window.get())), QStringList());
        QCOMPARE(preselected, QList<QColor>{current});
        QCOMPARE(controls(*window).CommonDialog1->currentColor(), current);
    }

    // The picker opens at the colour last confirmed in any of the commands.
    void pickerOpensAtLastConfirmedColour()
    {
        answerPicker(chosen);
        choose(controls(*window).mnuColor);
        answerPicker(QColor());
        choose(controls(*window).mnuFrameColor);
        answerPicker(other);
        choose(controls(*window).mnuFrameCapColor);
        choose(controls(*window).mnuFrameColor);
        QCOMPARE(preselected, (QList<QColor>{Qt::black, chosen, chosen, other}));
        QCOMPARE(AppearanceProbe::backgroundOf(controls(*window).centralwidget), chosen);
        QCOMPARE(AppearanceProbe::captionColourOf(controls(*window).FrameUtility), other);
        QCOMPARE(AppearanceProbe::backgroundOf(controls(*window).FrameUtility), other);
    }

    // The real dialog, answered by a person: OK applies the colour picked in
    // it, Cancel leaves everything as it was.
    void realPickerOkAndCancel_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void realPickerOkAndCancel()
    {
        QFETCH(bool, ok);
        const auto before = paletteSnapshot(window.get());
        bool answered = false;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            QColorDialog *picker = controls(*window).CommonDialog1;
            if (answered || !picker || !picker->isVisible())
                return;
            answered = true;
            picker->setCurrentColor(chosen);
            if (ok)
                picker->accept();
            else
                picker->reject();
        });
        poll.start();
        controls(*window).mnuFrameColor->trigger();
        QTimer::singleShot(5000, controls(*window).CommonDialog1, &QDialog::reject); // never block the suite
        // The picker opens without blocking: the answer comes from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(answered, 5000);
        QCOMPARE(controls(*window).CommonDialog1->currentColor(), ok ? chosen : QColor(Qt::black));
        const QStringList changed = changedKeys(before, paletteSnapshot(window.get()));
        QCOMPARE(changed, ok ? withRoles(backgroundNames(), {QStringLiteral("Window")}) : QStringList());
    }

    // What a person sees: the painted colours of targets and of controls
    // that must keep theirs.
    void coloursShowOnScreen_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<QStringList>("recoloured"); // background painted in the new colour
        QTest::addColumn<QStringList>("captioned");  // caption painted in the new colour
        QTest::addColumn<QStringList>("unchanged");  // paints exactly as before
        const QStringList keep{QStringLiteral("txtIncomingData"), QStringLiteral("txtSendText"), QStringLiteral("cmdConnect"),
                               QStringLiteral("txtIP"), QStringLiteral("lblMinutes"), QStringLiteral("lblSeconds"),
                               QStringLiteral("imgConnecting"), QStringLiteral("StatusBar1"), QStringLiteral("cmdSendText")};
        QTest::newRow("Background Color")
            << BackgroundColor << QStringList{QStringLiteral("centralwidget")} << QStringList()
            << keep + QStringList{QStringLiteral("FrameUtility"), QStringLiteral("FrameStatus"), QStringLiteral("LabelAddress")};
        QTest::newRow("Frame Caption Color")
            << FrameCaptionColor << QStringList() << QStringList{QStringLiteral("FrameUtility"), QStringLiteral("FrameSendText"),
                                                                 QStringLiteral("FrameStatus"), QStringLiteral("FrameCounter")}
            << keep + QStringList{QStringLiteral("centralwidget"), QStringLiteral("optUtility_0"), QStringLiteral("LabelNick")};
        QTest::newRow("Frame Background Colors")
            << FrameBackgroundColors
            << QStringList{QStringLiteral("FrameUtility"), QStringLiteral("FrameStatus"), QStringLiteral("FrameConnectOptions"),
                           QStringLiteral("optUtility_1"), QStringLiteral("optHostGuest_0"), QStringLiteral("LabelAddress"),
                           QStringLiteral("Label2"), QStringLiteral("Label3")}
            << QStringList() << keep + QStringList{QStringLiteral("centralwidget")};
    }
    void coloursShowOnScreen()
    {
        QFETCH(Command, command);
        QFETCH(QStringList, recoloured);
        QFETCH(QStringList, captioned);
        QFETCH(QStringList, unchanged);
        controls(*window).FrameCounter->setVisible(true); // as while a chat runs
        auto widget = [this](const QString &name) {
            QWidget *found = name == QLatin1String("centralwidget") ? controls(*window).centralwidget : window->findChild<QWidget *>(name);
            if (!found)
                qFatal("no widget %s", qPrintable(name));
            return found;
        };
        // A container is judged by its own surface (its children may be
        // targets); any other control by every pixel it paints.
        auto look = [&](const QString &name) {
            QWidget *w = widget(name);
            if (w != controls(*window).centralwidget && !qobject_cast<QGroupBox *>(w))
                return w->grab().toImage();
            QImage surface(1, 1, QImage::Format_RGB32);
            surface.fill(dominantColour(w));
            return surface;
        };
        QMap<QString, QImage> before;
        for (const QString &name : unchanged)
            before.insert(name, look(name));
        for (const QString &name : captioned)
            QVERIFY2(!stripContains(widget(name), 14, chosen), qPrintable(name));

        answerPicker(chosen);
        choose(actionOf(*window, command));

        for (const QString &name : recoloured)
            QVERIFY2(looksLike(dominantColour(widget(name)), chosen), qPrintable(name));
        for (const QString &name : captioned) {
            QVERIFY2(stripContains(widget(name), 14, chosen), qPrintable(name));
            QVERIFY2(looksLike(dominantColour(widget(name)), windowBlue), qPrintable(name));
        }
        for (const QString &name : unchanged)
            QVERIFY2(look(name) == before.value(name), qPrintable(name));
    }

    // Nothing is stored: a window opened after recolouring looks like the
    // first one did.
    void coloursAreGoneInTheNextWindow()
    {
        const auto fresh = paletteSnapshot(window.get());
        answerPicker(chosen);
        for (int command : {BackgroundColor, FrameCaptionColor, FrameBackgroundColors})
            choose(actionOf(*window, command));
        window.reset();
        window = std::make_unique<frmChat>();
        window->show();
        QCOMPARE(changedKeys(fresh, paletteSnapshot(window.get())), QStringList());
        // Its picker opens at black again.
        preselected.clear();
        answerPicker(QColor());
        choose(actionOf(*window, BackgroundColor));
        QCOMPARE(preselected, QList<QColor>{QColor(Qt::black)});
    }
};

QTEST_MAIN(TestAppearance)
#include "tst_appearance.moc"
