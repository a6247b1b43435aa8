// The encrypted chat without a window: the code's arithmetic and exchange as
// tables, this user's identity file, and ChatPeers with real sockets on
// loopback, against each other, through a relay that records the bytes,
// through a man in the middle that ends TLS on both sides with keys of its
// own, against ncat --ssl in both roles, and against plain peers.

#include "ChatRelay.h"
#include "ChatWords.h"
#include "FreePort.h"
#include "TestCertificates.h"
#include "chat/ChatCode.h"
#include "chat/ChatIdentity.h"
#include "chat/ChatPeer.h"
#include "net/LineChannel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

// Upper bound for waits on sockets and child processes. QTest::qWaitFor returns as soon as its
// condition holds, so the full ten seconds pass only when the awaited thing does not happen.
constexpr int kNetTimeoutMs = 10000;

// Thirty-two bytes is the size of a SHA-256 digest and of the randoms used here. The code table
// below shows that a 31-byte fingerprint or a 16-byte random gives no code, so the length matters.
QByteArray filled(char byte)
{
    return QByteArray(32, byte);
}

// The bytes 0 to 31 in order, all different. A digest over them changes if the bytes are
// reordered, which a block of one repeated byte could not show.
QByteArray counting()
{
    QByteArray bytes;
    for (int i = 0; i < 32; ++i)
        bytes.append(char(i));
    return bytes;
}

// A fresh identity in a folder of its own.
struct Identity
{
    // The folder is new and empty, so the call takes the path of a first use and writes a key and
    // certificate there. Two Identity objects therefore stand for two separate users.
    Identity()
    {
        result = loadOrMakeChatIdentity(folder.filePath(QStringLiteral("chat-identity.pem")));
    }
    // QTemporaryDir deletes the folder when it is destroyed, so the identity file can be read only
    // while this object lives.
    QTemporaryDir folder;
    ChatIdentityResult result;
};

// What a session says, in order.
struct Log
{
    // The lambdas hold a pointer to this Log and are tied to its context object, so the
    // connections end with the Log. Declare the Log after its peer: it is then destroyed first,
    // and signals the peer sends while it goes away reach nobody.
    explicit Log(ChatPeer &peer)
    {
        // Both roles record the same word, so a test waits for "online" without caring which side
        // it watches.
        QObject::connect(&peer, &ChatPeer::onlineAsGuest, &context, [this] { events << "online"; });
        QObject::connect(&peer, &ChatPeer::onlineAsHost, &context, [this] { events << "online"; });
        // Pieces are joined without a separator. A line that arrives in several parts still reads
        // as one, and a comparison of the whole string also shows anything received that should
        // not have been.
        QObject::connect(&peer, &ChatPeer::textReceived, &context, [this](const QString &text) { received += text; });
        // Only the number of the reason is kept, in the same wording that refused() builds. The
        // accompanying detail is dropped; a test that needs it connects to the signal itself.
        QObject::connect(&peer, &ChatPeer::guestRefused, &context, [this](ChatSecureFailure why, const QString &) {
            events << QStringLiteral("refused %1").arg(int(why));
        });
        QObject::connect(&peer, &ChatPeer::securingFailed, &context, [this](ChatSecureFailure why, const QString &) {
            events << QStringLiteral("failed %1").arg(int(why));
        });
        QObject::connect(&peer, &ChatPeer::connectionFailed, &context, [this] { events << "connection failed"; });
        QObject::connect(&peer, &ChatPeer::hostLeft, &context, [this] { events << "host left"; });
    }
    // Events are not removed once seen, so waiting for one that has already happened returns at
    // once. A second occurrence of the same event cannot be told from the first this way.
    bool waitFor(const QString &event, int limitMs = kNetTimeoutMs)
    {
        // qWaitFor runs the event loop between checks. Both peers live in this thread, so a
        // blocking wait here would keep them from handling their sockets.
        return QTest::qWaitFor([&] { return events.contains(event); }, limitMs);
    }
    bool waitForText(const QString &text)
    {
        return QTest::qWaitFor([&] { return received.contains(text); }, kNetTimeoutMs);
    }
    QObject context;
    QStringList events;
    QString received;
};

// Must give exactly the text that Log writes for guestRefused, or the waits on it run into their
// limit.
QString refused(ChatSecureFailure why)
{
    return QStringLiteral("refused %1").arg(int(why));
}
// The counterpart for securingFailed, with the same need to match the text in Log.
QString failed(ChatSecureFailure why)
{
    return QStringLiteral("failed %1").arg(int(why));
}

// ncat with its standard input and output in the test's hands.
struct Ncat
{
    // start() does not wait for ncat to run, let alone to listen. Tests that use it as a host have
    // to try connecting until it answers.
    explicit Ncat(const QStringList &arguments)
    {
        process.setProgram(QStringLiteral("ncat"));
        process.setArguments(arguments);
        process.start();
    }
    // Killing alone is not enough: QProcess must see the process end before it is destroyed, and
    // the wait also makes sure that ncat no longer holds its port when the next test starts.
    ~Ncat()
    {
        process.kill();
        process.waitForFinished(kNetTimeoutMs);
    }
    // Output is gathered across calls, so a line split over two reads is still found. The
    // condition itself does the reading, as it is run again and again while the event loop turns.
    bool waitForOutput(const QByteArray &text)
    {
        return QTest::qWaitFor([&] {
            output += process.readAllStandardOutput();
            return output.contains(text);
        }, kNetTimeoutMs);
    }
    QProcess process;
    QByteArray output;
};

