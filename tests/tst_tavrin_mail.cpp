// tavrin-mail as a script runs it: exit codes per outcome against the real
// smtp-sink and Dovecot, the check's plain and JSON output, and the password
// never in its output nor in its command line as other users see it.

#include "DovecotServer.h"
#include "FreePort.h"
#include "ScriptedServer.h"
#include "SmtpSink.h"
#include "TestSecrets.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QtTest>

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run tavrinMail(const QStringList &arguments, const QByteArray &input = {}, int timeoutMs = 20000)
{
    QProcess process;
    process.start(QStringLiteral(TAVRIN_MAIL), arguments);
    if (!process.waitForStarted(5000))
        return {};
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

class TestTavrinMail : public QObject
{
    Q_OBJECT

private:
    QTemporaryFile passwordFile;
    QTemporaryFile wrongPasswordFile;
    QString secret;

private slots:
    void initTestCase()
    {
        secret = testSecret(QStringLiteral("POP3_PASSWORD"));
        QVERIFY(passwordFile.open());
        passwordFile.write(secret.toUtf8() + '\n');
        passwordFile.flush();
        QVERIFY(wrongPasswordFile.open());
        wrongPasswordFile.write("not-the-password\n");
        wrongPasswordFile.flush();
    }

    void sendExitCodes_data()
    {
        QTest::addColumn<QStringList>("sinkArguments"); // empty first element: no server at all
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("accepted") << QStringList{} << QStringList{} << 0 << "Mail Sent";
        QTest::newRow("recipient refused") << QStringList{"-f", "RCPT"} << QStringList{} << 1
                                           << "Code should have been: 250";
        QTest::newRow("nobody listening") << QStringList{"none"} << QStringList{} << 3 << "error 10061";
        QTest::newRow("bad server field") << QStringList{} << QStringList{"--server", "mail example.org"} << 2
                                          << "holds a blank";
        QTest::newRow("unknown option") << QStringList{} << QStringList{"--cc", "x@y"} << 2 << "not an option";
    }
    void sendExitCodes()
    {
        QFETCH(QStringList, sinkArguments);
        QFETCH(QStringList, extra);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        const bool noServer = sinkArguments.value(0) == u"none";
        SmtpSink sink(noServer ? QStringList{} : sinkArguments);
        if (!noServer)
            QVERIFY2(sink.start(), qPrintable(sink.errorText()));
        const quint16 port = noServer ? freeLoopbackPort() : sink.port();
        QStringList arguments{"send", "--server", QStringLiteral("127.0.0.1:%1").arg(port), "--from",
                              "alice@example.org", "--to", "bob@example.net", "--subject", "From a script"};
        arguments += extra;
        const Run run = tavrinMail(arguments, "Hello\nfrom standard input.\n");
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
        if (exitCode == 0) {
            const QList<QByteArray> dumps = sink.waitForDumps(1);
            QCOMPARE(dumps.size(), 1);
            QVERIFY(dumps.first().contains("Subject: From a script\n"));
            QVERIFY(dumps.first().contains("\nHello\nfrom standard input.\n"));
        }
    }

    void checkExitCodesAndOutput_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<bool>("json");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("three messages") << "three" << true << false << 0 << "3 messages, ";
        QTest::newRow("empty mailbox, JSON") << "empty" << true << true << 0
                                             << "{\"bytes\":0,\"messages\":0,\"ok\":true,\"server\":\"127.0.0.1\"}";
        QTest::newRow("wrong password") << "three" << false << false << 1 << "the check failed: -ERR";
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
        const Run run = tavrinMail(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
        QVERIFY(!(run.out + run.err).contains(secret));
    }

    void checkOfNobodyIsAConnectionFailure()
    {
        const Run run = tavrinMail({"check", "--server", "127.0.0.1", "--port", QString::number(freeLoopbackPort()),
                                    "--user", "ann", "--password-file", passwordFile.fileName()});
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.err.contains(QStringLiteral("refused")), qPrintable(run.err));
    }

    // The dialogue with -v shows PASS masked, and the password is nowhere.
    void verboseDialogueMasksThePassword()
    {
        DovecotServer dovecot;
        QVERIFY2(dovecot.start(), qPrintable(dovecot.why()));
        const Run run = tavrinMail({"check", "--server", "127.0.0.1", "--port", dovecot.portText(), "--user", "one",
                                    "--password-file", passwordFile.fileName(), "-v"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.err.contains(QStringLiteral("Server Command: PASS ********")), qPrintable(run.err));
        QVERIFY(run.err.contains(QStringLiteral("Server Command: USER one")));
        QVERIFY(!(run.out + run.err).contains(secret));
    }

    // What any user of the machine can read about the running process.
    void passwordIsNotOnTheCommandLine()
    {
        ScriptedServer silent({Step::silence()});
        QProcess process;
        process.start(QStringLiteral(TAVRIN_MAIL), {"check", "--server", "127.0.0.1", "--port", silent.portText(),
                                                    "--user", "ann", "--password-file", passwordFile.fileName()});
        QVERIFY(process.waitForStarted(5000));
        QTRY_VERIFY(silent.clientConnected());
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(process.processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray seen = cmdline.readAll();
        QVERIFY(seen.contains("--password-file"));
        QVERIFY(!seen.contains(secret.toUtf8()));
        process.kill();
        process.waitForFinished(2000);

        // And a password given on the command line is refused before anything runs.
        const Run refused = tavrinMail({"check", "--server", "127.0.0.1", "--user", "ann", "--password", "hunter2"});
        QCOMPARE(refused.exitCode, 2);
        QVERIFY(!refused.err.contains(QStringLiteral("hunter2")));
    }

    void helpAndUsage()
    {
        const Run help = tavrinMail({"--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains(QStringLiteral("tavrin-mail send")));
        QVERIFY(help.out.contains(QStringLiteral("Exit status: 0 success, 1 the server refused, 2 bad usage, 3")));
        const Run nothing = tavrinMail({});
        QCOMPARE(nothing.exitCode, 2);
        QVERIFY(nothing.err.contains(QStringLiteral("--help")));
    }
};

QTEST_GUILESS_MAIN(TestTavrinMail)
#include "tst_tavrin_mail.moc"
