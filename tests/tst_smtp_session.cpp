// The send as a session, without a window: against scripted fake servers for
// the faults a real server will not produce on demand. Each row gives the
// server's lines, the exact bytes the client must send (and nothing more),
// and the outcome. The reply handling is also driven without any socket.

#include "FreePort.h"
#include "ScriptedServer.h"
#include "SlowReadingSmtpServer.h"

#include "SendMailWords.h"
#include "cli/SendWords.h"
#include "WindowSettings.h"
#include "smtp/SmtpReply.h"
#include "smtp/SmtpSession.h"
#include "words/SmtpFieldWords.h"

#include <QHostInfo>
#include <QRegularExpression>
#include <QtTest>

#include <sys/resource.h>

#include <memory>

// Runs whole sends through SmtpSession against scripted servers on the loopback address, and also
// calls the functions that choose the next move directly, with facts and a reply but no socket. In
// the socket tests a Send object connects to the session's signals, starts it and waits in the
// event loop for the result; the test then waits for the connection to close before comparing the
// bytes the server received. The move tests build an SmtpFacts by hand, pass it with a state and a
// parsed reply to smtpNextMove, and compare the bytes to send, the next state and the failure.
// Results are also turned into the window's message and the command line's sentence, and both are
// compared word for word. The expected bytes near the top are written out by hand from the same
// sender, recipient and HELO name, so these constants have to change together.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(SmtpResult::Outcome)
Q_DECLARE_METATYPE(SmtpState)


namespace {

// These three values are what the client is given. The command lines and the message data below
// repeat them as literal text rather than being built from them, so the expected bytes do not
// depend on the code that forms commands. A change here needs the same change in HELO, MAIL, RCPT
// and messageData.
const QString from = QStringLiteral("alice@example.org");
const QString to = QStringLiteral("bob@example.net");
const QString heloName = QStringLiteral("client.example");

// What the client sends, step by step. {DATA} stands for the message data,
// whose Date line is taken from what arrived and checked on its own.
const QByteArray HELO = "HELO client.example\r\n";
// Transcripts are compared byte for byte, so the lower case of the commands is part of what is
// tested. A client that wrote "MAIL FROM:" would mean the same to a server but fail here.
const QByteArray MAIL = "mail from:<alice@example.org>\r\n";
const QByteArray RCPT = "rcpt to:<bob@example.net>\r\n";
const QByteArray DATA = "data\r\n";
const QByteArray MSG = "{DATA}";
const QByteArray QUIT = "quit\r\n";

// The message data of the subject "Test" and the body "Hello", written out
// by hand: five header lines, the empty line, the body, the empty line after
// it, and the end of data.
const QByteArray messageData = "From: alice@example.org\r\n"
                               "Date: {DATE}\r\n"
                               "X-Mailer: Quorlex v 2.x\r\n"
                               "To: bob@example.net\r\n"
                               "Subject: Test\r\n"
                               "\r\n"
                               "Hello\r\n"
                               "\r\n"
                               ".\r\n";
// Five headers, an empty line, the body line, another empty line and the dot make nine. The
// scripts read this many lines before they answer the message: one too few and the reply would
// come before the end of data, one too many and the server would wait for a line that the client
// does not send.
constexpr int messageLines = 9;

const QByteArray greeting = "220 fake.example ESMTP\r\n";
const QByteArray heloOk = "250 fake.example\r\n";
const QByteArray mailOk = "250 2.1.0 Ok\r\n";
const QByteArray rcptOk = "250 2.1.5 Ok\r\n";
const QByteArray dataGo = "354 End data with <CR><LF>.<CR><LF>\r\n";
const QByteArray queued = "250 2.0.0 Ok: queued as 4F2A\r\n";
const QByteArray bye = "221 2.0.0 Bye\r\n";

// Builds a run of read steps. Zero gives an empty list, which is how serverSays lets the greeting
// go out before anything is read.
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
    // Entry i is the number of lines the server reads before it sends reply i: none before the
    // greeting, one each for HELO, mail from, rcpt to and data, nine for the message, one for
    // quit. With three replies the script is: send the greeting, read a line, send, read a line,
    // send. The index is not checked against the table, so a caller passes at most seven replies.
    static const int linesPerCommand[] = {0, 1, 1, 1, 1, messageLines, 1};
    QList<Step> steps;
    for (int i = 0; i < replies.size(); ++i) {
        steps << expect(linesPerCommand[i]);
        steps << Step::send(replies[i]);
    }
    return steps;
}

// The order matches the table in serverSays, so mid(0, n) gives a dialogue that goes well up to
// reply n. It has to stay below the seven replies it copies, because constants at namespace scope
// in one source file are initialised from top to bottom.
const QList<QByteArray> allOk{greeting, heloOk, mailOk, rcptOk, dataGo, queued, bye};

// The window's exact text, including the spellings "impromper" and "recieved". They are compared
// literally, and another test makes sure that they do not turn up in the command line's sentences.
QString improper(const QString &code, const QString &reply)
{
    return QStringLiteral("SMTP service error, impromper response code. Code should have been: ") + code
           + QStringLiteral(" Code recieved: ") + reply;
}
// The wording for a wait in which not one byte arrived. Once part of a reply has come, the message
// speaks of "the rest of" it instead and quotes what was received so far.
const QString timedOut = QStringLiteral("SMTP service error, timed out while waiting for response");
// The awaited step is put into words and the code is given with it. Unlike the timeout text, this
// one does not begin with "SMTP service error", which decides the icon that the test expects.
QString closedWaiting(const QString &awaited, const QString &code)
{
    return QStringLiteral("The SMTP server closed the connection while %1 was awaited. Code should have been: %2")
        .arg(awaited, code);
}
// All three values go into one call of arg, which replaces the places in a single pass. Chained
// calls would search the inserted text again, and a server reply that held something like "%3"
// would then be altered.
QString garbled(const QString &awaited, const QString &code, const QString &reply)
{
    return QStringLiteral("SMTP service error, garbled response while waiting for %1: a reply line is three digits "
                          "followed by a blank, a hyphen or the end of the line. Code should have been: %2 Response "
                          "received: %3")
        .arg(awaited, code, reply);
}

// Adds the user and the system time of the whole process, with the microseconds brought to
// seconds: 1 s and 250000 us give 1.25. The value counts from the start of the process, so a
// caller takes the difference of two readings.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One send and everything it said: stages, progress and the result.
struct Send
{
    // Connects every signal before the send starts, so nothing the session says can be missed. The
    // lambdas hold the address of this object, so a Send has to stay where it was built and must
    // not be moved. The last two parameters have defaults because most rows need neither another
    // HELO name nor another kind of security; a caller who sets the security must give the name
    // too.
    Send(const QString &server, quint16 port, std::chrono::milliseconds limit, const SmtpMail &mail,
         const QString &helo = heloName, SecurityChoice security = SecurityChoice::Automatic)
    {
        SmtpSettings settings;
        settings.security = security;
        settings.server = server;
        settings.port = port;
        settings.replyLimit = limit;
        settings.heloDomain = helo;
        session = std::make_unique<SmtpSession>(settings, mail);
        QObject::connect(session.get(), &SmtpSession::stageChanged, [this](SmtpStage stage) {
            // A failing QVERIFY2 returns from the lambda, not from the test function. It marks the
            // running test as failed and the late stage is not added to the list, while the
            // session and the test go on.
            QVERIFY2(results.isEmpty(), "a stage after the result");
            stages << sendMailStageText(stage);
        });
        QObject::connect(session.get(), &SmtpSession::progressChanged, [this](int percent) {
            QVERIFY2(results.isEmpty(), "progress after the result");
            progress << percent;
        });
        // Results go into a list rather than a single value, so a second report would show up as a
        // size of two instead of quietly replacing the first.
        QObject::connect(session.get(), &SmtpSession::finished,
                         [this](const SmtpResult &result) { results << result; });
        QObject::connect(session.get(), &SmtpSession::dialogueLine, [this](const QString &line) { dialogue << line; });
        QObject::connect(session.get(), &SmtpSession::closed, [this] {
            // The result must be known before the connection is let go. Since a result may be
            // reported while the reply to quit is still awaited, the two signals can be well
            // apart.
            QVERIFY2(results.size() == 1, "closed before the result");
            ++closedCount;
        });
    }

    // Starts the send and waits (bounded) for its result.
    bool run(int timeoutMs)
    {
        session->start();
        // The event loop runs while this waits, which is what lets the session work at all in a
        // test without a running application loop. It returns with the result and does not wait
        // for the connection to close, so a test that looks at the received bytes must wait for
        // that separately.
        return QTest::qWaitFor([this] { return !results.isEmpty(); }, timeoutMs);
    }

    // Held by pointer so that a test can destroy the session in the middle of a send while the
    // lists below stay readable.
    std::unique_ptr<SmtpSession> session;
    // The words shown for each stage, not the enum values, so a comparison covers the stage order
    // and its wording together.
    QStringList stages;
    // Each percentage as it was reported, in order. An accepted send ends with 100 and then 0.
    QList<int> progress;
    QStringList dialogue;
    QList<SmtpResult> results;
    // A counter and not a flag, so that closing twice would be noticed. It stays at zero when the
    // session is destroyed before the connection has closed by itself.
    int closedCount = 0;
};

// The recipient and the body are fixed because messageData spells them out. A row with another
// subject or sender cannot use the {DATA} placeholder as it stands; those here expect the fields
// to be refused before anything is sent.
SmtpMail mailOf(const QString &subject, const QString &sender = from)
{
    return {sender, to, subject, QStringLiteral("Hello")};
}

// The Date line of message data that arrived, checked to be now in this
// machine's offset from UTC; empty when there is none or it is wrong.
QByteArray checkedDate(const QByteArray &received)
{
    // The line end in front ties the match to the start of a header line, which works because From
    // comes before Date. The capture stops at the next line end, so it holds the value alone.
    static const QRegularExpression dateLine(QStringLiteral("\r\nDate: ([^\r\n]*)\r\n"));
    const QRegularExpressionMatch match = dateLine.match(QString::fromLatin1(received));
    if (!match.hasMatch())
        return {};
    const QDateTime sentAt = QDateTime::fromString(match.captured(1), Qt::RFC2822Date);
    const QDateTime now = QDateTime::currentDateTime();
    // Three things can be wrong: the text is no date, it is more than 60 seconds from now, or the
    // offset is not this machine's. The last needs its own check, since the right moment written
    // as +0000 on a machine at +0200 is zero seconds away and would pass the second.
    if (!sentAt.isValid() || qAbs(sentAt.secsTo(now)) > 60 || sentAt.offsetFromUtc() != now.offsetFromUtc())
        return {};
    // The text is returned as it arrived and is then put into the expected message, so the byte
    // comparison covers everything around the date while the date itself has been judged here.
    return match.captured(1).toLatin1();
}

} // namespace

// QtTest calls each private slot as a test. Where a slot of the same name with the ending _data
// exists, it runs first to fill a table, and the test then runs once for each row. A new test
// therefore has to be declared among these slots or it will not run. Because the class uses
// Q_OBJECT inside a source file, the generated moc file is included at the end.
class TestSmtpSession : public QObject
{
    Q_OBJECT

private slots:
    void sendThroughScriptedServer_data();
    void sendThroughScriptedServer();
    void replyIsJudgedByItsWholeCode_data();
    void replyIsJudgedByItsWholeCode();
    void severalRecipients_data();
    void severalRecipients();
    void pipelinedGroups_data();
    void pipelinedGroups();
    void pipelinedMoves_data();
    void pipelinedMoves();
    void dialogueMoves_data();
    void dialogueMoves();
    void loginAndHandshakeMoves();
    void endOfARefusedGroup_data();
    void endOfARefusedGroup();
    void heloNamesOurEndOfTheConnection();
    void waitsSleep();
    void drippingServerCannotHoldASend();
    void aSlowUplinkDoesNotRunOutTheReplyLimit_data();
    void aSlowUplinkDoesNotRunOutTheReplyLimit();
    void destroyingTheSessionEndsTheSend();
    void destroyingTheSessionAfterTheMessageWasTaken();
    void nothingOfAnEarlySendAnswersForTheNext();
    void usersGetPort25AndFiftySeconds();
    void tavrinMailSaysTheFactsPlainly_data();
    void tavrinMailSaysTheFactsPlainly();
    void temporaryRefusals_data();
    void temporaryRefusals();
    void everyOutcomeIsWordedByBothFrontEnds();
};