bool haveNcat()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ncat")).isEmpty();
}

} // namespace

// Qt Test runs the private slots as tests in the order declared here, and calls the slot of the
// same name ending in _data first to fill the table. The class has no members: a test builds its
// own identities, peers and ports, so it can also be run alone.
class ChatSecureTest : public QObject
{
    Q_OBJECT

private slots:
    // ----- The code and its exchange, without sockets
    void codeIsTheDigestOfBothFingerprintsAndBothRandoms_data();
    void codeIsTheDigestOfBothFingerprintsAndBothRandoms();
    void commitmentNamesTheRole();
    void exchangeAgreesOnOneCodeInAnyPieces_data();
    void exchangeAgreesOnOneCodeInAnyPieces();
    void exchangeRefusesWhatIsNotOurs_data();
    void exchangeRefusesWhatIsNotOurs();

    // ----- This user's identity
    void identityIsMadeOnFirstUsePrivateAndKept();
    void damagedOrUnreadableIdentityIsReportedAndLeftAlone_data();
    void damagedOrUnreadableIdentityIsReportedAndLeftAlone();

    // ----- Two copies over real sockets
    void twoCopiesChatEncryptedAndShowTheSameCode();
    void theTypedLineIsNotInTheBytesOnTheWire();
    void aManInTheMiddleMakesTheCodesDiffer();

    // ----- Peers that are not Tavrin, and plain ones
    void ncatAsGuestChatsWithAnEncryptedHost();
    void tavrinAsGuestChatsWithNcatHost();
    void peerCertificateNamesAreShownEscaped();
    void outOfDatePeerCertificateIsRefused_data();
    void outOfDatePeerCertificateIsRefused();
    void plainGuestIsRefusedAndTheHostListensOn();
    void silentPlainGuestIsRefusedInTime();
    void encryptedGuestMeetingPlainHostSendsNothingInTheClear_data();
    void encryptedGuestMeetingPlainHostSendsNothingInTheClear();
    void hostAnsweringWithAnAlertFailsTheHandshake();
};

void ChatSecureTest::codeIsTheDigestOfBothFingerprintsAndBothRandoms_data()
{
    // The rows change one input at a time or swap two, so a mix-up of host and guest in the digest
    // shows up. The remainder is written as twelve digits in groups of four: 639308265795 becomes
    // "6393 0826 5795".
    QTest::addColumn<QByteArray>("hostSha256");
    QTest::addColumn<QByteArray>("guestSha256");
    QTest::addColumn<QByteArray>("hostRandom");
    QTest::addColumn<QByteArray>("guestRandom");
    QTest::addColumn<QString>("expected");
    // Expected values from Python's hashlib, an independent computation of
    // SHA-256("tavrin-chat/1 code" | Fh | Fg | Rh | Rg), first 8 bytes
    // big-endian modulo 10^12.
    QTest::newRow("all zero") << filled(0) << filled(0) << filled(0) << filled(0) << "8971 6553 3518";
    QTest::newRow("host fingerprint") << filled(1) << filled(0) << filled(0) << filled(0) << "6393 0826 5795";
    // The same two fingerprints as in the row above with the roles exchanged. A different code is
    // expected, which proves that the order host, then guest, is part of the digest.
    QTest::newRow("guest fingerprint") << filled(0) << filled(1) << filled(0) << filled(0) << "9222 2655 6520";
    QTest::newRow("randoms") << counting() << filled(char(0xff)) << filled(1) << filled(0) << "7811 2847 6000";
    // Only the two randoms trade places against the row above, and the code must change with them.
    QTest::newRow("randoms swapped") << counting() << filled(char(0xff)) << filled(0) << filled(1) << "3917 9981 0454";
    // Input of the wrong length gives an empty string, not a code computed from fewer bytes. This
    // row and the next check it for a fingerprint and for a random.
    QTest::newRow("short fingerprint") << QByteArray(31, 0) << filled(0) << filled(0) << filled(0) << QString();
    QTest::newRow("short random") << filled(0) << filled(0) << filled(0) << QByteArray(16, 0) << QString();
}

void ChatSecureTest::codeIsTheDigestOfBothFingerprintsAndBothRandoms()
{
    QFETCH(QByteArray, hostSha256);
    QFETCH(QByteArray, guestSha256);
    QFETCH(QByteArray, hostRandom);
    QFETCH(QByteArray, guestRandom);
    QFETCH(QString, expected);
    QCOMPARE(ChatCode::code(hostSha256, guestSha256, hostRandom, guestRandom), expected);
}

// The same random is committed to under both roles and must give two different digests. That is
// what lets a side reject its own commitment when it is sent back to it, as the table of refused
// exchanges checks.
void ChatSecureTest::commitmentNamesTheRole()
{
    // From Python's hashlib: SHA-256("tavrin-chat/1 commit" | role | R).
    QCOMPARE(ChatCode::commitment(ChatCode::Role::Host, counting()).toHex(),
             QByteArray("b8d772596bcee2895767d397c2b9434d50a0bd3e08b453fcb9687350cc8be09f"));
    QCOMPARE(ChatCode::commitment(ChatCode::Role::Guest, counting()).toHex(),
             QByteArray("49745e5e080c57db8b8cc2760e3be7d030a6e6569b55c19f7f95594e93c30d7f"));
}

