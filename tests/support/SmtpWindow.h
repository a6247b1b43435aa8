#pragma once

// A main window set up for sending mail in a test: pointed at a server of
// the test's, the Send Email panel shown, message boxes recorded (with the
// label, the progress and whether Send was enabled at that moment), and the
// beep counted.
//
//   SmtpWindow w(sink.port());
//   w.fill("127.0.0.1", "a@example.org", "b@example.net", "Hi", "Hello");
//   QVERIFY(w.send());

#include "FormControls.h"
#include "MessageRecorder.h"
#include "frmChat.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>

class SmtpWindow : public QObject
{
public:
    // trustedRoots: roots the send trusts beside the system's (a test CA).
    explicit SmtpWindow(quint16 smtpPort, std::chrono::milliseconds replyLimit = std::chrono::milliseconds(5000),
                        const QList<QSslCertificate> &trustedRoots = {});
    ~SmtpWindow() override;

    void fill(const QString &server, const QString &from, const QString &to, const QString &subject,
              const QString &body);
    // Clicks Send and returns at once; the records below start afresh.
    void press();
    // Whether the send is over: its box shown and dismissed, Send enabled.
    bool done() const;
    // Clicks Send and waits (bounded) until the send is over.
    bool send(int timeoutMs = 15000);

    std::unique_ptr<frmChat> window;
    std::unique_ptr<FormControls> ui;
    std::unique_ptr<MessageRecorder> recorder;
    int beeps = 0;
    // The label when each beep came.
    QStringList labelsAtBeep;
};
