// File > Remember My Settings as a user meets it, on the real paths: the
// settings file under a private XDG_CONFIG_HOME, the next start as a second
// process of the real window, the passwords in gnome-keyring-daemon on a
// private bus, and certificate decisions against a real Dovecot with
// self-signed certificates.
//
// Fields come back only when the item was ticked; a damaged or out-of-range
// file gives the defaults for the bad fields; a kept password comes back and
// is found in no file and in no output; a kept certificate decision lets the
// next start connect without a question, and another certificate on the
// same server is asked about again, saying it changed.
//
// The second processes are this program run again (like QTEST_MAIN, but
// with a role in TAVRIN_REMEMBER_CHILD); they print fields and verdicts,
// never a password.

#include "FormControls.h"
#include "OffscreenWarnings.h"
#include "PrivateKeyring.h"
#include "SecureMailServer.h"
#include "SmtpSink.h"
#include "TestCertificates.h"
#include "TestSecrets.h"

#include "MailSecurityDialog.h"
#include "WindowSettings.h"
#include "frmChat.h"
#include "remembered/PasswordKeyring.h"
#include "remembered/RememberedSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include <cstdio>

namespace {

using Shown = QMap<QString, QString>;

// The Mailbox window's minutes, as it opens.
QString watchMinutes(frmChat &window)
{
    window.findChild<QAction *>("mnuMailbox")->trigger();
    auto *minutes = window.findChild<QSpinBox *>("spnWatchMinutes");
    const QString shown = minutes ? minutes->text() : QStringLiteral("(no Mailbox window)");
    if (minutes)
        delete minutes->window();
    return shown;
}

// What a user sees of the remembered fields, by control.
Shown shownFields(frmChat &window)
{
    FormControls ui(window);
    const MailSecurity security = window.mailSecurity();
    return {
        {"txtEmailServer", ui.txtEmailServer->text()},
        {"txtFromEmailAddress", ui.txtFromEmailAddress->text()},
        {"txtToEmailAddress", ui.txtToEmailAddress->text()},
        {"txtEmailSubject", ui.txtEmailSubject->text()},
        {"txtServer", ui.txtServer->text()},
        {"txtPOP3Port", ui.txtPOP3Port->text()},
        {"txtUser", ui.txtUser->text()},
        {"chkLogStatus", ui.chkLogStatus->isChecked() ? "ticked" : "unticked"},
        {"role", ui.optHostGuest_0->isChecked() ? "host" : "guest"},
        {"txtIP", ui.optHostGuest_0->isChecked() ? "(this machine)" : ui.txtIP->text()},
        {"txtPort", ui.txtPort->text()},
        {"txtNick", ui.txtNick->text()},
        {"smtpSecurity", securityChoiceName(security.smtp)},
        {"pop3Security", securityChoiceName(security.pop3)},
        {"smtpUser", security.smtpUser},
        {"remember", window.findChild<QAction *>("mnuRememberSettings")->isChecked() ? "ticked" : "unticked"},
        {"watchMinutes", watchMinutes(window)},
    };
}

// A first start, as written in the form.
const Shown defaults{
    {"txtEmailServer", ""},       {"txtFromEmailAddress", ""},  {"txtToEmailAddress", ""},
    {"txtEmailSubject", ""},      {"txtServer", ""},            {"txtPOP3Port", "110"},
    {"txtUser", ""},              {"chkLogStatus", "unticked"}, {"role", "guest"},
    {"txtIP", "localhost"},       {"txtPort", "1005"},          {"txtNick", "Nick Name"},
    {"smtpSecurity", "Automatic"}, {"pop3Security", "Automatic"}, {"smtpUser", ""},
    {"remember", "unticked"},          {"watchMinutes", "10"},
};

Shown with(Shown fields, const Shown &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it)
        fields[it.key()] = it.value();
    return fields;
}

QString settingsFile()
{
    return RememberedSettings::defaultFilePath();
}

MailSecurityDialog *openMailSecurity(frmChat &window)
{
    window.findChild<QAction *>("mnuMailSecurity")->trigger();
    return window.findChild<MailSecurityDialog *>();
}

QStringList secrets()
{
    return {testSecret("KEYRING_POP3_PASSWORD"), testSecret("KEYRING_SMTP_PASSWORD"), testSecret("MAIL_PASSWORD")};
}