void ChatSecureTest::exchangeAgreesOnOneCodeInAnyPieces_data()
{
    // A commitment or an opening is 33 bytes, one letter and 32 bytes of data. Pieces of 7 do not
    // divide that evenly: the fifth piece covers bytes 28 to 34, so it can hold the end of one
    // message and the start of the next.
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("whole messages") << 1000;
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("uneven pieces") << 7;
}

void ChatSecureTest::exchangeAgreesOnOneCodeInAnyPieces()
{
    QFETCH(int, pieceSize);
    const QByteArray hostSha = filled(0x11);
    const QByteArray guestSha = filled(0x22);
    // The arguments are the role, the side's own fingerprint, the peer's fingerprint and the
    // side's own random. The guest below therefore gets the fingerprints the other way round, and
    // the exchange has to put them back into host, guest order to reach the same code.
    ChatCode::Exchange host(ChatCode::Role::Host, hostSha, guestSha, filled(0x33));
    ChatCode::Exchange guest(ChatCode::Role::Guest, guestSha, hostSha, filled(0x44));
    // Each side's first flight, then chat text the guest sends once online.
    QByteArray towardsHost = guest.start();
    // The two byte arrays stand for the two directions of a connection. What a side returns from
    // start() or feed() is queued for the other, and the loop delivers at most pieceSize bytes per
    // direction in a round.
    QByteArray towardsGuest = host.start();
    bool guestTextSent = false;
    // At one byte a round, the 66 bytes of a commitment and an opening need at least 66 rounds.
    // The limit of 200 leaves room for that and ends the test if the exchange gets stuck.
    for (int round = 0; round < 200 && !(host.done() && guest.done()); ++round) {
        // first() must not be asked for more bytes than there are, hence the minimum. When nothing
        // is queued, feed() gets an empty array, which must not disturb the exchange.
        const QByteArray toHost = towardsHost.first(qMin<qsizetype>(pieceSize, towardsHost.size()));
        towardsHost.remove(0, toHost.size());
        towardsGuest += host.feed(toHost);
        const QByteArray toGuest = towardsGuest.first(qMin<qsizetype>(pieceSize, towardsGuest.size()));
        towardsGuest.remove(0, toGuest.size());
        towardsHost += guest.feed(toGuest);
        // The text is queued directly behind the guest's last message. With large pieces the host
        // can get both in a single feed(), and must then hand back the text and not take it for
        // part of the exchange.
        if (guest.done() && !guestTextSent) {
            towardsHost += "Guest:  hi";
            guestTextSent = true;
        }
    }
    QVERIFY(host.done());
    QVERIFY(guest.done());
    // The result is checked against the plain function with the host's values first, so two sides
    // that agree on a wrong code would still fail.
    QCOMPARE(host.code(), ChatCode::code(hostSha, guestSha, filled(0x33), filled(0x44)));
    QCOMPARE(guest.code(), host.code());
    // What followed the exchange is chat text, whole.
    QByteArray rest = host.leftover() + towardsHost;
    // The loop ends as soon as both sides are done, perhaps in the middle of the text. What the
    // host has already taken in comes from leftover() and the remainder is still queued, so the
    // two are joined in that order before comparing.
    QVERIFY2(rest.isEmpty() || rest == "Guest:  hi" || QByteArray("Guest:  hi").startsWith(rest), rest);
    QVERIFY(guest.leftover().isEmpty());
}

void ChatSecureTest::exchangeRefusesWhatIsNotOurs_data()
{
    // A row is the whole of what the peer sends, given to a host in one piece. A proper message is
    // the letter C with a 32-byte commitment, followed by the letter R with the 32-byte random it
    // was made from.
    QTest::addColumn<QByteArray>("fromPeer");
    const QByteArray peerRandom = filled(0x44);
    const QByteArray commit = QByteArray(1, 'C') + ChatCode::commitment(ChatCode::Role::Guest, peerRandom);
    QTest::newRow("chat text first") << QByteArray("Guest:  hello, anyone there?");
    QTest::newRow("opening before commitment") << QByteArray(1, 'R') + peerRandom;
    // The commitment is sound but was made from 32 bytes of 0x44, while the opening reveals 0x45.
    // Without this check a peer could choose its random after seeing the other one.
    QTest::newRow("opening that does not match")
        << commit + QByteArray(1, 'R') + filled(0x45);
    // A man in the middle returning the side's own messages to it.
    QTest::newRow("own commitment reflected")
        << QByteArray(1, 'C') + ChatCode::commitment(ChatCode::Role::Host, filled(0x33)) + QByteArray(1, 'R')
               + filled(0x33);
    QTest::newRow("text instead of opening") << commit + QByteArray("hello");
}

void ChatSecureTest::exchangeRefusesWhatIsNotOurs()
{
    QFETCH(QByteArray, fromPeer);
    // The host's random is 0x33 repeated, the same as in the row that reflects its own messages.
    // That row is then exactly what this host would have sent, and only the role inside the
    // commitment gives it away.
    ChatCode::Exchange host(ChatCode::Role::Host, filled(0x11), filled(0x22), filled(0x33));
    host.feed(fromPeer);
    QVERIFY(host.failed());
    // A failed exchange must not also count as finished or offer a code, since a caller that
    // looked at only one of these would go on as if the peer had been checked.
    QVERIFY(!host.done());
    QVERIFY(host.code().isEmpty());
}

