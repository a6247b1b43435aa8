// Composing the outgoing message: exact bytes for typed inputs and a fixed
// clock, transparency of the body, the date, and the encodings used for
// text beyond ASCII.

#include "QuotedPrintable.h"
#include "RepeatedText.h"
#include "smtp/SmtpCompose.h"
#include "words/SmtpFieldWords.h"

#include <QLocale>
#include <QStringDecoder>
#include <QTimeZone>
#include <QtTest>


using Field = SmtpFieldProblem::Field;
using Fault = SmtpFieldProblem::Fault;
// The data tables below use both enums as column types. QTest stores its cells by metatype, so
// addColumn and QFETCH need these declarations, and they must stand outside the unnamed namespace
// that follows.
Q_DECLARE_METATYPE(Field)
Q_DECLARE_METATYPE(Fault)

namespace {

// Builds a moment with a wall-clock time in the given zone, so a test's expected date text can be
// read straight off the arguments. A zone the system does not know yields an invalid QDateTime,
// which dateFollowsRfc5322 checks for before it compares.
QDateTime at(int y, int mo, int d, int h, int mi, int s, const QTimeZone &zone)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), zone);
}

// A fixed offset of -21600 seconds, not a named zone: it has no summer time, so the September date
// used throughout stays at -0600 on any machine, whatever zone data is installed.
const QTimeZone minusSix(-6 * 3600);

// The message data as sent, read back as text (it is 7-bit).
QString wire(const ComposedMessage &m)
{
    // Latin-1 maps each byte to one character, so positions found in this string are also
    // positions in messageData. The functions below count on that when they cut the text by
    // offsets.
    return QString::fromLatin1(m.messageData);
}

// The header lines of the message data, each with its CR LF, without the
// empty line that ends them (no header line is empty).
QString headerOf(const ComposedMessage &m)
{
    // The first empty line ends the header, even if the body holds more of them. The +2 keeps the
    // CR LF of the last header line and drops the one that forms the empty line, so searches for
    // "\r\nName: " and checks for a closing CR LF work on the result.
    return QString::fromLatin1(m.messageData.left(m.messageData.indexOf("\r\n\r\n") + 2));
}

// The Date header's value.
QString dateOf(const ComposedMessage &m)
{
    const QString header = headerOf(m);
    // The leading CR LF ties the match to the start of a line, which works because From, not Date,
    // is the first header line. The 8 skips the CR LF and "Date: ", so the result starts at the
    // day's name.
    const qsizetype at = header.indexOf(QStringLiteral("\r\nDate: ")) + 8;
    return header.mid(at, header.indexOf(QStringLiteral("\r\n"), at) - at);
}

// The Subject header, folded lines and all.
QString subjectOf(const ComposedMessage &m)
{
    const QString header = headerOf(m);
    // Only the CR LF is skipped here, so the result begins with "Subject: " itself. Callers strip
    // those nine characters where they need the value alone.
    const qsizetype at = header.indexOf(QStringLiteral("\r\nSubject: ")) + 2;
    const qsizetype mime = header.indexOf(QStringLiteral("\r\nMIME-Version: "));
    // Without MIME lines the Subject is the last header, and a length of -1 takes all the rest.
    // With them the cut falls after the CR LF in front of "MIME-Version", so in both cases the
    // result ends with the subject's own CR LF, and folded lines in between are kept.
    return header.mid(at, mime < 0 ? -1 : mime + 2 - at);
}

// The body part of the message data: after the header and its empty line,
// before the end-of-data line.
QString bodyOf(const ComposedMessage &m)
{
    // The header is plain ASCII, so its UTF-8 size equals its number of characters and can serve
    // as an offset into the string below.
    const qsizetype head = (headerOf(m) + QStringLiteral("\r\n")).toUtf8().size();
    const QString data = wire(m);
    // The 3 takes off the final ".\r\n". A typed "Hi there" comes back as "Hi there\r\n\r\n": the
    // text, the line end the composer adds, and the empty line before the dot. Tests that compare
    // with the typed body add these two breaks themselves.
    return data.mid(head, data.size() - head - 3);
}

// Reverses dot-stuffing, as a receiving server does (RFC 5321 4.5.2).
QString unstuffed(QString data)
{
    // The first line has no CR LF in front of it, so the replacement below cannot reach its dot
    // and it is handled separately.
    if (data.startsWith(QLatin1Char('.')))
        data.remove(0, 1);
    return data.replace(QStringLiteral("\r\n.."), QStringLiteral("\r\n."));
}

// Measures lines without their CR LF, which is how the mail standards state their limits of 76 and
// 998. A soft break's "=" does count, so a full quoted-printable line measures 76.
int longestLine(const QString &text)
{
    int longest = 0;
    for (const QString &line : text.split(QStringLiteral("\r\n")))
        longest = qMax(longest, int(line.size()));
    return longest;
}

// The first quoted-printable encoder, one string per character: slow and
// hungry, but simple enough to trust. The encoder in use must agree with it
// byte for byte.
QString referenceQuotedPrintable(const QString &text)
{
    QStringList encoded;
    // Only CR LF separates lines here. A lone CR or LF stays inside its line and is encoded as =0D
    // or =0A; turning such breaks into CR LF is the job of referenceCrLf, which has to run first
    // when a whole message is built.
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        QStringList chars;
        for (qsizetype i = 0; i < line.size(); ++i) {
            // A surrogate pair is kept together as one character, since half of it cannot be
            // written as UTF-8. The bounds check lets a high surrogate at the end of a line pass
            // as a character of its own.
            if (line.at(i).isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()) {
                chars << line.mid(i, 2);
                // Skips the low half just taken, which would otherwise be added a second time as a
                // lone surrogate.
                ++i;
            } else {
                chars << line.mid(i, 1);
            }
        }
        // Two digits with a leading zero, in upper case as RFC 2045 requires: byte 13 becomes
        // "=0D". toUpper leaves the "=" as it is.
        const auto hex = [](uchar byte) { return QStringLiteral("=%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper(); };
        QString out;
        qsizetype lineStart = 0;
        for (qsizetype i = 0; i < chars.size(); ++i) {
            const QByteArray bytes = chars.at(i).toUtf8();
            // Matters for blanks only: a space or tab at the end of a line is encoded because mail
            // servers may strip it, while one inside the line stays literal. "a b" is unchanged,
            // and "a " becomes "a=20".
            const bool last = i + 1 == chars.size();
            QString token;
            if (bytes.size() == 1) {
                const uchar byte = uchar(bytes.at(0));
                const bool blank = byte == ' ' || byte == '\t';
                // The literal range is 33 to 126 without "=", which introduces an escape. Control
                // characters and DEL (127) fall outside it and go through hex, as does a blank at
                // the line's end.
                if ((blank && !last) || (byte >= 33 && byte <= 126 && byte != '='))
                    token = QChar(byte);
                else
                    token = hex(byte);
            } else {
                // All bytes of one character form a single token, and the line check below places
                // whole tokens. That is what keeps a soft break from falling inside a character:
                // "é" is the six characters =C3=A9 and moves as a unit.
                for (char byte : bytes)
                    token += hex(uchar(byte));
            }
            // The limit is 75 so that the "=" of a soft break still fits within 76. With 73
            // characters on the line, "é" would reach 79, so the break goes in front of it; with
            // 69 it reaches exactly 75 and stays.
            if (out.size() - lineStart + token.size() > 75) {
                out += QStringLiteral("=\r\n");
                // The width is counted from here, after the soft break just added. Without this
                // reset each further token would get a break of its own once the first line is
                // full.
                lineStart = out.size();
            }
            out += token;
        }
        encoded << out;
    }
    return encoded.join(QStringLiteral("\r\n"));
}

// The first composer's handling of the body around the encoder: line ends,
// the choice of quoted-printable, and dot-stuffing of the message data.
QString referenceCrLf(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A CR is turned into a whole CR LF at once, and an LF right behind it is swallowed as
        // part of the same break. So "\r\n" gives one break, while "\r\r\n" and "\n\r" give two
        // each.
        if (text.at(i) == QLatin1Char('\r')) {
            out += QStringLiteral("\r\n");
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (text.at(i) == QLatin1Char('\n')) {
            // Reached only for an LF that did not follow a CR, since the branch above has already
            // stepped over the others.
            out += QStringLiteral("\r\n");
        } else {
            out += text.at(i);
        }
    }
    return out;
}

// Decides whether a body may go out as typed. One character outside the allowed set, or one line
// that is too long, makes the whole body quoted-printable.
bool referencePlain(const QString &text)
{
    // The breaks are normalised first so that a lone CR or LF ends a line here too. Otherwise they
    // would be taken for control characters, and the lines around them would be measured as one.
    // Text already normalised passes through unchanged.
    for (const QString &line : referenceCrLf(text).split(QStringLiteral("\r\n"))) {
        // RFC 5322 allows 998 characters before the CR LF, so 998 is still plain and 999 is not.
        if (line.size() > 998)
            return false;
        for (QChar c : line) {
            // The first test covers DEL (127) as well as text beyond ASCII; the second lets the
            // tab through as the one control character allowed.
            if (c.unicode() > 126 || (c.unicode() < 32 && c != QLatin1Char('\t')))
                return false;
        }
    }
    return true;
}

// Rebuilds what bodyOf returns for a composed message, from the simple functions above. The steps
// have a fixed order: normalise the breaks, encode if needed, then double the dots.
QString referenceMessageDataBody(const QString &typed)
{
    const QString body = referenceCrLf(typed);
    QString data = (referencePlain(body) ? body : referenceQuotedPrintable(body)) + QStringLiteral("\r\n");
    // Dots are doubled after encoding, because a soft break can bring a dot to the start of a line
    // that was not at the start of a typed one. A server strips dots by the lines it receives, not
    // by those that were typed.
    data.replace(QStringLiteral("\r\n."), QStringLiteral("\r\n.."));
    // The first line has no CR LF in front of it. The dot is doubled by putting another before it,
    // so ".a" becomes "..a".
    if (data.startsWith(QLatin1Char('.')))
        data.prepend(QLatin1Char('.'));
    // The second CR LF makes the empty line before the closing dot. The dot line itself is left
    // out because bodyOf cuts it off as well.
    return data + QStringLiteral("\r\n");
}

} // namespace

