/*
 * Keeps mail passwords in the desktop keyring, running QtKeychain jobs for the entries and plain
 * D-Bus calls for what the jobs can't tell, namely whether the keyring is there, whether it is
 * locked, and how to unlock it. Store, read and remove each start a job whose end goes through
 * finishJob, which maps the job's error to a KeyringStatus, and then through report, which emits
 * the matching signal. Where the job's error is ambiguous, finishJob calls probe first and reports
 * from its answer. Unlocking is a separate chain of D-Bus calls that ends in the unlocked signal.
 */
#include "PasswordKeyring.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QLibrary>
#include <QUrl>

namespace {

// The Secret Service's default collection, the one QtKeychain stores into.
const QString secretService = QStringLiteral("org.freedesktop.secrets");
const QString defaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");

// Starting a keyring daemon on first use (D-Bus activation) can take a
// moment; a bus that does not answer in this time has no keyring for us.
constexpr int probeTimeoutMs = 10000;

// QtKeychain reaches the Secret Service through libsecret, which it loads
// at run time: without it there is no keyring, whatever the bus offers.
bool secretLibraryPresent()
{
    // The static is set on the first call, so the load is tried once per process: a libsecret
    // installed while the program runs is noticed only after a restart.
    static const bool present = QLibrary(QStringLiteral("secret-1"), 0).load();
    return present;
}

// Separates "nobody is there" from "somebody answered with an error". probe turns the first into
// Unreachable and the second into Ok, so an error type added here changes what the user is told.
// Timeouts count as nobody there.
bool meansNoService(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoServer:
    case QDBusError::Disconnected:
    case QDBusError::NoReply:
    case QDBusError::TimedOut:
    case QDBusError::Timeout:
    case QDBusError::NoNetwork:
        return true;
    default:
        // A keyring daemon that could not be started on demand.
        return error.name().startsWith(QStringLiteral("org.freedesktop.DBus.Error.Spawn"))
               || error.name() == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
    }
}

// These words are part of the stored keys: changing one would leave entries already kept under
// keys that no lookup asks for.
QString protocolName(MailProtocol protocol)
{
    return protocol == MailProtocol::Smtp ? QStringLiteral("smtp") : QStringLiteral("pop3");
}

} // namespace

// Can be called from two sides, by the D-Bus signal and by unlock when the Prompt call fails. Only
// the first call is passed on, so one prompt gives one answer.
void PromptAnswer::completed(bool dismissed, const QDBusVariant &)
{
    if (m_told)
        return;
    m_told = true;
    emit answered(dismissed);
}

PasswordKeyring::PasswordKeyring(QObject *parent)
    : QObject(parent)
{
    // Registered so that the signals' arguments can be handled by run-time type, as queued
    // connections need.
    qRegisterMetaType<KeyringStatus>();
    qRegisterMetaType<KeyringAccount>();
    qRegisterMetaType<KeyringResult>();
}

QString PasswordKeyring::keyFor(const KeyringAccount &account)
{
    return protocolName(account.protocol) + QStringLiteral("://")
           + QString::fromLatin1(QUrl::toPercentEncoding(account.user)) + QLatin1Char('@')
           + QString::fromLatin1(QUrl::toPercentEncoding(account.host.toLower(), "[]:"));
}

std::optional<KeyringAccount> PasswordKeyring::accountOfKey(const QString &key)
{
    const qsizetype schemeEnd = key.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0)
        return std::nullopt;
    const QString scheme = key.left(schemeEnd);
    KeyringAccount account;
    if (scheme == u"pop3")
        account.protocol = MailProtocol::Pop3;
    else if (scheme == u"smtp")
        account.protocol = MailProtocol::Smtp;
    else
        return std::nullopt;
    // The user is percent-encoded: the first '@' ends it.
    const QString rest = key.mid(schemeEnd + 3);
    const qsizetype at = rest.indexOf(QLatin1Char('@'));
    if (at < 0)
        return std::nullopt;
    account.user = QUrl::fromPercentEncoding(rest.left(at).toLatin1());
    account.host = QUrl::fromPercentEncoding(rest.mid(at + 1).toLatin1());
    if (account.user.isEmpty() || account.host.isEmpty() || keyFor(account) != key)
        return std::nullopt;
    return account;
}

