#include "frmChat.h"

#include "net/SocketWait.h"
#include "pop3/Pop3Protocol.h"

// One step of the POP3 dialogue: a command out, its one-line reply back and
// judged (RFC 1939 3). The password goes only onto the wire, never into the
// log or a message.

namespace {

QString secondsText(std::chrono::milliseconds limit)
{
    return QString::number(limit.count() / 1000.0);
}

} // namespace

frmChat::Pop3WaitEnd frmChat::waitForPop3Reply()
{
    if (isClosing())
        return Pop3WaitEnd::WindowClosing;
    SocketWait wait(Winsock3, Pop3ReplyTimeLimit);
    connect(this, &frmChat::closing, &wait, &SocketWait::abort);
    const WaitOutcome outcome = wait.run([this] { return Pop3ReplyArrived || replyLineOverlong(m_pop3Received); });
    if (outcome == WaitOutcome::Aborted || isClosing())
        return Pop3WaitEnd::WindowClosing;
    if (outcome == WaitOutcome::Satisfied) {
        if (Pop3ReplyArrived)
            return Pop3WaitEnd::Reply;
        addPop3LogLine(QStringLiteral("The POP3 server sent a line of more than %1 bytes without an end.")
                           .arg(Pop3MaxReplyLength));
        return Pop3WaitEnd::Failed;
    }
    switch (outcome) {
    case WaitOutcome::TimedOut:
        addPop3LogLine(QStringLiteral("No reply from the POP3 server within %1 seconds.")
                           .arg(secondsText(Pop3ReplyTimeLimit)));
        break;
    case WaitOutcome::PeerClosed:
        addPop3LogLine(QStringLiteral("The POP3 server closed the connection."));
        break;
    default:
        break; // a socket error has logged its own two lines
    }
    return Pop3WaitEnd::Failed;
}

bool frmChat::Pop3Command(const QString &commandText)
{
    const QString word = pop3CommandWord(commandText);
    if (!isKnownPop3Command(word)) {
        showMessage(QStringLiteral("Unhandled POP3 command detected: ") + commandText);
        return false;
    }
    const bool isPass = word == u"PASS";
    addPop3LogLine(isPass ? QStringLiteral("Server Command: PASS ********")
                          : QStringLiteral("Server Command: ") + commandText);
    // A line break in the text would put a second command of the user's
    // making on the wire.
    if (holdsLineBreak(commandText)) {
        addPop3LogLine(QStringLiteral("Command not sent: it holds a line break."));
        return false;
    }

    // Replies come in the order of the commands (RFC 2449 6.6), so a line
    // already waiting is this command's answer, and a partial one its start.
    Pop3ReplyArrived = false;
    takePop3Reply();
    if (!Winsock3->sendData(commandText + QStringLiteral("\r\n"))) {
        addPop3LogLine(QStringLiteral("Command not sent: ") + Winsock3->errorText());
        return false;
    }
    if (waitForPop3Reply() != Pop3WaitEnd::Reply)
        return false;

    switch (pop3ReplyStatus(Pop3Reply)) {
    case Pop3Status::Ok:
        if (word != u"STAT")
            return true;
        addPop3LogLine(QStringLiteral("Server Reply: ") + Pop3Reply);
        if (const auto statistics = readStatReply(Pop3Reply)) {
            MessageCount = statistics->messageCount;
            MailboxSize = statistics->mailboxSize;
            return true;
        }
        break; // "+OK" without two numbers: unexpected data, counts unread
    case Pop3Status::Refused:
        addPop3LogLine(QStringLiteral("Error with command: ") + word);
        return false;
    case Pop3Status::Unexpected:
        break;
    }
    addPop3LogLine(QStringLiteral("Unexpected data from POP3 server."));
    addPop3LogLine(QStringLiteral("Data: ") + Pop3Reply);
    return false;
}
