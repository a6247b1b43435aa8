// The main window as it opens, and the switch between its utility panels.

#include "FormControls.h"
#include "HelpViewer.h"
#include "MachineAddress.h"
#include "OffscreenWarnings.h"
#include "StatusBar.h"
#include "frmChat.h"
#include "net/SocketNames.h"


#include <QPainter>
#include <QSvgRenderer>
#include <QtTest>

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table, and its namesake then runs once for each row. Each test builds its own frmChat, so
// nothing typed or clicked in one reaches the next. QVERIFY and QCOMPARE return from the test at
// the first failure, which is why a pointer check stands ahead of the lines that use the pointer.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once before the test functions, so this has run before the first
    // window is built.
    void initTestCase() { dropSizeHintsWarnings(); }

    void startState_data();
    void startState();
    void statusBarAtStart();
    void windowIsFixedSize();
    void statusBarFitsTheWindow();
    void panelSwitchShowsOnePanel_data();
    void panelSwitchShowsOnePanel();
    void sendEmailPanelPutsTheAddressIntoAnEmptyBody();
    void sendEmailPanelKeepsADraft_data();
    void sendEmailPanelKeepsADraft();
    void otherPanelsKeepBodyAndFields();
    void transcriptCaretAtEndAtStart();
    void socketStateNamesAndLogFlag();
    void controlFontsAtStart_data();
    void controlFontsAtStart();
    void barsKeepTheDesktopFont();
    void desktopFontIsProportional_data();
    void desktopFontIsProportional();
    void windowIconIsTheGlobe_data();
    void windowIconIsTheGlobe();
};

// The control column holds an object name for findChild, so renaming a widget breaks its row. The
// visible column is compared with isVisible(), which also depends on the parents: a control in a
// hidden frame reports false without being hidden itself.
void TestWindow::startState_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("connect button") << "cmdConnect" << "Connect" << true << true;
    QTest::newRow("address") << "txtIP" << "localhost" << true << true;
    QTest::newRow("port") << "txtPort" << "1005" << true << true;
    QTest::newRow("nick") << "txtNick" << "Nick Name" << true << true;
    // Visible but disabled: the box and button for sending text are on screen from the start, yet
    // cannot be used.
    QTest::newRow("send text box") << "txtSendText" << "" << true << false;
    QTest::newRow("send text button") << "cmdSendText" << "Send Text" << true << false;
    QTest::newRow("counter hidden") << "FrameCounter" << "" << false << true;
    QTest::newRow("red lamp") << "imgOffline" << "" << true << true;
    QTest::newRow("green lamp hidden") << "imgOnline" << "" << false << true;
    QTest::newRow("amber lamp hidden") << "imgConnecting" << "" << false << true;
    QTest::newRow("connect options shown") << "FrameConnectOptions" << "" << true << true;
    QTest::newRow("send email hidden") << "FrameSendEmail" << "" << false << true;
    QTest::newRow("check email hidden") << "FrameCheckEmail" << "" << false << true;
    QTest::newRow("pop3 port") << "txtPOP3Port" << "110" << false << true;
    QTest::newRow("send mail button") << "cmdSendMail" << "Send" << false << true;
    QTest::newRow("check mail button") << "cmdCheckEmail" << "Check Mail" << false << true;
}

// A widget that is neither a button nor a line edit gives a null QString, which compares equal to
// "". Rows for such controls therefore leave the text column empty and test only visibility and
// the enabled flag.
static QString textOf(QWidget *widget)
{
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    return {};
}

void TestWindow::startState()
{
    QFETCH(QString, control);
    QFETCH(QString, text);
    QFETCH(bool, visible);
    QFETCH(bool, enabled);

    frmChat window;
    // Without show() no child would count as visible, and the rows expecting true would fail.
    window.show();
    auto *widget = window.findChild<QWidget *>(control);
    QVERIFY2(widget, qPrintable(control));
    QCOMPARE(textOf(widget), text);
    QCOMPARE(widget->isVisible(), visible);
    QCOMPARE(widget->isEnabled(), enabled);
}

