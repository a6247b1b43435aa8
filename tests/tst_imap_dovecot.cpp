// tavrin-mail check and list on a real Dovecot IMAP on loopback: STARTTLS
// on the plain port and TLS from the first byte, trusted through the test
// CA; the same counts and the same list as the POP3 path gives for the same
// mailbox; the refusals a user meets (LOGINDISABLED with --security none, a
// wrong password); and the mailbox left as it was, read back through
// Dovecot's own doveadm.

#include "SecureMailServer.h"
#include "TavrinMailRun.h"
#include "TestCertificates.h"

#include "imap/ImapJobs.h"
#include "pop3/MessageHeader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QtTest>

#include <memory>

// The tests share one server, whose mailbox holds three messages, and a POP3 baseline taken in
// initTestCase, which Qt Test runs first. Most of them run tavrin-mail and judge its exit code,
// its output and its error text, where -v puts the dialogue. A test that delivers mail starts a
// server of its own, because a fourth message in the shared mailbox would break the counts the
// others compare.
class ImapDovecotTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checkCountsAsPop3Does_data();
    void checkCountsAsPop3Does();
    void checkAsJson();
    void refusals_data();
    void refusals();
    void wrongPasswordIsRefused();
    void listShowsWhatPop3Shows();
    void listLeavesTheMailboxAsItWas();
    void watchSeesWhatArrivesAndNothingElse();

private:
    QStringList login() const;
    QString imapUrl() const { return QStringLiteral("imap://%1:%2").arg(m_server->host()).arg(m_server->imapPort()); }
    QString imapsUrl() const
    {
        return QStringLiteral("imaps://%1:%2").arg(m_server->host()).arg(m_server->imapsPort());
    }
    QString pop3sUrl() const
    {
        return QStringLiteral("pop3s://%1:%2").arg(m_server->host()).arg(m_server->pop3sPort());
    }

    // Declared before m_server, which is built from it: members are destroyed in reverse order, so
    // the certificates outlive the server.
    TestCertificates m_certificates;
    // Null until initTestCase has made the certificates. The URL helpers dereference it without a
    // check, so they may be called only after that.
    std::unique_ptr<SecureMailServer> m_server;
    // A member so that the file lasts for all the runs: QTemporaryFile removes it when the object
    // is destroyed.
    QTemporaryFile m_passwordFile;
    QString m_pop3Check; // what the POP3 check says of the same mailbox
};

// The options that a normal run appends to its own. The file name exists only once initTestCase
// has opened m_passwordFile, so this too must not be called earlier.
QStringList ImapDovecotTest::login() const
{
    return {QStringLiteral("--user"), SecureMailServer::user(), QStringLiteral("--password-file"),
            m_passwordFile.fileName(), QStringLiteral("--ca-file"), m_certificates.caFile()};
}

void ImapDovecotTest::initTestCase()
{
    // A skip here skips the whole class, so no later test meets the null m_server.
    if (!SecureMailServer::imapInstalled())
        QSKIP("dovecot-imapd is not installed (scripts/test installs it)");
    QVERIFY2(m_certificates.make(), qPrintable(m_certificates.why()));
    m_server = std::make_unique<SecureMailServer>(m_certificates, TestCertificates::Good);
    // Nothing is submitted here: the relay is never used.
    QVERIFY2(m_server->start(9), qPrintable(m_server->why()));
    // Opening is what creates the file and gives it the name that login() passes on.
    QVERIFY(m_passwordFile.open());
    m_passwordFile.write(SecureMailServer::password().toUtf8() + '\n');
    // The file stays open, so the password could still sit in this object's buffer. Without the
    // flush the run below, which reads the file by name, might find it empty.
    m_passwordFile.flush();
    const TavrinMailRun pop3 = tavrinMail(QStringList{"check", "--server", pop3sUrl()} + login());
    QVERIFY2(pop3.exitCode == 0, qPrintable(pop3.err));
    // Pins the baseline to a known count. Otherwise two paths that both wrongly reported an empty
    // mailbox would agree and pass.
    QVERIFY(pop3.out.startsWith(QStringLiteral("3 messages, ")));
    m_pop3Check = pop3.out;
}

