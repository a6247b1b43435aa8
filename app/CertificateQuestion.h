#pragma once

// The one question for a server certificate that failed its checks, for
// every job of the window (the send, the check, and what comes): the box
// ("Trust this certificate" or Cancel; Enter and Escape never trust), its
// "Remember this decision", and, when the user trusts it, the exception for
// that certificate, host and port, added to the run's trust (and kept for
// good when asked). It also builds the trust a job starts with, so that
// every job sees the same roots and decisions.

#include "net/LineChannel.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <optional>

class MessageBoxes;
class QMessageBox;
class Remembering;

class CertificateQuestion : public QObject
{
    Q_OBJECT

public:
    // trust: the run's own (shared by the window's jobs); extraRoots: roots
    // trusted beside the system's (the window's settings).
    CertificateQuestion(MessageBoxes &boxes, Remembering &remembering, TlsTrust &trust,
                        const QList<QSslCertificate> &extraRoots, QObject *parent = nullptr);

    // What a job trusts: the system's roots, the extra ones, this run's
    // exceptions and the remembered ones.
    TlsTrust trustForJob() const;

    // Asks, without waiting, and returns the box (the job closes it when it
    // ends; it deletes itself). answered(true): the certificate is trusted
    // now for that host and port, and the job may start again; false: it is
    // not (Cancel, Escape, or the box closed). changedWarning: the words put
    // first when another certificate was kept for that host and port (the
    // chat's own); empty: the mail servers' words.
    QMessageBox *ask(const QString &text, const QString &host, quint16 port,
                     const std::optional<QSslCertificate> &certificate, std::function<void(bool trusted)> answered,
                     const QString &changedWarning = QString());

private:
    MessageBoxes &m_boxes;
    Remembering &m_remembering;
    TlsTrust &m_trust;
    QList<QSslCertificate> m_extraRoots;
};
