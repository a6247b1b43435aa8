// The IMAP response reader as tables, without sockets: the framer (where a
// response ends, literals included, and a hostile literal cut at once),
// the parser (tagged, untagged, continuation; quoted strings, literals,
// nested lists and their bounds), and what the jobs read off responses.

#include "imap/ImapJobs.h"
#include "imap/ImapResponse.h"

#include <QtTest>

// Checks the reading of server bytes in stages: first where a response ends, then what it parses
// into, then what the mail jobs take from the parsed result. For the table tests, a function
// ending in _data fills rows and Qt Test runs the function of the same name once per row, fetching
// columns by name. Parsed value trees are flattened to one byte string by a helper, so a row can
// state a whole nested result as text. The tests of the job readers feed them real parser output,
// so a parser fault can show up there too. The enums are registered as metatypes because a test
// table stores its cells as variants.
Q_DECLARE_METATYPE(ImapResponse::Kind)
Q_DECLARE_METATYPE(ImapResponse::Problem)

namespace {

using Problem = ImapResponse::Problem;

// Values written back as a reader sees them: atoms bare, strings quoted
// (C escapes for CR and LF), NIL, lists in parentheses.
QByteArray dump(const std::vector<ImapValue> &values)
{
    QByteArrayList parts;
    for (const ImapValue &value : values) {
        switch (value.kind) {
        case ImapValue::Kind::Atom: parts << value.text; break;
        // The # keeps a parsed number apart from an atom made of digits: a Number 7 is written #7,
        // an Atom "7" is written 7.
        case ImapValue::Kind::Number: parts << '#' + QByteArray::number(value.number); break;
        case ImapValue::Kind::Nil: parts << "NIL"; break;
        case ImapValue::Kind::String: {
            QByteArray text = value.text;
            // Quotes and backslashes inside the string stay as they are, so the value IN"B\OX is
            // written "IN"B\OX". Expected columns must follow this form, not the escaped form on
            // the wire.
            text.replace('\r', "\\r").replace('\n', "\\n");
            parts << '"' + text + '"';
            break;
        }
        // Recursion writes the inner values, and an empty list comes out as ().
        case ImapValue::Kind::List: parts << '(' + dump(value.items) + ')'; break;
        }
    }
    return parts.join(' ');
}

QByteArray nested(int depth)
{
    // nested(2) gives "* X ((a))" and a line end, so the depth argument is exactly the number of
    // lists around the atom.
    return "* X " + QByteArray(depth, '(') + "a" + QByteArray(depth, ')') + "\r\n";
}

} // namespace

// The class has no fields and no setup or cleanup slots, so each test stands on its own and their
// order does not matter. A new table test needs both slots, with names that differ only by the
// _data ending.
class ImapResponseTest : public QObject
{
    Q_OBJECT

private slots:
    void framesWholeResponses_data();
    void framesWholeResponses();
    void parsesResponses_data();
    void parsesResponses();
    void refusesWhatCannotBeRead_data();
    void refusesWhatCannotBeRead();
    void framedHostileLiteralIsRefusedByTheParser();
    void readsFetchItems_data();
    void readsFetchItems();
    void readsStatusAndUidValidity();
    void choosesTheCommands();
    void quotesOnlyWhatAQuotedStringCarries();
};

