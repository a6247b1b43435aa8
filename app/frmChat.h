#pragma once

// The program's one work window. Its layout lives in frmChat.ui; its
// procedures and event handlers are defined where their subsystem lives:
//   app/   layout, start-up, panel switch, message boxes, menus and colours
//   chat/  connection control, transcript and online indicators (Winsock1)
//   smtp/  the SMTP dialogue (Winsock2)
//   pop3/  reply capture, status log, command exchange, mailbox check (Winsock3)

#include "ui_frmChat.h"

#include "WindowSettings.h"
#include "net/Winsock.h"

#include <QColor>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>

class QColorDialog;
class SocketWait;
class StatusBar;

class frmChat : public QMainWindow, public Ui::frmChat
{
    Q_OBJECT

public:
    explicit frmChat(const WindowSettings &settings = {}, QWidget *parent = nullptr);
    ~frmChat() override;

    // ----- Application shell (app/) ---------------------------------------

    // Every message box of the window goes through here. It opens without
    // blocking (the event loop, the chat and the other mail job go on) and
    // calls onClosed once the user has dismissed it. detail, when given, is
    // the box's detail text: the reason behind a fixed message.
    void showMessage(const QString &text, QMessageBox::Icon icon = QMessageBox::NoIcon,
                     const QString &detail = QString(), std::function<void()> onClosed = {});

    void optUtility_Click(int index);

    std::array<QRadioButton *, 3> optUtility{};
    std::array<QRadioButton *, 2> optHostGuest{};
    std::array<QLabel *, 5> lblCaption{};
    StatusBar *StatusBar1 = nullptr;
    QTimer *tmrClock = nullptr;
    QTimer *tmrFlash = nullptr;
    std::array<QPixmap, 2> ImageList1; // 1: amber lit, 2: amber dark (index - 1)

    QString LocalAddress;

    // True once the window has started closing: waits end and procedures
    // unwind without touching anything more.
    bool isClosing() const { return m_closing; }

signals:
    // Emitted when the window closes; every running wait ends on it.
    void closing();
    // A message box has just opened (tests and the accessibility layer read
    // it; it is still open).
    void messageShown(QMessageBox *box);

public:
    // ----- Peer chat (chat/) ----------------------------------------------

    void Offline();
    void Online();
    void Connecting();
    void Listening();

    void cmdConnect_Click();
    void optHostGuest_Click(int index);
    void Winsock1_Connect();
    void Winsock1_ConnectionRequest(qint32 requestId);
    void Winsock1_Close();
    void Winsock1_Error(int number, const QString &description);

    void cmdSendText_Click();
    void txtSendText_KeyPress(int &keyAscii);
    void Winsock1_DataArrival(qint32 bytesTotal);
    void txtIncomingData_Change();
    void txtIncomingData_Click();
    void tmrClock_Timer();
    void tmrFlash_Timer();

    Winsock *Winsock1 = nullptr;
    qint32 SecondsOnline = 0;
    qint64 MinutesOnline = 0;
    bool FlashPhase = false;

    // The transcript keeps at most this many characters; the oldest lines
    // go first. A member so tests can shorten it.
    int transcriptCharLimit = 200000;

    // True while listening, contacting or online ("Disconnect" showing).
    bool chatRunning() const;
    // Adds one entry (text already shaped for display) as a new line.
    void appendTranscriptEntry(const QString &shapedText);

private:
    void chatStartFailed(const QString &message);

    // The last piece received ended with CR (its LF may open the next one).
    bool m_incomingEndedWithCr = false;

public:

    // ----- Mail sending (smtp/) -------------------------------------------

    // One send: returns true only when the server accepted the message.
    void cmdSendMail_Click();
    bool SendEmail(const QString &MailServerName, const QString &FromName, const QString &FromEmailAddress,
                   const QString &ToName, const QString &ToEmailAddress, const QString &EmailSubject,
                   const QString &EmailBodyOfMessage);
    // Waits for the next complete reply; true when it carries ResponseCode.
    // Otherwise it notes what went wrong, for the send to tell the user once
    // the connection is closed, and returns false.
    bool WaitFor(const QString &ResponseCode);
    void Winsock2_DataArrival(qint32 bytesTotal);
    void Winsock2_Close();
    void Winsock2_Error(int number, const QString &description);

