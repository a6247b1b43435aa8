// What keyboard users and screen readers need of the window: every text
// box, list and button named (through the label beside it where there is
// one), Tab moving on in the message body as in every mail form, a tab
// order that follows each panel's reading order, and passwords kept off
// the accessibility bus.

#include "frmChat.h"

#include "PasswordAccessibility.h"
#include "StatusBar.h"
#include "TextBoxes.h"

#include <QKeyEvent>
#include <QLabel>
#include <QToolTip>

namespace {

// Inserts a tab on Ctrl+Tab in a box where Tab moves the focus on.
class CtrlTabInsertsTab : public QObject
{
public:
    explicit CtrlTabInsertsTab(QPlainTextEdit *box)
        : QObject(box)
        , m_box(box)
    {
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_box && event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
                m_box->insertPlainText(QStringLiteral("\t"));
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPlainTextEdit *m_box;
};

} // namespace

void frmChat::applyAccessibility()
{
    protectPasswordsFromAccessibility();

    // The label beside a box names it (and the label's text is what a
    // sighted user reads there).
    const std::pair<QLabel *, QWidget *> buddies[] = {
        {LabelAddress, txtIP},           {labelPort, txtPort},
        {LabelNick, txtNick},            {Label1, txtFromEmailAddress},
        {Label7, txtToEmailAddress},     {Label5, txtEmailServer},
        {Label6, txtEmailSubject},       {lblCaption[0], txtPOP3Port},
        {lblCaption[1], txtServer},      {lblCaption[2], txtUser},
        {lblCaption[3], txtPassword},    {lblCaption[4], chkLogStatus},
    };
    for (const auto &[label, box] : buddies) {
        label->setBuddy(box);
        QString name = label->text();
        if (name.endsWith(u':'))
            name.chop(1);
        box->setAccessibleName(name);
    }
    // Boxes without a label of their own.
    txtIncomingData->setAccessibleName(QStringLiteral("Chat transcript"));
    txtIncomingData->setAccessibleDescription(QStringLiteral("Click to clear the chat text."));
    txtSendText->setAccessibleName(QStringLiteral("Send Text"));
    txtEmailBodyOfMessage->setAccessibleName(QStringLiteral("Message"));
    lstStatus->setAccessibleName(QStringLiteral("Port Connection Status"));
    ProgressBar1->setAccessibleName(QStringLiteral("Send progress"));
    ProgressBar2->setAccessibleName(QStringLiteral("Check progress"));
    imgOffline->setAccessibleName(QStringLiteral("Offline"));
    imgOnline->setAccessibleName(QStringLiteral("Online"));
    imgConnecting->setAccessibleName(QStringLiteral("Connecting"));

    // A label that reports a status is read by its text ("Mail Sent"): an
    // accessible name would be read instead of it. Its role goes into the
    // description, which a screen reader adds after the text.
    StatusTxt->setAccessibleDescription(QStringLiteral("Send status"));
    const QString panelRoles[] = {QStringLiteral("Mode"), QStringLiteral("Chat status"), QStringLiteral("Time")};
    for (int i = 0; i < 3; ++i) {
        if (auto *panel = StatusBar1->findChild<QLabel *>(QStringLiteral("StatusBar1_Panel%1").arg(i + 1)))
            panel->setAccessibleDescription(panelRoles[i]);
    }
    lblMinutes->setAccessibleDescription(QStringLiteral("Minutes online"));
    lblSeconds->setAccessibleDescription(QStringLiteral("Seconds online"));

    // A pasted line of hundreds of thousands of characters must not freeze
    // the window while the body lays it out.
    keepLongLinesResponsive(txtEmailBodyOfMessage);

    // Tab moves on out of the message body; Ctrl+Tab still types a tab.
    txtEmailBodyOfMessage->setTabChangesFocus(true);
    new CtrlTabInsertsTab(txtEmailBodyOfMessage);
    txtIncomingData->setTabChangesFocus(true);

    // Reading order: the transcript and its button, the line to send, the
    // utilities, then the shown panel top to bottom, left to right.
    const QList<QWidget *> order{
        txtIncomingData,     cmdConnect,          txtSendText,       cmdSendText,
        optUtility[0],       optUtility[1],       optUtility[2],     optHostGuest[0],
        optHostGuest[1],     txtIP,               txtPort,           txtNick,
        txtFromEmailAddress, txtToEmailAddress,   txtEmailServer,    txtEmailBodyOfMessage,
        txtEmailSubject,     cmdSendMail,         lstStatus,         chkLogStatus,
        txtPOP3Port,         txtServer,           txtUser,           txtPassword,
        cmdCheckEmail,
    };
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    // A single-line box holds at most maxLength characters and cuts a longer
    // paste without a word: say so where the user is looking.
    for (QLineEdit *box : centralwidget->findChildren<QLineEdit *>()) {
        connect(box, &QLineEdit::inputRejected, this, [this, box] {
            if (box->text().size() < box->maxLength())
                return; // a rejected key, not a cut
            const QString note = QStringLiteral("The text was cut to %1 characters: this box holds no more.")
                                     .arg(box->maxLength());
            QToolTip::showText(box->mapToGlobal(QPoint(0, box->height())), note, box);
            emit fieldCut(box, note);
        });
    }
}