// Each test calls the composing functions directly with typed text and mostly a fixed clock, so
// there is no server or window involved. Expected results come from three sources: bytes written
// out in the tables, the slow reference functions above, and decoding the output back to what was
// typed. The exact bytes pin the format, while the other two reach large or odd bodies that no
// table could spell out.
class TestCompose : public QObject
{
    Q_OBJECT

private slots:
    void messageOnTheWire_data();
    void messageOnTheWire();
    void dateFollowsRfc5322_data();
    void dateFollowsRfc5322();
    void dateIgnoresLocaleAndUsesSystemOffset();
    void bodyCannotEndTheDataEarly_data();
    void bodyCannotEndTheDataEarly();
    void quotedPrintableRoundTripsWithinLineLimit_data();
    void quotedPrintableRoundTripsWithinLineLimit();
    void quotedPrintableExactBytes_data();
    void quotedPrintableExactBytes();
    void quotedPrintableAgreesWithTheFirstEncoder_data();
    void quotedPrintableAgreesWithTheFirstEncoder();
    void lineEndsBecomeCrLf_data();
    void lineEndsBecomeCrLf();
    void dotsAtLineStartsAreDoubled_data();
    void dotsAtLineStartsAreDoubled();
    void plainSevenBitText_data();
    void plainSevenBitText();
    void subjectEncodedWordsNeverSplitACharacter_data();
    void subjectEncodedWordsNeverSplitACharacter();
    void longAsciiLineGoesOutEncoded();
    void fieldsThatCouldInjectAreRefused_data();
    void fieldsThatCouldInjectAreRefused();
    void eachFrontEndSaysWhatIsWrongWithAField_data();
    void eachFrontEndSaysWhatIsWrongWithAField();
    void aServerThatCannotBeReadIsSaidAsTheServerField();
    void severalRecipients_data();
    void severalRecipients();
    void addressesLongerThanRfc5321AllowsAreRefused_data();
    void addressesLongerThanRfc5321AllowsAreRefused();
    void recipientsAreSplitFromTheToField_data();
    void recipientsAreSplitFromTheToField();
};