// The length counts the bytes of the first complete response, its line end included. Zero means
// that more bytes have to arrive first.
void ImapResponseTest::framesWholeResponses_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<qsizetype>("length");

    QTest::newRow("tagged") << QByteArray("A1 OK done\r\n") << qsizetype(12);
    // "* 1 EXISTS" is 10 bytes and its CRLF makes 12; the tagged line behind it must stay in the
    // buffer for the next call.
    QTest::newRow("only the first of two") << QByteArray("* 1 EXISTS\r\nA1 OK\r\n") << qsizetype(12);
    QTest::newRow("no line end yet") << QByteArray("A1 OK do") << qsizetype(0);
    QTest::newRow("empty") << QByteArray() << qsizetype(0);
    QTest::newRow("bare LF ends a line") << QByteArray("* OK hi\nrest") << qsizetype(8);
    const QByteArray fetch = "* 1 FETCH (BODY[] {5}\r\nhello)\r\n";
    // The CRLF after {5} does not end the response: the five bytes of hello are skipped by count,
    // and the search for a line end resumes at the closing parenthesis.
    QTest::newRow("a literal and the rest of its line") << fetch + "A1 OK\r\n" << fetch.size();
    QTest::newRow("a literal not all here") << QByteArray("* 1 FETCH (BODY[] {5}\r\nhel") << qsizetype(0);
    // All five literal bytes are here, but the line that continues after them has no end yet, so
    // the answer is still zero.
    QTest::newRow("a literal whole, its line not") << QByteArray("* 1 FETCH (BODY[] {5}\r\nhello)") << qsizetype(0);
    // The six bytes are a, CR, LF, CR, LF, b. A framer that looked for line ends inside the
    // literal would cut the response after the a.
    const QByteArray crlfInside = "* 1 FETCH (BODY[] {6}\r\na\r\n\r\nb)\r\n";
    QTest::newRow("line ends inside a literal are its bytes") << crlfInside << crlfInside.size();
    // The line resumed after the first literal can itself end in an announcement, so the framer
    // has to check again after each literal.
    const QByteArray two = "* 1 FETCH (A {1}\r\nx B {2}\r\nyz)\r\n";
    QTest::newRow("two literals") << two + "* 2" << two.size();
    const QByteArray zero = "* 1 FETCH (BODY[] {0}\r\n)\r\n";
    QTest::newRow("an empty literal") << zero << zero.size();
    // The length 3 is passed explicitly because the data begins with a NUL, at which a plain C
    // string would end.
    const QByteArray binary = "* 1 FETCH (BINARY[] ~{3}\r\n" + QByteArray("\0\1\2", 3) + ")\r\n";
    QTest::newRow("a binary literal") << binary << binary.size();
    // Never waits for the 2 GiB: the response ends with the line that
    // announces it, and the parser refuses it.
    const QByteArray huge = "* 1 FETCH (BODY[] {2147483648}\r\n";
    QTest::newRow("2 GiB announced") << huge + "xxxx" << huge.size();
    // This count is larger than an unsigned 64-bit integer can hold, so it must not wrap round to
    // a small, acceptable length.
    const QByteArray digits = "* 1 FETCH (BODY[] {99999999999999999999}\r\n";
    QTest::newRow("a count of 20 digits") << digits << digits.size();
    // 1048576 bytes is still accepted, so the framer waits; the next row announces one byte more
    // and is cut at the end of its line.
    QTest::newRow("the largest literal is awaited") << QByteArray("* 1 FETCH (BODY[] {1048576}\r\nab") << qsizetype(0);
    const QByteArray past = "* 1 FETCH (BODY[] {1048577}\r\n";
    QTest::newRow("one byte past the largest") << past + "ab" << past.size();
    // Without digits between the braces there is nothing to skip, so the line ends normally: 7
    // bytes and the CRLF make 9.
    QTest::newRow("braces without a count are text") << QByteArray("* OK {}\r\nx") << qsizetype(9);
    QTest::newRow("the client's {n+} is no server literal") << QByteArray("* OK {3+}\r\nabc") << qsizetype(11);
}

void ImapResponseTest::framesWholeResponses()
{
    QFETCH(QByteArray, buffer);
    QFETCH(qsizetype, length);
    QCOMPARE(imapResponseLength(buffer), length);
}