// Every file under folder that holds one of the secrets.
QStringList filesHoldingASecret(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (const QString &secret : secrets()) {
            if (!secret.isEmpty() && bytes.contains(secret.toUtf8()))
                found << file.fileName();
        }
    }
    return found;
}

// ----- The second start, in a process of its own.

// Prints the fields the window came up with, "name=value" a line.
int childShowsFields()
{
    frmChat window;
    const Shown fields = shownFields(window);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        std::printf("%s=%s\n", qPrintable(it.key()), qPrintable(it.value()));
    return 0;
}

// Which of the test passwords a box holds, by its name; never the password.
QByteArray secretName(const QString &text)
{
    if (text.isEmpty())
        return "none";
    for (const char *name : {"MAIL_PASSWORD", "KEYRING_POP3_PASSWORD", "KEYRING_SMTP_PASSWORD"}) {
        if (text == testSecret(QString::fromLatin1(name)))
            return name;
    }
    return "another";
}

// Waits for the kept passwords and says which each box holds.
int childReadsPasswords()
{
    frmChat window;
    QSignalSpy read(&window, &frmChat::rememberedPasswordsRead);
    const bool answered = read.wait(20000);
    FormControls ui(window);
    std::printf("answered=%s\n", answered ? "yes" : "no");
    std::printf("pop3=%s\n", secretName(ui.txtPassword->text()).constData());
    std::printf("smtp=%s\n", secretName(window.mailSecurity().smtpPassword).constData());
    return 0;
}

// No keyring on the bus: the passwords are not remembered, the user is told
// once however often they are asked for, and the keyring box stays off.
int childWithoutKeyring()
{
    frmChat window;
    window.show();
    QStringList boxes;
    QObject::connect(&window, &frmChat::messageShown, &window, [&](QMessageBox *box) {
        boxes << box->text();
        box->done(QMessageBox::Ok);
    });
    QSignalSpy read(&window, &frmChat::rememberedPasswordsRead);
    read.wait(20000);
    FormControls ui(window);
    // Two passwords typed and confirmed: each would be kept.
    QString keyringBox;
    for (const QString &typed : {QStringLiteral("first"), QStringLiteral("typed")}) {
        ui.txtPassword->setText(typed);
        MailSecurityDialog *dialog = openMailSecurity(window);
        auto *keep = dialog->findChild<QCheckBox *>("chkRememberPassword");
        auto *hint = dialog->findChild<QLabel *>("lblKeyring");
        (void)QTest::qWaitFor([&] { return hint->text().startsWith(QStringLiteral("No system keyring")); }, 20000);
        keyringBox = keep->isEnabled() ? "enabled" : "disabled";
        dialog->accept();
        (void)QTest::qWaitFor([&] { return !window.keyringBusy() && !window.findChild<MailSecurityDialog *>(); }, 20000);
    }
    std::printf("keyringBox=%s\n", qPrintable(keyringBox));
    const int told = int(std::count_if(boxes.begin(), boxes.end(),
                                       [](const QString &text) { return text.contains(QStringLiteral("keyring")); }));
    std::printf("told=%d\n", told);
    std::printf("password=%s\n", ui.txtPassword->text() == QStringLiteral("typed") ? "as typed" : "changed");
    return 0;
}

int runChild(const QString &role)
{
    dropSizeHintsWarnings();
    if (role == u"fields")
        return childShowsFields();
    if (role == u"passwords")
        return childReadsPasswords();
    if (role == u"no-keyring")
        return childWithoutKeyring();
    std::printf("unknown role\n");
    return 2;
}

Shown parseFields(const QByteArray &output)
{
    Shown fields;
    for (const QByteArray &line : output.split('\n')) {
        const qsizetype at = line.indexOf('=');
        if (at > 0)
            fields.insert(QString::fromUtf8(line.left(at)), QString::fromUtf8(line.mid(at + 1)));
    }
    return fields;
}

} // namespace

class TestRememberedWindow : public QObject
{
    Q_OBJECT

    PrivateKeyring m_keyring;
    bool m_haveKeyring = false;
    QTemporaryDir m_config; // when there is no keyring to bring its own
    TestCertificates m_certificates;
    TestCertificates m_otherCertificates;