void TestCompose::messageOnTheWire_data()
{
    // The five strings stand in the order composeMessage takes them. The From name and the
    // sender's address are separate inputs: the first goes into the header, the second into the
    // envelope.
    QTest::addColumn<QStringList>("inputs"); // FromName, FromEmailAddress, ToEmailAddress, subject, body
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("mailFrom");
    QTest::addColumn<QString>("rcptTo");
    QTest::addColumn<QString>("data");

    const QDateTime tuesday = at(2000, 9, 5, 14, 3, 7, minusSix);
    // The four header lines most rows share. Rows with another name, recipient or date spell out
    // the whole header instead, since this text is fixed to Tuesday's values.
    const QString head = QStringLiteral("From: a@b.example\r\n"
                                        "Date: Tue, 05 Sep 2000 14:03:07 -0600\r\n"
                                        "X-Mailer: Quorlex v 2.x\r\n"
                                        "To: c@d.example\r\n");

    // After the text come its line end, an empty line and the dot. No MIME lines appear, because
    // both the subject and the body can go out as typed.
    QTest::newRow("plain ascii keeps exactly five header lines")
        << QStringList{"a@b.example", "a@b.example", "c@d.example", "Hello", "Hi there"} << tuesday
        << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << head + "Subject: Hello\r\n\r\nHi there\r\n\r\n.\r\n";
    // Of the four line ends in a row, the first closes the Subject line, the second ends the
    // header, and the last two are those the composer puts after any body, even an empty one.
    QTest::newRow("empty subject and body")
        << QStringList{"a@b.example", "a@b.example", "c@d.example", "", ""} << tuesday
        << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << head + "Subject: \r\n\r\n\r\n\r\n.\r\n";
    // The typed line end is kept and the composer still adds its own two, so three stand before
    // the dot. Nothing is trimmed from the body.
    QTest::newRow("body ending in CR LF")
        << QStringList{"a@b.example", "a@b.example", "c@d.example", "S", "one\r\n"} << tuesday
        << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << head + "Subject: S\r\n\r\none\r\n\r\n\r\n.\r\n";
    QTest::newRow("a line holding a single dot is doubled")
        << QStringList{"a@b.example", "a@b.example", "c@d.example", "S", "up\r\n.\r\ndown"}
        << tuesday << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << head + "Subject: S\r\n\r\nup\r\n..\r\ndown\r\n\r\n.\r\n";
    // Only a dot that begins a line is doubled: the one in "mid .dot" stays single, while those of
    // the first and last lines become two.
    QTest::newRow("first line starting with a dot is doubled too")
        << QStringList{"a@b.example", "a@b.example", "c@d.example", "S", ".start\r\nmid .dot\r\n.end"}
        << tuesday << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << head + "Subject: S\r\n\r\n..start\r\nmid .dot\r\n..end\r\n\r\n.\r\n";
    // The last two breaks, CR LF and then LF, leave an empty line between "c" and "d". An LF
    // behind a complete CR LF is a break of its own.
    QTest::newRow("bare LF and bare CR become CR LF")
        << QStringList{"a@b.example", "a@b.example", "c@d.example", "S", "a\nb\rc\r\n\nd"} << tuesday
        << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << head + "Subject: S\r\n\r\na\r\nb\r\nc\r\n\r\nd\r\n\r\n.\r\n";
    // The name shows up in the From header only. The envelope's "mail from" takes the address,
    // which is where a server sends its bounces.
    QTest::newRow("the From name differs from the address")
        << QStringList{"Alice", "alice@x.example", "bob@y.example", "Hi", "x"} << tuesday
        << "mail from:<alice@x.example>\r\n" << "rcpt to:<bob@y.example>\r\n"
        << "From: Alice\r\nDate: Tue, 05 Sep 2000 14:03:07 -0600\r\nX-Mailer: Quorlex v 2.x\r\n"
           "To: bob@y.example\r\nSubject: Hi\r\n\r\nx\r\n\r\n.\r\n";
    QTest::newRow("five past midnight keeps leading zeros")
        << QStringList{"a@b.example", "a@b.example", "c@d.example", "S", "x"}
        << at(2024, 1, 7, 0, 5, 9, QTimeZone(0)) << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << "From: a@b.example\r\nDate: Sun, 07 Jan 2024 00:05:09 +0000\r\nX-Mailer: Quorlex v 2.x\r\n"
           "To: c@d.example\r\nSubject: S\r\n\r\nx\r\n\r\n.\r\n";
    QTest::newRow("zone with half hours east of UTC")
        << QStringList{"a@b.example", "a@b.example", "c@d.example", "S", "x"}
        << at(2023, 7, 1, 23, 59, 59, QTimeZone(QByteArrayLiteral("Asia/Kolkata")))
        << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << "From: a@b.example\r\nDate: Sat, 01 Jul 2023 23:59:59 +0530\r\nX-Mailer: Quorlex v 2.x\r\n"
           "To: c@d.example\r\nSubject: S\r\n\r\nx\r\n\r\n.\r\n";
    // One row for several rules at once: the LF becomes CR LF, the dot that starts the last line
    // is doubled, the "=" is written =3D, and the blank at the end becomes =20. The dot ending the
    // second line stays single.
    QTest::newRow("text beyond ascii goes out as MIME quoted-printable")
        << QStringList{"a@b.example", "a@b.example", "c@d.example", "Café ☕",
                       "Grüße\nZoë .\n.naïve = 1 "}
        << tuesday << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << head
               + "Subject: =?UTF-8?B?Q2Fmw6kg4piV?=\r\n"
                 "MIME-Version: 1.0\r\n"
                 "Content-Type: text/plain; charset=UTF-8\r\n"
                 "Content-Transfer-Encoding: quoted-printable\r\n"
                 "\r\n"
                 "Gr=C3=BC=C3=9Fe\r\n"
                 "Zo=C3=AB .\r\n"
                 "..na=C3=AFve =3D 1=20\r\n"
                 "\r\n"
                 ".\r\n";
    // The subject alone brings in the MIME lines, and with them the declared encoding applies to
    // the body too. "plain" looks the same either way because it holds nothing to encode.
    QTest::newRow("ascii body with a non-ascii subject still declares MIME")
        << QStringList{"a@b.example", "a@b.example", "c@d.example", "Ünïcode", "plain"} << tuesday
        << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << head
               + "Subject: =?UTF-8?B?w5xuw69jb2Rl?=\r\n"
                 "MIME-Version: 1.0\r\n"
                 "Content-Type: text/plain; charset=UTF-8\r\n"
                 "Content-Transfer-Encoding: quoted-printable\r\n"
                 "\r\nplain\r\n\r\n.\r\n";
    // A mail reader would decode such a subject and show "Hello is not Hello". Encoding the whole
    // of it makes the reader show the characters that were typed.
    QTest::newRow("ascii subject that looks like an encoded word is encoded")
        << QStringList{"a@b.example", "a@b.example", "c@d.example",
                       "=?UTF-8?B?SGVsbG8=?= is not Hello", "plain"}
        << tuesday << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << head
               + "Subject: =?UTF-8?B?PT9VVEYtOD9CP1NHVnNiRzg9Pz0gaXMgbm90IEhlbGxv?=\r\n"
                 "MIME-Version: 1.0\r\n"
                 "Content-Type: text/plain; charset=UTF-8\r\n"
                 "Content-Transfer-Encoding: quoted-printable\r\n"
                 "\r\nplain\r\n\r\n.\r\n";
    // The two characters "=?" are enough to have the subject encoded; it need not be a complete
    // encoded word.
    QTest::newRow("a lone =? in the subject is encoded too")
        << QStringList{"a@b.example", "a@b.example", "c@d.example", "Price =?5", "plain"}
        << tuesday << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << head
               + "Subject: =?UTF-8?B?UHJpY2UgPT81?=\r\n"
                 "MIME-Version: 1.0\r\n"
                 "Content-Type: text/plain; charset=UTF-8\r\n"
                 "Content-Transfer-Encoding: quoted-printable\r\n"
                 "\r\nplain\r\n\r\n.\r\n";
    // The counterpart to the row above: "=" and "?" occur here, but not as "=?", so the subject
    // stays as typed and no MIME lines are added.
    QTest::newRow("= and ? apart, and a tab, leave an ascii subject as typed")
        << QStringList{"a@b.example", "a@b.example", "c@d.example", "Is 1+1=2? Yes ?= =\tok",
                       "plain"}
        << tuesday << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << head + "Subject: Is 1+1=2? Yes ?= =\tok\r\n\r\nplain\r\n\r\n.\r\n";

    // The body's exact bytes for the shapes a large body is made of: every
    // UTF-8 length, lone surrogates, each kind of line break, and soft line
    // breaks where a character's bytes would straddle them.
    const QString mimeHead = head
                             + "Subject: S\r\n"
                               "MIME-Version: 1.0\r\n"
                               "Content-Type: text/plain; charset=UTF-8\r\n"
                               "Content-Transfer-Encoding: quoted-printable\r\n"
                               "\r\n";
    // Fills in the four fixed fields, so the rows below differ only in the typed body and its
    // expected bytes.
    const auto body = [&](const QString &typed) {
        return QStringList{"a@b.example", "a@b.example", "c@d.example", "S", typed};
    };
    const auto xs = [](int n) { return QString(n, QLatin1Char('x')); };
    // What follows the last character of the body: its line end, the empty line and the closing
    // dot.
    const QString end = QStringLiteral("\r\n\r\n.\r\n");
    // Shows the encoded width of each UTF-8 length: two bytes take 6 columns, three take 9 and
    // four take 12. The rows about soft breaks below rely on these widths.
    QTest::newRow("two-, three- and four-byte characters only")
        << body(QString::fromUtf8("é日😀")) << tuesday << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << mimeHead + "=C3=A9=E6=97=A5=F0=9F=98=80" + end;
    // A lone surrogate cannot be written as UTF-8: it goes out as "?".
    QTest::newRow("lone surrogates, and a pair after a lone low one")
        << body(QStringLiteral("a") + QChar(0xD800) + "b" + QChar(0xDC00) + QChar(0xD83D) + QChar(0xDE00) + "c"
                + QChar(0xD83D))
        << tuesday << "mail from:<a@b.example>\r\n" << "rcpt to:<c@d.example>\r\n"
        << mimeHead + "a?b?=F0=9F=98=80c?" + end;
    // The "é" forces quoted-printable. The lone breaks still come out as real CR LF and not as =0A
    // or =0D, since they are normalised before the encoder sees the text.
    QTest::newRow("CR LF, lone LF, lone CR, LF CR and CR CR LF, encoded")
        << body(QString::fromUtf8("é\r\nb\nc\rd\n\re\r\r\n")) << tuesday << "mail from:<a@b.example>\r\n"
        << "rcpt to:<c@d.example>\r\n" << mimeHead + "=C3=A9\r\nb\r\nc\r\nd\r\n\r\ne\r\n\r\n" + end;
    // A lone break ends the line as CR LF does: the blank before it is
    // encoded, the dot after it doubled.
    QTest::newRow("blank before and dot after lone breaks, encoded")
        << body(QString::fromUtf8("é\r.x \ny\t\r")) << tuesday << "mail from:<a@b.example>\r\n"
        << "rcpt to:<c@d.example>\r\n" << mimeHead + "=C3=A9\r\n..x=20\r\ny=09\r\n" + end;
    // The same rule without encoding: each of the four lines begins with a dot after its break is
    // normalised, so each dot is doubled, also those that followed a lone CR or LF.
    QTest::newRow("dots after lone breaks, plain")
        << body(QStringLiteral(".a\r.b\n.c\r\n.")) << tuesday << "mail from:<a@b.example>\r\n"
        << "rcpt to:<c@d.example>\r\n" << head + "Subject: S\r\n\r\n..a\r\n..b\r\n..c\r\n.." + end;
    // 63 characters and the 12 columns of the emoji make 75, and the "=" makes 76. The emoji still
    // fits, so the break comes after it and "é" starts the next line.
    QTest::newRow("four-byte character ends a line of exactly 76, the next moves whole")
        << body(xs(63) + QString::fromUtf8("😀é")) << tuesday << "mail from:<a@b.example>\r\n"
        << "rcpt to:<c@d.example>\r\n" << mimeHead + xs(63) + "=F0=9F=98=80=\r\n=C3=A9" + end;
    // 70 and 9 make 79, beyond the 75 allowed before the "=", so the line ends early at 70 and the
    // character goes to the next one in one piece.
    QTest::newRow("three-byte character straddling the soft break moves whole")
        << body(xs(70) + QString::fromUtf8("日")) << tuesday << "mail from:<a@b.example>\r\n"
        << "rcpt to:<c@d.example>\r\n" << mimeHead + xs(70) + "=\r\n=E6=97=A5" + end;
    // Only one column is left at 74, so all 12 of the emoji move on. An encoder that filled the
    // line with part of the character would fail here.
    QTest::newRow("four-byte character straddling the soft break moves whole")
        << body(xs(74) + QString::fromUtf8("😀")) << tuesday << "mail from:<a@b.example>\r\n"
        << "rcpt to:<c@d.example>\r\n" << mimeHead + xs(74) + "=\r\n=F0=9F=98=80" + end;
    // A dot that a soft line break leaves at the start of a line is a line
    // start on the wire too.
    QTest::newRow("dot right after a soft break is doubled")
        << body(QString::fromUtf8("é\n") + xs(75) + ".y") << tuesday << "mail from:<a@b.example>\r\n"
        << "rcpt to:<c@d.example>\r\n" << mimeHead + "=C3=A9\r\n" + xs(75) + "=\r\n..y" + end;
}

void TestCompose::messageOnTheWire()
{
    QFETCH(QStringList, inputs);
    QFETCH(QDateTime, now);
    QFETCH(QString, mailFrom);
    QFETCH(QString, rcptTo);
    QFETCH(QString, data);

    const ComposedMessage m = composeMessage(inputs[0], inputs[1], inputs[2], inputs[3], inputs[4], now);
    QCOMPARE(m.mailFromLine, mailFrom);
    // value(0) gives an empty string when there is no recipient line, so that case ends as a
    // failed comparison and not as an index out of range.
    QCOMPARE(m.rcptToLines.value(0), rcptTo);
    QCOMPARE(m.messageData, data.toUtf8());
    // The body read as UTF-8 bytes, as the command line reads it, goes out
    // the same.
    QCOMPARE(composeMessageFromUtf8(inputs[0], inputs[1], inputs[2], inputs[3], inputs[4].toUtf8(), now).messageData,
             data.toUtf8());
    // The header lines go in their order: From, Date, X-Mailer, To, the
    // Subject (folded or not), then the MIME lines if any.
    const QString header = headerOf(m);
    // The header ends with CR LF, so the last entry of this list is empty. The checks below use
    // value(), which lets a header with too few lines fail them cleanly.
    const QStringList lines = header.split(QStringLiteral("\r\n"));
    QVERIFY(lines.value(0).startsWith(QStringLiteral("From: ")));
    QVERIFY(lines.value(1).startsWith(QStringLiteral("Date: ")));
    QCOMPARE(lines.value(2), QStringLiteral("X-Mailer: Quorlex v 2.x"));
    QVERIFY(lines.value(3).startsWith(QStringLiteral("To: ")));
    QVERIFY(lines.value(4).startsWith(QStringLiteral("Subject: ")));
    const qsizetype mime = header.indexOf(QStringLiteral("\r\nMIME-Version: "));
    // Ties the two together: either the header has both the MIME version and the quoted-printable
    // encoding, or it has neither. A reader needs both to decode the body.
    QCOMPARE(mime >= 0, header.contains(QStringLiteral("quoted-printable")));
    // Everything on the wire is 7-bit.
    for (char c : m.messageData)
        QVERIFY2(uchar(c) < 128, m.messageData.constData());
}

