// Sending mail through the session into a real SMTP server, Postfix's
// smtp-sink, which dumps every message it takes to a file that the tests
// read back; its -f, -r, -q and -Q options refuse or hang up at chosen
// commands.

#include "QuotedPrintable.h"
#include "SmtpSink.h"

#include "SendMailWords.h"
#include "smtp/SmtpSession.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// The expected texts in the tests spell these two addresses out again, in the raw headers and in
// the command lists, so a change here must be made there too.
const QString from = QStringLiteral("alice@example.org");
const QString to = QStringLiteral("bob@example.net");
const QString heloName = QStringLiteral("client.example");

// One send through a session, waited for (bounded).
struct Send
{
    // Both signals are connected before run() starts the session, so no early report is missed.
    // The lambdas capture this, so a Send must stay where it was built while its session lives.
    Send(quint16 port, const SmtpMail &mail)
    {
        SmtpSettings settings;
        settings.server = QStringLiteral("127.0.0.1");
        settings.port = port;
        // serverRefusesOrHangsUp relies on this limit being longer than its own bound of 4000 ms;
        // keep the two in that order.
        settings.replyLimit = std::chrono::milliseconds(5000);
        settings.heloDomain = heloName;
        session = std::make_unique<SmtpSession>(settings, mail);
        QObject::connect(session.get(), &SmtpSession::progressChanged, [this](int percent) { progress << percent; });
        QObject::connect(session.get(), &SmtpSession::finished,
                         [this](const SmtpResult &result) { results << result; });
    }
    // Spins the event loop until the first result comes in. False means that 15 seconds passed
    // without one, so results is still empty and must not be read.
    bool run()
    {
        session->start();
        return QTest::qWaitFor([this] { return !results.isEmpty(); }, 15000);
    }

    std::unique_ptr<SmtpSession> session;
    QList<int> progress;
    // A list rather than a single value, so that tests can check that finished came exactly once.
    QList<SmtpResult> results;
};

struct Dump
{
    QMap<QByteArray, QByteArray> sinkHeaders; // what smtp-sink noted about the session
    QByteArray message;                       // the message as received, LF line ends
};

// Splits a dump at the Received header: the lines before it are the sink's notes, the lines after
// it are the mail. Without that header both parts stay empty, so later comparisons fail instead of
// reading wrong text.
Dump parseDump(const QByteArray &dump)
{
    Dump out;
    const qsizetype received = dump.indexOf("\nReceived: ");
    if (received < 0)
        return out;
    for (const QByteArray &line : dump.left(received).split('\n')) {
        // "X-Helo-Args: client.example" gives the key "X-Helo-Args" and the value
        // "client.example". Lines without ": " are skipped, and a repeated name keeps its last
        // value only.
        const qsizetype colon = line.indexOf(": ");
        if (colon > 0)
            out.sinkHeaders.insert(line.left(colon), line.mid(colon + 2));
    }
    // The Received header is three lines long.
    qsizetype at = received + 1;
    // Each turn moves to the start of the next line, so after three turns the position is at the
    // first header of the mail itself.
    for (int i = 0; i < 3; ++i)
        at = dump.indexOf('\n', at) + 1;
    out.message = dump.mid(at);
    return out;
}

// Gives the value of the first header with this exact name, case included, or an empty array if
// there is none. Folds are kept: "Subject: a\n b" gives "a\n b".
QByteArray header(const QByteArray &message, const QByteArray &name)
{
    // Cuts after the newline that ends the last header, so body text can't be taken for a header.
    // With no empty line, indexOf gives -1, the cut is at 0 and nothing is found.
    const QByteArray head = message.left(message.indexOf("\n\n") + 1);
    // The newline before the name ties the match to a line start, so "To" doesn't match within a
    // longer name that ends in it. The first header has no newline before it and is tested apart.
    const qsizetype start = head.startsWith(name + ": ") ? 0 : head.indexOf("\n" + name + ": ") + 1;
    // A start of 0 has two meanings: the header is the first one, or indexOf gave -1 and the 1 was
    // added. The second startsWith tells them apart.
    if (start < 0 || (start == 0 && !head.startsWith(name + ": ")))
        return {};
    QByteArray value;
    qsizetype at = start + name.size() + 2;
    while (true) {
        const qsizetype end = head.indexOf('\n', at);
        value += head.mid(at, end - at);
        // Folded lines go on with a blank.
        if (end + 1 >= head.size() || head.at(end + 1) != ' ')
            break;
        value += "\n";
        at = end + 1;
    }
    return value;
}

