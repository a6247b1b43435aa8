#pragma once

// What the window keeps between runs when the user ticks File > Remember My
// Settings: the fields a user would otherwise type at every start, the
// Mail Security choices, and certificate exceptions the user chose to keep.
//
// Kept in the standard per-user place for Qt settings
// ($XDG_CONFIG_HOME/Olvenmark/Tavrin.conf, ~/.config/... by default), as an
// INI file a user can read. Never kept: the subject, the body, the chat
// transcript, the colours (they last for the run only) and any password
// (those go to the system keyring, see PasswordKeyring).
//
// The file is read as untrusted input: a value that is missing, of the
// wrong type, out of range or absurdly long gives the caller's default for
// that field alone; a file that cannot be read, or that a newer Tavrin
// wrote, gives the defaults for every field. Nothing here touches a widget.

#include "net/LineChannel.h"
#include "net/MailSecurity.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

enum class ChatRole { Host, Guest };

// The fields, with the values the window shows at a first start.
struct RememberedFields
{
    // Send Email
    QString smtpServer;
    QString fromAddress;
    QString toAddress;
    // Check Email
    QString pop3Server;
    quint16 pop3Port = 110;
    QString pop3User;
    bool showPortStatus = false;
    // Chat
    ChatRole chatRole = ChatRole::Guest;
    QString remoteAddress = QStringLiteral("localhost");
    quint16 chatPort = 1005;
    QString nickName = QStringLiteral("Nick Name");
    // Mail Security (the SMTP password is not here: it goes to the keyring)
    SecurityChoice smtpSecurity = SecurityChoice::Automatic;
    SecurityChoice pop3Security = SecurityChoice::Automatic;
    QString smtpUser;
    // Whether the passwords are kept in the system keyring (the passwords
    // themselves never come here).
    bool rememberPasswords = false;
    // The Mailbox window: check every this many minutes (1 to 120).
    int watchMinutes = 10;

    bool operator==(const RememberedFields &) const = default;
};

// A certificate the user trusted for one server although it failed its
// checks: that host and port, that exact certificate.
struct CertificateException
{
    QString host;       // compared without regard to case
    quint16 port = 0;
    QByteArray sha256;  // the certificate's SHA-256 digest, 32 bytes

    bool operator==(const CertificateException &) const = default;
};

// A server by host (lower case) and port.
struct RememberedServer
{
    QString host;
    quint16 port = 0;

    bool operator==(const RememberedServer &) const = default;
};

// What the remembered exceptions say about a certificate a server showed.
enum class CertificateTrust {
    Unknown, // no exception for that host and port: ask as usual
    Trusted, // this very certificate was trusted for that host and port
    Changed, // a different certificate was trusted there: ask, saying so
};

class RememberedSettings
{
public:
    // The version this build writes. A file with a higher one came from a
    // newer Tavrin whose fields may mean something else: it is not read.
    static constexpr int formatVersion = 1;

    // Where QSettings keeps Tavrin's user settings; read from the
    // environment at each call, so XDG_CONFIG_HOME is honoured.
    static QString defaultFilePath();

    explicit RememberedSettings(QString filePath = defaultFilePath());

    QString filePath() const { return m_path; }

    // Whether the user asked for settings to be remembered (the menu
    // item's own state). False for a file that is missing, unreadable or
    // from a newer version.
    bool remembering() const;

    // The remembered fields, each checked on its own; every field that is
    // not remembered, or not usable, is taken from defaults. All defaults
    // while not remembering.
    RememberedFields load(const RememberedFields &defaults) const;

    // The item ticked: from now on the file holds the fields. A file this
    // build cannot read (damaged, newer) is replaced. False if it could not
    // be written.
    bool startRemembering(const RememberedFields &fields);

    // Writes the fields, keeping the certificate exceptions. Does nothing
    // and returns false while not remembering, so an unticked item never
    // leaves a file behind.
    bool save(const RememberedFields &fields);

    // The item unticked: the file's contents go, exceptions included.
    // True when nothing remembered is left.
    bool forget();

    // ----- Certificate exceptions (stored with the settings, so only while
    // remembering; fingerprints are not secrets)
    QList<CertificateException> certificateExceptions() const;
    CertificateTrust certificateTrust(const QString &host, quint16 port, const QByteArray &sha256) const;
    // Keeps the exception, replacing any other certificate remembered for
    // that host and port: a server shows one certificate, and the one it
    // showed before must not stay trusted behind the user's back. False
    // while not remembering, for an exception that is not well formed, or
    // if the file could not be written.
    bool rememberCertificate(const CertificateException &exception);
    // False if there was no such exception or the file could not be written.
    bool forgetCertificate(const CertificateException &exception);
    // The exceptions for one connection, as the socket layer takes them.
    QList<TlsTrust::Exception> trustExceptionsFor(const QString &host, quint16 port) const;

    // ----- Servers whose CAPA offered STLS: a later check never logs in to
    // them plain (someone between who strips STLS gets no password).
    QList<RememberedServer> stlsServers() const;
    bool rememberStlsServer(const QString &host, quint16 port);

    // ----- The keyring entries Tavrin wrote (their keys, not the
    // passwords), so that unticking removes every one of them.
    QStringList keyringEntries() const;
    bool setKeyringEntries(const QStringList &entries);

private:
    QString m_path;
};

// "AB:CD:..." as the certificate question shows it; empty for a digest that
// is not 32 bytes.
QString fingerprintText(const QByteArray &sha256);
// The digest back from that text (colons optional, any case); empty when it
// is not exactly 32 bytes of hex.
QByteArray fingerprintFromText(const QString &text);
