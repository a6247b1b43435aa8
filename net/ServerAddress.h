#pragma once

// Reading what a user typed into a server field:
//
//   host                      mail.example.org, 192.0.2.7, a bare IPv6 address
//   host:port                 mail.example.org:587
//   [IPv6]  [IPv6]:port       [2001:db8::1]:995
//   scheme://host[:port]      smtp:// smtps:// (SMTP), pop3:// pop3s:// (POP3)
//
// The "s" schemes mean TLS from the first byte; their default ports are 465
// and 995, the plain ones 25 and 110. Anything else (a bad port, a path, a
// blank or control character inside, a scheme of another protocol) is
// refused with a sentence that names what is wrong, before anything connects.

#include <QString>

#include <optional>

enum class MailProtocol { Smtp, Pop3 };

struct ServerAddress
{
    QString host;                // without brackets; an IPv6 address as written
    std::optional<quint16> port; // written in the field
    bool schemeGiven = false;    // the field started with a scheme
    bool implicitTls = false;    // smtps:// or pop3s://
    QString problem;             // empty when the field could be read

    bool ok() const { return problem.isEmpty(); }
    // The port written in the field, else the scheme's default, else fallback.
    quint16 portOr(quint16 fallback) const;
};

// fieldName names the box in messages ("SMTP Address", "POP3 Server").
ServerAddress parseServerAddress(const QString &text, MailProtocol protocol, const QString &fieldName);

// The chat's Address box: a host name, an IPv4 address, or an IPv6 address
// with or without brackets. Returns the host to connect to, or nothing when
// the text cannot name a host (problem says why).
std::optional<QString> parseChatHost(const QString &text, QString *problem = nullptr);

// A long name echoed in a message is cut to this many characters, with an
// ellipsis, so that a pasted page of text cannot make a box pages wide.
QString shortenedForMessage(const QString &text, qsizetype limit = 80);