// ----- Identity ---------------------------------------------------------------

void ChatSecureTest::identityIsMadeOnFirstUsePrivateAndKept()
{
    QTemporaryDir home;
    // None of the folders below the temporary one exist yet, so making the identity has to create
    // them too.
    const QString path = home.filePath(QStringLiteral("data/Olvenmark/Tavrin/chat-identity.pem"));
    const ChatIdentityResult made = loadOrMakeChatIdentity(path);
    QCOMPARE(int(made.outcome), int(ChatIdentityResult::Outcome::Made));
    QVERIFY(!made.identity.key.isNull());
    QCOMPARE(made.identity.key.algorithm(), QSsl::Ec);
    QCOMPARE(made.sha256, made.identity.certificate.digest(QCryptographicHash::Sha256));
    // The word struct is needed because a function of the same name hides the type. st_mode also
    // holds the kind of file, so the mask keeps just the nine permission bits, which must be
    // exactly read and write for the owner.
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    // No temporary file is left beside it.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{"chat-identity.pem"});

    // A second call finds the file and must load it. If it made a new key instead, the fingerprint
    // that others have seen for this user would change at every start.
    const ChatIdentityResult again = loadOrMakeChatIdentity(path);
    QCOMPARE(int(again.outcome), int(ChatIdentityResult::Outcome::Loaded));
    QCOMPARE(again.sha256, made.sha256);
    QCOMPARE(again.identity.key.toPem(), made.identity.key.toPem());

    // The default place follows XDG_DATA_HOME, as the settings follow
    // XDG_CONFIG_HOME.
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("xdg")).toUtf8());
    QCOMPARE(defaultChatIdentityPath(), home.filePath(QStringLiteral("xdg/Olvenmark/Tavrin/chat-identity.pem")));
    // The environment belongs to the whole process. Left set, the variable would send later
    // lookups to a folder that is deleted when this test ends.
    qunsetenv("XDG_DATA_HOME");
}

void ChatSecureTest::damagedOrUnreadableIdentityIsReportedAndLeftAlone_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("folderInItsPlace");
    QTest::addColumn<int>("outcome");
    const int damaged = int(ChatIdentityResult::Outcome::Damaged);
    // Two real identities supply the material, so the damaged files below are made from valid
    // parts and not from invented text.
    Identity one;
    Identity other;
    QFile file(one.result.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pem = file.readAll();
    // The key comes first in the file and the certificate after it. Cutting at this position gives
    // the key alone, and cutting the other file at its own marker gives a certificate alone.
    const qsizetype certificateAt = pem.indexOf("-----BEGIN CERTIFICATE-----");
    QFile otherFile(other.result.path);
    QVERIFY(otherFile.open(QIODevice::ReadOnly));
    const QByteArray otherPem = otherFile.readAll();
    QTest::newRow("empty") << QByteArray() << false << damaged;
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end. It counts the two control bytes, the ten characters of text and the line feed.
    QTest::newRow("garbage") << QByteArray("\x00\x01 not a key\n", 13) << false << damaged;
    QTest::newRow("cut short") << pem.first(pem.size() / 2) << false << damaged;
    QTest::newRow("key without certificate") << pem.first(certificateAt) << false << damaged;
    // Both halves are well formed by themselves. The damage shows only when the key is compared
    // with the public key in the certificate.
    QTest::newRow("certificate of another key")
        << pem.first(certificateAt) + otherPem.sliced(otherPem.indexOf("-----BEGIN CERTIFICATE-----")) << false
        << damaged;
    // A folder cannot be read as a file by any user. Taking away read permission would not do for
    // this row, because root reads such a file all the same.
    QTest::newRow("a folder in its place") << QByteArray() << true << int(ChatIdentityResult::Outcome::Unreadable);
}

void ChatSecureTest::damagedOrUnreadableIdentityIsReportedAndLeftAlone()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, folderInItsPlace);
    QFETCH(int, outcome);
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("chat-identity.pem"));
    if (folderInItsPlace) {
        QVERIFY(QDir().mkpath(path));
    } else {
        // The inner block matters: the file is closed, and its contents written out, when the
        // object goes out of scope and before the identity is loaded.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    const ChatIdentityResult result = loadOrMakeChatIdentity(path);
    QCOMPARE(int(result.outcome), outcome);
    QVERIFY(!result.usable());
    // The detail is what can be told to the user, so a refusal without one counts as a failure.
    QVERIFY(!result.detail.isEmpty());
    // Never replaced behind the user's back.
    if (!folderInItsPlace) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), contents);
    } else {
        QVERIFY(QFileInfo(path).isDir());
    }
    // The one entry is the file or folder put there by the test. A backup copy or a new identity
    // written beside it would raise the count.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

// ----- Two copies ---------------------------------------------------------------