// Qt Test calls this after initTestCase, so the rows can use ports that are known only once the
// server runs.
void ImapDovecotTest::checkCountsAsPop3Does_data()
{
    QTest::addColumn<QStringList>("where");
    QTest::addColumn<QString>("secured"); // a line -v shows on the way

    // The tag A1 matters as much as the command: it is the first one, so STARTTLS went out ahead
    // of any login.
    QTest::newRow("Automatic on the plain port: STARTTLS") << QStringList{"--server", imapUrl()} << "C: A1 STARTTLS";
    QTest::newRow("STARTTLS chosen") << QStringList{"--server", imapUrl(), "--security", "starttls"}
                                     << "C: A1 STARTTLS";
    QTest::newRow("imaps: TLS from the first byte") << QStringList{"--server", imapsUrl()} << "S: * OK [CAPABILITY";
    QTest::newRow("TLS chosen on the TLS port") << QStringList{"--server", imapUrl().replace(
                                                                    QString::number(m_server->imapPort()),
                                                                    QString::number(m_server->imapsPort())),
                                                                "--security", "tls"}
                                                << "S: * OK [CAPABILITY";
}

// The dialogue that -v adds goes to the error text, which leaves the output comparable, character
// for character, with the POP3 line.
void ImapDovecotTest::checkCountsAsPop3Does()
{
    QFETCH(QStringList, where);
    QFETCH(QString, secured);
    const TavrinMailRun run = tavrinMail(QStringList{"check"} + where + login() + QStringList{"-v"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err + m_server->log()));
    QCOMPARE(run.out, m_pop3Check);
    QVERIFY2(run.err.contains(secured), qPrintable(run.err));
    // The password masked, the count in one STATUS (Dovecot offers RFC
    // 8438), and nothing that could change the mailbox.
    QVERIFY2(run.err.contains(QStringLiteral("LOGIN \"tester\" ****")), qPrintable(run.err));
    QVERIFY(run.err.contains(QStringLiteral("STATUS INBOX (MESSAGES SIZE)")));
    QVERIFY(run.err.contains(QStringLiteral("LOGOUT")));
    // Searches the whole dialogue, not just the LOGIN line, so the password would be caught
    // wherever it leaked.
    QVERIFY(!run.err.contains(SecureMailServer::password()));
    // The leading space is the one between tag and command, as in "A3 SELECT INBOX". STATUS gives
    // the counts without opening the mailbox at all.
    QVERIFY(!run.err.contains(QStringLiteral(" SELECT")));
}

void ImapDovecotTest::checkAsJson()
{
    const TavrinMailRun run = tavrinMail(QStringList{"check", "--server", imapsUrl(), "--json"} + login());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Output that is not JSON gives an empty object rather than an error here, and the test then
    // fails on "ok", which reads as false.
    const QJsonObject object = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(object.value(QStringLiteral("ok")).toBool(), true);
    QCOMPARE(object.value(QStringLiteral("messages")).toInt(), 3);
    // Rebuilds the text line from the JSON number, so the byte total is checked against POP3
    // without being written down here: a value of 1234 would give "3 messages, 1234 bytes".
    QCOMPARE(QStringLiteral("3 messages, %1 bytes\n").arg(object.value(QStringLiteral("bytes")).toInteger()),
             m_pop3Check);
    QCOMPARE(object.value(QStringLiteral("server")).toString(), m_server->host());
}

void ImapDovecotTest::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The two rows keep two kinds of failure apart: 1 where the server was reached but no login is
    // possible, 3 where no connection came about.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");

    // Dovecot takes no plain-text login outside TLS and says so
    // (LOGINDISABLED): the password never goes.
    QTest::newRow("None on the plain port: no password sent")
        << QStringList{"--server", imapUrl(), "--security", "none"} << 1 << "LOGINDISABLED";
    QTest::newRow("nobody listening") << QStringList{"--server", QStringLiteral("imaps://%1:1").arg(m_server->host())}
                                      << 3 << "refused";
}

void ImapDovecotTest::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const TavrinMailRun run = tavrinMail(QStringList{"check"} + arguments + login() + QStringList{"-v"});
    QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + run.out + run.err));
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    // The space and the quote are needed: the dialogue may well contain LOGINDISABLED, which a
    // search for LOGIN alone would take for a login that was sent.
    QVERIFY(!run.err.contains(QStringLiteral("LOGIN \"")));
    // The reason goes to the error text only, so a caller that reads the output gets nothing it
    // could mistake for a count.
    QVERIFY(run.out.isEmpty());
}

