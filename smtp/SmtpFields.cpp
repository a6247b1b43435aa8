#include "SmtpFields.h"

#include <algorithm>

namespace {

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// A control character other than the line breaks, which have a message of
// their own: C0 and DEL. A NUL or an escape in a command or a header line
// is read differently by each server and reader, or cuts the line short.
bool hasControlCharacter(const QString &text, bool tabAllowed)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != '\r' && u != '\n' && !(tabAllowed && u == '\t')) || u == 0x7F)
            return true;
    }
    return false;
}

bool isAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 127)
            return false;
    }
    return true;
}


// RFC 5321 4.5.3.1.1 to 4.5.3.1.3: a server need accept no longer local
// part, domain or path; a path is the address with "<" and ">" around it.
constexpr qsizetype maxLocalPartLength = 64;
constexpr qsizetype maxDomainLength = 255;
constexpr qsizetype maxPathLength = 256;

using Field = SmtpFieldProblem::Field;
using Fault = SmtpFieldProblem::Fault;

// Why an address (plain ASCII by now, so characters are octets) is longer
// than RFC 5321 lets it be, if it is.
SmtpFieldProblem addressLengthProblem(const QString &address, Field field)
{
    // A quoted local part may hold an "@" of its own; the domain never does.
    const qsizetype at = address.lastIndexOf(u'@');
    const qsizetype localPart = at < 0 ? -1 : at;
    const qsizetype domain = at < 0 ? -1 : address.size() - at - 1;
    const qsizetype path = address.size() + 2;
    const auto tooLong = [&](Fault fault, qsizetype length, qsizetype limit) {
        return SmtpFieldProblem{.field = field, .fault = fault, .address = address, .length = length, .limit = limit};
    };
    if (localPart > maxLocalPartLength)
        return tooLong(Fault::LocalPartTooLong, localPart, maxLocalPartLength);
    if (domain > maxDomainLength)
        return tooLong(Fault::DomainTooLong, domain, maxDomainLength);
    if (path > maxPathLength)
        return tooLong(Fault::PathTooLong, address.size(), maxPathLength - 2);
    return {};
}

} // namespace

SmtpFieldProblem smtpFieldProblem(const QString &MailServerName, const QString &FromEmailAddress,
                                  const QString &ToEmailAddress, const QString &EmailSubject)
{
    if (MailServerName.trimmed().isEmpty())
        return {.field = Field::Server, .fault = Fault::Empty};
    const struct
    {
        const QString &text;
        Field field;
        bool address;
        // A tab in the subject is white space inside an unstructured
        // header (RFC 5322 3.2.2, 3.2.5): it ends nothing and adds nothing.
        // In a host name or an address it has no place.
        bool tabAllowed;
        bool mustNotBeEmpty;
    } fields[] = {
        {MailServerName, Field::Server, false, false, false},
        // An empty sender would go out as "mail from:<>", the null path
        // that servers keep for their bounces (RFC 5321 4.5.5).
        {FromEmailAddress, Field::From, true, false, true},
        {ToEmailAddress, Field::To, true, false, true},
        {EmailSubject, Field::Subject, false, true, false},
    };
    for (const auto &field : fields) {
        const auto problem = [&](Fault fault) { return SmtpFieldProblem{.field = field.field, .fault = fault}; };
        if (hasLineBreak(field.text))
            return problem(Fault::LineBreak);
        if (hasControlCharacter(field.text, field.tabAllowed))
            return problem(Fault::ControlCharacter);
        if (field.mustNotBeEmpty && field.text.trimmed().isEmpty())
            return problem(Fault::Empty);
        // The address goes between < and > on the wire (RFC 5321 4.1.2):
        // one of its own would close it early, ">x" turning into the null
        // sender followed by junk.
        if (field.address && (field.text.contains(u'<') || field.text.contains(u'>')))
            return problem(Fault::AngleBracket);
        if (field.address && !isAscii(field.text))
            return problem(Fault::NotAscii);
    }
    // Separators alone (",", "; ;") leave nobody to deliver to.
    const QStringList recipients = smtpRecipients(ToEmailAddress);
    if (recipients.isEmpty())
        return {.field = Field::To, .fault = Fault::Empty};
    // The sender goes out as it was typed; the Send To box may hold a list,
    // each address of which goes out on its own.
    if (SmtpFieldProblem problem = addressLengthProblem(FromEmailAddress, Field::From))
        return problem;
    for (const QString &address : recipients) {
        if (SmtpFieldProblem problem = addressLengthProblem(address, Field::To))
            return problem;
    }
    return {};
}

QStringList smtpRecipients(const QString &ToEmailAddress)
{
    const auto isSeparator = [](QChar c) { return c == u',' || c == u';'; };
    if (std::none_of(ToEmailAddress.cbegin(), ToEmailAddress.cend(), isSeparator))
        return {ToEmailAddress};
    QStringList recipients;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= ToEmailAddress.size(); ++i) {
        if (i < ToEmailAddress.size() && !isSeparator(ToEmailAddress[i]))
            continue;
        const QString address = ToEmailAddress.mid(start, i - start).trimmed();
        if (!address.isEmpty())
            recipients << address;
        start = i + 1;
    }
    return recipients;
}
