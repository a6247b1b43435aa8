#include "frmChat.h"

// Placeholder until the mailbox check is built.
void frmChat::wirePop3() {}
