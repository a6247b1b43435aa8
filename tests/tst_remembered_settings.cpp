// The settings file behind File > Remember My Settings, read and written as
// real files in a private XDG_CONFIG_HOME: fields come back only while the
// user asked for it, a damaged, out-of-range or newer file costs only the
// fields it spoils, and certificate exceptions tell a trusted certificate
// from one that changed.

#include "remembered/RememberedSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

// Lets QtTest carry these two types through addColumn() and QFETCH, which pass their values as
// QVariant.
Q_DECLARE_METATYPE(RememberedFields)
Q_DECLARE_METATYPE(CertificateTrust)

// What another user could have opened: the mode of each file at the moment
// it appears under a name (a file made without a name first, as QSaveFile
// makes it, is linked in; another is renamed into place). These stand in
// front of the C library's own for the whole process, Qt's calls included.
namespace {
// One record per linkat() or rename() whose source could be examined. The path is the new name as
// the caller passed it, and the mode is the full st_mode, file type bits included, so a check has
// to mask out the permission bits.
struct Appeared
{
    QByteArray path;
    mode_t mode;
};
// Both replacements below append here, whichever test or Qt call caused them, so entries pile up
// across tests. A test that wants its own writes has to clear the list first.
QList<Appeared> appeared;
} // namespace

// Notes the mode the file has while still unnamed, then hands the unchanged arguments to the real
// call and returns its result. The caller sees no difference apart from the extra entry in the
// list.
extern "C" int linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags)
{
    struct stat info = {};
    // Only AT_EMPTY_PATH is passed on, because the other linkat() flag, AT_SYMLINK_FOLLOW, is not
    // one fstatat() takes. With an empty oldpath that flag makes olddirfd itself the file
    // examined. A path through a symbolic link, as under /proc/self/fd, needs no flag, since
    // fstatat() follows links by default.
    if (fstatat(olddirfd, oldpath, &info, flags & AT_EMPTY_PATH) == 0)
        appeared.append({newpath, info.st_mode});
    using Real = int (*)(int, const char *, int, const char *, int);
    // RTLD_NEXT looks up the definition that comes after this one in search order, the C
    // library's. Calling linkat() by name here would call this function again without end. Being
    // static, the lookup is done once.
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "linkat"));
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

extern "C" int rename(const char *oldpath, const char *newpath)
{
    struct stat info = {};
    // The mode has to be read before the real call, because afterwards the file no longer has the
    // old name. An entry is therefore made even when the rename then fails.
    if (stat(oldpath, &info) == 0)
        appeared.append({newpath, info.st_mode});
    using Real = int (*)(const char *, const char *);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "rename"));
    return real(oldpath, newpath);
}

namespace {

// What the window passes as its first-start values; deliberately not the
// struct's own, so a field taken from anywhere but the caller shows.
RememberedFields callerDefaults()
{
    // The fields not assigned below, which are the chat role, both security choices and the two
    // flags, keep the struct's own initial values.
    RememberedFields defaults;
    defaults.smtpServer = QStringLiteral("default-smtp");
    defaults.fromAddress = QStringLiteral("default-from");
    defaults.toAddress = QStringLiteral("default-to");
    defaults.pop3Server = QStringLiteral("default-pop3");
    defaults.pop3User = QStringLiteral("default-user");
    defaults.remoteAddress = QStringLiteral("default-address");
    defaults.smtpUser = QStringLiteral("default-smtp-user");
    // The numbers are valid ones that differ from those in goodFile (995, 2005 and 25), so a test
    // can tell a default from a value read from the file.
    defaults.pop3Port = 111;
    defaults.chatPort = 1006;
    defaults.nickName = QStringLiteral("default-nick");
    defaults.watchMinutes = 7;
    return defaults;
}

// A file as this build writes it, spelled out by hand.
const QByteArray goodFile = R"([General]
formatVersion=1
remember=true

[send]
smtpServer=smtp.example.org:587
fromAddress=ann@example.org
toAddress=bob@example.net

[check]
pop3Server=pop3s://pop.example.org
pop3Port=995
user=ann
showPortStatus=true

[chat]
role=host
remoteAddress=chat.example.org
port=2005
nickName=Ann

[security]
smtp=starttls
pop3=tls
smtpUser=ann@example.org
rememberPasswords=true

[mailbox]
watchMinutes=25
)";

