/*
 * Puts a CA certificate where update-ca-certificates looks for local ones and runs that tool,
 * after an environment check that comes before any change; the first step that fails decides the
 * text returned.
 */
#include "SystemTrustStore.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

bool inPrivateTrustStore()
{
    return qEnvironmentVariable("TAVRIN_PRIVATE_TRUST_STORE") == u"1";
}

QString installIntoSystemStore(const QString &caFile)
{
    if (!inPrivateTrustStore())
        return QStringLiteral("not in a private copy of the trust store: run through tests/scripts/in-private-trust-store");
    const QString target = QStringLiteral("/usr/local/share/ca-certificates/tavrin-test-ca.crt");
    // QFile::copy() never overwrites, so a CA left by an earlier call has to go first or the copy
    // fails.
    QFile::remove(target);
    if (!QFile::copy(caFile, target))
        return QStringLiteral("cannot copy the CA to ") + target;
    // The hooks of other packages (Java's keystore, for one) are left out:
    // they write outside the private store.
    QTemporaryDir noHooks;
    QProcess update;
    update.setProcessChannelMode(QProcess::MergedChannels);
    update.start(QStringLiteral("update-ca-certificates"), {QStringLiteral("--hooksdir"), noHooks.path()});
    if (!update.waitForFinished(60000) || update.exitCode() != 0)
        return QStringLiteral("update-ca-certificates failed: ") + QString::fromUtf8(update.readAll());
    return {};
}
