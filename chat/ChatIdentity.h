#pragma once

// This user's key and certificate for the encrypted chat: made on first use
// and kept in one file under the XDG data folder
// ($XDG_DATA_HOME/Olvenmark/Tavrin/chat-identity.pem, ~/.local/share/...
// by default), the private key first, then the self-signed certificate.
//
// The file is created with mode 0600 from its first byte and appears whole
// or not at all (written beside it, then linked into place, so a copy that
// starts at the same moment keeps the one that came first). One that is
// there but cannot be read or is damaged is reported and left alone: it is
// the user's identity, which the peers have remembered, and a new key made
// behind the user's back would make every peer warn that the key changed.
//
// Qt cannot make keys; this is the one place that uses OpenSSL's own API
// (libcrypto, opened when first needed).

#include "net/LineChannel.h"

#include <QByteArray>
#include <QString>

struct ChatIdentityResult
{
    enum class Outcome {
        Loaded,      // the file was there and is sound
        Made,        // there was none: a new key and certificate were written
        Unreadable,  // the file is there but cannot be read (detail: why)
        Damaged,     // the file is read but holds no usable key and certificate
        CannotWrite, // there was none and it could not be written (detail: why)
    };
    Outcome outcome = Outcome::Damaged;
    QString path;
    QString detail = {}; // the system's or the library's words, for the user
    LocalIdentity identity = {};
    QByteArray sha256 = {}; // of the certificate (DER)

    bool usable() const { return outcome == Outcome::Loaded || outcome == Outcome::Made; }
};

// Where the identity is kept; read from the environment at each call, so
// XDG_DATA_HOME is honoured.
QString defaultChatIdentityPath();

// Loads the identity at path, making it first when no file is there.
ChatIdentityResult loadOrMakeChatIdentity(const QString &path);