void TestWindow::statusBarAtStart()
{
    // The window is not shown here, so these values must already be in place once the constructor
    // has run.
    frmChat window;
    QCOMPARE(controls(window).StatusBar1->panelText(1), QStringLiteral("GUEST MODE"));
    QCOMPARE(controls(window).StatusBar1->panelText(2), QStringLiteral("Tavrin v1.3.0  - Olvenmark"));
    // The clock panel shows the time of day without any program code.
    QVERIFY(!controls(window).StatusBar1->panelText(3).isEmpty());
    // Looking for a colon instead of a given time keeps the test independent of when it runs.
    QVERIFY(controls(window).StatusBar1->panelText(3).contains(QLatin1Char(':')));
    // Option 1 of the pair goes with GUEST MODE in panel 1; both must change together if the
    // starting role changes.
    QVERIFY(controls(window).optHostGuest[1]->isChecked());
    QVERIFY(!controls(window).optHostGuest[0]->isChecked());
    QVERIFY(controls(window).optUtility[0]->isChecked());
    QCOMPARE(window.windowTitle(), QStringLiteral("Tavrin"));
}

void TestWindow::windowIsFixedSize()
{
    frmChat window;
    window.show();
    // Equal minimum and maximum sizes leave the user nothing to resize.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    // 7230 / 15 is exactly 482 pixels. The central widget is measured, not the whole window, so
    // the menu bar and status bar play no part.
    QCOMPARE(controls(window).centralwidget->width(), 7230 / 15);
    QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
}

// Regression: the three panels and their gaps made the bar 11 px wider than
// the window, so the clock was cut off at the right edge.
void TestWindow::statusBarFitsTheWindow()
{
    frmChat window;
    window.show();
    // Widths and visible regions are only meaningful once the layout has been applied to a window
    // that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    StatusBar *bar = controls(window).StatusBar1;
    QCOMPARE(bar->width(), window.width());
    for (int panel = 1; panel <= 3; ++panel) {
        auto *label = bar->findChild<QLabel *>(QStringLiteral("StatusBar1_Panel%1").arg(panel));
        QVERIFY(label);
        // The point at x = width() lies one pixel past the label's last column, so a right edge
        // equal to the window's width still fits.
        const int right = label->mapTo(&window, QPoint(label->width(), 0)).x();
        QVERIFY2(right <= window.width(), qPrintable(QStringLiteral("panel %1 ends at %2").arg(panel).arg(right)));
        // A bar could also be made to fit by squeezing a panel to almost nothing; this lower limit
        // catches that.
        QVERIFY(label->width() > 40);
    }
    auto *clock = bar->findChild<QLabel *>(QStringLiteral("StatusBar1_Panel3"));
    // Integer division drops the remainder: 1300 / 15 gives 86 pixels.
    QCOMPARE(clock->width(), 1300 / 15);
    // visibleRegion() is clipped by the parents, so it comes out narrower than the label as soon
    // as part of the clock is cut off, even when the label's own width is right.
    QCOMPARE(clock->visibleRegion().boundingRect().width(), clock->width());
}

void TestWindow::panelSwitchShowsOnePanel_data()
{
    // Each row expects exactly one true among the three frames, so a panel left showing beside the
    // chosen one fails as well as a missing one.
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("connectOptions");
    QTest::addColumn<bool>("sendEmail");
    QTest::addColumn<bool>("checkEmail");
    QTest::newRow("connect options") << 0 << true << false << false;
    QTest::newRow("send email") << 1 << false << true << false;
    QTest::newRow("check email") << 2 << false << false << true;
}

void TestWindow::panelSwitchShowsOnePanel()
{
    QFETCH(int, index);
    QFETCH(bool, connectOptions);
    QFETCH(bool, sendEmail);
    QFETCH(bool, checkEmail);

    frmChat window;
    window.show();
    // Start from another panel so every switch really changes something.
    QTest::mouseClick(controls(window).optUtility[(index + 1) % 3], Qt::LeftButton);
    // Index 0 is reached from 1, index 1 from 2, and index 2 from (2 + 1) % 3 = 0. Row 0 needs the
    // detour most, because option 0 is already checked when the window opens.
    QTest::mouseClick(controls(window).optUtility[index], Qt::LeftButton);
    QCOMPARE(controls(window).FrameConnectOptions->isVisible(), connectOptions);
    QCOMPARE(controls(window).FrameSendEmail->isVisible(), sendEmail);
    QCOMPARE(controls(window).FrameCheckEmail->isVisible(), checkEmail);
}