// Each row has to fill all ten columns in this order. An empty array stands for a part the
// response does not have, and -1 for a missing number.
void ImapResponseTest::parsesResponses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<ImapResponse::Kind>("kind");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("codeData");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QByteArray>("data");

    using K = ImapResponse::Kind;
    QTest::newRow("tagged OK with a code")
        << QByteArray("A1 OK [READ-ONLY] EXAMINE completed\r\n") << K::Tagged << QByteArray("A1") << QByteArray("OK")
        << QByteArray("READ-ONLY") << QByteArray() << QByteArray("EXAMINE completed") << qint64(-1) << QByteArray()
        << QByteArray();
    // The status is reported in upper case whatever the server sent, while the tag keeps its own
    // case.
    QTest::newRow("tagged no, lower case")
        << QByteArray("a2 no [AUTHENTICATIONFAILED] Authentication failed.\r\n") << K::Tagged << QByteArray("a2")
        << QByteArray("NO") << QByteArray("AUTHENTICATIONFAILED") << QByteArray() << QByteArray("Authentication failed.")
        << qint64(-1) << QByteArray() << QByteArray();
    QTest::newRow("tagged BAD without text")
        << QByteArray("A3 BAD\r\n") << K::Tagged << QByteArray("A3") << QByteArray("BAD") << QByteArray()
        << QByteArray() << QByteArray() << qint64(-1) << QByteArray() << QByteArray();
    QTest::newRow("greeting naming capabilities")
        << QByteArray("* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] Dovecot ready.\r\n") << K::Untagged
        << QByteArray() << QByteArray("OK") << QByteArray("CAPABILITY")
        << QByteArray("IMAP4rev1 STARTTLS AUTH=PLAIN") << QByteArray("Dovecot ready.") << qint64(-1) << QByteArray()
        << QByteArray();
    // Data after the code's name is parsed into values like ordinary response data, which is why
    // the expected number carries the # of dump().
    QTest::newRow("UIDVALIDITY")
        << QByteArray("* OK [UIDVALIDITY 1734512345] UIDs valid\r\n") << K::Untagged << QByteArray()
        << QByteArray("OK") << QByteArray("UIDVALIDITY") << QByteArray("#1734512345") << QByteArray("UIDs valid")
        << qint64(-1) << QByteArray() << QByteArray();
    QTest::newRow("PERMANENTFLAGS")
        << QByteArray("* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n") << K::Untagged << QByteArray()
        << QByteArray("OK") << QByteArray("PERMANENTFLAGS") << QByteArray("(\\Deleted \\Seen \\*)")
        << QByteArray("Limited") << qint64(-1) << QByteArray() << QByteArray();
    QTest::newRow("BYE")
        << QByteArray("* BYE Server shutting down.\r\n") << K::Untagged << QByteArray() << QByteArray("BYE")
        << QByteArray() << QByteArray() << QByteArray("Server shutting down.") << qint64(-1) << QByteArray()
        << QByteArray();
    QTest::newRow("PREAUTH")
        << QByteArray("* PREAUTH ready\r\n") << K::Untagged << QByteArray() << QByteArray("PREAUTH") << QByteArray()
        << QByteArray() << QByteArray("ready") << qint64(-1) << QByteArray() << QByteArray();
    QTest::newRow("CAPABILITY data")
        << QByteArray("* CAPABILITY IMAP4rev1 LITERAL+ LOGINDISABLED\r\n") << K::Untagged << QByteArray()
        << QByteArray() << QByteArray() << QByteArray() << QByteArray() << qint64(-1) << QByteArray("CAPABILITY")
        << QByteArray("IMAP4rev1 LITERAL+ LOGINDISABLED");
    // A number before the keyword goes into the number field and is not repeated in the data.
    QTest::newRow("EXISTS")
        << QByteArray("* 23 EXISTS\r\n") << K::Untagged << QByteArray() << QByteArray() << QByteArray()
        << QByteArray() << QByteArray() << qint64(23) << QByteArray("EXISTS") << QByteArray();
    // The section in brackets stays part of one atom despite its spaces and parentheses. The
    // literal's 11 bytes are "From: a" (7) and two CRLFs (4), and it becomes a String value just
    // as a quoted string does.
    QTest::newRow("FETCH with a header literal")
        << QByteArray("* 2 FETCH (UID 7 RFC822.SIZE 120 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {11}\r\n"
                      "From: a\r\n\r\n)\r\n")
        << K::Untagged << QByteArray() << QByteArray() << QByteArray() << QByteArray() << QByteArray() << qint64(2)
        << QByteArray("FETCH")
        << QByteArray("(UID #7 RFC822.SIZE #120 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] \"From: a\\r\\n\\r\\n\")");
    QTest::newRow("FETCH with NIL and flags")
        << QByteArray("* 1 fetch (FLAGS (\\Seen) BODY[HEADER.FIELDS (FROM)] nil)\r\n") << K::Untagged
        << QByteArray() << QByteArray() << QByteArray() << QByteArray() << QByteArray() << qint64(1)
        << QByteArray("FETCH") << QByteArray("(FLAGS (\\Seen) BODY[HEADER.FIELDS (FROM)] NIL)");
    // On the wire the name is "IN\"B\\OX"; the parser removes the escapes, leaving IN"B\OX.
    QTest::newRow("STATUS with a quoted name and escapes")
        << QByteArray("* STATUS \"IN\\\"B\\\\OX\" (MESSAGES 3 SIZE 1234)\r\n") << K::Untagged << QByteArray()
        << QByteArray() << QByteArray() << QByteArray() << QByteArray() << qint64(-1) << QByteArray("STATUS")
        << QByteArray("\"IN\"B\\OX\" (MESSAGES #3 SIZE #1234)");
    QTest::newRow("LIST with an empty list")
        << QByteArray("* LIST () \"/\" INBOX\r\n") << K::Untagged << QByteArray() << QByteArray() << QByteArray()
        << QByteArray() << QByteArray() << qint64(-1) << QByteArray("LIST") << QByteArray("() \"/\" INBOX");
    // 21 digits do not fit in 64 bits, so the value is kept as text instead of being refused or
    // wrapped; the missing # shows it.
    QTest::newRow("a number too long is an atom")
        << QByteArray("* X 123456789012345678901\r\n") << K::Untagged << QByteArray() << QByteArray() << QByteArray()
        << QByteArray() << QByteArray() << qint64(-1) << QByteArray("X") << QByteArray("123456789012345678901");
    QTest::newRow("continuation")
        << QByteArray("+ Ready for literal data\r\n") << K::Continuation << QByteArray() << QByteArray()
        << QByteArray() << QByteArray() << QByteArray("Ready for literal data") << qint64(-1) << QByteArray()
        << QByteArray();
    // A plus sign may stand alone, whereas a star or a tag without a following space is refused as
    // NoSpace.
    QTest::newRow("bare continuation")
        << QByteArray("+\r\n") << K::Continuation << QByteArray() << QByteArray() << QByteArray() << QByteArray()
        << QByteArray() << qint64(-1) << QByteArray() << QByteArray();
    // Exactly the limit is accepted; the table of refusals holds the same response one level
    // deeper.
    QTest::newRow("nested to the depth limit")
        << nested(ImapLimits::maxDepth) << K::Untagged << QByteArray() << QByteArray() << QByteArray()
        << QByteArray() << QByteArray() << qint64(-1) << QByteArray("X")
        << QByteArray(ImapLimits::maxDepth, '(') + "a" + QByteArray(ImapLimits::maxDepth, ')');
}

