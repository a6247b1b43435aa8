// The window side of the peer chat: the Connect button and the HOST/GUEST
// choice, the four arrangements of the chat controls, what the window does
// on each event of its ChatPeer, and the online clock and connecting flash.
// The session holds the chat's state; the button caption only shows it.

#include "frmChat.h"

#include "StatusBar.h"
#include "chat/ChatPeer.h"
#include "chat/OnlineClock.h"
#include "net/LocalAddress.h"

namespace {

const QString kConnect = QStringLiteral("Connect");
const QString kListen = QStringLiteral("Listen");
const QString kDisconnect = QStringLiteral("Disconnect");

} // namespace

void frmChat::wireChat()
{
    m_chatPeer = new ChatPeer(this);
    m_chatPeer->setObjectName(QStringLiteral("chatPeer"));

    connect(cmdConnect, &QPushButton::clicked, this, [this] { cmdConnect_Click(); });
    for (int i = 0; i < int(optHostGuest.size()); ++i)
        connect(optHostGuest[i], &QRadioButton::clicked, this, [this, i] { optHostGuest_Click(i); });
    connect(cmdSendText, &QPushButton::clicked, this, [this] { cmdSendText_Click(); });
    connect(tmrClock, &QTimer::timeout, this, [this] { tmrClock_Timer(); });
    connect(tmrFlash, &QTimer::timeout, this, [this] { tmrFlash_Timer(); });
    connect(txtIncomingData, &QPlainTextEdit::textChanged, this, [this] { txtIncomingData_Change(); });

    connect(m_chatPeer, &ChatPeer::onlineAsGuest, this, [this] { chatOnlineAsGuest(); });
    connect(m_chatPeer, &ChatPeer::onlineAsHost, this, [this] { chatOnlineAsHost(); });
    connect(m_chatPeer, &ChatPeer::textReceived, this, [this](const QString &text) { chatTextReceived(text); });
    connect(m_chatPeer, &ChatPeer::guestLeft, this, [this](bool listeningAgain) { chatGuestLeft(listeningAgain); });
    connect(m_chatPeer, &ChatPeer::hostLeft, this, [this] { chatHostLeft(); });
    connect(m_chatPeer, &ChatPeer::connectionFailed, this, [this] { chatFailed(); });
    connect(m_chatPeer, &ChatPeer::connectionLost, this,
            [this](const QString &description) { chatConnectionLost(description); });

    // A flood must not keep an undo history of everything received, nor
    // decode more of one arrival than the transcript can keep.
    txtIncomingData->setUndoRedoEnabled(false);
    m_chatPeer->setShownTail(transcriptKeep());
    m_chatPeer->setKeepAlive(m_settings.chatKeepAlive);
}

// ----- The four arrangements ----------------------------------------------

void frmChat::Offline()
{
    imgOffline->setVisible(true);
    imgOnline->setVisible(false);
    imgConnecting->setVisible(false);
    txtPort->setEnabled(true);
    txtNick->setEnabled(true);
    txtIP->setEnabled(true); // still read-only after a host's chat
    cmdSendText->setEnabled(false);
    txtSendText->setEnabled(false);
    optHostGuest[0]->setEnabled(true);
    optHostGuest[1]->setEnabled(true);
    StatusBar1->setPanelText(2, QString());
    tmrClock->stop();
    m_secondsOnline = 0;
    m_minutesOnline = 0;
    FrameCounter->setVisible(false);
    lblSeconds->clear();
    lblMinutes->clear();
    tmrFlash->stop();
}

void frmChat::Online()
{
    showOnlineControls();
    clearTranscript();
}

// Online without emptying the transcript: a host whose guest left or whose
// next guest arrives keeps the conversation so far; only the user's click
// (or pressing Listen) clears it.
void frmChat::showOnlineControls()
{
    imgOnline->setVisible(true);
    imgOffline->setVisible(false);
    imgConnecting->setVisible(false);
    txtIP->setEnabled(false);
    txtPort->setEnabled(false);
    cmdSendText->setEnabled(true);
    txtSendText->setEnabled(true);
    optHostGuest[0]->setEnabled(false);
    optHostGuest[1]->setEnabled(false);
    cmdConnect->setText(kDisconnect);
    tmrFlash->stop();
}

void frmChat::Connecting()
{
    tmrFlash->start();
    imgConnecting->setVisible(true);
    imgOffline->setVisible(false);
    imgOnline->setVisible(false);
    cmdSendText->setEnabled(false);
    txtSendText->setEnabled(false);
    StatusBar1->setPanelText(2, QStringLiteral("CONTACTING HOST..."));
}

void frmChat::Listening()
{
    imgConnecting->setVisible(true);
    imgOffline->setVisible(false);
    imgOnline->setVisible(false);
    cmdSendText->setEnabled(false);
    txtSendText->setEnabled(false);
    StatusBar1->setPanelText(2, QStringLiteral("LISTENING ON PORT: ") + txtPort->text());
    tmrFlash->start();
}

// ----- Starting and stopping ---------------------------------------------------

