/*
 * Carries the form's fields and the mail passwords between the window, a settings file and the
 * system keyring. apply() fills the form from the file and starts the password reads, save()
 * writes the fields back, and menuTriggered() and setKeepsPasswords() switch the remembering on
 * and off. A password is sent to the keyring only after loginAccepted() has noted its digest.
 * Keyring answers arrive through signals, and m_keyringReads and m_keyringWrites count those still
 * awaited.
 */
#include "RememberController.h"

#include "MessageBoxes.h"
#include "Remembering.h"
#include "WindowSettings.h"
#include "remembered/PasswordKeyring.h"
#include "net/Port.h"
#include "net/ServerAddress.h"

#include <QAction>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QRadioButton>

namespace {

QString unusableKeyringText(KeyringStatus status)
{
    switch (status) {
    case KeyringStatus::Locked:
        return QStringLiteral("The system keyring is locked, so your password is not remembered. Unlock the "
                              "keyring and tick the box in File > Mail Security again to keep it.");
    case KeyringStatus::Refused:
        return QStringLiteral("The system keyring refused to keep your password, so it is not remembered.");
    default:
        return QStringLiteral("No system keyring could be reached, so your password is not remembered.");
    }
}

// Passwords are compared by digest, so the maps of kept and accepted passwords hold none in clear
// text.
QByteArray passwordDigest(const QString &password)
{
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256);
}

// An address that does not parse gives an empty host, which the callers take as no account.
QString hostOf(const QString &server, MailProtocol protocol)
{
    const ServerAddress address = parseServerAddress(server, protocol);
    return address.ok() ? address.host : QString();
}

} // namespace

RememberController::RememberController(const RememberControls &controls, const WindowSettings &settings,
                                       MailSecurity &security, MessageBoxes &boxes, QObject *parent)
    : QObject(parent)
    , m_ui(controls)
    , m_security(security)
    , m_boxes(boxes)
{
    const QString path =
        settings.rememberedFile.isEmpty() ? RememberedSettings::defaultFilePath() : settings.rememberedFile;
    m_remembering = new Remembering(path, this);
}

RememberController::~RememberController() = default;

RememberedFields RememberController::currentFields() const
{
    // Starts from the last known fields, so that whatever the form cannot supply keeps its value:
    // rememberPasswords, a port whose box does not parse, and the remote address while hosting.
    RememberedFields fields = m_fields;
    fields.smtpServer = m_ui.smtpServer->text();
    fields.fromAddress = m_ui.fromAddress->text();
    fields.toAddress = m_ui.toAddress->text();
    fields.pop3Server = m_ui.pop3Server->text();
    if (const auto port = parsePort(m_ui.pop3Port->text()))
        fields.pop3Port = *port;
    fields.pop3User = m_ui.pop3User->text();
    fields.showPortStatus = m_ui.logStatus->isChecked();
    fields.chatRole = m_ui.hostGuest[0]->isChecked() ? ChatRole::Host : ChatRole::Guest;
    // While hosting the box shows this machine's address, not the one typed.
    if (fields.chatRole == ChatRole::Guest)
        fields.remoteAddress = m_ui.chatAddress->text();
    if (const auto port = parsePort(m_ui.chatPort->text()))
        fields.chatPort = *port;
    fields.nickName = m_ui.nick->text();
    fields.smtpSecurity = m_security.smtp;
    fields.pop3Security = m_security.pop3;
    fields.smtpUser = m_security.smtpUser;
    fields.watchMinutes = m_watchMinutes;
    return fields;
}

void RememberController::apply(const std::function<void()> &hostChosen)
{
    // What the form shows now is what a first start shows: the defaults for
    // every field the file does not hold in a usable form.
    m_fields = currentFields();
    if (!m_remembering->active())
        return;
    m_ui.menuItem->setChecked(true);
    const RememberedFields fields = m_remembering->file().load(m_fields);
    m_fields = fields;
    m_ui.smtpServer->setText(fields.smtpServer);
    m_ui.fromAddress->setText(fields.fromAddress);
    m_ui.toAddress->setText(fields.toAddress);
    m_ui.pop3Server->setText(fields.pop3Server);
    m_ui.pop3Port->setText(QString::number(fields.pop3Port));
    m_ui.pop3User->setText(fields.pop3User);
    m_ui.logStatus->setChecked(fields.showPortStatus);
    // Filled in before hostChosen() runs, because the box shows this machine's address while
    // hosting and the remembered one must not replace it.
    m_ui.chatAddress->setText(fields.remoteAddress);
    if (fields.chatRole == ChatRole::Host) {
        m_ui.hostGuest[0]->setChecked(true);
        hostChosen();
    }
    m_ui.chatPort->setText(QString::number(fields.chatPort));
    m_ui.nick->setText(fields.nickName);
    m_security.smtp = fields.smtpSecurity;
    m_security.pop3 = fields.pop3Security;
    m_security.smtpUser = fields.smtpUser;
    m_watchMinutes = fields.watchMinutes;
    // Comes last because passwordAccounts() takes the servers and users from the form and from
    // m_security, which must hold the loaded values by then.
    if (fields.rememberPasswords)
        readPasswords();
}

