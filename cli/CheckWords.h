#pragma once

// What tavrin-mail says of a mailbox check's facts, in its own plain words
// (the window has its own: app/CheckEmailPanel.h).

#include <QString>

struct Pop3Result;

// Why a check (or the check before a list) failed: a clause to follow
// "the check failed: ", also the "error" of --json. Empty for a success.
QString checkFailureWords(const Pop3Result &result);

// For a check that read the counts but whose QUIT went wrong: a note that
// the counts stand; empty otherwise.
QString checkQuitNote(const Pop3Result &result);

// The note for a login that went unencrypted; empty when it did not.
QString checkUnencryptedNote(const Pop3Result &result);
