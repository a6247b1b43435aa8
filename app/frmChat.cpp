#include "frmChat.h"

#include "ApplicationSetup.h"
#include "ArtworkIcon.h"
#include "CertificateQuestion.h"
#include "ChatController.h"
#include "CheckMailController.h"
#include "MailboxWindow.h"
#include "MessageBoxes.h"
#include "Palette.h"
#include "RememberController.h"
#include "SendMailController.h"
#include "StatusBar.h"
#include "Version.h"
#include "net/LocalAddress.h"

#include <QCloseEvent>
#include <QHostAddress>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

// The artwork is compiled into a static library, so it must be registered.
static void loadArtwork()
{
    Q_INIT_RESOURCE(tavrin);
}

namespace {

// Frames, labels and option and check boxes: the controls whose text is a
// caption rather than something the user typed.
bool isCaption(const QWidget *widget)
{
    return qobject_cast<const QGroupBox *>(widget) || qobject_cast<const QLabel *>(widget)
           || qobject_cast<const QRadioButton *>(widget) || qobject_cast<const QCheckBox *>(widget);
}

QFont formFont(double points, bool bold)
{
    QFont font(formFontFamily());
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace

frmChat::frmChat(const WindowSettings &settings, QWidget *parent)
    : QMainWindow(parent)
    , m_settings(settings)
{
    loadArtwork();
    setupUi(this);

    optUtility = {optUtility_0, optUtility_1, optUtility_2};
    optHostGuest = {optHostGuest_0, optHostGuest_1};
    lblCaption = {lblCaption_0, lblCaption_1, lblCaption_2, lblCaption_3, lblCaption_4};

    StatusBar1 = new StatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(StatusBar1);

    tmrClock = new QTimer(this);
    tmrClock->setObjectName(QStringLiteral("tmrClock"));
    tmrClock->setInterval(1000);
    tmrFlash = new QTimer(this);
    tmrFlash->setObjectName(QStringLiteral("tmrFlash"));
    tmrFlash->setInterval(500);

    setWindowIcon(QIcon(new ArtworkIcon));

    applyLayoutLook();

    m_boxes = new MessageBoxes(this);
    connect(m_boxes, &MessageBoxes::shown, this, &frmChat::messageShown);
    connect(this, &frmChat::closing, this, &frmChat::endJobs);
    wireRemember();
    m_certificateQuestion =
        new CertificateQuestion(*m_boxes, m_remember->remembering(), m_trust, m_settings.trustedRoots, this);
    wireShell();
    wireChat();
    wireSmtp();
    wirePop3();
    wireAppearance();
    wireSecurity();
    wireMailbox();
    wireChatSecurity();
    applyAccessibility();

    Form_Load();
    m_remember->apply([this] { optHostGuest_Click(0); });
}

frmChat::~frmChat()
{
    emit closing();
    // Before the settings and trust they read go.
    m_chat.reset();
    m_sendMail.reset();
    m_checkMail.reset();
}

void frmChat::applyLayoutLook()
{
    // A fixed window: no resizing, no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The client area as drawn, in twips (15 to a pixel at 96 dpi): 7230 by
    // 6765, whose bottom 375 are the status bar's, below the central area.
    constexpr int twipsPerPixel = 15;
    constexpr int clientWidth = 7230, clientHeight = 6765, statusBarHeight = 375;
    centralwidget->setFixedSize(clientWidth / twipsPerPixel, (clientHeight - statusBarHeight) / twipsPerPixel);
    setFixedSize(centralwidget->width(),
                 menuBar()->sizeHint().height() + centralwidget->height() + StatusBar1->height());

    // Fonts and colours, each widget's set once:
    // - fonts: bold for captions, regular for everything that holds text
    //   typed by the user. Each control gets its own, so nothing inherits a
    //   frame's bold. Children get theirs before their parents: a frame's
    //   font then finds nothing to pass on, where the other way round every
    //   box in it would lay out its text again in the frame's bold first.
    // - colours, parents before their children (so each child starts from
    //   its parent's final palette): every control pins its text colours so
    //   frame caption colours never reach it; controls that no colour
    //   command targets pin the background they have now, so that a
    //   frame's or the window's new colour does not reach them through
    //   palette inheritance.
    const QList<QWidget *> controls = centralwidget->findChildren<QWidget *>();
    const QFont regular = formFont(8.25, false);
    const QFont bold = formFont(8.25, true);
    const QFont large = formFont(9.75, true);
    // findChildren lists each widget before everything inside it.
    for (auto it = controls.crbegin(); it != controls.crend(); ++it) {
        QWidget *widget = *it;
        if (widget == Label1 || widget == Label7 || widget == Label5 || widget == Label6)
            widget->setFont(large);
        else
            widget->setFont(isCaption(widget) && widget != StatusTxt ? bold : regular);
    }

    const QColor defaultText = palette().color(QPalette::Text);
    const QColor defaultWindowText = palette().color(QPalette::WindowText);
    setBackground(centralwidget, Colours::windowBlue);
    const QList<QWidget *> colourTargets = backgroundTargets();
    for (QWidget *widget : controls) {
        auto *frame = qobject_cast<QGroupBox *>(widget);
        const bool caption = isCaption(widget);
        QPalette p = widget->palette();
        bool filled = false;
        if (frame) {
            const bool statusFrame = frame == FrameSendEmailStatus || frame == FrameCheckEmailStatus;
            const QColor captionColour = statusFrame ? defaultText : Colours::captionYellow;
            p.setColor(QPalette::Window, Colours::windowBlue);
            p.setColor(QPalette::WindowText, captionColour);
            p.setColor(QPalette::Text, captionColour);
            filled = true;
        } else {
            p.setColor(QPalette::Text, defaultText);
            p.setColor(QPalette::WindowText, defaultWindowText);
            if (caption) {
                p.setColor(QPalette::Window, Colours::windowBlue);
                filled = true;
            }
        }
        if (widget == lblMinutes || widget == Label2 || widget == lblSeconds || widget == Label3) {
            p.setColor(QPalette::Window, Colours::counterBlue);
            filled = true;
        }
        if (widget == lblMinutes || widget == lblSeconds)
            p.setColor(QPalette::WindowText, Colours::counterRed);
        if (widget == optHostGuest[0] || widget == optHostGuest[1])
            p.setColor(QPalette::WindowText, Colours::optionRed);
        if (!colourTargets.contains(widget))
            p.setColor(QPalette::Window, p.color(QPalette::Window));
        widget->setPalette(p);
        if (filled) {
            // As setBackground does: ours fill with Window, not Button.
            widget->setBackgroundRole(QPalette::Window);
            widget->setAutoFillBackground(true);
        }
    }
    // The traffic-light images are transparent; the picture box is not.
    imgOffline->setAutoFillBackground(false);
    imgOnline->setAutoFillBackground(false);

    // The password box shows an asterisk for every character typed.
    txtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
}

void frmChat::wireChat()
{
    m_chat = std::make_unique<ChatController>(
        ChatControls{cmdConnect, {optHostGuest[0], optHostGuest[1]}, txtIP, txtPort, txtNick, txtSendText, cmdSendText,
                     txtIncomingData, imgOffline, imgOnline, imgConnecting, FrameCounter, lblMinutes, lblSeconds,
                     StatusBar1, tmrClock, tmrFlash},
        m_settings, *m_boxes, this);
    m_chat->setKeyMemory(m_remember->remembering(), *m_certificateQuestion);
    connect(cmdConnect, &QPushButton::clicked, this, [this] { cmdConnect_Click(); });
    for (int i = 0; i < int(optHostGuest.size()); ++i)
        connect(optHostGuest[i], &QRadioButton::clicked, this, [this, i] { optHostGuest_Click(i); });
    connect(cmdSendText, &QPushButton::clicked, this, [this] { cmdSendText_Click(); });
    connect(tmrClock, &QTimer::timeout, this, [this] { tmrClock_Timer(); });
    connect(tmrFlash, &QTimer::timeout, this, [this] { tmrFlash_Timer(); });
    connect(txtIncomingData, &QPlainTextEdit::textChanged, this, [this] { txtIncomingData_Change(); });
}

void frmChat::cmdConnect_Click()
{
    m_chat->connectPressed();
}

void frmChat::optHostGuest_Click(int index)
{
    m_chat->rolePicked(index);
}

void frmChat::cmdSendText_Click()
{
    m_chat->sendPressed();
}

void frmChat::txtSendText_KeyPress(int &keyAscii)
{
    if (keyAscii == 13) {
        cmdSendText_Click();
        keyAscii = 0;
    }
}

void frmChat::txtIncomingData_Change()
{
    QTextCursor cursor = txtIncomingData->textCursor();
    cursor.movePosition(QTextCursor::End);
    txtIncomingData->setTextCursor(cursor);
    txtIncomingData->ensureCursorVisible();
}

void frmChat::txtIncomingData_Click()
{
    m_chat->transcriptClicked();
}

void frmChat::tmrClock_Timer()
{
    m_chat->clockTick();
}

void frmChat::tmrFlash_Timer()
{
    m_chat->flashTick();
}

void frmChat::wireShell()
{
    for (int i = 0; i < int(optUtility.size()); ++i)
        connect(optUtility[i], &QRadioButton::clicked, this, [this, i] { optUtility_Click(i); });
    txtSendText->installEventFilter(this);
    txtIncomingData->viewport()->installEventFilter(this);
}

void frmChat::Form_Load()
{
    StatusBar1->setPanelText(1, QStringLiteral("GUEST MODE"));
    cmdSendText->setEnabled(false);
    txtSendText->setEnabled(false);
    FrameCounter->setVisible(false);
    txtIncomingData->setPlainText(QStringLiteral("Welcome to Tavrin!\r\nCLICK on this screen to CLEAR the chat text at anytime during your conversation."));
    txtIncomingData_Change();
    StatusBar1->setPanelText(2, QStringLiteral("%1 v%2.%3.%4  - %5")
                                    .arg(QLatin1String(AppInfo::title))
                                    .arg(AppInfo::major)
                                    .arg(AppInfo::minor)
                                    .arg(AppInfo::revision)
                                    .arg(QLatin1String(AppInfo::maker)));
}

void frmChat::optUtility_Click(int index)
{
    switch (index) {
    case 0:
        FrameConnectOptions->setVisible(true);
        FrameSendEmail->setVisible(false);
        FrameCheckEmail->setVisible(false);
        break;
    case 1: {
        FrameConnectOptions->setVisible(false);
        FrameSendEmail->setVisible(true);
        FrameCheckEmail->setVisible(false);
        // The address goes in only where it loses nothing: into an empty
        // body, or over one that still holds nothing but an earlier address
        // line. A draft stays as it is.
        static const QString prefix = QStringLiteral("My IP number is: ");
        const QString body = txtEmailBodyOfMessage->toPlainText();
        const bool onlyAnAddress = body.startsWith(prefix) && !QHostAddress(body.mid(prefix.size())).isNull();
        if (body.isEmpty() || onlyAnAddress)
            txtEmailBodyOfMessage->setPlainText(prefix + localIP());
        break;
    }
    case 2:
        FrameConnectOptions->setVisible(false);
        FrameSendEmail->setVisible(false);
        FrameCheckEmail->setVisible(true);
        break;
    default:
        break;
    }
}

void frmChat::showMessage(const QString &text, QMessageBox::Icon icon, const QString &detail,
                          std::function<void()> onClosed)
{
    m_boxes->show(text, icon, detail, std::move(onClosed));
}

void frmChat::wireRemember()
{
    m_remember = std::make_unique<RememberController>(
        RememberControls{mnuRememberSettings, txtEmailServer, txtFromEmailAddress, txtToEmailAddress, txtServer,
                         txtPOP3Port, txtUser, txtPassword, chkLogStatus, {optHostGuest[0], optHostGuest[1]}, txtIP,
                         txtPort, txtNick},
        m_settings, m_security, *m_boxes);
    connect(m_remember.get(), &RememberController::passwordsRead, this, &frmChat::rememberedPasswordsRead);
    connect(m_remember.get(), &RememberController::keyringIdle, this, &frmChat::keyringIdle);
    // triggered, not toggled: setting the tick at start must not save.
    connect(mnuRememberSettings, &QAction::triggered, this, &frmChat::mnuRememberSettings_Click);
}

void frmChat::mnuRememberSettings_Click(bool remember)
{
    m_remember->menuTriggered(remember);
}

bool frmChat::keyringBusy() const
{
    return m_remember->keyringBusy();
}

void frmChat::wireSmtp()
{
    m_sendMail = std::make_unique<SendMailController>(
        SendMailControls{cmdSendMail, StatusTxt, ProgressBar1, txtEmailServer, txtFromEmailAddress, txtToEmailAddress,
                         txtEmailSubject, txtEmailBodyOfMessage, txtUser, txtPassword},
        m_settings, m_security, *m_certificateQuestion, *m_boxes, m_remember->remembering());
    connect(cmdSendMail, &QPushButton::clicked, this, [this] { cmdSendMail_Click(); });
    // A password is kept only once a server has taken it.
    connect(m_sendMail.get(), &SendMailController::loginAccepted, m_remember.get(), &RememberController::loginAccepted);
}

void frmChat::cmdSendMail_Click()
{
    m_sendMail->sendPressed();
}

void frmChat::wirePop3()
{
    m_checkMail = std::make_unique<CheckMailController>(
        CheckMailControls{cmdCheckEmail, txtServer, txtPOP3Port, txtUser, txtPassword, chkLogStatus, lstStatus,
                          ProgressBar1, ProgressBar2},
        m_settings, m_security, *m_certificateQuestion, *m_boxes, m_remember->remembering());
    connect(cmdCheckEmail, &QPushButton::clicked, this, [this] { cmdCheckEmail_Click(); });
    connect(m_checkMail.get(), &CheckMailController::loginAccepted, m_remember.get(),
            &RememberController::loginAccepted);
    // toggled, not clicked: the box may also be set from code, and the log
    // must follow it either way.
    connect(chkLogStatus, &QCheckBox::toggled, this, [this] { chkLogStatus_Click(); });
}

void frmChat::cmdCheckEmail_Click()
{
    m_checkMail->checkPressed();
}

void frmChat::chkLogStatus_Click()
{
    m_checkMail->logStatusChanged();
}

void frmChat::closeEvent(QCloseEvent *event)
{
    emit closing();
    QMainWindow::closeEvent(event);
}

void frmChat::endJobs()
{
    // What the user asked to keep is kept as the window last showed it.
    m_remember->save();
    m_remember->storePasswords();
    // Each job ends here, once: its session, its questions and dialogs, and
    // nothing of it starts afterwards.
    m_sendMail->end();
    m_checkMail->end();
    // The Mailbox window and its watch go with the window.
    if (auto *mailbox = findChild<MailboxWindow *>())
        mailbox->close();
    // The chat too: the peer learns at once, and no box follows.
    m_chat->end();
}

bool frmChat::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == txtSendText && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            int keyAscii = 13;
            txtSendText_KeyPress(keyAscii);
            if (keyAscii == 0)
                return true;
        }
    }
    if (watched == txtIncomingData->viewport() && event->type() == QEvent::MouseButtonRelease)
        txtIncomingData_Click();
    return QMainWindow::eventFilter(watched, event);
}
