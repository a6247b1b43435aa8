#pragma once

// A bare POP3 exchange over QTcpSocket, independent of Tavrin's code: logs
// in and returns the server's own STAT reply line, so a test can hold
// Tavrin's figures against what the server itself says.

#include <QByteArray>
#include <QString>

#include <optional>

namespace Pop3RawClient {

// The STAT reply line without CR LF, or nothing (why says where it failed;
// it never holds the password).
std::optional<QByteArray> statLine(quint16 port, const QString &user, const QString &password, QString *why);

} // namespace Pop3RawClient