void TestWindow::sendEmailPanelPutsTheAddressIntoAnEmptyBody()
{
    frmChat window;
    window.show();
    // The body is still empty at this first switch, which is the case where the address line is
    // written.
    QTest::mouseClick(controls(window).optUtility[1], Qt::LeftButton);
    const QString expected = controls(window).txtEmailBodyOfMessage->toPlainText();
    QVERIFY2(expected.startsWith(QStringLiteral("My IP number is: ")), qPrintable(expected));
    // One of this machine's own addresses, and not loopback where it has another.
    const QString problem = notShownAddress(expected.mid(QStringLiteral("My IP number is: ").size()));
    // An empty string from notShownAddress means nothing was found wrong; otherwise its text
    // becomes the failure message.
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // An earlier address line alone is renewed.
    controls(window).txtEmailBodyOfMessage->setPlainText(QStringLiteral("My IP number is: 192.0.2.1"));
    // Option 1 is still checked from the first click, so the test has to leave for option 2 before
    // a click on 1 is a switch again.
    QTest::mouseClick(controls(window).optUtility[2], Qt::LeftButton);
    QTest::mouseClick(controls(window).optUtility[1], Qt::LeftButton);
    // The made-up address must be gone and the same line as the first time be back, not a second
    // one added below it.
    QCOMPARE(controls(window).txtEmailBodyOfMessage->toPlainText(), expected);
}

// Regression: each switch to Send Email replaced the body, so a draft was
// lost by a look at another panel.
void TestWindow::sendEmailPanelKeepsADraft_data()
{
    // Each draft lies just outside what may be overwritten: plain text, an address line followed
    // by more, the same prefix with something other than an address after it, and a single space,
    // which is not an empty body.
    QTest::addColumn<QString>("draft");
    QTest::newRow("typed text") << "Dear Ann,\nsee you at 5.";
    QTest::newRow("address line with more") << "My IP number is: 192.0.2.1\nand my phone is 555";
    QTest::newRow("address line edited") << "My IP number is: my desk";
    QTest::newRow("blank") << " ";
}

void TestWindow::sendEmailPanelKeepsADraft()
{
    QFETCH(QString, draft);
    frmChat window;
    window.show();
    QTest::mouseClick(controls(window).optUtility[1], Qt::LeftButton);
    // The first switch has already written the address line; this replaces it with the draft, so
    // the round trip through option 2 meets a body the user has changed.
    controls(window).txtEmailBodyOfMessage->setPlainText(draft);
    QTest::mouseClick(controls(window).optUtility[2], Qt::LeftButton);
    QTest::mouseClick(controls(window).optUtility[1], Qt::LeftButton);
    QCOMPARE(controls(window).txtEmailBodyOfMessage->toPlainText(), draft);
}

void TestWindow::otherPanelsKeepBodyAndFields()
{
    frmChat window;
    window.show();
    // Option 1 is never clicked in this test, so the body must come through untouched by any
    // address line, even though its panel stays hidden.
    controls(window).txtEmailBodyOfMessage->setPlainText(QStringLiteral("my body"));
    controls(window).txtServer->setText(QStringLiteral("pop.example.test"));
    controls(window).txtNick->setText(QStringLiteral("Ann"));

    QTest::mouseClick(controls(window).optUtility[2], Qt::LeftButton);
    QTest::mouseClick(controls(window).optUtility[0], Qt::LeftButton);
    QCOMPARE(controls(window).txtEmailBodyOfMessage->toPlainText(), QStringLiteral("my body"));
    QCOMPARE(controls(window).txtServer->text(), QStringLiteral("pop.example.test"));
    QCOMPARE(controls(window).txtNick->text(), QStringLiteral("Ann"));

    // Any other index changes nothing.
    window.optUtility_Click(7);
    // Option 0 was the last one clicked, so its frame must still be showing after the call with 7.
    QVERIFY(controls(window).FrameConnectOptions->isVisible());
}

void TestWindow::transcriptCaretAtEndAtStart()
{
    frmChat window;
    const QString text = controls(window).txtIncomingData->toPlainText();
    QVERIFY(text.startsWith(QStringLiteral("Welcome to Tavrin!")));
    QVERIFY(text.endsWith(QStringLiteral("CLICK on this screen to CLEAR the chat text at anytime during your conversation.")));
    // Cursor positions count from 0, so a position equal to the text's length is the place after
    // the last character.
    QCOMPARE(controls(window).txtIncomingData->textCursor().position(), text.size());
}

