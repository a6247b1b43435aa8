#pragma once

// What one mailbox check found, as facts: the front ends say them.

#include <QList>
#include <QMetaType>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <optional>

struct Pop3Result
{
    enum class Failure {
        None,
        Refused,         // the server answered -ERR (reason: its line)
        UnexpectedReply, // neither +OK nor -ERR (reason: the line), or a STAT answer
                         // that cannot be read (reason: what is wrong, and the line)
        TimedOut,        // no whole reply within the limit
        ConnectionClosed,// the server hung up
        ConnectionError, // connecting failed or the connection broke (reason: the error)
        Overlong,        // a line that never ended
        NotSent,         // a command that could not go out (reason: why)
        Tls,             // the TLS handshake failed (reason: why; a certificate
                         // that failed its checks: certificateErrors, certificate)
        StlsNotOffered,  // STARTTLS was asked for, but CAPA lists no STLS
        StlsRefused,     // STLS was offered or asked for, and answered -ERR
    };

    // -1: no statistics were read. A failure at QUIT leaves them standing.
    qint64 messageCount = -1;
    qint64 mailboxSize = 0;
    Failure failure = Failure::None;
    // The server's line, or a sentence saying what went wrong; never the
    // password.
    QString reason;
    // The host the check connected to (for a certificate exception).
    QString host;
    quint16 port = 0;
    // The server refused USER or PASS because the connection was not
    // encrypted: the user needs port 995 or STARTTLS.
    bool plaintextLoginRefused = false;
    // The user name and password went over a plain connection: Automatic on
    // a plain port, and the server offered no STLS.
    bool loginUnencrypted = false;
    // Why the server's certificate was not accepted, and the certificate.
    QList<QSslError> certificateErrors;
    std::optional<QSslCertificate> certificate; // optional: an empty one loads the TLS library

    // The certificate failed its checks: the user may choose to trust it.
    bool untrustedCertificate() const { return failure == Failure::Tls && !certificateErrors.isEmpty(); }
};
Q_DECLARE_METATYPE(Pop3Result)
