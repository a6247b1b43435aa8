// The about box, Exit, and when the program ends.

#include "AppearanceProbe.h"
#include "FormControls.h"
#include "OffscreenWarnings.h"
#include "Palette.h"
#include "about/frmAbout.h"
#include "ProgramEnd.h"
#include "frmChat.h"

#include <QScreen>
#include <QtTest>

#include <memory>

namespace {

// Leaves out hidden boxes, while aboutBox() also finds one that is closed but not yet deleted. The
// tests use the two together to tell closing a box from destroying it.
QList<frmAbout *> openAboutBoxes()
{
    QList<frmAbout *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<frmAbout *>(widget); box && box->isVisible())
            boxes << box;
    return boxes;
}

// The about box of the run, shown or not yet gone.
frmAbout *aboutBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<frmAbout *>(widget))
            return box;
    return nullptr;
}

} // namespace

// Each test, and each data row, gets a new frmChat from init() and works it through its menu
// actions. The about box is looked up among the application's top-level widgets, so one left over
// from an earlier test would be mistaken for the new one; cleanup() removes it for that reason.
class TestAbout : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<frmChat> window;

    // Looks for the box right after the trigger, without running the event loop, so the box has to
    // exist by then; otherwise the result is null.
    frmAbout *openAbout()
    {
        controls(*window).mnuAbout->trigger();
        return aboutBox();
    }

