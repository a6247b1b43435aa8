/*
 * Shows the messages waiting in a POP3 mailbox and can check again on a timer. The button, the
 * watch box and the timer all lead to startCheck, which asks the settings source for fresh values
 * and starts one Pop3ListJob. When the job reports, showList sets the status line, compares the
 * list with m_seen to find new mail, and rebuilds the rows. Only one job runs at a time, held in
 * m_session. Each row carries its sort keys and raw header as item data, so sorting and the header
 * view need no further contact with the server.
 */
#include "MailboxWindow.h"

#include "CheckEmailPanel.h"
#include "NewMail.h"

#include "pop3/MessageHeader.h"
#include "words/ServerAddressWords.h"
#include "words/MailboxListWords.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <limits>

namespace {

// These are the tree's column indexes, so the header labels in the constructor must keep the same
// order.
enum Column { FromColumn, SubjectColumn, DateColumn, SizeColumn };

// What a row sorts by, beside what it shows: the date as a moment, the size
// as a number, the server's order where they are equal.
constexpr int SortRole = Qt::UserRole;
// The raw header and the message number are stored on column 0 only, and must be read from there
// whichever column is in use.
constexpr int HeaderRole = Qt::UserRole + 1;
constexpr int NumberRole = Qt::UserRole + 2;

// Compares rows by their stored keys instead of their text, which is formatted for reading and
// would sort wrongly.
class MessageItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem &other) const override
    {
        // An item outside a tree has no sort column to ask for and falls back to the first.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant mine = data(column, SortRole);
        const QVariant theirs = other.data(column, SortRole);
        if (mine != theirs) {
            // Compared as numbers, 900 comes before 10,000; as text, "10,000" would come first.
            if (column == DateColumn || column == SizeColumn)
                return mine.toLongLong() < theirs.toLongLong();
            return QString::localeAwareCompare(mine.toString(), theirs.toString()) < 0;
        }
        // Equal keys fall back to the server's message number, so two messages with the same
        // subject keep a definite order between them.
        return data(0, NumberRole).toLongLong() < other.data(0, NumberRole).toLongLong();
    }
};

using Field = MessageHeaderSummary::Field;
namespace Words = MailboxListWords;

QString fromShown(const ListedMessage &message, const MessageHeaderSummary &summary)
{
    return message.headerRead ? Words::sender(summary) : Words::headerNotRead();
}

QString subjectShown(const ListedMessage &message, const MessageHeaderSummary &summary)
{
    // Without a header there is no subject to show. The server's refusal takes its place if there
    // was one; otherwise the cell stays empty.
    if (!message.headerRead) {
        const QString refusal = message.topRefusal();
        return refusal.isEmpty() ? QString() : QStringLiteral("(refused: %1)").arg(refusal);
    }
    return Words::subject(summary);
}

QString dateShown(const ListedMessage &message, const MessageHeaderSummary &summary)
{
    switch (summary.dateState) {
    case Field::Present:
        // In the user's own time, year first: one width for every row.
        return summary.date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    case Field::Broken:
        return Words::unreadableDate();
    case Field::Missing:
        break;
    }
    // Only a header that was read can be said to lack a date. For an unread one the cell stays
    // empty, as the From column already tells why.
    return message.headerRead ? Words::noDate() : QString();
}

QString plural(qint64 count, const QString &one, const QString &many)
{
    // Only exactly 1 takes the singular: "1 message", but "0 messages". The number is grouped as
    // the user's locale does it.
    return QStringLiteral("%1 %2").arg(QLocale().toString(count), count == 1 ? one : many);
}

} // namespace

