/*
 * Runs a private D-Bus daemon and a keyring daemon as child processes, with their files under one
 * temporary folder. start() makes the folders, starts the bus, reads its address from the daemon's
 * output and only then starts the keyring, whose environment is built from that address. The
 * keyring counts as started once its service name is registered on the bus. A failing step of
 * start() leaves its reason in m_why. lockDefaultCollection() goes through this process's own
 * session bus, so useInThisProcess() has to come between start() and it.
 */
#include "PrivateKeyring.h"

#include "TestSecrets.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace {

// A session bus that only carries messages: no service files, so asking
// for a name nobody owns fails at once instead of starting something.
const char busConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

PrivateKeyring::PrivateKeyring() = default;

PrivateKeyring::~PrivateKeyring()
{
    // Runs while the members still exist: the daemons end first, and the temporary folder,
    // declared before them, is removed after both process objects.
    stop();
}

bool PrivateKeyring::installed()
{
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty();
}

// Needs the address that startBus() stores, so it is of use only after the bus has started.
QProcessEnvironment PrivateKeyring::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataFolder());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path() + QStringLiteral("/run"));
    // A desktop's own keyring must not be asked instead of ours.
    environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    return environment;
}

void PrivateKeyring::useInThisProcess() const
{
    const QProcessEnvironment environment = this->environment();
    // Only the variables that environment() changes are copied, so the two must name the same
    // ones.
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, environment.value(QString::fromLatin1(name)).toUtf8());
    qunsetenv("GNOME_KEYRING_CONTROL");
}

bool PrivateKeyring::start(bool withKeyring)
{
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary folder");
        return false;
    }
    for (const QString &folder : {dataFolder(), configFolder(), m_dir.path() + QStringLiteral("/run")}) {
        QDir().mkpath(folder);
        // Owner-only access (0700) is what the XDG base directory specification requires of the
        // runtime folder; the other two get the same.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The order matters: startKeyring() needs m_address, and the short circuit skips it when the
    // bus failed.
    return startBus() && (!withKeyring || startKeyring());
}

bool PrivateKeyring::startBus()
{
    const QString configPath = m_dir.path() + QStringLiteral("/bus.conf");
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)
        || config.write(QString::fromLatin1(busConfig).arg(m_dir.path() + QStringLiteral("/bus")).toUtf8()) < 0) {
        m_why = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    // Closing flushes the buffered text to disk; the daemon started below reads the file by its
    // path.
    config.close();
    // Standard output must carry nothing but the address, so standard error stays apart and is
    // used for the failure message.
    m_bus.setProcessChannelMode(QProcess::SeparateChannels);
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + configPath,
                                                QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(10000)) {
        m_why = QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10000);
    // Waits in slices of 200 ms, so that a daemon that ends early, for instance over its
    // configuration, is noticed before the 10 seconds are up.
    while (!m_bus.canReadLine() && !deadline.hasExpired() && m_bus.state() == QProcess::Running)
        m_bus.waitForReadyRead(200);
    // Trimming removes the line end, which would otherwise become part of the address handed to
    // clients. No output at all gives an empty string, the failure case below.
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    if (m_address.isEmpty()) {
        m_why = QStringLiteral("dbus-daemon gave no address: ") + QString::fromUtf8(m_bus.readAllStandardError());
        return false;
    }
    return true;
}

bool PrivateKeyring::startKeyring()
{
    m_keyring.setProcessEnvironment(environment());
    // The output is read only for the failure message, so both streams may be mixed.
    m_keyring.setProcessChannelMode(QProcess::MergedChannels);
    // --unlock reads the password from standard input and makes the
    // "login" keyring with it the first time: the default collection.
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_keyring.waitForStarted(10000)) {
        m_why = QStringLiteral("gnome-keyring-daemon did not start: ") + m_keyring.errorString();
        return false;
    }
    // Written out now: nothing runs the event loop while we wait below.
    m_keyring.write(testSecret(QStringLiteral("KEYRING_PASSWORD")).toUtf8());
    // write() only fills QProcess's buffer; this pushes the password into the pipe.
    m_keyring.waitForBytesWritten(5000);
    // Gives the daemon an end of file on standard input, so that a read up to the end can return.
    m_keyring.closeWriteChannel();

    // A named connection of its own, because QDBusConnection::sessionBus() would fix this
    // process's session bus for good, perhaps before useInThisProcess() was called.
    const QString connectionName = QStringLiteral("private-keyring-probe");
    bool registered = false;
    {
        // The inner block drops this object before disconnectFromBus(): a connection closes only
        // when its last reference is gone.
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, connectionName);
        const QDeadlineTimer deadline(20000);
        // A started process is not yet a ready service, so the name is polled every 50 ms for up
        // to 20 seconds. The loop also ends when the daemon quits, and never runs when the bus
        // cannot be reached; both leave registered false.
        while (bus.isConnected() && !deadline.hasExpired() && m_keyring.state() == QProcess::Running) {
            if (bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))) {
                registered = true;
                break;
            }
            QThread::msleep(50);
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    if (!registered) {
        m_why = QStringLiteral("gnome-keyring-daemon did not offer the Secret Service (%1, bus %2): %3")
                    .arg(m_keyring.state() == QProcess::Running ? QStringLiteral("running") : QStringLiteral("ended"),
                         m_address, QString::fromUtf8(m_keyring.readAll()));
        return false;
    }
    return true;
}

bool PrivateKeyring::lockDefaultCollection()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.secrets");
    const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
    QDBusMessage alias = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/secrets"),
                                                        serviceInterface, QStringLiteral("ReadAlias"));
    // The default collection is reached through its alias, so its object path need not be known
    // here.
    alias << QStringLiteral("default");
    const QDBusMessage collection = bus.call(alias);
    if (collection.type() != QDBusMessage::ReplyMessage || collection.arguments().isEmpty())
        return false;
    QDBusMessage lock = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/secrets"),
                                                       serviceInterface, QStringLiteral("Lock"));
    // Lock takes an array of object paths, so the single path travels in a list; the typed
    // QVariant gives the argument its D-Bus signature.
    lock << QVariant::fromValue(QList<QDBusObjectPath>{collection.arguments().first().value<QDBusObjectPath>()});
    return bus.call(lock).type() == QDBusMessage::ReplyMessage;
}

void PrivateKeyring::stop()
{
    // The keyring goes first because it is a client of the bus.
    for (QProcess *process : {&m_keyring, &m_bus}) {
        // Makes stop() harmless before start(), after a partial start and when called twice, as a
        // test's own call followed by the destructor does.
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        // Each daemon gets five seconds to end by itself before it is killed; the second wait
        // collects the killed process.
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}
