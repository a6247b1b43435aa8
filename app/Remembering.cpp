/*
 * Ties the certificate question and the memory of servers that offered STLS to the settings file,
 * which is consulted or written for them only while the active flag is set. A question box goes
 * through prepareQuestion() first and trusted() after the user accepts, the check box inside it
 * carrying the choice between the two. Certificate decisions live in the file alone, while STLS
 * servers are also listed for the run, so that list works with remembering off.
 */
#include "Remembering.h"

#include "remembered/PasswordKeyring.h"

#include <QCheckBox>
#include <QMessageBox>

namespace {
const QString rememberBoxName = QStringLiteral("chkRememberDecision");
}

QString certificateChangedWarning(const QString &host, quint16 port)
{
    return QStringLiteral("WARNING: the certificate of %1 (port %2) has CHANGED since you trusted it. Someone may be "
                          "intercepting the connection. Trust the new one only if you know why it changed (your "
                          "provider renewed it, say).")
        .arg(host)
        .arg(port);
}

// m_file must stay declared before m_active, whose starting value is read from it.
Remembering::Remembering(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_file(filePath)
    , m_active(m_file.remembering())
{
}

QList<TlsTrust::Exception> Remembering::trustExceptions() const
{
    QList<TlsTrust::Exception> trust;
    if (!m_active)
        return trust;
    // The digest precedes the port here, unlike the order trusted() hands to the file.
    for (const CertificateException &exception : m_file.certificateExceptions())
        trust.append({exception.host, exception.sha256, exception.port});
    return trust;
}

void Remembering::prepareQuestion(QMessageBox *box, const QString &host, quint16 port, const QByteArray &sha256,
                                  const QString &changedWarning) const
{
    if (m_active && m_file.certificateTrust(host, port, sha256) == CertificateTrust::Changed)
        box->setText((changedWarning.isEmpty() ? certificateChangedWarning(host, port) : changedWarning)
                     + QStringLiteral("\n\n") + box->text());
    auto *remember = new QCheckBox(QStringLiteral("Remember this decision"), box);
    remember->setObjectName(rememberBoxName);
    remember->setEnabled(m_active && !sha256.isEmpty() && port != 0);
    if (!remember->isEnabled())
        remember->setToolTip(QStringLiteral("Tick File > Remember My Settings to keep decisions between runs."));
    box->setCheckBox(remember);
}

void Remembering::trusted(QMessageBox *box, const QString &host, quint16 port, const QByteArray &sha256)
{
    const QCheckBox *remember = box->checkBox();
    // Checked again because remembering may have been switched off while the box was open; a box
    // that was never prepared has no check box.
    if (m_active && remember && remember->isChecked())
        m_file.rememberCertificate({host, port, sha256});
}

PasswordKeyring &Remembering::keyring()
{
    // Callers that connect signals once must ask keyringMade() before this call.
    if (!m_keyring)
        m_keyring = new PasswordKeyring(this);
    return *m_keyring;
}

bool Remembering::stlsOfferedBefore(const QString &host, quint16 port) const
{
    // Lower-cased as in noteStlsOffered(), so "Mail.Example.org" finds "mail.example.org".
    const RememberedServer server{host.toLower(), port};
    return m_stlsServers.contains(server) || (m_active && m_file.stlsServers().contains(server));
}

void Remembering::noteStlsOffered(const QString &host, quint16 port)
{
    const RememberedServer server{host.toLower(), port};
    if (server.host.isEmpty() || port == 0)
        return;
    if (!m_stlsServers.contains(server))
        m_stlsServers.append(server);
    // Outside the duplicate check, so a server first noted while inactive still reaches the file
    // when noted again after remembering is switched on.
    if (m_active)
        m_file.rememberStlsServer(server.host, server.port);
}
