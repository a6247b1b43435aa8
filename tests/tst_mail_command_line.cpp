// tavrin-mail's command line: what it accepts, what it refuses as bad usage,
// and that a password is never taken from it.

#include "cli/MailCommandLine.h"
#include "cli/PasswordInput.h"
#include "cli/Utf8Check.h"

#include <QTemporaryFile>
#include <QtTest>

// Feeds argument lists to parseMailCommandLine and checks either the filled-in command or the
// wording of the refusal, then does the same for password files, the UTF-8 check they relate to,
// and the password length limits. Qt Test runs each private slot as a test, and a slot whose name
// ends in _data supplies the rows for the slot of the same name without it, which fetches the
// columns by name. The tests share no state: each row parses its own arguments or writes its own
// temporary file, so they can run singly or in another order.
class TestMailCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // The lists start with the command word, without a program name. Problems are passed to
    // QVERIFY2 so that a list refused by mistake shows the parser's own reason.
    void readsCommands()
    {
        // Mixes the two ways to give a value, as the next argument and after an equals sign. The
        // smtps scheme next to starttls also shows that the parser accepts the pair and leaves
        // both as given.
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
        QVERIFY(!send.command.bodyLatin1);
        // The shortest complete send: no user is needed, unlike for check.
        QVERIFY(parseMailCommandLine({"send", "--server", "x", "--from", "a@x", "--to", "b@y", "--body-latin1"})
                    .command.bodyLatin1);

        const ParsedCommandLine check =
            parseMailCommandLine({"check", "--server", "pop.example.org", "--port", "995", "--user", "ann", "--json"});
        QVERIFY2(check.ok(), qPrintable(check.problem));
        QCOMPARE(check.command.kind, MailCommand::Check);
        QCOMPARE(check.command.port, QStringLiteral("995"));
        // No --security was given, so this is the default.
        QCOMPARE(check.command.security, SecurityChoice::Automatic);
        QVERIFY(check.command.json);

        // Several recipients: --to again, or a list in one.
        const ParsedCommandLine several = parseMailCommandLine(
            {"send", "--server", "x", "--from", "a@x.test", "--to", "b@y.test", "--to=c@z.test; d@w.test"});
        QVERIFY2(several.ok(), qPrintable(several.problem));
        // Repeated --to values are joined with a comma and a blank. The semicolon inside the
        // second value stays, so the list is not split or normalised here.
        QCOMPARE(several.command.to, QStringLiteral("b@y.test, c@z.test; d@w.test"));

        QCOMPARE(parseMailCommandLine({"--help"}).command.kind, MailCommand::Help);
        // Help wins over the missing --server and --user, which would otherwise make this check a
        // bad usage.
        QCOMPARE(parseMailCommandLine({"check", "--help"}).command.kind, MailCommand::Help);

        // --remembered: server and user may come from the window's settings,
        // and a --security given wins over the remembered one.
        const ParsedCommandLine remembered = parseMailCommandLine({"check", "--remembered"});
        QVERIFY2(remembered.ok(), qPrintable(remembered.problem));
        QVERIFY(remembered.command.remembered);
        // An explicit "automatic" gives the same enum value as no option at all, so only this flag
        // can tell whether the remembered security should be overridden.
        QVERIFY(!remembered.command.securityGiven);
        QVERIFY(parseMailCommandLine({"check", "--remembered", "--security", "automatic"}).command.securityGiven);
        // The addresses are still given here: --remembered stands in for the server, not for
        // --from and --to.
        QVERIFY(parseMailCommandLine({"send", "--remembered", "--from", "a@x", "--to", "b@y"}).ok());
    }

    void refusesBadUsage_data()
    {
        // Each row pairs a bad list with a fragment its problem text must contain, so the rest of
        // the wording may change freely.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("named");
        QTest::newRow("nothing") << QStringList{} << "no command";
        QTest::newRow("unknown command") << QStringList{"fetch"} << "unknown command \"fetch\"";
        // The required options are missing here too, yet the message must name the unknown one.
        QTest::newRow("unknown option") << QStringList{"send", "--srv", "x"} << "\"--srv\" is not an option";
        // Everything send requires is present, so --json is the only ground for refusal.
        QTest::newRow("option of the other command")
            << QStringList{"send", "--server", "x", "--from", "a@x", "--to", "b@y", "--json"} << "\"--json\"";
        QTest::newRow("--body-latin1 is send's")
            << QStringList{"check", "--server", "x", "--user", "u", "--body-latin1"} << "\"--body-latin1\"";
        QTest::newRow("missing value") << QStringList{"check", "--server"} << "--server needs a value";
        QTest::newRow("no server") << QStringList{"check", "--user", "ann"} << "--server is required";
        QTest::newRow("send without addresses") << QStringList{"send", "--server", "x"} << "--from and --to";
        QTest::newRow("check without user") << QStringList{"check", "--server", "x"} << "--user";
        QTest::newRow("bad security") << QStringList{"check", "--server", "x", "--user", "u", "--security", "ssl"}
                                      << "not \"ssl\"";
        // Both spellings carry the same password, which lets the test look for it in the message.
        QTest::newRow("password on the command line")
            << QStringList{"check", "--server", "x", "--user", "u", "--password", "hunter2"} << "never taken";
        QTest::newRow("password inline") << QStringList{"check", "--server", "x", "--user", "u", "--password=hunter2"}
                                         << "never taken";
        // A port that is no port is the command line's fault, not the connection's.
        for (const char *port : {"65536", "0", "-1", "abc", "", "99999999999", "1.5"})
            QTest::addRow("--port \"%s\"", port)
                << QStringList{"check", "--server", "x", "--user", "u", "--port", port} << "--port takes a whole number";
        QTest::newRow("--port= with no number")
            << QStringList{"check", "--server", "x", "--user", "u", "--port=x1"} << "not \"x1\"";
        QTest::newRow("fingerprint too short")
            << QStringList{"check", "--server", "x", "--user", "u", "--fingerprint", "AB:CD"} << "64 hexadecimal";
        // 63 zeros and a G make the full 64 characters, so a check of the length alone would let
        // this through.
        QTest::newRow("fingerprint with a letter past F")
            << QStringList{"check", "--server", "x", "--user", "u", "--fingerprint", QString(63, u'0') + u'G'}
            << "64 hexadecimal";
        QTest::newRow("remembered send without addresses") << QStringList{"send", "--remembered"} << "--from and --to";
        QTest::newRow("--remembered takes no value") << QStringList{"check", "--remembered=yes"} << "takes no value";
    }

    // The fingerprint as the refusal prints it, or as a user retypes it.
    void readsAFingerprintHoweverWritten_data()
    {
        QTest::addColumn<QString>("written");
        const QString colons = QStringLiteral(
            "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9");
        QTest::newRow("as printed") << colons;
        QTest::newRow("lower case") << colons.toLower();
        // remove() edits the string in place, so it works on a copy of the const original. 32
        // pairs with 31 colons are 95 characters, and 64 are left.
        QTest::newRow("without colons") << QString(colons).remove(u':');
    }
    void readsAFingerprintHoweverWritten()
    {
        QFETCH(QString, written);
        const ParsedCommandLine parsed =
            parseMailCommandLine({"check", "--server", "x", "--user", "u", "--fingerprint", written});
        QVERIFY2(parsed.ok(), qPrintable(parsed.problem));
        // The command holds the 32 raw bytes, two digits to a byte, not the text, so all three
        // spellings must compare equal.
        QCOMPARE(parsed.command.fingerprint,
                 QByteArray("\x0a\x1b\x2c\x3d\x4e\x5f\x60\x71\x82\x93\xa4\xb5\xc6\xd7\xe8\xf9"
                            "\x0a\x1b\x2c\x3d\x4e\x5f\x60\x71\x82\x93\xa4\xb5\xc6\xd7\xe8\xf9", 32));
    }
    void refusesBadUsage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        const ParsedCommandLine parsed = parseMailCommandLine(arguments);
        QVERIFY(!parsed.ok());
        QVERIFY2(parsed.problem.contains(named), qPrintable(parsed.problem));
        // Checked for every row, though it matters for the two that pass a password: the refusal
        // must not echo it to a terminal or log.
        QVERIFY(!parsed.problem.contains(QStringLiteral("hunter2")));
    }

    // What a password file may hold: only a first line that goes out exactly
    // as written is taken; anything else is refused, saying why.
    void passwordFileTakesOnlyWhatGoesOutAsWritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("password"); // empty: refused
        QTest::addColumn<QString>("why");
        // The CR LF is dropped as a line end, while the blank inside the password is kept.
        QTest::newRow("first line, CR LF") << QByteArray("s3cret pass\r\nsecond line\n") << "s3cret pass" << "";
        QTest::newRow("no line end") << QByteArray("s3cret") << "s3cret" << "";
        QTest::newRow("UTF-8") << QByteArray("p\xc3\xa4ss\n") << QStringLiteral("p\u00e4ss") << "";
        // The line end does not count towards the 248 bytes.
        QTest::newRow("the longest POP3 allows") << QByteArray(248, 'x') + '\n' << QString(248, u'x') << "";
        // An empty first line is refused; the second is not taken in its place.
        QTest::newRow("empty first line") << QByteArray("\nsecond\n") << "" << "is empty";
        QTest::newRow("empty file") << QByteArray() << "" << "is empty";
        QTest::newRow("one byte past POP3's limit") << QByteArray(249, 'x') + '\n' << "" << "249 bytes long";
        QTest::newRow("a line far past it") << QByteArray(100000, 'x') << "" << "at most 248";
        // The length is spelled out because a QByteArray built from the bare literal would end at
        // the NUL and hold just "abc", a good password.
        QTest::newRow("a NUL byte") << QByteArray("abc\0def\n", 8) << "" << "NUL byte (at byte 3)";
        // A carriage return counts as part of the line end only directly before the LF; here "c"
        // follows it.
        QTest::newRow("a carriage return inside") << QByteArray("ab\rcd\n") << "" << "carriage return (at byte 2)";
        QTest::newRow("Latin-1, not UTF-8") << QByteArray("p\xe4ss\n") << "" << "first bad byte is at 1";
        // The lead byte at 4 wants a continuation byte, but the line ends there. The position
        // reported is where the sequence starts.
        QTest::newRow("a cut UTF-8 sequence") << QByteArray("pass\xc3\n") << "" << "first bad byte is at 4";
        // C0 AF would spell "/" in two bytes, a form UTF-8 forbids.
        QTest::newRow("an overlong form") << QByteArray("\xc0\xafx\n") << "" << "first bad byte is at 0";
        // ED A0 80 would decode to U+D800, half of a surrogate pair and no character by itself.
        QTest::newRow("a surrogate") << QByteArray("x\xed\xa0\x80\n") << "" << "first bad byte is at 1";
    }
    void passwordFileTakesOnlyWhatGoesOutAsWritten()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, password);
        QFETCH(QString, why);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(content);
        // The file is read back by name, so the bytes must leave this object's buffer first;
        // otherwise the reader could find the file empty.
        file.flush();
        QString problem;
        const auto read = passwordFromFile(file.fileName(), pop3PasswordLimit(), &problem);
        // An empty password marks a row as refused, so no row can expect an empty password to be
        // accepted.
        if (password.isEmpty()) {
            QVERIFY(!read);
            QVERIFY2(problem.contains(why), qPrintable(problem));
            QVERIFY(problem.contains(file.fileName()));
        } else {
            QVERIFY2(read, qPrintable(problem));
            QCOMPARE(*read, password);
        }
        // Reuses the same problem string, which after a refused row still holds the earlier text,
        // so the new path must show up in it.
        QVERIFY(!passwordFromFile(QStringLiteral("/no/such/file"), pop3PasswordLimit(), &problem));
        QVERIFY(problem.contains(QStringLiteral("/no/such/file")));
    }

    // The first bad byte of a body is found wherever it sits among long runs
    // of ASCII, which are skipped eight bytes at a time: at every place in
    // such a group, right after one, and after a good sequence that ends
    // one; a sequence cut by the end of the body is bad at its start.
    void findsTheFirstBadUtf8ByteAmongAscii_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("bad"); // -1: all good
        const QByteArray ascii(40, 'a');
        QTest::newRow("only ASCII") << ascii << qsizetype(-1);
        QTest::newRow("empty") << QByteArray() << qsizetype(-1);
        // Places 1 to 17 cover the rest of the first group of eight, the whole second and the
        // start of the third. FC never occurs in valid UTF-8, so the answer is the place itself.
        for (int at = 1; at <= 17; ++at) {
            QByteArray bytes = ascii;
            bytes[at] = '\xfc';
            QTest::addRow("a Latin-1 byte at %d", at) << bytes << qsizetype(at);
        }
        // The runs of 7, 8 and 9 shift the sequences to offsets 7 and 17, so the first one
        // straddles the boundary at 8.
        QTest::newRow("good sequences between groups")
            << ascii.left(7) + "\xc3\xbc" + ascii.left(8) + "\xe2\x82\xac" + ascii.left(9) << qsizetype(-1);
        // 3 ASCII bytes, a 4-byte character and 16 more ASCII bytes put the surrogate at 23.
        QTest::newRow("bad after a good sequence and a group")
            << ascii.left(3) + "\xf0\x9f\x98\x80" + ascii.left(16) + "\xed\xa0\x80" << qsizetype(23);
        // The two bytes present are a valid beginning, but the third is missing, so the answer is
        // 24, not the end at 26.
        QTest::newRow("cut at the end after groups") << ascii.left(24) + "\xe2\x82" << qsizetype(24);
        // 7F is the highest ASCII value; its top bit is clear, so it must not stop the scan.
        QTest::newRow("a DEL among groups is ASCII") << ascii.left(8) + '\x7f' + ascii.left(8) << qsizetype(-1);
    }
    void findsTheFirstBadUtf8ByteAmongAscii()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, bad);
        QCOMPARE(firstBadUtf8Byte(bytes), bad);
    }

    // The limits the protocols set, worked out by hand: POP3's 255-octet
    // command line, and SMTP's 12288-octet AUTH PLAIN line.
    void passwordLimitsFollowTheProtocols()
    {
        // 255 less the five bytes of "PASS " and the two of CR LF.
        QCOMPARE(pop3PasswordLimit(), 248);
        // 12288 - "AUTH PLAIN " - CR LF = 12275 base64 characters: 3068
        // groups, 9204 bytes, two of them NULs, three the user "ann".
        QCOMPARE(smtpPasswordLimit(QStringLiteral("ann")), 9199);
    }
};

// Runs with a QCoreApplication and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestMailCommandLine)
#include "tst_mail_command_line.moc"