// Collects the base64 words only, so the folds and blanks between them drop out, and so does any
// text outside them. The bytes are joined first and decoded as UTF-8 in one go.
QString decodedSubject(const QByteArray &value)
{
    static const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?="));
    QByteArray bytes;
    auto it = word.globalMatch(QString::fromLatin1(value));
    while (it.hasNext())
        bytes += QByteArray::fromBase64(it.next().captured(1).toLatin1());
    return QString::fromUtf8(bytes);
}

// The wording is compared character for character with the message from sendMailWords, spelling
// included, so the two can only change together. The reply is passed with its closing CR LF.
QString improper(const QString &code, const QString &reply)
{
    return QStringLiteral("SMTP service error, impromper response code. Code should have been: ") + code
           + QStringLiteral(" Code recieved: ") + reply;
}

} // namespace

// Lets the enum be a column of test data, which addColumn and QFETCH handle by metatype. The macro
// must stand outside any namespace.
Q_DECLARE_METATYPE(SmtpResult::Outcome)

class TestSmtpSink : public QObject
{
    Q_OBJECT

private slots:
    void mailArrivesAsTyped();
    void textBeyondAsciiArrivesIntact();
    // Qt Test pairs this with the slot of the same name without _data and runs that slot once for
    // each row.
    void serverRefusesOrHangsUp_data();
    void serverRefusesOrHangsUp();
    void severalRecipientsArrive();
};

void TestSmtpSink::mailArrivesAsTyped()
{
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorText()));
    // The body box gives its lines with LF; lines starting with a dot and a
    // line of a single dot must arrive as they are.
    const QString body = QStringLiteral("First line\n.\n.leading dot\n..two dots\nlast line");
    Send send(sink.port(), {from, to, QStringLiteral("Greetings from Tavrin"), body});
    QVERIFY(send.run());

    QCOMPARE(send.results.size(), 1);
    QCOMPARE(send.results.first().outcome, SmtpResult::Outcome::Accepted);
    QCOMPARE(sendMailWords(send.results.first()).message, QStringLiteral("Mail Sent"));
    // The exact list also fixes the order, and the return to 0 at the end.
    QCOMPARE(send.progress, (QList<int>{25, 50, 75, 100, 0}));

    const QList<QByteArray> dumps = sink.waitForDumps(1);
    QCOMPARE(dumps.size(), 1);
    const Dump dump = parseDump(dumps.first());
    QCOMPARE(dump.sinkHeaders.value("X-Helo-Args"), heloName.toLatin1());
    QCOMPARE(dump.sinkHeaders.value("X-Mail-Args"), QByteArray("<alice@example.org>"));
    QCOMPARE(dump.sinkHeaders.value("X-Rcpt-Args"), QByteArray("<bob@example.net>"));

    // The date: now, with this machine's offset from UTC.
    const QByteArray dateText = header(dump.message, "Date");
    const QDateTime sentAt = QDateTime::fromString(QString::fromLatin1(dateText), Qt::RFC2822Date);
    QVERIFY2(sentAt.isValid(), dateText.constData());
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(qAbs(sentAt.secsTo(now)) < 60);
    QCOMPARE(sentAt.offsetFromUtc(), now.offsetFromUtc());

    // The whole text is compared, so an extra or reordered header fails here. The date can't be
    // known beforehand, so the received one, checked above, is put back in.
    QCOMPARE(dump.message, "From: alice@example.org\n"
                           "Date: " + dateText + "\n"
                           "X-Mailer: Quorlex v 2.x\n"
                           "To: bob@example.net\n"
                           "Subject: Greetings from Tavrin\n"
                           "\n"
                           "First line\n"
                           ".\n"
                           ".leading dot\n"
                           "..two dots\n"
                           "last line\n"
                           "\n"    // the empty line after the body
                           "\n");  // smtp-sink's own end of the dump
}