// Calls then with the keyring's state and a detail text. Without the library or the session bus
// the call happens before probe returns; otherwise it comes later, from the event loop. Callers
// must cope with both.
void PasswordKeyring::probe(std::function<void(KeyringStatus, QString)> then)
{
    if (!secretLibraryPresent()) {
        then(KeyringStatus::Unreachable, QStringLiteral("libsecret is not installed"));
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        then(KeyringStatus::Unreachable, QStringLiteral("no session bus"));
        return;
    }
    // Reading the collection's Locked property shows its state without opening it, so the probe
    // itself asks for no unlocking.
    QDBusMessage ask = QDBusMessage::createMethodCall(secretService, defaultCollection,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, probeTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, then = std::move(then)] {
        // Deleted later, not at once, because this runs inside the watcher's own signal.
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (reply.isError()) {
            const QDBusError error = reply.error();
            if (meansNoService(error))
                then(KeyringStatus::Unreachable, error.message());
            else
                // The service answered: there is a keyring, without a default
                // collection yet (one is made when the first password is kept).
                then(KeyringStatus::Ok, QString());
            return;
        }
        // A property read through Get comes wrapped in a variant, hence the two steps to the bool.
        then(reply.value().variant().toBool() ? KeyringStatus::Locked : KeyringStatus::Ok, QString());
    });
}

// Runs in up to four steps, each started from the answer to the one before: ReadAlias finds the
// collection, Unlock asks for it, Prompt shows the dialog if one is needed, and Completed tells
// the outcome. A failure in any step ends the chain with unlocked(false).
void PasswordKeyring::unlock()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("/org/freedesktop/secrets");
    const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
    // The alias names the collection; Unlock takes the collection itself.
    QDBusMessage alias = QDBusMessage::createMethodCall(secretService, service, serviceInterface,
                                                        QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    auto *aliasWatcher = new QDBusPendingCallWatcher(bus.asyncCall(alias, probeTimeoutMs), this);
    connect(aliasWatcher, &QDBusPendingCallWatcher::finished, this, [this, aliasWatcher, bus, service,
                                                                     serviceInterface]() mutable {
        aliasWatcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> collection = *aliasWatcher;
        // The Secret Service uses the path "/" for "no such object", here for an alias that points
        // to no collection.
        if (collection.isError() || collection.value().path() == u"/") {
            emit unlocked(false);
            return;
        }
        QDBusMessage ask = QDBusMessage::createMethodCall(secretService, service, serviceInterface,
                                                          QStringLiteral("Unlock"));
        ask << QVariant::fromValue(QList<QDBusObjectPath>{collection.value()});
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, probeTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, bus]() mutable {
            watcher->deleteLater();
            const QDBusPendingReply<QList<QDBusObjectPath>, QDBusObjectPath> reply = *watcher;
            if (reply.isError()) {
                emit unlocked(false);
                return;
            }
            // Unlock returns the objects it opened without asking, and the path of a prompt for
            // the rest. A prompt of "/" means there is nothing to ask, so the list alone decides:
            // empty means the collection was not opened.
            const QString prompt = reply.argumentAt<1>().path();
            if (prompt == u"/") {
                emit unlocked(!reply.argumentAt<0>().isEmpty());
                return;
            }
            // The desktop asks the user; Completed says how it ended, however
            // long that takes.
            auto *answer = new PromptAnswer(this);
            // Subscribed before Prompt is called, so that a quick Completed can't slip by unheard.
            bus.connect(secretService, prompt, QStringLiteral("org.freedesktop.Secret.Prompt"),
                        QStringLiteral("Completed"), answer, SLOT(completed(bool, QDBusVariant)));
            connect(answer, &PromptAnswer::answered, this, [this, answer](bool dismissed) {
                answer->deleteLater();
                emit unlocked(!dismissed);
            });
            QDBusMessage show = QDBusMessage::createMethodCall(secretService, prompt,
                                                               QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                               QStringLiteral("Prompt"));
            show << QString(); // no window id to place it over
            auto *shown = new QDBusPendingCallWatcher(bus.asyncCall(show, probeTimeoutMs), this);
            // This watches only whether the prompt could be started. A failed call is passed on as
            // a dismissal, so that the caller still gets its unlocked signal.
            connect(shown, &QDBusPendingCallWatcher::finished, this, [shown, answer] {
                shown->deleteLater();
                if (shown->isError())
                    answer->completed(true, {});
            });
        });
    });
}

void PasswordKeyring::checkAvailability()
{
    probe([this](KeyringStatus status, const QString &) { emit availabilityChecked(status); });
}

// The request stays a Store even when an empty password turns the job into a deletion, so the
// caller gets passwordStored in both cases.
void PasswordKeyring::store(const KeyringAccount &account, const QString &password)
{
    QKeychain::Job *job;
    if (password.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(QLatin1String(service), this);
    } else {
        auto *write = new QKeychain::WritePasswordJob(QLatin1String(service), this);
        write->setTextData(password);
        job = write;
    }
    job->setInsecureFallback(false); // never a plain-text file instead
    job->setKey(keyFor(account));
    // The account is captured by value because the job finishes after this method has returned and
    // the caller's reference may be gone.
    connect(job, &QKeychain::Job::finished, this,
            [this, account](QKeychain::Job *done) { finishJob(Request::Store, account, done); });
    job->start();
}