void TestWindow::socketStateNamesAndLogFlag()
{
    QCOMPARE(SocketDisplay::stateName(0), QStringLiteral("Closed"));
    QCOMPARE(SocketDisplay::stateName(3), QStringLiteral("Connection Pending"));
    QCOMPARE(SocketDisplay::stateName(7), QStringLiteral("Connected"));
    QCOMPARE(SocketDisplay::stateName(9), QStringLiteral("Error"));
    // A number without a name comes back as its own digits instead of an empty string.
    QCOMPARE(SocketDisplay::stateName(12), QStringLiteral("12"));
    frmChat window;
    QVERIFY(!controls(window).chkLogStatus->isChecked());
}

void TestWindow::controlFontsAtStart_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("bold");
    // Both sizes used, 8.25 and 9.75, are exact in binary, so the comparison with pointSizeF()
    // meets no rounding.
    QTest::addColumn<double>("points");
    // Captions are bold; what holds text the user typed is regular, also
    // inside a bold frame, however deep.
    QTest::newRow("frame") << QStringLiteral("FrameStatus") << true << 8.25;
    QTest::newRow("button in a frame") << QStringLiteral("cmdConnect") << false << 8.25;
    QTest::newRow("transcript") << QStringLiteral("txtIncomingData") << false << 8.25;
    QTest::newRow("frame in a frame") << QStringLiteral("FrameCounter") << true << 8.25;
    QTest::newRow("label two frames deep") << QStringLiteral("lblMinutes") << true << 8.25;
    QTest::newRow("line in a frame") << QStringLiteral("txtSendText") << false << 8.25;
    QTest::newRow("utility option") << QStringLiteral("optUtility_0") << true << 8.25;
    QTest::newRow("role option") << QStringLiteral("optHostGuest_1") << true << 8.25;
    QTest::newRow("address box") << QStringLiteral("txtIP") << false << 8.25;
    QTest::newRow("hidden panel's large label") << QStringLiteral("Label1") << true << 9.75;
    QTest::newRow("another large label") << QStringLiteral("Label7") << true << 9.75;
    QTest::newRow("send status label") << QStringLiteral("StatusTxt") << false << 8.25;
    QTest::newRow("message body") << QStringLiteral("txtEmailBodyOfMessage") << false << 8.25;
    QTest::newRow("button two frames deep") << QStringLiteral("cmdSendMail") << false << 8.25;
    QTest::newRow("status list") << QStringLiteral("lstStatus") << false << 8.25;
    QTest::newRow("check box") << QStringLiteral("chkLogStatus") << true << 8.25;
    QTest::newRow("check panel caption") << QStringLiteral("lblCaption_4") << true << 8.25;
    QTest::newRow("password box") << QStringLiteral("txtPassword") << false << 8.25;
}

// Each control's own font, whichever panel shows: fonts are set children
// before parents, and nothing of a frame's bold may reach what is inside.
void TestWindow::controlFontsAtStart()
{
    QFETCH(QString, control);
    QFETCH(bool, bold);
    QFETCH(double, points);
    frmChat window;
    window.show();
    // All three panels are switched through for each row, so a control in a hidden frame is also
    // checked after its frame has been shown and hidden again. The slot is called directly,
    // without a mouse click.
    for (int panel : {0, 1, 2}) {
        window.optUtility_Click(panel);
        auto *widget = window.findChild<QWidget *>(control);
        QVERIFY2(widget, qPrintable(control));
        // The face drawn: the stand-in for MS Sans Serif that this machine
        // has (its tests install Liberation Sans).
        QCOMPARE(QFontInfo(widget->font()).family(), QStringLiteral("Liberation Sans"));
        // QFontInfo describes the font that was matched, while widget->font() on the next line is
        // the one requested. Checking both tells a wrong setting from a bold face that is not
        // available.
        QCOMPARE(QFontInfo(widget->font()).bold(), bold);
        QCOMPARE(widget->font().bold(), bold);
        QCOMPARE(widget->font().pointSizeF(), points);
    }
}

