// The SMTP dialogue against a scripted fake server, for the faults a real
// server will not produce on demand: each row gives the server's lines, the
// exact bytes the client must send (and nothing more), and the outcome.

#include "FreePort.h"
#include "ScriptedServer.h"
#include "SmtpWindow.h"

#include "smtp/SmtpReply.h"

#include <QHostInfo>
#include <QTcpServer>
#include <QtTest>

#include <sys/resource.h>

// Sends a mail from a real window to a scripted server on the loopback address and checks both
// ends: what the window shows and which bytes arrived. The table slot builds scripts with
// serverSays and expect, and the slot it feeds sets the time limit and port, fills the boxes,
// presses Send and reads the outcome as soon as the call returns. The other slots play single
// scenes: processor time, closing the window, a second press, a busy socket, leftovers of an
// earlier reply and the defaults. Each test builds its own window and servers, so nothing carries
// over between them.
Q_DECLARE_METATYPE(Step)

namespace {

// These two go into the window's boxes, and MAIL and RCPT below spell the same addresses out as
// bytes, so a change here needs one there.
const QString from = QStringLiteral("alice@example.org");
const QString to = QStringLiteral("bob@example.net");

// What the client sends, step by step; {HELO} and {DATA} stand for the HELO
// line and the message data the window composed.
const QByteArray HELO = "{HELO}";
// The commands are matched byte for byte, lower case and line ending included.
const QByteArray MAIL = "mail from:<alice@example.org>\r\n";
const QByteArray RCPT = "rcpt to:<bob@example.net>\r\n";
const QByteArray DATA = "data\r\n";
const QByteArray MSG = "{DATA}";
// Its length is used as well: the row for a hang-up after the message chops this many bytes off
// the full transcript.
const QByteArray QUIT = "quit\r\n";

// The message data of the body "Hello" is nine lines: five header lines,
// the empty line, the body, the empty line after it, and ".".
constexpr int messageLines = 9;

// The replies of a dialogue in which everything is accepted. Each starts with the code that its
// step waits for, and rows replace single ones to make a fault.
const QByteArray greeting = "220 fake.example ESMTP\r\n";
const QByteArray heloOk = "250 fake.example\r\n";
const QByteArray mailOk = "250 2.1.0 Ok\r\n";
const QByteArray rcptOk = "250 2.1.5 Ok\r\n";
const QByteArray dataGo = "354 End data with <CR><LF>.<CR><LF>\r\n";
const QByteArray queued = "250 2.0.0 Ok: queued as 4F2A\r\n";
const QByteArray bye = "221 2.0.0 Bye\r\n";

// Makes the server wait for this many lines from the client. Zero gives an empty list, which
// serverSays relies on for the greeting.
QList<Step> expect(int lines)
{
    QList<Step> steps;
    for (int i = 0; i < lines; ++i)
        steps << Step::expectLine();
    return steps;
}

// The server's side of a dialogue: the greeting, then for each command the
// client sends, one reply. Fewer replies than seven end the script there.
QList<Step> serverSays(const QList<QByteArray> &replies)
{
    // Indexed by reply: the greeting waits for nothing because the server speaks first, the sixth
    // reply waits for the nine lines of the message, and the others wait for one command line. A
    // list of more than seven replies would read past the end.
    static const int linesPerCommand[] = {0, 1, 1, 1, 1, messageLines, 1};
    QList<Step> steps;
    for (int i = 0; i < replies.size(); ++i) {
        steps << expect(linesPerCommand[i]);
        steps << Step::send(replies[i]);
    }
    return steps;
}

// The order is that of linesPerCommand, and the rows cut this list by position, so neither may be
// reordered alone.
const QList<QByteArray> allOk{greeting, heloOk, mailOk, rcptOk, dataGo, queued, bye};

// Builds the window's sentence for a wrong code. It must match the window's text character for
// character, spelling included, and the reply goes in whole with its line ends.
QString improper(const QString &code, const QString &reply)
{
    return QStringLiteral("SMTP service error, impromper response code. Code should have been: ") + code
           + QStringLiteral(" Code recieved: ") + reply;
}
const QString timedOut = QStringLiteral("SMTP service error, timed out while waiting for response");
// The sentence for a connection that ends during a wait. It names the code waited for, as there is
// no reply to quote.
QString closedWaiting(const QString &code)
{
    return QStringLiteral("The SMTP server closed the connection without answering. Code should have been: ") + code;
}

// Adds user and system time of the whole process: 1 s and 250000 µs in total give 1.25. The value
// counts from the start of the process, so callers take the difference of two readings.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

class TestSmtpFaults : public QObject
{
    Q_OBJECT

private slots:
    void sendThroughScriptedServer_data();
    void sendThroughScriptedServer();
    void waitsSleep();
    void closingTheWindowEndsTheSend();
    void oneSendAtATime();
    void busySocketIsNotUsed();
    void nothingOfAnEarlySendAnswersForTheNext();
    void usersGetPort25AndFiftySeconds();
};

void TestSmtpFaults::sendThroughScriptedServer_data()
{
    QTest::addColumn<QList<Step>>("script");
    QTest::addColumn<QString>("server");  // "{fake}": the fake server, "{closed}": a port nobody listens on
    QTest::addColumn<QString>("subject");
    // The limit also tells the slot what to expect: rows with 5000 must finish within 4000 ms, the
    // silent ones use 300 so that they end soon, and the resolver row gets 30000 and no check on
    // its duration.
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<QByteArray>("transcript");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("sent");

    const QString fake = QStringLiteral("{fake}");
    // The bytes of a complete dialogue. A refused step's transcript is the beginning of this with
    // quit put behind it.
    const QByteArray full = HELO + MAIL + RCPT + DATA + MSG + QUIT;
    const QStringList mailSent{QStringLiteral("Mail Sent")};

    QTest::newRow("every step accepted") << serverSays(allOk) << fake << "Test" << 5000 << full << mailSent << true;
    // "220-" announces more lines and "220 " ends the reply. The transcript is the same as for a
    // one-line greeting, so HELO is sent once and not per line.
    QTest::newRow("multi-line greeting")
        << serverSays({"220-fake.example ESMTP\r\n220-no unsolicited mail\r\n220 ready\r\n", heloOk, mailOk, rcptOk,
                     dataGo, queued, bye})
        << fake << "Test" << 5000 << full << mailSent << true;
    QTest::newRow("multi-line reply to HELO")
        << serverSays({greeting, "250-fake.example\r\n250-PIPELINING\r\n250 8BITMIME\r\n", mailOk, rcptOk, dataGo,
                     queued, bye})
        << fake << "Test" << 5000 << full << mailSent << true;
    {
        // The greeting is replaced by a bytewise one, and mid(1) drops the plain greeting step
        // from the usual script so that it is not sent twice.
        QList<Step> script{Step::sendBytewise("220-fake\r\n220 ready\r\n", 2)};
        script << serverSays(allOk).mid(1);
        QTest::newRow("greeting split byte by byte") << script << fake << "Test" << 5000 << full << mailSent << true;
    }
    {
        QList<Step> script = serverSays({greeting, heloOk, mailOk, rcptOk, dataGo});
        // The script is written out from here because serverSays sends a reply in one piece. The
        // nine message lines must be taken in first, or the acceptance would start too early.
        script << expect(messageLines) << Step::sendBytewise(queued, 2) << Step::expectLine() << Step::send(bye);
        QTest::newRow("acceptance split byte by byte") << script << fake << "Test" << 5000 << full << mailSent << true;
    }
    {
        // The greeting and the answer to HELO in one piece: the second one
        // waits in the buffer for the next step.
        QList<Step> script{Step::send(greeting + heloOk), Step::expectLine()};
        // The script begins with the greeting, the wait for HELO and the answer to it. All three
        // are already in the list above, so mid(3) goes on with the wait for "mail from".
        script << serverSays(allOk).mid(3);
        QTest::newRow("two replies in one piece") << script << fake << "Test" << 5000 << full << mailSent << true;
    }

    // A wrong code at each step: the script stops there and says quit.
    QTest::newRow("greeting refused") << serverSays({"554 5.3.2 go away\r\n"}) + expect(1) << fake << "Test" << 5000
                                      << QUIT << QStringList{improper("220", "554 5.3.2 go away\r\n")} << false;
    // The added expect(1) takes in the quit line that follows a refusal. The script ends there, so
    // that quit gets no answer.
    QTest::newRow("HELO refused") << serverSays({greeting, "501 5.5.4 bad HELO\r\n"}) + expect(1) << fake << "Test"
                                  << 5000 << HELO + QUIT << QStringList{improper("250", "501 5.5.4 bad HELO\r\n")}
                                  << false;
    QTest::newRow("sender refused: no recipient, no data")
        << serverSays({greeting, heloOk, "553 5.7.1 sender refused\r\n"}) + expect(1) << fake << "Test" << 5000
        << HELO + MAIL + QUIT << QStringList{improper("250", "553 5.7.1 sender refused\r\n")} << false;
    // A refusal of several lines is read to its end and shown whole, not just its first or last
    // line.
    QTest::newRow("recipient refused: no data, no message")
        << serverSays({greeting, heloOk, mailOk, "550-5.1.1 no such user\r\n550 5.1.1 try again\r\n"}) + expect(1)
        << fake << "Test" << 5000 << HELO + MAIL + RCPT + QUIT
        << QStringList{improper("250", "550-5.1.1 no such user\r\n550 5.1.1 try again\r\n")} << false;
    QTest::newRow("data refused")
        << serverSays({greeting, heloOk, mailOk, rcptOk, "554 5.5.1 no valid recipients\r\n"}) + expect(1) << fake
        << "Test" << 5000 << HELO + MAIL + RCPT + DATA + QUIT
        << QStringList{improper("354", "554 5.5.1 no valid recipients\r\n")} << false;
    // The same bytes go out as for a delivered mail, yet the outcome is "not sent": the reply to
    // the data decides, not the fact that it was transmitted.
    QTest::newRow("message refused after the data is not sent")
        << serverSays({greeting, heloOk, mailOk, rcptOk, dataGo, "552 5.3.4 too big\r\n"}) + expect(1) << fake
        << "Test" << 5000 << full << QStringList{improper("250", "552 5.3.4 too big\r\n")} << false;
    // Once the data has been answered with 250 the mail is delivered, so a bad reply to quit
    // changes nothing for the user.
    QTest::newRow("quit refused after the message was taken")
        << serverSays({greeting, heloOk, mailOk, rcptOk, dataGo, queued, "500 what?\r\n"}) << fake << "Test" << 5000
        << full << mailSent << true;
    // Text without any code is handled as a wrong code and quoted, rather than waited on until the
    // limit.
    QTest::newRow("garbage for a greeting") << serverSays({"hello there\r\n"}) + expect(1) << fake << "Test" << 5000
                                            << QUIT << QStringList{improper("220", "hello there\r\n")} << false;

    // A reply is complete only at a line end, so this one would grow without bound. It is sixteen
    // times the 64 KiB named in the message, and giving up because of size ends the row long
    // before its 5000 ms.
    QTest::newRow("a 1 MB greeting without a line end is cut off")
        << QList<Step>{Step::send(QByteArray(1024 * 1024, 'x')), Step::expectLine()} << fake << "Test" << 5000
        << QUIT
        << QStringList{"The SMTP server sent more than 64 KiB without ending its reply. Code should have been: 220"}
        << false;
    // The length 11 is given because a constructor without it would stop at the leading NUL: three
    // bytes plus the eight of "binary\r\n". The literal is split because the "b" would otherwise
    // be read as one more hex digit of \x01.
    QTest::newRow("binary garbage for a greeting")
        << serverSays({QByteArray("\x00\xff\x01" "binary\r\n", 11)}) + expect(1) << fake << "Test" << 5000 << QUIT
        << QStringList{improper("220", QByteArray("\x00\xff\x01" "binary\r\n", 11))} << false;

    // Silence, with a shortened limit.
    QTest::newRow("silent from the start") << QList<Step>{Step::silence()} << fake << "Test" << 300 << QUIT
                                           << QStringList{timedOut} << false;
    // After a timeout the connection is still open, so quit is sent, unlike after a hang-up.
    QTest::newRow("silent after the recipient")
        << serverSays({greeting, heloOk, mailOk}) + QList<Step>{Step::silence()} << fake << "Test" << 300
        << HELO + MAIL + RCPT + QUIT << QStringList{timedOut} << false;
    // Without an answer to the data nobody knows whether the mail was taken, and the window
    // reports it as not sent.
    QTest::newRow("silent after the message is not sent")
        << serverSays({greeting, heloOk, mailOk, rcptOk, dataGo}) + QList<Step>{Step::silence()} << fake << "Test"
        << 300 << full << QStringList{timedOut} << false;
    // The 250 for the message came before the silence, so running into the limit while waiting for
    // quit's answer is no failure.
    QTest::newRow("silent after quit: the message was taken")
        << serverSays({greeting, heloOk, mailOk, rcptOk, dataGo, queued}) + QList<Step>{Step::silence()} << fake
        << "Test" << 300 << full << mailSent << true;
    // When the limit runs out with part of a reply in the buffer, that part is quoted as a wrong
    // code. The timeout sentence is for a wait in which nothing came.
    QTest::newRow("half a reply, then silence") << QList<Step>{Step::send("22"), Step::silence()} << fake << "Test"
                                                << 300 << QUIT << QStringList{improper("220", "22")} << false;

    // Hang-ups at each step: the wait ends at once, no quit is sent.
    QTest::newRow("hang-up before the greeting") << QList<Step>{Step::hangUp()} << fake << "Test" << 5000
                                                 << QByteArray() << QStringList{closedWaiting("220")} << false;
    const QList<QByteArray> replies = allOk;
    const char *stepNames[] = {"", "HELO", "mail from", "rcpt to", "data", "the message"};
    // Indexed by the number of replies given before the hang-up. The first entries of the three
    // arrays are unused, since a hang-up before the greeting has its own row.
    const QByteArray sentBefore[] = {"", HELO, HELO + MAIL, HELO + MAIL + RCPT, HELO + MAIL + RCPT + DATA, full};
    const char *codes[] = {"", "250", "250", "250", "354", "250"};
    // With step 3 the server greets, accepts HELO and the sender, reads the "rcpt to" line and
    // hangs up. The transcript is then HELO, MAIL and RCPT, and the code still waited for is 250.
    for (int step = 1; step <= 5; ++step) {
        QList<Step> script = serverSays(replies.mid(0, step));
        // The command must be read before the hang-up, or the transcript could come up short.
        // After "data" that means all nine lines of the message.
        script << expect(step == 5 ? messageLines : 1) << Step::hangUp();
        QByteArray transcript = sentBefore[step];
        // "full" ends with quit, which is not sent on a connection that is already gone.
        if (step == 5)
            transcript.chop(QUIT.size());
        QTest::addRow("hang-up after %s", stepNames[step])
            << script << fake << "Test" << 5000 << transcript << QStringList{closedWaiting(codes[step])} << false;
    }
    // The first six replies include the acceptance of the message, so losing the connection after
    // quit still counts as sent.
    QTest::newRow("hang-up after quit: the message was taken")
        << serverSays(replies.mid(0, 6)) + expect(1) + QList<Step>{Step::hangUp()} << fake << "Test" << 5000 << full
        << mailSent << true;

    // No conversation at all.
    QTest::newRow("connection refused")
        << QList<Step>{} << "{closed}" << "Test" << 5000 << QByteArray()
        << QStringList{"Cannot connect to the SMTP server \"127.0.0.1\" on port {PORT} (error 10061): "
                       "The connection was refused: nobody is listening on that port."}
        << false;
    // A slow resolver may take a while to say no: the limit leaves it time.
    QTest::newRow("host does not exist")
        << QList<Step>{} << "no-such-host.invalid" << "Test" << 30000 << QByteArray()
        << QStringList{"Cannot connect to the SMTP server \"no-such-host.invalid\" on port {PORT} (error 11001): "
                       "The host \"no-such-host.invalid\" could not be found."}
        << false;
    // The window refuses this by itself: no connection is made and the transcript is empty.
    QTest::newRow("empty server") << QList<Step>{} << "" << "Test" << 5000 << QByteArray()
                                  << QStringList{"Enter the name or address of your SMTP server in the \"SMTP "
                                                 "Address\" box."}
                                  << false;
    // The script would accept a whole mail, so if the window did connect, the connection count and
    // the received bytes would show it.
    QTest::newRow("line break in the subject")
        << serverSays(allOk) << fake << "Hi\r\nBcc: eve@example.com" << 5000 << QByteArray()
        << QStringList{"The \"Subject\" box holds a line break. It must be a single line: remove the line break and "
                       "press Send again."}
        << false;
    // The slot recognises this row by its tag and swaps in a sender with a line break. Renaming
    // the row here alone would test an ordinary sender.
    QTest::newRow("commands in the sender")
        << serverSays(allOk) << fake << "Test" << 5000 << QByteArray()
        << QStringList{"The \"Your Email Address\" box holds a line break. It must be a single line: remove the "
                       "line break and press Send again."}
        << false;
}

void TestSmtpFaults::sendThroughScriptedServer()
{
    QFETCH(QList<Step>, script);
    QFETCH(QString, server);
    QFETCH(QString, subject);
    QFETCH(int, limitMs);
    QFETCH(QByteArray, transcript);
    QFETCH(QStringList, messages);
    QFETCH(bool, sent);

    ScriptedServer fakeServer(script);
    SmtpWindow w;
    w.window->SmtpTimeLimit = std::chrono::milliseconds(limitMs);
    // Just the "{closed}" row gets a port without a listener. The other rows use the fake server's
    // port even if their host is empty or does not exist, so a wrong connection would be counted.
    w.window->SmtpPort = server == QLatin1String("{closed}") ? freeLoopbackPort() : fakeServer.port();
    // Both markers in braces mean the loopback address; any other text goes into the box as it
    // stands.
    const QString host = server.startsWith(QLatin1Char('{')) ? QStringLiteral("127.0.0.1") : server;
    // Put into "mail from:<...>" unchanged, this sender would close the bracket early and add a
    // second "rcpt to" line, which is why the line break has to be refused.
    const QString sender = QLatin1String(QTest::currentDataTag()) == QLatin1String("commands in the sender")
                               ? from + QStringLiteral(">\r\nrcpt to:<eve@example.com")
                               : from;
    w.fill(host, sender, to, subject, QStringLiteral("Hello"));

    QElapsedTimer clock;
    clock.start();
    // The call returns when the attempt is over, so the elapsed time and all results can be read
    // straight after it.
    w.send();
    const qint64 elapsed = clock.elapsed();

    // The outcome.
    for (QString &message : messages)
        message.replace(QStringLiteral("{PORT}"), QString::number(w.window->SmtpPort));
    // Compares the whole list, so a second message box after the expected one fails the row as
    // well.
    QCOMPARE(w.recorder->texts(), messages);
    for (const RecordedMessage &message : std::as_const(w.recorder->messages)) {
        const bool waitMessage = message.text.startsWith(QStringLiteral("SMTP service error"));
        // Wrong codes and timeouts share the opening "SMTP service error" and carry the
        // information icon; the other messages, "Mail Sent" among them, have none.
        QCOMPARE(message.icon, waitMessage ? QMessageBox::Information : QMessageBox::NoIcon);
    }
    QCOMPARE(w.window->StatusTxt->text(), sent ? QStringLiteral("Mail Sent") : QStringLiteral("Mail Not Sent"));
    QCOMPARE(w.beeps, sent ? 1 : 0);
    QCOMPARE(w.window->ProgressBar1->value(), 0);
    QVERIFY(w.window->cmdSendMail->isEnabled());
    // Whatever happened, the socket must end up closed, since a press of Send with an open one
    // composes nothing.
    QCOMPARE(w.window->Winsock2->state(), qint16(Winsock::Closed));
    if (sent) {
        // The bar climbs in quarters and goes back to 0 at the end, which is why its value is 0
        // for sent and unsent mails alike.
        QCOMPARE(w.progress, (QList<int>{25, 50, 75, 100, 0}));
        // The labels are joined into one string so that a mismatch prints the whole sequence and
        // not just the first entry that differs.
        QCOMPARE(w.labels.join(QLatin1Char('|')), (QStringList{"Connecting....", "Connected", "Sending Message", "Disconnecting", "Mail Sent"}.join(QLatin1Char('|'))));
        // "Mail Sent" shows when the dialogue is over, before the label says so.
        QCOMPARE(w.recorder->messages.first().snapshot, (QStringList{"Disconnecting", "0", "0"}));
    } else {
        // The failure is told with the connection already closed and the
        // status saying so.
        QCOMPARE(w.recorder->messages.first().snapshot, (QStringList{"Mail Not Sent", "0", "0"}));
        QCOMPARE(w.labels.last(), QStringLiteral("Mail Not Sent"));
    }
    // No wait ran into its limit unless the server was silent.
    if (limitMs == 5000)
        QVERIFY2(elapsed < 4000, qPrintable(QString::number(elapsed)));

    // The transcript: exactly these bytes, nothing more.
    if (fakeServer.clientConnected())
        QTRY_VERIFY_WITH_TIMEOUT(fakeServer.clientClosed(), 5000);
    // The placeholders are filled in after the send because the HELO name and the message data are
    // known only then. Replacing a marker that a row lacks does nothing.
    QByteArray expected = transcript;
    expected.replace("{HELO}", "HELO " + w.window->HeloDomain.toLatin1() + "\r\n");
    expected.replace("{DATA}", w.lastMessageData());
    // The wait above for the client's close matters here: without it the last bytes, such as quit,
    // might not have arrived yet.
    QCOMPARE(fakeServer.received(), expected);
    // Refused fields and failed connections reach no server at all.
    const bool reached = !transcript.isEmpty()
                         || QLatin1String(QTest::currentDataTag()) == QLatin1String("hang-up before the greeting");
    // An empty transcript normally means that no connection was made. The hang-up before the
    // greeting is the exception: the client connects but has nothing to say yet.
    QCOMPARE(fakeServer.connections(), reached ? 1 : 0);
    // The expected name is worked out from this machine's own host and domain names, so the check
    // holds wherever it runs, but just for rows in which HELO was sent.
    if (transcript.contains("{HELO}"))
        QCOMPARE(w.window->HeloDomain, heloDomainFor(QHostInfo::localHostName(), QHostInfo::localDomainName(),
                                                     QStringLiteral("127.0.0.1")));
}

void TestSmtpFaults::waitsSleep()
{
    // A wait for a silent server costs next to no processor time.
    ScriptedServer fakeServer({Step::send(greeting), Step::expectLine(), Step::silence()});
    SmtpWindow w;
    w.window->SmtpTimeLimit = std::chrono::milliseconds(1500);
    w.window->SmtpPort = fakeServer.port();
    w.fill(QStringLiteral("127.0.0.1"), from, to, QStringLiteral("Test"), QStringLiteral("Hello"));
    // Read after the window is built and filled, so that the cost of setting up is not charged to
    // the wait.
    const double before = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    w.send();
    const double used = cpuSeconds() - before;
    // Shows that the client did wait, since a send that failed at once would use little processor
    // time too. The 100 ms below the limit allow for timer inaccuracy.
    QVERIFY(clock.elapsed() >= 1400);
    QCOMPARE(w.recorder->texts(), QStringList{timedOut});
    // A loop that kept polling would use close to the full 1.5 s; 0.3 s is a fifth of that and
    // leaves room for the work at both ends.
    QVERIFY2(used < 0.3, qPrintable(QStringLiteral("%1 s of processor time in a 1.5 s wait").arg(used)));
}

void TestSmtpFaults::closingTheWindowEndsTheSend()
{
    ScriptedServer fakeServer({Step::send(greeting), Step::expectLine(), Step::silence()});
    SmtpWindow w;
    // Far above the 5 s allowed below, so a quick return can only come from closing the window and
    // not from the limit.
    w.window->SmtpTimeLimit = std::chrono::milliseconds(30000);
    w.window->SmtpPort = fakeServer.port();
    w.fill(QStringLiteral("127.0.0.1"), from, to, QStringLiteral("Test"), QStringLiteral("Hello"));
    // The timer fires while send is still waiting, so this works only as long as the wait lets
    // events through. With the window as context, the timer is dropped if the window goes first.
    QTimer::singleShot(300, w.window.get(), [&w] { w.window->close(); });
    QElapsedTimer clock;
    clock.start();
    w.send();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(w.window->isClosing());
    // A user who closed the window is told nothing: no message and no beep, though the socket is
    // still closed.
    QCOMPARE(w.recorder->texts(), QStringList());
    QCOMPARE(w.beeps, 0);
    QCOMPARE(w.window->Winsock2->state(), qint16(Winsock::Closed));
}

void TestSmtpFaults::oneSendAtATime()
{
    // While a send waits, Send is disabled, and a press that gets through
    // anyway starts nothing: the running send keeps its socket.
    ScriptedServer fakeServer({Step::send(greeting), Step::expectLine(), Step::silence()});
    SmtpWindow w;
    w.window->SmtpTimeLimit = std::chrono::milliseconds(1000);
    w.window->SmtpPort = fakeServer.port();
    w.fill(QStringLiteral("127.0.0.1"), from, to, QStringLiteral("Test"), QStringLiteral("Hello"));
    // Starts as true so that the check below also fails if the timer never fired during the send.
    bool enabledDuringSend = true;
    QTimer::singleShot(300, w.window.get(), [&] {
        enabledDuringSend = w.window->cmdSendMail->isEnabled();
        // A click on a disabled button does nothing, so the handler is called directly afterwards
        // to get past the button and reach the window's own check.
        w.window->cmdSendMail->click();
        w.window->cmdSendMail_Click();
    });
    w.send();
    QVERIFY(!enabledDuringSend);
    QCOMPARE(fakeServer.connections(), 1);
    QCOMPARE(w.recorder->texts(), QStringList{timedOut});
    QVERIFY(w.window->cmdSendMail->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(fakeServer.clientClosed(), 5000);
    // One HELO and one quit: the extra presses added nothing to the running dialogue.
    QCOMPARE(fakeServer.received(), "HELO " + w.window->HeloDomain.toLatin1() + "\r\nquit\r\n");
}

void TestSmtpFaults::busySocketIsNotUsed()
{
    // A socket that is not closed when Send is pressed: its state number is
    // shown, nothing is composed or sent, no "Mail Sent". The socket is
    // closed after, so the next press sends normally.
    ScriptedServer busy({Step::silence()});
    ScriptedServer fakeServer(serverSays(allOk));
    SmtpWindow w;
    w.window->SmtpPort = fakeServer.port();
    w.fill(QStringLiteral("127.0.0.1"), from, to, QStringLiteral("Test"), QStringLiteral("Hello"));
    // Opens the window's own socket by hand, outside a send, to a server that stays silent, so it
    // is connected when Send is pressed.
    QVERIFY(w.window->Winsock2->connectToHost(QStringLiteral("127.0.0.1"), busy.portText()));
    QSignalSpy connected(w.window->Winsock2, &Winsock::Connect);
    QVERIFY(connected.wait(5000));

    w.send();
    // The text is a blank followed by the number, and the blank is part of the match.
    QCOMPARE(w.recorder->texts(), QStringList{" 7"});
    QCOMPARE(w.recorder->messages.first().icon, QMessageBox::NoIcon);
    QCOMPARE(w.window->StatusTxt->text(), QStringLiteral("Mail Not Sent"));
    QCOMPARE(w.beeps, 0);
    QCOMPARE(fakeServer.connections(), 0);
    // An empty header block shows that the socket is checked before the message is put together.
    QVERIFY(w.window->HeaderBlock.isEmpty());
    QCOMPARE(w.window->Winsock2->state(), qint16(Winsock::Closed));

    // Works because the refused press closed the socket. The list then holds just this press's
    // message, not the " 7" of the one before.
    w.send();
    QCOMPARE(w.recorder->texts(), QStringList{"Mail Sent"});
    QCOMPARE(w.beeps, 1);
}

void TestSmtpFaults::nothingOfAnEarlySendAnswersForTheNext()
{
    // The first server refuses HELO and sends a stray "250" behind it. The
    // second send, to a silent server, must not take that stray reply for
    // its greeting.
    ScriptedServer first({Step::send(greeting), Step::expectLine(), Step::send("500 no\r\n250 stray\r\n"),
                          Step::expectLine()});
    ScriptedServer second({Step::silence()});
    SmtpWindow w;
    w.window->SmtpTimeLimit = std::chrono::milliseconds(300);
    w.fill(QStringLiteral("127.0.0.1"), from, to, QStringLiteral("Test"), QStringLiteral("Hello"));
    w.window->SmtpPort = first.port();
    w.send();
    // The reply ends at its first complete line, so the stray "250" is not quoted and is left over
    // for whoever reads next.
    QCOMPARE(w.recorder->texts(), QStringList{improper("250", "500 no\r\n")});

    // The same window and socket are used again on purpose; a new window would have no leftovers
    // to confuse it.
    w.window->SmtpPort = second.port();
    w.send();
    // Had the stray line survived, the message would be about a wrong code, 250 in place of 220,
    // and not about a timeout.
    QCOMPARE(w.recorder->texts(), QStringList{timedOut});
    QTRY_VERIFY_WITH_TIMEOUT(second.clientClosed(), 5000);
    // No HELO in these bytes: without a greeting of its own, the second send goes straight to
    // quit.
    QCOMPARE(second.received(), QByteArray("quit\r\n"));
}

void TestSmtpFaults::usersGetPort25AndFiftySeconds()
{
    // Built directly and not through SmtpWindow, so the values read are the window's own defaults,
    // which the other tests override before sending.
    frmChat window;
    QCOMPARE(window.SmtpPort, quint16(25));
    QCOMPARE(window.SmtpTimeLimit, std::chrono::milliseconds(50000));
    QVERIFY(window.cmdSendMail->isEnabled());
}

// The full application object is needed here because these tests create real widgets.
QTEST_MAIN(TestSmtpFaults)
#include "tst_smtp_faults.moc"