// The same values as goodFile, field by field, and the two must be changed together: the "good"
// row compares them directly and the other rows start from them. The key names do not all match
// the field names; for instance, user under [check] is pop3User and port under [chat] is chatPort.
RememberedFields goodFields()
{
    RememberedFields fields;
    fields.smtpServer = QStringLiteral("smtp.example.org:587");
    fields.fromAddress = QStringLiteral("ann@example.org");
    fields.toAddress = QStringLiteral("bob@example.net");
    fields.pop3Server = QStringLiteral("pop3s://pop.example.org");
    fields.pop3Port = 995;
    fields.pop3User = QStringLiteral("ann");
    fields.showPortStatus = true;
    fields.chatRole = ChatRole::Host;
    fields.remoteAddress = QStringLiteral("chat.example.org");
    fields.chatPort = 2005;
    fields.nickName = QStringLiteral("Ann");
    fields.smtpSecurity = SecurityChoice::StartTls;
    fields.pop3Security = SecurityChoice::Tls;
    fields.smtpUser = QStringLiteral("ann@example.org");
    fields.rememberPasswords = true;
    fields.watchMinutes = 25;
    return fields;
}

// The good file with one line replaced (or dropped, for an empty with).
QByteArray goodFileWith(const QByteArray &line, const QByteArray &with)
{
    QByteArray text = goodFile;
    // The line break is part of the search, so the whole rest of the line must match: "user=ann"
    // does not stop at a longer value that begins with ann. The start of the line is not checked,
    // and the first match wins.
    const qsizetype at = text.indexOf(line + '\n');
    // Catches a row whose line is no longer in goodFile. The check is compiled out where Qt's
    // assertions are off.
    Q_ASSERT(at >= 0);
    // The extra byte is the line break. Dropping "nickName=Ann" thus removes 13 bytes, 12 of text
    // and the break, and leaves no blank line behind.
    text.replace(at, line.size() + 1, with.isEmpty() ? QByteArray() : with + '\n');
    return text;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // QFile creates a missing file but not a missing folder, and each test starts with an empty
    // config folder.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Gives an empty array for a file that is missing or cannot be opened as well as for an empty one,
// so a caller cannot tell these apart.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// 32 bytes is the length of a SHA-256 digest; different fill characters stand for different
// certificates.
QByteArray digest(char fill)
{
    return QByteArray(32, fill);
}

// Text for readable failure messages. Strings are cut to 40 characters so that the row with the 10
// MB server name cannot flood the output. Two values that differ only further on look the same
// here, which is why the tests also compare the structs themselves.
QString describe(const RememberedFields &f)
{
    // The first arg() fills %1 to %4 in one go, and each later one fills the lowest number still
    // open. The calls must therefore stay in the order of %5 to %16, and a new field needs both a
    // place and a call at the matching position.
    return QStringLiteral("smtp=%1 from=%2 to=%3 pop3=%4:%5 user=%6 log=%7 role=%8 ip=%9 port=%10 nick=%11 "
                          "sec=%12/%13 smtpUser=%14 keyring=%15 minutes=%16")
        .arg(f.smtpServer.left(40), f.fromAddress.left(40), f.toAddress.left(40), f.pop3Server.left(40))
        .arg(f.pop3Port)
        .arg(f.pop3User.left(40))
        .arg(f.showPortStatus)
        .arg(int(f.chatRole))
        .arg(f.remoteAddress.left(40))
        .arg(f.chatPort)
        .arg(f.nickName.left(40))
        .arg(int(f.smtpSecurity))
        .arg(int(f.pop3Security))
        .arg(f.smtpUser.left(40))
        .arg(f.rememberPasswords)
        .arg(f.watchMinutes);
}

} // namespace

