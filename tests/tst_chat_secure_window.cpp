// The encrypted chat as a user meets it: File > Chat Security... in two
// windows, a chat between them showing the same code first in both
// transcripts, the refusals between an encrypted and a plain window, and a
// damaged key file.

#include "ChatRelay.h"
#include "ChatSecurityDialog.h"
#include "ChatSupport.h"
#include "FreePort.h"
#include "OffscreenWarnings.h"
#include "chat/ChatIdentity.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kNetTimeoutMs = 10000;

const QRegularExpression kCodeLine(
    QStringLiteral("^Encrypted \\(TLS 1\\.3\\)\\. Compare this code with your peer: (\\d{4} \\d{4} \\d{4})$"));

WindowSettings settingsWithKeyIn(const QTemporaryDir &folder)
{
    WindowSettings settings;
    settings.chatIdentityFile = folder.filePath(QStringLiteral("chat-identity.pem"));
    settings.chatHandshakeLimit = std::chrono::milliseconds(2000);
    settings.rememberedFile = folder.filePath(QStringLiteral("Tavrin.conf"));
    return settings;
}

bool transcriptHas(ChatWindow &chat, const QString &line)
{
    return QTest::qWaitFor([&] { return transcriptLines(chat.window).contains(line); }, kNetTimeoutMs);
}

// The known peers the dialog lists, row by row.
QStringList knownPeers(ChatWindow &chat)
{
    chat.window.findChild<QAction *>(QStringLiteral("mnuChatSecurity"))->trigger();
    auto *dialog = chat.window.findChild<ChatSecurityDialog *>();
    QStringList rows;
    auto *list = dialog->findChild<QListWidget *>(QStringLiteral("lstKnownPeers"));
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text().section(u'\n', 0, 0);
    dialog->reject();
    return rows;
}

// Ticks (or unticks) the box in File > Chat Security... and presses OK.
// Returns the fingerprint text the dialog showed.
QString chooseEncryption(ChatWindow &chat, bool encrypt)
{
    auto *command = chat.window.findChild<QAction *>(QStringLiteral("mnuChatSecurity"));
    if (!command)
        return {};
    command->trigger();
    auto *dialog = chat.window.findChild<ChatSecurityDialog *>();
    if (!dialog || !dialog->isVisible())
        return {};
    auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("chkEncryptChat"));
    const QString shown = dialog->findChild<QLabel *>(QStringLiteral("lblOwnFingerprint"))->text();
    box->setChecked(encrypt);
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    return shown;
}

} // namespace

class ChatSecureWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { dropSizeHintsWarnings(); }
    void dialogOffersEncryptionAndShowsTheOwnKey();
    void twoWindowsShowTheSameCodeBeforeAnyText();
    void plainGuestIsRefusedOnTheHostsTranscript();
    void encryptedGuestIsToldThePlainHostDoesNotEncrypt();
    void damagedKeyFileIsReportedNotReplaced();
    void rememberedPeersWarnWhenAManInTheMiddleAppears();
};

void ChatSecureWindowTest::dialogOffersEncryptionAndShowsTheOwnKey()
{
    QTemporaryDir folder;
    ChatWindow chat(settingsWithKeyIn(folder));
    auto *command = chat.window.findChild<QAction *>(QStringLiteral("mnuChatSecurity"));
    QVERIFY(command);
    QVERIFY(chat.ui.mnuFile->actions().contains(command));
    QCOMPARE(command->text(), QStringLiteral("&Chat Security..."));
    command->trigger();
    auto *dialog = chat.window.findChild<ChatSecurityDialog *>();
    QVERIFY(dialog);
    auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("chkEncryptChat"));
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Encrypt the chat; your peer must tick it too"));
    QVERIFY(!box->isChecked()); // plain by default
    // The key was made to show its fingerprint, and it is the one kept.
    const QString shown = dialog->findChild<QLabel *>(QStringLiteral("lblOwnFingerprint"))->text();
    const ChatIdentityResult kept = loadOrMakeChatIdentity(folder.filePath(QStringLiteral("chat-identity.pem")));
    QCOMPARE(int(kept.outcome), int(ChatIdentityResult::Outcome::Loaded));
    QCOMPARE(shown, fingerprintText(kept.sha256));
    // The window stays usable meanwhile: the chat controls still answer.
    QVERIFY(chat.ui.cmdConnect->isEnabled());
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    QTRY_VERIFY(!chat.window.findChild<ChatSecurityDialog *>());
}