// Each row is streamed in the order of the columns, and each value has to have the column's type.
// A bare string literal is stored as a QString, which suits the sender, subject and message
// columns; the transcript needs a QByteArray, so an empty one is written out as QByteArray().
void TestSmtpSession::sendThroughScriptedServer_data()
{
    QTest::addColumn<QList<Step>>("script");
    QTest::addColumn<QString>("server");  // "{fake}": the fake server, "{closed}": a port nobody listens on
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("subject");
    // The limit also tells the test how strict to be about time. With 5000 the send must end
    // within 4 seconds, so no wait may have run out; silent rows use 300 to stay quick, and the
    // values 10000 and 30000 lie outside that check.
    QTest::addColumn<int>("limitMs");
    // Everything the server receives until the client closes. An empty transcript also means that
    // no connection is expected, with one row named in the test as the exception.
    QTest::addColumn<QByteArray>("transcript");
    QTest::addColumn<SmtpResult::Outcome>("outcome");
    // May hold {PORT}, since the port is not known until the test runs.
    QTest::addColumn<QString>("message");

    using O = SmtpResult::Outcome;
    const QString fake = QStringLiteral("{fake}");
    // This serves for accepted sends and for a message refused after its data, because the client
    // says quit in both cases. The bytes alone do not tell success from failure there; the outcome
    // does.
    const QByteArray full = HELO + MAIL + RCPT + DATA + MSG + QUIT;
    const QString mailSent = QStringLiteral("Mail Sent");

    QTest::newRow("every step accepted") << serverSays(allOk) << fake << from << "Test" << 5000 << full
                                         << O::Accepted << mailSent;
    // The hyphen after the code says that more lines follow, so HELO may go out after the third
    // line. A client that stopped at the first would take "220-no unsolicited mail" for the answer
    // to HELO, where 250 is awaited.
    QTest::newRow("multi-line greeting")
        << serverSays({"220-fake.example ESMTP\r\n220-no unsolicited mail\r\n220 ready\r\n", heloOk, mailOk, rcptOk,
                       dataGo, queued, bye})
        << fake << from << "Test" << 5000 << full << O::Accepted << mailSent;
    QTest::newRow("multi-line reply to HELO")
        << serverSays({greeting, "250-fake.example\r\n250-PIPELINING\r\n250 8BITMIME\r\n", mailOk, rcptOk, dataGo,
                       queued, bye})
        << fake << from << "Test" << 5000 << full << O::Accepted << mailSent;
    {
        QList<Step> script{Step::sendBytewise("220-fake\r\n220 ready\r\n", 2)};
        // The first step of the full script is the sending of the greeting, with no read before
        // it. Leaving out that one step lets the bytewise greeting take its place, and the rest
        // begins with the reading of HELO.
        script << serverSays(allOk).mid(1);
        QTest::newRow("greeting split byte by byte")
            << script << fake << from << "Test" << 5000 << full << O::Accepted << mailSent;
    }
    {
        QList<Step> script = serverSays({greeting, heloOk, mailOk, rcptOk, dataGo});
        // The message is answered in single bytes, so the client has to gather "250 ...", line end
        // included, before it can say that the mail was accepted.
        script << expect(messageLines) << Step::sendBytewise(queued, 2) << Step::expectLine() << Step::send(bye);
        QTest::newRow("acceptance split byte by byte")
            << script << fake << from << "Test" << 5000 << full << O::Accepted << mailSent;
    }
    {
        // The greeting and the answer to HELO in one piece: the second one
        // waits in the buffer for the next step.
        QList<Step> script{Step::send(greeting + heloOk), Step::expectLine()};
        // Steps 0 to 2 are: send the greeting, read HELO, answer it. Both replies have been sent
        // already and the HELO line has been read, so the script continues at step 3, the reading
        // of mail from.
        script << serverSays(allOk).mid(3);
        QTest::newRow("two replies in one piece")
            << script << fake << from << "Test" << 5000 << full << O::Accepted << mailSent;
    }

    // A wrong code at each step: the script stops there and says quit.
    QTest::newRow("greeting refused") << serverSays({"554 5.3.2 go away\r\n"}) + expect(1) << fake << from << "Test"
                                      << 5000 << QUIT << O::ImproperCode
                                      << improper("220", "554 5.3.2 go away\r\n");
    // The code differs from 220 in its last digit alone, so a client that judged by the first
    // digit or the first two would go on. The extra read after the script is for the quit that
    // follows a refusal.
    QTest::newRow("221 where 220 is awaited")
        << serverSays({"221 2.0.0 Bye\r\n"}) + expect(1) << fake << from << "Test" << 5000 << QUIT << O::ImproperCode
        << improper("220", "221 2.0.0 Bye\r\n");
    QTest::newRow("HELO refused") << serverSays({greeting, "501 5.5.4 bad HELO\r\n"}) + expect(1) << fake << from
                                  << "Test" << 5000 << HELO + QUIT << O::ImproperCode
                                  << improper("250", "501 5.5.4 bad HELO\r\n");
    // Here 251 counts as a refusal although it begins with 2. Just the reply to rcpt to accepts
    // it, as the next row shows.
    QTest::newRow("251 where 250 is awaited")
        << serverSays({greeting, "251 2.1.5 will forward\r\n"}) + expect(1) << fake << from << "Test" << 5000
        << HELO + QUIT << O::ImproperCode << improper("250", "251 2.1.5 will forward\r\n");
    QTest::newRow("251 to rcpt to: will forward, a success")
        << serverSays({greeting, heloOk, mailOk, "251 2.1.5 user not local; will forward\r\n", dataGo, queued, bye})
        << fake << from << "Test" << 5000 << full << O::Accepted << mailSent;
    // The whole message has been sent when this reply comes, so the transcript is that of a
    // success. It must still be reported as not accepted, with 250 named as the awaited code.
    QTest::newRow("251 to the message is no 250")
        << serverSays({greeting, heloOk, mailOk, rcptOk, dataGo, "251 2.0.0 hmm\r\n"}) + expect(1) << fake << from
        << "Test" << 5000 << full << O::ImproperCode << improper("250", "251 2.0.0 hmm\r\n");
    // RFC 5321 4.2.1: the reply's code is that of every line; lines that
    // disagree are never the awaited code, even when the first line is.
    QTest::newRow("false Mail Sent: 250 then 554 in one reply to the message")
        << serverSays({greeting, heloOk, mailOk, rcptOk, dataGo, "250-ok\r\n554 5.7.1 rejected after all\r\n"})
               + expect(1)
        << fake << from << "Test" << 5000 << full << O::MixedCodes
        << QStringLiteral("SMTP service error, the lines of one response carry different codes (250, 554) while "
                          "waiting for the reply to the message. Code should have been: 250 Response received: "
                          "250-ok\r\n554 5.7.1 rejected after all\r\n");
    // The first three characters are the awaited code, but the fourth is neither a blank, a hyphen
    // nor the line end. The line is therefore judged as malformed, not as a greeting and not as a
    // wrong code.
    QTest::newRow("2200 is no greeting")
        << serverSays({"2200 hi\r\n"}) + expect(1) << fake << from << "Test" << 5000 << QUIT << O::GarbledReply
        << garbled("the greeting", "220", "2200 hi\r\n");
    QTest::newRow("250x is no answer to HELO")
        << serverSays({greeting, "250x\r\n"}) + expect(1) << fake << from << "Test" << 5000 << HELO + QUIT
        << O::GarbledReply << garbled("the reply to HELO", "250", "250x\r\n");
    // The dialogue stops at the first refusal: rcpt to and data are missing from the transcript,
    // and quit follows directly after mail from.
    QTest::newRow("sender refused: no recipient, no data")
        << serverSays({greeting, heloOk, "553 5.7.1 sender refused\r\n"}) + expect(1) << fake << from << "Test"
        << 5000 << HELO + MAIL + QUIT << O::ImproperCode << improper("250", "553 5.7.1 sender refused\r\n");
    // Both lines of the refusal belong to one reply and both appear in the window's message, with
    // their line ends as received.
    QTest::newRow("recipient refused: no data, no message")
        << serverSays({greeting, heloOk, mailOk, "550-5.1.1 no such user\r\n550 5.1.1 try again\r\n"}) + expect(1)
        << fake << from << "Test" << 5000 << HELO + MAIL + RCPT + QUIT << O::ImproperCode
        << improper("250", "550-5.1.1 no such user\r\n550 5.1.1 try again\r\n");
    // No message may follow a refused data command. The server would still be reading commands and
    // would take each header for one.
    QTest::newRow("data refused")
        << serverSays({greeting, heloOk, mailOk, rcptOk, "554 5.5.1 no valid recipients\r\n"}) + expect(1) << fake
        << from << "Test" << 5000 << HELO + MAIL + RCPT + DATA + QUIT << O::ImproperCode
        << improper("354", "554 5.5.1 no valid recipients\r\n");
    QTest::newRow("message refused after the data is not sent")
        << serverSays({greeting, heloOk, mailOk, rcptOk, dataGo, "552 5.3.4 too big\r\n"}) + expect(1) << fake
        << from << "Test" << 5000 << full << O::ImproperCode << improper("250", "552 5.3.4 too big\r\n");
    // The mail counts as sent from the 250 after the data onwards. Whatever comes back for quit
    // cannot change that.
    QTest::newRow("quit refused after the message was taken")
        << serverSays({greeting, heloOk, mailOk, rcptOk, dataGo, queued, "500 what?\r\n"}) << fake << from << "Test"
        << 5000 << full << O::Accepted << mailSent;
    QTest::newRow("garbage for a greeting") << serverSays({"hello there\r\n"}) + expect(1) << fake << from << "Test"
                                            << 5000 << QUIT << O::GarbledReply
                                            << garbled("the greeting", "220", "hello there\r\n");

    // The reply is given up once it passes 64 KiB without an end, so a server cannot make the
    // client gather text without bound. Quit is still said, and the message names the limit and
    // not the text received.
    QTest::newRow("a 1 MB greeting without a line end is cut off")
        << QList<Step>{Step::send(QByteArray(1024 * 1024, 'x')), Step::expectLine()} << fake << from << "Test"
        << 5000 << QUIT << O::Overlong
        << QStringLiteral("The SMTP server sent more than 64 KiB without ending the greeting. Code should have been: 220");
    // The length is given because the data begins with a zero byte, at which a plain literal would
    // end: three bytes, the six letters and the line end make 11. The literal is split after \x01
    // because "b" is a hex digit and would be read as part of the escape. The expected text is
    // decoded as UTF-8, so the byte 0xff appears as the replacement character.
    QTest::newRow("binary garbage for a greeting")
        << serverSays({QByteArray("\x00\xff\x01" "binary\r\n", 11)}) + expect(1) << fake << from << "Test" << 5000
        << QUIT << O::GarbledReply
        << garbled("the greeting", "220", QString::fromUtf8(QByteArray("\x00\xff\x01" "binary\r\n", 11)));

    // Silence, with a shortened limit.
    QTest::newRow("silent from the start") << QList<Step>{Step::silence()} << fake << from << "Test" << 300 << QUIT
                                           << O::TimedOut << timedOut;
    // The recipient was sent and never answered, so neither data nor the message may follow. Quit
    // is said after a timeout, as after a refusal.
    QTest::newRow("silent after the recipient")
        << serverSays({greeting, heloOk, mailOk}) + QList<Step>{Step::silence()} << fake << from << "Test" << 300
        << HELO + MAIL + RCPT + QUIT << O::TimedOut << timedOut;
    // Without a reply to the end of data the client cannot know whether the server took the mail,
    // so it does not report it as sent.
    QTest::newRow("silent after the message is not sent")
        << serverSays({greeting, heloOk, mailOk, rcptOk, dataGo}) + QList<Step>{Step::silence()} << fake << from
        << "Test" << 300 << full << O::TimedOut << timedOut;
    // The counterpart of the row above: the 250 has come before the silence, so a missing reply to
    // quit leaves the result as it is.
    QTest::newRow("silent after quit: the message was taken")
        << serverSays({greeting, heloOk, mailOk, rcptOk, dataGo, queued}) + QList<Step>{Step::silence()} << fake
        << from << "Test" << 300 << full << O::Accepted << mailSent;
    // The result is known with the 250 after the data: a server that never
    // answers quit does not hold it back for the reply limit.
    QTest::newRow("silent after quit, a long limit: reported at once")
        << serverSays({greeting, heloOk, mailOk, rcptOk, dataGo, queued}) + QList<Step>{Step::silence()} << fake
        << from << "Test" << 10000 << full << O::Accepted << mailSent;
    // The code that came was right; the reply never ended.
    QTest::newRow("half a reply, then silence")
        << QList<Step>{Step::send("22"), Step::silence()} << fake << from << "Test" << 300 << QUIT << O::TimedOut
        << QStringLiteral("SMTP service error, timed out while waiting for the rest of the greeting. Code should "
                          "have been: 220 Received so far: 22");
    // A complete first line with a hyphen is still an unfinished reply. The code 250 has been
    // seen, but the client has to wait for the last line and then quotes what it has.
    QTest::newRow("first line of a reply to HELO, then silence")
        << serverSays({greeting}) + expect(1) + QList<Step>{Step::send("250-fake.example\r\n"), Step::silence()}
        << fake << from << "Test" << 300 << HELO + QUIT << O::TimedOut
        << QStringLiteral("SMTP service error, timed out while waiting for the rest of the reply to HELO. Code "
                          "should have been: 250 Received so far: 250-fake.example\r\n");

    // Hang-ups at each step: the wait ends at once, no quit is sent.
    QTest::newRow("hang-up before the greeting") << QList<Step>{Step::hangUp()} << fake << from << "Test" << 5000
                                                 << QByteArray() << O::ClosedWithoutAnswer
                                                 << closedWaiting("the greeting", "220");
    // These four arrays go together by step, where step is the number of replies sent before the
    // hang-up; entry 0 is filler. For step 3 the server answers the greeting, HELO and mail from,
    // reads rcpt to and closes. The transcript then ends with RCPT, and the message names the
    // reply to rcpt to and the code 250.
    const char *stepNames[] = {"", "HELO", "mail from", "rcpt to", "data", "the message"};
    const QByteArray sentBefore[] = {"", HELO, HELO + MAIL, HELO + MAIL + RCPT, HELO + MAIL + RCPT + DATA,
                                     HELO + MAIL + RCPT + DATA + MSG};
    const char *codes[] = {"", "250", "250", "250", "354", "250"};
    const char *awaited[] = {"", "the reply to HELO", "the reply to mail from", "the reply to rcpt to",
                             "the reply to data", "the reply to the message"};
    for (int step = 1; step <= 5; ++step) {
        QList<Step> script = serverSays(allOk.mid(0, step));
        // The last step has to read the whole message before it hangs up, which is nine lines
        // instead of one.
        script << expect(step == 5 ? messageLines : 1) << Step::hangUp();
        // addRow formats its name like printf, whereas newRow takes the text as it is.
        QTest::addRow("hang-up after %s", stepNames[step]) << script << fake << from << "Test" << 5000
                                                           << sentBefore[step] << O::ClosedWithoutAnswer
                                                           << closedWaiting(QLatin1String(awaited[step]),
                                                                            QLatin1String(codes[step]));
    }
    // The client has already had its 250, so a connection closed in place of the reply to quit is
    // no failure.
    QTest::newRow("hang-up after quit: the message was taken")
        << serverSays(allOk.mid(0, 6)) + expect(1) + QList<Step>{Step::hangUp()} << fake << from << "Test" << 5000
        << full << O::Accepted << mailSent;

    // No conversation at all.
    QTest::newRow("connection refused")
        << QList<Step>{} << "{closed}" << from << "Test" << 5000 << QByteArray() << O::ConnectionFailed
        << QStringLiteral("Cannot connect to the SMTP server \"127.0.0.1\" on port {PORT} (error 10061): "
                          "The connection was refused: nobody is listening on that port.");
    // No route: the system refuses a TCP connection to a multicast address
    // at once, as it refuses one to a network it cannot reach.
    QTest::newRow("network unreachable")
        << QList<Step>{} << "224.0.0.1" << from << "Test" << 5000 << QByteArray() << O::ConnectionFailed
        << QStringLiteral("Cannot connect to the SMTP server \"224.0.0.1\" on port {PORT} (error 10051): "
                          "The network could not be reached or the connection was lost.");
    // A slow resolver may take a while to say no: the limit leaves it time.
    QTest::newRow("host does not exist")
        << QList<Step>{} << "no-such-host.invalid" << from << "Test" << 30000 << QByteArray() << O::ConnectionFailed
        << QStringLiteral("Cannot connect to the SMTP server \"no-such-host.invalid\" on port {PORT} (error 11001): "
                          "The host \"no-such-host.invalid\" could not be found.");
    // Refused before any connection is tried, and worded as advice on which box to fill in.
    QTest::newRow("empty server") << QList<Step>{} << "" << from << "Test" << 5000 << QByteArray() << O::FieldsRefused
                                  << QStringLiteral("Enter the name or address of your SMTP server in the \"SMTP "
                                                    "Address\" box.");
    // Written into the header unchanged, this subject would end its line after "Hi" and add a Bcc
    // header. The script would accept a complete send, so if the fields were let through, the test
    // would see a connection and a transcript where it expects neither.
    QTest::newRow("line break in the subject")
        << serverSays(allOk) << fake << from << "Hi\r\nBcc: eve@example.com" << 5000 << QByteArray()
        << O::FieldsRefused
        << QStringLiteral("The \"Subject\" box holds a line break. It must be a single line: remove the line break "
                          "and press Send again.");
    QTest::newRow("commands in the sender")
        << serverSays(allOk) << fake << from + QStringLiteral(">\r\nrcpt to:<eve@example.com") << "Test" << 5000
        << QByteArray() << O::FieldsRefused
        << QStringLiteral("The \"Your Email Address\" box holds a line break. It must be a single line: remove the "
                          "line break and press Send again.");
}

