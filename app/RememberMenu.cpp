// File > Remember My Settings: the form's fields, the Mail Security choices
// and the Mailbox window's minutes come back at the next start while it is
// ticked; the passwords too, from the system keyring, when Mail Security's
// "Remember password in the system keyring" is ticked. Saved when the window
// closes and when the item is ticked. Unticked (the default) nothing is
// read or written and the keyring is never spoken to.

#include "frmChat.h"

#include "MessageBoxes.h"
#include "Remembering.h"
#include "WindowSettings.h"
#include "net/Port.h"
#include "net/ServerAddress.h"
#include "remembered/PasswordKeyring.h"

#include <QCryptographicHash>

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

QByteArray passwordDigest(const QString &password)
{
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256);
}

QString hostOf(const QString &server, MailProtocol protocol)
{
    const ServerAddress address = parseServerAddress(server, protocol);
    return address.ok() ? address.host : QString();
}

} // namespace

void frmChat::wireRemember()
{
    const QString path = m_settings.rememberedFile.isEmpty() ? RememberedSettings::defaultFilePath()
                                                              : m_settings.rememberedFile;
    m_remembering = new Remembering(path, this);
    // triggered, not toggled: setting the tick at start must not save.
    connect(mnuRememberSettings, &QAction::triggered, this, &frmChat::mnuRememberSettings_Click);
}

RememberedFields frmChat::currentFields() const
{
    RememberedFields fields = m_rememberedFields;
    fields.smtpServer = txtEmailServer->text();
    fields.fromAddress = txtFromEmailAddress->text();
    fields.toAddress = txtToEmailAddress->text();
    fields.pop3Server = txtServer->text();
    if (const auto port = parsePort(txtPOP3Port->text()))
        fields.pop3Port = *port;
    fields.pop3User = txtUser->text();
    fields.showPortStatus = chkLogStatus->isChecked();
    fields.chatRole = optHostGuest[0]->isChecked() ? ChatRole::Host : ChatRole::Guest;
    // While hosting the box shows this machine's address, not the one typed.
    if (fields.chatRole == ChatRole::Guest)
        fields.remoteAddress = txtIP->text();
    if (const auto port = parsePort(txtPort->text()))
        fields.chatPort = *port;
    fields.nickName = txtNick->text();
    fields.smtpSecurity = m_security.smtp;
    fields.pop3Security = m_security.pop3;
    fields.smtpUser = m_security.smtpUser;
    fields.watchMinutes = m_watchMinutes;
    return fields;
}

void frmChat::applyRemembered()
{
    // What the form shows now is what a first start shows: the defaults for
    // every field the file does not hold in a usable form.
    m_rememberedFields = currentFields();
    if (!m_remembering->active())
        return;
    mnuRememberSettings->setChecked(true);
    const RememberedFields fields = m_remembering->file().load(m_rememberedFields);
    m_rememberedFields = fields;
    txtEmailServer->setText(fields.smtpServer);
    txtFromEmailAddress->setText(fields.fromAddress);
    txtToEmailAddress->setText(fields.toAddress);
    txtServer->setText(fields.pop3Server);
    txtPOP3Port->setText(QString::number(fields.pop3Port));
    txtUser->setText(fields.pop3User);
    chkLogStatus->setChecked(fields.showPortStatus);
    txtIP->setText(fields.remoteAddress);
    if (fields.chatRole == ChatRole::Host) {
        optHostGuest[0]->setChecked(true);
        optHostGuest_Click(0);
    }
    txtPort->setText(QString::number(fields.chatPort));
    txtNick->setText(fields.nickName);
    m_security.smtp = fields.smtpSecurity;
    m_security.pop3 = fields.pop3Security;
    m_security.smtpUser = fields.smtpUser;
    m_watchMinutes = fields.watchMinutes;
    if (fields.rememberPasswords)
        readRememberedPasswords();
}

void frmChat::saveRemembered()
{
    if (!m_remembering->active())
        return;
    m_rememberedFields = currentFields();
    m_remembering->file().save(m_rememberedFields);
}

