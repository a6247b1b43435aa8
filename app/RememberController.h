#pragma once

// File > Remember My Settings: the form's fields, the Mail Security choices
// and the Mailbox window's minutes come back at the next start while it is
// ticked; the passwords too, from the system keyring, when Mail Security's
// "Remember password in the system keyring" is ticked. Saved when the window
// closes and when the item is ticked. Unticked (the default) nothing is
// read or written and the keyring is never spoken to.
//
// It reads and fills the form's fields, and the window's Mail Security
// choice (shared with the mail controllers, which also read the certificate
// decisions kept, through remembering()).

#include "net/MailSecurity.h"
#include "net/ServerAddress.h"
#include "remembered/RememberedSettings.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include <array>
#include <functional>

class MessageBoxes;
class PasswordKeyring;
class QAction;
class QCheckBox;
class QLineEdit;
class QRadioButton;
class Remembering;
struct KeyringAccount;
struct WindowSettings;

// The form's fields that are kept, and the menu item.
struct RememberControls
{
    QAction *menuItem = nullptr; // File > Remember My Settings
    QLineEdit *smtpServer = nullptr;
    QLineEdit *fromAddress = nullptr;
    QLineEdit *toAddress = nullptr;
    QLineEdit *pop3Server = nullptr;
    QLineEdit *pop3Port = nullptr;
    QLineEdit *pop3User = nullptr;
    QLineEdit *pop3Password = nullptr;
    QCheckBox *logStatus = nullptr;
    std::array<QRadioButton *, 2> hostGuest = {}; // 0: HOST, 1: GUEST
    QLineEdit *chatAddress = nullptr;
    QLineEdit *chatPort = nullptr;
    QLineEdit *nick = nullptr;
};

class RememberController : public QObject
{
    Q_OBJECT

public:
    RememberController(const RememberControls &controls, const WindowSettings &settings, MailSecurity &security,
                       MessageBoxes &boxes, QObject *parent = nullptr);
    ~RememberController() override;

    Remembering &remembering() { return *m_remembering; }

    // At start, once the form shows its defaults: what was kept goes into
    // it; hostChosen is called when HOST comes back, so the window arranges
    // itself as when HOST is clicked. Kept passwords are asked of the
    // keyring (passwordsRead follows).
    void apply(const std::function<void()> &hostChosen);
    // The menu item ticked or unticked.
    void menuTriggered(bool remember);
    // The form as it is now, into the file (while remembering).
    void save();
    // Passwords the servers took since they were last kept, into the
    // keyring (while keeping them). A password no server has taken yet (a
    // typo, a guess) is never kept.
    void storePasswords();
    // The server took this login (a check or a send got past it): its
    // password is kept now, while passwords are kept. server: as the user
    // typed it.
    void loginAccepted(MailProtocol protocol, const QString &server, const QString &user, const QString &password);

    // Mail Security's "Remember password in the system keyring".
    bool keepsPasswords() const { return m_fields.rememberPasswords; }
    // Mail Security accepted while remembering: keeps or forgets the
    // passwords, and saves.
    void setKeepsPasswords(bool keep);

    // The keyring, made on first use.
    PasswordKeyring &keyring();
    bool keyringBusy() const { return m_keyringWrites > 0; }

    // The Mailbox window's watch, in minutes.
    int watchMinutes() const { return m_watchMinutes; }
    void setWatchMinutes(int minutes) { m_watchMinutes = minutes; }

signals:
    // The remembered passwords asked for at start have been answered.
    void passwordsRead();
    // The last password handed to the keyring has been written (or refused).
    void keyringIdle();

private:
    RememberedFields currentFields() const;
    QList<KeyringAccount> passwordAccounts() const;
    void readPasswords();
    void removePasswords();
    void noteKeyringEntry(const QString &key);

    RememberControls m_ui;
    MailSecurity &m_security;
    MessageBoxes &m_boxes;
    Remembering *m_remembering = nullptr;
    // The remembered fields as last loaded or saved: what the form cannot
    // show (the guest's address while hosting) is kept from here.
    RememberedFields m_fields;
    int m_watchMinutes = 10;
    // Digests of the passwords last kept or read, by account, so the keyring
    // is written only when one changed; never the passwords themselves.
    QHash<QString, QByteArray> m_keptPasswords;
    // Digests of the passwords a server took this run, by account.
    QHash<QString, QByteArray> m_acceptedPasswords;
    int m_keyringWrites = 0;
    int m_keyringReads = 0;
    bool m_askedToUnlock = false;
};