void ChatSecureTest::twoCopiesChatEncryptedAndShowTheSameCode()
{
    Identity hostIdentity;
    Identity guestIdentity;
    QVERIFY(hostIdentity.result.usable());
    ChatPeer host;
    ChatPeer guest;
    host.setEncryption(hostIdentity.result.identity);
    guest.setEncryption(guestIdentity.result.identity);
    Log hostLog(host);
    Log guestLog(guest);
    const QString port = QString::number(freeLoopbackPort());
    // The host has to listen before the guest connects, as a connection to a closed port is
    // refused at once.
    QVERIFY(host.listen(port));
    QVERIFY(guest.connectTo(QStringLiteral("127.0.0.1"), port));
    // The two sides finish at different moments, so both are awaited. The code and the peer's
    // fingerprint are read only after that.
    QVERIFY(hostLog.waitFor(QStringLiteral("online")));
    QVERIFY(guestLog.waitFor(QStringLiteral("online")));
    QVERIFY(host.security().encrypted);
    QCOMPARE(host.security().protocol, QStringLiteral("TLS 1.3"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4} \\d{4} \\d{4}$")).match(host.security().code).hasMatch());
    QCOMPARE(guest.security().code, host.security().code);
    // Each saw the other's own certificate.
    QCOMPARE(host.security().peerSha256, guestIdentity.result.sha256);
    // The comparison is crosswise: what one side reports as its peer's fingerprint must be the one
    // in the other's identity file.
    QCOMPARE(guest.security().peerSha256, hostIdentity.result.sha256);

    QVERIFY(guest.send(QStringLiteral("Guest"), QStringLiteral("hello over TLS")));
    QVERIFY(hostLog.waitForText(QStringLiteral("Guest:  hello over TLS")));
    QVERIFY(host.send(QStringLiteral("Host"), QStringLiteral("and back")));
    QVERIFY(guestLog.waitForText(QStringLiteral("Host:  and back")));
    // Nothing of the exchange shows as text.
    QCOMPARE(hostLog.received, QStringLiteral("Guest:  hello over TLS"));
    QCOMPARE(guestLog.received, QStringLiteral("Host:  and back"));
}

void ChatSecureTest::theTypedLineIsNotInTheBytesOnTheWire()
{
    Identity hostIdentity;
    Identity guestIdentity;
    ChatPeer host;
    ChatPeer guest;
    host.setEncryption(hostIdentity.result.identity);
    guest.setEncryption(guestIdentity.result.identity);
    Log hostLog(host);
    Log guestLog(guest);
    const quint16 hostPort = freeLoopbackPort();
    QVERIFY(host.listen(QString::number(hostPort)));
    // The relay takes the guest's connection on a port of its own and passes it on to the host's
    // port. The guest is therefore given relay.port() and not the host's.
    ChatRelay relay(hostPort);
    QVERIFY(guest.connectTo(QStringLiteral("127.0.0.1"), relay.port()));
    QVERIFY(guestLog.waitFor(QStringLiteral("online")));
    QVERIFY(hostLog.waitFor(QStringLiteral("online")));
    QVERIFY(guest.send(QStringLiteral("Guest"), QStringLiteral("the secret plan")));
    QVERIFY(host.send(QStringLiteral("Host"), QStringLiteral("the answer")));
    QVERIFY(hostLog.waitForText(QStringLiteral("the secret plan")));
    QVERIFY(guestLog.waitForText(QStringLiteral("the answer")));
    // Without this check the ones below would also pass on an empty recording, for example if the
    // guest had reached the host some other way.
    QVERIFY(relay.recorded.size() > 500); // the handshake and the lines went through it
    QVERIFY(!relay.recorded.contains("secret"));
    QVERIFY(!relay.recorded.contains("answer"));
    QVERIFY(!relay.recorded.contains("Guest"));
    // Both codes match: a relay that only passes bytes on cannot change them.
    QCOMPARE(guest.security().code, host.security().code);
}

void ChatSecureTest::aManInTheMiddleMakesTheCodesDiffer()
{
    Identity hostIdentity;
    Identity guestIdentity;
    // The middle has a different key on either side, so the last two checks can tell which of them
    // each person was shown.
    Identity middleTowardsGuest;
    Identity middleTowardsHost;
    ChatPeer host;
    ChatPeer guest;
    host.setEncryption(hostIdentity.result.identity);
    guest.setEncryption(guestIdentity.result.identity);
    Log hostLog(host);
    Log guestLog(guest);
    const quint16 hostPort = freeLoopbackPort();
    QVERIFY(host.listen(QString::number(hostPort)));
    // Given two identities, the relay no longer just copies bytes: it ends the guest's TLS with
    // the first and opens its own towards the host with the second. What it records is then the
    // decrypted text.
    ChatRelay middle(hostPort, middleTowardsGuest.result.identity, middleTowardsHost.result.identity);
    QVERIFY(guest.connectTo(QStringLiteral("127.0.0.1"), middle.port()));
    // Both sides do come online. The program cannot notice the middle by itself; only the two
    // people comparing their codes can.
    QVERIFY(guestLog.waitFor(QStringLiteral("online")));
    QVERIFY(hostLog.waitFor(QStringLiteral("online")));
    // It reads everything (that is what the code is for) ...
    QVERIFY(guest.send(QStringLiteral("Guest"), QStringLiteral("read by the middle")));
    QVERIFY(hostLog.waitForText(QStringLiteral("read by the middle")));
    QVERIFY(middle.recorded.contains("read by the middle"));
    // ... but the two people see different codes, and the keys they saw are
    // the middle's.
    QVERIFY(!host.security().code.isEmpty());
    QVERIFY(!guest.security().code.isEmpty());
    // The fingerprints are part of the code. The guest computes with the middle's first key as the
    // host's, and the host with the middle's second key as the guest's, so the two digests have
    // different inputs.
    QVERIFY(host.security().code != guest.security().code);
    QCOMPARE(guest.security().peerSha256, middleTowardsGuest.result.sha256);
    QCOMPARE(host.security().peerSha256, middleTowardsHost.result.sha256);
}

// ----- Other peers ------------------------------------------------------------------

void ChatSecureTest::ncatAsGuestChatsWithAnEncryptedHost()
{
    if (!haveNcat())
        QSKIP("ncat is not installed (scripts/test installs it)");
    Identity hostIdentity;
    ChatPeer host;
    host.setEncryption(hostIdentity.result.identity);
    Log hostLog(host);
    const QString port = QString::number(freeLoopbackPort());
    QVERIFY(host.listen(port));
    Ncat ncat({QStringLiteral("--ssl"), QStringLiteral("127.0.0.1"), port});
    // A guest that does not take part in the code exchange is still let in. Encryption is in
    // place, and the empty code below marks that nothing can be compared.
    QVERIFY(hostLog.waitFor(QStringLiteral("online")));
    QVERIFY(host.security().encrypted);
    QVERIFY(host.security().code.isEmpty()); // no ALPN, no code
    QVERIFY(host.security().peerSha256.isEmpty()); // ncat shows no certificate
    ncat.process.write("hello from ncat\n");
    QVERIFY(hostLog.waitForText(QStringLiteral("hello from ncat")));
    QVERIFY(host.send(QStringLiteral("Host"), QStringLiteral("hello ncat")));
    QVERIFY(ncat.waitForOutput("Host:  hello ncat"));
}

void ChatSecureTest::tavrinAsGuestChatsWithNcatHost()
{
    if (!haveNcat())
        QSKIP("ncat is not installed (scripts/test installs it)");
    Identity guestIdentity;
    ChatPeer guest;
    guest.setEncryption(guestIdentity.result.identity);
    Log guestLog(guest);
    const QString port = QString::number(freeLoopbackPort());
    Ncat ncat({QStringLiteral("-l"), QStringLiteral("--ssl"), QStringLiteral("127.0.0.1"), port});
    // ncat makes its key at start: try until it listens.
    QVERIFY(QTest::qWaitFor([&] {
        // An attempt made before ncat listens fails and returns the peer to Idle, and this starts
        // the next one. While an attempt is under way the state is not Idle, so it is left to
        // finish.
        if (guest.state() == ChatPeer::State::Idle)
            guest.connectTo(QStringLiteral("127.0.0.1"), port);
        return guestLog.events.contains(QStringLiteral("online"));
    }, kNetTimeoutMs));
    QVERIFY(guest.security().encrypted);
    QVERIFY(guest.security().code.isEmpty());
    // The key is made anew by ncat and cannot be known here, so only the length of a SHA-256
    // digest is checked.
    QCOMPARE(guest.security().peerSha256.size(), 32);
    QVERIFY(guest.send(QStringLiteral("Guest"), QStringLiteral("hello ncat host")));
    QVERIFY(ncat.waitForOutput("Guest:  hello ncat host"));
    ncat.process.write("hello tavrin\n");
    QVERIFY(guestLog.waitForText(QStringLiteral("hello tavrin")));
}

void ChatSecureTest::peerCertificateNamesAreShownEscaped()
{
    if (!haveNcat() || QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("ncat and openssl are needed (scripts/test installs them)");
    // A certificate whose name holds a line break and a right-to-left
    // override, as a hostile peer would make it.
    QTemporaryDir folder;
    QProcess openssl;
    // QProcess hands over the arguments without a shell, so the line break and the override
    // character reach openssl unchanged. The option -nodes leaves the key without a passphrase,
    // which ncat would otherwise have to ask for.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                   QStringLiteral("-utf8"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=Tavrin\nEncrypted (TLS 1.3). Compare\u202E"),
                   QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-keyout"),
                   folder.filePath("peer.key"),
                   QStringLiteral("-out"), folder.filePath("peer.crt")});
    QVERIFY(openssl.waitForFinished(kNetTimeoutMs));
    QCOMPARE(openssl.exitCode(), 0);
    Identity guestIdentity;
    ChatPeer guest;
    guest.setEncryption(guestIdentity.result.identity);
    Log guestLog(guest);
    const QString port = QString::number(freeLoopbackPort());
    Ncat ncat({QStringLiteral("-l"), QStringLiteral("--ssl"), QStringLiteral("--ssl-cert"), folder.filePath("peer.crt"),
               QStringLiteral("--ssl-key"), folder.filePath("peer.key"), QStringLiteral("127.0.0.1"), port});
    QVERIFY(QTest::qWaitFor([&] {
        if (guest.state() == ChatPeer::State::Idle)
            guest.connectTo(QStringLiteral("127.0.0.1"), port);
        return guestLog.events.contains(QStringLiteral("online"));
    }, kNetTimeoutMs));
    // Shown raw, the name would start a second line that reads like the program's own statement
    // about the encryption, and the override would reverse the text after it.
    const QString line = chatSecurityLine(guest.security());
    QVERIFY2(line.startsWith(QStringLiteral("Encrypted (TLS 1.3). The peer is not Tavrin: there is no code to compare. "
                                            "Its key's SHA-256 fingerprint: ")),
             qPrintable(line));
    // The expected text has a backslash followed by n, and a backslash followed by u202E, as
    // visible characters. The two checks after it make sure that the real ones are gone from the
    // line.
    QVERIFY2(line.endsWith(QStringLiteral(" (it calls itself \"Tavrin\\nEncrypted (TLS 1.3). Compare\\u202E\")")),
             qPrintable(line));
    QVERIFY(!line.contains(u'\n'));
    QVERIFY(!line.contains(QChar(0x202E)));
}