void frmChat::startChat()
{
    Online();
    m_incomingEndedWithCr = false;
    if (optHostGuest[0]->isChecked()) {
        if (!m_chatPeer->listen(txtPort->text())) {
            chatStartFailed(QStringLiteral("UNABLE TO LISTEN...\n\n") + m_chatPeer->errorText());
            return;
        }
        Listening();
    } else {
        if (!m_chatPeer->connectTo(txtIP->text(), txtPort->text())) {
            chatStartFailed(QStringLiteral("UNABLE TO CONNECT...\n\n") + m_chatPeer->errorText());
            return;
        }
        Connecting();
    }
}

void frmChat::stopChat()
{
    m_chatPeer->endChat();
    Offline();
    cmdConnect->setText(optHostGuest[0]->isChecked() ? kListen : kConnect);
}

// A chat that cannot even start (a bad port, a port in use, no address)
// leaves the window idle in its role and says why.
void frmChat::chatStartFailed(const QString &message)
{
    stopChat();
    showMessage(message);
}

// ----- Button and role ------------------------------------------------------

void frmChat::cmdConnect_Click()
{
    if (m_chatPeer->state() == ChatPeer::State::Idle)
        startChat();
    else
        stopChat();
}

void frmChat::optHostGuest_Click(int index)
{
    if (index == 0) {
        txtIP->setText(localIP());
        txtIP->setReadOnly(true);
        txtIP->setEnabled(false);
        cmdConnect->setText(kListen);
        StatusBar1->setPanelText(1, QStringLiteral("HOST MODE"));
    } else if (index == 1) {
        txtIP->setText(QStringLiteral("localhost"));
        cmdConnect->setText(kConnect);
        txtIP->setReadOnly(false);
        txtIP->setEnabled(true);
        StatusBar1->setPanelText(1, QStringLiteral("GUEST MODE"));
    }
}

// ----- Events of the chat session --------------------------------------------

void frmChat::chatOnlineAsGuest()
{
    Online();
    m_incomingEndedWithCr = false;
    StatusBar1->setPanelText(2, QStringLiteral("CONNECTED TO HOST"));
    FrameCounter->setVisible(true);
    tmrClock->start();
}

void frmChat::chatOnlineAsHost()
{
    // Pressing Listen emptied the transcript already; what it holds now is
    // an earlier guest's conversation, kept until the user clears it.
    showOnlineControls();
    m_incomingEndedWithCr = false;
    StatusBar1->setPanelText(2, QStringLiteral("CLIENT CONNECTED"));
    FrameCounter->setVisible(true);
    tmrClock->start();
}

// The session is listening again already (or could not), so the next guest
// is taken even while the user reads the box. The transcript keeps what the
// guest said last, and a line marks where the conversation ended.
void frmChat::chatGuestLeft(bool listeningAgain)
{
    Offline();
    showOnlineControls();
    m_incomingEndedWithCr = false;
    if (listeningAgain) {
        Listening();
        const QString text =
            QStringLiteral("Connection terminated by Guest. Server has been reset and awaiting a new client...");
        appendTranscriptEntry(QStringLiteral("*** ") + text);
        // Guests that come and go faster than the user reads must not pile
        // up boxes: one is open at a time, later departures are only lines.
        if (m_guestLeftBoxOpen)
            return;
        m_guestLeftBoxOpen = true;
        showMessage(text, QMessageBox::NoIcon, QString(), [this] { m_guestLeftBoxOpen = false; });
    } else {
        const QString text = QStringLiteral("Connection terminated by Guest.");
        appendTranscriptEntry(QStringLiteral("*** ") + text);
        chatStartFailed(QStringLiteral("UNABLE TO LISTEN...\n\n") + m_chatPeer->errorText());
        showMessage(text);
    }
}

// Said before the departure or failure that follows it, so the transcript
// tells a vanished peer from one that hung up.
void frmChat::chatConnectionLost(const QString &description)
{
    const QString peer = optHostGuest[0]->isChecked() ? QStringLiteral("guest") : QStringLiteral("host");
    appendTranscriptEntry(QStringLiteral("*** The connection to the %1 was lost: %2").arg(peer, description));
}

// The guest tells first and goes idle once the box is dismissed; its online
// clock runs on meanwhile.
void frmChat::chatHostLeft()
{
    showMessage(QStringLiteral("Connection terminated by Host..."), QMessageBox::NoIcon, QString(), [this] {
        // Unless a new chat began meanwhile.
        if (m_chatPeer->state() == ChatPeer::State::Idle)
            stopChat();
    });
}

void frmChat::chatFailed()
{
    stopChat();
    showMessage(QStringLiteral("UNABLE TO CONNECT..."));
}

// ----- Online clock and connecting flash ----------------------------------------

void frmChat::tmrClock_Timer()
{
    tickOnlineClock(m_minutesOnline, m_secondsOnline);
    if (m_minutesOnline > 0)
        lblMinutes->setText(QString::number(m_minutesOnline));
    lblSeconds->setText(QString::number(m_secondsOnline));
}

void frmChat::tmrFlash_Timer()
{
    imgConnecting->setPixmap(m_flashPhase ? ImageList1[0] : ImageList1[1]);
    m_flashPhase = !m_flashPhase;
}
