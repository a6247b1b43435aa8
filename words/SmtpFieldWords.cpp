/*
 * Words the problem that keeps a field of a mail from being sent, as a sentence for the window or
 * a clause for the command line. In both, the field chooses the name of the box or option and the
 * fault chooses the text around it. Reasons for an overlong address are shared through
 * tooLongBecause, and a faulty server address is handed on to the functions of ServerAddressWords.
 * An empty result means nothing is wrong.
 */
#include "SmtpFieldWords.h"

#include "ServerAddressWords.h"

namespace {

using Field = SmtpFieldProblem::Field;
using Fault = SmtpFieldProblem::Fault;

// These names are quoted to the user, so they must match the labels in the window. The Empty texts
// in smtpFieldProblemInWindow spell three of them out again and have to change along with them.
QString boxOf(Field field)
{
    switch (field) {
    case Field::Server:
        return QStringLiteral("SMTP Address");
    case Field::From:
        return QStringLiteral("Your Email Address");
    case Field::To:
        return QStringLiteral("Send To");
    // Subject leaves the switch and takes the final return, so the function gives a name on every
    // path.
    case Field::Subject:
        break;
    }
    return QStringLiteral("Subject");
}

QString optionOf(Field field)
{
    switch (field) {
    case Field::Server:
        return QStringLiteral("--server");
    case Field::From:
        return QStringLiteral("--from");
    case Field::To:
        return QStringLiteral("--to");
    case Field::Subject:
        break;
    }
    return QStringLiteral("--subject");
}

// Why an address is too long, in words both front ends use.
QString tooLongBecause(const SmtpFieldProblem &problem)
{
    // Gives only the reason, without a full stop, because both callers put it after "is too long:
    // " and the window adds more behind it.
    switch (problem.fault) {
    case Fault::LocalPartTooLong:
        return QStringLiteral("its local part (before the @) is %1 characters long, and RFC 5321 lets a mail "
                              "server refuse more than %2")
            .arg(problem.length)
            .arg(problem.limit);
    case Fault::DomainTooLong:
        return QStringLiteral("its domain (after the @) is %1 characters long, and RFC 5321 lets a mail server "
                              "refuse more than %2")
            .arg(problem.length)
            .arg(problem.limit);
    // Of the faults the callers pass in, only PathTooLong arrives here. The limit counts the bare
    // address, so 2 is added for the brackets: a limit of 254 is shown as 254 and, in the
    // parentheses, 256.
    default:
        // The path is the address with "<" and ">" around it.
        return QStringLiteral("it is %1 characters long, and RFC 5321 lets a mail server refuse more than %2 "
                              "(%3 with the < and > around it)")
            .arg(problem.length)
            .arg(problem.limit)
            .arg(problem.limit + 2);
    }
}

} // namespace

QString smtpFieldProblemInWindow(const SmtpFieldProblem &problem)
{
    const QString box = boxOf(problem.field);
    switch (problem.fault) {
    case Fault::None:
        break;
    case Fault::Empty:
        // Each field that must be filled has its own sentence, since the advice differs. An empty
        // subject leaves the switch and gives the empty result, the same as no problem.
        if (problem.field == Field::Server)
            return QStringLiteral("Enter the name or address of your SMTP server in the \"SMTP Address\" box.");
        if (problem.field == Field::From)
            return QStringLiteral("Enter your e-mail address in the \"Your Email Address\" box: a mail needs a "
                                  "sender to reply to.");
        if (problem.field == Field::To)
            return QStringLiteral("Enter the e-mail address to send the mail to in the \"Send To\" box.");
        break; // a subject may be empty
    // A line break is a control character too, but has its own fault so that the user learns what
    // to remove. Neither text echoes the field's content, only the box it is in.
    case Fault::LineBreak:
        return QStringLiteral("The \"%1\" box holds a line break. It must be a single line: remove the line break "
                              "and press Send again.")
            .arg(box);
    case Fault::ControlCharacter:
        return QStringLiteral("The \"%1\" box holds a control character (such as NUL, escape or tab), which cannot "
                              "be sent. Remove it and press Send again.")
            .arg(box);
    case Fault::AngleBracket:
        return QStringLiteral("The \"%1\" box holds \"<\" or \">\", which an address cannot: enter the address "
                              "alone, such as name@example.org.")
            .arg(box);
    case Fault::NotAscii:
        return QStringLiteral("The \"%1\" box holds characters beyond plain ASCII, which an SMTP server does not "
                              "accept in an address. Use a plain ASCII address.")
            .arg(box);
    // The three faults share this sentence and differ only in the reason that tooLongBecause adds.
    case Fault::LocalPartTooLong:
    case Fault::DomainTooLong:
    case Fault::PathTooLong:
        // The address is shortened with a limit of 40 of its own, as the sentence is already long.
        // All three texts go in at once, so a percent sign in the address cannot take the place of
        // the box or the reason.
        return QStringLiteral("The address \"%1\" in the \"%2\" box is too long: %3. Shorten it and press Send "
                              "again.")
            .arg(shortenedForMessage(problem.address, 40), box, tooLongBecause(problem));
    // The details are in the nested problem. The box is always the server's here, whatever
    // problem.field says.
    case Fault::ServerAddress:
        return serverAddressProblemInBox(problem.serverAddress, boxOf(Field::Server));
    }
    return {};
}

// Follows smtpFieldProblemInWindow fault by fault, with the option in place of the box and no
// advice to press Send.
QString smtpFieldProblemOfOption(const SmtpFieldProblem &problem)
{
    const QString option = optionOf(problem.field);
    switch (problem.fault) {
    case Fault::None:
        break;
    case Fault::Empty:
        if (problem.field == Field::Server)
            return QStringLiteral("--server names no server: give the name or address of the SMTP server");
        if (problem.field == Field::From)
            return QStringLiteral("--from is empty: a mail needs a sender to reply to");
        if (problem.field == Field::To)
            return QStringLiteral("--to names no recipient: give the address to send the mail to");
        break; // a subject may be empty
    case Fault::LineBreak:
        return QStringLiteral("%1 holds a line break: it must be a single line").arg(option);
    case Fault::ControlCharacter:
        return QStringLiteral("%1 holds a control character (such as NUL, escape or tab), which cannot be sent")
            .arg(option);
    case Fault::AngleBracket:
        return QStringLiteral("%1 holds \"<\" or \">\", which an address cannot: give the address alone, such as "
                              "name@example.org")
            .arg(option);
    case Fault::NotAscii:
        return QStringLiteral("%1 holds characters beyond ASCII, which an SMTP server does not take in an address")
            .arg(option);
    // A local part of 70 characters against a limit of 64, given to --to, ends in: its local part
    // (before the @) is 70 characters long, and RFC 5321 lets a mail server refuse more than 64.
    case Fault::LocalPartTooLong:
    case Fault::DomainTooLong:
    case Fault::PathTooLong:
        return QStringLiteral("the address \"%1\" given to %2 is too long: %3")
            .arg(shortenedForMessage(problem.address, 40), option, tooLongBecause(problem));
    // Passes the nested problem on under --server, which the called function puts into its own
    // clause.
    case Fault::ServerAddress:
        return serverAddressProblemOfOption(problem.serverAddress, optionOf(Field::Server));
    }
    return {};
}
