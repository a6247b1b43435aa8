/*
 * Builds the text that asks a user whether to trust a certificate that failed its TLS checks.
 * certificateQuestion puts it together: the host, one line per reason from certificateReasons,
 * then the fingerprint. The reasons come from the errors, and each error brings the certificate it
 * concerns, which gives the dates, names and key size put into the sentence. Names read from a
 * certificate pass through shownCertificateText before they are joined or shortened, so they are
 * already escaped when they reach a sentence. No state is kept between calls.
 */
#include "CertificateProblem.h"

#include "net/ServerAddress.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSslKey>

namespace {

// Lists the subject alternative names of every type, since only the value of each map entry is
// used and not its type. The common names are read only when there are no alternative names. A
// certificate with neither, or a null one, gives "no name", so the mismatch sentence never has
// empty parentheses.
QString namesOf(const QSslCertificate &certificate)
{
    QStringList names;
    const auto alternatives = certificate.subjectAlternativeNames();
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it)
        names << shownCertificateText(it.value());
    if (names.isEmpty()) {
        for (const QString &name : certificate.subjectInfo(QSslCertificate::CommonName))
            names << shownCertificateText(name);
    }
    return names.isEmpty() ? QStringLiteral("no name") : names.join(QStringLiteral(", "));
}

// Characters that move or hide what follows them: line and paragraph
// separators, zero-width ones, and the bidirectional controls.
bool movesText(char32_t c)
{
    // The first two ranges are the control characters, including DEL and 0x80 to 0x9F. Then come
    // the two separators, the zero-width characters with the direction marks, the embeddings and
    // overrides, the isolates, and the zero-width no-break space. All lie below 0x10000, so the
    // four-digit escape in shownCertificateText can hold them; a larger one added here would need
    // more digits.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x200B && c <= 0x200F)
           || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// The key's size when it is below what the TLS library accepts at its
// default security level (OpenSSL's level 2: 2048 bits for RSA, DSA and
// DH, 224 for elliptic curves); empty when it is not weak.
QString weakKeyText(const QSslCertificate &certificate)
{
    const QSslKey key = certificate.isNull() ? QSslKey() : certificate.publicKey();
    QString name;
    switch (key.algorithm()) {
    case QSsl::Rsa: name = QStringLiteral("RSA"); break;
    case QSsl::Dsa: name = QStringLiteral("DSA"); break;
    case QSsl::Dh: name = QStringLiteral("DH"); break;
    case QSsl::Ec: name = QStringLiteral("elliptic curve"); break;
    case QSsl::Opaque: return {};
    }
    // The limit itself is not weak: RSA with 1024 bits gives "RSA, 1024 bits", while RSA with 2048
    // bits or an elliptic curve key with 256 gives an empty text.
    const int weakBelow = key.algorithm() == QSsl::Ec ? 224 : 2048;
    if (key.isNull() || key.length() >= weakBelow)
        return {};
    return QStringLiteral("%1, %2 bits").arg(name).arg(key.length());
}

} // namespace

QStringList certificateReasons(const QList<QSslError> &errors, const QString &host)
{
    QStringList reasons;
    // Sentences keep the order of the errors. The certificate is the one attached to the error,
    // which in a chain may be an issuer's and not the server's own.
    for (const QSslError &error : errors) {
        const QSslCertificate certificate = error.certificate();
        QString reason;
        switch (error.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
            reason = QStringLiteral("It is self-signed: no certificate authority vouches for it.");
            break;
        // Dates are printed in UTC, so the text does not change with the computer's time zone:
        // 00:30 at UTC+2 falls on the day before.
        case QSslError::CertificateExpired:
            reason = certificate.isNull()
                         ? QStringLiteral("It has expired.")
                         : QStringLiteral("It expired on %1.")
                               .arg(certificate.expiryDate().toUTC().toString(QStringLiteral("yyyy-MM-dd")));
            break;
        case QSslError::CertificateNotYetValid:
            reason = certificate.isNull()
                         ? QStringLiteral("It is not valid yet.")
                         : QStringLiteral("It is not valid before %1.")
                               .arg(certificate.effectiveDate().toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm 'UTC'")));
            break;
        case QSslError::HostNameMismatch:
            // Both texts go into one arg call, so a "%2" inside a certificate's name stays as it
            // is and is not replaced by the host.
            reason = QStringLiteral("It was issued for another name (%1), not for %2.")
                         .arg(shortenedForMessage(namesOf(certificate)), shortenedForMessage(host));
            break;
        // One missing issuer can be reported under several of these codes; sharing a sentence lets
        // the duplicate test below reduce them to one line.
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
            reason = QStringLiteral("It was issued by an authority this computer does not trust.");
            break;
        case QSslError::CertificateRevoked:
            reason = QStringLiteral("It has been revoked by its issuer.");
            break;
        case QSslError::CertificateRejected:
            // The only rejection made here: a pin named another certificate.
            reason = QStringLiteral("It is not the certificate whose SHA-256 fingerprint was given for this server.");
            break;
        default:
            // The TLS library refuses a weak key without naming the fault.
            if (const QString weak = weakKeyText(certificate); !weak.isEmpty())
                reason = QStringLiteral("Its key is too weak to be safe (%1).").arg(weak);
            else
                reason = error.errorString();
            break;
        }
        // Compares whole sentences, so two expired certificates in a chain give two lines when
        // their dates differ and one when they are equal.
        if (!reasons.contains(reason))
            reasons << reason;
    }
    return reasons;
}

QString shownCertificateText(const QString &text)
{
    constexpr qsizetype shownLimit = 100;
    QString shown;
    qsizetype characters = 0;
    // Walks code points, not UTF-16 units, so a character outside the basic plane counts once and
    // is never cut in half.
    for (const char32_t c : QStringView(text).toUcs4()) {
        // Tested before the character is added: a text of exactly 100 characters stays whole, and
        // the dots appear only when there is a 101st. The limit counts characters read, not
        // written, so 100 escapes of six characters can still give 600.
        if (characters == shownLimit) {
            shown += QStringLiteral("...");
            break;
        }
        ++characters;
        if (c == u'\\')
            shown += QStringLiteral("\\\\");
        else if (c == u'\n')
            shown += QStringLiteral("\\n");
        else if (c == u'\r')
            shown += QStringLiteral("\\r");
        else if (c == u'\t')
            shown += QStringLiteral("\\t");
        else if (movesText(c))
            shown += QStringLiteral("\\u") + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0');
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown;
}

QString sha256Fingerprint(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QString certificateQuestion(const QString &host, const QList<QSslError> &errors, const QSslCertificate &certificate)
{
    QString text = QStringLiteral("The server %1 presented a certificate that cannot be trusted:\n")
                       .arg(shortenedForMessage(host));
    for (const QString &reason : certificateReasons(errors, host))
        text += QStringLiteral("\n  - ") + reason;
    text += QStringLiteral("\n\nSHA-256 fingerprint:\n") + sha256Fingerprint(certificate);
    // Nothing here can check the last sentence: it holds only if the caller asks before it sends
    // anything over the connection.
    text += QStringLiteral("\n\nTrust this certificate only if you know it is your server's own. Nothing has been "
                           "sent yet.");
    return text;
}