void TestCompose::dateFollowsRfc5322_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("expected");

    QTest::newRow("west of UTC") << at(2000, 9, 5, 14, 3, 7, minusSix) << "Tue, 05 Sep 2000 14:03:07 -0600";
    QTest::newRow("UTC") << at(2026, 12, 31, 23, 59, 59, QTimeZone(0)) << "Thu, 31 Dec 2026 23:59:59 +0000";
    // An offset of -12600 seconds must read -0330. Hours rounded downwards instead of towards zero
    // would give -04, so the sign has to be split off before dividing.
    QTest::newRow("negative half hour, winter")
        << at(2024, 2, 29, 9, 0, 0, QTimeZone(QByteArrayLiteral("America/St_Johns")))
        << "Thu, 29 Feb 2024 09:00:00 -0330";
    // The same zone in July is at -0230, so the offset has to be taken from the moment itself and
    // not from the zone's standard time.
    QTest::newRow("negative half hour, summer time")
        << at(2024, 7, 14, 9, 0, 0, QTimeZone(QByteArrayLiteral("America/St_Johns")))
        << "Sun, 14 Jul 2024 09:00:00 -0230";
    // 20700 seconds are 5 hours and 45 minutes, which catches an offset calculated in whole or
    // half hours.
    QTest::newRow("quarter hour") << at(2019, 5, 20, 6, 7, 8, QTimeZone(QByteArrayLiteral("Asia/Kathmandu")))
                                  << "Mon, 20 May 2019 06:07:08 +0545";
    QTest::newRow("fourteen hours east") << at(2021, 3, 6, 12, 0, 0, QTimeZone(QByteArrayLiteral("Pacific/Kiritimati")))
                                         << "Sat, 06 Mar 2021 12:00:00 +1400";
}

void TestCompose::dateFollowsRfc5322()
{
    QFETCH(QDateTime, moment);
    QFETCH(QString, expected);
    // A zone name missing from the system's zone data gives an invalid moment. This check reports
    // that directly instead of as a puzzling difference in the date text.
    QVERIFY(moment.isValid());
    QCOMPARE(rfc5322Date(moment), expected);
}

void TestCompose::dateIgnoresLocaleAndUsesSystemOffset()
{
    // The machine runs on Nepal time and the user's locale names days and
    // months in German: the header still reads in English, with +0545. Qt
    // reads the zone once, so this runs in a child started in that zone.
    if (qgetenv("TZ") != "Asia/Kathmandu") {
        // The parent starts this same program again with TZ set. In the child the condition above
        // is false, so the child goes on to the real checks below and starts no child of its own.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Kathmandu"));
        child.setProcessEnvironment(environment);
        // Both output streams are joined so that the text shown when the child fails is complete.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Naming the function on the command line makes QTest run this one only; otherwise the
        // child would repeat the whole suite.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("dateIgnoresLocaleAndUsesSystemOffset")});
        QVERIFY(child.waitForFinished(30000));
        // A QTest program exits with the number of failed tests, so 0 means that the checks passed
        // in the child. If not, the child's own output becomes the failure message.
        QVERIFY2(child.exitCode() == 0, child.readAll().constData());
        // The parent stops here, since its own process was started in another zone.
        return;
    }
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QDateTime now = QDateTime::currentDateTime();
    const ComposedMessage m = composeMessage("a@b.example", "a@b.example", "c@d.example", "S", "x", now);
    // The default locale is restored before the first check, because a failing check leaves the
    // function at once and would leave German set for the tests that follow.
    QLocale::setDefault(QLocale::c());

    // Confirms that the child really runs in the wanted zone. Without this, a TZ setting that had
    // no effect would show up only as a wrong date.
    QCOMPARE(now.offsetFromUtc(), 5 * 3600 + 45 * 60);
    QVERIFY2(dateOf(m).endsWith(QStringLiteral(" +0545")), qPrintable(dateOf(m)));
    // The clock here is the real one, so only the form of the date can be checked: English names,
    // two-digit day, four-digit year and an offset of four digits.
    static const QRegularExpression shape(
        QStringLiteral("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                       "\\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$"));
    QVERIFY2(shape.match(dateOf(m)).hasMatch(), qPrintable(dateOf(m)));
    // "Tue, 05 Sep 2000 14:03:07 -0600" has 31 characters, and so has any date in this form,
    // because all its parts have a fixed width.
    QCOMPARE(dateOf(m).size(), 31);
    // Shows that the test means something: if the German locale also gave "Mon", an implementation
    // that followed the locale could pass unnoticed.
    QVERIFY(QLocale(QLocale::German).dayName(1, QLocale::ShortFormat) != QStringLiteral("Mon"));
}

void TestCompose::bodyCannotEndTheDataEarly_data()
{
    QTest::addColumn<QString>("body");
    QTest::newRow("a lone dot") << ".";
    // The composer turns the lone LFs into CR LF, which makes a true dot line out of this one. It
    // must therefore double the dot after normalising and not before.
    QTest::newRow("dot line with bare LF") << "a\n.\nmail from:<evil@x.example>\n";
    QTest::newRow("dot line with bare CR") << "a\r.\rquit\r";
    QTest::newRow("smuggled end of data and commands") << "x\r\n.\r\nmail from:<e@x.example>\r\nrcpt to:<v@y.example>\r\ndata\r\n";
    // The typed text ends at the dot, and only the line end added by the composer completes the
    // dot line. Doubling has to cover a last line without a break of its own.
    QTest::newRow("ends in a dot line") << "x\r\n.";
    // Dots are doubled at line starts whatever follows them, so two become three and three become
    // four. If only lone dots were doubled, the server would strip one dot too many here.
    QTest::newRow("two dots") << "..\r\n...";
    // The "é" takes this body through the encoder, which leaves dots literal, so the doubling has
    // to protect the encoded text as well.
    QTest::newRow("beyond ascii with a dot line") << "é\n.\nquit\n";
}

void TestCompose::bodyCannotEndTheDataEarly()
{
    QFETCH(QString, body);
    const ComposedMessage m = composeMessage("a@b.example", "a@b.example", "c@d.example", "S", body,
                                             at(2000, 9, 5, 14, 3, 7, minusSix));
    const QString data = wire(m);
    // Exactly one end of data, at the very end (RFC 5321 4.5.2), and no
    // line break other than CR LF anywhere.
    QVERIFY(data.endsWith(QStringLiteral("\r\n.\r\n")));
    // The first place where the sequence occurs is also the last five characters, so the server
    // finds no earlier end of data.
    QCOMPARE(data.indexOf(QStringLiteral("\r\n.\r\n")), data.size() - 5);
    // As many CRs as CR LF pairs means that no CR stands alone; the next line says the same for
    // LF. Some servers take a lone break for a line end, which could bring a dot line back.
    QCOMPARE(data.count(QLatin1Char('\r')), data.count(QStringLiteral("\r\n")));
    QCOMPARE(data.count(QLatin1Char('\n')), data.count(QStringLiteral("\r\n")));
    // What the server keeps after un-stuffing is the body as typed.
    const QString kept = unstuffed(bodyOf(m));
    // The two extra breaks are the ones the composer adds after the body, which bodyOf leaves in
    // place.
    const QString typed = referenceCrLf(body) + QStringLiteral("\r\n\r\n");
    QCOMPARE(headerOf(m).contains(QStringLiteral("quoted-printable")), !referencePlain(body));
    // The sending steps are undone in reverse order: the doubled dots have been removed already,
    // and only then is quoted-printable decoded. Decoding first would join soft-broken lines and
    // lose the line starts that the doubling went by.
    if (!referencePlain(body))
        QCOMPARE(quotedPrintableText(kept.toLatin1()), typed);
    else
        QCOMPARE(kept, typed);
}

void TestCompose::quotedPrintableRoundTripsWithinLineLimit_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << "Grüße";
    QTest::newRow("long line of ascii") << QString(200, QLatin1Char('a'));
    // Each "é" takes 6 columns, so 12 of them fill 72 and a thirteenth would reach 78. The lines
    // break at 72 and not at the full 75.
    QTest::newRow("long line of two-byte characters") << QString(120, QChar(0xe9));
    // One "x" and one emoji take 13 columns, so the space left at the end of a line varies and
    // breaks fall both before an "x" and before an emoji.
    QTest::newRow("emoji across soft breaks") << QString::fromUtf8("x😀").repeated(40);
    // A blank that ends up before a soft break may stay literal, because the "=" follows it; a
    // blank at the end of a typed line may not. The text has both kinds, a tab before CR LF, and a
    // blank at its very end.
    QTest::newRow("blanks at soft breaks and line ends") << QStringLiteral("word ").repeated(40) + "\r\ntab\t\r\nend ";
    QTest::newRow("equals signs") << QStringLiteral("a=b==c").repeated(30);
    QTest::newRow("control characters") << QString::fromUtf8("nul\x01\x7f end");
}

void TestCompose::quotedPrintableRoundTripsWithinLineLimit()
{
    QFETCH(QString, text);
    const QString encoded = quotedPrintable(text);
    // The decoder comes from the test helpers and not from the code under test, so an error in the
    // encoder is not cancelled out by the same error in reverse.
    QCOMPARE(quotedPrintableText(encoded.toLatin1()), text);
    QVERIFY2(longestLine(encoded) <= 76, qPrintable(encoded));
    for (const QString &line : encoded.split(QStringLiteral("\r\n"))) {
        // No blank right before a hard line break (RFC 2045 6.7 (3)).
        if (!line.endsWith(QLatin1Char('=')))
            QVERIFY2(!line.endsWith(QLatin1Char(' ')) && !line.endsWith(QLatin1Char('\t')), qPrintable(line));
        // A character's bytes never straddle a soft line break.
        QVERIFY(!line.endsWith(QStringLiteral("=C3=")));
        // A fresh decoder for each line carries nothing over. If a character were cut by a soft
        // break, the next line would begin with a continuation byte, which is an error for a
        // decoder that has seen no lead byte.
        QStringDecoder decoder(QStringDecoder::Utf8);
        // An "=" at the end of a line can only be a soft break, as a typed one is written =3D. It
        // is taken off so that just the line's own bytes are decoded.
        decoder.decode(quotedPrintableBytes((line.endsWith(QLatin1Char('=')) ? line.chopped(1) : line).toLatin1()));
        QVERIFY2(!decoder.hasError(), qPrintable(line));
    }
}

void TestCompose::quotedPrintableExactBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("trailing blank") << "a " << "a=20";
    QTest::newRow("trailing tab before line break") << "a\t\r\nb" << "a=09\r\nb";
    QTest::newRow("inner blank") << "a b" << "a b";
    QTest::newRow("equals sign") << "1+1=2" << "1+1=3D2";
    QTest::newRow("two-byte character") << "é" << "=C3=A9";
    // 80 characters split into 75 and 5. The "=" is the 76th column of the first line, so a limit
    // of 76 applied to the text alone would make the line one too long.
    QTest::newRow("soft break at 75") << QString(80, QLatin1Char('x'))
                                      << QString(75, QLatin1Char('x')) + "=\r\n" + QString(5, QLatin1Char('x'));
    // 73 and 6 make 79, so the break comes at 73 and both bytes of the character start the next
    // line.
    QTest::newRow("encoded character moves whole to the next line")
        << QString(73, QLatin1Char('x')) + "é"
        << QString(73, QLatin1Char('x')) + "=\r\n=C3=A9";
}

