#pragma once

// A test CA and server certificates made with openssl for each run, in a
// temporary directory: nothing touches the system's trust store. Every
// server certificate shares one key; they differ in what a client must
// judge:
//
//   Good        signed by the CA, for 127.0.0.2 and localhost, valid now
//   Expired     signed by the CA, right names, expired in 2020
//   WrongName   signed by the CA, valid, for wrong.example only
//   SelfSigned  signed by itself, right names, valid
//   NotYetValid signed by the CA, right names, valid only from 2099
//   WeakKey     signed by the CA, right names, valid, an RSA key of 1024 bits
//               (a key of its own: keyFile(WeakKey))
//   LineBreakName signed by itself, no subjectAltName, a CN with a line break
//               and a fake "All checks passed" after it
//
// The CA is trusted only where a test hands caCertificates() to a session.

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

class TestCertificates
{
public:
    enum Kind { Good, Expired, WrongName, SelfSigned, NotYetValid, WeakKey, LineBreakName };

    // Makes everything; false with why() when openssl failed.
    bool make();
    QString why() const { return m_why; }

    QString keyFile() const { return m_dir.filePath(QStringLiteral("server.key")); }
    QString keyFile(Kind kind) const;
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    QString certificateFile(Kind kind) const;
    QList<QSslCertificate> caCertificates() const;
    QSslCertificate certificate(Kind kind) const;

private:
    bool run(const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_why;
};
