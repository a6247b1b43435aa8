#pragma once

// File > Chat Security...: whether the chat is encrypted (both people tick
// it), this copy's own key fingerprint to read out, and the peers whose keys
// are remembered (with File > Remember My Settings), each with "Remove".
// It opens without blocking; OK applies the choice from the next chat on.

#include "remembered/RememberedSettings.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

class ChatSecurityDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ChatSecurityDialog(QWidget *parent = nullptr);

    void setEncrypt(bool encrypt);
    bool encrypt() const;
    // This copy's fingerprint, or what keeps it from having one.
    void setOwnFingerprint(const QString &text);
    // The remembered peers, one row each; hint: shown when there are none.
    void setKnownPeers(const QList<CertificateException> &peers, const QString &hint);

signals:
    void removePeer(const CertificateException &peer);

private:
    QCheckBox *m_encrypt;
    QLabel *m_fingerprint;
    QListWidget *m_peers;
    QPushButton *m_remove;
    QList<CertificateException> m_shownPeers;
};
