// The window side of the peer chat: the Connect button and the HOST/GUEST
// choice, the four arrangements of the chat controls, what the window does
// on each event of its ChatPeer, and the online clock and connecting flash.

#include "ChatController.h"

#include "CertificateQuestion.h"
#include "ChatTranscript.h"
#include "ChatWords.h"
#include "MessageBoxes.h"
#include "Remembering.h"
#include "StatusBar.h"
#include "WindowSettings.h"
#include "chat/ChatPeer.h"
#include "chat/IncomingText.h"
#include "chat/OnlineClock.h"
#include "net/LocalAddress.h"
#include "words/ConnectionWords.h"

#include <QGroupBox>
#include <QHostAddress>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResource>
#include <QSvgRenderer>
#include <QTimer>
#include <QtEndian>

// The lights as drawn at build time are compiled into a static library, so
// they must be registered.
static void loadLights()
{
    Q_INIT_RESOURCE(lights);
}

namespace {

const QString kConnect = QStringLiteral("Connect");
const QString kListen = QStringLiteral("Listen");
const QString kDisconnect = QStringLiteral("Disconnect");

constexpr QSize kLightSize(74, 90);

// The light drawn from its artwork, sharp at the given pixel ratio.
QPixmap renderLight(const QString &path, qreal ratio)
{
    QPixmap pixmap(kLightSize * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), kLightSize));
    return pixmap;
}

// The light as the build drew it from the same artwork at a ratio of 1
// (raw premultiplied ARGB32, little-endian): the same pixels without an SVG
// reading at start. Null if it is missing or the wrong size.
QPixmap drawnLight(const QString &path)
{
    const QByteArray bytes = QResource(path).uncompressedData();
    if (bytes.size() != qsizetype(kLightSize.width()) * kLightSize.height() * 4)
        return {};
    QImage image(kLightSize, QImage::Format_ARGB32_Premultiplied);
    const auto *pixel = reinterpret_cast<const uchar *>(bytes.constData());
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x, pixel += 4)
            line[x] = qFromLittleEndian<quint32>(pixel);
    }
    return QPixmap::fromImage(std::move(image));
}

} // namespace

ChatController::ChatController(const ChatControls &controls, const WindowSettings &settings, MessageBoxes &boxes,
                               QObject *parent)
    : QObject(parent)
    , m_ui(controls)
    , m_settings(settings)
    , m_boxes(boxes)
    , m_peer(new ChatPeer(this))
    , m_transcript(new ChatTranscript(controls.transcript, settings.transcriptCharLimit,
                                      settings.transcriptLineLimit, this))
{
    m_peer->setObjectName(QStringLiteral("chatPeer"));
    connect(m_peer, &ChatPeer::onlineAsGuest, this, [this] { onlineAsGuest(); });
    connect(m_peer, &ChatPeer::onlineAsHost, this, [this] { onlineAsHost(); });
    connect(m_peer, &ChatPeer::textReceived, this, [this](const QString &text) { textReceived(text); });
    connect(m_peer, &ChatPeer::guestLeft, this, [this](bool listeningAgain) { guestLeft(listeningAgain); });
    connect(m_peer, &ChatPeer::hostLeft, this, [this] { hostLeft(); });
    connect(m_peer, &ChatPeer::connectionFailed, this, [this] { failed(); });
    connect(m_peer, &ChatPeer::connectionLost, this,
            [this](const ConnectionTrouble &trouble) { connectionLost(trouble); });
    connect(m_peer, &ChatPeer::guestRefused, this,
            [this](ChatSecureFailure why, const QString &detail) { guestRefused(why, detail); });
    connect(m_peer, &ChatPeer::securingFailed, this,
            [this](ChatSecureFailure why, const QString &detail) { securingFailed(why, detail); });
    connect(m_peer, &ChatPeer::approvalNeeded, this, [this] { approvalNeeded(); });
    m_peer->setHandshakeLimit(m_settings.chatHandshakeLimit);

    // Nor decode more of one arrival than the transcript can keep.
    m_peer->setShownTail(m_transcript->keep());
    m_peer->setKeepAlive(m_settings.chatKeepAlive);

    // The red light shows from the start, and the amber one holds its lit
    // picture before its first flash; the others are made when first shown.
    m_ui.offlineLight->setPixmap(lightPixmap(Light::Offline));
    m_ui.connectingLight->setPixmap(lightPixmap(Light::AmberLit));
}

