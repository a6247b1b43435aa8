#pragma once

// Postfix's smtp-sink as a real SMTP server for the tests: started on a free
// loopback port, dumping every message it takes into a file of its own in a
// temporary directory, and stopped again when the object goes.
//
//   SmtpSink sink({"-f", "RCPT"});   // refuse every recipient with a 5xx
//   QVERIFY2(sink.start(), qPrintable(sink.errorText()));
//   window.SmtpPort = sink.port();

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class SmtpSink
{
public:
    explicit SmtpSink(QStringList extraArguments = {});
    ~SmtpSink();

    // Starts the server and waits until it listens. False, with errorText(),
    // when it cannot be started.
    bool start();
    QString errorText() const { return m_errorText; }

    quint16 port() const { return m_port; }
    QString dumpDirectory() const { return m_dir.path(); }

    // The dumped messages so far, oldest first. smtp-sink writes its own
    // headers first, then the message with LF line ends and the dots of the
    // data un-stuffed, then an empty line.
    QList<QByteArray> dumps() const;
    // Waits (bounded) until count messages have been dumped and returns them.
    QList<QByteArray> waitForDumps(int count, int timeoutMs = 5000) const;

    // The commands the server logged (-v), one a line, e.g. "rcpt to:<a@b>".
    QStringList commandsSeen();
    // Whether the server has logged the end of a session (for QTRY_VERIFY:
    // the client's last bytes need the event loop to go out).
    bool sessionEnded();

private:
    bool listening() const;

    QStringList m_extraArguments;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_errorText;
    QByteArray m_log;
};
