/*
 * Words the problems found in a server address or port, once as full sentences for the window and
 * once as clauses for the command line. Two switches over the same faults do the main work, one
 * naming a box and the other an option. The two unusableSetting functions sit on top and choose
 * between the server's problem and the port's. An empty result means there is nothing to report.
 */
#include "ServerAddressWords.h"

namespace {

using Fault = ServerAddressProblem::Fault;

// Gives the schemes the field does accept, for the advice in the ForeignScheme texts; the scheme
// that was typed comes from the problem's text instead.
QString schemesOf(MailProtocol protocol)
{
    switch (protocol) {
    case MailProtocol::Smtp: return QStringLiteral("smtp:// or smtps://");
    case MailProtocol::Pop3: return QStringLiteral("pop3:// or pop3s://");
    case MailProtocol::Imap: return QStringLiteral("imap:// or imaps://");
    }
    return {};
}

} // namespace

QString serverAddressProblemInBox(const ServerAddressProblem &problem, const QString &box)
{
    // Several texts at once (arg(a, b)), so that a "%1" typed into the field
    // is never taken for a place of its own.
    const QString piece = shortenedForMessage(problem.text);
    // What the piece stands for depends on the fault: the whole server name, a scheme without its
    // "://", the text left over after a name or bracket, or a port. There is no default label, so
    // a compiler that checks enum switches can point out a new fault without words here.
    switch (problem.fault) {
    case Fault::None:
        break;
    case Fault::NoServer:
        return QStringLiteral("The \"%1\" box names no server: enter its name or address.").arg(box);
    case Fault::ControlCharacter:
        // The text is not echoed here, since the character it holds could disturb the message.
        return QStringLiteral("The \"%1\" box holds a control character: type the server name again.").arg(box);
    case Fault::Blank:
        // The places are numbered per sentence: here the piece is %1 and the box %2, in others the
        // box comes first. The arguments have to follow the sentence they belong to.
        return QStringLiteral("The server name \"%1\" in the \"%2\" box holds a blank: a server name has none.")
            .arg(piece, box);
    case Fault::StrayCharacter:
        return QStringLiteral("The server name \"%1\" in the \"%2\" box holds \"%3\", which no server name holds.")
            .arg(piece, box, problem.character);
    case Fault::ForeignScheme:
        return QStringLiteral("The \"%1\" box starts with \"%2://\", which is not for this server: use %3, or the "
                              "server name alone.")
            .arg(box, piece, schemesOf(problem.protocol));
    case Fault::UnclosedBracket:
        return QStringLiteral("The \"%1\" box opens an address with \"[\" but does not close it with \"]\".")
            .arg(box);
    case Fault::TextAfterBracket:
        return QStringLiteral("The \"%1\" box holds \"%2\" after the address; only \":\" and a port may follow it.")
            .arg(box, piece);
    case Fault::NotIpv6:
        return QStringLiteral("\"%1\" in the \"%2\" box is not an IPv6 address.").arg(piece, box);
    case Fault::NotAnAddress:
        return QStringLiteral("\"%1\" in the \"%2\" box is neither a server name nor an address. An IPv6 address "
                              "with a port is written [address]:port.")
            .arg(piece, box);
    case Fault::TextAfterName:
        return QStringLiteral("The \"%1\" box holds \"%2\" after the server name; enter the server name alone, or "
                              "with \":\" and a port.")
            .arg(box, piece);
    case Fault::BadPort:
        // With the piece "70000" and the box "POP3 Server" this reads: "70000" is not a valid port
        // in the "POP3 Server" box, followed by the allowed range.
        return QStringLiteral("\"%1\" is not a valid port in the \"%2\" box: enter a whole number from 1 to 65535.")
            .arg(piece, box);
    }
    return {};
}

// Has a case for each fault that serverAddressProblemInBox words, so a change to one usually
// belongs in both. The texts start in lower case or with the option and have no final full stop,
// because they continue a line that the program's name begins.
QString serverAddressProblemOfOption(const ServerAddressProblem &problem, const QString &option)
{
    // Typed text goes through the same single arg call as in the window's version, so a "%2" in it
    // is not replaced by the option.
    const QString piece = shortenedForMessage(problem.text);
    switch (problem.fault) {
    case Fault::None:
        break;
    case Fault::NoServer:
        return QStringLiteral("%1 names no server: give its name or address").arg(option);
    case Fault::ControlCharacter:
        return QStringLiteral("the server given to %1 holds a control character, which no server name holds")
            .arg(option);
    case Fault::Blank:
        return QStringLiteral("the server \"%1\" given to %2 holds a blank, which no server name holds")
            .arg(piece, option);
    case Fault::StrayCharacter:
        return QStringLiteral("the server \"%1\" given to %2 holds \"%3\", which no server name holds")
            .arg(piece, option, problem.character);
    case Fault::ForeignScheme:
        return QStringLiteral("%1 starts with \"%2://\", which is not for this server: use %3, or the server name "
                              "alone")
            .arg(option, piece, schemesOf(problem.protocol));
    case Fault::UnclosedBracket:
        return QStringLiteral("%1 opens an address with \"[\" but does not close it with \"]\"").arg(option);
    case Fault::TextAfterBracket:
        return QStringLiteral("%1 holds \"%2\" after the address: only \":\" and a port may follow it")
            .arg(option, piece);
    case Fault::NotIpv6:
        return QStringLiteral("\"%1\" in the [ ] of %2 is not an IPv6 address: only an IPv6 address is written in [ ]")
            .arg(piece, option);
    case Fault::NotAnAddress:
        return QStringLiteral("\"%1\" given to %2 is neither a server name nor an address (an IPv6 address with a "
                              "port is written [address]:port)")
            .arg(piece, option);
    case Fault::TextAfterName:
        return QStringLiteral("%1 holds \"%2\" after the server name: give the server name alone, or with \":\" and "
                              "a port")
            .arg(option, piece);
    case Fault::BadPort:
        return QStringLiteral("the port in %1 must be a whole number from 1 to 65535, not \"%2\"").arg(option, piece);
    }
    return {};
}

// For "--port" and "70000" this gives: --port takes a whole number from 1 to 65535, not "70000".
QString portProblemOfOption(const QString &option, const QString &text)
{
    return QStringLiteral("%1 takes a whole number from 1 to 65535, not \"%2\"").arg(option, shortenedForMessage(text));
}

QString unusableSettingInWindow(const ServerAddressProblem &server, const std::optional<QString> &port,
                                const QString &box)
{
    // Tested before the general case, which would otherwise answer with the sentence that asks the
    // user to fill in the box.
    if (server.fault == Fault::NoServer)
        return QStringLiteral("No host name or address was given.");
    if (server)
        return serverAddressProblemInBox(server, box);
    // Looked at only when the server has no problem, so one reason is given even if both are
    // wrong. The optional being set is what marks the port as bad: an empty string in it still
    // counts as a problem.
    if (port)
        return QStringLiteral("\"%1\" is not a valid port: enter a whole number from 1 to 65535.").arg(*port);
    return {};
}

// Keeps the window's order, server before port, but has no special case for a missing server:
// serverAddressProblemOfOption words that one as well.
QString unusableSettingOfOptions(const ServerAddressProblem &server, const std::optional<QString> &port)
{
    if (server)
        return serverAddressProblemOfOption(server, QStringLiteral("--server"));
    if (port)
        return portProblemOfOption(QStringLiteral("--port"), *port);
    return {};
}
