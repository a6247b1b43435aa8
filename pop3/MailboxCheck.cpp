#include "frmChat.h"

#include "pop3/Pop3Protocol.h"

// The Check Mail button: log in to the POP3 server, read the mailbox
// statistics (STAT), log out, and report them in one message box.

void frmChat::cmdCheckEmail_Click()
{
    if (txtServer->text().isEmpty()) {
        showMessage(QStringLiteral("Plese enter the POP3 server name"));
        return;
    }
    // Only a whole number from 1 to 65535 names a port; anything else would
    // connect nowhere sensible.
    if (!parsePort(txtPOP3Port->text())) {
        showMessage(QStringLiteral("Please enter the POP3 server and Port (Default = 110)"));
        return;
    }
    // A line break in either would let the field add commands of its own.
    if (holdsLineBreak(txtUser->text()) || holdsLineBreak(txtPassword->text())) {
        showMessage(QStringLiteral("The user name and the password must not hold line breaks."));
        return;
    }
    cmdCheckEmail->setEnabled(false);
    lstStatus->clear();
    CheckEmail();
    if (isClosing())
        return;
    cmdCheckEmail->setEnabled(true);
}

void frmChat::CheckEmail()
{
    // Everything is read before the first wait: edits made during the check
    // do not change it.
    const QString user = txtUser->text();
    const QString password = txtPassword->text();
    const QString server = txtServer->text();
    const QString port = txtPOP3Port->text();

    MessageCount = -1;
    MailboxSize = 0;
    Pop3ReplyArrived = false;
    Winsock3->close();
    m_pop3Received.clear();
    m_pop3LogDecoder.reset();

    // The dialogue stops at the first step that fails; every path then
    // closes the connection and reports below.
    const auto runDialogue = [&] {
        if (!Winsock3->connectToHost(server, port)) {
            addPop3LogLine(QStringLiteral("Could not connect: ") + Winsock3->errorText());
            return;
        }
        // The greeting (RFC 1939 4): the first whole line from the server.
        if (waitForPop3Reply() != Pop3WaitEnd::Reply)
            return;
        if (pop3ReplyStatus(Pop3Reply) == Pop3Status::Refused) {
            addPop3LogLine(QStringLiteral("The POP3 server refused the connection."));
            addPop3LogLine(QStringLiteral("Data: ") + Pop3Reply);
            return;
        }
        ProgressBar1->setValue(20);
        if (!Pop3Command(QStringLiteral("USER ") + user))
            return;
        ProgressBar1->setValue(40);
        const bool loggedIn = Pop3Command(QStringLiteral("PASS ") + password);
        if (isClosing())
            return;
        ProgressBar1->setValue(60);
        if (!loggedIn)
            return;
        if (!Pop3Command(QStringLiteral("STAT")))
            return;
        ProgressBar1->setValue(80);
        Pop3Command(QStringLiteral("QUIT"));
        if (isClosing())
            return;
        ProgressBar1->setValue(100);
    };
    runDialogue();
    if (isClosing())
        return;

    Winsock3->close();
    m_pop3Received.clear();
    ProgressBar1->setValue(0);

    if (MessageCount == -1) {
        showMessage(QStringLiteral("An error occured getting message from the server."));
    } else if (MessageCount == 0) {
        showMessage(QStringLiteral("There are no messages waiting on the server..."));
    } else if (MessageCount == 1) {
        showMessage(QStringLiteral("There is one message waiting on the server. It is %1 bytes in size.")
                        .arg(MailboxSize));
    } else {
        showMessage(QStringLiteral("There are %1 messages on the server. They are %2 total bytes in size.")
                        .arg(MessageCount)
                        .arg(MailboxSize));
    }
}