void TestSmtpSession::sendThroughScriptedServer()
{
    QFETCH(QList<Step>, script);
    QFETCH(QString, server);
    QFETCH(QString, sender);
    QFETCH(QString, subject);
    QFETCH(int, limitMs);
    QFETCH(QByteArray, transcript);
    QFETCH(SmtpResult::Outcome, outcome);
    QFETCH(QString, message);

    ScriptedServer fakeServer(script);
    // For {closed} the port is one found to be free, while the scripted server listens on its own
    // port and must see no connection.
    const quint16 port = server == QLatin1String("{closed}") ? freeLoopbackPort() : fakeServer.port();
    // Both placeholders begin with a brace and mean the loopback address. Anything else, the empty
    // name included, is given to the session as it stands.
    const QString host = server.startsWith(QLatin1Char('{')) ? QStringLiteral("127.0.0.1") : server;
    Send send(host, port, std::chrono::milliseconds(limitMs), mailOf(subject, sender));

    QElapsedTimer clock;
    clock.start();
    // The outer bound is 5 seconds longer than the session's own limit, so a silent server is met
    // by the session's timeout, which is what is being tested, and not by the end of this wait.
    QVERIFY(send.run(limitMs + 5000));
    const qint64 elapsed = clock.elapsed();

    // The outcome, once.
    QCOMPARE(send.results.size(), 1);
    const SmtpResult result = send.results.first();
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.accepted(), outcome == SmtpResult::Outcome::Accepted);
    // The port is filled in after the server has been set up. Rows without the placeholder are
    // left unchanged.
    message.replace(QStringLiteral("{PORT}"), QString::number(port));
    const SendMailWords words = sendMailWords(result);
    QCOMPARE(words.message, message);
    const bool waitMessage = message.startsWith(QStringLiteral("SMTP service error"));
    // The icon goes with the wording. Texts that begin with "SMTP service error" are shown with
    // the information icon, and the others, such as "Mail Sent" or a refused connection, without
    // one.
    QCOMPARE(words.icon, waitMessage ? QMessageBox::Information : QMessageBox::NoIcon);
    if (result.accepted()) {
        QCOMPARE(send.stages, (QStringList{"Connecting....", "Connected", "Sending Message", "Disconnecting"}));
        // 25, 50 and 75 follow the dialogue, 100 marks the end and 0 clears the bar. The whole
        // list is compared, so a step that is left out, repeated or out of order fails.
        QCOMPARE(send.progress, (QList<int>{25, 50, 75, 100, 0}));
    } else {
        // The progress of a failed send ends at 0 and never reached 75.
        QCOMPARE(send.progress.value(send.progress.size() - 1, -1), 0);
        // 75 belongs to a message that was taken. A message refused after its data has come far in
        // the dialogue, but the bar must not show that value.
        QVERIFY(!send.progress.contains(75));
    }
    // No wait ran into its limit unless the server was silent; a taken
    // message is reported without waiting for the reply to quit.
    if (limitMs == 5000)
        QVERIFY2(elapsed < 4000, qPrintable(QString::number(elapsed)));
    // This covers the row with a silent quit and a limit of 10 seconds as well, which the check
    // above leaves out.
    if (result.accepted())
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
    // The connection is let go once, after the result: a silent quit within
    // its own short limit.
    QTRY_COMPARE_WITH_TIMEOUT(send.closedCount, 1, 4000);
    // The session's own view has to agree with the signal that was counted.
    QVERIFY(send.session->isClosed());

    // The transcript: exactly these bytes, nothing more.
    if (fakeServer.clientConnected())
        QTRY_VERIFY_WITH_TIMEOUT(fakeServer.clientClosed(), 5000);
    QByteArray expected = transcript;
    if (expected.contains(MSG)) {
        const QByteArray date = checkedDate(fakeServer.received());
        QVERIFY2(!date.isEmpty(), fakeServer.received().constData());
        // A copy of the shared message data is filled in, as replace changes the array it is
        // called on. The date comes from the received bytes and has been checked, so the
        // comparison below stays exact for everything else.
        expected.replace(MSG, QByteArray(messageData).replace("{DATE}", date));
    }
    QCOMPARE(fakeServer.received(), expected);
    // Refused fields and failed connections reach no server at all.
    const bool reached = !transcript.isEmpty()
                         || QLatin1String(QTest::currentDataTag()) == QLatin1String("hang-up before the greeting");
    // The hang-up before the greeting is named apart because the client connects there but writes
    // nothing, so its empty transcript does not mean that no connection was made.
    QCOMPARE(fakeServer.connections(), reached ? 1 : 0);
}

void TestSmtpSession::replyIsJudgedByItsWholeCode_data()
{
    QTest::addColumn<SmtpState>("state");
    QTest::addColumn<QByteArray>("reply");
    // A refusal is expected to carry a failure, whose details are then checked further. For the
    // other rows the judged column holds Accepted and is not read.
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<SmtpState>("next");
    QTest::addColumn<SmtpResult::Outcome>("judged"); // of a refusal

    using S = SmtpState;
    using O = SmtpResult::Outcome;
    QTest::newRow("greeting 220") << S::Greeting << QByteArray("220 hi\r\n") << false << QByteArray("HELO h\r\n")
                                  << S::Helo << O::Accepted;
    // A well-formed reply with another code is an improper code, whatever its first digits are.
    QTest::newRow("greeting 221") << S::Greeting << QByteArray("221 bye\r\n") << true << QUIT << S::Done << O::ImproperCode;
    QTest::newRow("greeting 200") << S::Greeting << QByteArray("200 hi\r\n") << true << QUIT << S::Done << O::ImproperCode;
    // Two digits do not make a code, so this is a garbled reply and not a wrong one. The
    // difference matters to the user, because the message then quotes the reply as a malformed
    // response.
    QTest::newRow("greeting 22") << S::Greeting << QByteArray("22\r\n") << true << QUIT << S::Done << O::GarbledReply;
    QTest::newRow("HELO 250") << S::Helo << QByteArray("250 ok\r\n") << false << QByteArray("M\r\n") << S::Mail << O::Accepted;
    QTest::newRow("HELO 251") << S::Helo << QByteArray("251 ok\r\n") << true << QUIT << S::Done << O::ImproperCode;
    QTest::newRow("HELO 220") << S::Helo << QByteArray("220 hi again\r\n") << true << QUIT << S::Done << O::ImproperCode;
    QTest::newRow("mail from 250") << S::Mail << QByteArray("250 ok\r\n") << false << QByteArray("R\r\n")
                                   << S::Rcpt << O::Accepted;
    QTest::newRow("rcpt to 251: will forward") << S::Rcpt << QByteArray("251 will forward\r\n") << false << DATA
                                               << S::Data << O::Accepted;
    // Tested here without a socket and above over a connection, so that a failure shows whether
    // the judging or the session's handling is at fault.
    QTest::newRow("greeting 2200") << S::Greeting << QByteArray("2200 hi\r\n") << true << QUIT << S::Done
                                   << O::GarbledReply;
    QTest::newRow("HELO 250x") << S::Helo << QByteArray("250x\r\n") << true << QUIT << S::Done << O::GarbledReply;
    // The first line has the awaited code and the last one does not. Taking either line alone
    // would give a clear answer, but the lines disagree, so the reply counts as neither.
    QTest::newRow("mail from 250 then 550") << S::Mail << QByteArray("250-ok\r\n550 no\r\n") << true << QUIT
                                            << S::Done << O::MixedCodes;
    QTest::newRow("message 250 then 554") << S::Message << QByteArray("250-ok\r\n554 5.7.1 rejected after all\r\n")
                                          << true << QUIT << S::Done << O::MixedCodes;
    // 251 would be a success for this command, yet it does not rescue a reply whose last line says
    // 550.
    QTest::newRow("rcpt to 251 then 550") << S::Rcpt << QByteArray("251-ok\r\n550 no\r\n") << true << QUIT
                                          << S::Done << O::MixedCodes;
    QTest::newRow("rcpt to 250") << S::Rcpt << QByteArray("250 ok\r\n") << false << DATA << S::Data << O::Accepted;
    QTest::newRow("data 250") << S::Data << QByteArray("250 ok\r\n") << true << QUIT << S::Done << O::ImproperCode;
    QTest::newRow("data 354: the whole message in one write")
        << S::Data << QByteArray("354 go\r\n") << false << QByteArray("head\r\n\r\nbody\r\n\r\n.\r\n") << S::Message << O::Accepted;
    // The success of the message sends quit and moves on to wait for its reply, while a refusal
    // sends the same bytes but ends the dialogue. The next state is what tells them apart.
    QTest::newRow("message 250") << S::Message << QByteArray("250 queued\r\n") << false << QUIT << S::Quit << O::Accepted;
    QTest::newRow("message 354") << S::Message << QByteArray("354 more?\r\n") << true << QUIT << S::Done << O::ImproperCode;
    QTest::newRow("quit 221") << S::Quit << QByteArray("221 bye\r\n") << false << QByteArray() << S::Done << O::Accepted;
    // In this state any code ends the dialogue without a failure, because the message has been
    // taken already.
    QTest::newRow("quit 500 is not judged") << S::Quit << QByteArray("500 what\r\n") << false << QByteArray()
                                            << S::Done << O::Accepted;
}

void TestSmtpSession::replyIsJudgedByItsWholeCode()
{
    QFETCH(SmtpState, state);
    QFETCH(QByteArray, reply);
    QFETCH(bool, refused);
    QFETCH(QByteArray, sent);
    QFETCH(SmtpState, next);
    QFETCH(SmtpResult::Outcome, judged);

    // Short made-up commands keep the expected bytes readable. The domain is a bare name, to which
    // the move adds the verb and the line end; the other commands are complete lines and go out as
    // they are.
    SmtpFacts facts;
    facts.commands.domain = "h";
    facts.commands.mailFrom = "M\r\n";
    facts.commands.rcptTo = {"R\r\n"};
    facts.commands.messageData = "head\r\n\r\nbody\r\n\r\n.\r\n";
    // The decision depends on these three arguments alone, so each state can be tried by itself
    // without playing the dialogue up to it.
    const SmtpMove move = smtpNextMove(state, readSmtpReply(reply), facts);
    QCOMPARE(move.failure.has_value(), refused);
    QCOMPARE(move.send, sent);
    QCOMPARE(move.next, next);
    if (refused) {
        // The code each state waits for (RFC 5321 4.3.2).
        const QMap<SmtpState, int> awaited{{SmtpState::Greeting, 220}, {SmtpState::Helo, 250},
                                           {SmtpState::Mail, 250},     {SmtpState::Rcpt, 250},
                                           {SmtpState::Data, 354},     {SmtpState::Message, 250}};
        // The optional can be read here because the comparison above has already ended the test if
        // a refused row came back without a failure.
        const SmtpResult result = *move.failure;
        QCOMPARE(result.outcome, judged);
        QCOMPARE(result.reply, QString::fromLatin1(reply));
        QCOMPARE(result.state, state);
        QCOMPARE(result.awaitedCode, awaited.value(state));
        // A reply with a code names it as received; one without says what came.
        const QString received = judged == SmtpResult::Outcome::ImproperCode ? QStringLiteral(" Code recieved: ")
                                                                             : QStringLiteral(" Response received: ");
        const QString message = sendMailWords(result).message;
        QVERIFY2(message.contains(QStringLiteral("Code should have been: ") + QString::number(awaited.value(state))
                                  + received + QString::fromLatin1(reply)),
                 qPrintable(message));
    }
}

