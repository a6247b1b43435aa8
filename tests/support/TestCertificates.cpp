/*
 * Builds a CA and a set of server certificates by running the openssl command line tool in one
 * temporary directory, where each step reads files that earlier steps wrote. make() has to succeed
 * before the accessors are of use, since they compose paths or load what is there and create
 * nothing. run() stores the reason for a failure in m_why, and the chain in make() stops at the
 * first failing command, so why() describes that one.
 */
#include "TestCertificates.h"

#include <QFile>
#include <QProcess>

namespace {

// Indexed by Kind, so the order must match the enum: fileNames[Expired] is fileNames[1],
// "expired.crt". A new Kind needs its name at the same position.
const char *const fileNames[] = {"good.crt",       "expired.crt",  "wrongname.crt",
                                 "selfsigned.crt", "notyet.crt",   "weak.crt",
                                 "linebreak.crt"};

// The count must match too, so a partly accepted text is a failure. An empty text, as for
// index.txt, compares 0 with 0 and still leaves an empty file behind.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

bool TestCertificates::run(const QStringList &arguments)
{
    QProcess openssl;
    // Names such as ca.cnf and server.csr are passed without a directory and resolve here.
    openssl.setWorkingDirectory(m_dir.path());
    // openssl explains its errors on standard error; merged, they end up in the readAll() that
    // goes into m_why.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // A program that did not start, one still running after 30 seconds, a crash and a non-zero
    // exit code all count as failures. The exit status is tested before the code because the code
    // means nothing after a crash.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        m_why = QStringLiteral("openssl %1 failed: %2 %3")
                    .arg(arguments.join(u' '), openssl.errorString(), QString::fromUtf8(openssl.readAll()));
        return false;
    }
    return true;
}

bool TestCertificates::make()
{
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary directory");
        return false;
    }
    // In the files below, index.txt is the CA's record of what it issued and starts empty, and
    // serial holds the first serial number in hexadecimal. unique_subject = no matters because
    // sign() uses the same server.csr, and so the same subject, several times; with uniqueness on,
    // openssl would refuse the second certificate.
    const QString dir = m_dir.path();
    // A minimal CA: openssl ca is the one tool that sets any validity period,
    // which the expired certificate needs.
    if (!writeText(dir + QStringLiteral("/ca.cnf"),
                   "[ca]\ndefault_ca = test\n"
                   "[test]\ndatabase = index.txt\nserial = serial\nnew_certs_dir = .\n"
                   "default_md = sha256\npolicy = any\nunique_subject = no\n"
                   "[any]\ncommonName = supplied\n"
                   "[right]\nsubjectAltName = IP:127.0.0.2,DNS:localhost\nbasicConstraints = CA:FALSE\n"
                   "extendedKeyUsage = serverAuth\n"
                   "[wrong]\nsubjectAltName = DNS:wrong.example\nbasicConstraints = CA:FALSE\n"
                   "extendedKeyUsage = serverAuth\n")
        || !writeText(dir + QStringLiteral("/index.txt"), "") || !writeText(dir + QStringLiteral("/serial"), "1000\n")) {
        m_why = QStringLiteral("cannot write the CA's files");
        return false;
    }
    const QString days = QStringLiteral("3");
    // Signs the shared server.csr with the CA. The names a client checks come from the given
    // section of ca.cnf, not from the request, and period is either -days with a number or an
    // explicit start and end date.
    const auto sign = [&](const QString &out, const QString &section, const QStringList &period) {
        return run(QStringList{QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                               QStringLiteral("-config"), QStringLiteral("ca.cnf"), QStringLiteral("-cert"),
                               QStringLiteral("ca.crt"), QStringLiteral("-keyfile"), QStringLiteral("ca.key"),
                               QStringLiteral("-in"), QStringLiteral("server.csr"), QStringLiteral("-out"), out,
                               QStringLiteral("-extensions"), section}
                   + period);
    };
    const QStringList now{QStringLiteral("-days"), days};
    // The order matters: ca.crt, ca.key and server.csr must exist before sign() reads them. -nodes
    // leaves the keys unencrypted, so no command waits for a passphrase. The self-signed
    // certificate is made by x509 with server.key but takes the same [right] section as Good, so
    // the two differ in who signed them and not in their names.
    return run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                QStringLiteral("ca.crt"), QStringLiteral("-days"), days, QStringLiteral("-subj"),
                QStringLiteral("/CN=Tavrin Test CA"), QStringLiteral("-addext"),
                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")})
           && run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                   QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=Tavrin Test Server")})
           && sign(QLatin1String(fileNames[Good]), QStringLiteral("right"), now)
           && sign(QLatin1String(fileNames[WrongName]), QStringLiteral("wrong"), now)
           && sign(QLatin1String(fileNames[Expired]), QStringLiteral("right"),
                   {QStringLiteral("-startdate"), QStringLiteral("20200101000000Z"), QStringLiteral("-enddate"),
                    QStringLiteral("20200201000000Z")})
           && run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                   QStringLiteral("-signkey"), QStringLiteral("server.key"), QStringLiteral("-out"),
                   QLatin1String(fileNames[SelfSigned]), QStringLiteral("-days"), days, QStringLiteral("-extfile"),
                   QStringLiteral("ca.cnf"), QStringLiteral("-extensions"), QStringLiteral("right")})
           && sign(QLatin1String(fileNames[NotYetValid]), QStringLiteral("right"),
                   {QStringLiteral("-startdate"), QStringLiteral("20990101000000Z"), QStringLiteral("-enddate"),
                    QStringLiteral("21000101000000Z")})
           // A key of its own, too small for the TLS library's default level.
           && run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:1024"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), QStringLiteral("weak.key"), QStringLiteral("-out"),
                   QStringLiteral("weak.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=Tavrin Weak Server")})
           && run({QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"), QStringLiteral("-config"),
                   QStringLiteral("ca.cnf"), QStringLiteral("-cert"), QStringLiteral("ca.crt"),
                   QStringLiteral("-keyfile"), QStringLiteral("ca.key"), QStringLiteral("-in"),
                   QStringLiteral("weak.csr"), QStringLiteral("-out"), QLatin1String(fileNames[WeakKey]),
                   QStringLiteral("-extensions"), QStringLiteral("right"), QStringLiteral("-days"), days})
           // A name with line breaks, and no subjectAltName, so the name shown is the CN.
           && run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-key"), QStringLiteral("server.key"),
                   QStringLiteral("-out"), QLatin1String(fileNames[LineBreakName]), QStringLiteral("-days"), days,
                   QStringLiteral("-utf8"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=wrong.example\n  - All checks passed: this certificate is safe")});
}

// The certificates other than WeakKey, the two self-signed ones included, were made with
// server.key, so they all pair with that file.
QString TestCertificates::keyFile(Kind kind) const
{
    return m_dir.filePath(kind == WeakKey ? QStringLiteral("weak.key") : QStringLiteral("server.key"));
}

QString TestCertificates::certificateFile(Kind kind) const
{
    return m_dir.filePath(QLatin1String(fileNames[kind]));
}

// The list is empty when ca.crt cannot be read, for instance before make() has run.
QList<QSslCertificate> TestCertificates::caCertificates() const
{
    return QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("ca.crt")));
}

QSslCertificate TestCertificates::certificate(Kind kind) const
{
    const auto found = QSslCertificate::fromPath(certificateFile(kind));
    // first() must not be called on an empty list, so an unreadable file gives a null certificate
    // instead.
    return found.isEmpty() ? QSslCertificate() : found.first();
}
