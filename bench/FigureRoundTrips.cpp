// The mail jobs on a network that is not loopback: a relay holds every byte
// 25 ms each way (a 50 ms round trip, a provider in the same country), and
// tavrin-mail and curl each run as a whole process through it against the
// same server in the same run, taking turns. The relay counts the round
// trips each client used: its flights that the server answered.
//
// A send with STARTTLS and a login into Dovecot's submission service, and
// a POP3 check plain (USER, PASS, STAT, QUIT) and over STLS. Both programs
// trust the test CA through the system's store (bench/run runs the bench in
// a private copy of it).

#include "Figures.h"
#include "Stats.h"
#include "WholeProcess.h"

#include "DelayingProxy.h"
#include "DovecotServer.h"
#include "SecureMailServer.h"
#include "SmtpSink.h"
#include "SystemTrustStore.h"
#include "TestCertificates.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;

namespace {

// The delay in one direction, so a round trip costs twice this, 50 ms. The titles of the rows name
// the 50 ms as text and have to be changed along with it.
constexpr auto kOneWay = 25ms;

// Used for both clients, as options and in curl's ready-made message, so that the two send the
// same envelope.
const QString kFrom = QStringLiteral("bench@example.test");
const QString kTo = QStringLiteral("reader@example.test");

// The result of one client run. roundTrips stays 0 and why holds the reason unless ok is true.
struct Run
{
    bool ok = false;
    double seconds = 0;
    int roundTrips = 0;
    QString why;
};

// Runs a client process to its end through the relay; its wall time and
// the round trips of its one connection.
Run runThrough(ProxyThread &relay, const QString &program, const QStringList &arguments, const QByteArray &input,
               const std::function<bool(const QByteArray &out)> &succeeded)
{
    Run run;
    // The relay is shared by all runs of a figure. Dropping the old conversations here is what
    // lets the code below expect exactly one.
    relay.proxy().clear();
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    process.write(input);
    // Sends end of input after the buffered bytes, which a client reading its message from
    // standard input needs in order to go on. Clients with no input see the end at once.
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(30000);
    // Taken as soon as the wait ends, before a stuck process is killed and its output is read.
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    const QByteArray out = process.readAllStandardOutput();
    const QString name = QFileInfo(program).fileName();
    // Tested in this order because a process that did not finish has no exit status to judge, and
    // one that crashed has no useful exit code.
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        run.why = QStringLiteral("%1 exit %2: %3")
                      .arg(name)
                      .arg(finished ? process.exitCode() : -1)
                      .arg(QString::fromLocal8Bit(process.readAllStandardError().trimmed().left(200)).simplified());
        return run;
    }
    // An exit code of 0 is not enough for every client. This lets the caller also ask for the
    // expected words in the output, so a run that did no work does not enter the figures.
    if (!succeeded(out)) {
        run.why = QStringLiteral("%1 said: %2").arg(name, QString::fromUtf8(out.trimmed().left(200)));
        return run;
    }
    const QList<DelayingProxy::Conversation> conversations = relay.proxy().conversations();
    // Only the first conversation is counted below. A client that connected twice would look
    // better than it is, and one that bypassed the relay would have no conversation at all.
    if (conversations.size() != 1) {
        run.why = QStringLiteral("%1 made %2 connections").arg(name).arg(conversations.size());
        return run;
    }
    run.roundTrips = DelayingProxy::roundTrips(conversations.first());
    // Set last, after the exit, the output and the connection have all passed.
    run.ok = true;
    return run;
}

// One side of a comparison. The first five fields say how to run it and are set by the caller;
// times and trips start empty and get one entry for each successful run in measure().
struct Client
{
    QString label; // "tavrin-mail", "curl"
    QString program;
    QStringList arguments;
    QByteArray input;
    // Judges the standard output. The curl clients below pass one that accepts anything, which
    // leaves the verdict to curl's exit code.
    std::function<bool(const QByteArray &)> succeeded;
    std::vector<double> times = {};
    // Whole numbers kept as doubles; tripsText() turns them back into integers for display.
    std::vector<double> trips = {};
};

// Both clients, taking turns (the first changing each run): the error of
// the first failed run, or nothing.
QString measure(ProxyThread &relay, Client &a, Client &b, int runs)
{
    // Pointers, so that the results are added to the caller's own clients and not to copies.
    Client *clients[] = {&a, &b};
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            // Round 0 runs a then b, round 1 runs b then a. A drift in the machine's speed or warm
            // caches therefore falls on both alike.
            Client &client = *clients[(i + k) % 2];
            const Run run = runThrough(relay, client.program, client.arguments, client.input, client.succeeded);
            // Ends the measurement with the clients partly filled. The callers then return an
            // error row and do not read those results.
            if (!run.ok)
                return run.why;
            client.times.push_back(run.seconds);
            client.trips.push_back(run.roundTrips);
        }
    }
    return {};
}

