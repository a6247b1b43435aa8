// What the watch calls new, and the words of its notification: only UIDLs
// the last check did not see, never a message without one; the first
// senders and subjects, and how many more; a sender's markup kept as text.

#include "NewMail.h"

#include <QtTest>

namespace {

ListedMessage message(const QString &uidl, const QString &from, const QString &subject)
{
    ListedMessage listed;
    listed.setUidl(uidl);
    // As the server sends it; the notice reads it as the window does.
    listed.setHeader("From: " + from.toUtf8() + "\r\nSubject: " + subject.toUtf8() + "\r\n");
    return listed;
}

QStringList uidlsIn(const QList<ListedMessage> &messages)
{
    QStringList out;
    for (const ListedMessage &listed : messages)
        out << listed.uidl();
    return out;
}

} // namespace

class TestNewMail : public QObject
{
    Q_OBJECT

private slots:
    void newIsWhatTheLastCheckDidNotSee_data();
    void newIsWhatTheLastCheckDidNotSee();
    void notice_data();
    void notice();
    void markupFromASenderStaysText();
};

void TestNewMail::newIsWhatTheLastCheckDidNotSee_data()
{
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<QStringList>("now");
    QTest::addColumn<QStringList>("fresh");
    QTest::newRow("nothing changed") << QStringList{"a", "b"} << QStringList{"a", "b"} << QStringList{};
    QTest::newRow("one delivered") << QStringList{"a", "b"} << QStringList{"a", "b", "c"} << QStringList{"c"};
    QTest::newRow("one gone, one come") << QStringList{"a", "b"} << QStringList{"b", "c"} << QStringList{"c"};
    QTest::newRow("in the server's order") << QStringList{"b"} << QStringList{"z", "b", "a"}
                                           << QStringList{"z", "a"};
    // Without a UIDL a message cannot be told from one seen before.
    QTest::newRow("no UIDL is never new") << QStringList{"a"} << QStringList{"a", ""} << QStringList{};
}

void TestNewMail::newIsWhatTheLastCheckDidNotSee()
{
    QFETCH(QStringList, known);
    QFETCH(QStringList, now);
    QList<ListedMessage> messages;
    for (const QString &uidl : now)
        messages << message(uidl, QStringLiteral("x@example.org"), QStringLiteral("s"));
    const QSet<QString> knownSet(known.begin(), known.end());
    QTEST(uidlsIn(newMessages(knownSet, messages)), "fresh");
}

void TestNewMail::notice_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    // Escaped for a service that reads markup: the angle brackets of the
    // addresses show as written.
    QTest::newRow("one") << 1 << "1 new message" << "Ann 1 &lt;a1@example.org&gt;: Lunch 1";
    QTest::newRow("three, all shown") << 3 << "3 new messages"
                                      << "Ann 1 &lt;a1@example.org&gt;: Lunch 1\nAnn 2 &lt;a2@example.org&gt;: Lunch 2\n"
                                         "Ann 3 &lt;a3@example.org&gt;: Lunch 3";
    QTest::newRow("five: the first three and how many more")
        << 5 << "5 new messages"
        << "Ann 1 &lt;a1@example.org&gt;: Lunch 1\nAnn 2 &lt;a2@example.org&gt;: Lunch 2\n"
           "Ann 3 &lt;a3@example.org&gt;: Lunch 3\nand 2 more";
}

void TestNewMail::notice()
{
    QFETCH(int, count);
    QList<ListedMessage> fresh;
    for (int i = 1; i <= count; ++i)
        fresh << message(QString::number(i), QStringLiteral("Ann %1 <a%1@example.org>").arg(i),
                         QStringLiteral("Lunch %1").arg(i));
    const NewMailNotice notice = newMailNotice(fresh);
    QTEST(notice.summary, "summary");
    QTEST(notice.body, "body");
}

void TestNewMail::markupFromASenderStaysText()
{
    // Some services read the body as markup: a link or an image that loads
    // from the sender's server would tell them the mail was seen.
    const NewMailNotice notice = newMailNotice(
        {message(QStringLiteral("u"), QStringLiteral("x@example.org"), QStringLiteral("<img src=\"http://t.example/p\"> & <a href=\"x\">y</a>"))});
    QCOMPARE(notice.body, QStringLiteral("x@example.org: &lt;img src=&quot;http://t.example/p&quot;&gt; &amp; "
                                         "&lt;a href=&quot;x&quot;&gt;y&lt;/a&gt;"));
}

QTEST_GUILESS_MAIN(TestNewMail)
#include "tst_new_mail.moc"
