/*
 * Builds the chat security window and keeps its list of remembered peers in step with the rows on
 * screen. The caller fills it through the setters before opening it and reads encrypt() once the
 * dialog is accepted; nothing here stores a setting or deletes a key. Remove only emits
 * removePeer, and the row goes when the caller answers with a fresh setKnownPeers.
 */
#include "ChatSecurityDialog.h"

#include "Version.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// The widgets start as children of the dialog; adding the list, the fingerprint and Remove to a
// group's layout moves them under that group, so Qt deletes them all with the dialog.
ChatSecurityDialog::ChatSecurityDialog(QWidget *parent)
    : QDialog(parent)
    , m_encrypt(new QCheckBox(QStringLiteral("Encrypt the chat; your peer must tick it too"), this))
    , m_fingerprint(new QLabel(this))
    , m_peers(new QListWidget(this))
    , m_remove(new QPushButton(QStringLiteral("&Remove"), this))
{
    setObjectName(QStringLiteral("frmChatSecurity"));
    setWindowTitle(QLatin1String(AppInfo::title) + QStringLiteral(" - Chat Security"));
    m_encrypt->setObjectName(QStringLiteral("chkEncryptChat"));
    m_fingerprint->setObjectName(QStringLiteral("lblOwnFingerprint"));
    m_fingerprint->setWordWrap(true);
    // To be copied into a message to the peer.
    m_fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_peers->setObjectName(QStringLiteral("lstKnownPeers"));
    m_peers->setAccessibleName(QStringLiteral("Peers whose keys are remembered"));
    m_peers->setMinimumWidth(420);
    m_peers->setMaximumHeight(150);
    m_remove->setObjectName(QStringLiteral("cmdRemovePeer"));
    m_remove->setEnabled(false);
    // The upper bound matters for the hint row: with no peers it is row 0 while m_shownPeers has
    // size 0, so selecting it leaves Remove disabled. Row -1 means no current row.
    connect(m_peers, &QListWidget::currentRowChanged, this,
            [this](int row) { m_remove->setEnabled(row >= 0 && row < m_shownPeers.size()); });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        const int row = m_peers->currentRow();
        if (row >= 0 && row < m_shownPeers.size())
            emit removePeer(m_shownPeers.at(row));
    });

    auto *hint = new QLabel(QStringLiteral("When both copies are Tavrin, each transcript shows a code: read it to "
                                           "each other (by phone, in person). If the codes differ, someone is "
                                           "between you."),
                            this);
    hint->setWordWrap(true);
    auto *own = new QGroupBox(QStringLiteral("This copy's key (SHA-256 fingerprint)"), this);
    auto *ownLayout = new QVBoxLayout(own);
    ownLayout->addWidget(m_fingerprint);
    auto *known = new QGroupBox(QStringLiteral("Known peers"), this);
    auto *knownLayout = new QVBoxLayout(known);
    knownLayout->addWidget(m_peers);
    knownLayout->addWidget(m_remove, 0, Qt::AlignRight);
    // OK and Cancel decide only about the checkbox. A removal is signalled at the click, so Cancel
    // does not bring that peer back.
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_encrypt);
    layout->addWidget(hint);
    layout->addWidget(own);
    layout->addWidget(known);
    layout->addWidget(buttons);
}

void ChatSecurityDialog::setEncrypt(bool encrypt)
{
    m_encrypt->setChecked(encrypt);
}

bool ChatSecurityDialog::encrypt() const
{
    return m_encrypt->isChecked();
}

void ChatSecurityDialog::setOwnFingerprint(const QString &text)
{
    m_fingerprint->setText(text);
}

// Row i must stay the peer at m_shownPeers[i], since Remove looks the peer up by row number;
// change both together and keep the order.
void ChatSecurityDialog::setKnownPeers(const QList<CertificateException> &peers, const QString &hint)
{
    m_shownPeers = peers;
    m_peers->clear();
    for (const CertificateException &peer : peers) {
        const QString fingerprint = fingerprintText(peer.sha256);
        // Kept as "chat:ADDRESS" among the certificate decisions.
        const QString address = peer.host.startsWith(QLatin1String("chat:")) ? peer.host.sliced(5) : peer.host;
        // A host "chat:myhost" with port 5000 heads its row "myhost port 5000". The fingerprint is
        // split after 48 characters to fit two lines; the tooltip has it whole.
        auto *item = new QListWidgetItem(QStringLiteral("%1 port %2\n    SHA-256 %3\n    %4")
                                             .arg(address)
                                             .arg(peer.port)
                                             .arg(fingerprint.left(48), fingerprint.mid(48)),
                                         m_peers);
        item->setToolTip(fingerprint);
    }
    if (peers.isEmpty())
        m_peers->addItem(hint);
    // After a refill, Remove waits for a new row to be picked.
    m_remove->setEnabled(false);
}