void RememberController::save()
{
    if (!m_remembering->active())
        return;
    m_fields = currentFields();
    m_remembering->file().save(m_fields);
}

void RememberController::setKeepsPasswords(bool keep)
{
    if (!m_remembering->active())
        return;
    const bool wasKeeping = m_fields.rememberPasswords;
    m_fields.rememberPasswords = keep;
    // Only a change from on to off removes the passwords; switching off what was already off
    // leaves the keyring alone.
    if (wasKeeping && !keep)
        removePasswords();
    save();
    // Returns at once when keep is false. When it is true, a password accepted by a login earlier
    // in this run is stored now, without waiting for the next login.
    storePasswords();
}

void RememberController::menuTriggered(bool remember)
{
    if (remember) {
        RememberedFields fields = currentFields();
        // Ticking the menu item keeps the fields only; passwords are kept once
        // setKeepsPasswords(true) is called.
        fields.rememberPasswords = false;
        // m_fields and the active state change only after the file was written, so a failure
        // leaves both as they were.
        if (!m_remembering->file().startRemembering(fields)) {
            m_ui.menuItem->setChecked(false);
            m_boxes.show(QStringLiteral("Your settings could not be saved in %1.").arg(m_remembering->file().filePath()),
                         QMessageBox::Warning);
            return;
        }
        m_fields = fields;
        m_remembering->setActive(true);
        return;
    }
    // Everything kept goes: the passwords (every one ever written, whatever
    // the fields hold now) and the file's contents.
    if (m_fields.rememberPasswords || !m_remembering->file().keyringEntries().isEmpty())
        removePasswords();
    m_fields.rememberPasswords = false;
    m_remembering->setActive(false);
    // The file is emptied after removePasswords(), which reads from it the list of keyring entries
    // to remove.
    if (!m_remembering->file().forget())
        m_boxes.show(QStringLiteral("Your settings could not be removed from %1, so they may come back at the next "
                                    "start.")
                         .arg(m_remembering->file().filePath()),
                     QMessageBox::Warning);
}

// Every use of the keyring goes through here, so it is made on first need and its signals are
// connected exactly once. A second set of connections would count each answer twice.
PasswordKeyring &RememberController::keyring()
{
    // Asked before the call below, which makes the keyring.
    const bool first = !m_remembering->keyringMade();
    PasswordKeyring &keyring = m_remembering->keyring();
    if (first) {
        // The user is told once (the keyring object says so only once).
        connect(&keyring, &PasswordKeyring::keyringUnusable, this, [this](KeyringStatus status) {
            // A locked keyring met while reading the kept passwords is said
            // by the read, which asks for it to be unlocked.
            if (status == KeyringStatus::Locked && m_keyringReads > 0)
                return;
            m_boxes.show(unusableKeyringText(status), QMessageBox::Information);
        });
        // The reads that met the locked keyring are over by now, so all the accounts are read
        // afresh.
        connect(&keyring, &PasswordKeyring::unlocked, this, [this](bool done) {
            if (done)
                readPasswords();
        });
        // Each store or removal adds one to the count and each answer takes one off, so
        // keyringIdle() comes with the last answer. Two removals under way count 2, 1, 0, and the
        // signal is sent at 0.
        auto written = [this] {
            if (--m_keyringWrites == 0)
                emit keyringIdle();
        };
        connect(&keyring, &PasswordKeyring::passwordStored, this, written);
        connect(&keyring, &PasswordKeyring::passwordRemoved, this, written);
        connect(&keyring, &PasswordKeyring::passwordRead, this,
                [this](const KeyringAccount &account, const KeyringResult &result, const QString &password) {
                    const QString key = PasswordKeyring::keyFor(account);
                    // Put back only into a box the user has not filled in
                    // meanwhile, and only for the account it was kept for.
                    if (result.ok() && !password.isEmpty() && passwordAccounts().contains(account)) {
                        if (account.protocol == MailProtocol::Pop3 && m_ui.pop3Password->text().isEmpty()) {
                            m_ui.pop3Password->setText(password);
                            // Noting the digest keeps storePasswords() from writing back the
                            // password that was just read.
                            m_keptPasswords.insert(key, passwordDigest(password));
                        } else if (account.protocol == MailProtocol::Smtp && m_security.smtpPassword.isEmpty()) {
                            m_security.smtpPassword = password;
                            m_keptPasswords.insert(key, passwordDigest(password));
                        }
                    }
                    // Two accounts read from one locked keyring both answer Locked; the flag makes
                    // that one message and one unlock request.
                    if (result.status == KeyringStatus::Locked && !m_askedToUnlock) {
                        m_askedToUnlock = true;
                        m_boxes.show(QStringLiteral("The system keyring is locked, so your remembered password "
                                                    "could not be filled in. Unlock the keyring when your desktop "
                                                    "asks for its password, and it is filled in then."),
                                     QMessageBox::Information);
                        m_remembering->keyring().unlock();
                    }
                    // Counts failed reads as well, so passwordsRead() means that every answer is
                    // in, not that a password was filled in. After an unlock the second round of
                    // reads ends with the signal again.
                    if (--m_keyringReads == 0)
                        emit passwordsRead();
                });
    }
    return keyring;
}