void frmChat::mnuRememberSettings_Click(bool remember)
{
    if (remember) {
        RememberedFields fields = currentFields();
        fields.rememberPasswords = false;
        if (!m_remembering->file().startRemembering(fields)) {
            mnuRememberSettings->setChecked(false);
            showMessage(QStringLiteral("Your settings could not be saved in %1.").arg(m_remembering->file().filePath()),
                        QMessageBox::Warning);
            return;
        }
        m_rememberedFields = fields;
        m_remembering->setActive(true);
        return;
    }
    // Everything kept goes: the file's contents and the passwords.
    if (m_rememberedFields.rememberPasswords)
        removeRememberedPasswords();
    m_rememberedFields.rememberPasswords = false;
    m_remembering->file().forget();
    m_remembering->setActive(false);
}

PasswordKeyring &frmChat::passwordKeyring()
{
    const bool first = !m_remembering->keyringMade();
    PasswordKeyring &keyring = m_remembering->keyring();
    if (first) {
        // The user is told once (the keyring object says so only once).
        connect(&keyring, &PasswordKeyring::keyringUnusable, this,
                [this](KeyringStatus status) { showMessage(unusableKeyringText(status), QMessageBox::Information); });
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
                        if (account.protocol == MailProtocol::Pop3 && txtPassword->text().isEmpty()) {
                            txtPassword->setText(password);
                            m_keptPasswords.insert(key, passwordDigest(password));
                        } else if (account.protocol == MailProtocol::Smtp && m_security.smtpPassword.isEmpty()) {
                            m_security.smtpPassword = password;
                            m_keptPasswords.insert(key, passwordDigest(password));
                        }
                    }
                    if (--m_keyringReads == 0)
                        emit rememberedPasswordsRead();
                });
    }
    return keyring;
}

// The accounts whose passwords are kept: the Check Email login, and the SMTP
// login of Mail Security when one is given (an empty one uses the Check
// Email login). Keyed by the server's host, so a port change keeps it.
QList<KeyringAccount> frmChat::passwordAccounts() const
{
    QList<KeyringAccount> accounts;
    const QString pop3Host = hostOf(txtServer->text(), MailProtocol::Pop3);
    if (!pop3Host.isEmpty() && !txtUser->text().isEmpty())
        accounts.append({MailProtocol::Pop3, pop3Host, txtUser->text()});
    const QString smtpHost = hostOf(txtEmailServer->text(), MailProtocol::Smtp);
    if (!smtpHost.isEmpty() && !m_security.smtpUser.isEmpty())
        accounts.append({MailProtocol::Smtp, smtpHost, m_security.smtpUser});
    return accounts;
}

void frmChat::readRememberedPasswords()
{
    const QList<KeyringAccount> accounts = passwordAccounts();
    if (accounts.isEmpty()) {
        emit rememberedPasswordsRead();
        return;
    }
    PasswordKeyring &keyring = passwordKeyring();
    m_keyringReads += int(accounts.size());
    for (const KeyringAccount &account : accounts)
        keyring.read(account);
}

void frmChat::storeRememberedPasswords()
{
    if (!m_remembering->active() || !m_rememberedFields.rememberPasswords)
        return;
    for (const KeyringAccount &account : passwordAccounts()) {
        const QString password =
            account.protocol == MailProtocol::Pop3 ? txtPassword->text() : m_security.smtpPassword;
        // An empty box is a password not typed yet, not one to forget.
        const QString key = PasswordKeyring::keyFor(account);
        if (password.isEmpty() || m_keptPasswords.value(key) == passwordDigest(password))
            continue;
        m_keptPasswords.insert(key, passwordDigest(password));
        ++m_keyringWrites;
        passwordKeyring().store(account, password);
    }
}

void frmChat::removeRememberedPasswords()
{
    for (const KeyringAccount &account : passwordAccounts()) {
        ++m_keyringWrites;
        passwordKeyring().remove(account);
    }
    m_keptPasswords.clear();
}