    QProcessEnvironment childEnvironment() const
    {
        return m_haveKeyring ? m_keyring.environment() : QProcessEnvironment::systemEnvironment();
    }

    QByteArray runChild(const QString &role, QProcessEnvironment environment = {})
    {
        if (environment.isEmpty())
            environment = childEnvironment();
        environment.insert(QStringLiteral("TAVRIN_REMEMBER_CHILD"), role);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished();
        }
        return child.readAll();
    }

    // Fills every remembered field with something other than its default,
    // and the subject, the body and a password, which are never kept.
    static void fillEverything(frmChat &window)
    {
        FormControls ui(window);
        ui.txtEmailServer->setText("smtp.example.org:587");
        ui.txtFromEmailAddress->setText("ann@example.org");
        ui.txtToEmailAddress->setText("bob@example.net");
        ui.txtEmailSubject->setText("Not to be kept");
        ui.txtEmailBodyOfMessage->setPlainText("Nor this");
        ui.txtServer->setText("pop.example.org");
        ui.txtPOP3Port->setText("995");
        ui.txtUser->setText("ann");
        ui.txtPassword->setText("typed-password");
        ui.chkLogStatus->setChecked(true);
        ui.txtIP->setText("chat.example.org");
        ui.txtPort->setText("2005");
        ui.txtNick->setText("Ann");
        window.findChild<QAction *>("mnuMailbox")->trigger();
        auto *minutes = window.findChild<QSpinBox *>("spnWatchMinutes");
        minutes->setValue(25);
        delete minutes->window(); // closed before the main window: still kept
        MailSecurityDialog *dialog = openMailSecurity(window);
        dialog->findChild<QComboBox *>("cboSmtpSecurity")->setCurrentText("STARTTLS");
        dialog->findChild<QComboBox *>("cboPop3Security")->setCurrentText("SSL/TLS");
        dialog->findChild<QLineEdit *>("txtSmtpUser")->setText("ann-smtp");
        dialog->accept();
    }

    static void writeFile(const QByteArray &contents)
    {
        QDir().mkpath(QFileInfo(settingsFile()).path());
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

private slots:
    void initTestCase()
    {
        dropSizeHintsWarnings();
        // Never the real ~/.config, whatever runs below.
        if (PrivateKeyring::installed()) {
            QVERIFY2(m_keyring.start(), qPrintable(m_keyring.why()));
            m_keyring.useInThisProcess();
            m_haveKeyring = true;
        } else {
            qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        }
        QVERIFY(settingsFile().startsWith(m_haveKeyring ? m_keyring.configFolder() : m_config.path()));
        QVERIFY2(m_certificates.make(), qPrintable(m_certificates.why()));
        QVERIFY2(m_otherCertificates.make(), qPrintable(m_otherCertificates.why()));
    }

    void init() { QFile::remove(settingsFile()); }

    void fieldsComeBackOnlyWhenTicked_data();
    void fieldsComeBackOnlyWhenTicked();
    void untickingRemovesWhatWasKept();
    void untickingSaysWhenTheFileCannotBeRemoved();
    void badFileGivesTheDefaultsForTheBadFields_data();
    void badFileGivesTheDefaultsForTheBadFields();
    void passwordComesBackFromTheKeyringAndNowhereElse();
    void withoutKeyringThePasswordIsNotKeptAndTheUserToldOnce();
    void keptCertificateDecision();
    // Last: it locks the keyring for good.
    void aLockedKeyringIsSaidAtStart();
};

void TestRememberedWindow::fieldsComeBackOnlyWhenTicked_data()
{
    QTest::addColumn<bool>("tick");
    QTest::addColumn<Shown>("expected");
    QTest::newRow("unticked: a first start again, no file") << false << defaults;
    QTest::newRow("ticked: every field but the subject") << true
        << with(defaults, {{"txtEmailServer", "smtp.example.org:587"}, {"txtFromEmailAddress", "ann@example.org"},
                           {"txtToEmailAddress", "bob@example.net"}, {"txtServer", "pop.example.org"},
                           {"txtPOP3Port", "995"}, {"txtUser", "ann"}, {"chkLogStatus", "ticked"},
                           {"txtIP", "chat.example.org"}, {"txtPort", "2005"}, {"txtNick", "Ann"},
                           {"smtpSecurity", "STARTTLS"}, {"pop3Security", "SSL/TLS"}, {"smtpUser", "ann-smtp"},
                           {"remember", "ticked"}, {"watchMinutes", "25"}});
}