void ImapResponseTest::parsesResponses()
{
    QFETCH(QByteArray, bytes);
    const ImapResponse response = parseImapResponse(bytes);
    // Checked first, so a refused row fails with its problem named and not with a puzzling
    // difference in some field.
    QCOMPARE(response.problem, Problem::None);
    QTEST(response.kind, "kind");
    QTEST(response.tag, "tag");
    QTEST(response.status, "status");
    QTEST(response.code, "code");
    // QTEST compares with the named column of the current row, so these columns need no QFETCH.
    QTEST(dump(response.codeData), "codeData");
    QTEST(response.text, "text");
    QTEST(response.number, "number");
    QTEST(response.keyword, "keyword");
    QTEST(dump(response.data), "data");
}

// Each row names the exact problem expected, so a response refused for the wrong reason fails as
// well.
void ImapResponseTest::refusesWhatCannotBeRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<ImapResponse::Problem>("problem");

    QTest::newRow("nothing") << QByteArray() << Problem::Empty;
    // The parser expects a complete response with its line end; a fragment is reported as Empty,
    // the same as no bytes at all.
    QTest::newRow("no line end") << QByteArray("A1 OK") << Problem::Empty;
    QTest::newRow("star without space") << QByteArray("*OK\r\n") << Problem::NoSpace;
    QTest::newRow("tag alone") << QByteArray("A1\r\n") << Problem::NoSpace;
    QTest::newRow("tag with a parenthesis") << QByteArray("A(1 OK\r\n") << Problem::BadTag;
    // A plus sign is not allowed in a tag, since it is what introduces a continuation.
    QTest::newRow("tag with a plus") << QByteArray("A+1 OK\r\n") << Problem::BadTag;
    QTest::newRow("empty tag") << QByteArray(" OK\r\n") << Problem::BadTag;
    QTest::newRow("tagged without a status") << QByteArray("A1 MAYBE\r\n") << Problem::BadStatus;
    QTest::newRow("code without end") << QByteArray("A1 OK [ALERT no end\r\n") << Problem::UnclosedCode;
    QTest::newRow("quote without end") << QByteArray("* STATUS \"INBOX (MESSAGES 1)\r\n") << Problem::UnclosedQuote;
    // In a quoted string a backslash may come before a quote or another backslash, not before a
    // letter such as this B.
    QTest::newRow("escape of a letter") << QByteArray("* STATUS \"IN\\BOX\" ()\r\n") << Problem::BadEscape;
    QTest::newRow("list without end") << QByteArray("* LIST (\\Noselect \".\" x\r\n") << Problem::UnclosedList;
    QTest::newRow("parenthesis with no list") << QByteArray("* X a)\r\n") << Problem::StrayParenthesis;
    // A section that is never closed shares the problem of an unclosed response code.
    QTest::newRow("section without end") << QByteArray("* 1 FETCH (BODY[HEADER x)\r\n") << Problem::UnclosedCode;
    QTest::newRow("one level too deep") << nested(ImapLimits::maxDepth + 1) << Problem::TooDeep;
    QTest::newRow("a thousand levels") << nested(1000) << Problem::TooDeep;
    QByteArray many = "* SEARCH";
    // Counting from 0 up to and including the limit adds maxItems + 1 values, one more than
    // allowed.
    for (int i = 0; i <= ImapLimits::maxItems; ++i)
        many += " 1";
    QTest::newRow("too many values") << many + "\r\n" << Problem::TooManyItems;
    QTest::newRow("2 GiB literal") << QByteArray("* 1 FETCH (BODY[] {2147483648}\r\n") << Problem::LiteralTooLarge;
    // A count that is not a number gets the same problem as one that is too large.
    QTest::newRow("literal without count") << QByteArray("* 1 FETCH (BODY[] {x}\r\n") << Problem::LiteralTooLarge;
    // After the announcement come "abc)" and CRLF, 6 bytes where 10 were promised.
    QTest::newRow("literal shorter than announced") << QByteArray("* 1 FETCH (BODY[] {10}\r\nabc)\r\n")
                                                   << Problem::LiteralShort;
    // The string is split because b is a hexadecimal digit and would otherwise be read as part of
    // the \x01 escape.
    QTest::newRow("control character in an atom") << QByteArray("* X a\x01" "b\r\n") << Problem::BadCharacter;
    // The explicit length of 9 keeps the bytes after the NUL, so the parser sees the whole line.
    QTest::newRow("NUL in an atom") << QByteArray("* X a\0b\r\n", 9) << Problem::BadCharacter;
}

