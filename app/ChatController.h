#pragma once

// The chat job: one ChatPeer for the window's life, as HOST (listening for
// one guest) or GUEST (connecting to a host). This side arranges the chat's
// controls for each state (the four arrangements Offline, Online,
// Connecting, Listening), shows the transcript, the online clock and the
// connecting flash, and puts what went wrong in message boxes. The session
// holds the chat's state; the button caption only shows it. end() (the
// window closing) ends the chat at once: the peer learns, no box follows,
// and nothing starts afterwards.

#include "chat/ChatIdentity.h"
#include "chat/IncomingText.h"
#include "net/ConnectionTrouble.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <array>
#include <optional>

class ChatPeer;
enum class ChatSecureFailure;
class ChatTranscript;
class CertificateQuestion;
class MessageBoxes;
class QMessageBox;
class Remembering;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class StatusBar;
struct WindowSettings;

// The controls of the form the chat reads and shows in.
struct ChatControls
{
    QPushButton *connect = nullptr;
    std::array<QRadioButton *, 2> hostGuest = {}; // 0: HOST, 1: GUEST
    QLineEdit *address = nullptr;
    QLineEdit *port = nullptr;
    QLineEdit *nick = nullptr;
    QLineEdit *sendText = nullptr;
    QPushButton *send = nullptr;
    QPlainTextEdit *transcript = nullptr;
    QLabel *offlineLight = nullptr;
    QLabel *onlineLight = nullptr;
    QLabel *connectingLight = nullptr;
    QGroupBox *counter = nullptr;
    QLabel *minutes = nullptr;
    QLabel *seconds = nullptr;
    StatusBar *statusBar = nullptr;
    QTimer *clock = nullptr; // ticks each second while online
    QTimer *flash = nullptr; // ticks while connecting or listening
};

class ChatController : public QObject
{
    Q_OBJECT

public:
    ChatController(const ChatControls &controls, const WindowSettings &settings, MessageBoxes &boxes,
                   QObject *parent = nullptr);
    ~ChatController() override;

    // Connect / Listen / Disconnect pressed.
    void connectPressed();
    // HOST (0) or GUEST (1) chosen.
    void rolePicked(int index);
    // Send pressed, or Return in the line box.
    void sendPressed();
    // The transcript clicked: it is emptied.
    void transcriptClicked();
    // One second online; one step of the connecting flash.
    void clockTick();
    void flashTick();
    // The window closes.
    void end();

    // Encryption from the next chat on (File > Chat Security...).
    void setEncrypted(bool encrypted) { m_encrypted = encrypted; }
    bool encrypted() const { return m_encrypted; }
    // This copy's key and certificate, made on first use; read again while
    // it is not usable, so a file the user repaired is taken.
    const ChatIdentityResult &identity();
    // Where the keys of peers are kept (with File > Remember My Settings)
    // and the one question for a key that changed.
    void setKeyMemory(Remembering &remembering, CertificateQuestion &question);
    // The code of the chat online now, where only this window writes it
    // (the transcript also shows what the peer sends); empty when none.
    QString currentCode() const;

    // The four arrangements of the chat controls; they arrange the window
    // only, the session is started and ended by the handlers above.
    void Offline();
    void Online();
    void Connecting();
    void Listening();

private:
    enum class Light { Offline, Online, AmberLit, AmberDark };

    void startChat();
    void stopChat();
    void startFailed(const QString &headline);
    void onlineAsGuest();
    void onlineAsHost();
    void textReceived(const QString &text);
    void guestLeft(bool listeningAgain);
    void hostLeft();
    void failed();
    void connectionLost(const ConnectionTrouble &trouble);
    void showSecurity();
    void guestRefused(ChatSecureFailure why, const QString &detail);
    void securingFailed(ChatSecureFailure why, const QString &detail);
    void approvalNeeded();
    void closeKeyQuestion();
    void showOnlineControls();
    void showLight(Light light);
    const QPixmap &lightPixmap(Light light);

    ChatControls m_ui;
    const WindowSettings &m_settings;
    MessageBoxes &m_boxes;
    ChatPeer *m_peer;
    ChatTranscript *m_transcript;
    qint64 m_minutesOnline = 0;
    int m_secondsOnline = 0;
    bool m_flashPhase = false;
    IncomingTextShaper m_incoming;
    // The "Connection terminated by Guest" box is open: a guest that leaves
    // meanwhile is noted in the transcript, not in one more box.
    bool m_guestLeftBoxOpen = false;
    bool m_ended = false; // the window has closed
    bool m_encrypted = false;
    std::optional<ChatIdentityResult> m_identity;
    Remembering *m_remembering = nullptr;
    CertificateQuestion *m_question = nullptr;
    QPointer<QMessageBox> m_keyQuestion;
    // The lights, each made from its artwork the first time it shows.
    std::array<std::optional<QPixmap>, 4> m_lights;
};