// Each slot works on the real file through one or more stores. A second store, or a temporary
// RememberedSettings(), stands for the next program start: what it reports has to come from the
// file and not from the first store's memory.
class TestRememberedSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_config;

    // Spelled out by hand and not taken from defaultFilePath(), so that the first test has
    // something independent to compare that path with.
    QString configFile() const { return m_config->path() + QStringLiteral("/Olvenmark/Tavrin.conf"); }

private slots:
    // Each case gets an empty config folder of its own, as the user's.
    void init()
    {
        // The new folder is made before the old object is destroyed, and destroying that object
        // deletes its folder with everything in it. No settings file is carried over from one test
        // or data row to the next.
        m_config = std::make_unique<QTemporaryDir>();
        QVERIFY(m_config->isValid());
        // Has to be set before the test builds its first store, since this variable decides where
        // the settings file is looked for. A failed check above makes QtTest skip the test, so it
        // does not go on to the previous folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    }

    void theFileIsWhereQtKeepsUserSettings()
    {
        QCOMPARE(RememberedSettings::defaultFilePath(), configFile());
        RememberedSettings store;
        QVERIFY(store.startRemembering(goodFields()));
        QVERIFY(QFile::exists(configFile()));
    }

    // Today's program for a user who never ticks the item: every start the
    // defaults, and no file is ever made.
    void withoutTheItemNothingIsKept()
    {
        RememberedSettings store;
        QVERIFY(!store.remembering());
        QVERIFY(!store.save(goodFields()));
        // Certificate exceptions follow the same rule as the fields: without the ticked item they
        // are refused, and the refusal is reported as false.
        QVERIFY(!store.rememberCertificate({QStringLiteral("mail.example.org"), 993, digest('a')}));
        QVERIFY(!QFile::exists(configFile()));
        QCOMPARE(RememberedSettings().load(callerDefaults()), callerDefaults());
    }

    // What one run writes the next run reads, characters an INI file treats
    // specially included; unticking leaves nothing to read.
    void fieldsComeBackUntilTheItemIsUnticked()
    {
        RememberedFields fields = goodFields();
        // An unquoted comma makes QSettings read a list, and a semicolon can start a comment in an
        // INI file. Both have to come back as part of one string.
        fields.toAddress = QStringLiteral("bob@example.net, carol@example.net; dave@example.net");
        fields.smtpServer = QStringLiteral("  smtp.example.org  ");
        // A quote, a comment sign, the key separator and a backslash followed by x, which would
        // begin a hexadecimal escape if it were written unescaped.
        fields.pop3User = QStringLiteral("ann\"#=\\x");
        // A leading @ is how QSettings marks stored variants, so plain text that starts this way
        // must be escaped on writing. The accented letter and the snowman check characters outside
        // ASCII.
        fields.nickName = QStringLiteral("@Variant(Anné ☃)");
        // An empty value that was saved must come back empty. Treating it like a missing key would
        // give "default-smtp-user" instead.
        fields.smtpUser = QString();
        fields.remoteAddress = QStringLiteral("[2001:db8::1]");
        {
            // The block ends the first store before the second one is built, as between two runs
            // of the program.
            RememberedSettings first;
            QVERIFY(first.startRemembering(goodFields()));
            QVERIFY(first.save(fields));
        }
        RememberedSettings second;
        QVERIFY(second.remembering());
        QCOMPARE(describe(second.load(callerDefaults())), describe(fields));
        QCOMPARE(second.load(callerDefaults()), fields);
        // User names and addresses are the user's business alone.
        QCOMPARE(QFile::permissions(configFile()) & 0x0077, QFileDevice::Permissions());

        QVERIFY(second.forget());
        QVERIFY(readFile(configFile()).isEmpty());
        QVERIFY(!RememberedSettings().remembering());
        QCOMPARE(RememberedSettings().load(callerDefaults()), callerDefaults());
        // A store built after the unticking must refuse to save too, or the next program exit
        // would bring the file back.
        QVERIFY(!RememberedSettings().save(fields));
    }

    // The file holds user names and addresses: no moment where another user
    // could open it, however permissive the umask, from the first write on.
    void theFileIsNeverOpenToOthers()
    {
        // With this umask a file created with mode 0666 ends up as 0644, readable by everyone, so
        // the private mode has to come from the store itself.
        const mode_t umaskBefore = umask(0022);
        appeared.clear();
        RememberedSettings store;
        const bool started = store.startRemembering(goodFields());
        const bool saved = store.save(goodFields());
        // A third kind of write, after the first one and a later save of the fields.
        const bool kept = store.rememberStlsServer(QStringLiteral("pop.example.org"), 110);
        // The umask belongs to the whole process and is put back before any check, because a
        // failing QVERIFY leaves the function at once. That is also why the three results are kept
        // and checked afterwards.
        umask(umaskBefore);
        QVERIFY(started && saved && kept);
        QVERIFY(!appeared.isEmpty()); // seen, or this proves nothing
        for (const Appeared &file : std::as_const(appeared))
            QVERIFY2((file.mode & 0077) == 0, qPrintable(QStringLiteral("%1 appeared with mode %2")
                                                           .arg(QString::fromLocal8Bit(file.path))
                                                           .arg(file.mode & 0777, 0, 8)));
        QCOMPARE(QFile::permissions(configFile()) & 0x0077, QFileDevice::Permissions());
    }

    // A file is read as untrusted input: each spoiled value gives the
    // caller's default for its field alone, and a file this build cannot
    // read gives every default.
    void spoiledFileGivesDefaultsFieldByField_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<RememberedFields>("expected");

        const RememberedFields good = goodFields();
        const RememberedFields defaults = callerDefaults();
        // Builds an expected result: a copy of the good fields with the given change applied. A
        // row then names just the fields that should fall back, and the rest must still come from
        // the file.
        auto with = [&](auto change) {
            RememberedFields fields = good;
            change(fields);
            return fields;
        };

        QTest::newRow("good") << goodFile << good;
        QTest::newRow("port 0") << goodFileWith("pop3Port=995", "pop3Port=0")
                                << with([&](auto &f) { f.pop3Port = defaults.pop3Port; });
        // Cut to 16 bits, 70000 would become 4464, a port that looks valid. The range has to be
        // checked before the number is narrowed.
        QTest::newRow("port 70000") << goodFileWith("port=2005", "port=70000")
                                    << with([&](auto &f) { f.chatPort = defaults.chatPort; });
        // The first number past the range, which would wrap to 0; the next row holds the largest
        // port that is accepted.
        QTest::newRow("port 65536") << goodFileWith("pop3Port=995", "pop3Port=65536")
                                    << with([&](auto &f) { f.pop3Port = defaults.pop3Port; });
        QTest::newRow("port 65535") << goodFileWith("pop3Port=995", "pop3Port=65535")
                                    << with([&](auto &f) { f.pop3Port = 65535; });
        QTest::newRow("port signed") << goodFileWith("pop3Port=995", "pop3Port=-995")
                                     << with([&](auto &f) { f.pop3Port = defaults.pop3Port; });
        // 0x3e3 is 995, so a parser that detects the base would accept it and the row would fail.
        QTest::newRow("port in hex") << goodFileWith("pop3Port=995", "pop3Port=0x3e3")
                                     << with([&](auto &f) { f.pop3Port = defaults.pop3Port; });
        QTest::newRow("port a word") << goodFileWith("port=2005", "port=twenty")
                                     << with([&](auto &f) { f.chatPort = defaults.chatPort; });
        QTest::newRow("port a list") << goodFileWith("port=2005", "port=2005, 2006")
                                     << with([&](auto &f) { f.chatPort = defaults.chatPort; });
        QTest::newRow("10 MB server name")
            << goodFileWith("smtpServer=smtp.example.org:587", "smtpServer=" + QByteArray(10 * 1024 * 1024, 'a'))
            << with([&](auto &f) { f.smtpServer = defaults.smtpServer; });
        QTest::newRow("server name a line too long")
            << goodFileWith("pop3Server=pop3s://pop.example.org", "pop3Server=" + QByteArray(1025, 'p'))
            << with([&](auto &f) { f.pop3Server = defaults.pop3Server; });
        // The file holds a backslash and an n, which reading the INI escape turns into a real line
        // break. In a line-based mail protocol, such a user name would end its line and start
        // another command.
        QTest::newRow("line break in a value")
            << goodFileWith("user=ann", "user=ann\\nRCPT TO:<x@example.net>")
            << with([&](auto &f) { f.pop3User = defaults.pop3User; });
        QTest::newRow("server a list") << goodFileWith("toAddress=bob@example.net", "toAddress=bob@example.net, x@example.net")
                                       << with([&](auto &f) { f.toAddress = defaults.toAddress; });
        // QSettings takes text in this form as a stored variant and not as a string, so the value
        // has the wrong type for a user name.
        QTest::newRow("user a variant") << goodFileWith("user=ann", "user=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x7)")
                                        << with([&](auto &f) { f.pop3User = defaults.pop3User; });
        QTest::newRow("check box neither true nor false")
            << goodFileWith("showPortStatus=true", "showPortStatus=1")
            << with([&](auto &f) { f.showPortStatus = defaults.showPortStatus; });
        QTest::newRow("unknown chat role") << goodFileWith("role=host", "role=2")
                                           << with([&](auto &f) { f.chatRole = defaults.chatRole; });
        QTest::newRow("unknown security") << goodFileWith("smtp=starttls", "smtp=ssl")
                                          << with([&](auto &f) { f.smtpSecurity = defaults.smtpSecurity; });
        // The Mailbox window's spin box holds 1 to 120 minutes.
        QTest::newRow("minutes 0") << goodFileWith("watchMinutes=25", "watchMinutes=0")
                                   << with([&](auto &f) { f.watchMinutes = defaults.watchMinutes; });
        QTest::newRow("minutes 121") << goodFileWith("watchMinutes=25", "watchMinutes=121")
                                     << with([&](auto &f) { f.watchMinutes = defaults.watchMinutes; });
        QTest::newRow("minutes 120") << goodFileWith("watchMinutes=25", "watchMinutes=120")
                                     << with([&](auto &f) { f.watchMinutes = 120; });
        // Qt's number conversion accepts a leading plus, so a plain toInt() would let this through
        // as 25. Here digits alone count.
        QTest::newRow("minutes signed") << goodFileWith("watchMinutes=25", "watchMinutes=+25")
                                        << with([&](auto &f) { f.watchMinutes = defaults.watchMinutes; });
        // These are the Arabic-Indic digits for 45. That number is within 1 to 120, so the refusal
        // is due to the digits and not to the range.
        QTest::newRow("minutes in other digits") << goodFileWith("watchMinutes=25", "watchMinutes=\u0664\u0665")
                                                 << with([&](auto &f) { f.watchMinutes = defaults.watchMinutes; });
        QTest::newRow("keyring flag neither true nor false")
            << goodFileWith("rememberPasswords=true", "rememberPasswords=1")
            << with([&](auto &f) { f.rememberPasswords = defaults.rememberPasswords; });
        QTest::newRow("field missing") << goodFileWith("nickName=Ann", "")
                                       << with([&](auto &f) { f.nickName = defaults.nickName; });
        // Three fields in three sections fall back independently. An empty role counts as spoiled,
        // unlike an empty text field, which is a value of its own.
        QTest::newRow("several spoiled at once")
            << goodFileWith("pop3Port=995", "pop3Port=0").replace("pop3=tls", "pop3=TLS!").replace("role=host", "role=")
            << with([&](auto &f) {
                   f.pop3Port = defaults.pop3Port;
                   f.pop3Security = defaults.pop3Security;
                   f.chatRole = defaults.chatRole;
               });

        // The whole file.
        QTest::newRow("newer version") << goodFileWith("formatVersion=1", "formatVersion=2") << defaults;
        // Too large for a 32-bit int, whose maximum is 2147483647. A failed conversion must not
        // pass for a version this build can read.
        QTest::newRow("version far newer") << goodFileWith("formatVersion=1", "formatVersion=99999999999") << defaults;
        QTest::newRow("no version") << goodFileWith("formatVersion=1", "") << defaults;
        QTest::newRow("version 0") << goodFileWith("formatVersion=1", "formatVersion=0") << defaults;
        QTest::newRow("version not a number") << goodFileWith("formatVersion=1", "formatVersion=1a") << defaults;
        QTest::newRow("item unticked") << goodFileWith("remember=true", "remember=false") << defaults;
        QTest::newRow("empty file") << QByteArray() << defaults;
        // Made by a formula, so each run gets the same bytes. As 7919 is odd, the sequence passes
        // through all 256 byte values before it repeats, 16 times in 4096 bytes, zero bytes and
        // line breaks included.
        QByteArray garbage;
        for (int i = 0; i < 4096; ++i)
            garbage += char((i * 7919 + 13) % 256);
        QTest::newRow("binary garbage") << garbage << defaults;
        QTest::newRow("garbage after a good file") << goodFile + garbage << good;
        // "[check]" and its line break take 8 of the 14 bytes, so the file ends after "pop3Se", in
        // the middle of a key. The version, the remember flag and the whole [send] section
        // survive; everything after them falls back to the defaults.
        QTest::newRow("cut off in the middle") << goodFile.left(goodFile.indexOf("[check]") + 14) << with([&](auto &f) {
            const RememberedFields cut = f;
            f = defaults;
            f.smtpServer = cut.smtpServer;
            f.fromAddress = cut.fromAddress;
            f.toAddress = cut.toAddress;
        });
    }
    void spoiledFileGivesDefaultsFieldByField()
    {
        QFETCH(QByteArray, file);
        QFETCH(RememberedFields, expected);
        QVERIFY(writeFile(configFile(), file));
        const RememberedFields loaded = RememberedSettings().load(callerDefaults());
        // The short text goes first because a mismatch in it prints both sides. The full
        // comparison after it catches what the shortening hides.
        QCOMPARE(describe(loaded), describe(expected));
        QVERIFY(loaded == expected);
    }

    void aFolderWhereTheFileShouldBeGivesDefaults()
    {
        // Makes a folder with the name of the settings file, so the path exists but cannot be
        // opened as a file. Reading falls back to the defaults, and writing must report failure,
        // even for a newly ticked item.
        QVERIFY(QDir().mkpath(configFile()));
        RememberedSettings store;
        QVERIFY(!store.remembering());
        QCOMPARE(store.load(callerDefaults()), callerDefaults());
        QVERIFY(!store.save(goodFields()));
        QVERIFY(!store.startRemembering(goodFields()));
    }

    // An older Tavrin leaves a newer one's file as it found it unless the
    // user ticks the item again, which starts it afresh.
    void aNewerFileIsOnlyReplacedWhenTheUserTicksTheItem()
    {
        const QByteArray newer = goodFileWith("formatVersion=1", "formatVersion=2") + "[future]\nfield=x\n";
        QVERIFY(writeFile(configFile(), newer));
        RememberedSettings store;
        QVERIFY(!store.save(goodFields()));
        QVERIFY(!store.rememberCertificate({QStringLiteral("mail.example.org"), 993, digest('a')}));
        // Compared byte for byte: the two refused writes must not even reorder or reformat the
        // newer file.
        QCOMPARE(readFile(configFile()), newer);

        RememberedFields fields = goodFields();
        fields.nickName = QStringLiteral("Ann again");
        QVERIFY(store.startRemembering(fields));
        QVERIFY(store.remembering());
        QCOMPARE(store.load(callerDefaults()), fields);
        QVERIFY(!readFile(configFile()).contains("future"));
    }

    void certificateTrustTellsAChangedCertificate_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("sha256");
        QTest::addColumn<CertificateTrust>("trust");
        QTest::newRow("the trusted one") << "mail.example.org" << 995 << digest('a') << CertificateTrust::Trusted;
        QTest::newRow("host in other case") << "MAIL.Example.ORG" << 995 << digest('a') << CertificateTrust::Trusted;
        QTest::newRow("same server, other certificate") << "mail.example.org" << 995 << digest('b')
                                                        << CertificateTrust::Changed;
        // A known server that shows no certificate counts as changed, not as unknown.
        QTest::newRow("same server, no certificate") << "mail.example.org" << 995 << QByteArray()
                                                     << CertificateTrust::Changed;
        QTest::newRow("same certificate, other port") << "mail.example.org" << 465 << digest('a')
                                                      << CertificateTrust::Unknown;
        QTest::newRow("same certificate, other host") << "mail.example.net" << 995 << digest('a')
                                                      << CertificateTrust::Unknown;
        QTest::newRow("host a suffix of the trusted") << "example.org" << 995 << digest('a')
                                                      << CertificateTrust::Unknown;
        // The colons in the address must survive being stored and must not be mixed up with the
        // port.
        QTest::newRow("IPv6 server") << "2001:db8::1" << 995 << digest('c') << CertificateTrust::Trusted;
    }
    void certificateTrustTellsAChangedCertificate()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QByteArray, sha256);
        QFETCH(CertificateTrust, trust);
        {
            RememberedSettings first;
            QVERIFY(first.startRemembering(goodFields()));
            // Stored in mixed case while the rows ask in lower and upper case, so host names have
            // to be compared without regard to case.
            QVERIFY(first.rememberCertificate({QStringLiteral("Mail.Example.org"), 995, digest('a')}));
            QVERIFY(first.rememberCertificate({QStringLiteral("2001:db8::1"), 995, digest('c')}));
        }
        QCOMPARE(RememberedSettings().certificateTrust(host, quint16(port), sha256), trust);
    }

    // Trusting the new certificate of a server replaces the old one, which
    // is from then on the changed one; removing leaves the server unknown.
    // Saving the fields keeps the exceptions; unticking the item drops them.
    void exceptionsAreReplacedRemovedAndForgotten()
    {
        RememberedSettings store;
        QVERIFY(store.startRemembering(goodFields()));
        const CertificateException oldOne{QStringLiteral("mail.example.org"), 995, digest('a')};
        const CertificateException newOne{QStringLiteral("mail.example.org"), 995, digest('b')};
        const CertificateException smtp{QStringLiteral("mail.example.org"), 465, digest('a')};
        QVERIFY(store.rememberCertificate(oldOne));
        QVERIFY(store.rememberCertificate(smtp));
        QVERIFY(store.rememberCertificate(newOne));
        // The order matters: the replaced entry goes to the end. Overwriting it in place would
        // give newOne before smtp and fail here.
        QCOMPARE(store.certificateExceptions(), (QList<CertificateException>{smtp, newOne}));
        QCOMPARE(store.certificateTrust(oldOne.host, oldOne.port, oldOne.sha256), CertificateTrust::Changed);

        QVERIFY(store.save(goodFields()));
        QCOMPARE(RememberedSettings().certificateExceptions(), (QList<CertificateException>{smtp, newOne}));
        // For one connection: the SMTP port's exception only.
        const QList<TlsTrust::Exception> forSmtp = store.trustExceptionsFor(QStringLiteral("MAIL.example.org"), 465);
        QCOMPARE(forSmtp.size(), 1);
        // The host comes back in the spelling of the caller, not in the stored lower case.
        QCOMPARE(forSmtp[0].host, QStringLiteral("MAIL.example.org"));
        QCOMPARE(forSmtp[0].sha256, digest('a'));

        // Removal needs the digest to match as well as host and port. The old certificate was
        // already replaced, so nothing is removed and the new entry stays for the next line.
        QVERIFY(!store.forgetCertificate(oldOne));
        QVERIFY(store.forgetCertificate(newOne));
        QCOMPARE(store.certificateTrust(newOne.host, newOne.port, newOne.sha256), CertificateTrust::Unknown);
        QCOMPARE(store.certificateExceptions(), QList<CertificateException>{smtp});

        QVERIFY(store.forget());
        QVERIFY(store.startRemembering(goodFields()));
        QVERIFY(store.certificateExceptions().isEmpty());
    }

    void malformedExceptionsAreRefused_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("sha256");
        QTest::newRow("no host") << "" << 995 << digest('a');
        QTest::newRow("port 0") << "mail.example.org" << 0 << digest('a');
        // 20 bytes is the length of a SHA-1 digest, well-formed but of the wrong kind.
        QTest::newRow("short digest") << "mail.example.org" << 995 << QByteArray(20, 'a');
        QTest::newRow("line break in host") << "mail.example.org\nx" << 995 << digest('a');
    }
    void malformedExceptionsAreRefused()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QByteArray, sha256);
        RememberedSettings store;
        QVERIFY(store.startRemembering(goodFields()));
        QVERIFY(!store.rememberCertificate({host, quint16(port), sha256}));
        QVERIFY(store.certificateExceptions().isEmpty());
    }

    // Entries spoiled in the file are skipped one by one; the good ones,
    // before and after them, still count.
    void spoiledExceptionsInTheFileAreSkippedOneByOne()
    {
        const QString a = fingerprintText(digest('a'));
        const QString b = fingerprintText(digest('b'));
        const QString bLower = b.toLower();
        const QString bBare = QString(b).remove(QLatin1Char(':'));
        // 32 bytes as two hexadecimal digits each, with 31 colons between them: 64 + 31 = 95.
        QCOMPARE(a.size(), 95);
        // Entry 2 has port 0, entry 3 a fingerprint cut to 60 characters, and entry 5 no host.
        // Entries 4 and 6 are good although their fingerprints are in lower case and without
        // colons. The size claims 9 entries where 6 are written, so 7 to 9 are empty and must be
        // skipped too.
        const QByteArray exceptions = QStringLiteral(
                                          "[certificates]\n"
                                          "1\\host=one.example.org\n1\\port=995\n1\\sha256=%1\n"
                                          "2\\host=two.example.org\n2\\port=0\n2\\sha256=%1\n"
                                          "3\\host=three.example.org\n3\\port=995\n3\\sha256=%2\n"
                                          "4\\host=four.example.org\n4\\port=995\n4\\sha256=%3\n"
                                          "5\\port=995\n5\\sha256=%1\n"
                                          "6\\host=six.example.org\n6\\port=465\n6\\sha256=%4\n"
                                          "size=9\n")
                                          .arg(a, a.left(60), bLower, bBare)
                                          .toUtf8();
        QVERIFY(writeFile(configFile(), goodFile + exceptions));
        RememberedSettings store;
        QCOMPARE(store.certificateExceptions(),
                 (QList<CertificateException>{{QStringLiteral("one.example.org"), 995, digest('a')},
                                              {QStringLiteral("four.example.org"), 995, digest('b')},
                                              {QStringLiteral("six.example.org"), 465, digest('b')}}));
        // Spoiled exceptions must not cost any of the fields in the same file.
        QCOMPARE(store.load(callerDefaults()), goodFields());
    }
};

// Runs the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestRememberedSettings)
#include "tst_remembered_settings.moc"
