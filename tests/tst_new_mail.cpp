// What the watch calls new, and the words of its notification: only UIDLs
// never seen on the account checked, never a message without one, nor one
// that came into the list's bound because a newer one went; the first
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

// One check as a line of the table: "ann: a | b c" is a listed check of the
// account of user ann, a older than the bound, b and c listed ("-" a listed
// message without a UIDL). After the user: "cut" (the UIDL answer did not
// come to its end), "failed" (the check failed after listing), "unlisted"
// (the server refused UIDL).
MailboxList checkFrom(const QString &line, MailAccount *account)
{
    const qsizetype colon = line.indexOf(u':');
    const QStringList who = line.left(colon).split(u' ', Qt::SkipEmptyParts);
    const QStringList parts = line.mid(colon + 1).split(u'|');
    *account = MailAccount{QStringLiteral("pop.example.org"), 110, who.first()};
    MailboxList list;
    list.uidlsComplete = !who.contains(QStringLiteral("cut"));
    if (who.contains(QStringLiteral("failed")))
        list.check.outcome = Pop3Outcome::ConnectionClosed;
    if (who.contains(QStringLiteral("unlisted")))
        list.notListed = MailboxList::NotListed::NoUidl;
    list.olderUidls = parts.value(0).split(u' ', Qt::SkipEmptyParts);
    list.olderLeftOut = list.olderUidls.size();
    for (const QString &uidl : parts.value(1).split(u' ', Qt::SkipEmptyParts)) {
        ListedMessage listed = message(uidl == u"-" ? QString() : uidl, QStringLiteral("x@example.org"),
                                       QStringLiteral("s"));
        listed.number = list.olderLeftOut + list.messages.size() + 1;
        list.messages << listed;
    }
    list.check.messageCount = list.olderLeftOut + list.messages.size();
    return list;
}

} // namespace

class TestNewMail : public QObject
{
    Q_OBJECT

private slots:
    void newIsWhatTheLastCheckDidNotSee_data();
    void newIsWhatTheLastCheckDidNotSee();
    void newIsNeverSeenOnTheAccount_data();
    void newIsNeverSeenOnTheAccount();
    void accountOfTheFields_data();
    void accountOfTheFields();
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

void TestNewMail::newIsNeverSeenOnTheAccount_data()
{
    // A watch's checks one after another, and what each calls new.
    QTest::addColumn<QStringList>("checks");
    QTest::addColumn<QStringList>("fresh"); // per check, space-separated

    QTest::newRow("first look: nothing is new") << QStringList{"ann: | a b"} << QStringList{""};
    QTest::newRow("delivered after the first look")
        << QStringList{"ann: | a b", "ann: | a b c", "ann: | a b c"} << QStringList{"", "c", ""};
    // Two listed at most: c deleted by another client, and a, past the
    // bound until then, comes into the list.
    QTest::newRow("deleted elsewhere: the older one coming into the list is not new")
        << QStringList{"ann: a | b c", "ann: | a b"} << QStringList{"", ""};
    QTest::newRow("deleted elsewhere and delivered at once")
        << QStringList{"ann: a | b c", "ann: a | c d"} << QStringList{"", "d"};
    QTest::newRow("deleted elsewhere, several past the bound")
        << QStringList{"ann: a b c | d e", "ann: a b | c e", "ann: a | b c"} << QStringList{"", "", ""};
    QTest::newRow("another user: a first look, then its own new mail")
        << QStringList{"ann: | a b", "bob: | x y", "bob: | x y z"} << QStringList{"", "", "z"};
    QTest::newRow("back to a user seen before: only what it never showed")
        << QStringList{"ann: | a b", "bob: | x", "ann: | a b c", "bob: | x"} << QStringList{"", "", "c", ""};
    QTest::newRow("the same UIDL on two accounts is two messages")
        << QStringList{"ann: | a", "bob: | b", "bob: | b a"} << QStringList{"", "", "a"};
    QTest::newRow("seen stays seen when one answer leaves it out")
        << QStringList{"ann: | a b", "ann: | a", "ann: | a b"} << QStringList{"", "", ""};
    QTest::newRow("a failed check teaches nothing")
        << QStringList{"ann: | a", "ann failed: | a b", "ann: | a b"} << QStringList{"", "", "b"};
    QTest::newRow("a server refusing UIDL teaches nothing")
        << QStringList{"ann unlisted: | a", "ann: | a b", "ann: | a b c"} << QStringList{"", "", "c"};
    // Its UIDLs stopped before the list's: the next look would take all
    // of them for new.
    QTest::newRow("a first look whose UIDL answer was cut is none")
        << QStringList{"ann cut: a | - -", "ann: a | b c", "ann: a | b c d"} << QStringList{"", "", "d"};
    QTest::newRow("a cut UIDL answer on an account seen: what it gave")
        << QStringList{"ann: | a", "ann cut: | a b -"} << QStringList{"", "b"};
    QTest::newRow("first look at an empty mailbox, then mail")
        << QStringList{"ann cut: |", "ann: | a"} << QStringList{"", "a"};
    QTest::newRow("no UIDL is never new") << QStringList{"ann: | a", "ann: | a - b"} << QStringList{"", "b"};
}

void TestNewMail::newIsNeverSeenOnTheAccount()
{
    QFETCH(QStringList, checks);
    QFETCH(QStringList, fresh);
    SeenMail seen;
    QStringList found;
    for (const QString &check : checks) {
        MailAccount account;
        const MailboxList list = checkFrom(check, &account);
        found << uidlsIn(seen.look(account, list)).join(u' ');
    }
    QCOMPARE(found, fresh);

    // A new watch has seen nothing.
    seen.clear();
    MailAccount account;
    const MailboxList again = checkFrom(checks.last(), &account);
    QVERIFY(!seen.knows(account));
    QCOMPARE(seen.look(account, again).size(), 0);
}

void TestNewMail::accountOfTheFields_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("same"); // as pop.example.org, 110, ann

    QTest::newRow("the same fields") << "pop.example.org" << "110" << "ann" << true;
    QTest::newRow("the host in another case") << "POP.Example.ORG" << "110" << "ann" << true;
    QTest::newRow("blanks around the host") << " pop.example.org " << "110" << "ann" << true;
    QTest::newRow("the port in the server field") << "pop.example.org:110" << "995" << "ann" << true;
    QTest::newRow("the scheme's port") << "pop3://pop.example.org" << "2110" << "ann" << true;
    QTest::newRow("another port") << "pop.example.org" << "1110" << "ann" << false;
    QTest::newRow("another host") << "mail.example.org" << "110" << "ann" << false;
    QTest::newRow("another user") << "pop.example.org" << "110" << "bob" << false;
    // Servers may tell user names apart by case.
    QTest::newRow("the user in another case") << "pop.example.org" << "110" << "Ann" << false;
}

void TestNewMail::accountOfTheFields()
{
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(bool, same);
    Pop3Settings mine;
    mine.server = QStringLiteral("pop.example.org");
    mine.port = QStringLiteral("110");
    mine.user = QStringLiteral("ann");
    Pop3Settings theirs;
    theirs.server = server;
    theirs.port = port;
    theirs.user = user;
    // The password is no part of it.
    theirs.password = QStringLiteral("other");
    QCOMPARE(mailAccount(theirs) == mailAccount(mine), same);
    if (same)
        QCOMPARE(qHash(mailAccount(theirs)), qHash(mailAccount(mine)));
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
