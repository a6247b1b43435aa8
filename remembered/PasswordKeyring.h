#pragma once

// The POP3 and SMTP passwords a user asked Tavrin to remember, kept in the
// desktop's keyring (the Secret Service, through QtKeychain) and nowhere
// else: never in the settings file, a log or a command line. Each is kept
// under the protocol, the server's host name and the user name.
//
// Every request answers later with a signal; nothing blocks. What the
// keyring says is reported as a fact: not reachable (no Secret Service on
// the session bus, or no library to speak to it), locked, refused, not
// found. The window tells the user once, from keyringUnusable(), and goes
// on without the password.

#include "net/ServerAddress.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace QKeychain {
class Job;
}

enum class KeyringStatus {
    Ok,          // done; for a read, the password came back
    NotFound,    // no password is kept for that account
    Unreachable, // no keyring to talk to
    Locked,      // the keyring is locked and was not unlocked
    Refused,     // the keyring, or the user at its prompt, said no
    Failed,      // anything else: the detail says what
};

struct KeyringAccount
{
    MailProtocol protocol = MailProtocol::Pop3;
    QString host; // the server's host name or address, without the port
    QString user;

    bool operator==(const KeyringAccount &) const = default;
};

struct KeyringResult
{
    KeyringStatus status = KeyringStatus::Ok;
    QString detail; // the keyring's own words, for a log; never a password

    bool ok() const { return status == KeyringStatus::Ok; }
};

class QDBusVariant;

// The Secret Service's answer to an unlock prompt (a D-Bus signal, which
// reaches only a slot by name).
class PromptAnswer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    void completed(bool dismissed, const QDBusVariant &result);

signals:
    void answered(bool dismissed);

private:
    bool m_told = false;
};

class PasswordKeyring : public QObject
{
    Q_OBJECT

public:
    // The keyring's service name for Tavrin's entries.
    static constexpr auto service = "Tavrin";

    explicit PasswordKeyring(QObject *parent = nullptr);

    // Whether a keyring can be used now: Ok, Locked (a desktop asks for its
    // password when it is used) or Unreachable. Answers availabilityChecked.
    void checkAvailability();

    // Answers passwordStored. An empty password is not kept (a login never
    // sends one): asking to store it removes the entry instead.
    void store(const KeyringAccount &account, const QString &password);
    // Answers passwordRead.
    void read(const KeyringAccount &account);
    // Answers passwordRemoved; a password that was not there is Ok.
    void remove(const KeyringAccount &account);
    // Asks the Secret Service to unlock the keyring Tavrin's entries are
    // in: the desktop shows its own prompt for the keyring's password.
    // Answers unlocked (false: dismissed, or no prompt could be shown).
    void unlock();

    // The entry's key: "pop3://USER@HOST", the user percent-encoded and the
    // host in lower case, so that two accounts never share an entry.
    static QString keyFor(const KeyringAccount &account);
    // The account back from its key; nothing for a key this build did not
    // make.
    static std::optional<KeyringAccount> accountOfKey(const QString &key);

signals:
    void availabilityChecked(KeyringStatus status);
    void passwordStored(const KeyringAccount &account, const KeyringResult &result);
    void passwordRead(const KeyringAccount &account, const KeyringResult &result, const QString &password);
    void passwordRemoved(const KeyringAccount &account, const KeyringResult &result);
    // The first time, in this object's life, that the keyring turns out
    // unreachable, locked or refusing: the moment to tell the user, once.
    void keyringUnusable(KeyringStatus status, const QString &detail);
    void unlocked(bool done);

private:
    enum class Request { Store, Read, Remove };
    void probe(std::function<void(KeyringStatus, QString)> then);
    void finishJob(Request request, const KeyringAccount &account, QKeychain::Job *job);
    void report(Request request, const KeyringAccount &account, const KeyringResult &result, const QString &password);
    void noteUnusable(const KeyringResult &result);

    bool m_toldUnusable = false;
};

Q_DECLARE_METATYPE(KeyringStatus)
Q_DECLARE_METATYPE(KeyringAccount)
Q_DECLARE_METATYPE(KeyringResult)
