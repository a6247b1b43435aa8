/*
 * Turns the program's arguments into a MailCommand, or into one sentence saying why they cannot be
 * used. The first argument picks the command; each later option is looked up in a table that says
 * whether it takes a value and which commands accept it, and a chain of comparisons then stores
 * it. Parsing stops at the first problem, so a caller has to test ok() before using the command,
 * which may be half filled. What depends on several options together is checked after the last
 * argument.
 */
#include "MailCommandLine.h"

#include "net/Port.h"
#include "words/ServerAddressWords.h"

#include <optional>

namespace {

// One row of the table of options. The last two flags say which commands take the option; check
// stands for list as well, since parseMailCommandLine asks only whether the command is Send.
struct Option
{
    const char *name;
    bool takesValue;
    bool send;
    bool check;
};

// A new option needs a row here, a branch in parseMailCommandLine and its lines in mailUsage: with
// a row but no branch it would be accepted and silently dropped. --password has a row so that it
// reaches its own refusal instead of being called unknown. --port is closed to send, which takes
// the port inside --server.
constexpr Option options[] = {
    {"--server", true, true, true},    {"--port", true, false, true},
    {"--from", true, true, false},     {"--to", true, true, false},
    {"--subject", true, true, false},  {"--security", true, true, true},
    {"--user", true, true, true},      {"--password-file", true, true, true},
    {"--json", false, false, true},    {"-v", false, true, true},
    {"--verbose", false, true, true},  {"--password", true, true, true},
    {"--ca-file", true, true, true},   {"--fingerprint", true, true, true},
    {"--body-latin1", false, true, false}, {"--remembered", false, true, true},
};

// The SHA-256 fingerprint as the refusal prints it ("AB:CD:..."), in any
// case, with or without the colons; empty when it is not one.
QByteArray fingerprintFrom(const QString &text)
{
    // Colons go wherever they stand, so the 95 characters of "AB:CD:..." and the bare 64 digits
    // come to the same text. 64 digits make the 32 bytes of a SHA-256 digest; any other length is
    // no fingerprint.
    QString hex = text;
    hex.remove(u':');
    if (hex.size() != 64)
        return {};
    // QByteArray::fromHex skips characters it does not know instead of failing, so an unchecked
    // "zz" among the 64 would yield 31 bytes rather than an error. Every character is therefore
    // tested before the conversion.
    for (const QChar c : std::as_const(hex)) {
        // ASCII only: other scripts' digits (Arabic-Indic, fullwidth) are
        // digits to QChar, but no hexadecimal.
        if (!(c >= u'0' && c <= u'9') && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
            return {};
    }
    return QByteArray::fromHex(hex.toLatin1());
}

// The match is exact and case-sensitive: "TLS" or an empty value gives nothing, which the caller
// turns into a usage error rather than falling back to Automatic.
std::optional<SecurityChoice> securityNamed(const QString &name)
{
    if (name == u"automatic")
        return SecurityChoice::Automatic;
    if (name == u"none")
        return SecurityChoice::None;
    if (name == u"starttls")
        return SecurityChoice::StartTls;
    if (name == u"tls")
        return SecurityChoice::Tls;
    return std::nullopt;
}

} // namespace

ParsedCommandLine parseMailCommandLine(const QStringList &arguments)
{
    ParsedCommandLine parsed;
    MailCommand &command = parsed.command;
    // Records the problem and returns a copy of the whole result, so each error can leave the
    // parser in one statement. What was read before the error stays in the copied command.
    const auto fail = [&](const QString &problem) {
        parsed.problem = problem;
        return parsed;
    };
    if (arguments.isEmpty())
        return fail(QStringLiteral("no command: use \"send\", \"check\" or \"list\" (see --help)"));
    const QString verb = arguments.first();
    if (verb == u"--help" || verb == u"-h" || verb == u"help") {
        command.kind = MailCommand::Help;
        return parsed;
    }
    if (verb == u"--version") {
        command.kind = MailCommand::Version;
        return parsed;
    }
    if (verb == u"send")
        command.kind = MailCommand::Send;
    else if (verb == u"check")
        command.kind = MailCommand::Check;
    else if (verb == u"list")
        command.kind = MailCommand::List; // the check's options
    else
        return fail(QStringLiteral("unknown command \"%1\": use \"send\", \"check\" or \"list\" (see --help)")
                        .arg(verb));
    const bool sending = command.kind == MailCommand::Send;

    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString name = arguments[i];
        QString value;
        bool valueInline = false;
        // Help after the command wins over a missing --server, as the checks for required options
        // are skipped. It does not win over an error further left, which has already returned, and
        // in "--subject --help" the word is taken as the subject.
        if (name == u"--help" || name == u"-h") {
            command.kind = MailCommand::Help;
            return parsed;
        }
        // Splits at the first equals sign, so a value may hold more of them: "--subject=a=b" gives
        // the name "--subject" and the value "a=b". Short options are not split, so "-v=1" is
        // looked up whole and refused. valueInline tells "--subject=", an empty value that was
        // given, from a value still to be fetched.
        if (name.startsWith(QStringLiteral("--")) && name.contains(u'=')) {
            value = name.mid(name.indexOf(u'=') + 1);
            name = name.left(name.indexOf(u'='));
            valueInline = true;
        }
        const Option *option = nullptr;
        for (const Option &candidate : options) {
            if (name == QLatin1String(candidate.name))
                option = &candidate;
        }
        if (!option || !(sending ? option->send : option->check))
            return fail(QStringLiteral("\"%1\" is not an option of \"%2\" (see --help)").arg(name, verb));
        // Refused before a value is fetched, so "--password" alone and "--password=..." get the
        // same answer, and the message does not repeat what was typed.
        if (name == u"--password")
            return fail(QStringLiteral("a password is never taken from the command line, where other users can "
                                       "read it: use --password-file FILE, or leave it out to be asked"));
        // The next argument is taken whatever it looks like, even when it starts with dashes; only
        // the end of the arguments counts as a missing value.
        if (option->takesValue && !valueInline) {
            if (i + 1 >= arguments.size())
                return fail(QStringLiteral("%1 needs a value").arg(name));
            value = arguments[++i];
        } else if (!option->takesValue && valueInline) {
            // Without this, "--json=no" would switch JSON on, since the branches below do not look
            // at a flag's value.
            return fail(QStringLiteral("%1 takes no value").arg(name));
        }
        if (name == u"--server")
            command.server = value;
        else if (name == u"--port") {
            // Read here, not when connecting: a port that is no port is the
            // command line's fault (exit 2), not a failed connection.
            if (!parsePort(value))
                return fail(portProblemOfOption(name, value));
            command.port = value;
        }
        else if (name == u"--from")
            command.from = value;
        else if (name == u"--to")
            // Given again, it adds recipients: the list the To field takes.
            command.to = command.to.isEmpty() ? value : command.to + QStringLiteral(", ") + value;
        else if (name == u"--subject")
            command.subject = value;
        else if (name == u"--user")
            command.user = value;
        else if (name == u"--password-file")
            command.passwordFile = value;
        else if (name == u"--ca-file")
            command.caFile = value;
        else if (name == u"--fingerprint") {
            // An empty fingerprint in MailCommand means that no certificate is pinned, so text
            // that cannot be read must end the parse here; passing it on would quietly drop the
            // pin the user asked for.
            command.fingerprint = fingerprintFrom(value);
            if (command.fingerprint.isEmpty())
                return fail(QStringLiteral("--fingerprint takes a certificate's SHA-256 fingerprint: 64 hexadecimal "
                                           "digits, colons allowed, as a refused certificate's message prints it"));
        }
        else if (name == u"--body-latin1")
            command.bodyLatin1 = true;
        else if (name == u"--json")
            command.json = true;
        else if (name == u"-v" || name == u"--verbose")
            command.verbose = true;
        else if (name == u"--remembered")
            command.remembered = true;
        else if (name == u"--security") {
            const auto security = securityNamed(value);
            if (!security)
                return fail(QStringLiteral("--security takes automatic, none, starttls or tls, not \"%1\"").arg(value));
            command.security = *security;
            // "--security automatic" leaves the same value as no option at all, so this flag is
            // the only trace that it was given.
            command.securityGiven = true;
        }
    }

