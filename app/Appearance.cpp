#include "frmChat.h"

// Placeholder until the menus are built.
void frmChat::wireAppearance() {}
