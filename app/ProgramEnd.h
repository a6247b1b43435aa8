#pragma once

#include <chrono>

class frmChat;

// The program ends when none of its windows is open any more (an about box
// left open keeps it running until its OK), and not before the passwords
// handed to the keyring as the main window closed are written. The wait for
// the keyring is bounded: a keyring that hangs keeps nobody.
void endProgramWhenNoWindowIsLeft(frmChat &window,
                                  std::chrono::milliseconds keyringWait = std::chrono::seconds(5));