void TestRememberedWindow::fieldsComeBackOnlyWhenTicked()
{
    QFETCH(bool, tick);
    QFETCH(Shown, expected);
    {
        frmChat window;
        window.show();
        fillEverything(window);
        if (tick)
            window.findChild<QAction *>("mnuRememberSettings")->trigger();
        window.close();
    }
    QCOMPARE(QFile::exists(settingsFile()), tick);
    const QByteArray output = runChild(QStringLiteral("fields"));
    QCOMPARE(parseFields(output), expected);
    // Never the subject, the body, a password.
    QFile file(settingsFile());
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray kept = file.readAll();
        for (const char *never : {"Not to be kept", "Nor this", "typed-password"})
            QVERIFY2(!kept.contains(never), never);
    }
}

// A host keeps its role, and the address typed as a guest; unticking takes
// everything away at once, and the next start is a first start.
void TestRememberedWindow::untickingRemovesWhatWasKept()
{
    {
        frmChat window;
        fillEverything(window);
        FormControls(window).optHostGuest_0->click();
        window.findChild<QAction *>("mnuRememberSettings")->trigger();
        window.close();
    }
    {
        frmChat window;
        QCOMPARE(shownFields(window).value("role"), QStringLiteral("host"));
        FormControls(window).optHostGuest_1->click();
        QCOMPARE(FormControls(window).txtIP->text(), QStringLiteral("localhost"));
        auto *remember = window.findChild<QAction *>("mnuRememberSettings");
        QVERIFY(remember->isChecked());
        QVERIFY(remember->statusTip().contains(QStringLiteral("removes everything kept")));
        remember->trigger();
        QVERIFY(!remember->isChecked());
        QVERIFY(!QFile::exists(settingsFile()));
        window.close();
    }
    QVERIFY(!QFile::exists(settingsFile())); // closing writes nothing now
    frmChat window;
    QCOMPARE(shownFields(window), defaults);
}

// The file cannot be removed nor emptied (here: something else took its
// place while the window ran, which root's permissions cannot prevent): the
// user is told, rather than finding the settings back at the next start.
void TestRememberedWindow::untickingSaysWhenTheFileCannotBeRemoved()
{
    writeFile("[General]\nformatVersion=1\nremember=true\n[check]\nuser=ann\n");
    frmChat window;
    QStringList shown;
    QObject::connect(&window, &frmChat::messageShown, &window, [&](QMessageBox *box) {
        shown << box->text();
        box->done(QMessageBox::Ok);
    });
    auto *remember = window.findChild<QAction *>("mnuRememberSettings");
    QVERIFY(remember->isChecked());
    QVERIFY(QFile::remove(settingsFile()));
    QVERIFY(QDir().mkpath(settingsFile() + "/in-the-way"));
    remember->trigger();
    QVERIFY(!remember->isChecked());
    QCOMPARE(shown, QStringList{QStringLiteral("Your settings could not be removed from %1, so they may come back at "
                                               "the next start.")
                                    .arg(settingsFile())});
    window.close();
    QVERIFY(QDir(settingsFile()).removeRecursively());
}

void TestRememberedWindow::badFileGivesTheDefaultsForTheBadFields_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<Shown>("expected");
    const QByteArray head = "[General]\nformatVersion=1\nremember=true\n";
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += char((i * 131 + 7) % 256);
    QTest::newRow("bytes that are no settings file") << garbage << defaults;
    QTest::newRow("from a newer version") << QByteArray("[General]\nformatVersion=2\nremember=true\n[check]\nuser=ann\n")
                                          << defaults;
    QTest::newRow("out of range, each alone")
        << head + "[send]\nsmtpServer=" + QByteArray(10 * 1024 * 1024, 'a') + "\nfromAddress=ann@example.org\n"
                  "[check]\npop3Server=pop.example.org\npop3Port=0\nuser=ann\nshowPortStatus=maybe\n"
                  "[chat]\nrole=admin\nport=70000\nnickName=Ann\nremoteAddress=\"a\\nb\"\n"
                  "[security]\nsmtp=ssl3\npop3=tls\nsmtpUser=ann-smtp\n[mailbox]\nwatchMinutes=500\n"
        << with(defaults, {{"txtFromEmailAddress", "ann@example.org"}, {"txtServer", "pop.example.org"},
                           {"txtUser", "ann"}, {"txtNick", "Ann"}, {"pop3Security", "SSL/TLS"},
                           {"smtpUser", "ann-smtp"}, {"remember", "ticked"}});
}

