// tavrin-mail's command line: what it accepts, what it refuses as bad usage,
// and that a password is never taken from it.

#include "cli/MailCommandLine.h"
#include "cli/PasswordInput.h"

#include <QTemporaryFile>
#include <QtTest>

class TestMailCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void readsCommands()
    {
        const ParsedCommandLine send = parseMailCommandLine(
            {"send", "--server", "smtps://mail.example.org", "--from", "a@x.test", "--to=b@y.test", "--subject",
             "Hi there", "--security", "starttls", "--user", "ann", "--password-file", "/tmp/pw", "-v"});
        QVERIFY2(send.ok(), qPrintable(send.problem));
        QCOMPARE(send.command.kind, MailCommand::Send);
        QCOMPARE(send.command.server, QStringLiteral("smtps://mail.example.org"));
        QCOMPARE(send.command.from, QStringLiteral("a@x.test"));
        QCOMPARE(send.command.to, QStringLiteral("b@y.test"));
        QCOMPARE(send.command.subject, QStringLiteral("Hi there"));
        QCOMPARE(send.command.security, SecurityChoice::StartTls);
        QCOMPARE(send.command.user, QStringLiteral("ann"));
        QCOMPARE(send.command.passwordFile, QStringLiteral("/tmp/pw"));
        QVERIFY(send.command.verbose);

        const ParsedCommandLine check =
            parseMailCommandLine({"check", "--server", "pop.example.org", "--port", "995", "--user", "ann", "--json"});
        QVERIFY2(check.ok(), qPrintable(check.problem));
        QCOMPARE(check.command.kind, MailCommand::Check);
        QCOMPARE(check.command.port, QStringLiteral("995"));
        QCOMPARE(check.command.security, SecurityChoice::Automatic);
        QVERIFY(check.command.json);

        QCOMPARE(parseMailCommandLine({"--help"}).command.kind, MailCommand::Help);
        QCOMPARE(parseMailCommandLine({"check", "--help"}).command.kind, MailCommand::Help);
    }

    void refusesBadUsage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("named");
        QTest::newRow("nothing") << QStringList{} << "no command";
        QTest::newRow("unknown command") << QStringList{"fetch"} << "unknown command \"fetch\"";
        QTest::newRow("unknown option") << QStringList{"send", "--srv", "x"} << "\"--srv\" is not an option";
        QTest::newRow("option of the other command")
            << QStringList{"send", "--server", "x", "--from", "a@x", "--to", "b@y", "--json"} << "\"--json\"";
        QTest::newRow("missing value") << QStringList{"check", "--server"} << "--server needs a value";
        QTest::newRow("no server") << QStringList{"check", "--user", "ann"} << "--server is required";
        QTest::newRow("send without addresses") << QStringList{"send", "--server", "x"} << "--from and --to";
        QTest::newRow("check without user") << QStringList{"check", "--server", "x"} << "--user";
        QTest::newRow("bad security") << QStringList{"check", "--server", "x", "--user", "u", "--security", "ssl"}
                                      << "not \"ssl\"";
        QTest::newRow("password on the command line")
            << QStringList{"check", "--server", "x", "--user", "u", "--password", "hunter2"} << "never taken";
        QTest::newRow("password inline") << QStringList{"check", "--server", "x", "--user", "u", "--password=hunter2"}
                                         << "never taken";
    }
    void refusesBadUsage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        const ParsedCommandLine parsed = parseMailCommandLine(arguments);
        QVERIFY(!parsed.ok());
        QVERIFY2(parsed.problem.contains(named), qPrintable(parsed.problem));
        QVERIFY(!parsed.problem.contains(QStringLiteral("hunter2")));
    }

    void passwordFileGivesItsFirstLine()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("s3cret pass\r\nsecond line\n");
        file.flush();
        QString problem;
        QCOMPARE(passwordFromFile(file.fileName(), &problem).value_or(QStringLiteral("<none>")),
                 QStringLiteral("s3cret pass"));
        QVERIFY(!passwordFromFile(QStringLiteral("/no/such/file"), &problem));
        QVERIFY(problem.contains(QStringLiteral("/no/such/file")));
    }
};

QTEST_GUILESS_MAIN(TestMailCommandLine)
#include "tst_mail_command_line.moc"