void TestSmtpSink::textBeyondAsciiArrivesIntact()
{
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorText()));
    const QString subject = QString::fromUtf8("Grüße aus Köln ☕ — a subject long enough to need two encoded words 😀");
    // The run of 100 é is 200 bytes in UTF-8 and 600 characters in quoted-printable, far over that
    // encoding's 76 per line, so the body can only be carried with soft line breaks.
    const QString body = QString::fromUtf8("Zoë says: naïve café = 3€\n.\n😀 ") + QString(100, QChar(0x00e9));
    Send send(sink.port(), {from, to, subject, body});
    QVERIFY(send.run());
    QCOMPARE(send.results.first().outcome, SmtpResult::Outcome::Accepted);

    const QList<QByteArray> dumps = sink.waitForDumps(1);
    QCOMPARE(dumps.size(), 1);
    // Plain SMTP is 7-bit: not one byte beyond ASCII went over the wire.
    for (char byte : dumps.first())
        QVERIFY(uchar(byte) < 128);
    const QByteArray message = parseDump(dumps.first()).message;
    QCOMPARE(header(message, "MIME-Version"), QByteArray("1.0"));
    QCOMPARE(header(message, "Content-Type"), QByteArray("text/plain; charset=UTF-8"));
    QCOMPARE(header(message, "Content-Transfer-Encoding"), QByteArray("quoted-printable"));
    QVERIFY(header(message, "Subject").contains('\n')); // folded over lines
    QCOMPARE(decodedSubject(header(message, "Subject")), subject);
    const QByteArray encodedBody = message.mid(message.indexOf("\n\n") + 2);
    // Of the three newlines, one ends the last line, one is the empty line after the body and one
    // is the sink's end of the dump.
    QCOMPARE(quotedPrintableText(encodedBody, "\n"), body + QStringLiteral("\n\n\n"));
}

// Each row must give its values in the order of the columns. The refusals end with quit, while the
// two rows where the server hangs up, by -q and -Q, end with the last command sent.
void TestSmtpSink::serverRefusesOrHangsUp_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    QTest::addColumn<SmtpResult::Outcome>("outcome");
    QTest::addColumn<QStringList>("commands"); // as the server saw them; {HELO} is our HELO line

    const QString hardFail = QStringLiteral("500 5.3.0 Error: command failed\r\n");
    const QString softFail = QStringLiteral("450 4.3.0 Error: command failed\r\n");
    const QString mail = QStringLiteral("mail from:<alice@example.org>");
    const QString rcpt = QStringLiteral("rcpt to:<bob@example.net>");

    using O = SmtpResult::Outcome;
    QTest::newRow("greeting refused") << QStringList{"-f", "CONNECT"} << improper("220", hardFail)
                                      << O::ImproperCode << QStringList{"quit"};
    QTest::newRow("HELO refused") << QStringList{"-f", "HELO"} << improper("250", hardFail)
                                  << O::ImproperCode << QStringList{"{HELO}", "quit"};
    QTest::newRow("sender refused for now") << QStringList{"-r", "MAIL"} << improper("250", softFail)
                                            << O::ImproperCode << QStringList{"{HELO}", mail, "quit"};
    QTest::newRow("recipient refused: no data follows")
        << QStringList{"-f", "RCPT"} << improper("250", hardFail) << O::ImproperCode << QStringList{"{HELO}", mail, rcpt, "quit"};
    QTest::newRow("data refused") << QStringList{"-f", "DATA"} << improper("354", hardFail)
                                  << O::ImproperCode << QStringList{"{HELO}", mail, rcpt, "data", "quit"};
    QTest::newRow("message refused") << QStringList{"-f", "."} << improper("250", hardFail)
                                     << O::ImproperCode << QStringList{"{HELO}", mail, rcpt, "data", ".", "quit"};
    QTest::newRow("hang-up at the recipient")
        << QStringList{"-q", "RCPT"}
        << QStringLiteral("The SMTP server closed the connection while the reply to rcpt to was awaited. Code should "
                          "have been: 250")
        << O::ClosedWithoutAnswer << QStringList{"{HELO}", mail, rcpt};
    QTest::newRow("closing down at data")
        << QStringList{"-Q", "DATA"} << improper("354", QStringLiteral("421 4.0.0 Server closing connection\r\n"))
        << O::ImproperCode << QStringList{"{HELO}", mail, rcpt, "data"};
}