// Spells out its options instead of using login(), which would bring the right password file
// along.
void ImapDovecotTest::wrongPasswordIsRefused()
{
    QTemporaryFile wrong;
    QVERIFY(wrong.open());
    wrong.write("not-the-password\n");
    wrong.flush();
    const TavrinMailRun refused =
        tavrinMail({"check", "--server", imapsUrl(), "--user", SecureMailServer::user(), "--password-file",
                    wrong.fileName(), "--ca-file", m_certificates.caFile()});
    // The same exit code as the LOGINDISABLED row, so the text checked next is what tells a user
    // the two apart.
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("refused the login")), qPrintable(refused.err));
    QVERIFY(refused.out.isEmpty());
}

void ImapDovecotTest::listShowsWhatPop3Shows()
{
    // The same mailbox, the same header decoding: the same lines, UIDs
    // where POP3 has UIDLs.
    const TavrinMailRun pop3 = tavrinMail(QStringList{"list", "--server", pop3sUrl()} + login());
    QVERIFY2(pop3.exitCode == 0, qPrintable(pop3.err));
    const TavrinMailRun imap = tavrinMail(QStringList{"list", "--server", imapUrl(), "-v"} + login());
    QVERIFY2(imap.exitCode == 0, qPrintable(imap.err));
    QCOMPARE(imap.out, pop3.out);
    // EXAMINE opens the mailbox read-only. The tag also fixes the number of commands before it at
    // three, STARTTLS being the first, so an extra round trip would show up here.
    QVERIFY2(imap.err.contains(QStringLiteral("C: A4 EXAMINE INBOX")), qPrintable(imap.err));
    // BODY.PEEK returns the header fields without setting \Seen, which a plain BODY fetch would do
    // in a mailbox opened for writing.
    QVERIFY(imap.err.contains(
        QStringLiteral("UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])")));

    const TavrinMailRun json = tavrinMail(QStringList{"list", "--server", imapsUrl(), "--json"} + login());
    QVERIFY2(json.exitCode == 0, qPrintable(json.err));
    const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(array.size(), 3);
    // IMAP UIDs start at 1, so starting from 0 makes the loop check the first one too. The
    // comparison is strict: 1, 2, 3 passes, 1, 2, 2 fails.
    qint64 lastUid = 0;
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        QVERIFY(!object.contains(QStringLiteral("uidl")));
        const qint64 uid = object.value(QStringLiteral("uid")).toInteger();
        QVERIFY2(uid > lastUid, "UIDs ascend in the mailbox's order");
        lastUid = uid;
        // A missing key or a null fails here, while an empty string would pass.
        QVERIFY(object.value(QStringLiteral("from")).isString());
        QVERIFY(object.value(QStringLiteral("size")).toInteger() > 0);
    }
}

void ImapDovecotTest::listLeavesTheMailboxAsItWas()
{
    // A server of its own: a message comes as mail really arrives (doveadm
    // save, through Dovecot's own delivery), one is marked read by hand.
    SecureMailServer server(m_certificates, TestCertificates::Good);
    QVERIFY2(server.start(9), qPrintable(server.why()));
    QString why;
    const QByteArray arrived = "From: New Sender <new@example.org>\r\nSubject: Just arrived\r\n"
                               "Date: Fri, 18 Dec 2026 09:00:00 +0000\r\n\r\nHello.\r\n";
    QVERIFY2(server.doveadm({"save", "-u", SecureMailServer::user()}, arrived, &why), qPrintable(why));
    // With one message read and the others not, the comparison at the end notices both a flag that
    // is lost and one that is added.
    QVERIFY2(server.doveadm({"flags", "add", "-u", SecureMailServer::user(), "\\Seen", "mailbox", "INBOX", "uid", "1"},
                            {}, &why),
             qPrintable(why));
    const QStringList flagsQuery{"-f", "flow", "fetch", "-u", SecureMailServer::user(), "uid flags", "mailbox",
                                 "INBOX", "all"};
    const auto before = server.doveadm(flagsQuery, {}, &why);
    QVERIFY2(before, qPrintable(why));
    // Three messages from the start and the one just saved.
    QCOMPARE(before->count("uid="), 4);
    QVERIFY2(before->contains("uid=1 flags=\\Seen"), before->constData());
    // The new message must start unread, or a listing that marked it read would change nothing and
    // go unnoticed.
    QVERIFY2(!before->contains("uid=4 flags=\\Seen"), before->constData());

    // imapUrl() names the shared server, so the address is built here. login() still fits, as the
    // user, the password and the CA are the same.
    const QString url = QStringLiteral("imap://%1:%2").arg(server.host()).arg(server.imapPort());
    const TavrinMailRun list = tavrinMail(QStringList{"list", "--server", url} + login());
    QVERIFY2(list.exitCode == 0, qPrintable(list.err));
    QVERIFY2(list.out.contains(QStringLiteral("New Sender <new@example.org>  Just arrived")), qPrintable(list.out));
    QVERIFY(list.out.contains(QStringLiteral("\n4 messages, ")));
    const TavrinMailRun check = tavrinMail(QStringList{"check", "--server", url} + login());
    QVERIFY2(check.exitCode == 0, qPrintable(check.err));
    QVERIFY(check.out.startsWith(QStringLiteral("4 messages, ")));

    // Read only after both the list and the check have run, so it covers the two of them.
    const auto after = server.doveadm(flagsQuery, {}, &why);
    QVERIFY2(after, qPrintable(why));
    QCOMPARE(*after, *before);
}

