#pragma once

// The program's one work window: the form (its layout lives in
// frmChat.ui) and the wiring between its controls and the jobs. Each job
// has a controller that owns its session, its state, its boxes and
// dialogs, and ends it on close:
//   app/ChatController       the chat (chat/ChatPeer), its transcript in ChatTranscript
//   app/SendMailController   sending a mail (smtp/SmtpSession)
//   app/CheckMailController  checking a mailbox (pop3/Pop3CheckJob on a Pop3Connection)
// and one keeps the settings between runs when the user asks:
//   app/RememberController   File > Remember My Settings, and the keyring
//   app/frmChat.cpp, Appearance.cpp, ...  start-up, panels, menus, colours
// The form's controls keep their object names, which tests and a user's
// tools find them by; the form itself is private.

#include "ui_frmChat.h"

#include "WindowSettings.h"
#include "net/LineChannel.h"
#include "net/MailSecurity.h"

#include <QColor>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

class ChatController;
class CheckMailController;
class MessageBoxes;
class QColorDialog;
class RememberController;
class SendMailController;
class StatusBar;

class frmChat : public QMainWindow, private Ui::frmChat
{
    Q_OBJECT

public:
    explicit frmChat(const WindowSettings &settings = {}, QWidget *parent = nullptr);
    ~frmChat() override;

    // Every message box of the window goes through here. It opens without
    // blocking (the event loop, the chat and the other mail job go on) and
    // calls onClosed once the user has dismissed it. detail, when given, is
    // the box's detail text: the reason behind a fixed message.
    void showMessage(const QString &text, QMessageBox::Icon icon = QMessageBox::NoIcon,
                     const QString &detail = QString(), std::function<void()> onClosed = {});

    // The handlers of the form's controls that tests and tools also drive.
    void optUtility_Click(int index);
    void cmdConnect_Click();
    void txtSendText_KeyPress(int &keyAscii);
    void txtIncomingData_Click();
    void tmrClock_Timer();
    void tmrFlash_Timer();
    // Send: one send at a time; the button stays disabled from the press
    // until the result box is dismissed.
    void cmdSendMail_Click();
    void cmdCheckEmail_Click();

    // What the user chose in Mail Security, for the rest of the run.
    MailSecurity mailSecurity() const { return m_security; }
    // Passwords handed to the keyring are still being written (the program
    // waits for them before it ends).
    bool keyringBusy() const;

signals:
    // Emitted when the window closes; every running job ends on it.
    void closing();
    // A message box has just opened (tests and the accessibility layer read
    // it; it is still open).
    void messageShown(QMessageBox *box);
    // A paste or typing went past what a single-line box holds; the box
    // keeps the start, and the note (also shown beside it) says so.
    void fieldCut(QLineEdit *box, const QString &note);
    // The remembered passwords asked for at start have been answered (each
    // put in its box or not): tests wait on it.
    void rememberedPasswordsRead();
    // The last password handed to the keyring has been written (or refused).
    void keyringIdle();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // ----- The wiring (app/frmChat.cpp) -----------------------------------
    void Form_Load();
    void applyLayoutLook();
    void wireShell();
    void wireChat();
    void wireSmtp();
    void wirePop3();
    void endJobs();
    void optHostGuest_Click(int index);
    void cmdSendText_Click();
    void txtIncomingData_Change();
    void chkLogStatus_Click();

    // ----- Appearance, help and about box (app/Appearance.cpp) -----------
    void wireAppearance();
    void mnuColor_Click();
    void mnuFrameColor_Click();
    void mnuFrameCapColor_Click();
    void mnuHelpContents_Click();
    void mnuExit_Click();
    void mnuAbout_Click();
    // Opens the help viewer on the help file, at the topic with the given
    // context number, or at its contents when the number is negative.
    void showHelp(int context = -1);
    void pickColour(std::function<void(const QColor &)> apply);
    QList<QGroupBox *> captionTargets() const;
    QList<QWidget *> backgroundTargets() const;

    // ----- Menus and accessibility (app/MailSecurityMenu.cpp, MailboxMenu.cpp,
    // Accessibility.cpp) ----------------------------------------------------
    void wireSecurity();
    void mnuMailSecurity_Click();
    void wireMailbox();
    void mnuMailbox_Click();
    // (app/ChatSecurityMenu.cpp)
    void wireChatSecurity();
    void mnuChatSecurity_Click();
    void applyAccessibility();

    // ----- Remembered between runs (app/RememberController.cpp) ----------
    void wireRemember();
    void mnuRememberSettings_Click(bool remember);

    MailSecurity m_security;
    // Certificates the user chose to trust, each for one host, for the run.
    TlsTrust m_trust;
    // The window's boxes, what is kept between runs, and the jobs, which
    // read the two above; made after them, and ended and destroyed first
    // (in the destructor).
    MessageBoxes *m_boxes = nullptr;
    std::unique_ptr<RememberController> m_remember;
    // The one certificate question, and the trust every job starts with.
    class CertificateQuestion *m_certificateQuestion = nullptr;
    std::unique_ptr<ChatController> m_chat;
    std::unique_ptr<SendMailController> m_sendMail;
    std::unique_ptr<CheckMailController> m_checkMail;

    WindowSettings m_settings;

    // Control arrays, indexed as their object names number them.
    std::array<QRadioButton *, 3> optUtility{};
    std::array<QRadioButton *, 2> optHostGuest{};
    std::array<QLabel *, 5> lblCaption{};
    StatusBar *StatusBar1 = nullptr;
    QTimer *tmrClock = nullptr;
    QTimer *tmrFlash = nullptr;
    // The colour picker shared by the three colour commands, made when one
    // is first chosen; its current colour is the last one confirmed with OK
    // (black at the start).
    QColorDialog *CommonDialog1 = nullptr;
    // The about box while it is open; it deletes itself when closed.
    QPointer<class frmAbout> aboutBox;
};
