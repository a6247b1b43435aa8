#include "ChatSupport.h"

#include "StatusBar.h"

#include <QTcpServer>
#include <QTextBlock>
#include <QTextDocument>

QStringList transcriptLines(const frmChat &window)
{
    QStringList lines;
    for (QTextBlock block = window.txtIncomingData->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

QStringList chatState(const frmChat &window)
{
    return {window.cmdConnect->text(), window.StatusBar1->panelText(2),
            QString::number(window.Winsock1->state())};
}

ChatWindow::ChatWindow()
    : recorder(window, [this] { return chatState(window); })
{
}

void ChatWindow::becomeHost(quint16 port, const QString &nick)
{
    window.optHostGuest[0]->click();
    window.txtPort->setText(QString::number(port));
    window.txtNick->setText(nick);
}

void ChatWindow::becomeGuest(quint16 port, const QString &nick)
{
    window.optHostGuest[1]->click();
    window.txtIP->setText(QStringLiteral("127.0.0.1"));
    window.txtPort->setText(QString::number(port));
    window.txtNick->setText(nick);
}

bool ChatWindow::isOnline() const
{
    return !window.imgOnline->isHidden() && window.Winsock1->state() == Winsock::Connected;
}

void ChatWindow::sendLine(const QString &line)
{
    window.txtSendText->setText(line);
    window.cmdSendText->click();
}

#include <QTcpSocket>
#include <QTest>

RawChatHost::RawChatHost()
    : m_server(new QTcpServer)
{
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
    guest.window.cmdConnect->click();
    if (!QTest::qWaitFor([&] { return m_server->hasPendingConnections(); }, 5000))
        return false;
    peer = m_server->nextPendingConnection();
    QObject::connect(peer, &QTcpSocket::readyRead, peer, [this] { received += peer->readAll(); });
    return QTest::qWaitFor([&] { return guest.isOnline(); }, 5000);
}
