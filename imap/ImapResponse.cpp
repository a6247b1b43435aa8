/*
 * Cuts whole IMAP responses out of a byte buffer and parses them into a status or keyword, text
 * and a tree of values. imapResponseLength gives the length of the first response, or 0 while
 * bytes are still due; parseImapResponse expects the bytes of one such response. Reader walks them
 * with a single position that moves forward, and its methods hand errors back as a Problem, which
 * ends up in the response beside whatever was read before it. imapQuoted works the other way and
 * makes a quoted string for a command.
 */
#include "ImapResponse.h"

#include <cstring>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The count of a literal announced at the end of a line (before CR LF): the
// position of its "{" in *open and the count, or -1 when the line announces
// none; -2 when it announces one that is no number or past the bound.
qint64 announcedLiteral(const QByteArray &buffer, qsizetype lineStart, qsizetype lineEnd, qsizetype *open)
{
    qsizetype end = lineEnd; // at the LF
    if (end > lineStart && buffer.at(end - 1) == '\r')
        --end;
    if (end <= lineStart || buffer.at(end - 1) != '}')
        return -1;
    // In "X {12}" the "}" is at 5, so end is 6, and the scan back from 4 stops at the "{" at 2:
    // digits is 6 - 2 - 2 = 2.
    qsizetype at = end - 2;
    while (at >= lineStart && isDigit(buffer.at(at)))
        --at;
    // "{n+}" is the client's non-synchronising form (RFC 7888); a server
    // sends "{n}", or "~{n}" for binary (RFC 3516).
    if (at < lineStart || buffer.at(at) != '{')
        return -1;
    *open = at;
    const qsizetype digits = end - 2 - at;
    // Ten digits fit a qint64 easily, so the conversion cannot overflow before the count is
    // compared with the bound.
    if (digits == 0 || digits > 10)
        return -2;
    const qint64 count = buffer.mid(at + 1, digits).toLongLong();
    return count > ImapLimits::maxLiteral ? -2 : count;
}

class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(bytes) {}

    bool atEnd() const { return m_at >= m_bytes.size(); }
    // The '\0' at the end lets callers compare without a test of their own. A real NUL byte looks
    // the same, so loops over content test atEnd() or atLineEnd() too.
    char peek() const { return atEnd() ? '\0' : m_bytes.at(m_at); }
    bool atLineEnd() const { return peek() == '\r' || peek() == '\n' || atEnd(); }
    qsizetype position() const { return m_at; }
    void skip(qsizetype count = 1) { m_at += count; }

    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_at;
        return true;
    }

    void skipSpaces()
    {
        while (peek() == ' ')
            ++m_at;
    }

    // Up to (not including) a space, a line end, or any of stops.
    QByteArray word(const char *stops = "")
    {
        const qsizetype start = m_at;
        while (!atEnd()) {
            const char c = peek();
            // strchr also finds the terminator of stops, so a NUL byte ends the word as well.
            if (c == ' ' || c == '\r' || c == '\n' || std::strchr(stops, c))
                break;
            ++m_at;
        }
        return m_bytes.mid(start, m_at - start);
    }

    // The rest of the line, without CR LF.
    QByteArray restOfLine()
    {
        const qsizetype start = m_at;
        while (!atLineEnd())
            ++m_at;
        return m_bytes.mid(start, m_at - start);
    }

    // Values up to the line's end, or (inList) up to ")".
    ImapResponse::Problem values(std::vector<ImapValue> &into, int depth, bool inList)
    {
        using Problem = ImapResponse::Problem;
        for (;;) {
            skipSpaces();
            // literal() consumes the line break after its count and those inside its bytes, so a
            // line end met here is the end of the response.
            if (atEnd() || peek() == '\r' || peek() == '\n')
                return inList ? Problem::UnclosedList : Problem::None;
            // m_count is shared by all nested calls, so the bound holds for the whole tree and not
            // per list. A closing parenthesis counts too: "(A B)" uses 4.
            if (++m_count > ImapLimits::maxItems)
                return Problem::TooManyItems;
            const char c = peek();
            if (c == ')') {
                if (!inList)
                    return Problem::StrayParenthesis;
                ++m_at;
                return Problem::None;
            }
            ImapValue value;
            if (c == '(') {
                // Each list inside a list is one more recursive call, so this bound also limits
                // the use of the stack.
                if (depth >= ImapLimits::maxDepth)
                    return Problem::TooDeep;
                ++m_at;
                value.kind = ImapValue::Kind::List;
                if (const Problem problem = values(value.items, depth + 1, true); problem != Problem::None)
                    return problem;
            } else if (c == '"') {
                if (const Problem problem = quoted(value); problem != Problem::None)
                    return problem;
            } else if (c == '{' || (c == '~' && m_at + 1 < m_bytes.size() && m_bytes.at(m_at + 1) == '{')) {
                if (const Problem problem = literal(value); problem != Problem::None)
                    return problem;
            } else {
                // What can start here is a character that atom() either consumes or refuses, so
                // each round of the loop moves on or returns.
                if (const Problem problem = atom(value); problem != Problem::None)
                    return problem;
            }
            into.push_back(std::move(value));
        }
    }

