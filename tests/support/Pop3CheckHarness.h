#pragma once

// One main window set up for mailbox checks in a test: message boxes
// recorded, the progress values of both progress bars recorded in order, the
// reply time limit shortened, extra trusted roots (a test CA) given, and the
// Check Email panel filled from code.

#include "FormControls.h"
#include "MessageRecorder.h"
#include "frmChat.h"

#include <QList>
#include <QStringList>

#include <chrono>

class Pop3CheckHarness
{
public:
    explicit Pop3CheckHarness(std::chrono::milliseconds replyLimit = std::chrono::milliseconds(2000),
                              const QList<QSslCertificate> &trustedRoots = {});

    void fill(const QString &server, const QString &port, const QString &user, const QString &password);
    // Presses Check Mail and returns at once.
    void press();
    // Presses Check Mail and waits (bounded) until the next message box has
    // opened; false when none came. Boxes are recorded, not shown.
    bool check();

    // The status log and the message box texts, with the password given to
    // fill() replaced by "<password>", so a failing comparison never prints it.
    QStringList log() const;
    QStringList shownMessages() const;
    QStringList shownDetails() const;
    // True when the text occurs anywhere in the log or the message boxes
    // (their detail texts included).
    bool anywhereShown(const QString &text) const;

    std::chrono::milliseconds replyLimit;
    frmChat window;
    FormControls ui{window};
    // Each box's snapshot: whether Check Mail was enabled, and the progress.
    MessageRecorder messages{window, [this] {
        return QStringList{ui.cmdCheckEmail->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                           QString::number(ui.ProgressBar1->value())};
    }};
    QList<int> progress;      // ProgressBar1, on the Send Email panel
    QList<int> panelProgress; // ProgressBar2, beside the status log

private:
    QStringList rawLog() const;
    QString m_password;
};

// The lines a client sent, with every occurrence of the secret replaced by
// "<password>", so that a failing comparison never prints it.
QStringList maskedLines(const QList<QByteArray> &lines, const QString &secret);
QStringList maskedLines(const QStringList &lines, const QString &secret);