private slots:
    void initTestCase() { dropSizeHintsWarnings(); }

    void init()
    {
        window = std::make_unique<frmChat>();
        window->show();
        // When this check fails, Qt Test skips the test function, so the tests can count on an
        // exposed window.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup()
    {
        // Deleting null does nothing, so tests that opened no box or closed it themselves need no
        // special case.
        delete aboutBox();
        window.reset();
        QTest::qWait(0); // let closed boxes delete themselves
    }

    void aboutShowsItsTexts()
    {
        frmAbout *box = openAbout();
        QVERIFY(box);
        QCOMPARE(box->lblProductName->text(), QStringLiteral("Tavrin"));
        QCOMPARE(box->lblVersion->text(), QStringLiteral("Version 1.3.0"));
        QCOMPARE(box->lblCompanyProduct->text(), QStringLiteral("Olvenmark"));
        QCOMPARE(box->lblPlatform->text(), QStringLiteral("Win95/98"));
        QVERIFY(!box->Label1->text().isEmpty());
        QVERIFY(!box->Label2->text().isEmpty());
        // The ampersand marks the keyboard mnemonic and is part of text(), though a button does
        // not show it.
        QCOMPARE(box->cmdOK->text(), QStringLiteral("&OK"));
        QVERIFY(!box->picLogo->pixmap().isNull());
    }

    // Fonts, colours and places of the box's controls; places are in
    // pixels at 15 twips per pixel.
    void aboutLooksAsLaidOut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place"); // a label sized to its text keeps top and middle
        QTest::addColumn<bool>("sizedToText");
        QTest::addColumn<double>("points");
        QTest::addColumn<QColor>("text");       // invalid: not checked
        QTest::addColumn<QColor>("background"); // invalid: not checked
        // A default-constructed QColor is invalid, so none makes the isValid() tests below skip
        // that colour. Places are relative to fraMainFrame; an x of 48 pixels stands for 720
        // twips.
        const QColor blue(128, 128, 255), pale(192, 192, 255), none;
        QTest::newRow("lblProductName") << "lblProductName" << QRect(48, 24, 229, 37) << true << 24.0 << QColor(255, 0, 0) << blue;
        QTest::newRow("lblVersion") << "lblVersion" << QRect(112, 56, 86, 20) << true << 12.0 << QColor(0, 0, 128) << blue;
        QTest::newRow("lblCompanyProduct") << "lblCompanyProduct" << QRect(48, 80, 224, 29) << true << 18.0 << QColor(255, 255, 128) << blue;
        QTest::newRow("lblPlatform") << "lblPlatform" << QRect(108, 184, 87, 24) << true << 13.5 << QColor(128, 64, 64) << blue;
        QTest::newRow("Label1") << "Label1" << QRect(24, 216, 249, 17) << false << 8.25 << none << pale;
        QTest::newRow("Label2") << "Label2" << QRect(24, 232, 249, 33) << false << 8.25 << none << pale;
        QTest::newRow("cmdOK") << "cmdOK" << QRect(120, 280, 65, 25) << false << 9.75 << none << none;
        QTest::newRow("picLogo") << "picLogo" << QRect(24, 24, 41, 39) << false << 8.25 << none << blue;
    }
    void aboutLooksAsLaidOut()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        QFETCH(bool, sizedToText);
        QFETCH(double, points);
        QFETCH(QColor, text);
        QFETCH(QColor, background);
        frmAbout *box = openAbout();
        auto *control = box->findChild<QWidget *>(name);
        QVERIFY(control);
        QCOMPARE(control->parentWidget(), box->fraMainFrame);
        // The width of such a label follows the font's metrics, so its left edge and size are not
        // compared with the table. For lblProductName the middle is (48 + 276) / 2 = 162, and 161
        // to 163 pass, which leaves room for rounding.
        if (sizedToText) {
            QCOMPARE(control->y(), place.y());
            QVERIFY(qAbs(control->geometry().center().x() - place.center().x()) <= 1);
            QCOMPARE(control->size(), control->sizeHint());
        } else {
            QCOMPARE(control->geometry(), place);
        }
        // The logo is a picture, so its font is not compared.
        if (name != QLatin1String("picLogo")) {
            QCOMPARE(QFontInfo(control->font()).family(), QStringLiteral("Liberation Sans"));
            QVERIFY(control->font().bold());
            QCOMPARE(control->font().pointSizeF(), points);
        }
        if (text.isValid())
            QCOMPARE(control->palette().color(QPalette::WindowText), text);
        if (background.isValid()) {
            QCOMPARE(AppearanceProbe::backgroundOf(control), background);
            QVERIFY(control->autoFillBackground());
        }
    }

    void aboutWindowHasNoTitleBarAndStaysOutOfTheTaskBar()
    {
        frmAbout *box = openAbout();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->windowType(), Qt::Tool); // utility windows have no task bar entry
        // With this hint Qt adds no default title bar or buttons, so the hints tested next are
        // present only if the box asks for them.
        QVERIFY(box->windowFlags().testFlag(Qt::CustomizeWindowHint));
        QVERIFY(!box->windowFlags().testFlag(Qt::WindowTitleHint));
        QVERIFY(!box->windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
        QVERIFY(!box->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QCOMPARE(box->size(), QSize(307, 319));
        // Equal minimum and maximum sizes mean the user cannot resize the box.
        QCOMPARE(box->minimumSize(), box->maximumSize());
        QCOMPARE(box->fraMainFrame->geometry(), QRect(8, 0, 292, 313));
        QVERIFY(box->fraMainFrame->title().isEmpty());
        QCOMPARE(AppearanceProbe::backgroundOf(box), QColor(128, 128, 255));
        QCOMPARE(AppearanceProbe::backgroundOf(box->fraMainFrame), QColor(128, 128, 255));
        const QRect screen = box->screen()->availableGeometry();
        // One pixel of tolerance, since centres are whole numbers and an odd width such as 307
        // cannot always be centred exactly.
        QVERIFY(qAbs(box->geometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(box->geometry().center().y() - screen.center().y()) <= 1);
        // Modeless: the main window stays usable.
        QVERIFY(!box->isModal());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY(window->isEnabled());
    }

    void aboutTwiceShowsOneBox()
    {
        frmAbout *first = openAbout();
        frmAbout *second = openAbout();
        // The same pointer shows that the second trigger reused the box; the list then shows that
        // no other one is visible beside it.
        QCOMPARE(second, first);
        QCOMPARE(openAboutBoxes(), QList<frmAbout *>{first});
    }

    // OK closes the box; the next About loads it afresh.
    void okClosesAndTheNextBoxLoadsAfresh()
    {
        frmAbout *box = openAbout();
        // Marks this instance by its text. Comparing pointers would not do, because a new box may
        // be allocated at the address of the deleted one.
        box->lblProductName->setText(QStringLiteral("stale"));
        QTest::mouseClick(box->cmdOK, Qt::LeftButton);
        QVERIFY(!box->isVisible());
        // Closing hides the box at once, but its deletion waits for the event loop, which
        // QTRY_VERIFY keeps running until the box is gone.
        QTRY_VERIFY(!aboutBox());
        QVERIFY(openAboutBoxes().isEmpty());
        frmAbout *again = openAbout();
        QCOMPARE(again->lblProductName->text(), QStringLiteral("Tavrin"));
        QCOMPARE(openAboutBoxes(), QList<frmAbout *>{again});
    }

    void exitClosesTheWindowLikeItsCloseBox()
    {
        // Attached before the trigger, because the signal is expected during it and the count is
        // read straight after.
        QSignalSpy closing(window.get(), &frmChat::closing);
        controls(*window).mnuExit->trigger();
        QVERIFY(!window->isVisible());
        QCOMPARE(closing.count(), 1);
    }

    // The program's own event loop ends when no window is open: at once
    // after Exit, or with the about box open only when its OK is pressed.
    // (The real program, driven by keys on an X server, is run by
    // tests/scripts/exit-with-about-open.)
    void programEndsWhenNoWindowIsOpen_data()
    {
        QTest::addColumn<bool>("withAbout");
        QTest::addColumn<bool>("byEscape"); // the about box closed with Escape instead of OK
        QTest::newRow("Exit alone") << false << false;
        QTest::newRow("Exit, then OK of the about box") << true << false;
        QTest::newRow("Exit, then Escape in the about box") << true << true;
    }
    void programEndsWhenNoWindowIsOpen()
    {
        QFETCH(bool, withAbout);
        QFETCH(bool, byEscape);
        endProgramWhenNoWindowIsLeft(*window); // as main() does
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
        bool aboutOpenAfterExit = false;
        // Neither expected value is -1, so the comparison fails if the timer's function never ran.
        int lastClosedAfterExit = -1;
        // Delayed until exec() is running: a request to quit made before the loop starts has no
        // effect, and the loop would then run on.
        QTimer::singleShot(0, this, [&] {
            if (withAbout)
                controls(*window).mnuAbout->trigger();
            controls(*window).mnuExit->trigger();
            // Both values are taken right after Exit. Once exec() has returned, the box is
            // expected to be closed and the signal sent in every row, so the rows could no longer
            // be told apart.
            aboutOpenAfterExit = aboutBox() && aboutBox()->isVisible();
            lastClosedAfterExit = lastClosed.count();
            // A further turn of the loop passes with the main window closed and the box still
            // open. With the box as context object, the call is dropped if the box is destroyed
            // first.
            if (withAbout)
                QTimer::singleShot(0, aboutBox(), [byEscape] {
                    if (byEscape)
                        QTest::keyClick(aboutBox(), Qt::Key_Escape);
                    else
                        QTest::mouseClick(aboutBox()->cmdOK, Qt::LeftButton);
                });
        });
        // A loop that does not end by itself is stopped after ten seconds with code 99, so the
        // test fails on the code instead of hanging.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        watchdog.start(10000);
        const int code = QCoreApplication::exec(); // as main() does
        QCOMPARE(code, 0);
        QCOMPARE(aboutOpenAfterExit, withAbout);
        // With Exit alone the last window is already closed, so the count is 1 at that point. With
        // the about box open it is still 0 and reaches 1 only after OK or Escape; the next check
        // also rules out a second signal.
        QCOMPARE(lastClosedAfterExit, withAbout ? 0 : 1);
        QCOMPARE(lastClosed.count(), 1);
        QVERIFY(!window->isVisible());
        QVERIFY(openAboutBoxes().isEmpty());
    }
};

// Creates the QApplication that the widgets need and runs the private slots in order; a slot
// ending in _data supplies the rows for the test it is named after.
QTEST_MAIN(TestAbout)
#include "tst_about.moc"
