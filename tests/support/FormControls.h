#pragma once

// The window's controls as a test finds them: by their object names, the
// way a user's tools do. The window keeps its form private; tests read and
// drive it through these pointers.
//
//   FormControls ui(window);
//   ui.txtServer->setText("pop.example.org");
//   ui.cmdCheckEmail->click();

#include "StatusBar.h"

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <array>

struct FormControls
{
    explicit FormControls(QMainWindow &window);
    explicit FormControls(QMainWindow *window) : FormControls(*window) {}

    QWidget *centralwidget = nullptr;
    QPlainTextEdit *txtIncomingData = nullptr;
    QGroupBox *FrameStatus = nullptr;
    QLabel *imgOffline = nullptr;
    QLabel *imgOnline = nullptr;
    QLabel *imgConnecting = nullptr;
    QPushButton *cmdConnect = nullptr;
    QGroupBox *FrameSendText = nullptr;
    QLineEdit *txtSendText = nullptr;
    QPushButton *cmdSendText = nullptr;
    QGroupBox *FrameCounter = nullptr;
    QLabel *lblMinutes = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *lblSeconds = nullptr;
    QLabel *Label3 = nullptr;
    QGroupBox *FrameUtility = nullptr;
    QRadioButton *optUtility_0 = nullptr;
    QRadioButton *optUtility_1 = nullptr;
    QRadioButton *optUtility_2 = nullptr;
    QGroupBox *FrameConnectOptions = nullptr;
    QRadioButton *optHostGuest_0 = nullptr;
    QRadioButton *optHostGuest_1 = nullptr;
    QLabel *LabelAddress = nullptr;
    QLineEdit *txtIP = nullptr;
    QLabel *labelPort = nullptr;
    QLineEdit *txtPort = nullptr;
    QLabel *LabelNick = nullptr;
    QLineEdit *txtNick = nullptr;
    QGroupBox *FrameSendEmail = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *txtFromEmailAddress = nullptr;
    QLabel *Label7 = nullptr;
    QLineEdit *txtToEmailAddress = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *txtEmailServer = nullptr;
    QPlainTextEdit *txtEmailBodyOfMessage = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *txtEmailSubject = nullptr;
    QGroupBox *FrameSendEmailStatus = nullptr;
    QLabel *StatusTxt = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QPushButton *cmdSendMail = nullptr;
    QGroupBox *FrameCheckEmail = nullptr;
    QGroupBox *FrameCheckEmailStatus = nullptr;
    QListWidget *lstStatus = nullptr;
    QProgressBar *ProgressBar2 = nullptr;
    QLabel *lblCaption_4 = nullptr;
    QCheckBox *chkLogStatus = nullptr;
    QLabel *lblCaption_0 = nullptr;
    QLineEdit *txtPOP3Port = nullptr;
    QLabel *lblCaption_1 = nullptr;
    QLineEdit *txtServer = nullptr;
    QLabel *lblCaption_2 = nullptr;
    QLineEdit *txtUser = nullptr;
    QLabel *lblCaption_3 = nullptr;
    QLineEdit *txtPassword = nullptr;
    QPushButton *cmdCheckEmail = nullptr;
    QMenuBar *menubar = nullptr;
    QMenu *mnuFile = nullptr;
    QMenu *mnuOptions = nullptr;
    QMenu *mnuHelp = nullptr;
    QAction *mnuMailSecurity = nullptr;
    QAction *mnuExit = nullptr;
    QAction *mnuColor = nullptr;
    QAction *mnuFrameColor = nullptr;
    QAction *mnuFrameCapColor = nullptr;
    QAction *mnuHelpContents = nullptr;
    QAction *mnuAbout = nullptr;
    StatusBar *StatusBar1 = nullptr;
    QTimer *tmrClock = nullptr;
    QTimer *tmrFlash = nullptr;
    QColorDialog *CommonDialog1 = nullptr; // once a colour command was chosen

    std::array<QRadioButton *, 3> optUtility{};
    std::array<QRadioButton *, 2> optHostGuest{};
    std::array<QLabel *, 5> lblCaption{};
};

// The button of a box or dialog whose caption, without its "&" mnemonic
// marker, is text; null if there is none.
QPushButton *buttonWithText(QWidget *parent, const QString &text);

// The controls of a window, found afresh (cheap: a few dozen lookups).
inline FormControls controls(QMainWindow &window)
{
    return FormControls(window);
}
