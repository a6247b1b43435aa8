#pragma once

// Helpers for the chat suites: free loopback ports, a window that records its
// message boxes together with the chat's state at that moment, and readers
// for the transcript.

#include "FreePort.h"
#include "MessageRecorder.h"
#include "frmChat.h"

#include <QStringList>


// The transcript, one entry per line as the user sees it.
QStringList transcriptLines(const frmChat &window);

// What a user would note about the chat: caption, status panel and the chat
// socket's state number, e.g. {"Disconnect", "LISTENING ON PORT: 1005", "2"}.
QStringList chatState(const frmChat &window);

// A chat window whose message boxes are recorded with chatState() taken at
// the moment each box opened.
class ChatWindow
{
public:
    ChatWindow();

    // Idle as HOST or GUEST on the given port; a guest aims at 127.0.0.1.
    void becomeHost(quint16 port, const QString &nick = QStringLiteral("Host"));
    void becomeGuest(quint16 port, const QString &nick = QStringLiteral("Guest"));

    bool isOnline() const;
    // Types a line and sends it by the button.
    void sendLine(const QString &line);

    frmChat window;
    MessageRecorder recorder;
};

class QTcpServer;
class QTcpSocket;

// A bare TCP host on 127.0.0.1 standing in for the other copy of the
// program: it sees the exact bytes the window sends and writes any bytes
// back, in whatever pieces a test chooses.
class RawChatHost
{
public:
    RawChatHost();
    ~RawChatHost();

    quint16 port() const;
    // Connects the window to us as a guest; false if that did not happen.
    bool takeGuest(ChatWindow &guest);

    QByteArray received; // everything the window sent so far
    QTcpSocket *peer = nullptr;

private:
    QTcpServer *m_server;
};