namespace {

// The session's knowledge for the dialogue table, by name: how the
// connection is secured, what EHLO offered, the login known.
SmtpFacts factsFor(const QString &kind)
{
    // Builds the facts from a list of words, read from left to right, so a later word can override
    // an earlier one: "secured nouser" first has a login and then loses it. A word that matches no
    // branch changes nothing, so the spelling in the table counts.
    SmtpFacts facts;
    facts.commands.domain = "h";
    facts.commands.mailFrom = "M\r\n";
    // Two recipients are needed to show the difference between the first and the last, and to see
    // that a group carries both before data.
    facts.commands.rcptTo = {"R1\r\n", "R2\r\n"};
    facts.commands.recipients = {QStringLiteral("a@x.org"), QStringLiteral("b@y.org")};
    facts.commands.messageData = "head\r\n\r\n.\r\n";
    facts.user = QStringLiteral("u");
    facts.password = QStringLiteral("p");
    const QStringList parts = kind.split(QLatin1Char(' '));
    for (const QString &part : parts) {
        if (part == u"plain") {
            // The kind of connection and the user's choice are separate facts. "plain" leaves the
            // choice at its default and gives HELO after the greeting; "plain none" adds the
            // choice and gives EHLO.
            facts.transport = Transport::Plain;
        } else if (part == u"none") {
            facts.security = SecurityChoice::None;
        } else if (part == u"starttls") {
            facts.transport = Transport::StartTls;
            facts.security = SecurityChoice::StartTls;
        } else if (part == u"implicit") {
            facts.transport = Transport::ImplicitTls;
            // The connection is encrypted from its first byte, so no STARTTLS comes before the
            // login. EHLO has not been asked yet, which the greeting row relies on.
            facts.encrypted = true;
        } else if (part == u"secured") { // STARTTLS done
            facts.transport = Transport::StartTls;
            facts.encrypted = true;
            facts.ehloAsked = true;
        } else if (part == u"ehlo") {
            facts.ehloAsked = true;
        } else if (part == u"nouser") {
            facts.user.clear();
            facts.password.clear();
        } else if (part == u"nopassword") {
            facts.password.clear();
        } else if (part == u"submission") {
            facts.submission = true;
        } else if (part == u"loggedin") {
            facts.loggedIn = true;
        } else if (part.startsWith(u"offers:")) {
            // EHLO's keywords, comma-separated: "offers:PIPELINING,AUTH=PLAIN".
            QByteArray reply = "250-h\r\n";
            // Words are separated by blanks, so a keyword with a parameter is written with an
            // equals sign that becomes a blank here: AUTH=PLAIN turns into the line "250-AUTH
            // PLAIN". The 7 is the length of "offers:".
            for (const QString &keyword : part.mid(7).split(QLatin1Char(',')))
                reply += "250-" + keyword.toLatin1().replace('=', ' ') + "\r\n";
            // A last line with a blank after the code ends the reply, so every keyword above can
            // be written with a hyphen, however many there are.
            reply += "250 8BITMIME\r\n";
            // The offer is made by the same parser that reads a server's reply, so the table
            // cannot describe an offer that EHLO could not give.
            facts.offer = readEhloReply(reply);
        }
    }
    return facts;
}

} // namespace

void TestSmtpSession::dialogueMoves_data()
{
    // Every state of the dialogue without a socket: the session's facts, the
    // state and the reply, the exact bytes that go out, the next state, and
    // for a failure its outcome and the code the state awaited.
    QTest::addColumn<QString>("facts");
    QTest::addColumn<SmtpState>("state");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<SmtpState>("next");
    QTest::addColumn<SmtpResult::Outcome>("outcome"); // Accepted: the dialogue goes on
    // The continuing rows hold 0 here, which is not compared with anything.
    QTest::addColumn<int>("awaited");                 // of a failure

    using S = SmtpState;
    using O = SmtpResult::Outcome;
    const QByteArray EHLO = "EHLO h\r\n";
    // A separate constant, because the domain in these facts is "h" and the bytes differ from the
    // HELO used in the socket tests.
    const QByteArray HELO_ = "HELO h\r\n";
    const QByteArray authPlain = "AUTH PLAIN AHUAcA==\r\n"; // NUL u NUL p (RFC 4616)
    // The whole envelope in one write: the sender, both recipients and data. Without PIPELINING,
    // or while the sender has to go alone, the same states send just the first line of it.
    const QByteArray group = "M\r\nR1\r\nR2\r\ndata\r\n";

    // The greeting: HELO only where the user chose nothing on a plain connection.
    QTest::newRow("greeting, plain, nothing chosen: HELO") << "plain" << S::Greeting << QByteArray("220 hi\r\n")
                                                           << HELO_ << S::Helo << O::Accepted << 0;
    QTest::newRow("greeting, plain by choice: EHLO") << "plain none" << S::Greeting << QByteArray("220 hi\r\n")
                                                     << EHLO << S::Ehlo << O::Accepted << 0;
    QTest::newRow("greeting, STARTTLS: EHLO") << "starttls" << S::Greeting << QByteArray("220 hi\r\n") << EHLO
                                              << S::Ehlo << O::Accepted << 0;
    QTest::newRow("greeting over implicit TLS: EHLO") << "implicit" << S::Greeting << QByteArray("220 hi\r\n") << EHLO
                                                      << S::Ehlo << O::Accepted << 0;
    QTest::newRow("greeting refused, STARTTLS") << "starttls" << S::Greeting << QByteArray("554 no\r\n") << QUIT
                                                << S::Done << O::ImproperCode << 220;

    // EHLO on a plain connection by choice.
    QTest::newRow("EHLO, plain: mail from alone") << "plain none" << S::Ehlo << QByteArray("250-h\r\n250 8BITMIME\r\n")
                                                  << QByteArray("M\r\n") << S::Mail << O::Accepted << 0;
    QTest::newRow("EHLO offers PIPELINING: the envelope in one write")
        << "plain none" << S::Ehlo << QByteArray("250-h\r\n250 PIPELINING\r\n") << group << S::Mail << O::Accepted << 0;
    // A server that does not know EHLO can still take plain mail, so the client tries again with
    // HELO. That happens for 500 and 502 on a plain connection; the next rows show where it does
    // not.
    QTest::newRow("EHLO unknown (502), plain: HELO") << "plain none" << S::Ehlo << QByteArray("502 what?\r\n") << HELO_
                                                     << S::Helo << O::Accepted << 0;
    QTest::newRow("EHLO unknown (500), plain: HELO") << "plain none" << S::Ehlo << QByteArray("500 what?\r\n") << HELO_
                                                     << S::Helo << O::Accepted << 0;
    // The server has understood the command and is going away, so asking with HELO would be
    // pointless. The failure names EHLO's own awaited code.
    QTest::newRow("EHLO refused otherwise, plain: no HELO") << "plain none" << S::Ehlo << QByteArray("421 bye\r\n")
                                                           << QUIT << S::Done << O::ImproperCode << 250;
    // HELO gives no list of extensions, so STARTTLS could not be found that way. Falling back
    // would mean sending in clear what the user asked to have secured.
    QTest::newRow("EHLO unknown where STARTTLS is required: no HELO")
        << "starttls" << S::Ehlo << QByteArray("502 what?\r\n") << QUIT << S::Done << O::ImproperCode << 250;
    // The test message is "head", a line end and an empty line, then the dot line. The limit of 5
    // is below its size, so the client quits before mail from instead of sending data that the
    // server has said it will not take.
    QTest::newRow("SIZE smaller than the message: nothing of it sent")
        << "plain none" << S::Ehlo << QByteArray("250-h\r\n250 SIZE 5\r\n") << QUIT << S::Done << O::TooLarge << 250;
    QTest::newRow("SIZE as large as the message: sent")
        << "plain none" << S::Ehlo << QByteArray("250-h\r\n250 SIZE 8\r\n") << QByteArray("M\r\n") << S::Mail
        << O::Accepted << 0;
    QTest::newRow("EHLO garbled") << "plain none" << S::Ehlo << QByteArray("250x\r\n") << QUIT << S::Done
                                  << O::GarbledReply << 250;
    QTest::newRow("EHLO 250 then 554") << "starttls" << S::Ehlo << QByteArray("250-h\r\n554 go away\r\n") << QUIT
                                       << S::Done << O::MixedCodes << 250;

    // STARTTLS (RFC 3207).
    QTest::newRow("EHLO offers STARTTLS: asked") << "starttls" << S::Ehlo << QByteArray("250-h\r\n250 STARTTLS\r\n")
                                                 << QByteArray("STARTTLS\r\n") << S::StartTls << O::Accepted << 0;
    // The reply itself is a proper 250, but the keyword is missing from it. That is reported as
    // missing STARTTLS and not as a wrong code, and the send does not go on in clear.
    QTest::newRow("STARTTLS not offered: nothing sent") << "starttls" << S::Ehlo
                                                        << QByteArray("250-h\r\n250 AUTH PLAIN\r\n") << QUIT << S::Done
                                                        << O::NoStartTls << 250;
    // Nothing is sent as text, because the next bytes on the connection belong to the TLS
    // handshake.
    QTest::newRow("STARTTLS 220: the handshake") << "starttls" << S::StartTls << QByteArray("220 go\r\n")
                                                 << QByteArray() << S::Tls << O::Accepted << 0;
    // A well-formed refusal is told as security that could not be had, while the malformed reply
    // in the next row stays a garbled reply.
    QTest::newRow("STARTTLS refused") << "starttls" << S::StartTls << QByteArray("454 not now\r\n") << QUIT << S::Done
                                      << O::NoStartTls << 220;
    QTest::newRow("STARTTLS garbled") << "starttls" << S::StartTls << QByteArray("2200 go\r\n") << QUIT << S::Done
                                      << O::GarbledReply << 220;
    // The peer expects TLS records at this point, so a line of text such as quit would not be
    // understood as a command. The connection ends without one.
    QTest::newRow("plain text in the handshake: no quit inside it")
        << "starttls" << S::Tls << QByteArray("this is not TLS\r\n") << QByteArray() << S::Done << O::TlsFailed << 220;

    // EHLO over TLS, and the login (RFC 4954).
    QTest::newRow("secured, AUTH PLAIN offered, login known: initial response")
        << "secured" << S::EhloSecured << QByteArray("250-h\r\n250 AUTH PLAIN LOGIN\r\n") << authPlain << S::AuthPlain
        << O::Accepted << 0;
    // Over implicit TLS the first EHLO is already protected, so the login may follow it directly;
    // over STARTTLS that takes the second EHLO.
    QTest::newRow("implicit TLS, AUTH PLAIN offered: initial response")
        << "implicit" << S::Ehlo << QByteArray("250-h\r\n250 AUTH PLAIN\r\n") << authPlain << S::AuthPlain
        << O::Accepted << 0;
    // PLAIN is preferred where both are offered, as the rows above show. LOGIN takes three
    // exchanges, and the command opens it without carrying the user name.
    QTest::newRow("secured, only AUTH LOGIN") << "secured" << S::EhloSecured << QByteArray("250-h\r\n250 AUTH LOGIN\r\n")
                                              << QByteArray("AUTH LOGIN\r\n") << S::AuthLogin << O::Accepted << 0;
    // Without a login and away from a submission port the client simply tries the mail. If the
    // server wants a login after all, it says so with a 530, which has rows of its own below.
    QTest::newRow("secured, no login known, not a submission port: the mail")
        << "secured nouser" << S::EhloSecured << QByteArray("250-h\r\n250 AUTH PLAIN\r\n") << QByteArray("M\r\n")
        << S::Mail << O::Accepted << 0;
    // On a submission port a login is expected, so the user is asked before the mail is tried.
    // Nothing goes out while the answer is awaited.
    QTest::newRow("secured submission port, no login known: the user is asked")
        << "secured nouser submission" << S::EhloSecured << QByteArray("250-h\r\n250 AUTH PLAIN\r\n") << QByteArray()
        << S::WaitingLogin << O::Accepted << 0;
    // A name without a password shows that a login was meant, so the user is asked even where the
    // port is no submission port.
    QTest::newRow("secured, a user without password: the user is asked")
        << "secured nopassword" << S::EhloSecured << QByteArray("250-h\r\n250 AUTH PLAIN\r\n") << QByteArray()
        << S::WaitingLogin << O::Accepted << 0;
    // The login is known but the server offers no way to use it. That is no failure: the mail is
    // tried without it.
    QTest::newRow("secured, no AUTH: the mail") << "secured" << S::EhloSecured << QByteArray("250 h\r\n")
                                                << QByteArray("M\r\n") << S::Mail << O::Accepted << 0;
    QTest::newRow("secured EHLO refused") << "secured" << S::EhloSecured << QByteArray("421 bye\r\n") << QUIT
                                          << S::Done << O::ImproperCode << 250;
    QTest::newRow("AUTH PLAIN 235: the mail") << "secured" << S::AuthPlain << QByteArray("235 ok\r\n")
                                              << QByteArray("M\r\n") << S::Mail << O::Accepted << 0;
    QTest::newRow("AUTH PLAIN 535") << "secured" << S::AuthPlain << QByteArray("535 5.7.8 no\r\n") << QUIT << S::Done
                                    << O::LoginRefused << 235;
    QTest::newRow("AUTH PLAIN garbled") << "secured" << S::AuthPlain << QByteArray("23\r\n") << QUIT << S::Done
                                        << O::GarbledReply << 235;
    QTest::newRow("AUTH LOGIN 334: the user name") << "secured" << S::AuthLogin << QByteArray("334 VXNlcm5hbWU6\r\n")
                                                   << QByteArray("dQ==\r\n") << S::AuthLoginUser << O::Accepted << 0;
    QTest::newRow("user name 334: the password") << "secured" << S::AuthLoginUser << QByteArray("334 UGFzc3dvcmQ6\r\n")
                                                 << QByteArray("cA==\r\n") << S::AuthLoginPassword << O::Accepted << 0;
    QTest::newRow("password 235: the mail") << "secured" << S::AuthLoginPassword << QByteArray("235 ok\r\n")
                                            << QByteArray("M\r\n") << S::Mail << O::Accepted << 0;
    // The awaited code depends on the step. The first two steps of AUTH LOGIN wait for 334, the
    // request for more, and the password waits for 235, the success. The failure has to name the
    // right one.
    QTest::newRow("AUTH LOGIN refused: 334 awaited") << "secured" << S::AuthLogin << QByteArray("504 no\r\n") << QUIT
                                                     << S::Done << O::LoginRefused << 334;
    QTest::newRow("user name refused: 334 awaited") << "secured" << S::AuthLoginUser << QByteArray("535 no\r\n")
                                                    << QUIT << S::Done << O::LoginRefused << 334;
    QTest::newRow("password refused: 235 awaited") << "secured" << S::AuthLoginPassword << QByteArray("535 no\r\n")
                                                   << QUIT << S::Done << O::LoginRefused << 235;
    // Before the login, mail from would have gone alone over TLS in case of a 530. With the login
    // made that reason is gone, and the envelope goes as one group.
    QTest::newRow("logged in, PIPELINING: the whole envelope")
        << "secured offers:PIPELINING,AUTH=PLAIN" << S::AuthPlain << QByteArray("235 ok\r\n") << group << S::Mail
        << O::Accepted << 0;

    // A 530 to mail from (RFC 4954 6).
    QTest::newRow("530 over TLS, a login offered: the login")
        << "secured nopassword offers:PIPELINING,AUTH=PLAIN" << S::Mail << QByteArray("530 login first\r\n")
        << QByteArray() << S::WaitingLogin << O::Accepted << 0;
    // A 530 leads back to the login where three things hold: the connection is encrypted, no login
    // has been made yet, and a mechanism that the client speaks is offered. Each of the following
    // rows takes one of them away.
    QTest::newRow("530 over TLS, login known: AUTH PLAIN")
        << "secured offers:AUTH=PLAIN" << S::Mail << QByteArray("530 login first\r\n") << authPlain << S::AuthPlain
        << O::Accepted << 0;
    // The server wants a login, but by a mechanism that the client does not speak. Asking the user
    // for a password would not help, so the failure says that no usable login exists.
    QTest::newRow("530 over TLS, only CRAM-MD5") << "secured offers:AUTH=CRAM-MD5" << S::Mail
                                                 << QByteArray("530 login first\r\n") << QUIT << S::Done
                                                 << O::LoginUnavailable << 250;
    QTest::newRow("530 on a plain connection: a refusal like any other")
        << "plain none ehlo offers:AUTH=PLAIN" << S::Mail << QByteArray("530 login first\r\n") << QUIT << S::Done
        << O::ImproperCode << 250;
    // The login has been accepted already, so trying it again could go round for ever. The second
    // 530 is treated as an ordinary refusal.
    QTest::newRow("530 after the login: a refusal") << "secured loggedin offers:AUTH=PLAIN" << S::Mail
                                                    << QByteArray("530 again\r\n") << QUIT << S::Done
                                                    << O::ImproperCode << 250;

    // Nothing is awaited while the user is asked.
    QTest::newRow("a reply while the user is asked: nothing") << "secured" << S::WaitingLogin
                                                              << QByteArray("250 ok\r\n") << QByteArray()
                                                              << S::WaitingLogin << O::Accepted << 0;
}