void ImapResponseTest::refusesWhatCannotBeRead()
{
    QFETCH(QByteArray, bytes);
    QTEST(parseImapResponse(bytes).problem, "problem");
}

void ImapResponseTest::framedHostileLiteralIsRefusedByTheParser()
{
    // What the framer hands over for a hostile announcement is refused, so
    // the connection ends instead of reading 2 GiB.
    const QByteArray buffer = "* 1 FETCH (BODY[] {2147483648}\r\n" + QByteArray(4096, 'x');
    const qsizetype length = imapResponseLength(buffer);
    // Zero would mean waiting for more. The announcing line is 32 bytes long, so a result below
    // 100 shows that none of the 4096 filler bytes were needed or taken.
    QVERIFY(length > 0 && length < 100);
    QCOMPARE(parseImapResponse(buffer.left(length)).problem, Problem::LiteralTooLarge);
}

void ImapResponseTest::readsFetchItems_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("sequence");
    QTest::addColumn<qint64>("uid"); // -1: none
    QTest::addColumn<qint64>("size");
    // The marker is needed because an empty header is a real result, distinct from having no
    // header.
    QTest::addColumn<QByteArray>("header"); // "-": none

    QTest::newRow("all three")
        << QByteArray("* 3 FETCH (UID 17 RFC822.SIZE 2048 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {9}\r\nSubject:x)\r\n")
        << qint64(3) << qint64(17) << qint64(2048) << QByteArray("Subject:x");
    // Items are found by name and not by position, and the header may come as a quoted string
    // instead of a literal.
    QTest::newRow("order as the server likes")
        << QByteArray("* 1 FETCH (BODY[HEADER.FIELDS (FROM)] \"From: a\" RFC822.SIZE 5 UID 4)\r\n") << qint64(1)
        << qint64(4) << qint64(5) << QByteArray("From: a");
    QTest::newRow("a NIL header is an empty one")
        << QByteArray("* 1 FETCH (UID 4 BODY[HEADER.FIELDS (FROM)] NIL)\r\n") << qint64(1) << qint64(4) << qint64(-1)
        << QByteArray();
    QTest::newRow("flags only") << QByteArray("* 9 FETCH (FLAGS (\\Seen))\r\n") << qint64(9) << qint64(-1)
                                << qint64(-1) << QByteArray("-");
    // IMAP UIDs are nonzero 32-bit numbers, so 0 counts as no UID; the next row tries 4294967296,
    // which is 2^32 and one past the largest.
    QTest::newRow("UID zero is none") << QByteArray("* 9 FETCH (UID 0)\r\n") << qint64(9) << qint64(-1) << qint64(-1)
                                      << QByteArray("-");
    QTest::newRow("UID past 32 bits is none") << QByteArray("* 9 FETCH (UID 4294967296)\r\n") << qint64(9)
                                              << qint64(-1) << qint64(-1) << QByteArray("-");
    // RFC822.SIZE has no value after it. The size is left unset, but the UID read before it is
    // kept.
    QTest::newRow("an odd item at the end") << QByteArray("* 2 FETCH (UID 5 RFC822.SIZE)\r\n") << qint64(2)
                                            << qint64(5) << qint64(-1) << QByteArray("-");
}

