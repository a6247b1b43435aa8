#include "frmChat.h"

// Placeholder until the chat is built.
void frmChat::wireChat() {}
void frmChat::txtSendText_KeyPress(int &) {}
void frmChat::txtIncomingData_Click() {}
void frmChat::txtIncomingData_Change()
{
    txtIncomingData->moveCursor(QTextCursor::End);
}