void TestSmtpSession::dialogueMoves()
{
    QFETCH(QString, facts);
    QFETCH(SmtpState, state);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, sent);
    QFETCH(SmtpState, next);
    QFETCH(SmtpResult::Outcome, outcome);
    QFETCH(int, awaited);

    // The facts are built anew for each row, so nothing one move has learned can reach the next.
    const SmtpMove move = smtpNextMove(state, readSmtpReply(reply), factsFor(facts));
    QCOMPARE(move.send, sent);
    QCOMPARE(move.failure.has_value(), outcome != SmtpResult::Outcome::Accepted);
    if (move.failure) {
        QCOMPARE(move.failure->outcome, outcome);
        // The failure names the state really awaited and its code (a
        // message too large for the server: the mail from it never sent).
        QCOMPARE(move.failure->state, outcome == SmtpResult::Outcome::TooLarge ? SmtpState::Mail : state);
        QCOMPARE(move.failure->awaitedCode, awaited);
        // Replies can be outstanding after a refusal where commands went out as a group. The
        // refusals in this table come at points where a single command was waiting for its answer.
        QCOMPARE(move.repliesDue, 0);
        return;
    }
    QCOMPARE(move.next, next);
    // What EHLO said is learned with its reply, and only then.
    QCOMPARE(move.offer.has_value(), (state == SmtpState::Ehlo || state == SmtpState::EhloSecured) && reply.startsWith("250"));
    // The success of a login is reported with the move, so the session can remember it. It is tied
    // to 235, since Mail is also reached from EHLO without any login.
    QCOMPARE(move.loggedIn, next == SmtpState::Mail && reply.startsWith("235"));
}

void TestSmtpSession::loginAndHandshakeMoves()
{
    // After the handshake: EHLO again, and nothing learned before it counts.
    SmtpFacts facts = factsFor(QStringLiteral("secured offers:AUTH=PLAIN"));
    // The facts hold an offer from before the handshake, AUTH included. The move still asks with
    // EHLO instead of logging in, because that offer came over a connection that was not yet
    // protected.
    const SmtpMove again = smtpMoveAfterHandshake(facts);
    QCOMPARE(again.send, QByteArray("EHLO h\r\n"));
    QCOMPARE(again.next, SmtpState::EhloSecured);
    // The user's answer: AUTH PLAIN with it.
    facts.password = QStringLiteral("p");
    // The login move works from the facts alone and not from a server reply, which is what the
    // session needs when the answer comes from the user.
    QCOMPARE(smtpLoginMove(facts).send, QByteArray("AUTH PLAIN AHUAcA==\r\n"));
    // An empty password is never sent.
    facts.password.clear();
    // With no password the move goes back to waiting for the user, and no AUTH command is formed
    // around the empty value.
    QCOMPARE(smtpLoginMove(facts).next, SmtpState::WaitingLogin);
    QVERIFY(smtpLoginMove(facts).send.isEmpty());
    // Never a login in clear text, by any path.
    SmtpFacts plain = factsFor(QStringLiteral("plain none ehlo offers:AUTH=PLAIN"));
    const SmtpMove clear = smtpLoginMove(plain);
    QVERIFY(clear.failure.has_value());
    // The facts offer a mechanism the client speaks and hold a full login, so the clear connection
    // is the sole reason to refuse. The bytes sent are quit and nothing that carries the login.
    QCOMPARE(clear.send, QUIT);
    QVERIFY(!clear.send.contains("AUTH"));
}

void TestSmtpSession::severalRecipients_data()
{
    QTest::addColumn<QString>("toField");
    QTest::addColumn<QByteArrayList>("rcptReplies"); // the server's answer to each rcpt to, as far as asked
    QTest::addColumn<QByteArray>("transcript");
    QTest::addColumn<QString>("message");
    // Doubles as the marker of success: an empty value means that the mail is accepted, and the
    // test chooses the rest of the server's script by it.
    QTest::addColumn<QString>("refused");

    // Blanks, a comma, a semicolon and a trailing comma with nothing behind it have to give
    // exactly three recipients. The header later lists them with a comma and a blank between them,
    // however they were typed.
    const QString typed = QStringLiteral(" b@y.org, c@z.org;d@w.org ,");
    const QByteArray rcpts = "rcpt to:<b@y.org>\r\nrcpt to:<c@z.org>\r\nrcpt to:<d@w.org>\r\n";
    // The wording for a refusal that is final. It names the address, which the single-recipient
    // text does not do, and says that the others got nothing either.
    const auto refusedText = [](const QString &address, const QString &reply) {
        return QStringLiteral("The SMTP server refused the recipient %1, so the mail was sent to nobody. Code should "
                              "have been: 250 Response received: %2")
            .arg(address, reply);
    };
    QTest::newRow("all taken, one to be forwarded (251)")
        << typed << QByteArrayList{rcptOk, "251 2.1.5 will forward\r\n", rcptOk} << HELO + MAIL + rcpts + DATA + MSG + QUIT
        << QStringLiteral("Mail Sent") << QString();
    // One refused: nothing is sent to the others either.
    QTest::newRow("the middle one refused: no data")
        << typed << QByteArrayList{rcptOk, "550 5.1.1 <c@z.org>: no such user\r\n"}
        << HELO + MAIL + "rcpt to:<b@y.org>\r\nrcpt to:<c@z.org>\r\n" + QUIT
        << refusedText("c@z.org", "550 5.1.1 <c@z.org>: no such user\r\n") << "c@z.org";
    // A 4yz says nothing against the address: not "refused".
    QTest::newRow("the last one refused for now: no data")
        << typed << QByteArrayList{rcptOk, rcptOk, "450 4.2.0 mailbox busy\r\n"} << HELO + MAIL + rcpts + QUIT
        << QStringLiteral("The SMTP server did not take the recipient d@w.org for now (a temporary refusal: try "
                          "again later), so the mail was sent to nobody. Code should have been: 250 Response "
                          "received: 450 4.2.0 mailbox busy\r\n")
        << "d@w.org";
    // The code concerns the number of recipients and not this address, so the text must not say
    // that the address was refused. The third recipient is no longer asked.
    QTest::newRow("too many recipients (452) at the second: no data")
        << typed << QByteArrayList{rcptOk, "452 4.5.3 Too many recipients\r\n"}
        << HELO + MAIL + "rcpt to:<b@y.org>\r\nrcpt to:<c@z.org>\r\n" + QUIT
        << QStringLiteral("The SMTP server did not take the recipient c@z.org for now (a temporary refusal: try "
                          "again later), so the mail was sent to nobody. Code should have been: 250 Response "
                          "received: 452 4.5.3 Too many recipients\r\n")
        << "c@z.org";
    // The text is that of a garbled reply, without the address in it, but the result still records
    // which recipient was being asked.
    QTest::newRow("a garbled answer to one: no data")
        << typed << QByteArrayList{"250x\r\n"} << HELO + MAIL + "rcpt to:<b@y.org>\r\n" + QUIT
        << garbled("the reply to rcpt to", "250", "250x\r\n") << "b@y.org";
}

void TestSmtpSession::severalRecipients()
{
    QFETCH(QString, toField);
    QFETCH(QByteArrayList, rcptReplies);
    QFETCH(QByteArray, transcript);
    QFETCH(QString, message);
    QFETCH(QString, refused);

    QList<Step> script = serverSays({greeting, heloOk, mailOk});
    // One command is read for each reply in the row, so a row that ends in a refusal has fewer
    // replies than there are recipients. What the server reads next is then quit.
    for (const QByteArray &reply : rcptReplies)
        script << Step::expectLine() << Step::send(reply);
    const bool accepted = refused.isEmpty();
    if (accepted)
        script << Step::expectLine() << Step::send(dataGo) << expect(messageLines) << Step::send(queued)
               << Step::expectLine() << Step::send(bye);
    else
        script << Step::expectLine();
    ScriptedServer fakeServer(script);
    // The mail is built here and not with mailOf, because the To field differs from row to row.
    Send send(QStringLiteral("127.0.0.1"), fakeServer.port(), std::chrono::milliseconds(5000),
              {from, toField, QStringLiteral("Test"), QStringLiteral("Hello")});
    QVERIFY(send.run(10000));
    QCOMPARE(send.results.size(), 1);
    const SmtpResult result = send.results.first();
    QCOMPARE(sendMailWords(result).message, message);
    QCOMPARE(result.accepted(), accepted);
    QCOMPARE(result.refusedRecipient, refused);
    QTRY_VERIFY_WITH_TIMEOUT(fakeServer.clientClosed(), 5000);
    QByteArray expected = transcript;
    if (expected.contains(MSG)) {
        const QByteArray date = checkedDate(fakeServer.received());
        QVERIFY2(!date.isEmpty(), fakeServer.received().constData());
        // The To header lists every recipient.
        expected.replace(MSG, QByteArray(messageData)
                                  .replace("{DATE}", date)
                                  .replace("To: bob@example.net", "To: b@y.org, c@z.org, d@w.org"));
    }
    QCOMPARE(fakeServer.received(), expected);
}