void TestRememberedWindow::badFileGivesTheDefaultsForTheBadFields()
{
    QFETCH(QByteArray, contents);
    QFETCH(Shown, expected);
    writeFile(contents);
    frmChat window;
    QCOMPARE(shownFields(window), expected);
    // Ticking it again over a file it could not read starts afresh.
    if (expected.value("remember") == u"unticked") {
        window.findChild<QAction *>("mnuRememberSettings")->trigger();
        QVERIFY(RememberedSettings().remembering());
    }
}

// A password is kept only once its server took it: a mistyped one never
// is. The kept one comes back at the next start, is found in no file and in
// no output, and unticking the item removes every entry written, also for
// accounts the fields no longer show.
void TestRememberedWindow::passwordComesBackFromTheKeyringAndNowhereElse()
{
    if (!m_haveKeyring)
        QSKIP("dbus-daemon or gnome-keyring-daemon is not installed");
    SmtpSink sink;
    QVERIFY(sink.start());
    SecureMailServer server(m_certificates, TestCertificates::Good);
    QVERIFY2(server.start(sink.port()), qPrintable(server.why()));
    WindowSettings settings;
    settings.trustedRoots = m_certificates.caCertificates();
    const QString host = SecureMailServer::host();

    // One start: the logins typed, Check Mail and Send pressed, every box
    // answered; the program waits for the keyring as it ends.
    auto start = [&](const QString &pop3Password, const QString &smtpPassword) {
        QStringList shown;
        frmChat window(settings);
        window.show();
        QSignalSpy read(&window, &frmChat::rememberedPasswordsRead);
        FormControls ui(window);
        auto *remember = window.findChild<QAction *>("mnuRememberSettings");
        if (!remember->isChecked()) {
            // The box is offered only while settings are remembered.
            MailSecurityDialog *dialog = openMailSecurity(window);
            [&] { QVERIFY(!dialog->findChild<QCheckBox *>("chkRememberPassword")->isEnabled()); }();
            dialog->reject();
            (void)QTest::qWaitFor([&] { return !window.findChild<MailSecurityDialog *>(); }, 5000);
            remember->trigger();
        } else {
            (void)read.wait(20000);
        }
        MailSecurityDialog *dialog = openMailSecurity(window);
        auto *keep = dialog->findChild<QCheckBox *>("chkRememberPassword");
        [&] { QCOMPARE(keep->text(), QStringLiteral("Remember password in the system keyring")); }();
        (void)QTest::qWaitFor([&] { return keep->isEnabled(); }, 20000);
        keep->setChecked(true);
        dialog->findChild<QLineEdit *>("txtSmtpUser")->setText(SecureMailServer::user());
        dialog->findChild<QLineEdit *>("txtSmtpPassword")->setText(smtpPassword);
        dialog->accept();
        ui.txtServer->setText(QStringLiteral("pop3s://%1:%2").arg(host).arg(server.pop3sPort()));
        ui.txtUser->setText(SecureMailServer::user());
        ui.txtPassword->setText(pop3Password);
        ui.txtEmailServer->setText(QStringLiteral("smtps://%1:%2").arg(host).arg(server.submissionsPort()));
        ui.txtFromEmailAddress->setText("alice@example.org");
        ui.txtToEmailAddress->setText("bob@example.net");
        QObject::connect(&window, &frmChat::messageShown, &window, [&](QMessageBox *box) {
            shown << box->text();
            box->done(QMessageBox::Ok);
        });
        for (QPushButton *button : {ui.cmdCheckEmail, ui.cmdSendMail}) {
            const qsizetype before = shown.size();
            button->click();
            (void)QTest::qWaitFor([&] { return shown.size() > before; }, 20000);
        }
        // Passwords are written as the server takes them; the rest as the
        // window closes.
        window.close();
        (void)QTest::qWaitFor([&] { return !window.keyringBusy(); }, 20000);
        return shown;
    };
    const QString mistyped = testSecret("KEYRING_POP3_PASSWORD");
    const QString alsoMistyped = testSecret("KEYRING_SMTP_PASSWORD");
    QStringList shown = start(mistyped, alsoMistyped);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.first(), QStringLiteral("An error occured getting message from the server."));
    QVERIFY2(shown.last() != QStringLiteral("Mail Sent"), qPrintable(shown.last()));
    QByteArray output = runChild(QStringLiteral("passwords"));
    QCOMPARE(parseFields(output), (Shown{{"answered", "yes"}, {"pop3", "none"}, {"smtp", "none"}}));

    shown = start(SecureMailServer::password(), SecureMailServer::password());
    QCOMPARE(shown.size(), 2);
    QVERIFY2(shown.first().startsWith(QStringLiteral("There are 3 messages on the server.")), qPrintable(shown.first()));
    QCOMPARE(shown.last(), QStringLiteral("Mail Sent"));
    output = runChild(QStringLiteral("passwords"));
    QCOMPARE(parseFields(output),
             (Shown{{"answered", "yes"}, {"pop3", "MAIL_PASSWORD"}, {"smtp", "MAIL_PASSWORD"}}));
    for (const QString &secret : secrets())
        QVERIFY2(!output.contains(secret.toUtf8()), "a password in the second start's output");
    QCOMPARE(filesHoldingASecret(m_keyring.configFolder()), QStringList());
    // The keyring's own files hold it, encrypted: not as text either.
    QCOMPARE(filesHoldingASecret(m_keyring.dataFolder()), QStringList());

    // Other accounts in the fields, then the item unticked: the entries
    // written for the first ones go too.
    {
        frmChat window(settings);
        QSignalSpy read(&window, &frmChat::rememberedPasswordsRead);
        QVERIFY(read.wait(20000));
        FormControls(window).txtUser->setText("someone-else");
        FormControls(window).txtServer->setText("pop.example.org");
        window.findChild<QAction *>("mnuRememberSettings")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!window.keyringBusy(), 20000);
        window.close();
    }
    PasswordKeyring keyring;
    for (const KeyringAccount &account : {KeyringAccount{MailProtocol::Pop3, host, SecureMailServer::user()},
                                          KeyringAccount{MailProtocol::Smtp, host, SecureMailServer::user()}}) {
        QSignalSpy answered(&keyring, &PasswordKeyring::passwordRead);
        keyring.read(account);
        QVERIFY(answered.wait(20000));
        QCOMPARE(answered.first().at(1).value<KeyringResult>().status, KeyringStatus::NotFound);
    }
}

