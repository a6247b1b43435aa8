/*
 * Drives chat windows through their own controls and plays the other end of the connection with
 * bare sockets. guestVisit() acts as a short-lived guest to a hosting window, while RawChatHost
 * accepts a window as its guest and exchanges raw bytes with it. Waiting is done by running the
 * event loop, since window and peer share it. takeGuest() must succeed before deliver(),
 * stopReading() or resumeReading(), which all use the accepted socket.
 */
#include "ChatSupport.h"

#include "net/LineChannel.h"

#include <QMetaEnum>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

ChatPeer *chatPeerOf(frmChat &window)
{
    return window.findChild<ChatPeer *>(QStringLiteral("chatPeer"));
}

QStringList transcriptLines(frmChat &window)
{
    QStringList lines;
    const FormControls ui(window);
    for (QTextBlock block = ui.txtIncomingData->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

QStringList chatState(frmChat &window)
{
    const FormControls ui(window);
    const auto state = chatPeerOf(window)->state();
    return {ui.cmdConnect->text(), ui.StatusBar1->panelText(2),
            QString::fromLatin1(QMetaEnum::fromType<ChatPeer::State>().valueToKey(int(state)))};
}

ChatWindow::ChatWindow(const WindowSettings &settings)
    : window(settings)
    , ui(window)
    , recorder(window, [this] { return chatState(window); })
{
}

void ChatWindow::becomeHost(quint16 port, const QString &nick)
{
    ui.optHostGuest[0]->click();
    ui.txtPort->setText(QString::number(port));
    ui.txtNick->setText(nick);
}

void ChatWindow::becomeGuest(quint16 port, const QString &nick)
{
    ui.optHostGuest[1]->click();
    ui.txtIP->setText(QStringLiteral("127.0.0.1"));
    ui.txtPort->setText(QString::number(port));
    ui.txtNick->setText(nick);
}

bool ChatWindow::isOnline()
{
    // Both the picture and the session must agree, so a window lagging behind its session does not
    // count as online.
    return !ui.imgOnline->isHidden() && peerState() == ChatPeer::State::Online;
}

bool guestVisit(ChatWindow &host, quint16 port, const QByteArray &words, bool reset)
{
    ChatPeer *session = chatPeerOf(host.window);
    // The spies are set up before connecting so that neither signal can be missed.
    QSignalSpy taken(session, &ChatPeer::onlineAsHost);
    QSignalSpy left(session, &ChatPeer::guestLeft);
    QTcpSocket guest;
    guest.connectToHost(QHostAddress::LocalHost, port);
    if (!guest.waitForConnected(2000))
        return false;
    // The signal may already have come while connecting, and wait() would then wait for another
    // one; hence the isEmpty() test first.
    if ((taken.isEmpty() && !taken.wait(2000)) || !host.isOnline())
        return false;
    if (!words.isEmpty()) {
        guest.write(words);
        // Hands the words to the system now, because abort() discards whatever the socket still
        // buffers.
        guest.flush();
    }
    if (reset)
        guest.abort();
    else
        guest.disconnectFromHost();
    if (left.isEmpty() && !left.wait(2000))
        return false;
    // Passes only if the signal's first argument is true and the session is listening again.
    return left.first().first().toBool() && session->state() == ChatPeer::State::Listening;
}

void ChatWindow::sendLine(const QString &line)
{
    ui.txtSendText->setText(line);
    ui.cmdSendText->click();
}

RawChatHost::RawChatHost()
    : m_server(new QTcpServer)
{
    // Port 0 lets the system pick a free one, which port() then reports.
    m_server->listen(QHostAddress::LocalHost, 0);
}

RawChatHost::~RawChatHost()
{
    delete m_server; // and the accepted socket, its child
}

quint16 RawChatHost::port() const
{
    return m_server->serverPort();
}

bool RawChatHost::takeGuest(ChatWindow &guest)
{
    guest.becomeGuest(port());
    guest.ui.cmdConnect->click();
    if (!QTest::qWaitFor([&] { return m_server->hasPendingConnections(); }, 5000))
        return false;
    peer = m_server->nextPendingConnection();
    QObject::connect(peer, &QTcpSocket::readyRead, peer, [this] {
        // While reading is off the bytes stay in the socket's buffer, which is what lets it fill
        // up.
        if (m_reading)
            received += peer->readAll();
    });
    if (!QTest::qWaitFor([&] { return guest.isOnline(); }, 5000))
        return false;
    // Counted after the session's own handler, so a piece counted here has
    // already reached the window.
    auto *channel = chatPeerOf(guest.window)->findChild<LineChannel *>();
    QObject::connect(channel, &LineChannel::pieceReceived, peer,
                     [this](const QByteArray &piece) { m_arrived += piece.size(); });
    return true;
}

bool RawChatHost::deliver(const QByteArray &piece)
{
    peer->write(piece);
    m_written += piece.size();
    // Compares running totals, so a piece that arrives split still counts: after 10 and 5 bytes
    // written, it waits for 15.
    return QTest::qWaitFor([&] { return m_arrived >= m_written; }, 5000);
}

void RawChatHost::stopReading()
{
    m_reading = false;
    // A full read buffer makes the socket stop taking from the system.
    peer->setReadBufferSize(4096);
}

void RawChatHost::resumeReading()
{
    m_reading = true;
    // Zero removes the limit on the buffer, so the socket takes from the system again.
    peer->setReadBufferSize(0);
    // Fetches what was buffered during the pause at once, without depending on new data to trigger
    // readyRead.
    received += peer->readAll();
}
