// tavrin-mail as a script runs it: exit codes per outcome against the real
// smtp-sink and Dovecot, the check's and the list's plain and JSON output, and the password
// never in its output nor in its command line as other users see it.

#include "DovecotServer.h"
#include "FreePort.h"
#include "ScriptedServer.h"
#include "SecureMailServer.h"
#include "TavrinMailRun.h"
#include "TestCertificates.h"
#include "SmtpSink.h"
#include "TestSecrets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtTest>

// Starts the built tavrin-mail as a child process and judges it by its exit code, its two output
// streams and what reached the server. Most tests come in pairs: a data function lists the cases,
// and the function of the same name starts a server, runs the program and compares. Real servers
// (a mail sink, Dovecot, a TLS server) show normal behaviour, and ScriptedServer plays a list of
// Steps for replies that those wouldn't give. Tests share nothing but the two password files and
// the secret from initTestCase. This declaration makes Step known to Qt's meta-type system, which
// carries the scripts in test data columns.
Q_DECLARE_METATYPE(Step)

// The window's words (its box names, its menu paths, its misspellings) are
// never what tavrin-mail says about a send.
static bool saysWindowWords(const QString &said)
{
    // The blank in " box" matters: "the Server box" is caught, while "mailbox", a word tavrin-mail
    // does use, is not. The comparison respects case.
    for (const char *word : {"impromper", "recieved", "File > Mail Security", "press Send", " box"})
        if (said.contains(QLatin1String(word)))
            return true;
    return false;
}

// The exit codes these tests fix are a contract with scripts: 0 for success, 1 when the server
// refused, 2 for bad usage found before connecting, 3 when a connection failed or couldn't be
// secured or its replies made no sense, and 4 when a send was refused for now.
class TestTavrinMail : public QObject
{
    Q_OBJECT

private:
    // The password of every Dovecot mailbox used here ("one", "three", "empty", "charsets"). It is
    // handed over by file name, so it never has to be an argument.
    QTemporaryFile passwordFile;
    QTemporaryFile wrongPasswordFile;
    // Kept in memory as well, so that tests can search the program's output and command line for
    // it.
    QString secret;

private slots:
    void initTestCase()
    {
        secret = testSecret(QStringLiteral("POP3_PASSWORD"));
        QVERIFY(passwordFile.open());
        passwordFile.write(secret.toUtf8() + '\n');
        // tavrin-mail opens the file by name while this object still holds it open, so the
        // buffered bytes have to be written out first.
        passwordFile.flush();
        QVERIFY(wrongPasswordFile.open());
        wrongPasswordFile.write("not-the-password\n");
        wrongPasswordFile.flush();
    }

    void sendExitCodes_data()
    {
        QTest::addColumn<QStringList>("sinkArguments"); // empty first element: no server at all
        // Added behind a complete and valid command line. A second --server or --from therefore
        // has to override the first for its row to work, whereas a second --to adds recipients.
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("accepted") << QStringList{} << QStringList{} << 0 << "Mail Sent";
        // smtp-sink's -f answers the named command with a permanent 5xx reply and -r with a
        // temporary 4xx one. The text stops after the 5, so any permanent code fits, and exit 1
        // keeps it apart from the temporary refusals below.
        QTest::newRow("recipient refused") << QStringList{"-f", "RCPT"} << QStringList{} << 1
                                           << "the mail was not sent: the reply to RCPT TO was \"5";
        // A refusal for now, at whichever step: exit 4, the server's words
        // and what they mean.
        const QString forNow = QStringLiteral("\"450 4.3.0 Error: command failed\", not 250 (a temporary refusal: "
                                              "try again later)");
        QTest::newRow("sender refused for now") << QStringList{"-r", "MAIL"} << QStringList{} << 4
                                                << "the mail was not sent: the reply to MAIL FROM was " + forNow;
        QTest::newRow("recipient refused for now") << QStringList{"-r", "RCPT"} << QStringList{} << 4
                                                   << "the mail was not sent: the reply to RCPT TO was " + forNow;
        // The "." is the end of the message, so here the sink has taken the sender, the recipient
        // and the text before it says "not now".
        QTest::newRow("the message refused for now at its end")
            << QStringList{"-r", "."} << QStringList{} << 4
            << "the mail was not sent: the reply to the message was " + forNow;
        QTest::newRow("421 and a hang-up at the recipient")
            << QStringList{"-Q", "RCPT"} << QStringList{} << 4
            << "the mail was not sent: the reply to RCPT TO was \"421 4.0.0 Server closing connection\", not 250 (a "
               "temporary refusal: try again later)";
        // "none" is a word of this test, not an option of the sink. 10061 is the Windows Sockets
        // number for a refused connection, which the program reports on this platform too.
        QTest::newRow("nobody listening") << QStringList{"none"} << QStringList{} << 3 << "error 10061";
        QTest::newRow("bad server field") << QStringList{} << QStringList{"--server", "mail example.org"} << 2
                                          << "the server \"mail example.org\" given to --server holds a blank";
        QTest::newRow("unknown option") << QStringList{} << QStringList{"--cc", "x@y"} << 2 << "not an option";
        // Security that was asked for and could not be had: possibly an
        // attack, so the same as any connection that could not be secured.
        QTest::newRow("STARTTLS required, not offered") << QStringList{} << QStringList{"--security", "starttls"} << 3
                                                        << "does not offer STARTTLS";
        // {password} is replaced by the password file's name when the test runs. The mail itself
        // needs no login, so the unused one leads to a note and exit 0, not to a failure.
        QTest::newRow("a login given on a plain connection: sent, and told")
            << QStringList{} << QStringList{"--security", "none", "--user", "ann", "--password-file", "{password}"}
            << 0 << "the login of --user was not used: the connection was not secured";
        // RFC 5321 4.5.3.1: refused before connecting, saying which field and why.
        QTest::newRow("a sender's local part past 64 octets")
            << QStringList{} << QStringList{"--from", QString(65, u'a') + "@example.org"} << 2
            << "local part (before the @) is 65 characters long";
        QTest::newRow("a sender of 100 kB")
            << QStringList{} << QStringList{"--from", QString(100000, u'a') + "@example.org"} << 2
            << "\" given to --from is too long";
        // The first address is fine and the second has 300 + 12 = 312 characters, so the check has
        // to look at the addresses one by one, not at the first or the joined list.
        QTest::newRow("the second recipient of a list past 256 octets")
            << QStringList{} << QStringList{"--to", "bob@example.net, " + QString(300, u'c') + "@example.net"} << 2
            << "\" given to --to is too long";
        // {empty} becomes the name of a file that exists with no content, so the refusal is about
        // the empty password and not about a missing file.
        QTest::newRow("an empty password file") << QStringList{}
                                                << QStringList{"--user", "ann", "--password-file", "{empty}"} << 2
                                                << "is empty: an empty password is never sent";
    }
    void sendExitCodes()
    {
        QFETCH(QStringList, sinkArguments);
        QFETCH(QStringList, extra);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        // value(0) gives an empty string for an empty list, where at(0) would be out of range;
        // most rows pass no sink arguments at all.
        const bool noServer = sinkArguments.value(0) == u"none";
        SmtpSink sink(noServer ? QStringList{} : sinkArguments);
        if (!noServer)
            QVERIFY2(sink.start(), qPrintable(sink.errorText()));
        // Without a sink the run gets a port that was found free, so the connection is refused at
        // once instead of timing out.
        const quint16 port = noServer ? freeLoopbackPort() : sink.port();
        QStringList arguments{"send", "--server", QStringLiteral("127.0.0.1:%1").arg(port), "--from",
                              "alice@example.org", "--to", "bob@example.net", "--subject", "From a script"};
        // Opened even though nothing is written to it: a QTemporaryFile has no name, and no file
        // on disk, before open().
        QTemporaryFile emptyFile;
        QVERIFY(emptyFile.open());
        extra.replaceInStrings(QStringLiteral("{password}"), passwordFile.fileName());
        extra.replaceInStrings(QStringLiteral("{empty}"), emptyFile.fileName());
        arguments += extra;
        const TavrinMailRun run = tavrinMail(arguments, "Hello\nfrom standard input.\n");
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
        // The window's words stay in the window: tavrin-mail has options.
        QVERIFY2(!saysWindowWords(run.out + run.err), qPrintable(run.out + run.err));
        if (exitCode == 0) {
            // The program may exit before the sink has finished its dump, so wait for one. The
            // leading line break in the body check makes sure that "Hello" starts a line and isn't
            // part of a header.
            const QList<QByteArray> dumps = sink.waitForDumps(1);
            QCOMPARE(dumps.size(), 1);
            QVERIFY(dumps.first().contains("Subject: From a script\n"));
            QVERIFY(dumps.first().contains("\nHello\nfrom standard input.\n"));
        }
    }

