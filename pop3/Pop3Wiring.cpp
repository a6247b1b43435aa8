#include "frmChat.h"

// The Check Email panel's controls and the POP3 socket's six events, each
// to its handler. Connected before any wait connects its own watchers, so a
// wait that wakes on DataArrival finds the reply already taken.
void frmChat::wirePop3()
{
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
