#pragma once

// Reading what a user typed into a server field:
//
//   host                      mail.example.org, 192.0.2.7, a bare IPv6 address
//   host:port                 mail.example.org:587
//   [IPv6]  [IPv6]:port       [2001:db8::1]:995
//   scheme://host[:port]      smtp:// smtps:// (SMTP), pop3:// pop3s:// (POP3),
//                             imap:// imaps:// (IMAP)
//
// The "s" schemes mean TLS from the first byte; their default ports are 465,
// 995 and 993, the plain ones 25, 110 and 143. Anything else (a bad port, a path, a
// blank or control character inside, a scheme of another protocol) is
// refused, before anything connects, with what is wrong and the piece of
// text at fault; each front end says it in its own words (words/).

#include <QString>

#include <optional>

enum class MailProtocol { Smtp, Pop3, Imap };

// What is wrong with a server field. The pieces named are as typed, whole:
// a front end shortens them for a message.
struct ServerAddressProblem
{
    enum class Fault {
        None,
        NoServer,         // nothing, or blanks, where the server's name goes
        ControlCharacter, // the name holds a control character
        Blank,            // the name (text) holds a blank
        StrayCharacter,   // the name (text) holds character, which no name holds
        ForeignScheme,    // text "://" starts the field: not a scheme of protocol
        UnclosedBracket,  // "[" opens an address, no "]" closes it
        TextAfterBracket, // text follows "[address]" and is no ":port"
        NotIpv6,          // "[text]": what the brackets hold is no IPv6 address
        NotAnAddress,     // text has several colons and is no IPv6 address
        TextAfterName,    // text (from its "/") follows the server's name
        BadPort,          // text after the ":" is no port from 1 to 65535
    };
    Fault fault = Fault::None;
    MailProtocol protocol = MailProtocol::Smtp; // the field's: which schemes it takes
    QString text = {};      // the piece at fault (see each fault)
    QString character = {}; // StrayCharacter: the one character

    explicit operator bool() const { return fault != Fault::None; }
    bool operator==(const ServerAddressProblem &) const = default;
};

struct ServerAddress
{
    QString host;                // without brackets; an IPv6 address as written
    std::optional<quint16> port; // written in the field
    bool schemeGiven = false;    // the field started with a scheme
    bool implicitTls = false;    // smtps://, pop3s:// or imaps://
    ServerAddressProblem problem; // no fault when the field could be read

    bool ok() const { return !problem; }
    // The port written in the field, else the scheme's default, else fallback.
    quint16 portOr(quint16 fallback) const;
};

ServerAddress parseServerAddress(const QString &text, MailProtocol protocol);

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
