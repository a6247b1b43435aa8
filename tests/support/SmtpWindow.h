#pragma once

// A main window set up for sending mail in a test: the Send Email panel
// shown, message boxes recorded (with the label, the progress and the SMTP
// socket's state at that moment), the beep counted, and what the status label
// showed and the progress bar went through recorded for each send.

#include "MessageRecorder.h"
#include "frmChat.h"

#include <QObject>
#include <QStringList>

#include <memory>

class SmtpWindow : public QObject
{
public:
    SmtpWindow();
    ~SmtpWindow() override;

    void fill(const QString &server, const QString &from, const QString &to, const QString &subject,
              const QString &body);
    // Presses Send (through cmdSendMail_Click) and returns when the send
    // has ended. The records below start afresh.
    void send();

    // The message data the window composed for its last send, as it goes
    // on the wire after "data".
    QByteArray lastMessageData() const;

    std::unique_ptr<frmChat> window;
    std::unique_ptr<MessageRecorder> recorder;
    QStringList labels;   // StatusTxt as painted, repeats dropped
    QList<int> progress;  // ProgressBar1 values as they changed
    int beeps = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
