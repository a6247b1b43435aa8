// The mailbox's list as `tavrin-mail list` reads it from Dovecot: 1,000
// waiting messages through the bench's relay (25 ms each way, so a 50 ms
// round trip), where one TOP per round trip would take at least 50 s, and
// the memory 10,000 messages cost on loopback beside a check of the same
// mailbox, measured by /usr/bin/time.

#include "Figures.h"
#include "Stats.h"
#include "WholeProcess.h"

#include "DelayingProxy.h"
#include "DovecotFiles.h"
#include "DovecotServer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The user whose Maildir starts empty.
const QString kUser = QStringLiteral("empty");

// Fills the user's Maildir with count messages, each with an ordinary
// header block; the header bytes in all.
qint64 fillMailbox(const DovecotServer &dovecot, int count)
{
    // The mailUid and mailGid in here are the owner that every file written below is handed to.
    const DovecotFiles::Users users = DovecotFiles::users();
    qint64 headerBytes = 0;
    for (int i = 0; i < count; ++i) {
        // The first arg replaces every %1 and the second fills %2 with the minute, zero-padded to
        // two digits. For i = 61 the sender is sender61, the Message-ID starts with 61 and the
        // time reads 12:01:00. The text ends in an empty line, so whatever is appended to it is
        // body.
        const QByteArray header =
            QStringLiteral("From: Sender %1 <sender%1@example.org>\nTo: empty@example.test\n"
                           "Subject: Report number %1 on the state of things\n"
                           "Date: Wed, 16 Dec 2026 12:%2:00 +0000\nMessage-ID: <%1.bench@example.org>\n"
                           "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n\n")
                .arg(i)
                .arg(i % 60, 2, 10, QLatin1Char('0'))
                .toUtf8();
        // The index is part of the file name, so no message of one fill overwrites another.
        const QString path = dovecot.maildir(kUser) + QStringLiteral("/new/1765700000.M%1P1.bench").arg(i);
        QFile mail(path);
        if (!mail.open(QIODevice::WriteOnly) || mail.write(header + "Hello.\n") < 0)
            return -1;
        // Closing flushes what QFile still buffers, so the file is complete before it changes
        // hands.
        mail.close();
        // The bench creates the file under its own user, and giving it to another one needs the
        // privilege to do so. A refusal ends the whole fill with -1, which both callers test as a
        // negative result.
        if (::chown(QFile::encodeName(path).constData(), users.mailUid, users.mailGid) != 0)
            return -1;
        // Only the header is added up, not the "Hello.\n" after it, because the memory figure
        // below is judged against headers alone.
        headerBytes += header.size();
    }
    return headerBytes;
}

} // namespace