// Qt::Window gives it a frame of its own although it has a parent; the parent still owns it and
// deletes it.
MailboxWindow::MailboxWindow(SettingsSource settings, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_settingsSource(std::move(settings))
{
    setObjectName(QStringLiteral("frmMailbox"));
    setWindowTitle(QStringLiteral("Mailbox"));
    resize(720, 420);

    lstMessages = new QTreeWidget(this);
    lstMessages->setObjectName(QStringLiteral("lstMessages"));
    lstMessages->setHeaderLabels({QStringLiteral("From"), QStringLiteral("Subject"), QStringLiteral("Date"),
                                  QStringLiteral("Size")});
    lstMessages->setRootIsDecorated(false);
    lstMessages->setUniformRowHeights(true);
    lstMessages->setAllColumnsShowFocus(true);
    lstMessages->setSortingEnabled(true);
    // Until the user picks a column: the server's order.
    lstMessages->sortByColumn(-1, Qt::AscendingOrder);
    lstMessages->header()->setSortIndicatorShown(true);
    // The subject takes what the others leave; the size shows whole.
    lstMessages->header()->setStretchLastSection(false);
    lstMessages->header()->setSectionResizeMode(SubjectColumn, QHeaderView::Stretch);
    lstMessages->header()->setSectionResizeMode(SizeColumn, QHeaderView::ResizeToContents);
    lstMessages->setColumnWidth(FromColumn, 220);
    lstMessages->setColumnWidth(DateColumn, 125);
    lstMessages->setAccessibleName(QStringLiteral("Messages waiting on the server"));

    cmdCheckNow = new QPushButton(QStringLiteral("Check Now"), this);
    cmdCheckNow->setObjectName(QStringLiteral("cmdCheckNow"));
    chkWatch = new QCheckBox(QStringLiteral("Check every"), this);
    chkWatch->setObjectName(QStringLiteral("chkWatch"));
    spnWatchMinutes = new QSpinBox(this);
    spnWatchMinutes->setObjectName(QStringLiteral("spnWatchMinutes"));
    // The lower bound of 1 matters to armWatch: an interval of 0 would make the timer fire on
    // every pass of the event loop.
    spnWatchMinutes->setRange(1, 120);
    spnWatchMinutes->setValue(10);
    spnWatchMinutes->setAccessibleName(QStringLiteral("Minutes between checks"));
    lblWatchMinutes = new QLabel(QStringLiteral("minutes"), this);
    lblWatchMinutes->setObjectName(QStringLiteral("lblWatchMinutes"));
    lblWatchMinutes->setBuddy(spnWatchMinutes);
    lblStatus = new QLabel(QStringLiteral("Not checked yet."), this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);
    lblStatus->setTextFormat(Qt::PlainText); // the server's words are text, never markup

    tmrWatch = new QTimer(this);
    tmrWatch->setObjectName(QStringLiteral("tmrWatch"));
    m_notifier = new DesktopNotifier(this);
    // The status line may say more than the notifier can know: no service.
    connect(m_notifier, &DesktopNotifier::failed, this, [this](const QString &why) {
        // Added to whatever the line says when the failure arrives, so the result of the check
        // stays readable.
        lblStatus->setText(lblStatus->text() + QStringLiteral(" No desktop notification: ") + why);
    });

    auto *controls = new QHBoxLayout;
    controls->addWidget(cmdCheckNow);
    controls->addSpacing(16);
    controls->addWidget(chkWatch);
    controls->addWidget(spnWatchMinutes);
    controls->addWidget(lblWatchMinutes);
    controls->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lstMessages, 1);
    layout->addLayout(controls);
    layout->addWidget(lblStatus);

    // The signals are connected after the widgets have their starting values, so setting those
    // neither starts a check nor arms the timer.
    connect(cmdCheckNow, &QPushButton::clicked, this, [this] { cmdCheckNow_Click(); });
    connect(chkWatch, &QCheckBox::toggled, this, [this] { chkWatch_Click(); });
    connect(spnWatchMinutes, &QSpinBox::valueChanged, this, [this] { spnWatchMinutes_Change(); });
    connect(tmrWatch, &QTimer::timeout, this, [this] { tmrWatch_Timer(); });
    // Double-click and Enter both.
    connect(lstMessages, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem *item) { lstMessages_Activated(item); });
    updateControls();
}

MailboxWindow::~MailboxWindow()
{
    // A check does not outlive its window: it ends without a word.
    if (Pop3ListJob *session = m_session) {
        // The job is a child of this window, but children are deleted only after the window's own
        // members are gone. Cutting the connection and deleting it here means that no late signal
        // can run a handler on a half-destroyed window.
        session->disconnect(this);
        delete session;
    }
}

void MailboxWindow::setMinuteLength(std::chrono::milliseconds minute)
{
    m_minute = minute;
    // A watch already running takes the new length at once, counted from now.
    armWatch();
}

void MailboxWindow::cmdCheckNow_Click()
{
    // Asked here as well as shown by the disabled button, so a call by another route cannot start
    // a second job.
    if (!checking())
        startCheck();
}