ChatController::~ChatController()
{
    end();
}

const QPixmap &ChatController::lightPixmap(Light light)
{
    std::optional<QPixmap> &pixmap = m_lights[size_t(light)];
    if (!pixmap) {
        static const char *const artwork[] = {"light-red", "light-green", "light-amber", "light-amber-dark"};
        const QString name = QLatin1String(artwork[size_t(light)]);
        // On a screen of more pixels to the point, drawn for it.
        const qreal ratio = m_ui.offlineLight->devicePixelRatioF();
        if (ratio == 1.0) {
            loadLights();
            pixmap = drawnLight(QStringLiteral(":/lights/%1.argb32").arg(name));
        }
        if (!pixmap || pixmap->isNull())
            pixmap = renderLight(QStringLiteral(":/%1.svg").arg(name), ratio);
    }
    return *pixmap;
}

// One light at a time.
void ChatController::showLight(Light light)
{
    if (light == Light::Online && m_ui.onlineLight->pixmap().isNull())
        m_ui.onlineLight->setPixmap(lightPixmap(Light::Online));
    m_ui.offlineLight->setVisible(light == Light::Offline);
    m_ui.onlineLight->setVisible(light == Light::Online);
    m_ui.connectingLight->setVisible(light == Light::AmberLit);
}

// ----- The four arrangements ----------------------------------------------

void ChatController::Offline()
{
    showLight(Light::Offline);
    m_ui.port->setEnabled(true);
    m_ui.nick->setEnabled(true);
    m_ui.address->setEnabled(true); // still read-only after a host's chat
    m_ui.send->setEnabled(false);
    m_ui.sendText->setEnabled(false);
    m_ui.hostGuest[0]->setEnabled(true);
    m_ui.hostGuest[1]->setEnabled(true);
    m_ui.statusBar->setPanelText(2, QString());
    m_ui.clock->stop();
    m_secondsOnline = 0;
    m_minutesOnline = 0;
    m_ui.counter->setVisible(false);
    m_ui.seconds->clear();
    m_ui.minutes->clear();
    m_ui.flash->stop();
}

void ChatController::Online()
{
    showOnlineControls();
    m_transcript->clear();
}

// Online without emptying the transcript: a host whose guest left or whose
// next guest arrives keeps the conversation so far; only the user's click
// (or pressing Listen) clears it.
void ChatController::showOnlineControls()
{
    showLight(Light::Online);
    m_ui.address->setEnabled(false);
    m_ui.port->setEnabled(false);
    m_ui.send->setEnabled(true);
    m_ui.sendText->setEnabled(true);
    m_ui.hostGuest[0]->setEnabled(false);
    m_ui.hostGuest[1]->setEnabled(false);
    m_ui.connect->setText(kDisconnect);
    m_ui.flash->stop();
}

void ChatController::Connecting()
{
    m_ui.flash->start();
    showLight(Light::AmberLit);
    m_ui.send->setEnabled(false);
    m_ui.sendText->setEnabled(false);
    m_ui.statusBar->setPanelText(2, QStringLiteral("CONTACTING HOST..."));
}

void ChatController::Listening()
{
    showLight(Light::AmberLit);
    m_ui.send->setEnabled(false);
    m_ui.sendText->setEnabled(false);
    m_ui.statusBar->setPanelText(2, QStringLiteral("LISTENING ON PORT: ") + m_ui.port->text());
    m_ui.flash->start();
}

// ----- Starting and stopping ---------------------------------------------------