void TestCompose::quotedPrintableExactBytes()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(quotedPrintable(text), expected);
}

void TestCompose::quotedPrintableAgreesWithTheFirstEncoder_data()
{
    QTest::addColumn<QString>("text");
    // The two halves of one emoji, U+1F600. Only a high one directly followed by a low one forms a
    // character; the row on lone surrogates mixes other orders.
    const QChar high(0xD83D), low(0xDE00);
    QTest::newRow("empty") << "";
    QTest::newRow("line breaks only") << "\r\n\r\n\r\n";
    QTest::newRow("one long ascii line") << repeatedTo(QStringLiteral("lorem ipsum dolor "), 40000);
    // With no blank to break at, the line is cut by width alone: 533 lines of 75 characters and a
    // last one of 25.
    QTest::newRow("one long line, no blank") << QString(40000, QLatin1Char('x'));
    QTest::newRow("many short lines") << repeatedTo(QStringLiteral("ab\r\nc\r\n\r\nlonger line here\r\n"), 40000);
    // The five characters take 6, 9, 12, 6 and 9 columns, 42 in all, so the soft breaks keep
    // falling at different places in the group.
    QTest::newRow("all beyond ascii, one line") << repeatedTo(QString::fromUtf8("é日😀ß€"), 40000);
    QTest::newRow("beyond ascii, short lines") << repeatedTo(QString::fromUtf8("ÄÖÜ\r\n語\r\n😀😀\r\n"), 40000);
    QTest::newRow("lines starting with dots") << repeatedTo(QStringLiteral(".\r\n..x\r\n. y\r\n"), 40000);
    // Blanks and tabs stand before typed breaks, inside lines and, with the one added here, at the
    // very end of the text, so literal and encoded blanks both occur.
    QTest::newRow("blanks at every position") << repeatedTo(QStringLiteral("a \t \r\n \t\r\nw  "), 40000) + " ";
    // Besides "=", NUL, escape and DEL, which are encoded, this has "~" (126) and "!" (33), the
    // two ends of the range that stays literal.
    QTest::newRow("equals signs and controls")
        << repeatedTo(QStringLiteral("=") + QChar(0) + QChar(0x1b) + QChar(0x7f) + "~!", 20000);
    // The text is treated in two ways here: quotedPrintable on its own encodes lone breaks as =0D
    // and =0A, while composeMessage turns them into CR LF first. Both results are compared with
    // their reference.
    QTest::newRow("lone CR and LF inside lines") << repeatedTo(QStringLiteral("a\rb\nc\r\n\n\r"), 20000);
    QTest::newRow("soft break against multi-byte characters")
        << repeatedTo(QStringLiteral("xx") + QString::fromUtf8("€😀é"), 20000);
    // Of the surrogates only the third high one is followed by a low one and forms a character.
    // The others stand alone, among them two lows in a row, a high before a high, and a high at
    // the end of the text.
    QTest::newRow("lone surrogates") << QStringLiteral("a") + high + "b" + low + low + high + high + low + " " + high;
    // 75 characters fill a line without any soft break, while 76 need one and leave a single
    // character for the next line. An encoder that is off by one fails on one of the two.
    QTest::newRow("line of exactly 75") << QString(75, QLatin1Char('q')) + "\r\n" + QString(76, QLatin1Char('q'));
    // These characters need only one byte in Latin-1 but two in UTF-8. The no-break space is not a
    // blank here: it is written =C2=A0 wherever it stands.
    QTest::newRow("latin-1 range") << repeatedTo(QString::fromLatin1("\xa0\xff\x80 \xe9"), 5000);
    // Nothing here needs encoding, so the composed message takes the plain path. It is the second
    // comparison below, on the whole body, that this row is for.
    QTest::newRow("plain short lines with dots and lone breaks")
        << repeatedTo(QStringLiteral(".a\n..\r. b\r\nplain\r\n"), 40000);
    // One dot and 997 letters make 998 characters, the longest line that still goes out plain. The
    // length is judged on the typed line: doubling the dot then brings the line on the wire to
    // 999.
    QTest::newRow("plain lines of 998 with dots") << repeatedTo(QStringLiteral(".") + QString(997, QLatin1Char('d')) + "\n", 40000);
}

void TestCompose::quotedPrintableAgreesWithTheFirstEncoder()
{
    QFETCH(QString, text);
    const QString expected = referenceQuotedPrintable(text);
    const QString actual = quotedPrintable(text);
    // Compared by hand because the texts run to tens of thousands of characters. The failure
    // message shows where they part and at most 40 characters from each.
    if (actual != expected) {
        qsizetype at = 0;
        // The loop also stops at the end of the shorter text, so if one is the beginning of the
        // other, the shorter one's length is reported as the place of the difference.
        while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
            ++at;
        QFAIL(qPrintable(QStringLiteral("first difference at %1: got \"%2\", expected \"%3\"")
                             .arg(at)
                             .arg(actual.mid(qMax<qsizetype>(0, at - 20), 40))
                             .arg(expected.mid(qMax<qsizetype>(0, at - 20), 40))));
    }
    // The whole body of the message data, as the first composer sent it.
    const ComposedMessage m = composeMessage("a@b.example", "a@b.example", "c@d.example", "S", text,
                                             at(2000, 9, 5, 14, 3, 7, minusSix));
    // Covers what the comparison above cannot: the choice between plain and encoded, the
    // normalised breaks and the doubled dots.
    QVERIFY(bodyOf(m) == referenceMessageDataBody(text));
    QVERIFY(m.messageData.endsWith("\r\n.\r\n"));
}

void TestCompose::lineEndsBecomeCrLf_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("already CR LF") << "a\r\nb\r\n" << "a\r\nb\r\n";
    QTest::newRow("no line break") << "abc" << "abc";
    QTest::newRow("lone LF first") << "\nx" << "\r\nx";
    QTest::newRow("lone CR last") << "x\r" << "x\r\n";
    // The first CR has no LF behind it and is a break of its own; the CR LF after it is the
    // second. Treating "\r\r\n" as one break would lose an empty line.
    QTest::newRow("CR before CR LF") << "a\r\r\nb" << "a\r\n\r\nb";
    QTest::newRow("LF CR is two breaks") << "a\n\rb" << "a\r\n\r\nb";
    // The first breaks are already in order and only the last is not, so a shortcut that looks at
    // the first break alone and leaves the text untouched would fail here.
    QTest::newRow("lone LF after CR LF pairs") << "a\r\nb\r\nc\nd" << "a\r\nb\r\nc\r\nd";
}

void TestCompose::lineEndsBecomeCrLf()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Every line break of the typed body goes out as CR LF, and the body
    // ends with one of its own before the empty line.
    const ComposedMessage m = composeMessage("a@b.example", "a@b.example", "c@d.example", "S", text,
                                             at(2000, 9, 5, 14, 3, 7, minusSix));
    // No row begins a line with a dot or needs encoding, so the body on the wire can be compared
    // directly, without undoing either.
    QCOMPARE(bodyOf(m), expected + QStringLiteral("\r\n\r\n"));
}

void TestCompose::dotsAtLineStartsAreDoubled_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("no dot") << "a\r\nb" << "a\r\nb";
    QTest::newRow("dot inside lines") << "a.b\r\nc ." << "a.b\r\nc .";
    QTest::newRow("dot first") << ".a" << "..a";
    QTest::newRow("every line a dot") << ".\r\n.\r\n." << "..\r\n..\r\n..";
    // dotStuffed recognises only CR LF as a line break. A caller therefore has to normalise the
    // breaks first, or a dot behind a lone CR or LF stays single.
    QTest::newRow("dots after lone CR or LF stay single") << "a\r.b\n.c" << "a\r.b\n.c";
    // The second CR and the LF form a proper line break even though another CR stands before them,
    // so the dot after it is doubled.
    QTest::newRow("dot after CR CR LF") << "a\r\r\n.b" << "a\r\r\n..b";
    QTest::newRow("two dots become three") << "x\r\n..y" << "x\r\n...y";
    QTest::newRow("ends in CR LF") << ".x\r\n" << "..x\r\n";
}

