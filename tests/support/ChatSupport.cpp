#include "ChatSupport.h"

#include "StatusBar.h"

#include <QTcpServer>
#include <QTextBlock>
#include <QTextDocument>

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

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