void ChatSecureTest::outOfDatePeerCertificateIsRefused_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("why");
    QTest::addColumn<QString>("when"); // the start of the date said
    QTest::newRow("expired in 2020") << int(TestCertificates::Expired)
                                     << int(ChatSecureFailure::PeerCertificateExpired) << "2020-";
    QTest::newRow("valid only from 2099") << int(TestCertificates::NotYetValid)
                                          << int(ChatSecureFailure::PeerCertificateNotYetValid) << "2099-";
}

void ChatSecureTest::outOfDatePeerCertificateIsRefused()
{
    QFETCH(int, kind);
    QFETCH(int, why);
    QFETCH(QString, when);
    if (!haveNcat())
        QSKIP("ncat is not installed (scripts/test installs it)");
    TestCertificates certificates;
    if (!certificates.make())
        QSKIP(qPrintable(certificates.why()));
    Identity guestIdentity;
    ChatPeer guest;
    guest.setEncryption(guestIdentity.result.identity);
    Log guestLog(guest);
    QString detail;
    // Log keeps only the number of the reason, so the detail is caught here. Both handlers run
    // within the same signal, so the detail is set by the time the wait below sees the event.
    QObject::connect(&guest, &ChatPeer::securingFailed, &guestLog.context,
                     [&](ChatSecureFailure, const QString &said) { detail = said; });
    const QString port = QString::number(freeLoopbackPort());
    const auto certificate = TestCertificates::Kind(kind);
    Ncat ncat({QStringLiteral("-l"), QStringLiteral("--ssl"), QStringLiteral("--ssl-cert"),
               certificates.certificateFile(certificate), QStringLiteral("--ssl-key"), certificates.keyFile(certificate),
               QStringLiteral("127.0.0.1"), port});
    // ncat listens once it has read its key: try until a handshake fails.
    QVERIFY(QTest::qWaitFor([&] {
        // The second condition stops the attempts after the wanted failure. The peer is Idle again
        // by then, and a further connection would be under way while the checks below expect none.
        if (guest.state() == ChatPeer::State::Idle && !guestLog.events.contains(failed(ChatSecureFailure(why))))
            guest.connectTo(QStringLiteral("127.0.0.1"), port);
        return guestLog.events.contains(failed(ChatSecureFailure(why)));
    }, kNetTimeoutMs));
    // The detail begins with the date that rules the certificate out: the end of its validity for
    // the expired one, the start for the one not yet valid.
    QVERIFY2(detail.startsWith(when), qPrintable(detail));
    QVERIFY(!guestLog.events.contains(QStringLiteral("online")));
    QVERIFY(!guest.send(QStringLiteral("Guest"), QStringLiteral("not to an out-of-date key")));
    QVERIFY(chatSecureFailureText(ChatSecureFailure(why), detail).contains(detail));
}