void ImapDovecotTest::watchSeesWhatArrivesAndNothingElse()
{
    // Mail delivered while the watch idles: told at once (IDLE, no poll),
    // the message's header with it, and only the new one each time.
    SecureMailServer server(m_certificates, TestCertificates::Good);
    QVERIFY2(server.start(9), qPrintable(server.why()));
    ImapSettings settings;
    settings.target = imapTarget(QStringLiteral("imaps://%1:%2").arg(server.host()).arg(server.imapsPort()),
                                 std::nullopt, SecurityChoice::Automatic);
    settings.user = SecureMailServer::user();
    settings.password = SecureMailServer::password();
    // Without the test CA among the roots, the server's certificate would not verify and the
    // connection would fail.
    settings.tlsTrust.extraRoots = QSslCertificate::fromPath(m_certificates.caFile());
    ImapConnection connection(settings);
    ImapWatchSettings watchSettings;
    watchSettings.pollEvery = std::chrono::hours(1); // a poll would not come within the test
    ImapWatchJob watch(&connection, watchSettings);
    // The spies are attached before the connection starts, so no early signal is missed.
    QSignalSpy watching(&watch, &ImapWatchJob::watching);
    QSignalSpy arrived(&watch, &ImapWatchJob::arrived);
    QSignalSpy finished(&watch, &ImapWatchJob::finished);
    connection.start();
    // Mail must not be saved before this signal, or it could count as part of the mailbox the
    // watch found at its start.
    QVERIFY2(watching.wait(10000), qPrintable(server.log()));
    QCOMPARE(watching.first().first().toBool(), true);

    // The second round shows that the watch goes back to waiting after it has reported a message.
    for (const QByteArray &subject : {QByteArray("First while watching"), QByteArray("Second while watching")}) {
        QString why;
        const QByteArray message = "From: Watcher Test <w@example.org>\r\nSubject: " + subject
                                   + "\r\nDate: Fri, 18 Dec 2026 09:00:00 +0000\r\n\r\nBody.\r\n";
        QVERIFY2(server.doveadm({"save", "-u", SecureMailServer::user()}, message, &why), qPrintable(why));
        QVERIFY(arrived.wait(10000));
        // Taking the emission out of the spy leaves it empty for the next round and for the last
        // check of the test.
        const auto messages = arrived.takeFirst().first().value<QList<ImapMessage>>();
        QCOMPARE(messages.size(), 1);
        // The three messages already there hold the UIDs up to 3, so an old one reported as new
        // fails here.
        QVERIFY(messages.first().uid > 3);
        QCOMPARE(summarizeHeader(messages.first().header).subject, QString::fromUtf8(subject));
    }
    QVERIFY(finished.isEmpty());
    watch.stop();
    // stop() only begins the end: the result comes by signal once the event loop has run.
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().first().value<ImapResult>().outcome, ImapOutcome::Done);
    QVERIFY(arrived.isEmpty());
}

QTEST_GUILESS_MAIN(ImapDovecotTest)
#include "tst_imap_dovecot.moc"
