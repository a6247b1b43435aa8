#include "frmChat.h"

// The Check Email panel's controls and the POP3 socket's six events, each
// to its handler. Connected before any wait connects its own watchers, so a
// wait that wakes on DataArrival finds the reply already taken.
void frmChat::wirePop3()
{
    Winsock3 = new Winsock(this);
    Winsock3->setObjectName(QStringLiteral("Winsock3"));
    Pop3ReplyTimeLimit = m_settings.pop3ReplyLimit;
    SocketStateNames = {QStringLiteral("Closed"),          QStringLiteral("Opening"),
                        QStringLiteral("Listening"),       QStringLiteral("Connection Pending"),
                        QStringLiteral("Resolving Host"),  QStringLiteral("Host Resolved"),
                        QStringLiteral("Connecting"),      QStringLiteral("Connected"),
                        QStringLiteral("Closing"),         QStringLiteral("Error")};
    LogSocketStatus = false;

    connect(cmdCheckEmail, &QPushButton::clicked, this, [this] { cmdCheckEmail_Click(); });
    // toggled, not clicked: the box may also be set from code, and the log
    // must follow it either way.
    connect(chkLogStatus, &QCheckBox::toggled, this, [this] { chkLogStatus_Click(); });

    connect(Winsock3, &Winsock::Connect, this, &frmChat::Winsock3_Connect);
    connect(Winsock3, &Winsock::Close, this, &frmChat::Winsock3_Close);
    connect(Winsock3, &Winsock::ConnectionRequest, this, &frmChat::Winsock3_ConnectionRequest);
    connect(Winsock3, &Winsock::DataArrival, this, &frmChat::Winsock3_DataArrival);
    connect(Winsock3, &Winsock::Error, this, &frmChat::Winsock3_Error);
    connect(Winsock3, &Winsock::SendComplete, this, &frmChat::Winsock3_SendComplete);
}