void TestCompose::dotsAtLineStartsAreDoubled()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(dotStuffed(text), expected);
}

void TestCompose::plainSevenBitText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("plain");
    const QString longest(998, QLatin1Char('a'));
    QTest::newRow("empty") << "" << true;
    // A tab is the one control character that does not force encoding, and a blank at the end of
    // the text does not either.
    QTest::newRow("tab and blanks") << "a\tb c " << true;
    QTest::newRow("line of 998") << longest << true;
    QTest::newRow("line of 999") << longest + "a" << false;
    // This row and the next two give the same answer for all three kinds of break: each ends a
    // line and starts the count again. Counted as one line, the text would be far over 998.
    QTest::newRow("lines of 998 after CR LF") << longest + "\r\n" + longest << true;
    QTest::newRow("lines of 998 after a lone CR") << longest + "\r" + longest << true;
    QTest::newRow("lines of 998 after a lone LF") << longest + "\n" + longest << true;
    // The short first line must not decide the matter; the line after the break is measured as
    // well and is one character too long.
    QTest::newRow("999 after a break") << "x\r\n" + longest + "b" << false;
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) << false;
    QTest::newRow("escape") << "a\x1b[0m" << false;
    // DEL is 127, just past the printable range, and easily missed by a check that looks only for
    // values below 32 or above 127.
    QTest::newRow("DEL") << "a\x7f" << false;
    QTest::newRow("beyond ascii") << QString::fromUtf8("é") << false;
}

void TestCompose::plainSevenBitText()
{
    QFETCH(QString, text);
    QFETCH(bool, plain);
    QCOMPARE(isPlainSevenBit(text), plain);
}

void TestCompose::subjectEncodedWordsNeverSplitACharacter_data()
{
    QTest::addColumn<QString>("subject");
    QTest::newRow("short") << "Café ☕";
    QTest::newRow("long mixed") << QString::fromUtf8("Grüße aus Köln – ☕ und 😀 ").repeated(6);
    // A word of 75 characters leaves 63 for base64 and thus holds at most 60 of it, or 45 bytes.
    // Four-byte characters do not divide that evenly, so a word can carry no more than 11 of them,
    // 44 bytes.
    QTest::newRow("only four-byte characters") << QString::fromUtf8("😀").repeated(30);
    // Here 45 bytes are exactly 15 characters, so a word can be filled to the limit without
    // cutting one.
    QTest::newRow("three-byte characters") << QString::fromUtf8("日本語").repeated(20);
}

void TestCompose::subjectEncodedWordsNeverSplitACharacter()
{
    QFETCH(QString, subject);
    const ComposedMessage m = composeMessage("a@b.example", "a@b.example", "c@d.example", subject, "x",
                                             at(2000, 9, 5, 14, 3, 7, minusSix));
    QVERIFY(subjectOf(m).startsWith(QStringLiteral("Subject: =?UTF-8?B?")));
    QVERIFY(subjectOf(m).endsWith(QStringLiteral("?=\r\n")));
    // Every line of the header within 76 characters (RFC 2047 2), folded
    // lines starting with a blank.
    const QStringList lines = subjectOf(m).chopped(2).split(QStringLiteral("\r\n"));
    QString joined;
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(lines[i].size() <= 76, qPrintable(lines[i]));
        // The first line carries "Subject: ", nine characters, before its word; the later ones
        // carry the blank of the folding, which is removed below.
        QString word = i == 0 ? lines[i].mid(9) : lines[i];
        if (i > 0) {
            QVERIFY(word.startsWith(QLatin1Char(' ')));
            word.remove(0, 1);
        }
        // RFC 2047 limits an encoded word itself to 75 characters, apart from the limit of 76 for
        // the line that holds it.
        QVERIFY(word.size() <= 75);
        QVERIFY(word.startsWith(QStringLiteral("=?UTF-8?B?")) && word.endsWith(QStringLiteral("?=")));
        // The opening "=?UTF-8?B?" is 10 characters and the closing "?=" is 2, so 12 come off the
        // length to leave just the base64 text.
        const QByteArray bytes = QByteArray::fromBase64(word.mid(10, word.size() - 12).toLatin1());
        // Each word decodes on its own: no character is cut in two.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString piece = decoder.decode(bytes);
        QVERIFY2(!decoder.hasError(), qPrintable(word));
        joined += piece;
    }
    // The pieces are joined without the folding blanks because a mail reader drops white space
    // between neighbouring encoded words. A blank that belongs to the subject therefore has to be
    // inside a word.
    QCOMPARE(joined, subject);
}

void TestCompose::longAsciiLineGoesOutEncoded()
{
    // A line beyond RFC 5322's 998 characters would be cut or refused on
    // the way; quoted-printable carries it intact in short lines.
    const QString body = QString(1500, QLatin1Char('y'));
    const ComposedMessage m = composeMessage("a@b.example", "a@b.example", "c@d.example", "S", body,
                                             at(2000, 9, 5, 14, 3, 7, minusSix));
    QVERIFY(headerOf(m).contains(QStringLiteral("Content-Transfer-Encoding: quoted-printable\r\n")));
    // Measures the whole message, header lines included. The 1500 characters become 20 lines of
    // 75, all but the last followed by the "=" of a soft break.
    QVERIFY(longestLine(wire(m)) <= 76);
    QCOMPARE(quotedPrintableText(unstuffed(bodyOf(m)).toLatin1()), body + QStringLiteral("\r\n\r\n"));
}

void TestCompose::fieldsThatCouldInjectAreRefused_data()
{
    QTest::addColumn<QStringList>("fields"); // server, from, to, subject
    QTest::addColumn<Field>("field");        // the field at fault
    QTest::addColumn<Fault>("fault");        // None: accepted

    const Field server = Field::Server, sender = Field::From, to = Field::To, subject = Field::Subject;
    // In a row that expects no fault the field column is a mere filler, since the test looks at
    // the field only when a fault is expected.
    QTest::newRow("all fine") << QStringList{"mail.example", "a@b.example", "c@d.example", "Hi"} << server << Fault::None;
    QTest::newRow("empty subject") << QStringList{"mail.example", "a@b.example", "c@d.example", ""} << server
                                   << Fault::None;
    // A tab is allowed in the subject but refused in the server and the addresses, as the rows
    // further down show.
    QTest::newRow("tab in subject") << QStringList{"mail.example", "a@b.example", "c@d.example", "a\tb"} << server
                                    << Fault::None;
    // An empty sender would go out as the null path reserved for bounces.
    QTest::newRow("empty sender") << QStringList{"mail.example", "", "c@d.example", "Hi"} << sender << Fault::Empty;
    QTest::newRow("blank sender") << QStringList{"mail.example", "   ", "c@d.example", "Hi"} << sender << Fault::Empty;
    QTest::newRow("empty recipient") << QStringList{"mail.example", "a@b.example", "", "Hi"} << to << Fault::Empty;
    QTest::newRow("blank recipient") << QStringList{"mail.example", "a@b.example", " ", "Hi"} << to << Fault::Empty;
    // The text is not blank, but splitting it at the separators leaves no address, which counts as
    // an empty field.
    QTest::newRow("separators, no recipient") << QStringList{"mail.example", "a@b.example", " , ;", "Hi"} << to
                                              << Fault::Empty;
    // With several fields at fault, one problem is reported, and the sender is judged before the
    // recipient.
    QTest::newRow("both empty names the sender first") << QStringList{"mail.example", "", "", ""} << sender
                                                       << Fault::Empty;
    // Control characters end or split a command on some servers.
    QTest::newRow("NUL in sender")
        << QStringList{"mail.example", QStringLiteral("a@x.test") + QChar(0) + "RCPT TO:<evil@z.test>",
                       "c@d.example", "Hi"}
        << sender << Fault::ControlCharacter;
    QTest::newRow("escape in server") << QStringList{"mail\x1b.example", "a@b.example", "c@d.example", "Hi"}
                                      << server << Fault::ControlCharacter;
    QTest::newRow("tab in server") << QStringList{"mail.example\t", "a@b.example", "c@d.example", "Hi"}
                                   << server << Fault::ControlCharacter;
    QTest::newRow("tab in recipient") << QStringList{"mail.example", "a@b.example", "c@d.example\t", "Hi"}
                                      << to << Fault::ControlCharacter;
    QTest::newRow("DEL in recipient") << QStringList{"mail.example", "a@b.example", "c@d\x7f.example", "Hi"}
                                      << to << Fault::ControlCharacter;
    // 0x1F is the last value below the blank, so this row sits on the edge of the control
    // characters.
    QTest::newRow("unit separator in subject")
        << QStringList{"mail.example", "a@b.example", "c@d.example", "Hi\x1f"} << subject << Fault::ControlCharacter;
    QTest::newRow("NUL in subject")
        << QStringList{"mail.example", "a@b.example", "c@d.example", QStringLiteral("Hi") + QChar(0)} << subject
        << Fault::ControlCharacter;
    // Accepted here although the same letters are refused in an address: a subject can be sent as
    // encoded words, while an address goes into the SMTP command as it is.
    QTest::newRow("non-ascii subject") << QStringList{"mail.example", "a@b.example", "c@d.example", "Grüße"}
                                       << server << Fault::None;
    // An address of its own brackets would close the envelope's early:
    // ">e.test" went out as "mail from:<>e.test>", the null sender and junk.
    QTest::newRow("closing bracket in sender") << QStringList{"mail.example", ">e.test", "c@d.example", "Hi"}
                                               << sender << Fault::AngleBracket;
    QTest::newRow("brackets in recipient") << QStringList{"mail.example", "a@b.example", "<c@d.example>", "Hi"}
                                           << to << Fault::AngleBracket;
    QTest::newRow("empty server") << QStringList{"", "a@b.example", "c@d.example", "Hi"} << server << Fault::Empty;
    QTest::newRow("blank server") << QStringList{"  ", "a@b.example", "c@d.example", "Hi"} << server << Fault::Empty;
    // A line break is also a control character, but it is reported as a fault of its own, which
    // lets the front ends give the more helpful advice.
    QTest::newRow("LF in server") << QStringList{"mail.example\nquit", "a@b.example", "c@d.example", "Hi"}
                                  << server << Fault::LineBreak;
    // The text holds a ">" as well; the line break is the fault that is reported.
    QTest::newRow("CR LF in sender")
        << QStringList{"mail.example", "a@b.example>\r\nrcpt to:<x@y.example", "c@d.example", "Hi"}
        << sender << Fault::LineBreak;
    QTest::newRow("CR in recipient") << QStringList{"mail.example", "a@b.example", "c@d.example\rdata", "Hi"}
                                     << to << Fault::LineBreak;
    QTest::newRow("header in subject") << QStringList{"mail.example", "a@b.example", "c@d.example", "Hi\r\nBcc: x@y"}
                                       << subject << Fault::LineBreak;
    QTest::newRow("LF alone in subject") << QStringList{"mail.example", "a@b.example", "c@d.example", "Hi\nBcc: x"}
                                         << subject << Fault::LineBreak;
    QTest::newRow("non-ascii recipient") << QStringList{"mail.example", "a@b.example", "jürgen@d.example", "Hi"}
                                         << to << Fault::NotAscii;
    QTest::newRow("non-ascii sender") << QStringList{"mail.example", "jürgen@d.example", "c@d.example", "Hi"}
                                      << sender << Fault::NotAscii;
}

