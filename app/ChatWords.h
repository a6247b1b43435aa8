#pragma once

// What the window says about a chat that could not start: the session
// reports facts (chat/ChatPeer.h), these are the words a user reads under
// "UNABLE TO LISTEN..." or "UNABLE TO CONNECT...".

#include <QString>

struct ChatHost;
struct ChatStartResult;

QString chatStartProblemText(const ChatStartResult &result);
QString chatHostProblemText(const ChatHost &address);

// ----- The encrypted chat
struct ChatIdentityResult;
struct ChatSecurity;
enum class ChatSecureFailure;

// The transcript's first line of an encrypted chat: the code to compare,
// or, with a peer that is not Tavrin, that there is none and the peer's
// fingerprint.
QString chatSecurityLine(const ChatSecurity &security);
// Why an encrypted chat did not come up, as one sentence without a stop.
QString chatSecureFailureText(ChatSecureFailure why, const QString &detail);
// Why this copy has no key to encrypt with.
QString chatIdentityProblemText(const ChatIdentityResult &result);