void PasswordKeyring::read(const KeyringAccount &account)
{
    auto *job = new QKeychain::ReadPasswordJob(QLatin1String(service), this);
    job->setInsecureFallback(false);
    job->setKey(keyFor(account));
    connect(job, &QKeychain::Job::finished, this,
            [this, account](QKeychain::Job *done) { finishJob(Request::Read, account, done); });
    job->start();
}

void PasswordKeyring::remove(const KeyringAccount &account)
{
    auto *job = new QKeychain::DeletePasswordJob(QLatin1String(service), this);
    job->setInsecureFallback(false);
    job->setKey(keyFor(account));
    connect(job, &QKeychain::Job::finished, this,
            [this, account](QKeychain::Job *done) { finishJob(Request::Remove, account, done); });
    job->start();
}

// Turns a finished job into one report. Most errors map directly; a missing entry on a read and an
// unspecific error need probe, so their report may come after this method has returned.
void PasswordKeyring::finishJob(Request request, const KeyringAccount &account, QKeychain::Job *job)
{
    // Jobs delete themselves once this returns.
    QString password;
    // The cast holds because Request::Read is passed only by read(), which creates a
    // ReadPasswordJob.
    if (request == Request::Read && job->error() == QKeychain::NoError)
        password = static_cast<QKeychain::ReadPasswordJob *>(job)->textData();
    // Copied now, since the job may be deleted before a probe answers.
    const QString detail = job->errorString();
    switch (job->error()) {
    case QKeychain::NoError:
        report(request, account, {KeyringStatus::Ok, {}}, password);
        return;
    case QKeychain::EntryNotFound:
        if (request == Request::Read) {
            // libsecret finds nothing in a locked collection and says so as
            // it says "no such entry": ask the collection which it was.
            probe([this, account](KeyringStatus status, const QString &) {
                // Only a locked collection changes the answer; with every other state the entry is
                // reported as not found.
                if (status == KeyringStatus::Locked)
                    report(Request::Read, account, {KeyringStatus::Locked, QStringLiteral("the keyring is locked")}, {});
                else
                    report(Request::Read, account, {KeyringStatus::NotFound, {}}, {});
            });
            return;
        }
        // For a removal the goal is reached when there is no entry, so that counts as Ok.
        report(request, account, {request == Request::Remove ? KeyringStatus::Ok : KeyringStatus::NotFound, {}}, {});
        return;
    case QKeychain::AccessDenied:
        // What libsecret says of a collection that stayed locked.
        report(request, account, {KeyringStatus::Locked, detail}, {});
        return;
    case QKeychain::AccessDeniedByUser:
        report(request, account, {KeyringStatus::Refused, detail}, {});
        return;
    case QKeychain::NoBackendAvailable:
        report(request, account, {KeyringStatus::Unreachable, detail}, {});
        return;
    default:
        // QtKeychain says "other error" for a missing service as for a
        // broken one: ask the bus which it was.
        probe([this, request, account, detail](KeyringStatus status, const QString &why) {
            // probe gives no text with Locked, so the job's own words stand in for it. If the
            // keyring turns out to be usable, the fault lay in the request, which is reported as
            // Failed.
            if (status == KeyringStatus::Unreachable || status == KeyringStatus::Locked)
                report(request, account, {status, why.isEmpty() ? detail : why}, {});
            else
                report(request, account, {KeyringStatus::Failed, detail}, {});
        });
        return;
    }
}

void PasswordKeyring::report(Request request, const KeyringAccount &account, const KeyringResult &result,
                             const QString &password)
{
    // Comes first, so keyringUnusable reaches its listeners before the signal of the request that
    // found the trouble.
    noteUnusable(result);
    switch (request) {
    case Request::Store:
        emit passwordStored(account, result);
        break;
    case Request::Read:
        emit passwordRead(account, result, password);
        break;
    case Request::Remove:
        emit passwordRemoved(account, result);
        break;
    }
}

// NotFound and Failed don't count as unusable, as they concern a single request. checkAvailability
// doesn't pass through here, so asking for the state doesn't use up the one notice.
void PasswordKeyring::noteUnusable(const KeyringResult &result)
{
    if (m_toldUnusable)
        return;
    if (result.status == KeyringStatus::Unreachable || result.status == KeyringStatus::Locked
        || result.status == KeyringStatus::Refused) {
        // Set before the signal goes out, so that a listener starting another request from its
        // slot can't cause a second notice.
        m_toldUnusable = true;
        emit keyringUnusable(result.status, result.detail);
    }
}