QString tripsText(const std::vector<double> &trips)
{
    // The list must not be empty, since the iterators found are read on the next line. That holds
    // after a measure() without error and with at least one run.
    const auto [low, high] = std::minmax_element(trips.begin(), trips.end());
    // A single number when all runs agree, such as "6", and a range such as "6 to 7" when they do
    // not.
    return *low == *high ? QString::number(int(*low)) : QStringLiteral("%1 to %2").arg(int(*low)).arg(int(*high));
}

QString secondsText(const Spread &spread)
{
    return QStringLiteral("%1 [%2 .. %3]").arg(ms(spread.median), ms(spread.min), ms(spread.max));
}

// Turns the results of both clients into a row. floor is only printed, as the round trips the
// protocol needs at least; the verdict rests on goalRatio alone.
FigureRow rowFor(const QString &figure, const Client &tavrin, const Client &curl, const QString &floor,
                 double goalRatio)
{
    const Spread t = Spread::of(tavrin.times), c = Spread::of(curl.times);
    // The exact comparison works because callers pass the literal 1.0. Any other ratio is written
    // out, so 0.75 becomes "<= 0.75x curl".
    const QString goal = goalRatio == 1.0 ? QStringLiteral("<= curl") : QStringLiteral("<= %1x curl").arg(goalRatio);
    // The goal is relative to curl in the same measurement, not a fixed time. With a ratio of 0.75
    // and a curl median of 400 ms, tavrin-mail passes at 300 ms or less.
    return {figure,
            QStringLiteral("tavrin-mail %1; %2 round trips").arg(secondsText(t), tripsText(tavrin.trips)),
            QStringLiteral("curl %1; %2 round trips; the protocol's floor %3")
                .arg(secondsText(c), tripsText(curl.trips), floor),
            QStringLiteral("%1 of curl").arg(ratioText(t.median / c.median)), goal,
            FigureRow::judge(t.median <= goalRatio * c.median)};
}

} // namespace

// Sets up the chain client, relay, Dovecot's submission, sink, from its far end to the near one,
// because each part needs the port of the one behind it. Then it measures both clients and makes
// sure that the mails came out at the end of the chain.
QList<FigureRow> figureDelayedSend(const BenchOptions &options)
{
    const QString name = QStringLiteral("Send with STARTTLS and a login into Dovecot's submission, 50 ms round "
                                        "trip, whole process");
    if (!QFileInfo(options.tavrinMail).isExecutable())
        return {FigureRow::error(name, QStringLiteral("tavrin-mail is missing at ") + options.tavrinMail)};
    TestCertificates certificates;
    if (!certificates.make())
        return {FigureRow::error(name, QStringLiteral("no test certificates: ") + certificates.why())};
    // Has to precede the first run: neither client is given a CA file, so both can verify the
    // server only through the store.
    if (const QString why = installIntoSystemStore(certificates.caFile()); !why.isEmpty())
        return {FigureRow::error(name, why)};
    SmtpSink sink;
    if (!sink.start())
        return {FigureRow::error(name, QStringLiteral("smtp-sink did not start: ") + sink.errorText())};
    // Declared after the sink and before the relay. Destruction runs the other way, so the relay
    // goes first and the sink last.
    SecureMailServer server(certificates, TestCertificates::Good);
    if (!server.start(sink.port()))
        return {FigureRow::error(name, QStringLiteral("Dovecot did not start: ") + server.why())};
    // QHostAddress reads only numeric addresses, so host() has to be one and not a name to look
    // up.
    ProxyThread relay(QHostAddress(SecureMailServer::host()), server.submissionPort(), kOneWay);
    if (!relay.start())
        return {FigureRow::error(name, QStringLiteral("the relay cannot listen"))};

    QTemporaryDir dir;
    const QString passwordFile = dir.filePath(QStringLiteral("password"));
    const QString netrcFile = dir.filePath(QStringLiteral("netrc"));
    const QString messageFile = dir.filePath(QStringLiteral("message"));
    // The same two lines as in curl's message file, there with headers and CRLF. The two clients
    // have to deliver the same content for their times to be comparable.
    const QByteArray body = "One line of text.\nAnd a second one.\n";
    // Three files for two clients: the password for tavrin-mail, the netrc and the message for
    // curl. The chain of conditions stops at the first file that cannot be written.
    if (!writeOwnerOnlyFile(passwordFile, SecureMailServer::password().toUtf8() + '\n')
        || !writeOwnerOnlyFile(netrcFile, QStringLiteral("machine %1 login %2 password %3\n")
                                        .arg(SecureMailServer::host(), SecureMailServer::user(), SecureMailServer::password())
                                        .toUtf8())
        || !writeOwnerOnlyFile(messageFile, "From: " + kFrom.toUtf8() + "\r\nTo: " + kTo.toUtf8()
                                          + "\r\nSubject: Far\r\n\r\nOne line of text.\r\nAnd a second one.\r\n"))
        return {FigureRow::error(name, QStringLiteral("no temporary files"))};

    // The relay's port, not the server's. With the server's own port the run would skip the delay
    // and fail for having made no connection through the relay.
    const QString hostPort = SecureMailServer::host() + QLatin1Char(':') + QString::number(relay.port());
    Client tavrin{QStringLiteral("tavrin-mail"),
                  options.tavrinMail,
                  {"send", "--server", hostPort, "--security", "starttls", "--user", SecureMailServer::user(),
                   "--password-file", passwordFile, "--from", kFrom, "--to", kTo, "--subject", "Far"},
                  body,
                  [](const QByteArray &out) { return out.trimmed() == "Mail Sent"; }};
    // --ssl-reqd makes curl give up if TLS cannot be had, so it cannot win time by staying in
    // clear. It takes the login from the netrc entry whose machine equals the host in the URL.
    Client curl{QStringLiteral("curl"),
                QStringLiteral("curl"),
                {"-s", "-S", "--ssl-reqd", QStringLiteral("smtp://") + hostPort, "--netrc-file", netrcFile,
                 "--mail-from", kFrom, "--mail-rcpt", kTo, "-T", messageFile},
                {},
                [](const QByteArray &) { return true; }};
    const int runs = options.repeats(15, 2);
    if (const QString why = measure(relay, tavrin, curl, runs); !why.isEmpty())
        return {FigureRow::error(name, why)};
    // Every send arrived.
    if (const int arrived = int(sink.waitForDumps(2 * runs, 10000).size()); arrived != 2 * runs)
        return {FigureRow::error(name, QStringLiteral("%1 of %2 mails arrived").arg(arrived).arg(2 * runs))};
    // EHLO, STARTTLS, the TLS 1.3 handshake, EHLO, then AUTH PLAIN with its
    // initial response pipelined with the envelope (RFC 4954 4 allows it),
    // and the message with QUIT (RFC 2920 3.1).
    return {rowFor(QStringLiteral("%1 (%2 runs each)").arg(name).arg(runs), tavrin, curl, QStringLiteral("6"), 0.75)};
}