    Winsock *Winsock2 = nullptr;
    QString HeloDomain;
    QString SmtpReply;        // the last complete reply, as text
    QByteArray SmtpReceived;  // bytes received that no wait has taken yet

    // The texts the last composition made (see smtp/SmtpCompose.h).
    QString DateText, MailFromLine, RcptToLine, DateLine, FromLine, ToLine, SubjectLine, XMailerLine,
        BodyLine, HeaderBlock;

    // How long one wait may last. Tests shorten it.
    std::chrono::milliseconds SmtpTimeLimit{50000};
    // The port of the SMTP server: 25. Tests point it at a server of theirs.
    quint16 SmtpPort = 25;
    // The beep after "Mail Sent"; tests count it instead.
    std::function<void()> beepSeam;

    bool smtpSending() const { return m_smtpSending; }

private:
    enum class SmtpWaitResult { Accepted, OtherCode, TimedOut, ConnectionError, ConnectionClosed, Overlong, Aborted };
    SmtpWaitResult awaitSmtpReply(const QString &ResponseCode);
    void noteSmtpFailure(SmtpWaitResult result, const QString &ResponseCode);
    bool smtpSendFailed(const QString &text, QMessageBox::Icon icon = QMessageBox::NoIcon);
    void setSmtpStatus(const QString &text);

    bool m_smtpSending = false;
    bool m_smtpConnected = false;    // the greeting came: the server was reached
    bool m_smtpLost = false;         // an Error or Close event since the send began
    int m_smtpErrorNumber = 0;       // 0: the server closed; otherwise the Error event's
    QString m_smtpErrorText;
    QString m_smtpFailure;           // what went wrong, for the user
    QMessageBox::Icon m_smtpFailureIcon = QMessageBox::NoIcon;

public:

    // ----- Mailbox check (pop3/) ------------------------------------------

    // The Check Email panel (app/CheckEmailPanel.cpp); the check itself is a
    // Pop3Session.
    void cmdCheckEmail_Click();
    void chkLogStatus_Click();

private:
    // The running check; it goes when its result is in or the window closes.
    class Pop3Session *m_pop3Session = nullptr;

public:

    // ----- Appearance, help and about box (app/) --------------------------

    void mnuColor_Click();
    void mnuFrameColor_Click();
    void mnuFrameCapColor_Click();
    void mnuHelpContents_Click();
    void mnuExit_Click();
    void mnuAbout_Click();

    // Opens the help viewer on the help file, at the topic with the given
    // context number, or at its contents when the number is negative.
    void showHelp(int context = -1);

    // The colour picker shared by the three colour commands; its current
    // colour is the last one confirmed with OK (black at the start).
    QColorDialog *CommonDialog1 = nullptr;
    // Tests answer the picker here instead of through the dialog: the colour
    // comes in as the picker would preselect it; true with the chosen colour
    // stands for OK, false for Cancel.
    std::function<bool(QColor &colour)> colourPickerSeam;
    // Tests record the help viewer's command line here instead of starting
    // it; the result says whether it started.
    std::function<bool(const QString &program, const QStringList &arguments)> helpLaunchSeam;
    // Where the help viewer and file are looked for: next to this program
    // (when empty, the running program's directory), then, unless switched
    // off, on the PATH and in the XDG data directories.
    QString helpProgramDir;
    bool helpSearchSystem = true;
    // The about box while it is open; it deletes itself when closed.
    QPointer<class frmAbout> aboutBox;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowSettings m_settings;

    void Form_Load();
    void applyLayoutLook();
    void wireShell();
    void wireChat();
    void wireSmtp();
    void wirePop3();
    void wireAppearance();

    bool m_closing = false;
};
