#pragma once

// What a user is told about a certificate that failed its checks: the host,
// each reason in plain words, and the certificate's SHA-256 fingerprint, so
// that the user can compare it with one the provider publishes.

#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

// One sentence per distinct reason, in plain words.
QStringList certificateReasons(const QList<QSslError> &errors, const QString &host);

// "AB:CD:..." (32 pairs of upper-case hex digits).
QString sha256Fingerprint(const QSslCertificate &certificate);

// The whole question for the message box.
QString certificateQuestion(const QString &host, const QList<QSslError> &errors,
                            const QSslCertificate &certificate);
