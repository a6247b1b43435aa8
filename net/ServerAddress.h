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
// with or without brackets. Facts only: the window says them in its words.
enum class ChatHostProblem {
    None,
    NotAnAddress,       // holds a colon but is no IPv6 address
    Empty,              // names nothing
    ControlCharacter,   // a control character inside
    Blank,              // a blank inside
    ForbiddenCharacter, // a character no host name holds (character)
};

struct ChatHost
{
    QString host;                               // to connect to: without brackets
    ChatHostProblem problem = ChatHostProblem::None;
    QString named = {};                         // the text the problem is about
    QChar character = {};                       // ForbiddenCharacter: which one

    bool ok() const { return problem == ChatHostProblem::None; }
};

ChatHost parseChatHost(const QString &text);

// A long name echoed in a message is cut to this many characters, with an
// ellipsis, so that a pasted page of text cannot make a box pages wide.
QString shortenedForMessage(const QString &text, qsizetype limit = 80);
