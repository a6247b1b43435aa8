#pragma once

// Installs a CA into the system's trust store as an administrator does (a
// file in /usr/local/share/ca-certificates, then update-ca-certificates),
// so that clients trust it the way they trust any public CA. Only inside a
// private copy of the store (tests/scripts/in-private-trust-store, which
// sets TAVRIN_PRIVATE_TRUST_STORE=1); anywhere else it refuses.
//
//   const QString why = installIntoSystemStore(certificates.caFile());
//   QVERIFY2(why.isEmpty(), qPrintable(why));

#include <QString>

// Whether this process runs in a private copy of the trust store.
bool inPrivateTrustStore();

// An empty text when installed, otherwise why not.
QString installIntoSystemStore(const QString &caFile);