void ChatSecureWindowTest::twoWindowsShowTheSameCodeBeforeAnyText()
{
    QTemporaryDir hostFolder;
    QTemporaryDir guestFolder;
    ChatWindow host(settingsWithKeyIn(hostFolder));
    ChatWindow guest(settingsWithKeyIn(guestFolder));
    QVERIFY(!chooseEncryption(host, true).isEmpty());
    QVERIFY(!chooseEncryption(guest, true).isEmpty());
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    guest.becomeGuest(port);
    host.ui.cmdConnect->click();
    guest.ui.cmdConnect->click();
    QVERIFY(QTest::qWaitFor([&] { return host.isOnline() && guest.isOnline(); }, kNetTimeoutMs));
    guest.sendLine(QStringLiteral("hello, encrypted"));
    QVERIFY(transcriptHas(host, QStringLiteral("Guest:  hello, encrypted")));
    // Each transcript: the code first (after the empty line every entry
    // opens), then the conversation.
    const QStringList hostLines = transcriptLines(host.window);
    const QStringList guestLines = transcriptLines(guest.window);
    QCOMPARE(hostLines.size(), 3);
    QCOMPARE(guestLines.size(), 3);
    const auto hostCode = kCodeLine.match(hostLines.at(1));
    const auto guestCode = kCodeLine.match(guestLines.at(1));
    QVERIFY2(hostCode.hasMatch(), qPrintable(hostLines.at(1)));
    QVERIFY2(guestCode.hasMatch(), qPrintable(guestLines.at(1)));
    QCOMPARE(hostCode.captured(1), guestCode.captured(1));
    QCOMPARE(hostLines.at(2), QStringLiteral("Guest:  hello, encrypted"));
    // The dialog shows the code too, where the peer cannot write.
    host.window.findChild<QAction *>(QStringLiteral("mnuChatSecurity"))->trigger();
    auto *dialog = host.window.findChild<ChatSecurityDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("lblOwnFingerprint"))
                ->text()
                .endsWith(QStringLiteral("The code of this chat: ") + hostCode.captured(1)));
    dialog->reject();
    QCOMPARE(guestLines.at(2), QStringLiteral("Guest: hello, encrypted"));
    QVERIFY(host.recorder.messages.isEmpty());
    QVERIFY(guest.recorder.messages.isEmpty());
}

void ChatSecureWindowTest::plainGuestIsRefusedOnTheHostsTranscript()
{
    QTemporaryDir hostFolder;
    ChatWindow host(settingsWithKeyIn(hostFolder));
    ChatWindow plainGuest;
    chooseEncryption(host, true);
    const quint16 port = freeLoopbackPort();
    host.becomeHost(port);
    plainGuest.becomeGuest(port);
    host.ui.cmdConnect->click();
    plainGuest.ui.cmdConnect->click();
    QVERIFY(QTest::qWaitFor([&] { return plainGuest.isOnline(); }, kNetTimeoutMs));
    plainGuest.sendLine(QStringLiteral("hello?"));
    QVERIFY(QTest::qWaitFor([&] {
        return transcriptLines(host.window).contains(QStringLiteral("*** A guest tried to connect without encryption"));
    }, kNetTimeoutMs));
    // Still listening, its words never shown.
    QCOMPARE(chatState(host.window),
             (QStringList{QStringLiteral("Disconnect"), QStringLiteral("LISTENING ON PORT: %1").arg(port),
                          QStringLiteral("Listening")}));
    QVERIFY(!transcriptLines(host.window).join(u'\n').contains(QStringLiteral("hello?")));
    QVERIFY(host.recorder.messages.isEmpty());
}

void ChatSecureWindowTest::encryptedGuestIsToldThePlainHostDoesNotEncrypt()
{
    QTemporaryDir guestFolder;
    ChatWindow plainHost;
    ChatWindow guest(settingsWithKeyIn(guestFolder));
    chooseEncryption(guest, true);
    const quint16 port = freeLoopbackPort();
    plainHost.becomeHost(port);
    guest.becomeGuest(port);
    plainHost.ui.cmdConnect->click();
    guest.ui.cmdConnect->click();
    QVERIFY(QTest::qWaitFor([&] { return !guest.recorder.messages.isEmpty(); }, kNetTimeoutMs));
    QCOMPARE(guest.recorder.texts(),
             QStringList{QStringLiteral("UNABLE TO CONNECT...\n\nThe host does not use encryption.")});
    QCOMPARE(guest.recorder.messages.first().snapshot,
             (QStringList{QStringLiteral("Connect"), QString(), QStringLiteral("Idle")}));
    QVERIFY(transcriptLines(guest.window).contains(QStringLiteral("*** The host does not use encryption")));
    QVERIFY(!guest.ui.cmdSendText->isEnabled());
}

void ChatSecureWindowTest::damagedKeyFileIsReportedNotReplaced()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("chat-identity.pem"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN PRIVATE KEY-----\ntruncated\n");
    }
    ChatWindow host(settingsWithKeyIn(folder));
    const QString shown = chooseEncryption(host, true);
    QVERIFY2(shown.contains(QStringLiteral("is damaged")), qPrintable(shown));
    QVERIFY(shown.contains(path));
    host.becomeHost(freeLoopbackPort());
    host.ui.cmdConnect->click();
    QCOMPARE(host.recorder.messages.size(), 1);
    QVERIFY(host.recorder.texts().first().startsWith(QStringLiteral("UNABLE TO LISTEN...\n\nThis copy's chat key in")));
    // Idle, not listening plain instead.
    QCOMPARE(host.peerState(), ChatPeer::State::Idle);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("-----BEGIN PRIVATE KEY-----\ntruncated\n"));
}

