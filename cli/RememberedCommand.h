#pragma once

// tavrin-mail --remembered: what the window remembered fills in what the
// command line leaves out, the keyring gives the password, and the
// remembered certificate exceptions apply.

#include "MailCommandLine.h"

#include "remembered/PasswordKeyring.h"
#include "remembered/RememberedSettings.h"

#include <functional>
#include <optional>

// Server, port and user (check), SMTP user (send) and security, each only
// where the command line gave none. False, with the problem, when nothing
// is remembered or a field the job needs is still missing.
bool applyRemembered(MailCommand &command, const RememberedSettings &store, QString *problem);

// What the keyring said of an account: its password, or why there is none.
struct KeptPassword
{
    std::optional<QString> password;
    QString why;
};

// Asks the keyring for the account's password; done gets the answer later,
// from the event loop, while context lives.
void readKeyringPassword(const KeyringAccount &account, QObject *context,
                         std::function<void(const KeptPassword &)> done);