    // A server, a port or a field that cannot go out: refused before
    // anything connects (exit 2), said in tavrin-mail's own words, naming
    // the option to mend, never a box of the window.
    void malformedServerPortOrFieldIsSaidInPlainWords_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said"); // all of standard error

        // The base command lines are valid up to the one thing a row spoils. The check has no
        // password file, so these rows also show that a bad server is reported ahead of a missing
        // password.
        const QStringList send{"send", "--server", "127.0.0.1", "--from", "alice@example.org", "--to",
                               "bob@example.net"};
        const QStringList check{"check", "--server", "127.0.0.1", "--user", "ann"};
        // Returns a copy with the value behind the option replaced: for --from in the send line,
        // indexOf gives 3 and entry 4 changes. The list is taken by value, so the base stays as it
        // is. The option must be present: otherwise indexOf gives -1 and the command in entry 0 is
        // overwritten.
        const auto with = [](QStringList arguments, const QString &option, const QString &value) {
            arguments[arguments.indexOf(option) + 1] = value;
            return arguments;
        };
        QTest::newRow("send: a blank in the server")
            << with(send, "--server", "mail example.org")
            << "tavrin-mail: the server \"mail example.org\" given to --server holds a blank, which no server name holds\n";
        QTest::newRow("send: a scheme of another protocol")
            << with(send, "--server", "pop3s://mail.example.org")
            << "tavrin-mail: --server starts with \"pop3s://\", which is not for this server: use smtp:// or smtps://, "
               "or the server name alone\n";
        QTest::newRow("send: a port that is no port")
            << with(send, "--server", "127.0.0.1:99999")
            << "tavrin-mail: the port in --server must be a whole number from 1 to 65535, not \"99999\"\n";
        QTest::newRow("send: a sender of blanks")
            << with(send, "--from", "   ") << "tavrin-mail: --from is empty: a mail needs a sender to reply to\n";
        // Commas and semicolons separate recipients, so this value isn't empty as a string and yet
        // names nobody. It has to be judged after splitting.
        QTest::newRow("send: recipients of separators alone")
            << with(send, "--to", " , ;") << "tavrin-mail: --to names no recipient: give the address to send the mail to\n";
        // Sent as it stands, the line break would end the Subject header and the rest would become
        // a Bcc header, adding a recipient.
        QTest::newRow("send: a header in the subject")
            << send + QStringList{"--subject", "Hi\r\nBcc: eve@example.com"}
            << "tavrin-mail: --subject holds a line break: it must be a single line\n";
        QTest::newRow("send: an escape in the recipient")
            << with(send, "--to", "bob\x1b@example.net")
            << "tavrin-mail: --to holds a control character (such as NUL, escape or tab), which cannot be sent\n";
        QTest::newRow("send: a bracket in the sender")
            << with(send, "--from", ">e.test")
            << "tavrin-mail: --from holds \"<\" or \">\", which an address cannot: give the address alone, such as "
               "name@example.org\n";
        QTest::newRow("send: a recipient beyond ASCII")
            << with(send, "--to", "jürgen@example.net")
            << "tavrin-mail: --to holds characters beyond ASCII, which an SMTP server does not take in an address\n";
        // The message quotes 39 characters of the address and an ellipsis, 40 in all, so a huge
        // value doesn't flood the terminal, while the length it states is the full 100000.
        QTest::newRow("send: a sender of 100 kB")
            << with(send, "--from", QString(100000, u'a') + "@example.org")
            << "tavrin-mail: the address \"" + QString(39, u'a') + QChar(0x2026) + "\" given to --from is too long: its "
               "local part (before the @) is 100000 characters long, and RFC 5321 lets a mail server refuse more than 64\n";
        QTest::newRow("check: a path after the server name")
            << with(check, "--server", "pop.example.org/inbox")
            << "tavrin-mail: --server holds \"/inbox\" after the server name: give the server name alone, or with \":\" "
               "and a port\n";
        QTest::newRow("check: an unclosed bracket")
            << with(check, "--server", "[::1")
            << "tavrin-mail: --server opens an address with \"[\" but does not close it with \"]\"\n";
        QTest::newRow("check: a server of blanks")
            << with(check, "--server", "  ") << "tavrin-mail: --server names no server: give its name or address\n";
        QTest::newRow("list: a scheme of another protocol")
            << QStringList{"list", "--server", "smtps://mail.example.org", "--user", "ann"}
            << "tavrin-mail: --server starts with \"smtps://\", which is not for this server: use pop3:// or pop3s://, "
               "or the server name alone\n";
        // Digits of other scripts are digits, but not hexadecimal ones.
        const QString fingerprintProblem =
            QStringLiteral("tavrin-mail: --fingerprint takes a certificate's SHA-256 fingerprint: 64 hexadecimal "
                           "digits, colons allowed, as a refused certificate's message prints it\nTry \"tavrin-mail "
                           "--help\".\n");
        // Builds 64 digits by cycling through the ten that start at the given zero: with 0x0660,
        // position 12 gets 0x0662. The length is right, so the kind of digit is all there is to
        // refuse.
        const auto digitsFrom = [](char16_t zero) {
            QString digits;
            for (int i = 0; i < 64; ++i)
                digits += QChar(char16_t(zero + i % 10));
            return digits;
        };
        QTest::newRow("check: a fingerprint of Arabic-Indic digits")
            << check + QStringList{"--fingerprint", digitsFrom(0x0660)} << fingerprintProblem;
        QTest::newRow("send: a fingerprint of fullwidth digits")
            << send + QStringList{"--fingerprint", digitsFrom(0xFF10)} << fingerprintProblem;
        // 63 valid digits and one foreign one make 64, so every character has to be checked, not
        // just the length or the first few.
        QTest::newRow("check: one Devanagari digit among hexadecimal ones")
            << check + QStringList{"--fingerprint", QString(63, u'a') + QChar(0x0967)} << fingerprintProblem;
        // A number followed by a letter must not be read as 110. Problems with an option's own
        // form, like this one and the fingerprints, end with the hint at --help; the server and
        // address problems above don't.
        QTest::newRow("check: a port that is no port")
            << check + QStringList{"--port", "110x"}
            << "tavrin-mail: --port takes a whole number from 1 to 65535, not \"110x\"\nTry \"tavrin-mail --help\".\n";
    }
    void malformedServerPortOrFieldIsSaidInPlainWords()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        const TavrinMailRun run = tavrinMail(arguments, "Hello\n");
        QCOMPARE(run.exitCode, 2);
        // The whole of standard error is compared, so an extra line, such as a sign of a
        // connection attempt, fails the row.
        QCOMPARE(run.err, said);
        QCOMPARE(run.out, QString());
    }

    // Readings of a scripted server's replies, as a script sees them: the
    // exit code, what is said, and no wait for a quit that is never answered.
    void sendReadsRepliesAsTheRfcSays_data()
    {
        // The server's side of the dialogue in order: send a reply, wait for a line from the
        // client, stay silent or hang up. Each expected line holds the script back until the
        // client has spoken.
        QTest::addColumn<QList<Step>>("script");
        QTest::addColumn<QStringList>("to"); // each given as its own --to
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");

        const auto s = [](const QByteArray &b) { return Step::send(b); };
        const Step line = Step::expectLine();
        // The opening that rows share when they get as far as the text: the greeting, then replies
        // to the client's hello, its sender, its one recipient and its request to send data.
        const QList<Step> toData{s("220 fake\r\n"), line, s("250 hi\r\n"), line, s("250 ok\r\n"), line,
                                 s("250 ok\r\n"), line, s("354 go\r\n")};
        // The reply to the message is held back for nine lines, which cover the headers, the body
        // and the closing dot. If tavrin-mail sends more or fewer header lines, this number has to
        // follow.
        const QList<Step> message(9, line);
        // The mail was accepted before the silence began, so success has to be reported without
        // the full reply limit being spent on quit. The elapsed time is checked in the test.
        QTest::newRow("silent after quit: Mail Sent, no 50 s wait")
            << toData + message + QList<Step>{s("250 queued\r\n"), line, Step::silence()} << QStringList{"b@y.org"}
            << 0 << "Mail Sent";
        // One reply whose lines disagree about the code. Reading the first line alone would report
        // success for a rejected mail, so the outcome is exit 3 and not 0.
        QTest::newRow("250 then 554 after the data: no false success")
            << toData + message + QList<Step>{s("250-ok\r\n554 5.7.1 rejected after all\r\n"), line}
            << QStringList{"b@y.org"} << 3 << "different codes (250, 554)";
        // The first three digits would pass for a 220, so the reply has to be checked beyond them.
        QTest::newRow("2200 for a greeting") << QList<Step>{s("2200 hi\r\n"), line} << QStringList{"b@y.org"} << 3
                                             << "the greeting was garbled (\"2200 hi\"), not a reply with code 220";
        // The first recipient had been accepted by then. The client must stop there and not send
        // the mail to that one alone, because a script that runs again would then deliver it
        // twice.
        QTest::newRow("--to twice, the second refused: nothing sent")
            << QList<Step>{s("220 fake\r\n"), line, s("250 hi\r\n"), line, s("250 ok\r\n"), line,
                           s("250 ok\r\n"), line, s("550 no such user\r\n"), line}
            << QStringList{"b@y.org", "c@z.org"} << 1 << "refused the recipient c@z.org";
        // RFC 5321 4.5.3.1.10: a server that takes no more recipients in one
        // go says 452; nothing is wrong with the address it came at.
        QTest::newRow("452 too many recipients at the second --to: exit 4, the server's words")
            << QList<Step>{s("220 fake\r\n"), line, s("250 hi\r\n"), line, s("250 ok\r\n"), line,
                           s("250 ok\r\n"), line, s("452 4.5.3 Too many recipients\r\n"), line}
            << QStringList{"b@y.org", "c@z.org"} << 4
            << "the server did not take the recipient c@z.org for now, so the mail was sent to nobody: \"452 4.5.3 "
               "Too many recipients\" (a temporary refusal: try again later)";
        const QByteArray greylisted = "451 4.7.1 Greylisted, please try again in 300 seconds\r\n";
        // Begins in mid-sentence, because each row puts the name of its reply in front. The
        // server's "300 seconds" must survive in the message, since it tells the user how long to
        // wait.
        const QString greylistedSaid = QStringLiteral("was \"451 4.7.1 Greylisted, please try again in 300 seconds\", "
                                                      "not 250 (a temporary refusal: try again later)");
        QTest::newRow("451 greylisting at the sender")
            << QList<Step>{s("220 fake\r\n"), line, s("250 hi\r\n"), line, s(greylisted), line}
            << QStringList{"b@y.org"} << 4 << "the reply to MAIL FROM " + greylistedSaid;
        QTest::newRow("451 greylisting at the recipient")
            << QList<Step>{s("220 fake\r\n"), line, s("250 hi\r\n"), line, s("250 ok\r\n"), line, s(greylisted),
                           line}
            << QStringList{"b@y.org"} << 4 << "the reply to RCPT TO " + greylistedSaid;
        // The whole message has gone out before this refusal, unlike in the two rows above, and
        // the exit code must still be 4.
        QTest::newRow("451 greylisting at the end of the data")
            << toData + message + QList<Step>{s(greylisted), line} << QStringList{"b@y.org"} << 4
            << "the reply to the message " + greylistedSaid;
    }
    void sendReadsRepliesAsTheRfcSays()
    {
        QFETCH(QList<Step>, script);
        QFETCH(QStringList, to);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        // Lives in this process and answers from its event loop, so the run below can't use a
        // helper that blocks until the program ends.
        ScriptedServer server(script);
        QStringList arguments{"send", "--server", QStringLiteral("127.0.0.1:%1").arg(server.port()), "--from",
                              "alice@example.org"};
        for (const QString &address : to)
            arguments << "--to" << address;
        // The scripted server answers from this event loop: wait without
        // blocking it.
        QElapsedTimer clock;
        clock.start();
        QProcess process;
        process.start(QStringLiteral(TAVRIN_MAIL), arguments);
        QVERIFY(process.waitForStarted(5000));
        process.write("Hello\n");
        // Ends the program's standard input. The body is read from there, so without this the
        // program would wait for more text until the 20 seconds are over.
        process.closeWriteChannel();
        // Keeps the event loop turning while it waits, which is what lets the scripted server
        // accept, read and reply.
        QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
        // A crash becomes -1, which no row expects, so it can't pass for one of the real exit
        // codes.
        const TavrinMailRun run{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
        // The reply limit is 50 s; the reply to quit gets a short one of its own.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
        QVERIFY2(!saysWindowWords(run.out + run.err), qPrintable(run.out + run.err));
        // A failed send must not have asked to transmit the message. The rows where the failure
        // comes from the reply after the data are let through, recognised by their texts: "codes"
        // for the 250 and 554 mix, "the reply to the message" for greylisting at the end.
        if (exitCode != 0)
            QVERIFY(!server.received().contains("data\r\n") || said.contains(QStringLiteral("codes"))
                    || said.contains(QStringLiteral("the reply to the message")));
        // A refusal for now names no recipient as refused.
        if (exitCode == 4)
            QVERIFY2(!run.err.contains(QStringLiteral("refused the recipient")), qPrintable(run.err));
    }

    void checkExitCodesAndOutput_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<bool>("json");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        // Stops after the comma because the size that follows depends on the test mailbox.
        QTest::newRow("three messages") << "three" << true << false << 0 << "3 messages, ";
        // The whole object is given, so a field added, dropped or renamed is noticed. Its keys are
        // in alphabetical order, which is how QJsonObject writes them. login_unencrypted warns a
        // script that the password crossed a plain connection.
        QTest::newRow("empty mailbox, JSON") << "empty" << true << true << 0
                                             << "{\"bytes\":0,\"login_unencrypted\":true,\"messages\":0,\"ok\":true,"
                                                "\"server\":\"127.0.0.1\"}";
        QTest::newRow("wrong password") << "three" << false << false << 1
                                        << "the check failed: the server refused the login: -ERR";
        // With --json a failure is still an object, with "ok" set to false, and the exit code is
        // the same as in plain output.
        QTest::newRow("wrong password, JSON") << "three" << false << true << 1 << "\"ok\":false";
    }
    void checkExitCodesAndOutput()
    {
        QFETCH(QString, user);
        QFETCH(bool, rightPassword);
        QFETCH(bool, json);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        DovecotServer dovecot;
        QVERIFY2(dovecot.start(), qPrintable(dovecot.why()));
        QStringList arguments{"check", "--server", "127.0.0.1", "--port", dovecot.portText(), "--user", user,
                              "--password-file",
                              rightPassword ? passwordFile.fileName() : wrongPasswordFile.fileName()};
        if (json)
            arguments << "--json";
        const TavrinMailRun run = tavrinMail(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
        // Checked in all rows, including the failed logins, where the server's own words are
        // passed on to the user.
        QVERIFY(!(run.out + run.err).contains(secret));
    }

    // A body that is not UTF-8 would lose its bad bytes to U+FFFD: refused,
    // unless the user says it is Latin-1.
    void sendBodyThatIsNotUtf8_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QByteArray>("arrived"); // in the sink's dump; empty: nothing sent

        // The last letter is written \x65 because a plain "e" after \x9f is itself a hexadecimal
        // digit and would be read as part of the escape. The mail carries the text in
        // quoted-printable, one =XX for each byte beyond ASCII.
        QTest::newRow("UTF-8 goes as it is")
            << QByteArray("Gr\xc3\xbc\xc3\x9f\x65\n") << QStringList{} << 0 << "Mail Sent"
            << QByteArray("Gr=C3=BC=C3=9Fe");
        // The offset counts bytes from zero over the whole input, not within the line: "Hello" and
        // its line break take 6 and "Gr" takes 2, so the bad byte is at 8.
        QTest::newRow("a Latin-1 byte is refused")
            << QByteArray("Hello\nGr\xfc\xdf\x65\n") << QStringList{} << 2
            << "not UTF-8 text: the first bad byte (0xfc) is at offset 8" << QByteArray();
        // 0xe2 announces three bytes and only two are there. The offset is that of the first byte
        // of the broken sequence, 3, not that of the place where the input ends.
        QTest::newRow("a sequence cut at the end is refused")
            << QByteArray("abc\xe2\x82") << QStringList{} << 2 << "(0xe2) is at offset 3" << QByteArray();
        // These two bytes would spell a slash in a longer form than needed, which UTF-8 forbids,
        // so 0xc0 is wrong from the start.
        QTest::newRow("an overlong form is refused")
            << QByteArray("\xc0\xaf") << QStringList{} << 2 << "(0xc0) is at offset 0" << QByteArray();
        // Each byte is taken as the character with that number, 0xfc as U+00FC, and then sent as
        // UTF-8. The arriving text is therefore the same as in the first row although the input
        // bytes differ.
        QTest::newRow("--body-latin1 sends each byte as its character")
            << QByteArray("Gr\xfc\xdf\x65\n") << QStringList{"--body-latin1"} << 0 << "Mail Sent"
            << QByteArray("Gr=C3=BC=C3=9Fe");
    }
    void sendBodyThatIsNotUtf8()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, extra);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QFETCH(QByteArray, arrived);
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorText()));
        const TavrinMailRun run = tavrinMail(QStringList{"send", "--server", QStringLiteral("127.0.0.1:%1").arg(sink.port()),
                                               "--from", "alice@example.org", "--to", "bob@example.net"}
                                       + extra,
                                   body);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
        // An empty expectation stands for a refusal, where the sink must have received nothing and
        // the user must be told so.
        if (arrived.isEmpty()) {
            QVERIFY(run.err.contains(QStringLiteral("Nothing was sent")));
            QVERIFY(sink.dumps().isEmpty());
        } else {
            const QList<QByteArray> dumps = sink.waitForDumps(1);
            QCOMPARE(dumps.size(), 1);
            QVERIFY2(dumps.first().contains(arrived), dumps.first().constData());
            QVERIFY(!dumps.first().contains("=EF=BF=BD")); // no U+FFFD
        }
    }

    // A port that is no port is bad usage, not a failed connection.
    void checkWithAPortThatIsNoPortIsBadUsage_data()
    {
        QTest::addColumn<QString>("port");
        // The first two lie just outside the range at either end: 65536 would become 0 if it were
        // cut to 16 bits. "-1" looks like an option but has to be taken as the value of --port.
        for (const char *port : {"65536", "0", "-1", "abc"})
            QTest::newRow(port) << QString::fromLatin1(port);
    }
    void checkWithAPortThatIsNoPortIsBadUsage()
    {
        QFETCH(QString, port);
        const TavrinMailRun run = tavrinMail({"check", "--server", "127.0.0.1", "--port", port, "--user", "ann",
                                    "--password-file", passwordFile.fileName()});
        // Exit 2, not the 3 of a failed connection: a script shouldn't try again with a port that
        // can't work.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(QStringLiteral("--port takes a whole number from 1 to 65535")), qPrintable(run.err));
    }

    // A STAT answer that cannot be read: the script's user is told what is
    // wrong with it, not only the line.
    void checkOfAnUnreadableStatSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("said");
        QTest::newRow("negative numbers") << QByteArray("+OK -3 -4096") << false
                                          << "the check failed: the server's answer to STAT cannot be read: the "
                                             "message count \"-3\" is negative (it sent \"+OK -3 -4096\")";
        // The quotes around "some" arrive with backslashes, because the sentence is itself inside
        // a JSON string; the source needs three backslashes for each of them.
        QTest::newRow("words, JSON") << QByteArray("+OK some mail") << true
                                     << "\"error\":\"the server's answer to STAT cannot be read: the message "
                                        "count \\\"some\\\" is not a number";
        // The number is 2^54, twice the limit. Up to 2^53 a double holds whole numbers exactly,
        // and JSON numbers are commonly read as doubles, so a larger size might reach a script
        // altered.
        QTest::newRow("past 2^53") << QByteArray("+OK 1 18014398509481984") << false
                                   << "the mailbox size \"18014398509481984\" is larger than 2^53";
    }
    void checkOfAnUnreadableStatSaysWhy()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, json);
        QFETCH(QString, said);
        // The client's three lines are USER, PASS and STAT, since --security none leaves out the
        // question about STLS. After the odd answer the server stays silent, so the program also
        // has to finish without help from it.
        ScriptedServer server({Step::send("+OK ready\r\n"), Step::expectLine(), Step::send("+OK\r\n"),
                               Step::expectLine(), Step::send("+OK\r\n"), Step::expectLine(),
                               Step::send(answer + "\r\n"), Step::silence()});
        QStringList arguments{"check", "--server", "127.0.0.1", "--port", server.portText(), "--security", "none",
                              "--user", "ann", "--password-file", passwordFile.fileName()};
        if (json)
            arguments << "--json";
        const TavrinMailRun run = tavrinMailBesideServer(arguments);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
    }

    // The counts were read and nothing is ever changed by a check: whatever
    // becomes of QUIT, the check succeeded, as the window says too; the
    // trouble is a note.
    void checkWhoseQuitGoesWrongStillCounts_data()
    {
        QTest::addColumn<QList<Step>>("atQuit");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("note");
        QTest::newRow("hang-up") << QList<Step>{Step::hangUp()} << false
                                 << "the connection ended before the server answered QUIT; the counts stand";
        QTest::newRow("-ERR, JSON") << QList<Step>{Step::send("-ERR oops\r\n"), Step::silence()} << true
                                    << "the server answered QUIT with \"-ERR oops\"; the counts stand";
    }
    void checkWhoseQuitGoesWrongStillCounts()
    {
        QFETCH(QList<Step>, atQuit);
        QFETCH(bool, json);
        QFETCH(QString, note);
        // A good session up to the client's QUIT, the line expected last; each row then adds what
        // the server does in place of a proper answer.
        ScriptedServer server(QList<Step>{Step::send("+OK ready\r\n"), Step::expectLine(), Step::send("+OK\r\n"),
                                          Step::expectLine(), Step::send("+OK\r\n"), Step::expectLine(),
                                          Step::send("+OK 2 320\r\n"), Step::expectLine()}
                              + atQuit);
        QStringList arguments{"check", "--server", "127.0.0.1", "--port", server.portText(), "--security", "none",
                              "--user", "ann", "--password-file", passwordFile.fileName()};
        if (json)
            arguments << "--json";
        const TavrinMailRun run = tavrinMailBesideServer(arguments);
        QCOMPARE(run.exitCode, 0);
        // Bytes and messages stand next to each other here. In the "empty mailbox, JSON" row
        // login_unencrypted comes between them; with --security none the user has asked for a
        // plain login and the field is absent.
        if (json)
            QVERIFY2(run.out.contains(u"\"bytes\":320,\"messages\":2,\"ok\":true"_qs), qPrintable(run.out));
        else
            QCOMPARE(run.out, u"2 messages, 320 bytes\n"_qs);
        // The note goes to standard error, so a script reading standard output gets the counts and
        // nothing else.
        QVERIFY2(run.err.contains(note), qPrintable(run.err));
    }

    // A check's failures in tavrin-mail's own words: no window's boxes or
    // menus, and the server's own line where it has one.
    void checkFailuresInPlainWords_data()
    {
        QTest::addColumn<QList<Step>>("script");
        QTest::addColumn<QString>("security");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("greeting refused")
            << QList<Step>{Step::send("-ERR too busy\r\n"), Step::silence()} << "none" << 1
            << "the check failed: the server refused the connection: -ERR too busy";
        // An SMTP server at the POP3 port, say after a mix-up of ports. A greeting was received,
        // so this is exit 1, and it is quoted to let the user see what answered.
        QTest::newRow("not a POP3 greeting")
            << QList<Step>{Step::send("220 smtp here\r\n"), Step::silence()} << "none" << 1
            << "the check failed: the server's greeting is not a POP3 one: \"220 smtp here\"";
        QTest::newRow("STAT refused")
            << QList<Step>{Step::send("+OK\r\n"), Step::expectLine(), Step::send("+OK\r\n"), Step::expectLine(),
                           Step::send("+OK\r\n"), Step::expectLine(), Step::send("-ERR [IN-USE] locked\r\n"),
                           Step::silence()}
            << "none" << 1 << "the check failed: the server refused to count the mailbox: -ERR [IN-USE] locked";
        // The second reply answers CAPA: a list with USER in it and no STLS, closed by a dot. The
        // client has to stop here with exit 3, before it sends a name or a password.
        QTest::newRow("no STLS where STARTTLS is asked for")
            << QList<Step>{Step::send("+OK\r\n"), Step::expectLine(), Step::send("+OK\r\nUSER\r\n.\r\n"),
                           Step::silence()}
            << "starttls" << 3
            << "the check failed: the server does not offer STLS, so the connection cannot be secured; the user "
               "name and password were not sent";
        // The exit code separates the two ways to fail: a server that says -ERR gives 1, a
        // connection that is lost gives 3, which a script may want to try again.
        QTest::newRow("hang-up") << QList<Step>{Step::send("+OK\r\n"), Step::expectLine(), Step::hangUp()} << "none"
                                 << 3 << "the check failed: the server closed the connection";
    }
    void checkFailuresInPlainWords()
    {
        QFETCH(QList<Step>, script);
        QFETCH(QString, security);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        ScriptedServer server(script);
        const TavrinMailRun run = tavrinMailBesideServer({"check", "--server", "127.0.0.1", "--port",
                                                          server.portText(), "--security", security, "--user", "ann",
                                                          "--password-file", passwordFile.fileName()});
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        // The blank keeps "mailbox" from matching, as in saysWindowWords. This check ignores case,
        // so it is stricter about a "Box" with a capital.
        QVERIFY(!run.err.contains(QStringLiteral(" box"), Qt::CaseInsensitive));
        QVERIFY(!run.err.contains(QStringLiteral("File >")));
        QVERIFY(!run.err.contains(QStringLiteral("occured")));
    }

    void checkOfNobodyIsAConnectionFailure()
    {
        const TavrinMailRun run = tavrinMail({"check", "--server", "127.0.0.1", "--port", QString::number(freeLoopbackPort()),
                                    "--user", "ann", "--password-file", passwordFile.fileName()});
        // Exit 3 although the text says "refused": it was the connection that was refused, not a
        // request made to a server.
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.err.contains(QStringLiteral("refused")), qPrintable(run.err));
    }

    // The dialogue with -v shows PASS masked, and the password is nowhere.
    void verboseDialogueMasksThePassword()
    {
        DovecotServer dovecot;
        QVERIFY2(dovecot.start(), qPrintable(dovecot.why()));
        const TavrinMailRun run = tavrinMail({"check", "--server", "127.0.0.1", "--port", dovecot.portText(), "--user", "one",
                                    "--password-file", passwordFile.fileName(), "-v"});
        QCOMPARE(run.exitCode, 0);
        // The command is still shown, with its argument replaced, so that the user can follow the
        // dialogue to the step where it went wrong.
        QVERIFY2(run.err.contains(QStringLiteral("Server Command: PASS ********")), qPrintable(run.err));
        QVERIFY(run.err.contains(QStringLiteral("Server Command: USER one")));
        QVERIFY(!(run.out + run.err).contains(secret));
    }

    // One event, one sentence: with -v the status log shows the dialogue,
    // and how the connection ended is told once, in tavrin-mail's words
    // where it says it at the end, else as the log says it. (The log's "The
    // POP3 server closed the connection." came before "the check failed:
    // the server closed the connection".)
    void verboseRunTellsAHangUpOnce_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QList<Step>>("afterGreeting");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        const Step line = Step::expectLine();
        const auto s = [](const QByteArray &b) { return Step::send(b); };
        QTest::newRow("check, hang-up after the greeting")
            << "check" << QList<Step>{Step::hangUp()} << 3
            << "tavrin-mail: the check failed: the server closed the connection\n";
        QTest::newRow("list, hang-up after the greeting")
            << "list" << QList<Step>{Step::hangUp()} << 3
            << "tavrin-mail: the check failed: the server closed the connection\n";
        // The mailbox is empty, so after STAT there is nothing to ask about and QUIT comes next
        // for both commands. That is why the check and the list can share this script.
        QTest::newRow("check, hang-up at QUIT: the note says it")
            << "check" << QList<Step>{line, s("+OK\r\n"), line, s("+OK\r\n"), line, s("+OK 0 0\r\n"), line,
                                      Step::hangUp()}
            << 0 << "tavrin-mail: the connection ended before the server answered QUIT";
        // The list says nothing of QUIT at the end: the log's line stays.
        QTest::newRow("list, hang-up at QUIT: the log says it")
            << "list" << QList<Step>{line, s("+OK\r\n"), line, s("+OK\r\n"), line, s("+OK 0 0\r\n"), line,
                                     Step::hangUp()}
            << 0 << "The POP3 server closed the connection.\n";
    }
    void verboseRunTellsAHangUpOnce()
    {
        QFETCH(QString, command);
        QFETCH(QList<Step>, afterGreeting);
        QFETCH(QString, said);
        // The greeting is added here, so the rows' scripts start with what follows it.
        ScriptedServer server(QList<Step>{Step::send("+OK ready\r\n")} + afterGreeting);
        const TavrinMailRun run = tavrinMailBesideServer({command, "--server", "127.0.0.1", "--port",
                                                          server.portText(), "--security", "none", "--user", "ann",
                                                          "--password-file", passwordFile.fileName(), "-v"});
        QTEST(run.exitCode, "exitCode");
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        // The dialogue is shown: -v still prints the log.
        QVERIFY2(run.err.contains(u"Server Command: USER ann"_qs), qPrintable(run.err));
        const QString lower = run.err.toLower();
        // Both wordings are counted together, in lower case, because either the log or the closing
        // sentence may be the one that tells it. The check that is cut off at QUIT gives 0 + 1,
        // the list in the same place 1 + 0. A total of 2 means the event was told twice.
        QCOMPARE(lower.count(u"closed the connection"_qs) + lower.count(u"connection ended"_qs), 1);
    }

    // What any user of the machine can read about the running process.
    void passwordIsNotOnTheCommandLine()
    {
        // Accepts the connection and sends no greeting, so tavrin-mail keeps waiting and is still
        // running when its command line is read.
        ScriptedServer silent({Step::silence()});
        QProcess process;
        process.start(QStringLiteral(TAVRIN_MAIL), {"check", "--server", "127.0.0.1", "--port", silent.portText(),
                                                    "--user", "ann", "--password-file", passwordFile.fileName()});
        QVERIFY(process.waitForStarted(5000));
        // Lets the event loop run until the connection is there. By then the program has taken in
        // its arguments, so what /proc shows is what others could read during a real check.
        QTRY_VERIFY(silent.clientConnected());
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(process.processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray seen = cmdline.readAll();
        // Makes sure the command line was really read: with empty content the search for the
        // password below would succeed without proving anything.
        QVERIFY(seen.contains("--password-file"));
        QVERIFY(!seen.contains(secret.toUtf8()));
        // The server will never answer, so the program is ended here instead of running into its
        // own time limit.
        process.kill();
        process.waitForFinished(2000);

        // And a password given on the command line is refused before anything runs.
        const TavrinMailRun refused = tavrinMail({"check", "--server", "127.0.0.1", "--user", "ann", "--password", "hunter2"});
        QCOMPARE(refused.exitCode, 2);
        // The refusal names the problem without repeating the value, which might otherwise end up
        // in a script's log.
        QVERIFY(!refused.err.contains(QStringLiteral("hunter2")));
    }

    // Real providers: submission with STARTTLS and a login, POP3 on TLS, and
    // what a bad certificate or a wrong password gives a script.
    void secureSendAndCheck_data()
    {
        QTest::addColumn<int>("certificate"); // TestCertificates::Kind
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<int>("sendExit");
        QTest::addColumn<int>("checkExit");
        QTest::addColumn<QString>("said");
        // An empty text is contained in any output, so this row rests on the exit codes and on
        // what the sink received.
        QTest::newRow("trusted, logged in") << int(TestCertificates::Good) << true << 0 << 0 << "";
        QTest::newRow("wrong password") << int(TestCertificates::Good) << false << 1 << 1 << "refused";
        // The CA file is given in this row too, but a self-signed certificate wasn't issued by
        // that CA, so both the send and the check end with exit 3.
        QTest::newRow("self-signed certificate") << int(TestCertificates::SelfSigned) << true << 3 << 3 << "self-signed";
    }
    void secureSendAndCheck()
    {
        QFETCH(int, certificate);
        QFETCH(bool, rightPassword);
        QFETCH(int, sendExit);
        QFETCH(int, checkExit);
        QFETCH(QString, said);
        TestCertificates certificates;
        QVERIFY2(certificates.make(), qPrintable(certificates.why()));
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorText()));
        SecureMailServer server(certificates, TestCertificates::Kind(certificate));
        QVERIFY2(server.start(sink.port()), qPrintable(server.why()));
        const QString mailSecret = SecureMailServer::password();
        QTemporaryFile secretFile;
        QVERIFY(secretFile.open());
        // One file serves both runs below, so a wrong password is put to the submission login and
        // to the POP3 login alike.
        secretFile.write((rightPassword ? mailSecret.toUtf8() : QByteArray("wrong")) + '\n');
        secretFile.flush();

        const TavrinMailRun send = tavrinMail({"send", "--server", QStringLiteral("%1:%2").arg(server.host()).arg(server.submissionPort()),
                                     "--security", "starttls", "--user", SecureMailServer::user(), "--password-file",
                                     secretFile.fileName(), "--ca-file", certificates.caFile(), "--from",
                                     "alice@example.org", "--to", "bob@example.net", "--subject", "Over TLS", "-v"},
                                    "Sent over a secured connection.\n");
        QVERIFY2(send.exitCode == sendExit, qPrintable(QString::number(send.exitCode) + send.err));
        QVERIFY2((send.out + send.err).contains(said), qPrintable(send.err));
        QVERIFY(!(send.out + send.err).contains(mailSecret));
        if (sendExit == 0) {
            // AUTH PLAIN carries the name and the password in base64, which anyone can turn back,
            // so the log has to mask the whole argument. Searching for the plain password alone
            // wouldn't notice it in that form.
            QVERIFY2(send.err.contains(QStringLiteral("AUTH PLAIN ********")), qPrintable(send.err));
            // Cut after the dot, so that either TLS 1.2 or 1.3 may be agreed on.
            QVERIFY(send.err.contains(QStringLiteral("TLS: TLSv1.")));
            const QList<QByteArray> dumps = sink.waitForDumps(1);
            QCOMPARE(dumps.size(), 1);
            QVERIFY(dumps.first().contains("\nSent over a secured connection.\n"));
        } else {
            // Neither a failed login nor a refused certificate may let the message through, so the
            // sink has to be empty.
            QVERIFY(sink.dumps().isEmpty());
        }

        const TavrinMailRun check = tavrinMail({"check", "--server", QStringLiteral("pop3s://%1:%2").arg(server.host()).arg(server.pop3sPort()),
                                      "--user", SecureMailServer::user(), "--password-file", secretFile.fileName(),
                                      "--ca-file", certificates.caFile(), "--json"});
        QVERIFY2(check.exitCode == checkExit, qPrintable(QString::number(check.exitCode) + check.out + check.err));
        if (checkExit == 0)
            QVERIFY2(check.out.contains(QStringLiteral("\"messages\":3")), qPrintable(check.out));
        QVERIFY(!(check.out + check.err).contains(mailSecret));
    }

    // list prints what the mailbox holds, as its senders wrote it, and
    // leaves the mailbox as it was.
    void listAgainstDovecotAsJson()
    {
        DovecotServer dovecot;
        QVERIFY2(dovecot.start(), qPrintable(dovecot.why()));
        const TavrinMailRun run = tavrinMail({"list", "--server", "127.0.0.1", "--port", dovecot.portText(), "--user",
                                              "charsets", "--password-file", passwordFile.fileName(), "--json"});
        QCOMPARE(run.exitCode, 0);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        // Text that isn't valid JSON gives an empty document, which is no array, so this one check
        // covers both cases and the message adds the parser's reason.
        QVERIFY2(document.isArray(), qPrintable(error.errorString() + run.out));
        const QJsonArray array = document.array();
        QCOMPARE(array.size(), 9);
        const QJsonObject first = array.at(0).toObject();
        // keys() returns the names in sorted order, so the expected list has to be alphabetical.
        // Comparing the whole list also notices a field that was added.
        QCOMPARE(first.keys(), (QStringList{"date", "from", "size", "subject", "uidl"}));
        QVERIFY(!first.value("uidl").toString().isEmpty());
        // The name and the subject are expected as readable text, decoded from whatever character
        // set the message uses, and the date in ISO form with the sender's own offset kept.
        QCOMPARE(first.value("from").toString(), u"Jürgen Müller <juergen@example.de>"_qs);
        QCOMPARE(first.value("subject").toString(), u"Überprüfung der Rechnung"_qs);
        QCOMPARE(first.value("date").toString(), u"2026-12-14T09:15:00+01:00"_qs);
        QVERIFY(first.value("size").toInteger() > 0);
        QCOMPARE(array.at(3).toObject().value("subject").toString(), u"会議の件"_qs);
        // The broken ones: no subject and no date are null, not made up.
        const QJsonObject broken = array.at(7).toObject();
        // isNull() is false for a key that is absent, as value() then gives "undefined". So this
        // also shows that the field is there and a script can count on finding it.
        QVERIFY(broken.value("subject").isNull());
        QVERIFY(broken.value("date").isNull());
        // This message does have a date, but one that can't be read. JSON gives null for that as
        // well, while the text output tells the two apart.
        QVERIFY(array.at(8).toObject().value("date").isNull());
        QVERIFY(!(run.out + run.err).contains(secret));

        // Listed again, the same: nothing was taken away or marked.
        const TavrinMailRun again = tavrinMail({"list", "--server", "127.0.0.1", "--port", dovecot.portText(),
                                                "--user", "charsets", "--password-file", passwordFile.fileName(),
                                                "--json"});
        // The entire output is compared, UIDLs and sizes included, so a message that was deleted
        // or changed by the first run would show.
        QCOMPARE(again.out, run.out);
    }

    void listAgainstDovecotAsText()
    {
        DovecotServer dovecot;
        QVERIFY2(dovecot.start(), qPrintable(dovecot.why()));
        const TavrinMailRun run = tavrinMail({"list", "--server", "127.0.0.1", "--port", dovecot.portText(), "--user",
                                              "charsets", "--password-file", passwordFile.fileName()});
        QCOMPARE(run.exitCode, 0);
        // The last line ends with a line break too; without SkipEmptyParts the split would give an
        // empty eleventh entry.
        const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
        // Nine messages, one to a line, and the line with the total.
        QCOMPARE(lines.size(), 10);
        // The columns are date, size, sender and subject with two blanks between them. The size is
        // matched as any number, and the plus sign of the offset is escaped because it has a
        // meaning of its own in a pattern.
        QVERIFY2(QRegularExpression(u"^2026-12-14T12:30:00\\+03:00  \\d+  Иван Петров <ivan@example.ru>  Отчёт за неделю$"_qs)
                     .match(lines[2]).hasMatch(), qPrintable(lines[2]));
        // The same message as array.at(7) in the JSON test. Missing parts are named in brackets,
        // so the line keeps its columns and isn't mistaken for a message whose subject is blank.
        QVERIFY2(lines[7].startsWith(u"(no date)  "_qs) && lines[7].endsWith(u"(no sender address)  (no subject)"_qs),
                 qPrintable(lines[7]));
        QVERIFY2(lines[8].startsWith(u"(unreadable date)  "_qs), qPrintable(lines[8]));
        QVERIFY2(lines[9].startsWith(u"9 messages, "_qs), qPrintable(lines[9]));
    }

    void listExitCodesAsForCheck_data()
    {
        QTest::addColumn<QStringList>("arguments"); // after the password file; PORT is Dovecot's
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // The empty array still has to be printed, so that a script can parse the output of an
        // empty mailbox like any other. An empty expectation for standard error matches whatever
        // is there.
        QTest::newRow("empty mailbox") << QStringList{"--user", "empty", "--json"} << 0 << "[]\n" << "";
        // "--wrong" here and "--nobody" below are marks for the test, not options of tavrin-mail.
        // They are taken out of the list before the program is started.
        QTest::newRow("wrong password") << QStringList{"--user", "three", "--wrong"} << 1 << ""
                                        << "the check failed: the server refused the login: -ERR";
        QTest::newRow("nobody listening") << QStringList{"--user", "three", "--nobody"} << 3 << "" << "refused";
        QTest::newRow("no --user") << QStringList{} << 2 << "" << "list needs --user";
        // The option exists, but for another command. The error names both the option and the
        // command, where an option nobody knows gets the plainer "not an option".
        QTest::newRow("an option of send") << QStringList{"--user", "three", "--from", "a@example.org"} << 2 << ""
                                           << "\"--from\" is not an option of \"list\"";
    }
    void listExitCodesAsForCheck()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        DovecotServer dovecot;
        QVERIFY2(dovecot.start(), qPrintable(dovecot.why()));
        QString port = dovecot.portText();
        QString file = passwordFile.fileName();
        // removeAll returns how many entries it took out, so one call both asks whether the mark
        // is there and strips it from the arguments.
        if (arguments.removeAll("--wrong"))
            file = wrongPasswordFile.fileName();
        // Dovecot keeps running, but the program is sent to a free port instead, so the connection
        // is refused.
        if (arguments.removeAll("--nobody"))
            port = QString::number(freeLoopbackPort());
        const TavrinMailRun run = tavrinMail(QStringList{"list", "--server", "127.0.0.1", "--port", port,
                                                         "--password-file", file} + arguments);
        QCOMPARE(run.exitCode, exitCode);
        // Standard output is compared where a row gives a text; an empty column means "not
        // checked", not "must be empty".
        if (!out.isEmpty())
            QCOMPARE(run.out, out);
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
    }

    // One message whose header holds a line of 140 KB (anyone who can send
    // the user mail can send one) is listed with the others: its line is
    // cut, the list goes on, and exit 0; what was kept of it reads.
    void listGoesOnPastAHeaderLineOf140KB()
    {
        DovecotServer dovecot;
        QVERIFY2(dovecot.start(), qPrintable(dovecot.why()));
        // The filler comes first, so From, Subject and Date lie behind a line of more than 143360
        // bytes. They can be listed only if the reader cuts that line and finds the start of the
        // next one.
        QVERIFY(dovecot.deliver("three", "1765706413.M4P1.large",
                                "X-Filler: " + QByteArray(140 * 1024, 'x')
                                    + "\r\nFrom: Big <big@example.org>\r\n"
                                      "Subject: =?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=\r\n"
                                      "Date: 1 Jan 1931 00:00:00\r\n\r\nbody\r\n"));
        const TavrinMailRun run = tavrinMail({"list", "--server", "127.0.0.1", "--port", dovecot.portText(), "--user",
                                              "three", "--password-file", passwordFile.fileName(), "--json"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!run.err.contains(u"without an end"_qs), qPrintable(run.err));
        const QJsonArray array = QJsonDocument::fromJson(run.out.toUtf8()).array();
        // The mailbox "three" holds three messages and one was delivered, so the oversized one has
        // neither ended the list nor dropped out of it.
        QCOMPARE(array.size(), 4);
        QJsonObject large;
        for (const QJsonValue &message : array) {
            QVERIFY(!message.toObject().value("uidl").toString().isEmpty());
            // Found by its size, so the test doesn't depend on the order in which the server lists
            // messages. If none is large enough the object stays empty and the comparisons below
            // fail.
            if (message.toObject().value("size").toInteger() > 140 * 1024)
                large = message.toObject();
        }
        QCOMPARE(large.value("from").toString(), u"Big <big@example.org>"_qs);
        QCOMPARE(large.value("subject").toString(), u"Hello world"_qs);
        // No zone: the time as written, its offset unknown (RFC 3339 4.3).
        QCOMPARE(large.value("date").toString(), u"1931-01-01T00:00:00-00:00"_qs);
        // The cut isn't hidden: a note on standard error tells how many headers were longer than
        // 65536 bytes, while the JSON on standard output stays whole.
        QVERIFY2(run.err.contains(u"1 header is longer than 65536 bytes"_qs), qPrintable(run.err));
    }

    // A server that cannot list: the count and size, and why, still exit 0.
    void listOfAServerWithoutUidlSaysWhy()
    {
        // After the login and STAT the server refuses CAPA and then UIDL. A refused CAPA says
        // nothing about UIDL, so the client has to try that command before it gives up on the
        // list.
        ScriptedServer server({Step::send("+OK ready\r\n"), Step::expectLine(), Step::send("+OK\r\n"),
                               Step::expectLine(), Step::send("+OK\r\n"), Step::expectLine(),
                               Step::send("+OK 2 300\r\n"), Step::expectLine(), Step::send("-ERR\r\n"),
                               Step::expectLine(), Step::send("-ERR unknown command UIDL\r\n"), Step::expectLine(),
                               Step::send("+OK\r\n"), Step::hangUp()});
        const TavrinMailRun run = tavrinMailBesideServer({"list", "--server", "127.0.0.1", "--port",
                                                          server.portText(), "--security", "none", "--user", "ann",
                                                          "--password-file", passwordFile.fileName()});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, u"2 messages, 300 bytes\n"_qs);
        QVERIFY2(run.err.contains(u"the server does not offer UIDL, so its messages cannot be told apart (it answered "
                                          "\"-ERR unknown command UIDL\"): only the count and size are shown"_qs),
                 qPrintable(run.err));
        // The first two lines are the login and are skipped. The exact rest shows that without
        // UIDL no message is fetched or deleted, and that the session still ends with QUIT.
        QCOMPARE(server.receivedLines().mid(2), (QList<QByteArray>{"STAT", "CAPA", "UIDL", "QUIT"}));
    }

    // A hostile server's text reaches the terminal with its control
    // characters as pictures: an escape sequence can neither retitle nor
    // clear the screen. -v included.
    void serverTextReachesTheTerminalAsPictures_data()
    {
        QTest::addColumn<QStringList>("arguments"); // after --server and --port
        QTest::addColumn<QList<Step>>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("shown");

        const QStringList check{"check", "--security", "none", "--user", "ann"};
        const QStringList list{"list", "--security", "none", "--user", "ann"};
        const QStringList send{"send", "--from", "alice@example.org", "--to", "bob@example.net"};
        const auto s = [](const QByteArray &b) { return Step::send(b); };
        const Step line = Step::expectLine();
        // Three sequences a terminal obeys: the first sets the window's title and ends with BEL,
        // the second clears the screen, and the third moves the cursor to the top left corner.
        const QByteArray escapes = "\x1b]0;owned\x07\x1b[2J\x1b[1;1H";
        // Unicode has a visible picture for each ASCII control character at 0x2400 plus its code,
        // so escape, 0x1B, is shown as U+241B and BEL, 0x07, as U+2407. The rest of the text stays
        // as it was sent.
        const QString pictures = QStringLiteral("\u241B]0;owned\u2407\u241B[2J\u241B[1;1H");
        // Every case runs with and without -v, eight rows in all, because the dialogue log is a
        // second way for the server's text to reach the terminal.
        for (const bool verbose : {false, true}) {
            const QStringList v = verbose ? QStringList{"-v"} : QStringList{};
            const char *how = verbose ? " (-v)" : "";
            QTest::addRow("check: the greeting refused%s", how)
                << check + v << QList<Step>{s("-ERR " + escapes + "busy\r\n"), Step::silence()} << 1
                << "-ERR " + pictures + "busy";
            // \xc2\x9b is U+009B in UTF-8, a single character that many terminals treat like
            // escape and "[". It has no picture, so U+FFFD stands in for it; the lone CR becomes a
            // blank and 0x7F becomes U+2421. The string is split after \x9b because the "2" would
            // otherwise be read into the escape.
            QTest::addRow("check: the login refused with a C1 CSI and a bare CR%s", how)
                << check + v
                << QList<Step>{s("+OK\r\n"), line, s("+OK\r\n"), line, s("-ERR \xc2\x9b" "2J\rno\x7f\r\n"),
                               Step::silence()}
                << 1 << QStringLiteral("-ERR \uFFFD2J no\u2421");
            QTest::addRow("list: the note of a server without UIDL%s", how)
                << list + v
                << QList<Step>{s("+OK\r\n"), line, s("+OK\r\n"), line, s("+OK\r\n"), line, s("+OK 2 300\r\n"),
                               line, s("-ERR\r\n"), line, s("-ERR " + escapes + "no UIDL\r\n"), line,
                               s("+OK\r\n"), Step::hangUp()}
                << 0 << "-ERR " + pictures + "no UIDL";
            // A reply of two lines is put on one, with " / " between them, so the pictures have to
            // be right across the joined text. Each backspace, 0x08, is shown too, instead of
            // rubbing out the letters before it.
            QTest::addRow("send: the sender refused%s", how)
                << send + v
                << QList<Step>{s("220 fake\r\n"), line, s("250 hi\r\n"), line,
                               s("550-" + escapes + "\r\n550 5.7.1 no\x08\x08\r\n"), line}
                << 1 << "550-" + pictures + " / 550 5.7.1 no\u2408\u2408";
        }
    }
    void serverTextReachesTheTerminalAsPictures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QList<Step>, script);
        QFETCH(int, exitCode);
        QFETCH(QString, shown);
        ScriptedServer server(script);
        arguments += QStringList{"--server", QStringLiteral("127.0.0.1:%1").arg(server.port())};
        // The first argument is the command. check and list log in and need the password file; the
        // send has no login here.
        if (arguments.first() != u"send")
            arguments += QStringList{"--password-file", passwordFile.fileName()};
        const TavrinMailRun run = tavrinMailBesideServer(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(shown), qPrintable(run.err));
        for (const QChar c : std::as_const(run.err)) {
            const char16_t u = c.unicode();
            // Goes through the whole output, so a control character outside the expected text is
            // caught as well. Line breaks and tabs are let through as the program's own layout;
            // 0x7F to 0x9F covers DEL and the C1 range.
            const bool control = (u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7F && u <= 0x9F);
            QVERIFY2(!control, qPrintable(QStringLiteral("U+%1 in: %2").arg(int(u), 4, 16, QLatin1Char('0')).arg(run.err)));
        }
    }

    void helpAndUsage()
    {
        const TavrinMailRun help = tavrinMail({"--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains(QStringLiteral("tavrin-mail send")));
        QVERIFY(help.out.contains(QStringLiteral("tavrin-mail list")));
        QVERIFY(help.out.contains(QStringLiteral("Exit status: 0 success, 1 the server refused, 2 bad usage, 3")));
        // Contains the line break and the indent of the help text, so wrapping that paragraph
        // differently means changing this line.
        QVERIFY(help.out.contains(QStringLiteral(", 4 send: the server refused for\n             now")));
        // Port 110 takes STLS when the server offers it, and --fingerprint pins.
        QVERIFY2(!help.out.contains(QStringLiteral("110 plain")), qPrintable(help.out));
        QVERIFY(help.out.contains(QStringLiteral("take STLS when")));
        QVERIFY(help.out.contains(QStringLiteral("refuse any other, even a valid one")));
        const TavrinMailRun nothing = tavrinMail({});
        // A call without arguments is a mistake, not a request for help, so it ends with exit 2
        // and points to --help on standard error, where a script's output isn't disturbed.
        QCOMPARE(nothing.exitCode, 2);
        QVERIFY(nothing.err.contains(QStringLiteral("--help")));
    }
};

// No window is opened here, so an application object without a GUI is enough. Its event loop is
// still needed, because the scripted servers answer from it.
QTEST_GUILESS_MAIN(TestTavrinMail)
#include "tst_tavrin_mail.moc"
