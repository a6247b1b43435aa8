#pragma once

// What the window says about a chat that could not start: the session
// reports facts (chat/ChatPeer.h), these are the words a user reads under
// "UNABLE TO LISTEN..." or "UNABLE TO CONNECT...".

#include <QString>

struct ChatHost;
struct ChatStartResult;

QString chatStartProblemText(const ChatStartResult &result);
QString chatHostProblemText(const ChatHost &address);