void TestCompose::fieldsThatCouldInjectAreRefused()
{
    QFETCH(QStringList, fields);
    QFETCH(Field, field);
    QFETCH(Fault, fault);
    const SmtpFieldProblem problem = smtpFieldProblem(fields[0], fields[1], fields[2], fields[3]);
    // The enums are compared as numbers so that a failing row prints both values.
    QCOMPARE(int(problem.fault), int(fault));
    if (fault != Fault::None)
        QCOMPARE(int(problem.field), int(field));
}

// What each front end says: the window's sentences word for word as they
// always were, tavrin-mail's naming its options.
void TestCompose::eachFrontEndSaysWhatIsWrongWithAField_data()
{
    QTest::addColumn<QStringList>("fields"); // server, from, to, subject
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("commandLine");

    const QString fine = QStringLiteral("c@d.example");
    QTest::newRow("empty server") << QStringList{"", "a@b.example", fine, "Hi"}
        << "Enter the name or address of your SMTP server in the \"SMTP Address\" box."
        << "--server names no server: give the name or address of the SMTP server";
    // A single blank gets the same sentence as an empty box, because both leave the mail without a
    // sender.
    QTest::newRow("empty sender") << QStringList{"mail.example", " ", fine, "Hi"}
        << "Enter your e-mail address in the \"Your Email Address\" box: a mail needs a sender to reply to."
        << "--from is empty: a mail needs a sender to reply to";
    QTest::newRow("separators, no recipient") << QStringList{"mail.example", "a@b.example", " , ;", "Hi"}
        << "Enter the e-mail address to send the mail to in the \"Send To\" box."
        << "--to names no recipient: give the address to send the mail to";
    QTest::newRow("line break in the subject") << QStringList{"mail.example", "a@b.example", fine, "Hi\r\nBcc: x"}
        << "The \"Subject\" box holds a line break. It must be a single line: remove the line break and press Send "
           "again."
        << "--subject holds a line break: it must be a single line";
    QTest::newRow("line break in the sender") << QStringList{"mail.example", "a@b.example>\r\nrcpt to:<x", fine, "Hi"}
        << "The \"Your Email Address\" box holds a line break. It must be a single line: remove the line break and "
           "press Send again."
        << "--from holds a line break: it must be a single line";
    QTest::newRow("line break in the server") << QStringList{"mail.example\nquit", "a@b.example", fine, "Hi"}
        << "The \"SMTP Address\" box holds a line break. It must be a single line: remove the line break and press "
           "Send again."
        << "--server holds a line break: it must be a single line";
    QTest::newRow("control character in the recipient") << QStringList{"mail.example", "a@b.example", "c@d\x7f.e", "Hi"}
        << "The \"Send To\" box holds a control character (such as NUL, escape or tab), which cannot be sent. Remove "
           "it and press Send again."
        << "--to holds a control character (such as NUL, escape or tab), which cannot be sent";
    QTest::newRow("bracket in the sender") << QStringList{"mail.example", ">e.test", fine, "Hi"}
        << "The \"Your Email Address\" box holds \"<\" or \">\", which an address cannot: enter the address alone, "
           "such as name@example.org."
        << "--from holds \"<\" or \">\", which an address cannot: give the address alone, such as name@example.org";
    QTest::newRow("beyond ASCII in the recipient") << QStringList{"mail.example", "a@b.example", "jürgen@d.e", "Hi"}
        << "The \"Send To\" box holds characters beyond plain ASCII, which an SMTP server does not accept in an "
           "address. Use a plain ASCII address."
        << "--to holds characters beyond ASCII, which an SMTP server does not take in an address";
    // A long address is shown by its first 39 characters and an ellipsis, 40 in all, while the
    // sentence gives the real length and the limit. The closing advice to shorten it appears only
    // in the window's version.
    QTest::newRow("sender's local part of 65") << QStringList{"mail.example", QString(65, u'l') + "@b.example", fine, ""}
        << "The address \"" + QString(39, u'l') + QChar(0x2026) + "\" in the \"Your Email Address\" box is too long: "
           "its local part (before the @) is 65 characters long, and RFC 5321 lets a mail server refuse more than "
           "64. Shorten it and press Send again."
        << "the address \"" + QString(39, u'l') + QChar(0x2026) + "\" given to --from is too long: its local part "
           "(before the @) is 65 characters long, and RFC 5321 lets a mail server refuse more than 64";
    // The part shown is cut from the front of the whole address, so "c@" takes 2 of the 39
    // characters and leaves 37 for the domain.
    QTest::newRow("recipient's domain of 256") << QStringList{"mail.example", "a@b.example", "c@" + QString(256, u'd'), ""}
        << "The address \"c@" + QString(37, u'd') + QChar(0x2026) + "\" in the \"Send To\" box is too long: its "
           "domain (after the @) is 256 characters long, and RFC 5321 lets a mail server refuse more than 255. "
           "Shorten it and press Send again."
        << "the address \"c@" + QString(37, u'd') + QChar(0x2026) + "\" given to --to is too long: its domain (after "
           "the @) is 256 characters long, and RFC 5321 lets a mail server refuse more than 255";
    // 64, the "@" and 190 make 255 characters: both parts are within their own limits, but the
    // whole is over 254. The sentence quotes the second address and not the list, so the user can
    // tell which one to shorten.
    QTest::newRow("the second recipient of 255 characters")
        << QStringList{"mail.example", "a@b.example", fine + ", " + QString(64, u'l') + "@" + QString(190, u'd'), ""}
        << "The address \"" + QString(39, u'l') + QChar(0x2026) + "\" in the \"Send To\" box is too long: it is 255 "
           "characters long, and RFC 5321 lets a mail server refuse more than 254 (256 with the < and > around it). "
           "Shorten it and press Send again."
        << "the address \"" + QString(39, u'l') + QChar(0x2026) + "\" given to --to is too long: it is 255 characters "
           "long, and RFC 5321 lets a mail server refuse more than 254 (256 with the < and > around it)";
}

void TestCompose::eachFrontEndSaysWhatIsWrongWithAField()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, window);
    QFETCH(QString, commandLine);
    const SmtpFieldProblem problem = smtpFieldProblem(fields[0], fields[1], fields[2], fields[3]);
    // A problem converts to true when there is a fault. Both sentences below are made from this
    // one result, so the two front ends cannot disagree about what is wrong.
    QVERIFY(problem);
    QCOMPARE(smtpFieldProblemInWindow(problem), window);
    QCOMPARE(smtpFieldProblemOfOption(problem), commandLine);
}

// The server's name itself is read by parseServerAddress; what is wrong with
// it is said as the server field's problem.
void TestCompose::aServerThatCannotBeReadIsSaidAsTheServerField()
{
    // Put together by hand: only the fault and the parser's finding are set, and the other members
    // keep their defaults. Both sentences must name the server field from these two alone.
    const SmtpFieldProblem problem{.fault = Fault::ServerAddress,
                                   .serverAddress = parseServerAddress(QStringLiteral("mail example.org"),
                                                                       MailProtocol::Smtp)
                                                        .problem};
    QCOMPARE(smtpFieldProblemInWindow(problem),
             QStringLiteral("The server name \"mail example.org\" in the \"SMTP Address\" box holds a blank: a server "
                            "name has none."));
    QCOMPARE(smtpFieldProblemOfOption(problem),
             QStringLiteral("the server \"mail example.org\" given to --server holds a blank, which no server name "
                            "holds"));
}