// The menu bar and the status bar are the desktop's, in its own font.
void TestWindow::barsKeepTheDesktopFont()
{
    frmChat window;
    window.show();
    // The casts give the braced list one element type, which the loop needs to deduce what it runs
    // over.
    for (QWidget *bar : {static_cast<QWidget *>(controls(window).menubar),
                         static_cast<QWidget *>(controls(window).StatusBar1)}) {
        // QApplication::font(bar) is the default for that widget's class; a font inherited from
        // the window or set on the bar would make the two differ.
        QCOMPARE(bar->font(), QApplication::font(bar));
        for (auto *label : bar->findChildren<QLabel *>())
            QCOMPARE(label->font(), QApplication::font(label));
    }
}

void TestWindow::desktopFontIsProportional_data()
{
    // The row holds a label for the test to branch on, not an object name, since the help viewer's
    // widget does not belong to the main window.
    QTest::addColumn<QString>("where");
    QTest::newRow("menu bar") << QStringLiteral("menu bar");
    QTest::newRow("status bar") << QStringLiteral("status bar");
    QTest::newRow("help viewer") << QStringLiteral("help viewer");
}

// What is drawn in the desktop's font (the bars, the help viewer) is drawn
// in a proportional face, as on a desktop: a machine whose only fonts are
// Liberation's gives Liberation Mono for "sans-serif" (its tests and
// scripts install DejaVu Sans for it).
void TestWindow::desktopFontIsProportional()
{
    QFETCH(QString, where);
    frmChat window;
    window.show();
    HelpViewer viewer;
    // The status bar is represented by the first label found in it, because its text is drawn by
    // labels. The casts bring the branches to the common type QWidget.
    QWidget *widget = where == u"menu bar"     ? static_cast<QWidget *>(controls(window).menubar)
                      : where == u"status bar" ? controls(window).StatusBar1->findChild<QLabel *>()
                                               : static_cast<QWidget *>(viewer.browser());
    QVERIFY(widget);
    const QFontInfo face(widget->font());
    const QFontMetricsF metrics(widget->font());
    const QString named = QStringLiteral("drawn in %1").arg(face.family());
    QVERIFY2(!face.fixedPitch(), qPrintable(named));
    // In a fixed-width face eight i's are as wide as eight M's, so the halved limit fails clearly.
    // Measuring backs up fixedPitch(), which only reports what the font says of itself.
    QVERIFY2(metrics.horizontalAdvance(QStringLiteral("iiiiiiii")) < metrics.horizontalAdvance(QStringLiteral("MMMMMMMM")) / 2,
             qPrintable(named));
}

void TestWindow::windowIconIsTheGlobe_data()
{
    QTest::addColumn<int>("side");
    QTest::newRow("title bar") << 16;
    QTest::newRow("task list") << 32;
    QTest::newRow("switcher") << 48;
}

// The icon is drawn only when a platform first asks for it; what it then
// gives must be the artwork itself, in each size a platform lists.
void TestWindow::windowIconIsTheGlobe()
{
    QFETCH(int, side);
    frmChat window;
    const QIcon icon = window.windowIcon();
    QVERIFY(!icon.isNull());
    // The size must be listed as available even though nothing has been drawn yet, since a
    // platform picks from this list before it asks for a pixmap.
    QVERIFY(icon.availableSizes().contains(QSize(side, side)));

    QImage expected(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined memory. Without this fill, the pixels the artwork leaves
    // uncovered would be random and the comparison below would fail.
    expected.fill(Qt::transparent);
    QSvgRenderer artwork(QStringLiteral(":/globe.svg"));
    QVERIFY(artwork.isValid());
    QPainter painter(&expected);
    artwork.render(&painter);
    // Painting has to be finished before the image is read.
    painter.end();
    bool drawn = false; // the artwork was found and drew something
    // One pixel with some opacity is enough to stop both loops. Without this check, an artwork
    // that draws nothing would match an equally blank icon and the test would pass.
    for (int y = 0; y < side && !drawn; ++y)
        for (int x = 0; x < side && !drawn; ++x)
            drawn = qAlpha(expected.pixel(x, y)) > 0;
    QVERIFY(drawn);

    // The ratio 1.0 asks for exactly side by side pixels whatever the screen's scaling. The format
    // is converted because images in different formats do not compare equal, even with the same
    // picture in them.
    const QImage given = icon.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(expected.format());
    QCOMPARE(given.size(), expected.size());
    // The match is pixel for pixel, so an icon scaled from another size would not do.
    QVERIFY(given == expected);
}

// QTEST_MAIN supplies main() with the application object that widgets need. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
