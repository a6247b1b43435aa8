// What a mail reader makes of the composed message: Python's email package
// (an independent decoder) parses the message data as a server stores it
// and must give back the sender, recipient, subject and body as typed.

#include "RepeatedText.h"
#include "smtp/SmtpCompose.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Reads one message from standard input and prints what a reader shows.
const char *const readerScript = R"(
import email, json, sys
from email import policy
message = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)
body = message.get_body(preferencelist=('plain',))
print(json.dumps({
    'from': str(message['from']), 'to': str(message['to']), 'subject': str(message['subject']),
    'body': body.get_content().replace('\r\n', '\n'),
    'defects': [type(d).__name__ for d in message.defects + body.defects],
}))
)";

// The message data as the server keeps it: without the end-of-data line,
// and with the dot that stuffing added taken off again (RFC 5321 4.5.2).
QByteArray storedMessage(const ComposedMessage &m)
{
    QByteArray stored;
    // Every line ends in CR LF: split at the LF, each line keeps its CR.
    for (const QByteArray &line : m.messageData.chopped(3).split('\n')) {
        stored += line.startsWith('.') ? line.mid(1) : line;
        stored += '\n';
    }
    stored.chop(1); // the split's empty tail after the last CR LF
    return stored;
}

} // namespace

class TestComposeReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readerSeesWhatWasTyped_data();
    void readerSeesWhatWasTyped();

private:
    QString m_python;
};

void TestComposeReader::initTestCase()
{
    m_python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (m_python.isEmpty())
        QSKIP("python3 is not installed: no independent mail reader to check the composed messages with");
}

void TestComposeReader::readerSeesWhatWasTyped_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");

    QTest::newRow("subject that looks like an encoded word")
        << "=?UTF-8?B?SGVsbG8=?= is not Hello" << "plain body";
    QTest::newRow("encoded-word lookalike beside text beyond ascii")
        << QString::fromUtf8("Grüße =?ISO-8859-1?Q?=E9?= ☕") << "x";
    QTest::newRow("plain subject with = and ? apart") << "Is 1+1=2? Yes" << "x";
    QTest::newRow("text beyond ascii in subject and body")
        << QString::fromUtf8("Café ☕ 😀") << QString::fromUtf8("Grüße aus Köln\nZoë 日本語 😀\n");
    QTest::newRow("long folded subject") << QString::fromUtf8("Ünïcödé sübjéct wïth mäny wörds ").repeated(8)
                                         << "x";
    QTest::newRow("long ascii line") << "S" << repeatedTo(QStringLiteral("all work and no play "), 5000);
    QTest::newRow("long line beyond ascii") << "S" << repeatedTo(QString::fromUtf8("é日😀 ß "), 3000);
    QTest::newRow("leading dots, plain") << "S" << ".\n..\n.start\n. x\nend.";
    QTest::newRow("leading dots, beyond ascii") << "S" << QString::fromUtf8(".é\n.\n..ü\n");
    QTest::newRow("empty lines") << "S" << "\n\nmiddle\n\n\n";
    QTest::newRow("blanks at line ends, beyond ascii") << "S" << QString::fromUtf8("trailing  \nté\t\nend ");
    QTest::newRow("three- and four-byte characters only, one long line")
        << "S" << repeatedTo(QString::fromUtf8("日😀語"), 4000);
    QTest::newRow("every kind of line break, beyond ascii")
        << "S" << QString::fromUtf8("é\r\nb\nc\rd\n\r.e \r\r\n.\rf\t\n");
    QTest::newRow("characters straddling soft line breaks")
        << "S" << QString(74, QLatin1Char('x')) + QString::fromUtf8("😀") + QString(63, QLatin1Char('y'))
                      + QString::fromUtf8("😀é") + QString(70, QLatin1Char('z')) + QString::fromUtf8("日.")
                      + QString(74, QLatin1Char('w')) + QStringLiteral(".x");
    QTest::newRow("equals signs in a quoted-printable body") << "S" << QString::fromUtf8("a=b =3D ü=\n=");
}

void TestComposeReader::readerSeesWhatWasTyped()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    const ComposedMessage m = composeMessage("alice@x.example", "alice@x.example", "bob@y.example", subject,
                                             body, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone(3600)));

    QProcess python;
    python.start(m_python, {QStringLiteral("-c"), QString::fromLatin1(readerScript)});
    QVERIFY(python.waitForStarted(10000));
    python.write(storedMessage(m));
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(30000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    const QJsonObject seen = QJsonDocument::fromJson(python.readAllStandardOutput()).object();

    QCOMPARE(seen.value("from").toString(), QStringLiteral("alice@x.example"));
    QCOMPARE(seen.value("to").toString(), QStringLiteral("bob@y.example"));
    QCOMPARE(seen.value("subject").toString(), subject);
    // The body as typed, each line break as one; the composer ends it with
    // a line break and one empty line.
    QString typed = body;
    typed.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QCOMPARE(seen.value("body").toString(), typed + QStringLiteral("\n\n"));
    QCOMPARE(seen.value("defects").toArray(), QJsonArray());
}

QTEST_GUILESS_MAIN(TestComposeReader)
#include "tst_compose_reader.moc"
