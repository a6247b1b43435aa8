#pragma once

// The send's fields as typed, checked before anything is composed or sent:
// what is wrong with them as facts, and the recipients of the To field.

#include "net/ServerAddress.h"

#include <QString>
#include <QStringList>

// The recipients typed in one To field: addresses separated by commas or
// semicolons, each without its surrounding blanks, empty ones left out. A
// field without a separator is one address, exactly as typed.
QStringList smtpRecipients(const QString &ToEmailAddress);

// What is wrong with one of the send's fields, as a fact: which field, what
// is wrong, and for a long address the address and the lengths. Each front
// end says it in its own words (words/).
struct SmtpFieldProblem
{
    enum class Field { Server, From, To, Subject };
    enum class Fault {
        None,
        Empty,            // nothing, or blanks (Server, From, To; To: separators alone too)
        LineBreak,        // a CR or LF
        ControlCharacter, // another control character (a tab too, except in Subject)
        AngleBracket,     // an address holds "<" or ">"
        NotAscii,         // an address holds characters beyond ASCII
        LocalPartTooLong, // address: before its last "@", length > limit
        DomainTooLong,    // address: after its last "@", length > limit
        PathTooLong,      // address: all of it, length > limit (the path is 2 more: "<" and ">")
        ServerAddress,    // the server field cannot be read: serverAddress says why
    };
    Field field = Field::Server;
    Fault fault = Fault::None;
    QString address = {};  // the *TooLong faults: the address (one of a list in To), whole
    qsizetype length = 0;  // the *TooLong faults: how long the part judged is
    qsizetype limit = 0;   // the *TooLong faults: the most RFC 5321 obliges a server to take
    ServerAddressProblem serverAddress = {};

    explicit operator bool() const { return fault != Fault::None; }
    bool operator==(const SmtpFieldProblem &) const = default;
};

// What is wrong with the typed fields, the first problem found (server,
// sender, recipients, subject, then the lengths), or no fault when they can
// be sent. A line break in the server, an address or the subject would let
// the text end a command or a header early and add others of its own, and
// another control character (NUL, escape, DEL; a tab too, except in the
// subject) cuts or garbles the line; a non-ASCII address cannot be carried
// by plain SMTP (RFC 5321 4.1.2); an empty or blank sender or recipient
// leaves nobody to reply to or to deliver to; an address (the sender, or
// each address of the Send To list) longer than RFC 5321 4.5.3.1 lets a
// server refuse (local part 64 octets, domain 255, path 256) would go out
// as a command and a header line of any length. The server's name itself
// is read by parseServerAddress().
SmtpFieldProblem smtpFieldProblem(const QString &MailServerName, const QString &FromEmailAddress,
                                  const QString &ToEmailAddress, const QString &EmailSubject);
