#pragma once

// Helpers for the chat suites: a window that records its message boxes
// together with the chat's state at that moment, readers for the transcript,
// and a bare TCP peer that sees the exact bytes a window sends.

#include "FormControls.h"
#include "FreePort.h"
#include "MessageRecorder.h"
#include "chat/ChatPeer.h"
#include "frmChat.h"

#include <QStringList>

// The window's chat session, found as a user's tools find its controls.
ChatPeer *chatPeerOf(frmChat &window);

// The transcript, one entry per line as the user sees it.
QStringList transcriptLines(frmChat &window);

// What a user would note about the chat: caption, status panel and the
// session's state, e.g. {"Disconnect", "LISTENING ON PORT: 1005", "Listening"}.
QStringList chatState(frmChat &window);

// A chat window whose message boxes are recorded with chatState() taken at
// the moment each box opened.
class ChatWindow
{
public:
    explicit ChatWindow(const WindowSettings &settings = {});

    // Idle as HOST or GUEST on the given port; a guest aims at 127.0.0.1.
    void becomeHost(quint16 port, const QString &nick = QStringLiteral("Host"));
    void becomeGuest(quint16 port, const QString &nick = QStringLiteral("Guest"));

    bool isOnline();
    ChatPeer::State peerState() { return chatPeerOf(window)->state(); }
    // Types a line and sends it by the button.
    void sendLine(const QString &line);

    frmChat window;
    FormControls ui;
    MessageRecorder recorder;
};

// One guest visit to a host window listening on port: a bare socket
// connects and is taken, says words (if any) and leaves, gracefully or by
// reset. True once the host has seen the guest go and listens again.
bool guestVisit(ChatWindow &host, quint16 port, const QByteArray &words = {}, bool reset = false);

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
    // Writes one piece and waits until the guest's connection has taken
    // all of it, so each piece arrives on its own.
    bool deliver(const QByteArray &piece);
    // Stops taking what the window sends: the little already read stays,
    // the rest waits in the system's buffers and then in the window's.
    void stopReading();
    // Takes everything again, what waited included.
    void resumeReading();

    QByteArray received; // everything the window sent so far
    QTcpSocket *peer = nullptr;

private:
    QTcpServer *m_server;
    qint64 m_written = 0;
    qint64 m_arrived = 0; // as the guest's connection reported it
    bool m_reading = true;
};