void ImapResponseTest::readsFetchItems()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, uid);
    QFETCH(qint64, size);
    QFETCH(QByteArray, header);
    const auto fetched = imapFetched(parseImapResponse(bytes));
    // Guards the dereferences below: a failed check leaves the function.
    QVERIFY(fetched);
    QTEST(fetched->sequence, "sequence");
    // The cast keeps the comparison in signed 64 bits, so the -1 for a missing UID cannot turn
    // into a large unsigned number.
    QCOMPARE(fetched->uid ? qint64(*fetched->uid) : -1, uid);
    QCOMPARE(fetched->size.value_or(-1), size);
    QCOMPARE(fetched->header.value_or("-"), header);
}

void ImapResponseTest::readsStatusAndUidValidity()
{
    const ImapStatusCounts counts = imapStatusCounts(parseImapResponse("* STATUS INBOX (MESSAGES 3 SIZE 1234)\r\n"));
    // The fallback of -1 keeps a missing count apart from a genuine zero, which the empty mailbox
    // below reports.
    QCOMPARE(counts.messages.value_or(-1), 3);
    QCOMPARE(counts.size.value_or(-1), 1234);
    const ImapStatusCounts noSize = imapStatusCounts(parseImapResponse("* STATUS INBOX (MESSAGES 0)\r\n"));
    QCOMPARE(noSize.messages.value_or(-1), 0);
    QVERIFY(!noSize.size);
    QVERIFY(!imapStatusCounts(parseImapResponse("* 3 EXISTS\r\n")).messages);
    // A negative count is dropped, not passed on as a number of messages.
    QVERIFY(!imapStatusCounts(parseImapResponse("* STATUS INBOX (MESSAGES -3)\r\n")).messages);

    // Zero can serve as the fallback here because a UIDVALIDITY of 0 is itself rejected, as the
    // next line checks.
    QCOMPARE(imapUidValidity(parseImapResponse("* OK [UIDVALIDITY 42] x\r\n")).value_or(0), 42u);
    QVERIFY(!imapUidValidity(parseImapResponse("* OK [UIDVALIDITY 0] x\r\n")));
    // The code counts only in an OK response; the same code and number under NO give nothing.
    QVERIFY(!imapUidValidity(parseImapResponse("* NO [UIDVALIDITY 42] x\r\n")));
    QVERIFY(!imapUidValidity(parseImapResponse("* OK [UIDNEXT 42] x\r\n")));
    QVERIFY(!imapFetched(parseImapResponse("* 3 EXISTS\r\n")));
}