void TestSmtpSession::pipelinedGroups_data()
{
    // A plain server asked with EHLO (the user chose "None"). The server
    // reads until it has every line of a group before it answers any, so a
    // client that waited for a reply between them would stall here; each
    // element of "arrivals" is one read of what the client wrote.
    QTest::addColumn<QByteArray>("ehloReply");
    QTest::addColumn<QString>("toField");
    // The steps after EHLO. The number of lines read before an answer is what forces the grouping:
    // a script that reads five lines first gets no further unless the client sends all five
    // without waiting.
    QTest::addColumn<QList<Step>>("script"); // after the greeting and EHLO
    // The pieces are compared one by one, so both the bytes and the places where one write ends
    // and the next begins are fixed.
    QTest::addColumn<QByteArrayList>("arrivals");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("refused");

    const QByteArray EHLO = "EHLO client.example\r\n";
    const QByteArray offered = "250-fake.example\r\n250-SIZE 10240000\r\n250-PIPELINING\r\n250 8BITMIME\r\n";
    // Differs from the reply above in the missing PIPELINING line alone, so any change in the
    // writes comes from that keyword. The SIZE in both is far above the test message and plays no
    // part.
    const QByteArray notOffered = "250-fake.example\r\n250-SIZE 10240000\r\n250 8BITMIME\r\n";
    const QString several = QStringLiteral("b@y.org, c@z.org, d@w.org");
    const QByteArray rcpts = "rcpt to:<b@y.org>\r\nrcpt to:<c@z.org>\r\nrcpt to:<d@w.org>\r\n";
    const QString sent = QStringLiteral("Mail Sent");
    const auto refusedText = [](const QString &address, const QString &reply) {
        return QStringLiteral("The SMTP server refused the recipient %1, so the mail was sent to nobody. Code should "
                              "have been: 250 Response received: %2")
            .arg(address, reply);
    };

    // Three lines are mail from, rcpt to and data. The next read is ten lines, the nine of the
    // message and quit behind it, so the client may not wait for the reply to the message before
    // it says quit.
    QTest::newRow("offered: the envelope in one write, the message and quit in the next")
        << offered << to
        << expect(3) + QList<Step>{Step::send(mailOk + rcptOk + dataGo)} + expect(messageLines + 1)
               + QList<Step>{Step::send(queued + bye)}
        << QByteArrayList{EHLO, MAIL + RCPT + DATA, MSG + QUIT} << sent << QString();
    // Five lines are the sender, three recipients and data. The replies come one at a time, so the
    // client has to match each to its command by order, the 251 to the second recipient included.
    QTest::newRow("offered, three recipients, replies one piece each")
        << offered << several
        << expect(5)
               + QList<Step>{Step::send(mailOk), Step::send(rcptOk), Step::send("251 2.1.5 will forward\r\n"),
                             Step::send(rcptOk), Step::send(dataGo)}
               + expect(messageLines + 1) + QList<Step>{Step::send(queued), Step::send(bye)}
        << QByteArrayList{EHLO, MAIL + rcpts + DATA, MSG + QUIT} << sent << QString();
    // The data was opened for the two others: not a word more, so the
    // message never ends and the server drops it.
    QTest::newRow("the middle recipient refused, data opened: closed without the end of data")
        << offered << several
        << expect(5) + QList<Step>{Step::send(mailOk + rcptOk + "550 5.1.1 <c@z.org>: no such user\r\n" + rcptOk + dataGo)}
        << QByteArrayList{EHLO, MAIL + rcpts + DATA}
        << refusedText("c@z.org", "550 5.1.1 <c@z.org>: no such user\r\n") << "c@z.org";
    // With a single recipient the refused address is left empty and the general text is used. Data
    // was refused as well, so the server is reading commands again and quit can be said.
    QTest::newRow("the only recipient refused, data refused: quit")
        << offered << to
        << expect(3) + QList<Step>{Step::send(mailOk + "550 5.1.1 no such user\r\n" + "554 5.5.1 no valid recipients\r\n")}
               + expect(1)
        << QByteArrayList{EHLO, MAIL + RCPT + DATA, QUIT}
        << improper("250", "550 5.1.1 no such user\r\n") << QString();
    // The two 503 replies are just consequences of the first refusal. The client has to read them
    // to stay in step, but reports the 553 that caused them.
    QTest::newRow("sender refused: the rest is read, then quit")
        << offered << to
        << expect(3)
               + QList<Step>{Step::send("553 5.7.1 sender refused\r\n"), Step::send("503 5.5.1 need mail\r\n"),
                             Step::send("503 5.5.1 need rcpt\r\n")}
               + expect(1)
        << QByteArrayList{EHLO, MAIL + RCPT + DATA, QUIT} << improper("250", "553 5.7.1 sender refused\r\n")
        << QString();
    // Two things are shown at once: a malformed reply in the middle of a group does not upset the
    // counting of the others, and the opened data is left without an end, as after a real refusal.
    QTest::newRow("a garbled answer to a recipient, data opened: closed without the end of data")
        << offered << several << expect(5) + QList<Step>{Step::send(mailOk + "250x\r\n" + rcptOk + rcptOk + dataGo)}
        << QByteArrayList{EHLO, MAIL + rcpts + DATA} << garbled("the reply to rcpt to", "250", "250x\r\n")
        << "b@y.org";
    // Quit went with the message; it is not said twice.
    QTest::newRow("message refused: quit was already sent")
        << offered << to
        << expect(3) + QList<Step>{Step::send(mailOk + rcptOk + dataGo)} + expect(messageLines + 1)
               + QList<Step>{Step::send("552 5.3.4 too big\r\n" + bye)}
        << QByteArrayList{EHLO, MAIL + RCPT + DATA, MSG + QUIT} << improper("250", "552 5.3.4 too big\r\n")
        << QString();
    // The reply to data is still due and does not come. When the limit runs out, the refusal
    // already known is reported and not the timeout. No 354 has been seen, so quit may be said.
    QTest::newRow("silent after a refused recipient: the refusal is told, quit said")
        << offered << to << expect(3) + QList<Step>{Step::send(mailOk + "550 5.1.1 no such user\r\n"), Step::silence()}
        << QByteArrayList{EHLO, MAIL + RCPT + DATA, QUIT} << improper("250", "550 5.1.1 no such user\r\n")
        << QString();
    // A login never goes over a plain connection, so a 530 there is a
    // refusal like any other: the envelope stays one group. (Over TLS mail
    // from goes alone; the real submission suite shows it.)
    QTest::newRow("a login offered on a plain connection: the envelope still one group")
        << QByteArray("250-fake.example\r\n250-PIPELINING\r\n250 AUTH PLAIN LOGIN\r\n") << several
        << expect(5) + QList<Step>{Step::send(mailOk + rcptOk + rcptOk + rcptOk + dataGo)} + expect(messageLines + 1)
               + QList<Step>{Step::send(queued + bye)}
        << QByteArrayList{EHLO, MAIL + rcpts + DATA, MSG + QUIT} << sent << QString();
    // Mail from, rcpt to and data have gone already, so the client reads all three replies before
    // it quits. The server's request for a login is passed on as its reply.
    QTest::newRow("a 530 to the sender on a plain connection: the rest read, then quit")
        << QByteArray("250-fake.example\r\n250-PIPELINING\r\n250 AUTH PLAIN LOGIN\r\n") << to
        << expect(3)
               + QList<Step>{Step::send("530 5.7.0 Authentication required\r\n"
                                        "503 5.5.1 need mail\r\n503 5.5.1 need rcpt\r\n")}
               + expect(1)
        << QByteArrayList{EHLO, MAIL + RCPT + DATA, QUIT}
        << improper("250", "530 5.7.0 Authentication required\r\n") << QString();
    // With several recipients and no PIPELINING each rcpt to is a piece of its own, and quit waits
    // for the reply to the message.
    QTest::newRow("not offered: one command a reply, as before")
        << notOffered << several
        << QList<Step>{Step::expectLine(), Step::send(mailOk), Step::expectLine(), Step::send(rcptOk),
                       Step::expectLine(), Step::send(rcptOk), Step::expectLine(), Step::send(rcptOk),
                       Step::expectLine(), Step::send(dataGo)}
               + expect(messageLines) + QList<Step>{Step::send(queued), Step::expectLine(), Step::send(bye)}
        << QByteArrayList{EHLO,
                          MAIL,
                          "rcpt to:<b@y.org>\r\n",
                          "rcpt to:<c@z.org>\r\n",
                          "rcpt to:<d@w.org>\r\n",
                          DATA,
                          MSG,
                          QUIT}
        << sent << QString();
    // The first recipient is refused before the others have been sent, so the client can stop
    // there and no reply is left to read.
    QTest::newRow("not offered, a recipient refused: no data")
        << notOffered << several
        << QList<Step>{Step::expectLine(), Step::send(mailOk), Step::expectLine(), Step::send("550 5.1.1 no\r\n"),
                       Step::expectLine()}
        << QByteArrayList{EHLO, MAIL, "rcpt to:<b@y.org>\r\n", QUIT} << refusedText("b@y.org", "550 5.1.1 no\r\n")
        << "b@y.org";
}

void TestSmtpSession::pipelinedGroups()
{
    QFETCH(QByteArray, ehloReply);
    QFETCH(QString, toField);
    QFETCH(QList<Step>, script);
    QFETCH(QByteArrayList, arrivals);
    QFETCH(QString, message);
    QFETCH(QString, refused);

    ScriptedServer fakeServer(QList<Step>{Step::send(greeting), Step::expectLine(), Step::send(ehloReply)} + script);
    // The choice of no security makes the session ask with EHLO on a plain connection, without
    // which PIPELINING would not be seen. The limit of one second keeps the row with the silent
    // server short.
    Send send(QStringLiteral("127.0.0.1"), fakeServer.port(), std::chrono::milliseconds(1000),
              {from, toField, QStringLiteral("Test"), QStringLiteral("Hello")}, heloName, SecurityChoice::None);
    QVERIFY(send.run(10000));
    QCOMPARE(send.results.size(), 1);
    const SmtpResult result = send.results.first();
    QCOMPARE(sendMailWords(result).message, message);
    QCOMPARE(result.refusedRecipient, refused);
    // Taken from the message and not from the refused column, because a refusal of a single
    // recipient or of the sender leaves that column empty.
    const bool accepted = message == QLatin1String("Mail Sent");
    QCOMPARE(result.accepted(), accepted);
    // What the user sees move is the same as without groups.
    if (accepted) {
        QCOMPARE(send.stages, (QStringList{"Connecting....", "Connected", "Sending Message", "Disconnecting"}));
        // Quit goes out together with the message here, yet the bar must not run ahead: 75 and 100
        // still follow the replies and not the writes.
        QCOMPARE(send.progress, (QList<int>{25, 50, 75, 100, 0}));
    } else {
        QVERIFY(!send.progress.contains(75));
    }
    // The result can come before the last bytes have been exchanged. Both ends have to be closed
    // before the list of arrivals is complete.
    QTRY_COMPARE_WITH_TIMEOUT(send.closedCount, 1, 4000);
    QTRY_VERIFY_WITH_TIMEOUT(fakeServer.clientClosed(), 5000);

    QByteArrayList expected = arrivals;
    for (QByteArray &piece : expected) {
        if (piece.contains(MSG)) {
            const QByteArray date = checkedDate(fakeServer.received());
            QVERIFY2(!date.isEmpty(), fakeServer.received().constData());
            // The rows give the To field just as the header writes it, so it can be put in
            // unchanged. For the single recipient the replacement leaves the text as it was.
            piece.replace(MSG, QByteArray(messageData)
                                   .replace("{DATE}", date)
                                   .replace("To: bob@example.net", "To: " + toField.toUtf8()));
        }
    }
    // Joined together, the pieces could match even if the client had waited for each reply.
    // Comparing the list is what shows the grouping.
    QCOMPARE(fakeServer.arrivals(), expected);
}

void TestSmtpSession::pipelinedMoves_data()
{
    // The moves of a pipelined send without a socket: what goes out after
    // each reply, and how many replies are still due after a refusal.
    QTest::addColumn<bool>("senderAlone");
    QTest::addColumn<SmtpState>("state");
    // The index of the recipient whose reply is being judged, counted from 0. It has a meaning in
    // the Rcpt state, and the other rows leave it at 0.
    QTest::addColumn<int>("recipient");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<SmtpState>("next");
    // Tells the session to send quit straight behind the message. It is a flag and not part of the
    // bytes, so the progress of the message can be counted without quit.
    QTest::addColumn<bool>("quitFollows");
    QTest::addColumn<int>("repliesDue"); // -1: not refused

    using S = SmtpState;
    const QByteArray rest = "R1\r\nR2\r\ndata\r\n";
    QTest::newRow("HELO's 250 opens with the whole envelope")
        << false << S::Helo << 0 << QByteArray("250 ok\r\n") << QByteArray("M\r\n") + rest << S::Mail << false << -1;
    // The sender goes alone because a 530 may come back that leads to a login. Had the rest gone
    // too, its replies would have to be read before the login could start.
    QTest::newRow("sender alone: HELO's 250 sends mail from only")
        << true << S::Helo << 0 << QByteArray("250 ok\r\n") << QByteArray("M\r\n") << S::Mail << false << -1;
    // An empty write with no failure is right here: the state moves on to match the next reply,
    // while the commands it belongs to are already on their way.
    QTest::newRow("sender taken: nothing more, it all went") << false << S::Mail << 0 << QByteArray("250 ok\r\n")
                                                             << QByteArray() << S::Rcpt << false << -1;
    // Once the sender has been taken no login stands in the way, and the remaining commands can go
    // in one write.
    QTest::newRow("sender alone taken: the recipients and data together")
        << true << S::Mail << 0 << QByteArray("250 ok\r\n") << rest << S::Rcpt << false << -1;
    QTest::newRow("first recipient taken") << false << S::Rcpt << 0 << QByteArray("250 ok\r\n") << QByteArray()
                                           << S::Rcpt << false << -1;
    // Index 1 is the last of two recipients, so the state moves on to data. After index 0 it stays
    // at Rcpt and waits for the next recipient's reply.
    QTest::newRow("last recipient taken") << false << S::Rcpt << 1 << QByteArray("251 forward\r\n") << QByteArray()
                                          << S::Data << false << -1;
    QTest::newRow("data 354: the message with quit behind it")
        << false << S::Data << 0 << QByteArray("354 go\r\n") << QByteArray("head\r\n\r\n.\r\n") << S::Message << true
        << -1;
    // Quit went behind the message, so the move just waits for its reply and sends nothing more.
    QTest::newRow("message taken: quit went already") << false << S::Message << 0 << QByteArray("250 ok\r\n")
                                                      << QByteArray() << S::Quit << false << -1;
    // The replies to two recipients and to data are still to come, which makes three. Quit is not
    // in the move, because the reply to data decides whether it may be said at all.
    QTest::newRow("sender refused: two recipients and data due") << false << S::Mail << 0
                                                                 << QByteArray("553 no\r\n") << QByteArray() << S::Done
                                                                 << false << 3;
    // Nothing else was sent with the sender, so no reply is due and quit can follow at once.
    QTest::newRow("sender alone refused: quit at once") << true << S::Mail << 0 << QByteArray("553 no\r\n")
                                                        << QUIT << S::Done << false << 0;
    // The second recipient and data remain, so two replies are due. For the last recipient just
    // the one to data is left.
    QTest::newRow("first recipient refused: one recipient and data due")
        << false << S::Rcpt << 0 << QByteArray("550 no\r\n") << QByteArray() << S::Done << false << 2;
    QTest::newRow("last recipient refused: data due") << false << S::Rcpt << 1 << QByteArray("550 no\r\n")
                                                      << QByteArray() << S::Done << false << 1;
    QTest::newRow("a garbled answer to the first recipient: one recipient and data due")
        << false << S::Rcpt << 0 << QByteArray("250x\r\n") << QByteArray() << S::Done << false << 2;
    // The reply to data is the last of the group. It is known now and is no 354, so quit can go
    // out directly.
    QTest::newRow("data refused: quit") << false << S::Data << 0 << QByteArray("554 no\r\n") << QUIT << S::Done << false
                                        << 0;
    // Its reply may still come, but the dialogue ends here, and a second quit would answer
    // nothing.
    QTest::newRow("message refused: quit is not said twice") << false << S::Message << 0 << QByteArray("552 big\r\n")
                                                             << QByteArray() << S::Done << false << 0;
}

