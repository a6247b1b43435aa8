/*
 * Formats a certificate's SHA-256 digest as upper-case hex pairs separated by colons.
 */
#include "CertificateFingerprint.h"

#include <QCryptographicHash>
#include <QSslCertificate>

QString shownFingerprint(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}
