/*
 * Keeps the windows' fields, accepted certificates, STLS servers and keyring entry keys in one INI
 * file, and checks each value when reading it back. Nothing is cached: each call opens the file
 * again. Apart from startRemembering and forget, the public reads and writes go through
 * rememberingFile, so until startRemembering has marked the file, reads give defaults or empty
 * lists and writes return false. A bad field costs only itself, while a bad version number makes
 * the whole file unreadable. Lists are read, changed and written back whole, and each write ends
 * in finish.
 */
#include "RememberedSettings.h"

#include "net/Port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <memory>
#include <optional>

namespace {

// The file as a whole is not read past this size: QSettings reads all of it
// into memory. Large enough that one absurd value (a 10 MB server name)
// costs only that field.
constexpr qint64 fileSizeLimit = 64 * 1024 * 1024;

// A server box names one host (at most 253 characters in DNS) with perhaps a
// scheme and a port: anything much longer was never typed into it.
constexpr qsizetype serverLengthLimit = 1024;
// The other boxes take what a line edit takes.
constexpr qsizetype boxLengthLimit = 32767;

namespace Key {
// The part before a slash becomes a section of the INI file. Renaming a key makes values saved
// under the old name read as missing, so they fall back to the defaults.
constexpr auto version = "formatVersion";
constexpr auto remember = "remember";
constexpr auto smtpServer = "send/smtpServer";
constexpr auto fromAddress = "send/fromAddress";
constexpr auto toAddress = "send/toAddress";
constexpr auto pop3Server = "check/pop3Server";
constexpr auto pop3Port = "check/pop3Port";
constexpr auto pop3User = "check/user";
constexpr auto showPortStatus = "check/showPortStatus";
constexpr auto chatRole = "chat/role";
constexpr auto remoteAddress = "chat/remoteAddress";
constexpr auto chatPort = "chat/port";
constexpr auto nickName = "chat/nickName";
constexpr auto smtpSecurity = "security/smtp";
constexpr auto pop3Security = "security/pop3";
constexpr auto smtpUser = "security/smtpUser";
constexpr auto rememberPasswords = "security/rememberPasswords";
constexpr auto watchMinutes = "mailbox/watchMinutes";
constexpr auto certificates = "certificates";
// host, port, sha256 and entry are used inside arrays, where QSettings puts the array's name and
// an index in front of them. That is why certificates and STLS servers can share host and port.
constexpr auto host = "host";
constexpr auto port = "port";
constexpr auto sha256 = "sha256";
constexpr auto stlsServers = "stlsServers";
constexpr auto keyringEntries = "keyringEntries";
constexpr auto entry = "key";
} // namespace Key

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// A plain string as this build writes it; lists and @Variant values that a
// hand-edited file may hold are the wrong type.
std::optional<QString> stringValue(const QSettings &settings, const char *name)
{
    const QVariant value = settings.value(key(name));
    // A missing key gives an invalid QVariant and fails this same test, so callers need no
    // separate check for it.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// Text for a box: no longer than the box would hold, and no control
// characters, which no line edit holds and which could reshape what a
// message shows.
std::optional<QString> textValue(const QSettings &settings, const char *name, qsizetype limit)
{
    const std::optional<QString> text = stringValue(settings, name);
    if (!text || text->size() > limit)
        return std::nullopt;
    for (QChar c : *text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
    }
    return text;
}

// Blanks at either end are refused, not trimmed: " 110" reads as nothing. What remains is judged
// by parsePort.
std::optional<quint16> portValue(const QSettings &settings, const char *name)
{
    const std::optional<QString> text = stringValue(settings, name);
    if (!text || text->trimmed() != *text)
        return std::nullopt;
    return parsePort(*text);
}

// The Mailbox window's spin box holds 1 to 120.
std::optional<int> minutesValue(const QSettings &settings, const char *name)
{
    const std::optional<QString> text = stringValue(settings, name);
    // Three characters allow at most 999, so toInt below can't overflow.
    if (!text || text->isEmpty() || text->size() > 3)
        return std::nullopt;
    for (QChar c : *text) {
        // Digits only, so "+5" and "5 " are refused, while "007" passes and gives 7.
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const int minutes = text->toInt();
    if (minutes < 1 || minutes > 120)
        return std::nullopt;
    return minutes;
}

// Only the exact words count: "True", "1" and a missing key all give nothing, which callers can
// tell apart from false.
std::optional<bool> boolValue(const QSettings &settings, const char *name)
{
    const std::optional<QString> text = stringValue(settings, name);
    if (text == u"true")
        return true;
    if (text == u"false")
        return false;
    return std::nullopt;
}

QString securityText(SecurityChoice choice)
{
    switch (choice) {
    case SecurityChoice::Automatic:
        return QStringLiteral("automatic");
    case SecurityChoice::None:
        return QStringLiteral("none");
    case SecurityChoice::StartTls:
        return QStringLiteral("starttls");
    case SecurityChoice::Tls:
        return QStringLiteral("tls");
    }
    // Reached only for a value outside the four choices.
    return {};
}

// Compares with the words securityText writes, so each spelling stands in one place. A new choice
// has to be added both to that switch and to this list, or it would be saved but not read back.
std::optional<SecurityChoice> securityValue(const QSettings &settings, const char *name)
{
    const std::optional<QString> text = stringValue(settings, name);
    for (SecurityChoice choice :
         {SecurityChoice::Automatic, SecurityChoice::None, SecurityChoice::StartTls, SecurityChoice::Tls}) {
        if (text == securityText(choice))
            return choice;
    }
    return std::nullopt;
}

std::optional<ChatRole> roleValue(const QSettings &settings, const char *name)
{
    const std::optional<QString> text = stringValue(settings, name);
    if (text == u"host")
        return ChatRole::Host;
    if (text == u"guest")
        return ChatRole::Guest;
    return std::nullopt;
}

// Nothing leaves the field at its default. An empty string is a value, though, and replaces the
// default, so a box the user cleared stays cleared.
template<typename T>
void take(T &field, const std::optional<T> &value)
{
    if (value)
        field = *value;
}

// The file as this build can read it, or nothing: missing, not a file,
// unreadable, too large, not parsed, without our version number or with a
// newer one.
std::unique_ptr<QSettings> readableFile(const QString &path)
{
    const QFileInfo info(path);
    // The size must be checked before the QSettings below is made, because that is what loads the
    // file.
    if (!info.exists() || !info.isFile() || !info.isReadable() || info.size() > fileSizeLimit)
        return nullptr;
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    if (settings->status() != QSettings::NoError)
        return nullptr;
    const std::optional<QString> version = stringValue(*settings, Key::version);
    // Nine digits at most: 999999999 still fits an int, so toInt can't overflow.
    if (!version || version->isEmpty() || version->size() > 9)
        return nullptr;
    for (QChar c : *version) {
        // isDigit also accepts digits of other scripts; the second test leaves only 0 to 9.
        if (!c.isDigit() || c.unicode() > 0x7f)
            return nullptr;
    }
    const int number = version->toInt();
    if (number < 1 || number > RememberedSettings::formatVersion)
        return nullptr;
    return settings;
}

// The gate for reading and changing remembered data. An empty optional differs from true, so a
// missing or misspelt remember entry closes it just as "false" does.
std::unique_ptr<QSettings> rememberingFile(const QString &path)
{
    std::unique_ptr<QSettings> settings = readableFile(path);
    if (!settings || boolValue(*settings, Key::remember) != true)
        return nullptr;
    return settings;
}

// Writes what is pending; the file holds user names and addresses, so it
// is the user's alone.
bool finish(QSettings &settings)
{
    // setValue only queues changes, so the status says whether they reached the disk only after
    // sync.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return false;
    QFile::setPermissions(settings.fileName(), QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

// Touches only the fields. The version, the remember mark and the lists keep what they hold, so
// saving the windows doesn't lose accepted certificates.
void writeFields(QSettings &settings, const RememberedFields &fields)
{
    settings.setValue(key(Key::smtpServer), fields.smtpServer);
    settings.setValue(key(Key::fromAddress), fields.fromAddress);
    settings.setValue(key(Key::toAddress), fields.toAddress);
    settings.setValue(key(Key::pop3Server), fields.pop3Server);
    // Numbers and booleans are stored as text because the readers accept nothing but strings, even
    // from a QSettings object that still holds the value just set.
    settings.setValue(key(Key::pop3Port), QString::number(fields.pop3Port));
    settings.setValue(key(Key::pop3User), fields.pop3User);
    settings.setValue(key(Key::showPortStatus), fields.showPortStatus ? QStringLiteral("true") : QStringLiteral("false"));
    settings.setValue(key(Key::chatRole), fields.chatRole == ChatRole::Host ? QStringLiteral("host") : QStringLiteral("guest"));
    settings.setValue(key(Key::remoteAddress), fields.remoteAddress);
    settings.setValue(key(Key::chatPort), QString::number(fields.chatPort));
    settings.setValue(key(Key::nickName), fields.nickName);
    settings.setValue(key(Key::smtpSecurity), securityText(fields.smtpSecurity));
    settings.setValue(key(Key::pop3Security), securityText(fields.pop3Security));
    settings.setValue(key(Key::smtpUser), fields.smtpUser);
    settings.setValue(key(Key::rememberPasswords),
                      fields.rememberPasswords ? QStringLiteral("true") : QStringLiteral("false"));
    settings.setValue(key(Key::watchMinutes), QString::number(fields.watchMinutes));
}

// Skips entries that lack a part or fail a check. As the methods that change the list write back
// what was read here, skipped entries disappear from the file at the next change.
QList<CertificateException> readExceptions(QSettings &settings)
{
    QList<CertificateException> exceptions;
    const int count = settings.beginReadArray(key(Key::certificates));
    // The count is the file's word: an entry past the real ones reads as
    // missing and is skipped like any other bad entry.
    for (int i = 0; i < count && i < 10000; ++i) {
        settings.setArrayIndex(i);
        const std::optional<QString> host = textValue(settings, Key::host, serverLengthLimit);
        const std::optional<quint16> port = portValue(settings, Key::port);
        const std::optional<QString> sha256 = stringValue(settings, Key::sha256);
        if (!host || host->isEmpty() || !port || !sha256)
            continue;
        const QByteArray digest = fingerprintFromText(*sha256);
        if (digest.isEmpty())
            continue;
        exceptions.append({host->toLower(), *port, digest});
    }
    // Until the array is ended, further keys would be looked up inside it.
    settings.endArray();
    return exceptions;
}

void writeExceptions(QSettings &settings, const QList<CertificateException> &exceptions)
{
    // Without this, a shorter list would leave old entries behind: going from three to two would
    // keep the third one's keys in the file.
    settings.remove(key(Key::certificates));
    settings.beginWriteArray(key(Key::certificates), int(exceptions.size()));
    for (int i = 0; i < exceptions.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(key(Key::host), exceptions[i].host);
        settings.setValue(key(Key::port), QString::number(exceptions[i].port));
        // fingerprintText gives an empty string unless it gets 32 bytes. The lists passed in hold
        // only such digests, checked by rememberCertificate or by fingerprintFromText.
        settings.setValue(key(Key::sha256), fingerprintText(exceptions[i].sha256));
    }
    settings.endArray();
}

// Follows the same rules as readExceptions: a host and a valid port are required, and the host is
// put in lower case, which the search in rememberStlsServer relies on.
QList<RememberedServer> readServers(QSettings &settings)
{
    QList<RememberedServer> servers;
    const int count = settings.beginReadArray(key(Key::stlsServers));
    for (int i = 0; i < count && i < 10000; ++i) {
        settings.setArrayIndex(i);
        const std::optional<QString> host = textValue(settings, Key::host, serverLengthLimit);
        const std::optional<quint16> port = portValue(settings, Key::port);
        if (host && !host->isEmpty() && port)
            servers.append({host->toLower(), *port});
    }
    settings.endArray();
    return servers;
}

QStringList readEntries(QSettings &settings)
{
    QStringList entries;
    const int count = settings.beginReadArray(key(Key::keyringEntries));
    for (int i = 0; i < count && i < 10000; ++i) {
        settings.setArrayIndex(i);
        const std::optional<QString> entry = textValue(settings, Key::entry, boxLengthLimit);
        // Repeated keys are dropped and the first one keeps its place. Whether a key can be turned
        // back into an account is not checked here.
        if (entry && !entry->isEmpty() && !entries.contains(*entry))
            entries.append(*entry);
    }
    settings.endArray();
    return entries;
}

// The file holds user names and addresses: made the user's alone before
// anything is written into it. QSaveFile (under QSettings) then gives the
// new contents the same mode before they appear under the file's name.
bool createPrivately(const QString &path)
{
    // An existing file is left alone; finish sets its mode after writing.
    if (QFileInfo::exists(path))
        return true;
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    // NewOnly makes the open fail if the file has appeared since the check above. On success the
    // file is left empty, for QSettings to fill.
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner);
}

bool sameServer(const CertificateException &exception, const QString &host, quint16 port)
{
    return exception.port == port && exception.host.compare(host, Qt::CaseInsensitive) == 0;
}

} // namespace

QString fingerprintText(const QByteArray &sha256)
{
    // 32 bytes is the length of a SHA-256 digest. Its text has 64 hex digits and 31 colons, 95
    // characters in all.
    if (sha256.size() != 32)
        return {};
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

// The reverse of fingerprintText, but more lenient: either case is taken, and colons may be
// missing or stand anywhere. Anything else gives an empty array, which callers treat as invalid.
QByteArray fingerprintFromText(const QString &text)
{
    QString hex = text;
    hex.remove(QLatin1Char(':'));
    if (hex.size() != 64)
        return {};
    // fromHex skips characters it doesn't know instead of failing, so without this check a bad
    // text would give a shorter digest.
    for (QChar c : hex) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return {};
    }
    return QByteArray::fromHex(hex.toLatin1());
}

QString RememberedSettings::defaultFilePath()
{
    // The place QSettings(organization, application) takes on Linux for
    // the window's names; given explicitly so that a test or a second
    // program (tavrin-mail) reads the same file whatever names it runs under.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Olvenmark/Tavrin.conf");
}

RememberedSettings::RememberedSettings(QString filePath)
    : m_path(std::move(filePath))
{
}

bool RememberedSettings::remembering() const
{
    return rememberingFile(m_path) != nullptr;
}

// Starts from the defaults and replaces each field whose stored value passes its check, so the
// result is complete even with a damaged or missing file.
RememberedFields RememberedSettings::load(const RememberedFields &defaults) const
{
    RememberedFields fields = defaults;
    const std::unique_ptr<QSettings> file = rememberingFile(m_path);
    if (!file)
        return fields;
    const QSettings &s = *file;
    take(fields.smtpServer, textValue(s, Key::smtpServer, serverLengthLimit));
    take(fields.fromAddress, textValue(s, Key::fromAddress, boxLengthLimit));
    take(fields.toAddress, textValue(s, Key::toAddress, boxLengthLimit));
    take(fields.pop3Server, textValue(s, Key::pop3Server, serverLengthLimit));
    take(fields.pop3Port, portValue(s, Key::pop3Port));
    take(fields.pop3User, textValue(s, Key::pop3User, boxLengthLimit));
    take(fields.showPortStatus, boolValue(s, Key::showPortStatus));
    take(fields.chatRole, roleValue(s, Key::chatRole));
    take(fields.remoteAddress, textValue(s, Key::remoteAddress, serverLengthLimit));
    take(fields.chatPort, portValue(s, Key::chatPort));
    take(fields.nickName, textValue(s, Key::nickName, boxLengthLimit));
    take(fields.smtpSecurity, securityValue(s, Key::smtpSecurity));
    take(fields.pop3Security, securityValue(s, Key::pop3Security));
    take(fields.smtpUser, textValue(s, Key::smtpUser, boxLengthLimit));
    take(fields.rememberPasswords, boolValue(s, Key::rememberPasswords));
    take(fields.watchMinutes, minutesValue(s, Key::watchMinutes));
    return fields;
}

// Also works on a file that is already in use: its lists stay, and only the version, the mark and
// the fields are written again.
bool RememberedSettings::startRemembering(const RememberedFields &fields)
{
    const QFileInfo info(m_path);
    // What this build cannot read is not merged into: it goes whole.
    if (info.exists() && !readableFile(m_path) && !QFile::remove(m_path))
        return false;
    // Must come before QSettings writes, so that the names and addresses don't first land in a
    // file with wider permissions.
    if (!createPrivately(m_path))
        return false;
    QSettings settings(m_path, QSettings::IniFormat);
    // Both of these entries are needed: without the version or the mark, rememberingFile would
    // refuse the file at the next call.
    settings.setValue(key(Key::version), QString::number(formatVersion));
    settings.setValue(key(Key::remember), QStringLiteral("true"));
    writeFields(settings, fields);
    return finish(settings);
}

bool RememberedSettings::save(const RememberedFields &fields)
{
    std::unique_ptr<QSettings> settings = rememberingFile(m_path);
    if (!settings)
        return false;
    writeFields(*settings, fields);
    return finish(*settings);
}

// True means nothing remembered is left, which includes there having been no file at all.
bool RememberedSettings::forget()
{
    const QFileInfo info(m_path);
    if (!info.exists())
        return true;
    if (QFile::remove(m_path))
        return true;
    // A file we may write but not remove (its folder is read-only): empty it.
    QFile file(m_path);
    // An emptied file has no version number, so it reads as not remembering. The isFile test keeps
    // this away from a folder of that name.
    return info.isFile() && file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

QList<CertificateException> RememberedSettings::certificateExceptions() const
{
    const std::unique_ptr<QSettings> settings = rememberingFile(m_path);
    return settings ? readExceptions(*settings) : QList<CertificateException>();
}

// Unknown means no entry for this host and port, Trusted an entry with this digest, and Changed
// entries with other digests only. With digest A kept for port 995, asking with B gives Changed,
// while asking for port 110 gives Unknown.
CertificateTrust RememberedSettings::certificateTrust(const QString &host, quint16 port, const QByteArray &sha256) const
{
    CertificateTrust trust = CertificateTrust::Unknown;
    for (const CertificateException &exception : certificateExceptions()) {
        if (!sameServer(exception, host, port))
            continue;
        if (!sha256.isEmpty() && exception.sha256 == sha256)
            return CertificateTrust::Trusted;
        // The loop goes on, since a hand-edited file may hold several entries for one server and a
        // later one may match.
        trust = CertificateTrust::Changed;
    }
    return trust;
}

bool RememberedSettings::rememberCertificate(const CertificateException &exception)
{
    // These checks and the loop below mirror those of readExceptions, so what is accepted here can
    // also be read back.
    if (exception.host.isEmpty() || exception.host.size() > serverLengthLimit || exception.port == 0
        || exception.sha256.size() != 32)
        return false;
    for (QChar c : exception.host) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    std::unique_ptr<QSettings> settings = rememberingFile(m_path);
    if (!settings)
        return false;
    QList<CertificateException> exceptions = readExceptions(*settings);
    // One exception per server: accepting a new certificate replaces the earlier one, whatever the
    // case of the host's letters.
    exceptions.removeIf([&](const CertificateException &old) { return sameServer(old, exception.host, exception.port); });
    exceptions.append({exception.host.toLower(), exception.port, exception.sha256});
    writeExceptions(*settings, exceptions);
    return finish(*settings);
}

bool RememberedSettings::forgetCertificate(const CertificateException &exception)
{
    std::unique_ptr<QSettings> settings = rememberingFile(m_path);
    if (!settings)
        return false;
    QList<CertificateException> exceptions = readExceptions(*settings);
    const qsizetype removed = exceptions.removeIf([&](const CertificateException &old) {
        // The digest must match too, so a request based on an outdated list doesn't remove a
        // certificate accepted since.
        return sameServer(old, exception.host, exception.port) && old.sha256 == exception.sha256;
    });
    // False here means there was no such entry, and the file is not written.
    if (removed == 0)
        return false;
    writeExceptions(*settings, exceptions);
    return finish(*settings);
}

QList<TlsTrust::Exception> RememberedSettings::trustExceptionsFor(const QString &host, quint16 port) const
{
    QList<TlsTrust::Exception> trust;
    for (const CertificateException &exception : certificateExceptions()) {
        // The host is handed on as the caller spelt it, not in the stored lower case.
        if (sameServer(exception, host, port))
            trust.append({host, exception.sha256, port});
    }
    return trust;
}

QList<RememberedServer> RememberedSettings::stlsServers() const
{
    const std::unique_ptr<QSettings> settings = rememberingFile(m_path);
    return settings ? readServers(*settings) : QList<RememberedServer>();
}

bool RememberedSettings::rememberStlsServer(const QString &host, quint16 port)
{
    if (host.isEmpty() || host.size() > serverLengthLimit || port == 0)
        return false;
    std::unique_ptr<QSettings> settings = rememberingFile(m_path);
    if (!settings)
        return false;
    QList<RememberedServer> servers = readServers(*settings);
    const RememberedServer server{host.toLower(), port};
    // Already known counts as success, and the file is left unwritten.
    if (servers.contains(server))
        return true;
    servers.append(server);
    // As in writeExceptions, the old array goes first so that no stale entries remain.
    settings->remove(key(Key::stlsServers));
    settings->beginWriteArray(key(Key::stlsServers), int(servers.size()));
    for (int i = 0; i < servers.size(); ++i) {
        settings->setArrayIndex(i);
        settings->setValue(key(Key::host), servers[i].host);
        settings->setValue(key(Key::port), QString::number(servers[i].port));
    }
    settings->endArray();
    return finish(*settings);
}

QStringList RememberedSettings::keyringEntries() const
{
    const std::unique_ptr<QSettings> settings = rememberingFile(m_path);
    return settings ? readEntries(*settings) : QStringList();
}

// Replaces the whole list, so callers pass every key to be kept, not just a new one. An empty list
// clears it.
bool RememberedSettings::setKeyringEntries(const QStringList &entries)
{
    std::unique_ptr<QSettings> settings = rememberingFile(m_path);
    if (!settings)
        return false;
    settings->remove(key(Key::keyringEntries));
    settings->beginWriteArray(key(Key::keyringEntries), int(entries.size()));
    for (int i = 0; i < entries.size(); ++i) {
        settings->setArrayIndex(i);
        settings->setValue(key(Key::entry), entries[i]);
    }
    settings->endArray();
    return finish(*settings);
}