void ChatController::startChat()
{
    if (m_ended)
        return;
    Online();
    m_incoming.reset();
    const QString headline =
        m_ui.hostGuest[0]->isChecked() ? QStringLiteral("UNABLE TO LISTEN...") : QStringLiteral("UNABLE TO CONNECT...");
    if (m_encrypted) {
        // Without its key no encrypted chat starts, and none starts plain
        // instead: the user asked for encryption.
        if (!identity().usable()) {
            const QString why = chatIdentityProblemText(identity());
            stopChat();
            m_boxes.show(headline + QStringLiteral("\n\n") + why);
            return;
        }
        m_peer->setEncryption(identity().identity);
        // Keys are looked at only where they are kept.
        m_peer->setApprovalAsked(m_remembering && m_remembering->active());
    } else {
        m_peer->setEncryption(std::nullopt);
    }
    if (m_ui.hostGuest[0]->isChecked()) {
        if (!m_peer->listen(m_ui.port->text())) {
            startFailed(headline);
            return;
        }
        Listening();
    } else {
        if (!m_peer->connectTo(m_ui.address->text(), m_ui.port->text())) {
            startFailed(headline);
            return;
        }
        Connecting();
    }
}

void ChatController::stopChat()
{
    closeKeyQuestion();
    m_peer->endChat();
    Offline();
    m_ui.connect->setText(m_ui.hostGuest[0]->isChecked() ? kListen : kConnect);
}

// A chat that cannot even start (a bad port, a port in use, no address)
// leaves the window idle in its role and says why.
void ChatController::startFailed(const QString &headline)
{
    const QString why = chatStartProblemText(m_peer->startResult());
    stopChat();
    m_boxes.show(headline + QStringLiteral("\n\n") + why);
}

void ChatController::end()
{
    if (m_ended)
        return;
    m_ended = true;
    // The peer learns at once, and no box or line follows.
    m_peer->disconnect(this);
    closeKeyQuestion();
    m_peer->endChat();
    m_ui.clock->stop();
    m_ui.flash->stop();
}

// ----- Button and role ------------------------------------------------------

void ChatController::connectPressed()
{
    if (m_peer->state() == ChatPeer::State::Idle)
        startChat();
    else
        stopChat();
}

void ChatController::rolePicked(int index)
{
    if (index == 0) {
        m_ui.address->setText(localIP());
        m_ui.address->setReadOnly(true);
        m_ui.address->setEnabled(false);
        m_ui.connect->setText(kListen);
        m_ui.statusBar->setPanelText(1, QStringLiteral("HOST MODE"));
    } else if (index == 1) {
        m_ui.address->setText(QStringLiteral("localhost"));
        m_ui.connect->setText(kConnect);
        m_ui.address->setReadOnly(false);
        m_ui.address->setEnabled(true);
        m_ui.statusBar->setPanelText(1, QStringLiteral("GUEST MODE"));
    }
}

// ----- Events of the chat session --------------------------------------------

void ChatController::onlineAsGuest()
{
    Online();
    m_incoming.reset();
    showSecurity();
    m_ui.statusBar->setPanelText(2, QStringLiteral("CONNECTED TO HOST"));
    m_ui.counter->setVisible(true);
    m_ui.clock->start();
}

void ChatController::onlineAsHost()
{
    // Pressing Listen emptied the transcript already; what it holds now is
    // an earlier guest's conversation, kept until the user clears it.
    showOnlineControls();
    m_incoming.reset();
    showSecurity();
    m_ui.statusBar->setPanelText(2, QStringLiteral("CLIENT CONNECTED"));
    m_ui.counter->setVisible(true);
    m_ui.clock->start();
}

// The session is listening again already (or could not), so the next guest
// is taken even while the user reads the box. The transcript keeps what the
// guest said last, and a line marks where the conversation ended.
void ChatController::guestLeft(bool listeningAgain)
{
    Offline();
    showOnlineControls();
    m_incoming.reset();
    if (listeningAgain) {
        Listening();
        const QString text =
            QStringLiteral("Connection terminated by Guest. Server has been reset and awaiting a new client...");
        m_transcript->append(QStringLiteral("*** ") + text);
        // Guests that come and go faster than the user reads must not pile
        // up boxes: one is open at a time, later departures are only lines.
        if (m_guestLeftBoxOpen)
            return;
        m_guestLeftBoxOpen = true;
        m_boxes.show(text, QMessageBox::NoIcon, QString(), [this] { m_guestLeftBoxOpen = false; });
    } else {
        const QString text = QStringLiteral("Connection terminated by Guest.");
        m_transcript->append(QStringLiteral("*** ") + text);
        startFailed(QStringLiteral("UNABLE TO LISTEN..."));
        m_boxes.show(text);
    }
}