void TestSmtpSink::serverRefusesOrHangsUp()
{
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    QFETCH(SmtpResult::Outcome, outcome);
    QFETCH(QStringList, commands);

    SmtpSink sink(options);
    QVERIFY2(sink.start(), qPrintable(sink.errorText()));
    Send send(sink.port(), {from, to, QStringLiteral("Test"), QStringLiteral("Hello")});
    QElapsedTimer clock;
    clock.start();
    QVERIFY(send.run());

    // Staying below the reply limit of 5000 ms shows that the result came from the server's reply
    // or hang-up and not from a timeout.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(send.results.size(), 1);
    QCOMPARE(send.results.first().outcome, outcome);
    QCOMPARE(sendMailWords(send.results.first()).message, message);
    QCOMPARE(send.progress.last(), 0);

    // The result can be there before the server has dealt with quit, so the command list is
    // compared only once the sink's session has ended.
    QTRY_VERIFY_WITH_TIMEOUT(sink.sessionEnded(), 5000);
    commands.replaceInStrings(QStringLiteral("{HELO}"), QStringLiteral("HELO ") + heloName);
    QCOMPARE(sink.commandsSeen(), commands);
    // Unless the data was sent, no message reached the server.
    if (!commands.contains(QStringLiteral("."))) {
        // A dump alone is no failure here; X-Mailer is a header of the mail itself, so finding it
        // would mean that message text got through.
        for (const QByteArray &dump : sink.dumps())
            QVERIFY2(!dump.contains("X-Mailer:"), dump.constData());
    }
}

void TestSmtpSink::severalRecipientsArrive()
{
    // One To field with three addresses: one rcpt to each, one message to
    // them all, and the To header lists them all.
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorText()));
    // Commas and a semicolon are mixed on purpose: both must part the addresses, and the To header
    // below has commas only.
    Send send(sink.port(), {from, QStringLiteral("b@y.org, c@z.org; d@w.org"), QStringLiteral("Test"),
                            QStringLiteral("Hello")});
    QVERIFY(send.run());
    QCOMPARE(send.results.size(), 1);
    QCOMPARE(sendMailWords(send.results.first()).message, QStringLiteral("Mail Sent"));
    const QList<QByteArray> dumps = sink.waitForDumps(1);
    QCOMPARE(dumps.size(), 1);
    QCOMPARE(header(parseDump(dumps.first()).message, "To"), QByteArray("b@y.org, c@z.org, d@w.org"));
    QTRY_VERIFY_WITH_TIMEOUT(sink.sessionEnded(), 5000);
    // The recipients are checked through the commands, since sinkHeaders holds one value for each
    // name and couldn't show all three.
    QCOMPARE(sink.commandsSeen(),
             (QStringList{QStringLiteral("HELO ") + heloName, "mail from:<alice@example.org>", "rcpt to:<b@y.org>",
                          "rcpt to:<c@z.org>", "rcpt to:<d@w.org>", "data", ".", "quit"}));
}

// Runs the tests with a QCoreApplication: the event loop is there for the waits, and no display is
// needed.
QTEST_GUILESS_MAIN(TestSmtpSink)
#include "tst_smtp_sink.moc"