void MailboxWindow::chkWatch_Click()
{
    if (chkWatch->isChecked()) {
        // What waits now is what was there when watching began: the first
        // check of each account only learns it (a check under way does that
        // too).
        m_seen.clear();
        if (!checking())
            startCheck();
    }
    // Runs for both states of the box, since armWatch also stops the timer. Unticking does not end
    // a check under way.
    armWatch();
}

void MailboxWindow::spnWatchMinutes_Change()
{
    // Starts the countdown afresh: nine minutes into a wait of ten, a change to 15 means another
    // full 15 minutes.
    armWatch();
}

void MailboxWindow::armWatch()
{
    if (!chkWatch->isChecked()) {
        tmrWatch->stop();
        return;
    }
    // The interval counts from now, and from each tick after.
    tmrWatch->start(m_minute * spnWatchMinutes->value());
}

void MailboxWindow::tmrWatch_Timer()
{
    // A check still running (a slow server) is not doubled; the next tick
    // comes as usual.
    if (!checking())
        startCheck();
}

void MailboxWindow::startCheck()
{
    // Asked anew for each check, so edits made since the last one count. The answer is either
    // settings or a text saying why there are none.
    const auto source = m_settingsSource();
    if (const QString *problem = std::get_if<QString>(&source)) {
        lblStatus->setText(QStringLiteral("Not checked at %1: %2")
                               .arg(QLocale().toString(QTime::currentTime(), QLocale::ShortFormat), *problem));
        // The list and the timer are left alone, so a running watch tries again at its next tick.
        return;
    }
    // This refers into the local source and ends with this function. The handler below runs later,
    // so it captures account by value and not the settings.
    const Pop3Settings &settings = std::get<Pop3Settings>(source);
    // The account this check reads, whatever the fields say when it ends.
    const MailAccount account = mailAccount(settings);
    auto *session = new Pop3ListJob(settings, m_limits, this);
    // Set before start(): if the job reported from within that call, a later assignment would put
    // a finished job back into m_session.
    m_session = session;
    connect(session, &Pop3ListJob::listFinished, this, [this, session, account](const MailboxList &list) {
        // Cleared first, so that updateControls below finds no job in m_session. The job is still
        // emitting its signal at this point, hence deleteLater and not delete.
        m_session = nullptr;
        session->disconnect(this);
        session->deleteLater();
        showList(list, account);
        updateControls();
        emit checked(list);
    });
    // Written before start(), so it cannot overwrite a result.
    lblStatus->setText(QStringLiteral("Checking..."));
    updateControls();
    session->start();
}

void MailboxWindow::updateControls()
{
    cmdCheckNow->setEnabled(!checking());
}

void MailboxWindow::showList(const MailboxList &list, const MailAccount &account)
{
    lblStatus->setText(statusFor(list));
    // A failed check leaves the last list standing: it is still the best
    // known, and the status line says the check failed.
    if (!list.check.succeeded())
        return;
    // Runs after every successful check, watched or not; only the notice below depends on the
    // tick. The account captured at the start keeps the lists of different mailboxes apart.
    const QList<ListedMessage> fresh = m_seen.look(account, list);
    if (chkWatch->isChecked() && !fresh.isEmpty()) {
        lblStatus->setText(lblStatus->text() + QStringLiteral(" %1 new.").arg(fresh.size()));
        // Comes after the status text is complete, because a failed notification appends its
        // reason to that line.
        m_notifier->notify(newMailNotice(fresh));
    }
    // Sorting is off while the rows are replaced, so the tree does not reorder itself in between.
    // Header dialogs already open hold their own copy of the text and outlive the old rows.
    lstMessages->setSortingEnabled(false);
    lstMessages->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(list.messages.size());
    const QLocale locale;
    for (const ListedMessage &message : list.messages) {
        auto *item = new MessageItem;
        // Read once for the row; the row keeps what it shows and the raw
        // header for the header view, nothing decoded beside.
        const MessageHeaderSummary summary = message.summary();
        const QString from = fromShown(message, summary);
        const QString subject = subjectShown(message, summary);
        item->setText(FromColumn, from);
        item->setText(SubjectColumn, subject);
        item->setText(DateColumn, dateShown(message, summary));
        // A negative size means it is not known. It shows as "?" and, with its raw value as the
        // key, sorts below every real size.
        item->setText(SizeColumn, message.size >= 0 ? locale.toString(message.size) : QStringLiteral("?"));
        item->setTextAlignment(SizeColumn, Qt::AlignRight | Qt::AlignVCenter);
        item->setToolTip(SubjectColumn, subject);
        item->setData(FromColumn, SortRole, from);
        item->setData(SubjectColumn, SortRole, subject);
        // A missing or unreadable date gets the smallest possible key, so such rows gather at the
        // oldest end instead of mixing with real dates.
        item->setData(DateColumn, SortRole,
                      summary.dateState == Field::Present ? summary.date.toMSecsSinceEpoch()
                                                          : std::numeric_limits<qint64>::min());
        item->setData(SizeColumn, SortRole, message.size);
        item->setData(0, NumberRole, message.number);
        item->setData(0, HeaderRole, message.header());
        items << item;
    }
    lstMessages->addTopLevelItems(items);
    lstMessages->setSortingEnabled(true);
    // The column the user sorted by stays sorted after a new check.
    const int column = lstMessages->header()->sortIndicatorSection();
    // While no column has been picked the section is -1, which fails this test and leaves the rows
    // as the server listed them.
    if (column >= 0 && column < lstMessages->columnCount())
        lstMessages->sortByColumn(column, lstMessages->header()->sortIndicatorOrder());
}

