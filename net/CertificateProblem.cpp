/*
 * Turns the errors of a failed certificate check into text for a user. certificateQuestion builds
 * the whole message: it takes one sentence per distinct reason from certificateReasons, then adds
 * the fingerprint from sha256Fingerprint. The functions keep no state and decide nothing about
 * trust; the caller acts on the answer.
 */
#include "CertificateProblem.h"

#include "ServerAddress.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace {

// The common name counts only when the certificate lists no alternative names at all; the two are
// never mixed.
QString namesOf(const QSslCertificate &certificate)
{
    QStringList names;
    const auto alternatives = certificate.subjectAlternativeNames();
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it)
        names << it.value();
    if (names.isEmpty())
        names = certificate.subjectInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? QStringLiteral("no name") : names.join(QStringLiteral(", "));
}

} // namespace

QStringList certificateReasons(const QList<QSslError> &errors, const QString &host)
{
    QStringList reasons;
    for (const QSslError &error : errors) {
        // Each error carries the certificate it concerns, which in a chain need not be the
        // server's own.
        const QSslCertificate certificate = error.certificate();
        QString reason;
        switch (error.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
            reason = QStringLiteral("It is self-signed: no certificate authority vouches for it.");
            break;
        case QSslError::CertificateExpired:
            // Without a certificate there is no expiry date to print, so the sentence leaves it
            // out.
            reason = certificate.isNull()
                         ? QStringLiteral("It has expired.")
                         : QStringLiteral("It expired on %1.")
                               .arg(certificate.expiryDate().toUTC().toString(QStringLiteral("yyyy-MM-dd")));
            break;
        case QSslError::CertificateNotYetValid:
            reason = QStringLiteral("It is not valid yet.");
            break;
        case QSslError::HostNameMismatch:
            // Both values go into one arg call, which fills the places in a single pass: a "%2"
            // inside a certificate's name stays as it is.
            reason = QStringLiteral("It was issued for another name (%1), not for %2.")
                         .arg(shortenedForMessage(namesOf(certificate)), shortenedForMessage(host));
            break;
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
            reason = QStringLiteral("It was issued by an authority this computer does not trust.");
            break;
        case QSslError::CertificateRevoked:
            reason = QStringLiteral("It has been revoked by its issuer.");
            break;
        default:
            reason = error.errorString();
            break;
        }
        // Compared as finished sentences, since several codes share one:
        // UnableToGetLocalIssuerCertificate and UnableToVerifyFirstCertificate together give one
        // line, while two different expiry dates give two.
        if (!reasons.contains(reason))
            reasons << reason;
    }
    return reasons;
}

QString sha256Fingerprint(const QSslCertificate &certificate)
{
    // The digest's 32 bytes become 64 hex digits and 31 colons, 95 characters.
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QString certificateQuestion(const QString &host, const QList<QSslError> &errors, const QSslCertificate &certificate)
{
    QString text = QStringLiteral("The server %1 presented a certificate that cannot be trusted:\n")
                       .arg(shortenedForMessage(host));
    // Appended after arg has run, so a percent sign in a reason is never taken for a placeholder.
    for (const QString &reason : certificateReasons(errors, host))
        text += QStringLiteral("\n  - ") + reason;
    text += QStringLiteral("\n\nSHA-256 fingerprint:\n") + sha256Fingerprint(certificate);
    text += QStringLiteral("\n\nTrust this certificate only if you know it is your server's own. Nothing has been "
                           "sent yet.");
    return text;
}