void TestRememberedWindow::withoutKeyringThePasswordIsNotKeptAndTheUserToldOnce()
{
    PrivateKeyring busAlone;
    if (!PrivateKeyring::installed())
        QSKIP("dbus-daemon is not installed");
    QVERIFY2(busAlone.start(false), qPrintable(busAlone.why()));
    QDir().mkpath(busAlone.configFolder() + "/Olvenmark");
    QFile file(busAlone.configFolder() + "/Olvenmark/Tavrin.conf");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General]\nformatVersion=1\nremember=true\n[check]\npop3Server=pop.example.org\nuser=ann\n"
               "[security]\nrememberPasswords=true\n");
    file.close();
    const QByteArray output = runChild(QStringLiteral("no-keyring"), busAlone.environment());
    QCOMPARE(parseFields(output), (Shown{{"keyringBox", "disabled"}, {"told", "1"}, {"password", "as typed"}}));
}

// Trusted with "Remember this decision": the next start checks without a
// question. The same host and port with another certificate: asked again,
// and told it changed.
void TestRememberedWindow::keptCertificateDecision()
{
    SmtpSink sink;
    QVERIFY(sink.start());
    SecureMailServer first(m_certificates, TestCertificates::SelfSigned);
    QVERIFY2(first.start(sink.port()), qPrintable(first.why()));
    QString server = QStringLiteral("pop3s://%1:%2").arg(SecureMailServer::host()).arg(first.pop3sPort());

    // Each start checks (or sends) once and answers what it is shown.
    bool sending = false;
    struct Start
    {
        QStringList texts;
        bool rememberEnabled = false;
        bool rememberTicked = false;
    };
    auto check = [&](bool tickMenu, std::function<void(QMessageBox *)> answerQuestion) {
        Start seen;
        frmChat window;
        window.show();
        FormControls ui(window);
        if (tickMenu)
            window.findChild<QAction *>("mnuRememberSettings")->trigger();
        ui.txtServer->setText(server);
        ui.txtUser->setText(SecureMailServer::user());
        ui.txtPassword->setText(SecureMailServer::password());
        if (sending) {
            ui.txtEmailServer->setText(server);
            ui.txtFromEmailAddress->setText("alice@example.org");
            ui.txtToEmailAddress->setText("bob@example.net");
        }
        bool over = false;
        QObject::connect(&window, &frmChat::messageShown, &window, [&](QMessageBox *box) {
            seen.texts << box->text();
            if (QCheckBox *remember = box->checkBox()) {
                seen.rememberEnabled = remember->isEnabled();
                seen.rememberTicked = remember->isChecked();
                answerQuestion(box);
                return;
            }
            over = true;
            box->done(QMessageBox::Ok);
        });
        (sending ? ui.cmdSendMail : ui.cmdCheckEmail)->click();
        (void)QTest::qWaitFor([&] { return over; }, 20000);
        window.close();
        return seen;
    };
    const QString threeWaiting = QStringLiteral("There are 3 messages on the server. They are");

    // Not remembering: the box is there but cannot be ticked.
    Start start = check(false, [](QMessageBox *box) { box->done(QMessageBox::Cancel); });
    QCOMPARE(start.texts.size(), 2);
    QVERIFY(!start.rememberEnabled);
    QVERIFY(!start.rememberTicked);

    start = check(true, [](QMessageBox *box) {
        box->checkBox()->setChecked(true);
        buttonWithText(box, QStringLiteral("Trust this certificate"))->click();
    });
    QCOMPARE(start.texts.size(), 2);
    QVERIFY(start.rememberEnabled);
    QVERIFY(!start.rememberTicked); // unticked until the user ticks it
    QVERIFY(!start.texts.first().contains(QStringLiteral("CHANGED")));
    QVERIFY2(start.texts.last().startsWith(threeWaiting), qPrintable(start.texts.last()));

    // The next start: no question.
    start = check(false, [](QMessageBox *box) { box->done(QMessageBox::Cancel); });
    QCOMPARE(start.texts.size(), 1);
    QVERIFY2(start.texts.first().startsWith(threeWaiting), qPrintable(start.texts.first()));
    // The same certificate on the same host's other port (STLS): a decision
    // is for its port only.
    const QString kept = std::exchange(server, QStringLiteral("%1:%2").arg(SecureMailServer::host()).arg(first.pop3Port()));
    start = check(false, [](QMessageBox *box) { box->done(QMessageBox::Cancel); });
    QCOMPARE(start.texts.size(), 2);
    QVERIFY(start.texts.first().startsWith(QStringLiteral("The server 127.0.0.2 presented a certificate")));
    server = kept;
    {
        frmChat window;
        MailSecurityDialog *dialog = openMailSecurity(window);
        auto *list = dialog->findChild<QListWidget *>("lstCertificateExceptions");
        QCOMPARE(list->count(), 1);
        QVERIFY(list->item(0)->text().contains(QStringLiteral("127.0.0.2 port %1").arg(first.pop3sPort())));
        const QString fingerprint =
            fingerprintText(m_certificates.certificate(TestCertificates::SelfSigned).digest(QCryptographicHash::Sha256));
        QCOMPARE(list->item(0)->toolTip(), fingerprint);
        QVERIFY(list->item(0)->text().remove(QRegularExpression("\\s")).contains(fingerprint));
        dialog->reject();
    }

    // The same server with another certificate.
    first.stop();
    SecureMailServer second(m_otherCertificates, TestCertificates::SelfSigned);
    second.takePortsOf(first);
    QVERIFY2(second.start(sink.port()), qPrintable(second.why()));
    start = check(false, [](QMessageBox *box) { box->done(QMessageBox::Cancel); });
    QCOMPARE(start.texts.size(), 2);
    QVERIFY2(start.texts.first().startsWith(QStringLiteral("WARNING: the certificate of 127.0.0.2 (port %1) has CHANGED "
                                                           "since you trusted it.")
                                                .arg(first.pop3sPort())),
             qPrintable(start.texts.first()));
    QVERIFY(start.rememberEnabled);
    QVERIFY(!start.rememberTicked);
    QCOMPARE(start.texts.last(), QStringLiteral("An error occured getting message from the server."));

    // Removed in Mail Security: the first certificate is a stranger again.
    {
        frmChat window;
        MailSecurityDialog *dialog = openMailSecurity(window);
        auto *list = dialog->findChild<QListWidget *>("lstCertificateExceptions");
        list->setCurrentRow(0);
        dialog->findChild<QPushButton *>("cmdRemoveException")->click();
        QVERIFY(RememberedSettings().certificateExceptions().isEmpty());
        QVERIFY(!dialog->findChild<QPushButton *>("cmdRemoveException")->isEnabled());
        dialog->reject();
    }
    start = check(false, [](QMessageBox *box) { box->done(QMessageBox::Cancel); });
    QCOMPARE(start.texts.size(), 2);
    QVERIFY(!start.texts.first().contains(QStringLiteral("CHANGED")));

    // Sending asks the same way, and a kept decision spares the next send
    // its question.
    sending = true;
    server = QStringLiteral("smtps://%1:%2").arg(SecureMailServer::host()).arg(second.submissionsPort());
    start = check(false, [](QMessageBox *box) {
        box->checkBox()->setChecked(true);
        buttonWithText(box, QStringLiteral("Trust this certificate"))->click();
    });
    QCOMPARE(start.texts.size(), 2);
    QVERIFY(start.rememberEnabled);
    QCOMPARE(start.texts.last(), QStringLiteral("Mail Sent"));
    start = check(false, [](QMessageBox *box) { box->done(QMessageBox::Cancel); });
    QCOMPARE(start.texts, QStringList{QStringLiteral("Mail Sent")});
    QCOMPARE(sink.waitForDumps(2).size(), 2);
}

