/*
 * Looks up a window's controls by object name and keeps plain pointers to them, so that tests can
 * read and drive a form the window does not expose. The constructor does all lookups once; a
 * control created later shows up only in a newly built FormControls. A missing control is logged
 * and left null instead of stopping the test there. The window keeps ownership, so the pointers
 * are good only as long as its controls exist.
 */
#include "FormControls.h"

#include <QTest>

namespace {

// Searches all descendants, not just direct children. Both name and type must fit: a QLabel called
// "txtIP" would not be found as a QLineEdit, and the warning names the expected class to make such
// a mismatch visible.
template <typename T>
T *named(QObject &root, const char *name)
{
    T *found = root.findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("FormControls: no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

} // namespace

FormControls::FormControls(QMainWindow &window)
{
    // Each string must equal the control's object name exactly, including case: "LabelAddress" but
    // "labelPort". Renaming a control in the form means changing its string here, or the pointer
    // becomes null with a warning at run time, not a compile error.
    centralwidget = named<QWidget>(window, "centralwidget");
    txtIncomingData = named<QPlainTextEdit>(window, "txtIncomingData");
    FrameStatus = named<QGroupBox>(window, "FrameStatus");
    imgOffline = named<QLabel>(window, "imgOffline");
    imgOnline = named<QLabel>(window, "imgOnline");
    imgConnecting = named<QLabel>(window, "imgConnecting");
    cmdConnect = named<QPushButton>(window, "cmdConnect");
    FrameSendText = named<QGroupBox>(window, "FrameSendText");
    txtSendText = named<QLineEdit>(window, "txtSendText");
    cmdSendText = named<QPushButton>(window, "cmdSendText");
    FrameCounter = named<QGroupBox>(window, "FrameCounter");
    lblMinutes = named<QLabel>(window, "lblMinutes");
    Label2 = named<QLabel>(window, "Label2");
    lblSeconds = named<QLabel>(window, "lblSeconds");
    Label3 = named<QLabel>(window, "Label3");
    FrameUtility = named<QGroupBox>(window, "FrameUtility");
    optUtility_0 = named<QRadioButton>(window, "optUtility_0");
    optUtility_1 = named<QRadioButton>(window, "optUtility_1");
    optUtility_2 = named<QRadioButton>(window, "optUtility_2");
    FrameConnectOptions = named<QGroupBox>(window, "FrameConnectOptions");
    optHostGuest_0 = named<QRadioButton>(window, "optHostGuest_0");
    optHostGuest_1 = named<QRadioButton>(window, "optHostGuest_1");
    LabelAddress = named<QLabel>(window, "LabelAddress");
    txtIP = named<QLineEdit>(window, "txtIP");
    labelPort = named<QLabel>(window, "labelPort");
    txtPort = named<QLineEdit>(window, "txtPort");
    LabelNick = named<QLabel>(window, "LabelNick");
    txtNick = named<QLineEdit>(window, "txtNick");
    FrameSendEmail = named<QGroupBox>(window, "FrameSendEmail");
    Label1 = named<QLabel>(window, "Label1");
    txtFromEmailAddress = named<QLineEdit>(window, "txtFromEmailAddress");
    Label7 = named<QLabel>(window, "Label7");
    txtToEmailAddress = named<QLineEdit>(window, "txtToEmailAddress");
    Label5 = named<QLabel>(window, "Label5");
    txtEmailServer = named<QLineEdit>(window, "txtEmailServer");
    txtEmailBodyOfMessage = named<QPlainTextEdit>(window, "txtEmailBodyOfMessage");
    Label6 = named<QLabel>(window, "Label6");
    txtEmailSubject = named<QLineEdit>(window, "txtEmailSubject");
    FrameSendEmailStatus = named<QGroupBox>(window, "FrameSendEmailStatus");
    StatusTxt = named<QLabel>(window, "StatusTxt");
    ProgressBar1 = named<QProgressBar>(window, "ProgressBar1");
    cmdSendMail = named<QPushButton>(window, "cmdSendMail");
    FrameCheckEmail = named<QGroupBox>(window, "FrameCheckEmail");
    FrameCheckEmailStatus = named<QGroupBox>(window, "FrameCheckEmailStatus");
    lstStatus = named<QListWidget>(window, "lstStatus");
    ProgressBar2 = named<QProgressBar>(window, "ProgressBar2");
    lblCaption_4 = named<QLabel>(window, "lblCaption_4");
    chkLogStatus = named<QCheckBox>(window, "chkLogStatus");
    lblCaption_0 = named<QLabel>(window, "lblCaption_0");
    txtPOP3Port = named<QLineEdit>(window, "txtPOP3Port");
    lblCaption_1 = named<QLabel>(window, "lblCaption_1");
    txtServer = named<QLineEdit>(window, "txtServer");
    lblCaption_2 = named<QLabel>(window, "lblCaption_2");
    txtUser = named<QLineEdit>(window, "txtUser");
    lblCaption_3 = named<QLabel>(window, "lblCaption_3");
    txtPassword = named<QLineEdit>(window, "txtPassword");
    cmdCheckEmail = named<QPushButton>(window, "cmdCheckEmail");
    menubar = named<QMenuBar>(window, "menubar");
    mnuFile = named<QMenu>(window, "mnuFile");
    mnuOptions = named<QMenu>(window, "mnuOptions");
    mnuHelp = named<QMenu>(window, "mnuHelp");
    // Actions and timers are no widgets, but findChild() reaches any QObject below the window, so
    // they are looked up the same way.
    mnuMailSecurity = named<QAction>(window, "mnuMailSecurity");
    mnuExit = named<QAction>(window, "mnuExit");
    mnuColor = named<QAction>(window, "mnuColor");
    mnuFrameColor = named<QAction>(window, "mnuFrameColor");
    mnuFrameCapColor = named<QAction>(window, "mnuFrameCapColor");
    mnuHelpContents = named<QAction>(window, "mnuHelpContents");
    mnuAbout = named<QAction>(window, "mnuAbout");
    StatusBar1 = named<StatusBar>(window, "StatusBar1");
    tmrClock = named<QTimer>(window, "tmrClock");
    tmrFlash = named<QTimer>(window, "tmrFlash");
    // Made when a colour command is first chosen: none before.
    CommonDialog1 = window.findChild<QColorDialog *>(QStringLiteral("CommonDialog1"));
    // Copies of the pointers above, placed after the lookups because they would otherwise hold
    // nulls. The index equals the number in the name: lblCaption[4] is lblCaption_4, although that
    // one is looked up before lblCaption_0.
    optUtility = {optUtility_0, optUtility_1, optUtility_2};
    optHostGuest = {optHostGuest_0, optHostGuest_1};
    lblCaption = {lblCaption_0, lblCaption_1, lblCaption_2, lblCaption_3, lblCaption_4};
}

// Searches nested widgets too and returns the first match; the comparison is exact and
// case-sensitive. text() returns a copy, so removing the marker leaves the button unchanged.
// "&Yes" matches "Yes"; each "&" goes, so "A && B" must be asked for with two spaces between the
// letters.
QPushButton *buttonWithText(QWidget *parent, const QString &text)
{
    for (QPushButton *button : parent->findChildren<QPushButton *>())
        if (button->text().remove(QLatin1Char('&')) == text)
            return button;
    return nullptr;
}
