#pragma once

// The program's one work window, a view: its layout lives in frmChat.ui,
// and it connects the controls to the three jobs, each a session of the
// core library that owns its connection and reports through signals:
//   app/ChatPanel.cpp, ChatTranscript.cpp   the chat (chat/ChatPeer)
//   app/SendEmailPanel.cpp                  sending a mail (smtp/SmtpSession)
//   app/CheckEmailPanel.cpp                 checking a mailbox (pop3/Pop3Session)
//   app/frmChat.cpp, Appearance.cpp, ...    start-up, panels, boxes, menus, colours
// The form's controls keep their object names, which tests and a user's
// tools find them by; the form itself is private.

#include "ui_frmChat.h"

#include "WindowSettings.h"
#include "net/LineChannel.h"
#include "net/MailSecurity.h"
#include "remembered/RememberedSettings.h"

#include <QColor>
#include <QHash>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

class CheckMailController;
class MessageBoxes;
class PasswordKeyring;
class QColorDialog;
class Remembering;
struct KeyringAccount;
class SendMailController;
class StatusBar;

class frmChat : public QMainWindow, private Ui::frmChat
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


signals:
    // Emitted when the window closes; every running job ends on it.
    void closing();
    // A message box has just opened (tests and the accessibility layer read
    // it; it is still open).
    void messageShown(QMessageBox *box);
    // A paste or typing went past what a single-line box holds; the box
    // keeps the start, and the note (also shown beside it) says so.
    void fieldCut(QLineEdit *box, const QString &note);

public:
    // ----- Peer chat (app/ChatPanel.cpp, session in chat/ChatPeer) --------

    // The four arrangements of the chat controls; they arrange the window
    // only, the session is started and ended by the handlers below.
    void Offline();
    void Online();
    void Connecting();
    void Listening();

    void cmdConnect_Click();
    void optHostGuest_Click(int index);
    void cmdSendText_Click();
    void txtSendText_KeyPress(int &keyAscii);
    void txtIncomingData_Click();
    void tmrClock_Timer();
    void tmrFlash_Timer();

private:
    void startChat();
    void stopChat();
    void chatStartFailed(const QString &message);
    void chatOnlineAsGuest();
    void chatOnlineAsHost();
    void chatTextReceived(const QString &text);
    void chatGuestLeft(bool listeningAgain);
    void chatHostLeft();
    void chatFailed();
    void chatConnectionLost(const QString &description);
    void showOnlineControls();
    void txtIncomingData_Change();
    // Adds one entry (text already shaped for display) as a new line.
    // headLeftOff: the entry is the end of something longer, so the older
    // entries go (they would not join onto it).
    void appendTranscriptEntry(const QString &shapedText, bool headLeftOff = false);
    // Inserts what waits for the transcript, a bounded slice per turn.
    void flushTranscript();
    // Empties the transcript and drops what waits for it.
    void clearTranscript();
    // How many characters and lines the transcript keeps after trimming
    // its head.
    int transcriptKeep() const;
    int transcriptKeepLines() const;

    class ChatPeer *m_chatPeer = nullptr;
    qint64 m_minutesOnline = 0;
    int m_secondsOnline = 0;
    bool m_flashPhase = false;
    // The last piece received ended with CR (its LF may open the next one).
    bool m_incomingEndedWithCr = false;
    // The "Connection terminated by Guest" box is open: a guest that leaves
    // meanwhile is noted in the transcript, not in one more box.
    bool m_guestLeftBoxOpen = false;
    // Shown text not yet in the transcript (each '\n' opens a line), and
    // whether it replaces what the transcript holds.
    QString m_transcriptPending;
    bool m_transcriptPendingReplaces = false;
    bool m_transcriptFlushPosted = false;

public:

    // ----- Mail sending (app/SendMailController, smtp/SmtpSession) --------

    // Send: one send at a time; the button stays disabled from the press
    // until the result box is dismissed.
    void cmdSendMail_Click();

public:

    // ----- Mailbox check (app/CheckMailController, pop3/Pop3Session) -----
    void cmdCheckEmail_Click();
    void chkLogStatus_Click();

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

    // ----- Mail security (app/) ------------------------------------------

    void mnuMailSecurity_Click();
    // What the user chose in Mail Security, for the rest of the run.
    MailSecurity mailSecurity() const { return m_security; }

    // File > Mailbox... (app/MailboxMenu.cpp)
    void mnuMailbox_Click();

    // ----- Remembered between runs (app/RememberMenu.cpp) ----------------

    // File > Remember My Settings ticked or unticked.
    void mnuRememberSettings_Click(bool remember);
    // Passwords handed to the keyring are still being written (the program
    // waits for them before it ends).
    bool keyringBusy() const { return m_keyringWrites > 0; }

signals:
    // The remembered passwords asked for at start have been answered (each
    // put in its box or not): tests wait on it.
    void rememberedPasswordsRead();
    // The last password handed to the keyring has been written (or refused).
    void keyringIdle();

private:
    void wireSecurity();
    void wireRemember();
    void applyRemembered();
    RememberedFields currentFields() const;
    void saveRemembered();
    PasswordKeyring &passwordKeyring();
    QList<KeyringAccount> passwordAccounts() const;
    void readRememberedPasswords();
    void storeRememberedPasswords();
    void removeRememberedPasswords();
    void endJobs();
    void wireMailbox();
    void applyAccessibility();
    MailSecurity m_security;
    // Certificates the user chose to trust, each for one host, for the run.
    TlsTrust m_trust;
    // What is kept between runs, when the user asks (a child of the window).
    Remembering *m_remembering = nullptr;
    // The remembered fields as last loaded or saved: what the form cannot
    // show (the guest's address while hosting) is kept from here.
    RememberedFields m_rememberedFields;
    int m_watchMinutes = 10;
    // Digests of the passwords last kept or read, by account, so the keyring
    // is written only when one changed; never the passwords themselves.
    QHash<QString, QByteArray> m_keptPasswords;
    int m_keyringWrites = 0;
    int m_keyringReads = 0;
    // The window's boxes and the mail jobs, which read the two above; made
    // after them, so they go first.
    MessageBoxes *m_boxes = nullptr;
    std::unique_ptr<SendMailController> m_sendMail;
    std::unique_ptr<CheckMailController> m_checkMail;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowSettings m_settings;

    // Control arrays, indexed as their object names number them.
    std::array<QRadioButton *, 3> optUtility{};
    std::array<QRadioButton *, 2> optHostGuest{};
    std::array<QLabel *, 5> lblCaption{};
    StatusBar *StatusBar1 = nullptr;
    QTimer *tmrClock = nullptr;
    QTimer *tmrFlash = nullptr;
    std::array<QPixmap, 2> ImageList1; // 1: amber lit, 2: amber dark (index - 1)
    // The colour picker shared by the three colour commands; its current
    // colour is the last one confirmed with OK (black at the start).
    QColorDialog *CommonDialog1 = nullptr;
    // The about box while it is open; it deletes itself when closed.
    QPointer<class frmAbout> aboutBox;

    void Form_Load();
    void applyLayoutLook();
    void wireShell();
    void wireChat();
    void wireSmtp();
    void wirePop3();
    void wireAppearance();
    void pickColour(std::function<void(const QColor &)> apply);
    QList<QGroupBox *> captionTargets() const;
    QList<QWidget *> backgroundTargets() const;
};
