// The chat's one TCP connection: host or guest, the four state procedures
// that arrange the window, the Connect button and the chat socket's
// connection events.

#include "frmChat.h"

#include "StatusBar.h"

namespace {

const QString kConnect = QStringLiteral("Connect");
const QString kListen = QStringLiteral("Listen");
const QString kDisconnect = QStringLiteral("Disconnect");

} // namespace

void frmChat::wireChat()
{
    Winsock1 = new Winsock(this);
    Winsock1->setObjectName(QStringLiteral("Winsock1"));
    transcriptCharLimit = m_settings.transcriptCharLimit;

    connect(cmdConnect, &QPushButton::clicked, this, [this] { cmdConnect_Click(); });
    for (int i = 0; i < int(optHostGuest.size()); ++i)
        connect(optHostGuest[i], &QRadioButton::clicked, this, [this, i] { optHostGuest_Click(i); });
    connect(cmdSendText, &QPushButton::clicked, this, [this] { cmdSendText_Click(); });
    connect(tmrClock, &QTimer::timeout, this, [this] { tmrClock_Timer(); });
    connect(tmrFlash, &QTimer::timeout, this, [this] { tmrFlash_Timer(); });
    connect(txtIncomingData, &QPlainTextEdit::textChanged, this, [this] { txtIncomingData_Change(); });

    connect(Winsock1, &Winsock::Connect, this, [this] { Winsock1_Connect(); });
    connect(Winsock1, &Winsock::ConnectionRequest, this, [this](qint32 id) { Winsock1_ConnectionRequest(id); });
    connect(Winsock1, &Winsock::DataArrival, this, [this](qint32 bytes) { Winsock1_DataArrival(bytes); });
    connect(Winsock1, &Winsock::Close, this, [this] { Winsock1_Close(); });
    connect(Winsock1, &Winsock::Error, this,
            [this](int number, const QString &description) { Winsock1_Error(number, description); });

    // A flood must not keep an undo history of everything received.
    txtIncomingData->setUndoRedoEnabled(false);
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
    Winsock1->close();
    tmrClock->stop();
    SecondsOnline = 0;
    MinutesOnline = 0;
    FrameCounter->setVisible(false);
    lblSeconds->clear();
    lblMinutes->clear();
    tmrFlash->stop();
}

void frmChat::Online()
{
    imgOnline->setVisible(true);
    imgOffline->setVisible(false);
    imgConnecting->setVisible(false);
    txtIP->setEnabled(false);
    txtPort->setEnabled(false);
    cmdSendText->setEnabled(true);
    txtSendText->setEnabled(true);
    txtIncomingData->clear();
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
    Winsock1->close();
    m_incomingEndedWithCr = false;
    if (!Winsock1->connectToHost(txtIP->text(), txtPort->text()))
        chatStartFailed(QStringLiteral("UNABLE TO CONNECT...\n\n") + Winsock1->errorText());
}

void frmChat::Listening()
{
    imgConnecting->setVisible(true);
    imgOffline->setVisible(false);
    imgOnline->setVisible(false);
    cmdSendText->setEnabled(false);
    txtSendText->setEnabled(false);
    Winsock1->close();
    m_incomingEndedWithCr = false;
    // Only a whole number from 1 to 65535 is a port to listen on; 0 would
    // quietly pick a port that no guest knows.
    const auto port = parsePort(txtPort->text());
    if (!port) {
        chatStartFailed(QStringLiteral("UNABLE TO LISTEN...\n\n\"%1\" is not a valid port: "
                                       "enter a whole number from 1 to 65535.")
                            .arg(txtPort->text()));
        return;
    }
    Winsock1->setLocalPort(*port);
    if (!Winsock1->listen()) {
        chatStartFailed(QStringLiteral("UNABLE TO LISTEN...\n\n") + Winsock1->errorText());
        return;
    }
    StatusBar1->setPanelText(2, QStringLiteral("LISTENING ON PORT: ") + txtPort->text());
    tmrFlash->start();
}

// A chat that cannot even start (a bad port, a port in use, no address)
// leaves the window idle in its role and says why; no socket event follows.
void frmChat::chatStartFailed(const QString &message)
{
    Offline();
    cmdConnect->setText(optHostGuest[0]->isChecked() ? kListen : kConnect);
    showMessage(message);
}

bool frmChat::chatRunning() const
{
    return cmdConnect->text() == kDisconnect;
}

// ----- Button and role ------------------------------------------------------

void frmChat::cmdConnect_Click()
{
    const QString caption = cmdConnect->text();
    if (caption == kListen || caption == kConnect) {
        Online();
        if (optHostGuest[0]->isChecked())
            Listening();
        else
            Connecting();
    } else {
        Offline();
        cmdConnect->setText(optHostGuest[0]->isChecked() ? kListen : kConnect);
    }
}

void frmChat::optHostGuest_Click(int index)
{
    if (index == 0) {
        LocalAddress = Winsock::localIP();
        txtIP->setText(LocalAddress);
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

// ----- Events of the chat socket -------------------------------------------

void frmChat::Winsock1_Connect()
{
    if (!optHostGuest[0]->isChecked()) {
        Online();
        StatusBar1->setPanelText(2, QStringLiteral("CONNECTED TO HOST"));
    }
    FrameCounter->setVisible(true);
    tmrClock->start();
}

void frmChat::Winsock1_ConnectionRequest(qint32 requestId)
{
    if (Winsock1->state() == Winsock::Closed)
        return;
    Winsock1->close(); // one guest at a time: stop listening
    if (const auto port = parsePort(txtPort->text()))
        Winsock1->setLocalPort(*port);
    if (!Winsock1->accept(requestId)) {
        // The guest gave up between asking and being taken: wait for the next.
        Listening();
        return;
    }
    Online();
    StatusBar1->setPanelText(2, QStringLiteral("CLIENT CONNECTED"));
    FrameCounter->setVisible(true);
    tmrClock->start();
}

void frmChat::Winsock1_Close()
{
    if (!chatRunning())
        return;
    if (optHostGuest[0]->isChecked()) {
        // Listening again before the box opens, so the next guest is taken
        // even while the user reads it.
        cmdConnect_Click();
        cmdConnect_Click();
        if (chatRunning())
            showMessage(QStringLiteral("Connection terminated by Guest. Server has been reset and awaiting a new client..."));
        else
            showMessage(QStringLiteral("Connection terminated by Guest."));
    } else {
        // The guest tells first and resets when the box is dismissed.
        showMessage(QStringLiteral("Connection terminated by Host..."));
        if (chatRunning())
            cmdConnect_Click();
    }
}

void frmChat::Winsock1_Error(int, const QString &)
{
    // An error can only belong to a running chat; a stale one changes nothing.
    if (!chatRunning())
        return;
    cmdConnect_Click();
    showMessage(QStringLiteral("UNABLE TO CONNECT..."));
}
