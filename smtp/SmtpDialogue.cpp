#include "frmChat.h"

// Placeholder until the mail sending is built.
void frmChat::wireSmtp() {}