void TestSmtpSession::pipelinedMoves()
{
    QFETCH(bool, senderAlone);
    QFETCH(SmtpState, state);
    QFETCH(int, recipient);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, sent);
    QFETCH(SmtpState, next);
    QFETCH(bool, quitFollows);
    QFETCH(int, repliesDue);

    SmtpFacts facts;
    facts.commands.domain = "h";
    facts.commands.mailFrom = "M\r\n";
    facts.commands.rcptTo = {"R1\r\n", "R2\r\n"};
    facts.commands.recipients = {QStringLiteral("a@x.org"), QStringLiteral("b@y.org")};
    facts.commands.messageData = "head\r\n\r\n.\r\n";
    facts.ehloAsked = true;
    // The offer is set by hand instead of being read from a reply, so each row starts in the
    // middle of a group that was allowed.
    facts.offer.pipelining = true;
    if (senderAlone) {
        // Over TLS, a login offered and none made.
        facts.encrypted = true;
        // The mechanism is one the client does not speak, and the sender still goes alone. The
        // offer of a login is what counts, not whether it could be used.
        facts.offer.authMechanisms = {QStringLiteral("CRAM-MD5")};
    }
    facts.recipient = recipient;
    // Checks that the facts give the case the row is about before the move is judged. If this
    // fails, the bytes below would be compared for the wrong case.
    QCOMPARE(smtpSenderAlone(facts), senderAlone);
    const SmtpMove move = smtpNextMove(state, readSmtpReply(reply), facts);
    QCOMPARE(move.failure.has_value(), repliesDue >= 0);
    QCOMPARE(move.send, sent);
    if (!move.failure)
        QCOMPARE(move.next, next);
    QCOMPARE(move.quitFollows, quitFollows);
    // The table uses -1 for rows without a refusal, whereas the move then reports 0.
    QCOMPARE(move.repliesDue, std::max(repliesDue, 0));
    if (move.failure && state == SmtpState::Rcpt)
        QCOMPARE(move.failure->refusedRecipient, facts.commands.recipients.value(recipient));
}

void TestSmtpSession::endOfARefusedGroup_data()
{
    QTest::addColumn<QByteArray>("lastReply"); // the reply to data
    QTest::addColumn<QByteArray>("sent");
    // RFC 5321 4.1.1.4: after 354 the server reads the message; quit would
    // be a line of it, so the connection closes without the end of data.
    QTest::newRow("354: nothing more") << QByteArray("354 go\r\n") << QByteArray();
    QTest::newRow("554: quit") << QByteArray("554 no valid recipients\r\n") << QUIT;
    // The first three digits are 354, but the line is malformed and does not count as the
    // go-ahead. The server is then treated as still reading commands.
    QTest::newRow("3540 is no 354: quit") << QByteArray("3540 go\r\n") << QUIT;
    // The last line alone would open the data. Because the lines disagree the reply is no 354, by
    // the same rule that judges every other reply.
    QTest::newRow("250 then 354: quit") << QByteArray("250-a\r\n354 go\r\n") << QUIT;
}

void TestSmtpSession::endOfARefusedGroup()
{
    QFETCH(QByteArray, lastReply);
    QFETCH(QByteArray, sent);
    QCOMPARE(smtpEndOfRefusedGroup(readSmtpReply(lastReply)), sent);
}

void TestSmtpSession::heloNamesOurEndOfTheConnection()
{
    // Without a configured name, HELO gives the machine's domain name or the
    // address literal of our end of this connection.
    ScriptedServer fakeServer(serverSays({greeting, "500 no\r\n"}) + expect(1));
    // The empty name replaces the fixed one of the other tests, so the session has to find a name
    // by itself. The script refuses HELO at once, since nothing after it matters here.
    Send send(QStringLiteral("127.0.0.1"), fakeServer.port(), std::chrono::milliseconds(5000), mailOf("Test"),
              QString());
    QVERIFY(send.run(10000));
    QTRY_VERIFY_WITH_TIMEOUT(fakeServer.clientClosed(), 5000);
    const QString name = send.session->heloDomain();
    // The name comes from the session, so this shows that the session sent the name it reports.
    // Whether it is a fitting name is checked below.
    QCOMPARE(fakeServer.received(), "HELO " + name.toLatin1() + "\r\nquit\r\n");
    // How the machine's names become a HELO name is tabled in tst_smtp_reply;
    // here it is what the session gives that rule. A machine without a
    // domain name (as most test machines) gives the address literal of our
    // end of this connection; one with a name gives that name.
    const QString host = QHostInfo::localHostName();
    const QString domain = QHostInfo::localDomainName();
    if (!host.contains(QLatin1Char('.')) && domain.isEmpty()) {
        QCOMPARE(name, QStringLiteral("[127.0.0.1]"));
    } else {
        // On a machine called "box.lan" the name has to begin with "box.", its first label and a
        // dot. The address literal is accepted as well, because a machine's names may not be fit
        // for HELO.
        QVERIFY2(name == QLatin1String("[127.0.0.1]") || name.startsWith(host.section(QLatin1Char('.'), 0, 0) + '.'),
                 qPrintable(name));
    }
}

void TestSmtpSession::waitsSleep()
{
    // A wait for a silent server costs next to no processor time.
    ScriptedServer fakeServer({Step::send(greeting), Step::expectLine(), Step::silence()});
    // The greeting is answered and HELO is sent before the silence begins, so the wait that is
    // measured lies in the middle of the dialogue.
    Send send(QStringLiteral("127.0.0.1"), fakeServer.port(), std::chrono::milliseconds(1500), mailOf("Test"));
    const double before = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(send.run(6000));
    const double used = cpuSeconds() - before;
    // Little processor time proves nothing unless the wait really took place. The 100 ms below the
    // limit leave room for a timer that fires slightly early.
    QVERIFY(clock.elapsed() >= 1400);
    QCOMPARE(sendMailWords(send.results.first()).message, timedOut);
    // A loop that kept asking for data would use about as much processor time as the wait lasts,
    // 1.5 s. The reading covers the whole process, so the bound of 0.3 s leaves some room for the
    // rest of the test.
    QVERIFY2(used < 0.3, qPrintable(QStringLiteral("%1 s of processor time in a 1.5 s wait").arg(used)));
}

void TestSmtpSession::drippingServerCannotHoldASend()
{
    // A server that answers one byte at a time, slower than any limit: the
    // limit counts from the start of the wait, so the trickle cannot keep a
    // wait alive for ever.
    ScriptedServer server({Step::sendBytewise("220 a greeting that takes far too long to arrive\r\n", 50)});
    // The limit is shorter than the time the greeting needs, while each single byte comes well
    // within it. That is the case where a limit counted from the last byte would keep being
    // renewed.
    Send send(QStringLiteral("127.0.0.1"), server.port(), std::chrono::milliseconds(400),
              {QStringLiteral("a@example.test"), QStringLiteral("b@example.test"), QStringLiteral("Test"),
               QStringLiteral("Body")});
    QElapsedTimer clock;
    clock.start();
    QVERIFY(send.run(5000));
    // The bound lies clearly above the limit of 0.4 s to allow for a slow machine, and still shows
    // that the trickle did not hold the send.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(send.results.size(), 1);
    const SmtpResult result = send.results.first();
    QCOMPARE(result.outcome, SmtpResult::Outcome::TimedOut);
    const QString message = sendMailWords(result).message;
    QVERIFY2(message.contains(QStringLiteral("Code should have been: 220")), qPrintable(message));
    // The part that did arrive is kept in the result. It also shows that the server was really
    // dripping, so the case was not plain silence.
    QVERIFY2(result.reply.startsWith(QStringLiteral("220 a")), qPrintable(result.reply));
    QCOMPARE(send.progress.last(), 0);
    // Told quit, then let go.
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 5000);
    QCOMPARE(server.received(), QUIT);
}

void TestSmtpSession::aSlowUplinkDoesNotRunOutTheReplyLimit_data()
{
    QTest::addColumn<SecurityChoice>("security");
    QTest::newRow("HELO, one command a reply") << SecurityChoice::Automatic;
    // The message and quit go as one flight: the progress counts the
    // message alone.
    QTest::newRow("EHLO with PIPELINING, quit behind the message") << SecurityChoice::None;
}