// Builds up to two rows. A failure in the first part returns a single error row and skips the
// second part, while a failure in the second part is appended to the row already earned. Each part
// starts its own Dovecot inside its own block, so the first server and the relay are gone before
// the second begins.
QList<FigureRow> figureMailboxList(const BenchOptions &options)
{
    const QString name = QStringLiteral("tavrin-mail list from Dovecot");
    if (!QFileInfo(options.tavrinMail).isExecutable())
        return {FigureRow::error(name, QStringLiteral("tavrin-mail is missing at ") + options.tavrinMail)};
    QTemporaryDir dir;
    const QString passwordFile = dir.filePath(QStringLiteral("password"));
    if (!writeOwnerOnlyFile(passwordFile, DovecotServer::password().toUtf8() + '\n'))
        return {FigureRow::error(name, QStringLiteral("no temporary file"))};
    // The port is a parameter because the first part connects to the relay and the second straight
    // to Dovecot. The lambda holds passwordFile by reference, and the file lives as long as dir
    // does, to the end of this function.
    const auto arguments = [&](const QString &command, quint16 port) {
        return QStringList{command,  "--server", "127.0.0.1",  "--port",          QString::number(port),
                           "--security", "none", "--user", kUser, "--password-file", passwordFile};
    };
    QList<FigureRow> rows;

    // 1,000 messages through the relay.
    {
        DovecotServer dovecot;
        if (!dovecot.start())
            return {FigureRow::error(name, QStringLiteral("Dovecot did not start: ") + dovecot.why())};
        if (fillMailbox(dovecot, 1000) < 0)
            return {FigureRow::error(name, QStringLiteral("cannot fill the Maildir"))};
        // Declared after dovecot and so destroyed before it: the relay does not outlive the server
        // it forwards to.
        ProxyThread relay(QHostAddress::LocalHost, dovecot.port(), 25ms);
        if (!relay.start())
            return {FigureRow::error(name, QStringLiteral("the relay cannot listen"))};
        const int runs = options.repeats(7, 2);
        std::vector<double> times, trips;
        for (int i = 0; i < runs; ++i) {
            // Forgets the conversations of the previous run. Without this the test for exactly one
            // connection would fail from the second run on.
            relay.proxy().clear();
            const WholeProcessRun run = runWholeProcess(options.tavrinMail, arguments(QStringLiteral("list"), relay.port()));
            if (!run.ok)
                return {FigureRow::error(name, run.why)};
            // One line a message.
            if (run.out.count("Report number") != 1000)
                return {FigureRow::error(name, QStringLiteral("said: ") + QString::fromUtf8(run.out.left(200)))};
            const QList<DelayingProxy::Conversation> conversations = relay.proxy().conversations();
            // The round trips are counted on one conversation only, so a run that opened a second
            // connection would be reported with too few.
            if (conversations.size() != 1)
                return {FigureRow::error(name, QStringLiteral("%1 connections").arg(conversations.size()))};
            times.push_back(run.seconds);
            // Both vectors grow together, one entry a run, and only after the run has passed all
            // its checks.
            trips.push_back(DelayingProxy::roundTrips(conversations.first()));
        }
        // The median stands for all runs, so one slow run does not decide the verdict. A median of
        // 1.5 s would print as 0.030x of the 50 s and pass the 2 s goal.
        const Spread t = Spread::of(times);
        rows.append({QStringLiteral("%1: 1,000 messages through a 50 ms round trip, PIPELINING offered (%2 runs)")
                         .arg(name)
                         .arg(runs),
                     QStringLiteral("%1 s; %2 round trips").arg(t.median, 0, 'f', 2).arg(Spread::of(trips).median),
                     QStringLiteral("one TOP per round trip: at least 1,000 x 50 ms = 50 s"),
                     QStringLiteral("%1x of that").arg(t.median / 50.0, 0, 'f', 3), QStringLiteral("<= 2 s"),
                     FigureRow::judge(t.median <= 2.0)});
    }

    // 10,000 messages on loopback: the memory the list costs beyond a
    // check of the same mailbox.
    {
        DovecotServer dovecot;
        if (!dovecot.start())
            return rows << FigureRow::error(name, QStringLiteral("Dovecot did not start: ") + dovecot.why());
        // Kept this time, not just tested for failure: it is the yardstick for the memory below.
        const qint64 headerBytes = fillMailbox(dovecot, 10000);
        if (headerBytes < 0)
            return rows << FigureRow::error(name, QStringLiteral("cannot fill the Maildir"));
        // One run each of check and list, with no relay between. The check makes the same kind of
        // process log in to the same mailbox, so its peak is what the program needs before any
        // list is held.
        const WholeProcessRun check = runWholeProcess(options.tavrinMail, arguments(QStringLiteral("check"), dovecot.port()));
        const WholeProcessRun list = runWholeProcess(options.tavrinMail, arguments(QStringLiteral("list"), dovecot.port()));
        // If both failed, the check's reason is the one reported.
        if (!check.ok || !list.ok)
            return rows << FigureRow::error(name, check.ok ? list.why : check.why);
        const double headers = double(headerBytes) / (1024.0 * 1024.0);
        // With made-up peaks of 20 MiB for the list and 14 MiB for the check, the cost is 6 MiB.
        // Headers of 3 MiB would then give 2.00x, which still passes because the goal includes its
        // limit.
        const double cost = list.peakMegabytes - check.peakMegabytes;
        rows.append({QStringLiteral("%1: 10,000 messages on loopback, memory beyond a check's").arg(name),
                     QStringLiteral("%1 MiB more (list %2 MiB, %3 s; check %4 MiB)")
                         .arg(cost, 0, 'f', 1)
                         .arg(list.peakMegabytes, 0, 'f', 1)
                         .arg(list.seconds, 0, 'f', 2)
                         .arg(check.peakMegabytes, 0, 'f', 1),
                     QStringLiteral("headers %1 MiB").arg(headers, 0, 'f', 1),
                     QStringLiteral("%1x the headers").arg(cost / headers, 0, 'f', 2),
                     QStringLiteral("<= 2x the headers"), FigureRow::judge(cost <= 2 * headers)});
    }
    return rows;
}
