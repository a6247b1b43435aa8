// Passwords kept in the system keyring, against a real Secret Service:
// gnome-keyring-daemon on a private session bus, unlocked with a test
// password. Each account keeps its own password; one kept here comes back
// in a second process; none is found in any file under the config folder
// or in anything a process printed; a locked keyring, and a bus with no
// keyring at all, are reported as such, and to the user only once.
//
// Nothing here prints a password: comparisons say only whether they match.

#include "PrivateKeyring.h"
#include "TestSecrets.h"

#include "remembered/PasswordKeyring.h"
#include "remembered/RememberedSettings.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>

namespace {

constexpr int keyringWaitMs = 20000;

const KeyringAccount annPop3{MailProtocol::Pop3, QStringLiteral("mail.example.org"), QStringLiteral("ann")};

struct Outcome
{
    KeyringResult result;
    QString password;
    bool arrived = false;
};

// One request and its answer, waited for in the event loop.
Outcome storePassword(PasswordKeyring &keyring, const KeyringAccount &account, const QString &password)
{
    QSignalSpy answered(&keyring, &PasswordKeyring::passwordStored);
    keyring.store(account, password);
    if (!answered.wait(keyringWaitMs))
        return {};
    return {answered.first().at(1).value<KeyringResult>(), {}, true};
}

Outcome readPassword(PasswordKeyring &keyring, const KeyringAccount &account)
{
    QSignalSpy answered(&keyring, &PasswordKeyring::passwordRead);
    keyring.read(account);
    if (!answered.wait(keyringWaitMs))
        return {};
    return {answered.first().at(1).value<KeyringResult>(), answered.first().at(2).toString(), true};
}

Outcome removePassword(PasswordKeyring &keyring, const KeyringAccount &account)
{
    QSignalSpy answered(&keyring, &PasswordKeyring::passwordRemoved);
    keyring.remove(account);
    if (!answered.wait(keyringWaitMs))
        return {};
    return {answered.first().at(1).value<KeyringResult>(), {}, true};
}

std::optional<KeyringStatus> availability(PasswordKeyring &keyring)
{
    QSignalSpy answered(&keyring, &PasswordKeyring::availabilityChecked);
    keyring.checkAvailability();
    if (!answered.wait(keyringWaitMs))
        return std::nullopt;
    return answered.first().at(0).value<KeyringStatus>();
}

const char *statusName(KeyringStatus status)
{
    switch (status) {
    case KeyringStatus::Ok:
        return "ok";
    case KeyringStatus::NotFound:
        return "not-found";
    case KeyringStatus::Unreachable:
        return "unreachable";
    case KeyringStatus::Locked:
        return "locked";
    case KeyringStatus::Refused:
        return "refused";
    case KeyringStatus::Failed:
        return "failed";
    }
    return "?";
}

QStringList allSecrets()
{
    QStringList secrets;
    for (const char *name : {"KEYRING_PASSWORD", "KEYRING_POP3_PASSWORD", "KEYRING_SMTP_PASSWORD"})
        secrets << testSecret(QString::fromLatin1(name));
    return secrets;
}

bool mentionsASecret(const QByteArray &text)
{
    for (const QString &secret : allSecrets()) {
        if (text.contains(secret.toUtf8()))
            return true;
    }
    return false;
}

// ----- The second processes: they print only verdicts.

// Reads ann's POP3 password and says whether it is the one kept.
int childReads()
{
    PasswordKeyring keyring;
    const Outcome read = readPassword(keyring, annPop3);
    const bool same = read.arrived && read.result.ok()
                      && read.password == testSecret(QStringLiteral("KEYRING_POP3_PASSWORD"));
    std::printf("read: %s, %s\n", read.arrived ? statusName(read.result.status) : "no answer",
                same ? "the kept password" : "not the kept password");
    return same ? 0 : 1;
}

// On a bus without a keyring: what each request says, and how often the
// user would be told.
int childWithoutKeyring()
{
    PasswordKeyring keyring;
    QSignalSpy told(&keyring, &PasswordKeyring::keyringUnusable);
    const std::optional<KeyringStatus> available = availability(keyring);
    const Outcome stored = storePassword(keyring, annPop3, testSecret(QStringLiteral("KEYRING_POP3_PASSWORD")));
    const Outcome read = readPassword(keyring, annPop3);
    std::printf("available: %s\nstore: %s\nread: %s\ntold: %d\n", available ? statusName(*available) : "no answer",
                stored.arrived ? statusName(stored.result.status) : "no answer",
                read.arrived ? statusName(read.result.status) : "no answer", int(told.size()));
    return 0;
}

} // namespace