void TestSmtpSession::aSlowUplinkDoesNotRunOutTheReplyLimit()
{
    // Six megabytes at about 1.6 MB/s with a reply limit of 0.4 s: the limit
    // counts from the last byte written, so the healthy server gets its
    // time, and the progress follows the bytes.
    QFETCH(SecurityChoice, security);
    // Takes the place of the scripted server, because this test is about how fast the data is read
    // and not about what is answered.
    SlowReadingSmtpServer server;
    QString body;
    const QString line = QString(70, QLatin1Char('b')) + QStringLiteral("\r\n");
    // Each line has 72 characters, so the loop ends after 87382 lines with 6291504 characters, the
    // first multiple of 72 that is not below 6 MiB. The body ends with a complete line.
    while (body.size() < 6 * 1024 * 1024)
        body += line;
    Send send(QStringLiteral("127.0.0.1"), server.port(), std::chrono::milliseconds(400),
              {from, to, QStringLiteral("Large"), body}, heloName, security);
    // Each entry is the number of message bytes written so far and the total, in the order
    // reported.
    QList<std::pair<qint64, qint64>> written;
    connect(send.session.get(), &SmtpSession::messageWritten, this,
            [&](qint64 done, qint64 total) { written.append({done, total}); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(send.run(60000));
    QVERIFY2(send.results.first().accepted(), qPrintable(sendMailWords(send.results.first()).message));
    // Writing has to take clearly longer than the limit of 0.4 s. If the machine took everything
    // at once, the send would succeed even with a limit counted from the start of the write.
    QVERIFY2(clock.elapsed() > 1000, qPrintable(QStringLiteral("taken in %1 ms: nothing shown").arg(clock.elapsed())));
    QVERIFY(written.size() >= 2);
    QCOMPARE(written.last().first, written.last().second);
    // The total is checked against what the server counted as data. In the row with quit behind
    // the message this would fail if the quit line were included.
    QCOMPARE(written.last().second, server.dataSize());
    for (qsizetype i = 1; i < written.size(); ++i)
        QVERIFY(written.at(i).first >= written.at(i - 1).first);
    // Between DATA's 50 and the end's 75, the bar moved with the bytes.
    const qsizetype between = std::count_if(send.progress.cbegin(), send.progress.cend(),
                                            [](int percent) { return percent > 50 && percent < 75; });
    // The bounds themselves are left out of the count, because 50 and 75 are reported for any
    // accepted send. A value in between can come just from the bytes written.
    QVERIFY2(between >= 1, qPrintable(QString::number(send.progress.size())));
}

void TestSmtpSession::destroyingTheSessionEndsTheSend()
{
    // Destroyed while waiting (the window closed): quit goes out where the
    // server still listens, the connection closes, and no result follows.
    ScriptedServer fakeServer({Step::send(greeting), Step::expectLine(), Step::silence()});
    // A limit of 30 seconds is longer than the waits below, so a quit that arrives within them
    // comes from the destruction and not from a timeout.
    Send send(QStringLiteral("127.0.0.1"), fakeServer.port(), std::chrono::milliseconds(30000), mailOf("Test"));
    send.session->start();
    // Destroying the session earlier could hit it before the greeting. Once HELO has arrived it is
    // known to be waiting for the reply.
    QTRY_COMPARE_WITH_TIMEOUT(fakeServer.received(), HELO, 5000);
    send.session.reset();
    QTRY_VERIFY_WITH_TIMEOUT(fakeServer.clientClosed(), 5000);
    QCOMPARE(fakeServer.received(), HELO + QUIT);
    // The lists belong to the Send object and outlive the session, so it can be seen that no
    // result was reported on the way out.
    QVERIFY(send.results.isEmpty());
}

void TestSmtpSession::destroyingTheSessionAfterTheMessageWasTaken()
{
    // The result went out with quit; destroyed while the reply to quit is
    // still awaited, the session says quit no second time and reports
    // nothing more.
    ScriptedServer fakeServer(serverSays(allOk.mid(0, 6)) + expect(1) + QList<Step>{Step::silence()});
    // The script takes the message, reads quit and then says nothing, so the session stays in its
    // wait for the last reply.
    Send send(QStringLiteral("127.0.0.1"), fakeServer.port(), std::chrono::milliseconds(30000), mailOf("Test"));
    send.session->start();
    QTRY_VERIFY_WITH_TIMEOUT(fakeServer.received().endsWith(QUIT), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(send.results.size(), 1, 5000);
    QVERIFY(send.results.first().accepted());
    // Makes sure that the session is still waiting when it is destroyed. Had it closed by then,
    // the checks below would show nothing.
    QVERIFY(!send.session->isClosed());
    send.session.reset();
    QTRY_VERIFY_WITH_TIMEOUT(fakeServer.clientClosed(), 5000);
    // The bytes of quit occur nowhere in the test message, so a count of one means that the
    // command was said once.
    QCOMPARE(fakeServer.received().count(QUIT), 1);
    QCOMPARE(send.results.size(), 1);
    // The closing came from the destruction, so the signal for a connection that ended by itself
    // is not expected.
    QCOMPARE(send.closedCount, 0);
}

void TestSmtpSession::nothingOfAnEarlySendAnswersForTheNext()
{
    // The first server refuses HELO and sends a stray "250" behind it. The
    // second send, to a silent server, must not take that stray reply for
    // its greeting.
    ScriptedServer first({Step::send(greeting), Step::expectLine(), Step::send("500 no\r\n250 stray\r\n"),
                          Step::expectLine()});
    ScriptedServer second({Step::silence()});
    // This object stays alive until the end of the test, so both sessions exist while the second
    // one waits. The stray reply may still be in the first one's buffer at that time.
    Send one(QStringLiteral("127.0.0.1"), first.port(), std::chrono::milliseconds(300), mailOf("Test"));
    QVERIFY(one.run(5000));
    // The first reply alone is quoted. The stray line came in the same piece but is a reply of its
    // own and must not be added to the refusal.
    QCOMPARE(sendMailWords(one.results.first()).message, improper("250", "500 no\r\n"));

    Send two(QStringLiteral("127.0.0.1"), second.port(), std::chrono::milliseconds(300), mailOf("Test"));
    QVERIFY(two.run(5000));
    // The plain timeout text means that not a byte was taken as received. The stray 250 would have
    // given a wrong code for the greeting instead.
    QCOMPARE(sendMailWords(two.results.first()).message, timedOut);
    QTRY_VERIFY_WITH_TIMEOUT(second.clientClosed(), 5000);
    QCOMPARE(second.received(), QByteArray("quit\r\n"));
}

void TestSmtpSession::usersGetPort25AndFiftySeconds()
{
    const SmtpSettings settings;
    QCOMPARE(settings.port, quint16(25));
    QCOMPARE(settings.replyLimit, std::chrono::milliseconds(50000));
    // Empty means that the session finds its own HELO name, as in the test for the name above.
    QVERIFY(settings.heloDomain.isEmpty());
    // What the window gives a send when nobody says otherwise.
    const WindowSettings window;
    // The window has its own settings with defaults of their own, so both are checked and cannot
    // drift apart unnoticed.
    QCOMPARE(window.smtpPort, quint16(25));
    QCOMPARE(window.smtpReplyLimit, std::chrono::milliseconds(50000));
}

namespace {

// Makes a result without a send, so that the wording can be tested for outcomes that are hard to
// bring about. With no reply given, the text is empty, which the wording takes as no answer at
// all. The host and port are fixed so that the expected sentences can name them.
SmtpResult resultOf(SmtpResult::Outcome outcome, SmtpState state, const QByteArray &reply = {})
{
    SmtpResult result;
    result.outcome = outcome;
    result.state = state;
    // The code is taken from the state by the same function for every row, so a table row cannot
    // pair a step with a code it does not wait for.
    result.awaitedCode = smtpAwaitedCode(state);
    result.reply = QString::fromLatin1(reply);
    result.host = QStringLiteral("mx.example");
    result.port = 25;
    return result;
}

} // namespace

void TestSmtpSession::tavrinMailSaysTheFactsPlainly_data()
{
    // The same facts as the window's box, in tavrin-mail's own words: the
    // step, the code, the server's reply on one line.
    QTest::addColumn<SmtpResult>("result");
    QTest::addColumn<QString>("said");

    using O = SmtpResult::Outcome;
    using S = SmtpState;
    QTest::newRow("a refused recipient")
        << resultOf(O::ImproperCode, S::Rcpt, "550 5.1.1 no such user\r\n")
        << "the mail was not sent: the reply to RCPT TO was \"550 5.1.1 no such user\", not 250";
    {
        SmtpResult several = resultOf(O::ImproperCode, S::Rcpt, "550-5.1.1 no\r\n550 5.1.1 such user\r\n");
        // With this field set, the sentence names the address and says that nobody got the mail;
        // the row above leaves it empty and speaks of the reply to RCPT TO. The lines of the reply
        // are joined with a slash so that the sentence stays on one line.
        several.refusedRecipient = QStringLiteral("c@z.org");
        QTest::newRow("one of several recipients refused")
            << several
            << "the server refused the recipient c@z.org, so the mail was sent to nobody: \"550-5.1.1 no / 550 5.1.1 "
               "such user\"";
    }
    {
        SmtpResult tooMany = resultOf(O::ImproperCode, S::Rcpt, "452 4.5.3 Too many recipients\r\n");
        // The code begins with 4, so the sentence says "did not take ... for now" and ends with
        // the advice to try again later.
        tooMany.refusedRecipient = QStringLiteral("ann@example.org");
        QTest::newRow("too many recipients at one of several")
            << tooMany
            << "the server did not take the recipient ann@example.org for now, so the mail was sent to nobody: \"452 "
               "4.5.3 Too many recipients\" (a temporary refusal: try again later)";
    }
    QTest::newRow("greylisted at the end of the data")
        << resultOf(O::ImproperCode, S::Message, "451 4.7.1 Greylisted\r\n")
        << "the mail was not sent: the reply to the message was \"451 4.7.1 Greylisted\", not 250 (a temporary "
           "refusal: try again later)";
    // The hint depends on the code and not on the step, so it follows a refused greeting as it
    // does a refused message.
    QTest::newRow("a busy server's greeting")
        << resultOf(O::ImproperCode, S::Greeting, "421 4.3.2 try later\r\n")
        << "the mail was not sent: the greeting was \"421 4.3.2 try later\", not 220 (a temporary refusal: try "
           "again later)";
    QTest::newRow("a login refused for now") << resultOf(O::LoginRefused, S::AuthPlain, "454 4.7.0 busy\r\n")
                                             << "the server refused the login: \"454 4.7.0 busy\" (a temporary "
                                                "refusal: try again later)";
    QTest::newRow("a garbled greeting") << resultOf(O::GarbledReply, S::Greeting, "2200 hi\r\n")
                                        << "the mail was not sent: the greeting was garbled (\"2200 hi\"), not a reply "
                                           "with code 220";
    // Each code is named once in the order of the lines, and the reply is quoted after them, so
    // the reader can see why the 250 did not count.
    QTest::newRow("codes that disagree") << resultOf(O::MixedCodes, S::Message, "250-ok\r\n554 no\r\n")
                                         << "the mail was not sent: the lines of the reply to the message carry "
                                            "different codes (250, 554), so none of them counts as 250: \"250-ok / 554 "
                                            "no\"";
    {
        SmtpResult large = resultOf(O::TooLarge, S::Mail);
        // Both sizes come from fields of the result and not from a reply, because the client
        // itself decided not to send.
        large.messageSize = 1000;
        large.sizeLimit = 100;
        QTest::newRow("larger than SIZE")
            << large << "the message is 1000 bytes, and mx.example takes at most 100 bytes (its SIZE); nothing was sent";
    }
    QTest::newRow("silence after EHLO") << resultOf(O::TimedOut, S::Ehlo)
                                        << "no answer: the reply to EHLO (code 250) did not come within the time limit";
    // The difference from the row above is the text received: with none there was no answer, with
    // some the reply did not end.
    QTest::newRow("half a reply to AUTH LOGIN") << resultOf(O::TimedOut, S::AuthLogin, "334-VX")
                                                << "the reply to AUTH LOGIN did not end within the time limit; "
                                                   "received so far: \"334-VX\"";
    QTest::newRow("hang-up after the password")
        << resultOf(O::ClosedWithoutAnswer, S::AuthLoginPassword)
        << "the server closed the connection while the reply to the password (code 235) was awaited";
    {
        SmtpResult refused = resultOf(O::ConnectionFailed, S::Greeting);
        // The number and the kind of trouble are separate fields. The sentence is chosen by the
        // kind, and the number is added in brackets behind it.
        refused.errorNumber = 10061;
        refused.trouble.what = ConnectionTrouble::What::SocketError;
        refused.trouble.error = QAbstractSocket::ConnectionRefusedError;
        QTest::newRow("nobody listening") << refused
                                          << "cannot connect to mx.example on port 25: The connection was refused: "
                                             "nobody is listening on that port. (error 10061)";
    }
    QTest::newRow("STARTTLS not offered") << resultOf(O::NoStartTls, S::Ehlo, "250 8BITMIME\r\n")
                                          << "mx.example does not offer STARTTLS, so the connection cannot be secured; "
                                             "nothing was sent (see --security)";
    // The outcome is the same as in the row above, and the state tells the two apart: after EHLO
    // the keyword was missing, after STARTTLS the server said no. Just the second quotes the
    // reply.
    QTest::newRow("STARTTLS refused") << resultOf(O::NoStartTls, S::StartTls, "454 not now\r\n")
                                      << "mx.example refused STARTTLS (\"454 not now\"), so the connection cannot be "
                                         "secured; nothing was sent";
    QTest::newRow("login refused") << resultOf(O::LoginRefused, S::AuthPlain, "535 5.7.8 bad\r\n")
                                   << "the server refused the login: \"535 5.7.8 bad\"";
    {
        SmtpResult unknown = resultOf(O::LoginUnavailable, S::Mail, "530 login first\r\n");
        // The offered mechanisms are listed next to those that the program speaks, so the user can
        // see that another password would not help.
        unknown.authMechanisms = {QStringLiteral("CRAM-MD5")};
        QTest::newRow("only a mechanism not spoken")
            << unknown
            << "mx.example takes mail only after a login by a method tavrin-mail does not speak: it offers CRAM-MD5, "
               "and tavrin-mail speaks PLAIN and LOGIN; nothing was sent";
    }
    QTest::newRow("no login given") << resultOf(O::LoginCancelled, S::WaitingLogin)
                                    << "no login was given, so the mail was not sent";
}

void TestSmtpSession::tavrinMailSaysTheFactsPlainly()
{
    QFETCH(SmtpResult, result);
    QFETCH(QString, said);
    QCOMPARE(sendFailureLine(result), said);
}

void TestSmtpSession::temporaryRefusals_data()
{
    // RFC 5321 4.2.1: a well-formed 4yz reply is a refusal for now; the
    // window's specified message stays, and its detail says what it means.
    QTest::addColumn<SmtpResult>("result");
    QTest::addColumn<bool>("temporary");
    using O = SmtpResult::Outcome;
    using S = SmtpState;
    QTest::newRow("451 to the only recipient") << resultOf(O::ImproperCode, S::Rcpt, "451 4.7.1 later\r\n") << true;
    // A reply of several lines counts as temporary as long as all its lines agree on a 4yz code.
    QTest::newRow("421 multi-line greeting") << resultOf(O::ImproperCode, S::Greeting, "421-busy\r\n421 bye\r\n")
                                             << true;
    QTest::newRow("454 to the login") << resultOf(O::LoginRefused, S::AuthPlain, "454 4.7.0 busy\r\n") << true;
    QTest::newRow("550 to the only recipient") << resultOf(O::ImproperCode, S::Rcpt, "550 5.1.1 no\r\n") << false;
    QTest::newRow("535 to the login") << resultOf(O::LoginRefused, S::AuthPlain, "535 5.7.8 bad\r\n") << false;
    // Security asked for and not had is told as such, whatever the code.
    QTest::newRow("454 to STARTTLS") << resultOf(O::NoStartTls, S::StartTls, "454 not now\r\n") << false;
    // The line starts with 450 but is malformed, so its first digit is not trusted to say anything
    // about trying again.
    QTest::newRow("a garbled 450") << resultOf(O::GarbledReply, S::Rcpt, "450x\r\n") << false;
    // One line says later and the other says no. Since the codes disagree, the user is not told to
    // try again.
    QTest::newRow("codes 450 and 550") << resultOf(O::MixedCodes, S::Rcpt, "450-a\r\n550 b\r\n") << false;
    // The outcome is a timeout, and the reply is unfinished. The code seen so far might still be
    // contradicted by a later line.
    QTest::newRow("half a 450, then silence") << resultOf(O::TimedOut, S::Rcpt, "450-wait") << false;
}

void TestSmtpSession::temporaryRefusals()
{
    QFETCH(SmtpResult, result);
    QFETCH(bool, temporary);
    QCOMPARE(result.temporaryRefusal(), temporary);
    const SendMailWords window = sendMailWords(result);
    // The result, the window and the command line each tell the user whether to try again. All
    // three are compared with the same column, so none can say it alone or leave it out.
    QCOMPARE(window.detail.startsWith(QStringLiteral("A temporary refusal (a code beginning with 4): try again later.")),
             temporary);
    QCOMPARE(sendFailureLine(result).endsWith(QStringLiteral(" (a temporary refusal: try again later)")), temporary);
    // The window's specified message is kept.
    if (result.outcome == SmtpResult::Outcome::ImproperCode)
        QVERIFY(window.message.startsWith(QStringLiteral("SMTP service error, impromper response code.")));
}

void TestSmtpSession::everyOutcomeIsWordedByBothFrontEnds()
{
    // An outcome added without words would leave a box or a line empty.
    for (int each = 0; each <= int(SmtpResult::Outcome::LoginUnavailable); ++each) {
        // Goes through the outcomes by number, from 0 up to LoginUnavailable. An outcome with a
        // higher number is not visited, so the end of the loop has to move with it.
        const auto outcome = SmtpResult::Outcome(each);
        SmtpResult result = resultOf(outcome, SmtpState::Mail, "554 no\r\n");
        // A refusal of fields is worded from this problem and not from the server's reply. It is
        // set for each outcome, as the same result is used for all of them.
        result.fieldProblem = {.field = SmtpFieldProblem::Field::From, .fault = SmtpFieldProblem::Fault::Empty};
        const QString window = sendMailWords(result).message;
        QVERIFY2(!window.isEmpty(), qPrintable(QString::number(each)));
        const QString line = sendFailureLine(result);
        // For these two outcomes the sentence has to be empty, so the check works both ways: an
        // empty line anywhere else fails, and so does a text given here.
        const bool ownLines = outcome == SmtpResult::Outcome::Accepted
                              || outcome == SmtpResult::Outcome::CertificateRejected;
        QCOMPARE(line.isEmpty(), ownLines);
        // The window's misspellings, boxes and menus stay in the window.
        for (const char *word : {"impromper", "recieved", "File >", "press Send", " box"})
            QVERIFY2(!line.contains(QLatin1String(word)), qPrintable(line));
    }
}

// Starts the tests with an event loop but without a graphical application, so they can run where
// there is no display. The message box icons are used as plain values, and no box is opened.
QTEST_GUILESS_MAIN(TestSmtpSession)
#include "tst_smtp_session.moc"