void ImapResponseTest::choosesTheCommands()
{
    // With STATUS=SIZE among the capabilities one STATUS command asks for both count and size;
    // without it the mailbox is opened read-only with EXAMINE.
    QCOMPARE(imapStatusCommand({"IMAP4REV1", "STATUS=SIZE"}), QByteArray("STATUS INBOX (MESSAGES SIZE)"));
    QCOMPARE(imapStatusCommand({"IMAP4REV1"}), QByteArray("EXAMINE INBOX"));
    // BODY.PEEK fetches the header fields without setting the \Seen flag, which plain BODY would
    // do.
    const QByteArray items = " (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])";
    QCOMPARE(imapListCommand(3, 10000), "UID FETCH 1:*" + items);
    // A mailbox of exactly the limit is still listed whole, by UID.
    QCOMPARE(imapListCommand(10000, 10000), "UID FETCH 1:*" + items);
    // The newest 10,000 of 10,001: from the second on.
    QCOMPARE(imapListCommand(10001, 10000), "FETCH 2:*" + items);
    // Past the limit the range uses sequence numbers, so the command is FETCH and not UID FETCH.
    // It starts at count - limit + 1: 250000 - 10000 + 1 = 240001.
    QCOMPARE(imapListCommand(250000, 10000), "FETCH 240001:*" + items);
}

void ImapResponseTest::quotesOnlyWhatAQuotedStringCarries()
{
    QCOMPARE(imapQuoted("alice"), QByteArray("\"alice\""));
    QCOMPARE(imapQuoted("a\"b\\c"), QByteArray("\"a\\\"b\\\\c\""));
    // An empty input still yields two quote characters, so an empty result is free to mean that
    // the text cannot be quoted.
    QCOMPARE(imapQuoted(""), QByteArray("\"\""));
    // A quoted string cannot contain CR or LF: the line end would finish the command early and the
    // rest would be read as a new one.
    QVERIFY(imapQuoted("a\r\nb").isEmpty());
    // The bytes C3 A4 lie outside 7-bit ASCII, so this text is refused too and not sent altered.
    QVERIFY(imapQuoted("p\xc3\xa4ss").isEmpty());
}

// Runs the tests with a core application and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(ImapResponseTest)
#include "tst_imap_response.moc"