    // With --remembered the server and user may come from the window's
    // settings, checked once those are read.
    if (command.server.isEmpty() && !command.remembered)
        return fail(QStringLiteral("--server is required"));
    // Asked for even with --remembered, which fills in neither sender nor recipients.
    if (sending && (command.from.isEmpty() || command.to.isEmpty()))
        return fail(QStringLiteral("send needs --from and --to"));
    // A mailbox cannot be read without a login, while send may go without a user name and so is
    // not held to one here.
    if (!sending && command.user.isEmpty() && !command.remembered)
        return fail(QStringLiteral("%1 needs --user").arg(verb));
    return parsed;
}

// Nothing is filled in at run time, so the defaults and limits quoted here have to be changed by
// hand together with the code they describe.
QString mailUsage()
{
    return QStringLiteral(
        "Usage:\n"
        "  tavrin-mail send  --server HOST[:PORT] --from ADDR --to ADDR [--subject TEXT]\n"
        "                    [--security automatic|none|starttls|tls] [--user NAME]\n"
        "                    [--password-file FILE] [--ca-file FILE] [--fingerprint SHA256]\n"
        "                    [--body-latin1] [--remembered] [-v]\n"
        "  tavrin-mail check --server HOST [--port N] [--security automatic|none|starttls|tls]\n"
        "                    --user NAME [--password-file FILE] [--ca-file FILE]\n"
        "                    [--fingerprint SHA256] [--remembered] [--json] [-v]\n"
        "  tavrin-mail list  (the options of check)\n"
        "\n"
        "send     reads the message body from standard input and sends it, composed exactly\n"
        "         as the Tavrin window composes it. The body must be UTF-8 text: one that\n"
        "         is not is refused (exit 2) with the offset of its first bad byte.\n"
        "check    logs in to a POP3 mailbox and prints how many messages wait and their size.\n"
        "list     logs in the same way and prints one line for each waiting message: its\n"
        "         date, size in bytes, sender and subject, read from its header alone (TOP n 0)\n"
        "         and in the server's order. Nothing is downloaded, deleted or marked as read.\n"
        "         A server that cannot list (no UIDL or no TOP) gets the count and size only,\n"
        "         and says why on standard error; so does what a bound left out (the newest\n"
        "         10000 messages are listed, 64 KiB of each header kept).\n"
        "\n"
        "--server        smtp://, smtps://, pop3://, pop3s:// and [IPv6]:port are understood.\n"
        "                check and list also read an IMAP INBOX: imap://HOST[:PORT],\n"
        "                imaps://HOST[:PORT], or a plain HOST with --port 143 or 993\n"
        "                (read-only: EXAMINE and BODY.PEEK; nothing is marked as read).\n"
        "--to            several recipients: give --to again, or separate them with commas\n"
        "                or semicolons. If the server refuses any of them, nothing is sent.\n"
        "--security      automatic (default): 25 plain, 587 STARTTLS, 465 and 995 TLS;\n"
        "                check and list on 110 (or another plain port) take STLS when\n"
        "                the server offers it. IMAP: 993 TLS; 143 STARTTLS, and no\n"
        "                login without it unless --security none.\n"
        "--user          the login name. send logs in only when a user is given or the\n"
        "                server demands it, and never over an unencrypted connection.\n"
        "--password-file the password is the file's first line. Without it the password\n"
        "                is asked for on the terminal, without echo. It is never taken\n"
        "                from the command line.\n"
        "--ca-file       trust the certificate authorities in this PEM file too, beside\n"
        "                the system's (a company's own CA, say).\n"
        "--fingerprint   pin the server's certificate for this run: accept only the one\n"
        "                whose SHA-256 fingerprint is this (as a refusal prints it), even\n"
        "                if it fails its checks; refuse any other, even a valid one\n"
        "                (exit 3). Give it only for a certificate you know to be your\n"
        "                server's own.\n"
        "--body-latin1   send: the body is Latin-1 (ISO 8859-1) text, each byte one\n"
        "                character; it is sent as those characters, in UTF-8.\n"
        "--remembered    take what the Tavrin window remembered (File > Remember My\n"
        "                Settings) for what is not given: the server, for check the port\n"
        "                and user name, for send the Mail Security SMTP user name, the\n"
        "                security, and the password kept in the system keyring (without\n"
        "                --password-file; if the keyring has none, it is asked for). The\n"
        "                certificates trusted there with \"Remember this decision\" are\n"
        "                accepted for that server and port. --server and --user are\n"
        "                then optional; send still needs --from and --to.\n"
        "--json          check: print one JSON object. list: print a JSON array of objects\n"
        "                with uidl, from, subject, date (ISO 8601, or null when the message\n"
        "                has none that can be read) and size.\n"
        "-v              print the dialogue with the server, passwords masked.\n"
        "\n"
        "Exit status: 0 success, 1 the server refused, 2 bad usage, 3 connection or TLS failure\n"
        "             or a reply that breaks the SMTP protocol, 4 send: the server refused for\n"
        "             now (a 4xx reply such as greylisting): try again later.\n");
}