QString MailboxWindow::statusFor(const MailboxList &list) const
{
    const QLocale locale;
    const QString when = locale.toString(QTime::currentTime(), QLocale::ShortFormat);
    const Pop3Result &check = list.check;
    // Asked before the general failure, so that the user gets the advice on trusting the
    // certificate and not just the reason.
    if (check.untrustedCertificate())
        return QStringLiteral("Checked at %1: the check failed. %2 Check Mail in the main window asks whether to "
                              "trust it; the next check here follows your answer.")
            .arg(when, checkFailureReason(check));
    if (!check.succeeded())
        return QStringLiteral("Checked at %1: the check failed. %2").arg(when, checkFailureReason(check));

    QString text = QStringLiteral("Checked at %1: %2, %3.")
                       .arg(when, plural(check.messageCount, QStringLiteral("message"), QStringLiteral("messages")),
                            plural(check.mailboxSize, QStringLiteral("byte"), QStringLiteral("bytes")));
    // Each addition from here on is a full sentence with a leading space, so any combination of
    // them reads on from the first.
    if (list.notListed != MailboxList::NotListed::No)
        text += QStringLiteral(" The list is empty: %1 (it answered \"%2\").")
                    .arg(Words::whyNotListed(list.notListed), list.notListedReply);
    // With olderLeftOut at 1,000 and 500 rows listed, this ends in "the newest 500 are shown." The
    // total in the first sentence comes from the check and not from the rows.
    if (list.olderLeftOut > 0)
        text += QStringLiteral(" %1: the newest %2 are shown.")
                    .arg(Words::olderNotListed(list.olderLeftOut), locale.toString(list.messages.size()));
    if (list.cutShort)
        text += QStringLiteral(" The server sent too much for the list: %1.")
                    .arg(Words::headersNotRead(list.headersNotRead));
    if (check.loginUnencrypted)
        text += QStringLiteral(" The user name and password went unencrypted: the server does not offer STLS.");
    return text;
}

void MailboxWindow::lstMessages_Activated(QTreeWidgetItem *item)
{
    if (!item)
        return;
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("frmMessageHeader"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Header: %1").arg(item->text(SubjectColumn)));
    auto *text = new QPlainTextEdit(dialog);
    text->setObjectName(QStringLiteral("txtHeader"));
    text->setReadOnly(true);
    // Long header lines stay on one line and scroll sideways, so the only line breaks seen are
    // those in the text.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Taken from the row, so the header can be read while another check runs or after the server
    // has gone.
    text->setPlainText(headerBlockText(item->data(0, HeaderRole).toByteArray()));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // A Close button has the reject role, so rejected is the signal to connect. Closing then frees
    // the dialog through WA_DeleteOnClose.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(text);
    layout->addWidget(buttons);
    dialog->resize(640, 360);
    // Beside the list, not over it: the list, the watch and the main
    // window go on, and several headers may be open side by side.
    dialog->show();
}