// Said before the departure or failure that follows it, so the transcript
// tells a vanished peer from one that hung up.
void ChatController::connectionLost(const ConnectionTrouble &trouble)
{
    const QString peer = m_ui.hostGuest[0]->isChecked() ? QStringLiteral("guest") : QStringLiteral("host");
    m_transcript->append(
        QStringLiteral("*** The connection to the %1 was lost: %2").arg(peer, connectionTroubleSentence(trouble)));
}

// ----- The encrypted chat ------------------------------------------------------

const ChatIdentityResult &ChatController::identity()
{
    if (!m_identity || !m_identity->usable()) {
        const QString path = m_settings.chatIdentityFile.isEmpty() ? defaultChatIdentityPath()
                                                                   : m_settings.chatIdentityFile;
        m_identity = loadOrMakeChatIdentity(path);
    }
    return *m_identity;
}

QString ChatController::currentCode() const
{
    return m_peer->state() == ChatPeer::State::Online ? m_peer->security().code : QString();
}

// Before any text: the peer's first words arrive after this line.
void ChatController::showSecurity()
{
    if (m_peer->security().encrypted)
        m_transcript->append(chatSecurityLine(m_peer->security()));
}

void ChatController::setKeyMemory(Remembering &remembering, CertificateQuestion &question)
{
    m_remembering = &remembering;
    m_question = &question;
}

// The peer's key, by the address the guest connected to (for the host: the
// guest's address) and the chat's port, among the kept decisions: kept on
// the first chat; a different one later is shown and asked about, and
// nothing goes either way until the user says yes.
void ChatController::approvalNeeded()
{
    const ChatSecurity &security = m_peer->security();
    if (!m_remembering || !m_question || !m_remembering->active() || security.peerSha256.isEmpty()) {
        m_peer->approve();
        return;
    }
    QString address = m_ui.hostGuest[0]->isChecked() ? m_peer->peerAddress() : m_ui.address->text().trimmed();
    // A guest over IPv4 reaches a host listening on both kinds as ::ffff:a.b.c.d.
    bool ipv4 = false;
    if (const quint32 v4 = QHostAddress(address).toIPv4Address(&ipv4); ipv4)
        address = QHostAddress(v4).toString();
    address = address.toLower();
    const QString key = QStringLiteral("chat:") + address;
    const quint16 port = m_peer->startResult().port;
    RememberedSettings &kept = m_remembering->file();
    // By the address alone, whatever port either side used.
    bool known = false;
    bool same = false;
    for (const CertificateException &exception : kept.certificateExceptions()) {
        if (exception.host == key) {
            known = true;
            same = same || exception.sha256 == security.peerSha256;
        }
    }
    if (same) {
        m_peer->approve();
        return;
    }
    if (!known) {
        kept.rememberCertificate({key, port, security.peerSha256});
        m_peer->approve();
        return;
    }
    m_transcript->append(
        QStringLiteral("*** WARNING: the key of %1 has CHANGED since your last chat with it.").arg(address));
    QString text = QStringLiteral("The key of %1 has CHANGED since your last chat with it. Its SHA-256 fingerprint "
                                  "is now\n%2")
                       .arg(address, fingerprintText(security.peerSha256));
    if (!security.code.isEmpty())
        text += QStringLiteral("\n\nCompare this code with your peer first: ") + security.code;
    text += QStringLiteral("\n\nContinue?");
    const QString warning = QStringLiteral("WARNING: someone may be between you and your peer, reading and changing "
                                           "what you both write.");
    const QByteArray sha256 = security.peerSha256;
    m_keyQuestion = m_question->ask(text, key, port, security.peerCertificate, [this, key, port, sha256](bool yes) {
        if (m_ended || !m_peer->awaitingApproval())
            return;
        if (!yes) {
            m_peer->reject();
            return;
        }
        // "Remember this decision" kept the new key: the old one goes.
        RememberedSettings &file = m_remembering->file();
        if (file.certificateTrust(key, port, sha256) == CertificateTrust::Trusted) {
            for (const CertificateException &exception : file.certificateExceptions()) {
                if (exception.host == key && exception.sha256 != sha256)
                    file.forgetCertificate(exception);
            }
        }
        m_peer->approve();
    }, warning);
}

