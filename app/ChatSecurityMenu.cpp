// File > Chat Security...: the dialog opens without blocking; OK applies the
// choice from the next chat on (a chat running goes on as it began), Cancel
// keeps the earlier one. The own key is made when the dialog first shows
// it, so its fingerprint can be given to a peer before any chat.

#include "frmChat.h"

#include "ChatController.h"
#include "ChatSecurityDialog.h"
#include "ChatWords.h"
#include "RememberController.h"
#include "Remembering.h"
#include "remembered/RememberedSettings.h"

namespace {

// The peers' keys among the kept decisions (their hosts begin "chat:").
QList<CertificateException> chatPeers(Remembering &kept)
{
    QList<CertificateException> peers;
    if (!kept.active())
        return peers;
    for (const CertificateException &exception : kept.file().certificateExceptions()) {
        if (exception.host.startsWith(QLatin1String("chat:")))
            peers.append(exception);
    }
    return peers;
}

} // namespace

void frmChat::wireChatSecurity()
{
    connect(mnuChatSecurity, &QAction::triggered, this, &frmChat::mnuChatSecurity_Click);
}

void frmChat::mnuChatSecurity_Click()
{
    if (findChild<ChatSecurityDialog *>())
        return; // already open
    auto *dialog = new ChatSecurityDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setEncrypt(m_chat->encrypted());
    const ChatIdentityResult &identity = m_chat->identity();
    QString own = identity.usable() ? fingerprintText(identity.sha256) : chatIdentityProblemText(identity);
    // Where the peer cannot write: the transcript also shows what it sends.
    if (const QString code = m_chat->currentCode(); !code.isEmpty())
        own += QStringLiteral("\n\nThe code of this chat: ") + code;
    dialog->setOwnFingerprint(own);
    Remembering &kept = m_remember->remembering();
    const QString none = kept.active() ? QStringLiteral("(none yet: a peer's key is kept after your first encrypted "
                                                        "chat with it)")
                                       : QStringLiteral("(tick File > Remember My Settings to keep your peers' keys)");
    dialog->setKnownPeers(chatPeers(kept), none);
    connect(dialog, &ChatSecurityDialog::removePeer, this,
            [dialog, &kept, none](const CertificateException &peer) {
        kept.file().forgetCertificate(peer);
        dialog->setKnownPeers(chatPeers(kept), none);
    });
    connect(dialog, &QDialog::accepted, this, [this, dialog] { m_chat->setEncrypted(dialog->encrypt()); });
    dialog->open();
}
