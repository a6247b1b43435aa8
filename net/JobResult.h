#pragma once

// What the result of every job holds beside its own facts. A session fills
// in facts only; the window and tavrin-mail each say them in their own words.
//
// Outcome is the job's own enum of how it ended; its first value (zero) is
// the one where the job did what was asked.

#include "ConnectionTrouble.h"

#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <optional>

template <typename Outcome>
struct JobResult
{
    Outcome outcome = Outcome{};
    // The server as the job reached for it (also what a certificate
    // exception is kept for).
    QString host;
    quint16 port = 0;
    // The connection failed or broke: the classic socket error number and
    // what happened.
    int errorNumber = 0;
    ConnectionTrouble trouble = {};
    // The server's certificate failed its checks: why, and the certificate
    // (optional: an empty one loads the TLS library).
    QList<QSslError> certificateErrors = {};
    std::optional<QSslCertificate> certificate = {};

    bool succeeded() const { return outcome == Outcome{}; }
};
