/*
 * Splits a typed server field into host, port and TLS hint, or names the first fault met.
 * parseServerAddress works from the left: the scheme sets a default port, one of three branches
 * (brackets, several colons, plain name) finds the host, and a written port is read last so that
 * it overrides the default. parseChatHost takes a host alone and reuses hostFault, translating its
 * faults into ChatHostProblem.
 */
#include "ServerAddress.h"

#include "Port.h"

#include <QHostAddress>

namespace {

bool isHostCharacter(QChar c)
{
    // Letters beyond ASCII stay allowed: internationalised names resolve.
    return c.isLetterOrNumber() || c == u'-' || c == u'.' || c == u'_';
}

using Fault = ServerAddressProblem::Fault;

// What is wrong with the host name of a server field, if anything.
ServerAddressProblem hostFault(const QString &host)
{
    if (host.isEmpty())
        return {Fault::NoServer};
    for (QChar c : host) {
        // Tested before isSpace, which also holds for tabs and line breaks: a tab inside a name is
        // told as ControlCharacter, a space as Blank.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return {Fault::ControlCharacter};
        if (c.isSpace())
            return {.fault = Fault::Blank, .text = host};
        if (!isHostCharacter(c))
            return {.fault = Fault::StrayCharacter, .text = host, .character = QString(c)};
    }
    return {};
}

struct Scheme
{
    const char *name;
    MailProtocol protocol;
    bool tls;
    quint16 port;
};

constexpr Scheme schemes[] = {
    {"smtp", MailProtocol::Smtp, false, 25},
    {"smtps", MailProtocol::Smtp, true, 465},
    {"pop3", MailProtocol::Pop3, false, 110},
    {"pop3s", MailProtocol::Pop3, true, 995},
    {"imap", MailProtocol::Imap, false, 143},
    {"imaps", MailProtocol::Imap, true, 993},
};

} // namespace

quint16 ServerAddress::portOr(quint16 fallback) const
{
    if (port)
        return *port;
    return fallback;
}

ServerAddress parseServerAddress(const QString &text, MailProtocol protocol)
{
    ServerAddress result;
    QString rest = text.trimmed();
    // Fills in the protocol that hostFault leaves at its default. Fields read before the fault
    // stay set, so ok() has to be checked before using them.
    const auto fail = [&](ServerAddressProblem problem) {
        problem.protocol = protocol;
        result.problem = std::move(problem);
        return result;
    };

    // A scheme first, if any.
    if (const qsizetype sep = rest.indexOf(QStringLiteral("://")); sep >= 0) {
        const QString name = rest.left(sep).toLower();
        const Scheme *found = nullptr;
        for (const Scheme &scheme : schemes) {
            if (name == QLatin1String(scheme.name))
                found = &scheme;
        }
        // An unknown scheme and one of another protocol are the same fault. The text is cut from
        // rest, not name, to keep capitals as typed.
        if (!found || found->protocol != protocol)
            return fail({.fault = Fault::ForeignScheme, .text = rest.left(sep)});
        result.schemeGiven = true;
        result.implicitTls = found->tls;
        result.port = found->port;
        rest = rest.mid(sep + 3);
        // A lone slash at the end is what browsers leave; anything after it is not ours.
        if (rest.endsWith(u'/'))
            rest.chop(1);
    }

    QString portText;
    // Kept apart from portText so that a colon with nothing after it is a BadPort, not a missing
    // port.
    bool portWritten = false;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return fail({Fault::UnclosedBracket});
        // For [2001:db8::1]:995, close is 12, so the host is the 11 characters between the
        // brackets and after is ":995".
        result.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return fail({.fault = Fault::TextAfterBracket, .text = after});
            portText = after.mid(1);
            portWritten = true;
        }
        QHostAddress address;
        if (!address.setAddress(result.host) || address.protocol() != QAbstractSocket::IPv6Protocol)
            return fail({.fault = Fault::NotIpv6, .text = result.host});
    } else if (rest.count(u':') > 1) {
        // A bare IPv6 address: its colons are its own, so no port can follow.
        QHostAddress address;
        if (!address.setAddress(rest) || address.protocol() != QAbstractSocket::IPv6Protocol)
            return fail({.fault = Fault::NotAnAddress, .text = rest});
        result.host = rest;
    } else {
        const qsizetype colon = rest.indexOf(u':');
        result.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            portText = rest.mid(colon + 1);
            portWritten = true;
        }
        // Looked for before hostFault, which would call the slash a stray character. The piece is
        // cut from rest, so mail.example.org/in:25 reports "/in:25".
        if (const qsizetype slash = result.host.indexOf(u'/'); slash >= 0)
            return fail({.fault = Fault::TextAfterName, .text = rest.mid(slash)});
        if (ServerAddressProblem problem = hostFault(result.host))
            return fail(std::move(problem));
    }

    if (portWritten) {
        const auto port = parsePort(portText);
        // parsePort trims, so a blank after the colon is caught here: "mail.example.org: 25" is
        // refused.
        if (!port || portText != portText.trimmed())
            return fail({.fault = Fault::BadPort, .text = portText});
        result.port = *port;
    }
    return result;
}

ChatHost parseChatHost(const QString &text)
{
    const QString trimmed = text.trimmed();
    ChatHost result;
    result.host = trimmed;
    if (trimmed.startsWith(u'[') && trimmed.endsWith(u']'))
        result.host = trimmed.mid(1, trimmed.size() - 2);
    const auto refuse = [&](ChatHostProblem problem, const QString &named, QChar character = {}) {
        result.problem = problem;
        result.named = named;
        result.character = character;
        // A refused text leaves no host to connect to; named keeps the text for the message.
        result.host.clear();
        return result;
    };
    // A colon can only mean IPv6, as this field takes no port: example.org:80 is refused as
    // NotAnAddress.
    if (result.host.contains(u':')) {
        QHostAddress address;
        if (!(address.setAddress(result.host) && address.protocol() == QAbstractSocket::IPv6Protocol))
            return refuse(ChatHostProblem::NotAnAddress, trimmed);
        return result;
    }
    // The same checks as a server field's host name, told in the chat's terms.
    const QString host = result.host;
    const ServerAddressProblem fault = hostFault(host);
    switch (fault.fault) {
    case Fault::None:
        return result;
    case Fault::NoServer:
        return refuse(ChatHostProblem::Empty, host);
    case Fault::ControlCharacter:
        return refuse(ChatHostProblem::ControlCharacter, host);
    case Fault::Blank:
        return refuse(ChatHostProblem::Blank, host);
    case Fault::StrayCharacter:
        return refuse(ChatHostProblem::ForbiddenCharacter, host, fault.character.at(0));
    default: // hostFault finds nothing else
        return refuse(ChatHostProblem::NotAnAddress, host);
    }
}

QString shortenedForMessage(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    // With the default limit of 80, a text of 81 becomes 79 and the ellipsis, 80 in all.
    qsizetype cut = limit - 1;
    // Never split a surrogate pair.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}
