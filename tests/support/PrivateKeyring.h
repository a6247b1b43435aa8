#pragma once

// A real Secret Service for the tests, on a session bus of their own: a
// dbus-daemon with no service files (so nothing on the machine is started
// on demand) and, when asked, gnome-keyring-daemon on it, its keyrings in a
// temporary folder, unlocked with KEYRING_PASSWORD of
// tests/fixtures/secrets.env. Both are stopped when this object goes.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PrivateKeyring
{
public:
    PrivateKeyring();
    ~PrivateKeyring();

    // Whether dbus-daemon and gnome-keyring-daemon are installed.
    static bool installed();

    // Starts the bus, and the keyring daemon on it unless withKeyring is
    // false. False with why() set when something could not be started.
    bool start(bool withKeyring = true);
    void stop();

    // The bus's address, for DBUS_SESSION_BUS_ADDRESS.
    QString busAddress() const { return m_address; }
    // The keyring daemon's files (XDG_DATA_HOME) and a config folder
    // (XDG_CONFIG_HOME) for the programs under test.
    QString dataFolder() const { return m_dir.path() + QStringLiteral("/data"); }
    QString configFolder() const { return m_dir.path() + QStringLiteral("/config"); }
    QString why() const { return m_why; }

    // The environment a program needs to use this keyring.
    QProcessEnvironment environment() const;
    // Points this process at the bus. Call it before anything here touches
    // D-Bus: Qt and GLib each keep the first session bus they connect to.
    void useInThisProcess() const;

    // Locks the default collection as a desktop does after a while.
    bool lockDefaultCollection();

private:
    bool startBus();
    bool startKeyring();

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
    QString m_why;
};
