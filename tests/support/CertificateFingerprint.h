#pragma once

#include <QString>

class QSslCertificate;

// A certificate's SHA-256 fingerprint as a user compares it with what
// `openssl x509 -fingerprint -sha256` prints: 32 upper-case hex pairs joined
// by colons. Worked out here with Qt's digest, apart from the program's own
// formatting, so that tests can look for it in what the program shows.
QString shownFingerprint(const QSslCertificate &certificate);
