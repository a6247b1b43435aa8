#pragma once

// The window's side of File > Remember My Settings: whether the user asked
// for it, the settings file, the certificate decisions kept in it, and the
// keyring for the passwords. Shared by the window and the two mail
// controllers. While the item is unticked nothing is written and the
// keyring is never spoken to, so the program behaves as it always has.

#include "remembered/RememberedSettings.h"

#include "net/LineChannel.h"

#include <QObject>
#include <QString>

class PasswordKeyring;
class QMessageBox;

class Remembering : public QObject
{
    Q_OBJECT

public:
    explicit Remembering(const QString &filePath, QObject *parent = nullptr);

    RememberedSettings &file() { return m_file; }
    // The menu item's state (read from the file at start).
    bool active() const { return m_active; }
    void setActive(bool active) { m_active = active; }

    // Every remembered exception, each for its host and port, for a
    // session's trust. None while not remembering.
    QList<TlsTrust::Exception> trustExceptions() const;

    // The certificate question: warns first when a different certificate was
    // trusted for that server (in changedWarning's words where given), and
    // adds "Remember this decision" (unticked; enabled only while
    // remembering).
    void prepareQuestion(QMessageBox *box, const QString &host, quint16 port, const QByteArray &sha256,
                         const QString &changedWarning = QString()) const;
    // The user trusted the certificate: kept when the box was ticked.
    void trusted(QMessageBox *box, const QString &host, quint16 port, const QByteArray &sha256);

    // Whether the POP3 server at host and port offered STLS on an earlier
    // connection: this run, or (while remembering) a run before.
    bool stlsOfferedBefore(const QString &host, quint16 port) const;
    // Its CAPA offered STLS: kept for the run, and while remembering for
    // good.
    void noteStlsOffered(const QString &host, quint16 port);

    // Made on first use: a user who never asks for passwords to be kept
    // never has the keyring touched.
    PasswordKeyring &keyring();
    bool keyringMade() const { return m_keyring != nullptr; }

private:
    RememberedSettings m_file;
    bool m_active = false;
    PasswordKeyring *m_keyring = nullptr;
    QList<RememberedServer> m_stlsServers; // this run's
};

// The warning put before the question when the certificate differs from the
// one trusted for that server.
QString certificateChangedWarning(const QString &host, quint16 port);
