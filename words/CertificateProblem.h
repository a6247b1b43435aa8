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

// A text the certificate carries (a name, a subject), which the server
// chose: line breaks, other control characters and characters that reorder
// or hide text are shown as visible escapes ("\n", "\u202E"), a backslash
// as two, and the text is cut after 100 characters, so a server cannot write
// lines of its own into what the user reads.
QString shownCertificateText(const QString &text);

// "AB:CD:..." (32 pairs of upper-case hex digits).
QString sha256Fingerprint(const QSslCertificate &certificate);

// The whole question for the message box.
QString certificateQuestion(const QString &host, const QList<QSslError> &errors,
                            const QSslCertificate &certificate);