// The password was kept, then the desktop locked the keyring: the next start
// says so (rather than showing an empty box without a word) and asks the
// keyring to unlock. No prompt can be shown here, so it stays locked.
void TestRememberedWindow::aLockedKeyringIsSaidAtStart()
{
    if (!m_haveKeyring)
        QSKIP("dbus-daemon or gnome-keyring-daemon is not installed");
    writeFile("[General]\nformatVersion=1\nremember=true\n[check]\npop3Server=pop.example.org\nuser=carol\n"
              "[security]\nrememberPasswords=true\n");
    {
        PasswordKeyring keyring;
        QSignalSpy stored(&keyring, &PasswordKeyring::passwordStored);
        keyring.store({MailProtocol::Pop3, QStringLiteral("pop.example.org"), QStringLiteral("carol")},
                      testSecret("KEYRING_POP3_PASSWORD"));
        QVERIFY(stored.wait(20000));
        QVERIFY(stored.first().at(1).value<KeyringResult>().ok());
    }
    QVERIFY(m_keyring.lockDefaultCollection());
    QStringList shown;
    frmChat window;
    QObject::connect(&window, &frmChat::messageShown, &window, [&](QMessageBox *box) {
        shown << box->text();
        box->done(QMessageBox::Ok);
    });
    QSignalSpy read(&window, &frmChat::rememberedPasswordsRead);
    QVERIFY(read.wait(20000));
    QCOMPARE(shown, QStringList{QStringLiteral("The system keyring is locked, so your remembered password could not "
                                               "be filled in. Unlock the keyring when your desktop asks for its "
                                               "password, and it is filled in then.")});
    QVERIFY(FormControls(window).txtPassword->text().isEmpty());
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString role = qEnvironmentVariable("TAVRIN_REMEMBER_CHILD");
    if (!role.isEmpty())
        return runChild(role);
    TestRememberedWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_remembered_window.moc"