void ChatSecureTest::plainGuestIsRefusedAndTheHostListensOn()
{
    Identity hostIdentity;
    Identity guestIdentity;
    ChatPeer host;
    host.setEncryption(hostIdentity.result.identity);
    Log hostLog(host);
    const QString port = QString::number(freeLoopbackPort());
    QVERIFY(host.listen(port));

    // No setEncryption() here, so this peer talks plain TCP. Its first byte will be the P of its
    // name, where a TLS client begins with 0x16.
    ChatPeer plainGuest;
    Log plainLog(plainGuest);
    QVERIFY(plainGuest.connectTo(QStringLiteral("127.0.0.1"), port));
    QVERIFY(plainLog.waitFor(QStringLiteral("online"))); // TCP is up; it cannot know yet
    QVERIFY(plainGuest.send(QStringLiteral("Plain"), QStringLiteral("in the clear")));
    QVERIFY(hostLog.waitFor(refused(ChatSecureFailure::PlainGuest)));
    QVERIFY(hostLog.received.isEmpty()); // nothing of it shown
    QCOMPARE(host.state(), ChatPeer::State::Listening);
    // The refused guest must also see its connection closed, and not sit in a chat that nobody
    // reads.
    QVERIFY(QTest::qWaitFor([&] { return plainGuest.state() == ChatPeer::State::Idle; }, kNetTimeoutMs));

    // The next guest, encrypted, is taken.
    ChatPeer guest;
    guest.setEncryption(guestIdentity.result.identity);
    Log guestLog(guest);
    QVERIFY(guest.connectTo(QStringLiteral("127.0.0.1"), port));
    QVERIFY(guestLog.waitFor(QStringLiteral("online")));
    QVERIFY(hostLog.waitFor(QStringLiteral("online")));
}