// The accounts whose passwords are kept: the Check Email login, and the SMTP
// login of Mail Security when one is given (an empty one uses the Check
// Email login). Keyed by the server's host, so a port change keeps it.
QList<KeyringAccount> RememberController::passwordAccounts() const
{
    QList<KeyringAccount> accounts;
    const QString pop3Host = hostOf(m_ui.pop3Server->text(), MailProtocol::Pop3);
    if (!pop3Host.isEmpty() && !m_ui.pop3User->text().isEmpty())
        accounts.append({MailProtocol::Pop3, pop3Host, m_ui.pop3User->text()});
    const QString smtpHost = hostOf(m_ui.smtpServer->text(), MailProtocol::Smtp);
    // An account needs both a host and a user, so a half-filled login is neither read nor stored.
    if (!smtpHost.isEmpty() && !m_security.smtpUser.isEmpty())
        accounts.append({MailProtocol::Smtp, smtpHost, m_security.smtpUser});
    return accounts;
}

void RememberController::readPasswords()
{
    const QList<KeyringAccount> accounts = passwordAccounts();
    if (accounts.isEmpty()) {
        // Sent even with nothing to read, so that a listener is not left waiting. It is emitted
        // before this method returns, so a listener has to be connected before apply() is called.
        emit passwordsRead();
        return;
    }
    PasswordKeyring &kept = keyring();
    // The full number is added before the first read, so that an early answer cannot bring the
    // count to zero while other reads are still to be sent.
    m_keyringReads += int(accounts.size());
    for (const KeyringAccount &account : accounts)
        kept.read(account);
}

void RememberController::storePasswords()
{
    if (!m_remembering->active() || !m_fields.rememberPasswords)
        return;
    for (const KeyringAccount &account : passwordAccounts()) {
        const QString password =
            account.protocol == MailProtocol::Pop3 ? m_ui.pop3Password->text() : m_security.smtpPassword;
        // An empty box is a password not typed yet, not one to forget.
        const QString key = PasswordKeyring::keyFor(account);
        const QByteArray digest = passwordDigest(password);
        // Skips a password that is already kept and one that no login has accepted for this
        // account. If "abc" was accepted and the box now says "abd", the digests differ and
        // nothing is written until a login with "abd" succeeds.
        if (password.isEmpty() || m_keptPasswords.value(key) == digest || m_acceptedPasswords.value(key) != digest)
            continue;
        // Noted without waiting for the keyring's answer, so a second call in the meantime does
        // not send the same password again.
        m_keptPasswords.insert(key, digest);
        // The key is listed before the password is sent, so an entry in the keyring can be found
        // again even if the program ends in between.
        noteKeyringEntry(key);
        ++m_keyringWrites;
        keyring().store(account, password);
    }
}

// The digest is noted even while passwords are not being kept, which lets setKeepsPasswords()
// store them later. What gets stored is the password in the form, and only if it still matches the
// accepted one.
void RememberController::loginAccepted(MailProtocol protocol, const QString &server, const QString &user,
                                       const QString &password)
{
    const QString host = hostOf(server, protocol);
    if (host.isEmpty() || user.isEmpty() || password.isEmpty())
        return;
    m_acceptedPasswords.insert(PasswordKeyring::keyFor({protocol, host, user}), passwordDigest(password));
    storePasswords();
}

// Every entry written is listed in the settings file (keys only), so that
// unticking finds those of accounts the fields no longer show.
void RememberController::noteKeyringEntry(const QString &key)
{
    QStringList entries = m_remembering->file().keyringEntries();
    if (entries.contains(key))
        return;
    entries.append(key);
    m_remembering->file().setKeyringEntries(entries);
}

void RememberController::removePasswords()
{
    // Joins the accounts the form shows now with those listed in the file, so entries written for
    // earlier servers or users go too.
    QList<KeyringAccount> accounts = passwordAccounts();
    for (const QString &key : m_remembering->file().keyringEntries()) {
        const std::optional<KeyringAccount> account = PasswordKeyring::accountOfKey(key);
        // A key that cannot be turned back into an account is passed over, and an account found
        // both ways is removed once.
        if (account && !accounts.contains(*account))
            accounts.append(*account);
    }
    for (const KeyringAccount &account : std::as_const(accounts)) {
        ++m_keyringWrites;
        keyring().remove(account);
    }
    m_remembering->file().setKeyringEntries({});
    // Forgetting the kept digests lets the same password be stored again if keeping is switched
    // back on. The accepted digests stay, so that needs no new login.
    m_keptPasswords.clear();
}