private:
    ImapResponse::Problem quoted(ImapValue &value)
    {
        using Problem = ImapResponse::Problem;
        ++m_at; // the opening quote
        value.kind = ImapValue::Kind::String;
        for (;;) {
            if (atLineEnd())
                return Problem::UnclosedQuote;
            const char c = m_bytes.at(m_at++);
            if (c == '"')
                return Problem::None;
            if (c == '\\') {
                const char escaped = peek();
                if (escaped != '\\' && escaped != '"')
                    return Problem::BadEscape;
                ++m_at;
                value.text += escaped;
            } else {
                value.text += c;
            }
        }
    }

    ImapResponse::Problem literal(ImapValue &value)
    {
        using Problem = ImapResponse::Problem;
        if (peek() == '~')
            ++m_at;
        ++m_at; // "{"
        const qsizetype start = m_at;
        while (isDigit(peek()))
            ++m_at;
        const qsizetype digits = m_at - start;
        // A missing count, one of more than ten digits and a missing "}" are all reported as the
        // same problem.
        if (digits == 0 || digits > 10 || !take('}'))
            return Problem::LiteralTooLarge;
        const qint64 count = m_bytes.mid(start, digits).toLongLong();
        if (count > ImapLimits::maxLiteral)
            return Problem::LiteralTooLarge;
        take('\r');
        if (!take('\n'))
            return Problem::LiteralShort;
        // The count must be covered by the bytes at hand. These are then taken unread, so for {5}
        // the bytes "ab", CR, LF, "c" become one string and the line break in it ends nothing.
        if (m_bytes.size() - m_at < count)
            return Problem::LiteralShort;
        value.kind = ImapValue::Kind::String;
        value.text = m_bytes.mid(m_at, count);
        m_at += count;
        return Problem::None;
    }

    ImapResponse::Problem atom(ImapValue &value)
    {
        using Problem = ImapResponse::Problem;
        const qsizetype start = m_at;
        while (!atEnd()) {
            const char c = peek();
            if (c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n' || c == '"')
                break;
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and be refused as controls.
            if (uchar(c) < 0x20 || c == 0x7f)
                return Problem::BadCharacter;
            ++m_at;
            // A section ("BODY[HEADER.FIELDS (FROM DATE)]") holds spaces and
            // parentheses: it is part of the atom up to its "]".
            if (c == '[') {
                while (!atLineEnd() && peek() != ']')
                    ++m_at;
                if (!take(']'))
                    return Problem::UnclosedCode;
            }
        }
        value.text = m_bytes.mid(start, m_at - start);
        // The largest number of 19 digits is below 2^64, so toULongLong cannot overflow. A longer
        // run of digits stays an atom.
        bool allDigits = !value.text.isEmpty() && value.text.size() <= 19;
        for (const char c : std::as_const(value.text))
            allDigits = allDigits && isDigit(c);
        if (allDigits) {
            value.kind = ImapValue::Kind::Number;
            value.number = value.text.toULongLong();
        } else if (value.text.compare("NIL", Qt::CaseInsensitive) == 0) {
            value.kind = ImapValue::Kind::Nil;
            value.text.clear();
        } else {
            value.kind = ImapValue::Kind::Atom;
        }
        return Problem::None;
    }

    // A reference, not a copy: the bytes must outlive the Reader.
    const QByteArray &m_bytes;
    qsizetype m_at = 0;
    int m_count = 0;
};

bool isStatusWord(const QByteArray &upper)
{
    return upper == "OK" || upper == "NO" || upper == "BAD" || upper == "PREAUTH" || upper == "BYE";
}

// "[" code "]" SP text, or text alone.
void readStatusText(Reader &reader, ImapResponse &response)
{
    reader.skipSpaces();
    if (reader.take('[')) {
        // For "[UIDVALIDITY 7] text" the word ends at the space, so code is UIDVALIDITY, inside
        // becomes " 7" and codeData holds the number 7. A code without arguments leaves inside
        // empty.
        response.code = reader.word("]").toUpper();
        // The code's arguments up to its "]": read as values where they can
        // be, else left unread (a server's own codes hold anything).
        QByteArray inside;
        while (!reader.atLineEnd() && reader.peek() != ']') {
            inside += reader.peek();
            reader.skip();
        }
        if (!reader.take(']')) {
            response.problem = ImapResponse::Problem::UnclosedCode;
            return;
        }
        // Needs a name because Reader keeps a reference; a temporary would be gone before values()
        // runs. If the arguments do not parse, codeData stays as it was and the response gets no
        // problem.
        const QByteArray line = inside + "\r\n";
        Reader codeReader(line);
        std::vector<ImapValue> values;
        if (codeReader.values(values, 0, false) == ImapResponse::Problem::None)
            response.codeData = std::move(values);
        reader.skipSpaces();
    }
    response.text = reader.restOfLine();
}

