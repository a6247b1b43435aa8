#pragma once

// tavrin-mail --remembered: what the window remembered fills in what the
// command line leaves out, the keyring gives the password, and the
// remembered certificate exceptions apply.

#include "MailCommandLine.h"

#include "remembered/PasswordKeyring.h"
#include "remembered/RememberedSettings.h"

#include <optional>

// Server, port and user (check), SMTP user (send) and security, each only
// where the command line gave none. False, with the problem, when nothing
// is remembered or a field the job needs is still missing.
bool applyRemembered(MailCommand &command, const RememberedSettings &store, QString *problem);

// The password the keyring keeps for the account; nothing, with why, when
// it has none or cannot be reached.
std::optional<QString> keyringPassword(const KeyringAccount &account, QString *why);
