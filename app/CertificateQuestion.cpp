#include "CertificateQuestion.h"

#include "MessageBoxes.h"
#include "Remembering.h"
#include "Version.h"

#include <QCryptographicHash>
#include <QMessageBox>
#include <QPushButton>

CertificateQuestion::CertificateQuestion(MessageBoxes &boxes, Remembering &remembering, TlsTrust &trust,
                                         const QList<QSslCertificate> &extraRoots, QObject *parent)
    : QObject(parent)
    , m_boxes(boxes)
    , m_remembering(remembering)
    , m_trust(trust)
    , m_extraRoots(extraRoots)
{
}

TlsTrust CertificateQuestion::trustForJob() const
{
    TlsTrust trust = m_trust;
    trust.extraRoots += m_extraRoots;
    trust.exceptions += m_remembering.trustExceptions();
    return trust;
}

QMessageBox *CertificateQuestion::ask(const QString &text, const QString &host, quint16 port,
                              const std::optional<QSslCertificate> &certificate,
                              std::function<void(bool trusted)> answered, const QString &changedWarning)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QLatin1String(AppInfo::title), text, QMessageBox::NoButton,
                                m_boxes.window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *trust = box->addButton(QStringLiteral("Trust this certificate"), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    // Enter or Escape alone must never trust a certificate.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // This exact certificate, for this host and port, for the rest of the
    // run (or for good, when the user asks): a different one later is asked
    // about again.
    const TlsTrust::Exception exception{
        host, certificate ? certificate->digest(QCryptographicHash::Sha256) : QByteArray(), port};
    m_remembering.prepareQuestion(box, exception.host, exception.port, exception.sha256, changedWarning);
    connect(box, &QMessageBox::finished, this, [this, box, trust, exception, answered = std::move(answered)] {
        const bool trusted = box->clickedButton() == trust && !exception.sha256.isEmpty();
        if (trusted) {
            m_trust.exceptions.append(exception);
            m_remembering.trusted(box, exception.host, exception.port, exception.sha256);
        }
        answered(trusted);
    });
    // Not waited for: the event loop, the chat and the other job go on.
    m_boxes.open(box);
    return box;
}