// Two comparisons, each in a block with its own server and relay, so those of the first are gone
// before the second starts. A failure in either returns its error row alone, without a row
// gathered before it.
QList<FigureRow> figureDelayedCheck(const BenchOptions &options)
{
    const QString name = QStringLiteral("POP3 check, 50 ms round trip, whole process");
    if (!QFileInfo(options.tavrinMail).isExecutable())
        return {FigureRow::error(name, QStringLiteral("tavrin-mail is missing at ") + options.tavrinMail)};
    const int runs = options.repeats(15, 2);
    // Shared by both parts, as each test mailbox is expected to hold three messages. It needs no
    // captures and reads only the start of the line, so the size that follows may vary.
    const auto threeMessages = [](const QByteArray &out) { return out.startsWith("3 messages, "); };
    QList<FigureRow> rows;

    // Plain: Dovecot as the check suite runs it, logins allowed in clear.
    {
        DovecotServer dovecot;
        if (!dovecot.start())
            return {FigureRow::error(name, QStringLiteral("Dovecot did not start: ") + dovecot.why())};
        // Placed after dovecot so that it is destroyed first, while the server it forwards to
        // still exists.
        ProxyThread relay(QHostAddress::LocalHost, dovecot.port(), kOneWay);
        if (!relay.start())
            return {FigureRow::error(name, QStringLiteral("the relay cannot listen"))};
        QTemporaryDir dir;
        const QString passwordFile = dir.filePath(QStringLiteral("password"));
        const QString netrcFile = dir.filePath(QStringLiteral("netrc"));
        // The machine in the netrc has to match the host in curl's URL, and the login has to be
        // the user given to tavrin-mail. Otherwise the two would not open the same mailbox.
        if (!writeOwnerOnlyFile(passwordFile, DovecotServer::password().toUtf8() + '\n')
            || !writeOwnerOnlyFile(netrcFile,
                             QStringLiteral("machine 127.0.0.1 login three password %1\n").arg(DovecotServer::password()).toUtf8()))
            return {FigureRow::error(name, QStringLiteral("no temporary files"))};
        // The relay's port as text, for tavrin-mail's option and for curl's URL alike.
        const QString port = QString::number(relay.port());
        Client tavrin{QStringLiteral("tavrin-mail"),
                      options.tavrinMail,
                      {"check", "--server", "127.0.0.1", "--port", port, "--security", "none", "--user", "three",
                       "--password-file", passwordFile},
                      {},
                      threeMessages};
        // -X STAT replaces the listing curl would ask for by default, and -I tells it that no body
        // follows. STAT answers with a single line, so waiting for more would spoil the
        // comparison.
        Client curl{QStringLiteral("curl"),
                    QStringLiteral("curl"),
                    {"-s", "-S", "--netrc-file", netrcFile, QStringLiteral("pop3://127.0.0.1:%1/").arg(port), "-X",
                     "STAT", "-I"},
                    {},
                    [](const QByteArray &) { return true; }};
        // Names the part as well as the figure, so an error while measuring shows whether the
        // plain or the STLS runs failed.
        const QString figure = QStringLiteral("%1, plain (%2 runs each)").arg(name).arg(runs);
        if (const QString why = measure(relay, tavrin, curl, runs); !why.isEmpty())
            return {FigureRow::error(figure, why)};
        // CAPA, then USER, PASS, STAT and QUIT as one group (RFC 2449 6.6).
        rows << rowFor(figure, tavrin, curl, QStringLiteral("2"), 1.0);
    }

    // STLS on the plain port of the secure Dovecot, which takes logins only
    // over TLS.
    {
        TestCertificates certificates;
        if (!certificates.make())
            return {FigureRow::error(name, QStringLiteral("no test certificates: ") + certificates.why())};
        // Both clients trust the server through the store here as well, so the CA of this block's
        // fresh certificates has to be in it before they start.
        if (const QString why = installIntoSystemStore(certificates.caFile()); !why.isEmpty())
            return {FigureRow::error(name, why)};
        // Only there because the secure server wants an SMTP port at its start; no mail is sent in
        // this part.
        SmtpSink sink;
        if (!sink.start())
            return {FigureRow::error(name, QStringLiteral("smtp-sink did not start: ") + sink.errorText())};
        SecureMailServer server(certificates, TestCertificates::Good);
        if (!server.start(sink.port()))
            return {FigureRow::error(name, QStringLiteral("Dovecot did not start: ") + server.why())};
        // The plain POP3 port, not the one for implicit TLS: the connection has to begin in clear
        // for STLS to take place, and its extra round trips are what this part measures.
        ProxyThread relay(QHostAddress(SecureMailServer::host()), server.pop3Port(), kOneWay);
        if (!relay.start())
            return {FigureRow::error(name, QStringLiteral("the relay cannot listen"))};
        QTemporaryDir dir;
        const QString passwordFile = dir.filePath(QStringLiteral("password"));
        const QString netrcFile = dir.filePath(QStringLiteral("netrc"));
        // Same pair of files as in the plain part, but with the host, user and password of the
        // secure server.
        if (!writeOwnerOnlyFile(passwordFile, SecureMailServer::password().toUtf8() + '\n')
            || !writeOwnerOnlyFile(netrcFile, QStringLiteral("machine %1 login %2 password %3\n")
                                            .arg(SecureMailServer::host(), SecureMailServer::user(),
                                                 SecureMailServer::password())
                                            .toUtf8()))
            return {FigureRow::error(name, QStringLiteral("no temporary files"))};
        const QString port = QString::number(relay.port());
        // "starttls" is the option's word for the upgrade in POP3 too, where the command itself is
        // STLS.
        Client tavrin{QStringLiteral("tavrin-mail"),
                      options.tavrinMail,
                      {"check", "--server", SecureMailServer::host(), "--port", port, "--security", "starttls", "--user",
                       SecureMailServer::user(), "--password-file", passwordFile},
                      {},
                      threeMessages};
        // The same STAT request as in the plain part, with TLS made a condition. If the upgrade
        // failed, curl would end with an error and not log in over the clear connection.
        Client curl{QStringLiteral("curl"),
                    QStringLiteral("curl"),
                    {"-s", "-S", "--ssl-reqd", "--netrc-file", netrcFile,
                     QStringLiteral("pop3://%1:%2/").arg(SecureMailServer::host(), port), "-X", "STAT", "-I"},
                    {},
                    [](const QByteArray &) { return true; }};
        const QString figure = QStringLiteral("%1, STLS (%2 runs each)").arg(name).arg(runs);
        // The floor in the row below is 5 round trips, against 2 for the plain check. At 50 ms
        // each that is 250 ms of waiting instead of 100 ms, before any work by either program.
        if (const QString why = measure(relay, tavrin, curl, runs); !why.isEmpty())
            return {FigureRow::error(figure, why)};
        // CAPA, STLS, the handshake, CAPA again (RFC 2595 4: what was
        // learned before is forgotten), then the rest as one group.
        rows << rowFor(figure, tavrin, curl, QStringLiteral("5"), 1.0);
    }
    // Reached only when both parts succeeded, so it holds the plain row first and the STLS row
    // second.
    return rows;
}