void ChatSecureTest::silentPlainGuestIsRefusedInTime()
{
    Identity hostIdentity;
    ChatPeer host;
    host.setEncryption(hostIdentity.result.identity);
    // A short limit keeps the test quick, since the first two guests below are given up only when
    // it runs out.
    host.setHandshakeLimit(std::chrono::milliseconds(300));
    Log hostLog(host);
    const quint16 port = freeLoopbackPort();
    QVERIFY(host.listen(QString::number(port)));
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(silent.waitForConnected(kNetTimeoutMs));
    // A guest that has sent nothing by the limit counts as plain. One that has begun a TLS record,
    // like the next, is reported as timed out instead.
    QVERIFY(hostLog.waitFor(refused(ChatSecureFailure::PlainGuest)));
    QCOMPARE(host.state(), ChatPeer::State::Listening);
    QVERIFY(QTest::qWaitFor([&] { return silent.state() == QAbstractSocket::UnconnectedState; }, kNetTimeoutMs));

    // A guest that begins a handshake and then falls silent is given up too.
    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(stalled.waitForConnected(kNetTimeoutMs));
    // A TLS record starts with five bytes: the type, two for the version and two for the length.
    // The fifth is held back, so the host cannot yet know how much to expect and goes on waiting.
    stalled.write("\x16\x03\x01\x00", 4);
    QVERIFY(hostLog.waitFor(refused(ChatSecureFailure::TimedOut)));
    QCOMPARE(host.state(), ChatPeer::State::Listening);

    // One that begins like TLS and goes on with garbage fails its handshake.
    QTcpSocket garbled;
    garbled.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(garbled.waitForConnected(kNetTimeoutMs));
    // The header announces 0x0010, that is 16 bytes, and exactly 16 follow. The record is
    // complete, so the host can reject its contents without waiting for the limit.
    garbled.write(QByteArray("\x16\x03\x01\x00\x10", 5) + QByteArray(16, '\xee'));
    QVERIFY(hostLog.waitFor(refused(ChatSecureFailure::HandshakeFailed)));
    QCOMPARE(host.state(), ChatPeer::State::Listening);
    QVERIFY(hostLog.received.isEmpty());
}

void ChatSecureTest::encryptedGuestMeetingPlainHostSendsNothingInTheClear_data()
{
    QTest::addColumn<bool>("hostSpeaks");
    QTest::newRow("silent plain host") << false;
    QTest::newRow("plain host that writes a line") << true;
}

void ChatSecureTest::encryptedGuestMeetingPlainHostSendsNothingInTheClear()
{
    QFETCH(bool, hostSpeaks);
    Identity guestIdentity;
    QTcpServer plainHost;
    // Port 0 lets the system pick a free one, which serverPort() then tells the guest.
    QVERIFY(plainHost.listen(QHostAddress::LocalHost, 0));
    ChatPeer guest;
    guest.setEncryption(guestIdentity.result.identity);
    // The silent host is recognised only when the limit runs out, so that is kept short. For the
    // one that speaks it is long, so that its line decides the outcome and not the clock.
    guest.setHandshakeLimit(std::chrono::milliseconds(hostSpeaks ? 5000 : 300));
    Log guestLog(guest);
    QVERIFY(guest.connectTo(QStringLiteral("127.0.0.1"), QString::number(plainHost.serverPort())));
    QVERIFY(plainHost.waitForNewConnection(kNetTimeoutMs));
    // The socket belongs to plainHost, which deletes it, so it must not be used once the server is
    // gone.
    QTcpSocket *socket = plainHost.nextPendingConnection();
    QByteArray received;
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [&] { received += socket->readAll(); });
    if (hostSpeaks)
        socket->write("Host:  hello plain guest");
    QVERIFY(guestLog.waitFor(failed(ChatSecureFailure::HostNotEncrypted)));
    QCOMPARE(guest.state(), ChatPeer::State::Idle);
    QVERIFY(!guest.send(QStringLiteral("Guest"), QStringLiteral("never in the clear")));
    QVERIFY(guestLog.received.isEmpty());
    // Lets events that are already waiting be handled, so that bytes which have just arrived are
    // counted before the final look at what the guest sent.
    QTest::qWait(0);
    received += socket->readAll();
    // Only a TLS greeting went out.
    QVERIFY(received.startsWith('\x16'));
    QVERIFY(!received.contains("never"));
}

void ChatSecureTest::hostAnsweringWithAnAlertFailsTheHandshake()
{
    Identity guestIdentity;
    QTcpServer fakeHost;
    QVERIFY(fakeHost.listen(QHostAddress::LocalHost, 0));
    ChatPeer guest;
    guest.setEncryption(guestIdentity.result.identity);
    Log guestLog(guest);
    QVERIFY(guest.connectTo(QStringLiteral("127.0.0.1"), QString::number(fakeHost.serverPort())));
    QVERIFY(fakeHost.waitForNewConnection(kNetTimeoutMs));
    QTcpSocket *socket = fakeHost.nextPendingConnection();
    // Waits for the guest's greeting first, so that the alert is an answer to a handshake already
    // begun.
    QVERIFY(QTest::qWaitFor([&] { return socket->bytesAvailable() > 0; }, kNetTimeoutMs));
    // A fatal handshake_failure alert (RFC 8446 6).
    socket->write(QByteArray("\x15\x03\x03\x00\x02\x02\x28", 7));
    // An alert is a proper TLS record: type 0x15, a length of 2, then level 2 for fatal and 0x28,
    // which is 40, for handshake_failure. The host does speak TLS, so the reason differs from the
    // one for a plain host.
    QVERIFY(guestLog.waitFor(failed(ChatSecureFailure::HandshakeFailed)));
    QCOMPARE(guest.state(), ChatPeer::State::Idle);
}

// Runs the tests under a QCoreApplication, which gives the event loop that sockets and processes
// need without a display. The moc file is included because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(ChatSecureTest)
#include "tst_chat_secure.moc"
