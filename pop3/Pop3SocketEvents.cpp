#include "frmChat.h"

#include "pop3/Pop3Protocol.h"
#include "pop3/Pop3StatusLog.h"

// The POP3 socket's events: capture the server's reply lines for the waiting
// check, and keep the status log. Every handler ends with ShowSocketState.

void frmChat::addPop3LogLine(const QString &line)
{
    lstStatus->addItem(line);
}

void frmChat::ShowSocketState()
{
    if (!LogSocketStatus)
        return;
    const int state = Winsock3->state();
    const QString name = (state >= 0 && state < int(SocketStateNames.size())) ? SocketStateNames[state]
                                                                               : QString::number(state);
    addPop3LogLine(QStringLiteral("Socket State: \t") + name);
    const int toTrim = statusLogLinesToTrim(lstStatus->count());
    // Oldest lines go, highest index first, so the indexes still to go hold.
    for (int index = toTrim - 1; index >= 0; --index)
        delete lstStatus->takeItem(index);
    lstStatus->setCurrentRow(lstStatus->count() - 1);
}

void frmChat::chkLogStatus_Click()
{
    LogSocketStatus = chkLogStatus->isChecked();
}

void frmChat::Winsock3_Connect()
{
    ShowSocketState();
}

void frmChat::Winsock3_Close()
{
    ShowSocketState();
}

void frmChat::Winsock3_ConnectionRequest(qint32)
{
    // The POP3 socket never listens; a request is not taken.
    if (LogSocketStatus)
        addPop3LogLine(QStringLiteral("Unexpected Connection Request"));
    ShowSocketState();
}

void frmChat::Winsock3_DataArrival(qint32 bytesTotal)
{
    const QByteArray piece = Winsock3->getBytes(bytesTotal);
    if (LogSocketStatus) {
        addPop3LogLine(QStringLiteral("Data Value:  \t") + m_pop3LogDecoder.decode(piece));
        addPop3LogLine(QStringLiteral("Data Length:  \t") + QString::number(piece.size()));
    }
    m_pop3Received += piece;
    // A reply not yet read by the check is never replaced: a further line
    // waits in the buffer for the next command.
    if (!Pop3ReplyArrived)
        takePop3Reply();
    ShowSocketState();
}

void frmChat::takePop3Reply()
{
    if (auto line = takeReplyLine(m_pop3Received)) {
        Pop3Reply = QString::fromUtf8(*line);
        Pop3ReplyArrived = true;
    }
}

void frmChat::Winsock3_Error(int number, const QString &description)
{
    addPop3LogLine(QStringLiteral("Error Number: \t") + QString::number(number));
    addPop3LogLine(QStringLiteral(" Error Text: \t") + description);
    ShowSocketState();
}

void frmChat::Winsock3_SendComplete()
{
    if (LogSocketStatus)
        addPop3LogLine(QStringLiteral("Send Complete"));
    ShowSocketState();
}