bool isTagCharacter(char c)
{
    // ASTRING-CHAR but "+" (RFC 9051 9): no controls, spaces or
    // list, quoted or wildcard specials.
    return uchar(c) > 0x20 && uchar(c) < 0x7f && !std::strchr("(){%*\"\\+", c);
}

} // namespace

bool ImapValue::isAtom(const char *upperName) const
{
    // A quoted "SIZE" is a String and does not match, whatever its text.
    return kind == Kind::Atom && text.compare(upperName, Qt::CaseInsensitive) == 0;
}

qsizetype imapResponseLength(const QByteArray &buffer)
{
    qsizetype lineStart = 0;
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf('\n', lineStart);
        if (lineEnd < 0)
            return 0;
        qsizetype open = 0;
        const qint64 literal = announcedLiteral(buffer, lineStart, lineEnd, &open);
        // For -2 the caller still gets the line as a response, and when literal() meets that count
        // as a value it reports LiteralTooLarge.
        if (literal < 0)
            return lineEnd + 1; // the response ends here (or -2: cannot be followed)
        // In "* 1 FETCH (X {3}", CR LF, "abc)", CR LF the first LF is at 17, so the search resumes
        // at 18 + 3 = 21, finds the LF at 23 and returns 24. The rest of the line may announce a
        // further literal, hence the loop.
        const qint64 next = qint64(lineEnd) + 1 + literal;
        if (next > qint64(buffer.size()))
            return 0;
        lineStart = qsizetype(next);
    }
}

ImapResponse parseImapResponse(const QByteArray &bytes)
{
    using Problem = ImapResponse::Problem;
    ImapResponse response;
    // Needs the final LF, which a length from imapResponseLength other than 0 includes.
    if (bytes.isEmpty() || !bytes.endsWith('\n')) {
        response.problem = Problem::Empty;
        return response;
    }
    Reader reader(bytes);
    if (reader.take('+')) {
        response.kind = ImapResponse::Kind::Continuation;
        reader.take(' ');
        response.text = reader.restOfLine();
        return response;
    }
    if (reader.take('*')) {
        response.kind = ImapResponse::Kind::Untagged;
        if (!reader.take(' ')) {
            response.problem = Problem::NoSpace;
            return response;
        }
        const QByteArray first = reader.word("([");
        const QByteArray upper = first.toUpper();
        if (isStatusWord(upper)) {
            response.status = upper;
            readStatusText(reader, response);
            return response;
        }
        // Eighteen digits fit a qint64. "* 3 EXISTS" gives number 3 and keyword EXISTS with no
        // data; in "* STATUS INBOX (...)" the first word is the keyword itself.
        bool isNumber = !first.isEmpty() && first.size() <= 18;
        for (const char c : first)
            isNumber = isNumber && isDigit(c);
        if (isNumber) {
            response.number = first.toLongLong();
            reader.skipSpaces();
            response.keyword = reader.word("(").toUpper();
        } else {
            response.keyword = upper;
        }
        response.problem = reader.values(response.data, 0, false);
        return response;
    }
    response.kind = ImapResponse::Kind::Tagged;
    response.tag = reader.word();
    for (const char c : std::as_const(response.tag)) {
        if (!isTagCharacter(c)) {
            response.problem = Problem::BadTag;
            return response;
        }
    }
    if (response.tag.isEmpty()) {
        response.problem = Problem::BadTag;
        return response;
    }
    if (!reader.take(' ')) {
        response.problem = Problem::NoSpace;
        return response;
    }
    // PREAUTH and BYE are accepted in untagged responses but not here, since a tagged response
    // completes a command. status is stored after the check, so a bad word does not reach it.
    const QByteArray status = reader.word("[").toUpper();
    if (status != "OK" && status != "NO" && status != "BAD") {
        response.problem = Problem::BadStatus;
        return response;
    }
    response.status = status;
    readStatusText(reader, response);
    return response;
}

QByteArray imapFirstLine(const QByteArray &bytes)
{
    qsizetype end = bytes.indexOf('\n');
    if (end < 0)
        end = bytes.size();
    if (end > 0 && bytes.at(end - 1) == '\r')
        --end;
    return bytes.left(end);
}

QList<QByteArray> imapCapabilities(const std::vector<ImapValue> &values)
{
    QList<QByteArray> names;
    for (const ImapValue &value : values) {
        // Upper case here lets callers look names up with a plain contains().
        if (value.kind == ImapValue::Kind::Atom)
            names << value.text.toUpper();
    }
    return names;
}

QByteArray imapQuoted(const QByteArray &text)
{
    QByteArray quoted = "\"";
    for (const char c : text) {
        // CR or LF would end the command line early, and a quoted string cannot carry NUL or,
        // here, bytes above 0x7f. The empty result means "cannot be quoted"; empty text gives two
        // quotes instead, so the two differ.
        if (c == '\r' || c == '\n' || c == '\0' || uchar(c) > 0x7f)
            return {};
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}