void ChatSecureWindowTest::rememberedPeersWarnWhenAManInTheMiddleAppears()
{
    QTemporaryDir hostFolder;
    QTemporaryDir guestFolder;
    ChatWindow host(settingsWithKeyIn(hostFolder));
    ChatWindow guest(settingsWithKeyIn(guestFolder));
    for (ChatWindow *chat : {&host, &guest}) {
        chat->window.findChild<QAction *>(QStringLiteral("mnuRememberSettings"))->trigger();
        chooseEncryption(*chat, true);
    }
    // The first chat, direct: each keeps the other's key, without a word.
    const quint16 firstPort = freeLoopbackPort();
    host.becomeHost(firstPort);
    guest.becomeGuest(firstPort);
    host.ui.cmdConnect->click();
    guest.ui.cmdConnect->click();
    QVERIFY(QTest::qWaitFor([&] { return host.isOnline() && guest.isOnline(); }, kNetTimeoutMs));
    QVERIFY(host.recorder.messages.isEmpty());
    QVERIFY(guest.recorder.messages.isEmpty());
    guest.ui.cmdConnect->click(); // Disconnect
    host.ui.cmdConnect->click();
    QVERIFY(QTest::qWaitFor([&] { return host.peerState() == ChatPeer::State::Idle; }, kNetTimeoutMs));
    host.recorder.messages.clear();
    QCOMPARE(knownPeers(guest), QStringList{QStringLiteral("127.0.0.1 port %1").arg(firstPort)});
    QCOMPARE(knownPeers(host), QStringList{QStringLiteral("127.0.0.1 port %1").arg(firstPort)});

    // The next chat: someone now sits at the host's address and port and
    // ends TLS on both sides with keys of its own.
    QTemporaryDir middleFolder;
    const ChatIdentityResult towardsGuest = loadOrMakeChatIdentity(middleFolder.filePath(QStringLiteral("a.pem")));
    const ChatIdentityResult towardsHost = loadOrMakeChatIdentity(middleFolder.filePath(QStringLiteral("b.pem")));
    const quint16 secondPort = freeLoopbackPort();
    ChatRelay middle(secondPort, towardsGuest.identity, towardsHost.identity, firstPort);
    QVERIFY(middle.isListening());
    host.becomeHost(secondPort);
    host.ui.cmdConnect->click();
    guest.ui.cmdConnect->click();
    // Both warn, in the transcript and in a question; the question is
    // answered No (the recorder's OK is no "Trust").
    const QString warning =
        QStringLiteral("*** WARNING: the key of 127.0.0.1 has CHANGED since your last chat with it.");
    QVERIFY(transcriptHas(guest, warning));
    QVERIFY(transcriptHas(host, warning));
    QVERIFY(QTest::qWaitFor([&] { return !guest.recorder.messages.isEmpty() && !host.recorder.messages.isEmpty(); },
                            kNetTimeoutMs));
    for (ChatWindow *chat : {&host, &guest}) {
        const QString question = chat->recorder.messages.first().text;
        QVERIFY2(question.contains(QStringLiteral("The key of 127.0.0.1 has CHANGED since your last chat with it.")),
                 qPrintable(question));
        QVERIFY(question.endsWith(QStringLiteral("Continue?")));
        QCOMPARE(chat->recorder.messages.first().icon, QMessageBox::Warning);
    }
    // Nothing was shown or sent: the guest gave up, the host listens on.
    QVERIFY(QTest::qWaitFor([&] { return guest.peerState() == ChatPeer::State::Idle; }, kNetTimeoutMs));
    // (Its own No, or the guest's side hanging up first: either way no chat.)
    QVERIFY(QTest::qWaitFor([&] {
        return transcriptLines(host.window).filter(QStringLiteral("*** A guest could not connect: ")).size() == 1;
    }, kNetTimeoutMs));
    QCOMPARE(host.peerState(), ChatPeer::State::Listening);
    QVERIFY(!guest.isOnline());
    QVERIFY(!host.isOnline());
    for (const QString &line : transcriptLines(guest.window) + transcriptLines(host.window))
        QVERIFY2(!line.startsWith(QStringLiteral("Encrypted")), qPrintable(line));
    // And the keys kept are still the first ones.
    QCOMPARE(knownPeers(guest), QStringList{QStringLiteral("127.0.0.1 port %1").arg(firstPort)});
}

QTEST_MAIN(ChatSecureWindowTest)
#include "tst_chat_secure_window.moc"