void TestCompose::severalRecipients_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("rcptTo");
    QTest::addColumn<QString>("toLine");

    // One address goes out exactly as typed, as it always has.
    QTest::newRow("one address") << "c@d.example" << QStringList{"rcpt to:<c@d.example>\r\n"}
                                 << "To: c@d.example\r\n";
    QTest::newRow("one address with blanks, as typed")
        << " c@d.example" << QStringList{"rcpt to:< c@d.example>\r\n"} << "To:  c@d.example\r\n";
    // Each address gets an envelope command of its own, while the header keeps them together in
    // one To line.
    QTest::newRow("comma and blank") << "b@y.org, c@z.org"
                                     << QStringList{"rcpt to:<b@y.org>\r\n", "rcpt to:<c@z.org>\r\n"}
                                     << "To: b@y.org, c@z.org\r\n";
    // RFC 5322 3.4 separates an address list with commas only.
    QTest::newRow("semicolons become commas in the header")
        << "b@y.org;c@z.org ; d@w.org"
        << QStringList{"rcpt to:<b@y.org>\r\n", "rcpt to:<c@z.org>\r\n", "rcpt to:<d@w.org>\r\n"}
        << "To: b@y.org, c@z.org, d@w.org\r\n";
    // Empty pieces must not turn into "rcpt to:<>", so a leading, a doubled and a trailing
    // separator leave no trace in the commands or the header.
    QTest::newRow("empty pieces left out") << ",b@y.org,, c@z.org;"
                                           << QStringList{"rcpt to:<b@y.org>\r\n", "rcpt to:<c@z.org>\r\n"}
                                           << "To: b@y.org, c@z.org\r\n";
    QTest::newRow("a trailing comma after one address") << "b@y.org," << QStringList{"rcpt to:<b@y.org>\r\n"}
                                                        << "To: b@y.org\r\n";
}

void TestCompose::severalRecipients()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, rcptTo);
    QFETCH(QString, toLine);
    // The field check has to accept the same text that is composed next; otherwise the row would
    // describe a mail that no front end would send.
    QVERIFY(!smtpFieldProblem("mail.example", "a@b.example", typed, "S"));
    const ComposedMessage m = composeMessage("a@b.example", "a@b.example", typed, "S", "x",
                                             at(2000, 9, 5, 14, 3, 7, minusSix));
    // The whole lists are compared, so the number of commands and their order, which is that of
    // typing, both count.
    QCOMPARE(m.rcptToLines, rcptTo);
    // The To line, whole, between the X-Mailer and Subject lines.
    QVERIFY2(headerOf(m).contains(QStringLiteral("X-Mailer: Quorlex v 2.x\r\n") + toLine + QStringLiteral("Subject: ")),
             qPrintable(headerOf(m)));
}

void TestCompose::addressesLongerThanRfc5321AllowsAreRefused_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<Field>("field");
    QTest::addColumn<Fault>("fault"); // None: accepted
    QTest::addColumn<int>("length");  // how long the part judged is
    QTest::addColumn<int>("limit");   // the most RFC 5321 obliges a server to take
    QTest::addColumn<QString>("address"); // the address at fault, whole

    const auto local = [](int length) { return QString(length, u'l'); };
    // The length counts the ".org" too: domain(190) is 186 letters and 4 more characters, so the
    // sums in the rows can be read directly from the arguments.
    const auto domain = [](int length) { return QString(length - 4, u'd') + QStringLiteral(".org"); };
    const QString fine = QStringLiteral("c@d.example");
    const Field sender = Field::From, to = Field::To;

    // RFC 5321 4.5.3.1.1: a local part of 64 octets.
    QTest::newRow("sender's local part of 64") << local(64) + "@b.example" << fine << sender << Fault::None << 0 << 0
                                               << "";
    // One character past the limit. The length reported is that of the local part, 65, and not
    // that of the whole address, while the address is handed back complete.
    QTest::newRow("sender's local part of 65") << local(65) + "@b.example" << fine << sender
                                               << Fault::LocalPartTooLong << 65 << 64 << local(65) + "@b.example";
    QTest::newRow("recipient's local part of 65") << "a@b.example" << local(65) + "@d.example" << to
                                                  << Fault::LocalPartTooLong << 65 << 64 << local(65) + "@d.example";
    // A quoted local part may hold an "@"; the domain is after the last one.
    QTest::newRow("quoted local part with an @ of its own")
        << "\"" + local(10) + "@" + local(60) + "\"@b.example" << fine << sender << Fault::LocalPartTooLong << 73 << 64
        << "\"" + local(10) + "@" + local(60) + "\"@b.example";
    // 4.5.3.1.2: a domain of 255 octets. Within the path's limit only with
    // the longest path, so one past it names the domain.
    QTest::newRow("recipient's domain of 256") << "a@b.example" << "c@" + domain(256) << to << Fault::DomainTooLong
                                               << 256 << 255 << "c@" + domain(256);
    // 4.5.3.1.3: a path of 256 octets, "<" and ">" included.
    QTest::newRow("sender of 254 characters") << local(64) + "@" + domain(189) << fine << sender << Fault::None << 0
                                              << 0 << "";
    // 64, the "@" and 190 make 255. The limit is given as 254 because the "<" and ">" around the
    // address use up 2 of the 256.
    QTest::newRow("sender of 255 characters") << local(64) + "@" + domain(190) << fine << sender << Fault::PathTooLong
                                              << 255 << 254 << local(64) + "@" + domain(190);
    QTest::newRow("recipient of 255 characters") << "a@b.example" << local(64) + "@" + domain(190) << to
                                                 << Fault::PathTooLong << 255 << 254 << local(64) + "@" + domain(190);
    // Without an "@" there is no local part or domain to measure, so only the limit for the whole
    // address applies.
    QTest::newRow("an address without @ counts as a path") << QString(255, u'p') << fine << sender
                                                           << Fault::PathTooLong << 255 << 254 << QString(255, u'p');
    // What the issue met: a sender of 100 kB.
    QTest::newRow("sender of 100 kB") << local(100000) + "@b.example" << fine << sender << Fault::LocalPartTooLong
                                      << 100000 << 64 << local(100000) + "@b.example";
    // Each address of a list in Send To is one path of its own: the list
    // may be longer than one path, but no address in it.
    QTest::newRow("a list longer than one path, each address short")
        << "a@b.example" << QStringList(20, fine).join(QStringLiteral(", ")) << to << Fault::None << 0 << 0 << "";
    // The first address is fine, so each one in the list has to be judged. The problem carries the
    // second address alone, without the separator and blank in front of it.
    QTest::newRow("the second address of a list too long")
        << "a@b.example" << fine + "; " + local(65) + "@d.example" << to << Fault::LocalPartTooLong << 65 << 64
        << local(65) + "@d.example";
}

void TestCompose::addressesLongerThanRfc5321AllowsAreRefused()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(Field, field);
    QFETCH(Fault, fault);
    QFETCH(int, length);
    QFETCH(int, limit);
    QFETCH(QString, address);
    const SmtpFieldProblem problem = smtpFieldProblem(QStringLiteral("mail.example"), from, to, QStringLiteral("Hi"));
    QCOMPARE(int(problem.fault), int(fault));
    // The remaining columns hold fillers for an accepted address and have nothing to be compared
    // with.
    if (fault == Fault::None)
        return;
    QCOMPARE(int(problem.field), int(field));
    // The table stores int, while the problem holds qsizetype; QCOMPARE wants the same type on
    // both sides.
    QCOMPARE(problem.length, qsizetype(length));
    QCOMPARE(problem.limit, qsizetype(limit));
    QCOMPARE(problem.address, address);
    // Either front end names the address, but never at the length that was
    // refused.
    QVERIFY(smtpFieldProblemInWindow(problem).size() < 400);
    // For the sender of 100 kB this bound holds only if the address is shortened before it goes
    // into the sentence.
    QVERIFY(smtpFieldProblemOfOption(problem).size() < 400);
}

void TestCompose::recipientsAreSplitFromTheToField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("addresses");

    QTest::newRow("one address") << "b@y.org" << QStringList{"b@y.org"};
    // One address goes out exactly as typed, as it always has.
    QTest::newRow("blanks around one, kept") << "  b@y.org\t" << QStringList{"  b@y.org\t"};
    QTest::newRow("comma") << "b@y.org, c@z.org" << QStringList{"b@y.org", "c@z.org"};
    // A semicolon separates as a comma does, with or without a blank after it.
    QTest::newRow("semicolon, no blank") << "b@y.org;c@z.org" << QStringList{"b@y.org", "c@z.org"};
    QTest::newRow("both separators") << "a@x.org; b@y.org , c@z.org" << QStringList{"a@x.org", "b@y.org", "c@z.org"};
    // Pieces that are empty or hold only a blank are dropped, so two addresses are left from seven
    // pieces.
    QTest::newRow("empty pieces left out") << ", b@y.org,, ;c@z.org;" << QStringList{"b@y.org", "c@z.org"};
    // Text that holds separators but no address gives an empty list, unlike an empty field, which
    // gives a list of one empty string.
    QTest::newRow("only separators") << " ,; " << QStringList{};
    QTest::newRow("empty: one empty address, refused as such elsewhere") << "" << QStringList{""};
    // Blanks are trimmed at most around an address, not inside it: removing the inner one would
    // silently send the mail to another address.
    QTest::newRow("a blank inside an address stays") << "b @y.org" << QStringList{"b @y.org"};
}

void TestCompose::recipientsAreSplitFromTheToField()
{
    QFETCH(QString, field);
    QFETCH(QStringList, addresses);
    QCOMPARE(smtpRecipients(field), addresses);
}

// Composing needs no window, so the test runs on a plain QCoreApplication and without a display.
// The date test still needs that application object, to find the path of the program it starts
// again.
QTEST_GUILESS_MAIN(TestCompose)
#include "tst_compose.moc"