class TestPasswordKeyring : public QObject
{
    Q_OBJECT

    PrivateKeyring m_keyring;

    // Runs this program again as a second process with the given role.
    QByteArray runChild(const QString &role, const QProcessEnvironment &environment, int *exitCode)
    {
        QProcess child;
        QProcessEnvironment withRole = environment;
        withRole.insert(QStringLiteral("TAVRIN_KEYRING_CHILD"), role);
        child.setProcessEnvironment(withRole);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished();
        }
        *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        return child.readAll();
    }

private slots:
    void initTestCase()
    {
        if (!PrivateKeyring::installed())
            QSKIP("dbus-daemon or gnome-keyring-daemon is not installed: no Secret Service to run against");
        QVERIFY2(m_keyring.start(), qPrintable(m_keyring.why()));
        m_keyring.useInThisProcess();
    }

    // Unticking removes every entry written, found by the keys kept in the
    // settings file: each key gives back its account, whatever the user name
    // holds, and a key this build never made gives none.
    void anAccountComesBackFromItsKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("smtp");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::newRow("plain") << "pop3://ann@pop.example.org" << false << "pop.example.org" << "ann";
        QTest::newRow("an address as user name") << "smtp://ann%40example.org@smtp.example.org" << true
                                                 << "smtp.example.org" << "ann@example.org";
        QTest::newRow("signs in the user name") << "pop3://a%3Ab%2Fc%25d%20e@h.example" << false << "h.example"
                                                << "a:b/c%d e";
        QTest::newRow("IPv6 host") << "pop3://ann@::1" << false << "::1" << "ann";
        QTest::newRow("another scheme") << "imap://ann@h.example" << false << "" << "";
        QTest::newRow("no user") << "pop3://@h.example" << false << "" << "";
        QTest::newRow("no host") << "pop3://ann@" << false << "" << "";
        QTest::newRow("no at sign") << "pop3://h.example" << false << "" << "";
        QTest::newRow("upper-case host: not a key made here") << "pop3://ann@H.example" << false << "" << "";
    }
    void anAccountComesBackFromItsKey()
    {
        QFETCH(QString, key);
        QFETCH(bool, smtp);
        QFETCH(QString, host);
        QFETCH(QString, user);
        const std::optional<KeyringAccount> account = PasswordKeyring::accountOfKey(key);
        QCOMPARE(account.has_value(), !host.isEmpty());
        if (!account)
            return;
        QCOMPARE(account->protocol, smtp ? MailProtocol::Smtp : MailProtocol::Pop3);
        QCOMPARE(account->host, host);
        QCOMPARE(account->user, user);
        QCOMPARE(PasswordKeyring::keyFor(*account), key);
    }

    void anUnlockedKeyringIsAvailable()
    {
        PasswordKeyring keyring;
        QCOMPARE(availability(keyring), std::optional<KeyringStatus>(KeyringStatus::Ok));
    }

    // Protocol, server and user each make an account of their own; the
    // server's name is compared without regard to case, the user's exactly.
    void eachAccountKeepsItsOwnPassword()
    {
        const QString pop3 = testSecret(QStringLiteral("KEYRING_POP3_PASSWORD"));
        const QString smtp = testSecret(QStringLiteral("KEYRING_SMTP_PASSWORD"));
        const QList<QPair<KeyringAccount, QString>> kept{
            {annPop3, pop3},
            {{MailProtocol::Smtp, QStringLiteral("mail.example.org"), QStringLiteral("ann")}, smtp},
            {{MailProtocol::Pop3, QStringLiteral("mail.example.org"), QStringLiteral("Ann")}, pop3 + QStringLiteral("-A")},
            {{MailProtocol::Pop3, QStringLiteral("other.example.org"), QStringLiteral("ann")}, pop3 + QStringLiteral("-o")},
            {{MailProtocol::Pop3, QStringLiteral("mail.example.org"), QStringLiteral("ann@mail.example.org")},
             pop3 + QStringLiteral("-@")},
            {{MailProtocol::Pop3, QStringLiteral("mail.example.org"), QStringLiteral("ann%40mail.example.org")},
             pop3 + QStringLiteral("-%")},
            {{MailProtocol::Smtp, QStringLiteral("2001:db8::1"), QStringLiteral("ann")}, smtp + QStringLiteral("-ü☃")},
        };
        PasswordKeyring keyring;
        for (const auto &[account, password] : kept) {
            const Outcome stored = storePassword(keyring, account, password);
            QVERIFY(stored.arrived);
            QCOMPARE(stored.result.status, KeyringStatus::Ok);
        }
        for (int i = 0; i < kept.size(); ++i) {
            const Outcome read = readPassword(keyring, kept[i].first);
            QVERIFY(read.arrived);
            QCOMPARE(read.result.status, KeyringStatus::Ok);
            QVERIFY2(read.password == kept[i].second, qPrintable(QStringLiteral("account %1 read another password").arg(i)));
        }
        const Outcome otherCase = readPassword(
            keyring, {MailProtocol::Pop3, QStringLiteral("MAIL.Example.ORG"), QStringLiteral("ann")});
        QVERIFY2(otherCase.result.ok() && otherCase.password == pop3, "the server's name in other case");
        const Outcome nobody = readPassword(
            keyring, {MailProtocol::Smtp, QStringLiteral("other.example.org"), QStringLiteral("ann")});
        QVERIFY(nobody.arrived);
        QCOMPARE(nobody.result.status, KeyringStatus::NotFound);
        QVERIFY(nobody.password.isEmpty());
    }

    void aPasswordIsReplacedAndRemoved()
    {
        const KeyringAccount account{MailProtocol::Smtp, QStringLiteral("replace.example.org"), QStringLiteral("ann")};
        const QString first = testSecret(QStringLiteral("KEYRING_SMTP_PASSWORD"));
        const QString second = first + QStringLiteral("-new");
        PasswordKeyring keyring;
        QCOMPARE(storePassword(keyring, account, first).result.status, KeyringStatus::Ok);
        QCOMPARE(storePassword(keyring, account, second).result.status, KeyringStatus::Ok);
        const Outcome read = readPassword(keyring, account);
        QVERIFY2(read.result.ok() && read.password == second, "the second password replaces the first");

        QCOMPARE(removePassword(keyring, account).result.status, KeyringStatus::Ok);
        QCOMPARE(readPassword(keyring, account).result.status, KeyringStatus::NotFound);
        // Removing what is not there is no failure.
        QCOMPARE(removePassword(keyring, account).result.status, KeyringStatus::Ok);
        // An empty password is never kept: storing one removes the entry.
        QCOMPARE(storePassword(keyring, account, first).result.status, KeyringStatus::Ok);
        QCOMPARE(storePassword(keyring, account, QString()).result.status, KeyringStatus::Ok);
        QCOMPARE(readPassword(keyring, account).result.status, KeyringStatus::NotFound);
    }

    // As on the next start: another process, the same keyring.
    void thePasswordComesBackInASecondProcess()
    {
        PasswordKeyring keyring;
        QCOMPARE(storePassword(keyring, annPop3, testSecret(QStringLiteral("KEYRING_POP3_PASSWORD"))).result.status,
                 KeyringStatus::Ok);
        int exitCode = -1;
        const QByteArray output = runChild(QStringLiteral("read"), m_keyring.environment(), &exitCode);
        QVERIFY2(!mentionsASecret(output), "the second process printed a password");
        QVERIFY2(exitCode == 0, output.constData());
    }

    // With the settings remembered beside them, no password is in any file
    // under the config folder (QtKeychain's plain-text fallback would put
    // one there).
    void noPasswordIsInAnyFileUnderTheConfigFolder()
    {
        RememberedFields fields;
        fields.pop3Server = annPop3.host;
        fields.pop3User = annPop3.user;
        RememberedSettings settings;
        QVERIFY(settings.filePath().startsWith(m_keyring.configFolder()));
        QVERIFY(settings.startRemembering(fields));
        for (const QString &secret : allSecrets()) {
            QProcess grep;
            grep.setProcessChannelMode(QProcess::MergedChannels);
            grep.start(QStringLiteral("grep"), {QStringLiteral("-rlF"), QStringLiteral("--"), secret,
                                                m_keyring.configFolder()});
            QVERIFY(grep.waitForFinished(30000));
            // 1: no line matched anywhere; 2 would be an error of grep's.
            QCOMPARE(grep.exitCode(), 1);
        }
        // The keyring's own file holds it only encrypted.
        QProcess grep;
        grep.start(QStringLiteral("grep"), {QStringLiteral("-rlF"), QStringLiteral("--"),
                                            testSecret(QStringLiteral("KEYRING_POP3_PASSWORD")), m_keyring.dataFolder()});
        QVERIFY(grep.waitForFinished(30000));
        QCOMPARE(grep.exitCode(), 1);
    }

    // A session bus with no keyring on it (no Secret Service, nothing to
    // start one): each request says so, and the user is told once.
    void withoutAKeyringEachRequestSaysSoAndTheUserIsToldOnce()
    {
        PrivateKeyring busAlone;
        QVERIFY2(busAlone.start(false), qPrintable(busAlone.why()));
        int exitCode = -1;
        const QByteArray output = runChild(QStringLiteral("without-keyring"), busAlone.environment(), &exitCode);
        QVERIFY2(!mentionsASecret(output), "the second process printed a password");
        QCOMPARE(exitCode, 0);
        QVERIFY2(output.contains("available: unreachable\nstore: unreachable\nread: unreachable\ntold: 1\n"),
                 output.constData());
    }

    // Last: the keyring stays locked from here on. Nothing can unlock it
    // (no prompt can be shown here), so a store is refused as locked, a
    // password kept before it was locked reads as locked (not as missing),
    // and the user is told once for several refusals.
    void aLockedKeyringIsReportedAndTheUserToldOnce()
    {
        const KeyringAccount keptBefore{MailProtocol::Pop3, QStringLiteral("kept.example.org"), QStringLiteral("carol")};
        {
            PasswordKeyring unlocked;
            const Outcome kept = storePassword(unlocked, keptBefore, testSecret(QStringLiteral("KEYRING_POP3_PASSWORD")));
            QVERIFY(kept.arrived);
            QCOMPARE(kept.result.status, KeyringStatus::Ok);
        }
        QVERIFY(m_keyring.lockDefaultCollection());
        {
            PasswordKeyring keyring;
            const Outcome read = readPassword(keyring, keptBefore);
            QVERIFY(read.arrived);
            QCOMPARE(statusName(read.result.status), "locked");
            QVERIFY(read.password.isEmpty());
        }
        PasswordKeyring keyring;
        QSignalSpy told(&keyring, &PasswordKeyring::keyringUnusable);
        QCOMPARE(availability(keyring), std::optional<KeyringStatus>(KeyringStatus::Locked));
        const QString password = testSecret(QStringLiteral("KEYRING_SMTP_PASSWORD"));
        const KeyringAccount account{MailProtocol::Smtp, QStringLiteral("locked.example.org"), QStringLiteral("ann")};
        const Outcome first = storePassword(keyring, account, password);
        QVERIFY(first.arrived);
        QCOMPARE(first.result.status, KeyringStatus::Locked);
        const Outcome second = storePassword(keyring, account, password);
        QVERIFY(second.arrived);
        QCOMPARE(second.result.status, KeyringStatus::Locked);
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().at(0).value<KeyringStatus>(), KeyringStatus::Locked);
        QVERIFY(!mentionsASecret(first.result.detail.toUtf8()));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QByteArray role = qgetenv("TAVRIN_KEYRING_CHILD");
    if (role == "read")
        return childReads();
    if (role == "without-keyring")
        return childWithoutKeyring();
    TestPasswordKeyring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_password_keyring.moc"
