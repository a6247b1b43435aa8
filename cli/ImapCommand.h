#pragma once

// tavrin-mail check and list on an IMAP mailbox: the same options, output
// and exit codes as POP3, on the IMAP connection and its jobs.

#include "MailCommandLine.h"
#include "imap/ImapConnection.h"

#include <QCoreApplication>
#include <QList>
#include <QSslError>

#include <functional>
#include <optional>

// Where an IMAP check or list goes, when the command names IMAP
// (imap://, imaps://, or port 143 or 993); none for POP3.
std::optional<ImapTarget> imapTargetOf(const MailCommand &command);

// A certificate that failed its checks, said as for every other job.
using CertificateRefusal = std::function<void(const QString &host, const QList<QSslError> &errors,
                                              const std::optional<QSslCertificate> &certificate)>;

// Starts the job; its end ends the event loop with the exit code.
void startImapJob(QCoreApplication &app, const MailCommand &command, const ImapSettings &settings,
                  const CertificateRefusal &certificateRefused);

// Why an IMAP check or list failed, to follow "the check failed: ", also
// the "error" of --json. Empty for a success.
QString imapFailureWords(const ImapResult &result);