void ChatController::closeKeyQuestion()
{
    if (m_keyQuestion)
        m_keyQuestion->close();
}

// The host goes on listening: a line says who was turned away and why.
void ChatController::guestRefused(ChatSecureFailure why, const QString &detail)
{
    closeKeyQuestion();
    if (why == ChatSecureFailure::PlainGuest)
        m_transcript->append(QStringLiteral("*** ") + chatSecureFailureText(why, detail));
    else
        m_transcript->append(QStringLiteral("*** A guest could not connect: ") + chatSecureFailureText(why, detail));
}

// Nothing was sent but the handshake; the guest is idle.
void ChatController::securingFailed(ChatSecureFailure why, const QString &detail)
{
    const QString text = chatSecureFailureText(why, detail);
    stopChat();
    m_transcript->append(QStringLiteral("*** ") + text);
    if (why == ChatSecureFailure::Declined)
        return; // the user's own answer
    m_boxes.show(QStringLiteral("UNABLE TO CONNECT...\n\n") + text + u'.');
}

// The guest tells first and goes idle once the box is dismissed; its online
// clock runs on meanwhile.
void ChatController::hostLeft()
{
    m_boxes.show(QStringLiteral("Connection terminated by Host..."), QMessageBox::NoIcon, QString(), [this] {
        // Unless a new chat began meanwhile, or the window has closed.
        if (!m_ended && m_peer->state() == ChatPeer::State::Idle)
            stopChat();
    });
}

void ChatController::failed()
{
    stopChat();
    m_boxes.show(QStringLiteral("UNABLE TO CONNECT..."));
}

// ----- Sending and receiving ------------------------------------------------

void ChatController::sendPressed()
{
    const QString nick = m_ui.nick->text();
    const QString line = m_ui.sendText->text();
    // The line goes to the socket first and is echoed after: the peer is
    // waiting for it, our own transcript is not.
    if (!m_peer->send(nick, line)) {
        // The line stays in the box to be sent again, and the transcript
        // says it did not go: the peer went away and the news is still on
        // its way, or the peer has stopped reading and enough waits for it.
        const QString why = m_peer->refusal() == ChatPeer::Refusal::PeerNotReading
            ? QStringLiteral("*** Not sent, the other side is not reading what was sent: ")
            : QStringLiteral("*** Not sent, the connection has ended: ");
        m_transcript->append(why + shapeIncomingText(line));
        return;
    }
    m_transcript->append(shapeIncomingText(nick + QStringLiteral(": ") + line));
    m_ui.sendText->clear();
}

// Whatever one arrival brings is one new entry.
void ChatController::textReceived(const QString &text)
{
    // Only the LF of a CR LF came: nothing to show yet. Of a long piece only
    // the end that the transcript keeps is shaped.
    bool cut = false;
    const QString shaped = m_incoming.shapeTail(text, m_transcript->keep(), &cut);
    if (shaped.isEmpty())
        return;
    m_transcript->append(shaped, cut);
}

void ChatController::transcriptClicked()
{
    m_transcript->clear();
}

// ----- Online clock and connecting flash ----------------------------------------

void ChatController::clockTick()
{
    tickOnlineClock(m_minutesOnline, m_secondsOnline);
    if (m_minutesOnline > 0)
        m_ui.minutes->setText(QString::number(m_minutesOnline));
    m_ui.seconds->setText(QString::number(m_secondsOnline));
}

void ChatController::flashTick()
{
    m_ui.connectingLight->setPixmap(lightPixmap(m_flashPhase ? Light::AmberLit : Light::AmberDark));
    m_flashPhase = !m_flashPhase;
}
