#pragma once

// The mailbox's list, read without touching the mailbox: a job on a POP3
// connection (Pop3Connection.h). Once logged in (RFC 1939 5, 7, RFC 2449):
//
//   STAT           +OK count size (as the check reads it: pop3StatisticsRead)
//   CAPA           +OK, capability lines, "."  (-ERR: an older server)
//   UIDL           +OK, "msg uid" lines, "."   (-ERR: no list, count and size only)
//   LIST           +OK, "msg octets" lines, "."
//   TOP msg 0      +OK, the header's lines, "."  one for each listed message
//                  (-ERR for the first: no list, count and size only)
//   QUIT
//
// Never RETR, never DELE: the messages stay where and as they are. Where
// CAPA offers PIPELINING (RFC 2449 6.6), UIDL, LIST and every TOP go out in
// one write and the answers are read in order; otherwise one at a time.
//
// Everything a server sends here is bounded (MailboxListLimits): the
// messages listed (the newest, the last numbers), the header bytes kept per
// message, the bytes read for the whole list, the time for each answer (the
// connection's). What a bound leaves out is counted in the result, never
// dropped unsaid. Past the bound on the whole list the connection is
// abandoned without QUIT, as the answers still on their way can no longer
// be followed; nothing is deleted without QUIT (RFC 1939 6).
//
// What goes out next is pure (pop3ListStart, pop3ListMove), tested as a
// table; the job collects the lines of the answers into the list. It speaks
// through the check's signals (log lines, progress) and one listFinished()
// with typed facts, which comes right after finished().

#include "pop3/MailboxList.h"
#include "pop3/Pop3CheckJob.h"
#include "pop3/Pop3Listing.h"

// What the list knows between its answers.
struct Pop3ListKnown
{
    qint64 count = 0;       // STAT's
    qint64 firstListed = 1; // the oldest listed message: the newest maxMessages are
    bool pipelined = false; // its CAPA offered PIPELINING
    MailboxList::NotListed notListed = MailboxList::NotListed::No;
    QString notListedReply = {}; // the server's line
};

struct Pop3ListMove
{
    // In one write; QUIT alone, once the list is read.
    QList<Pop3Command> send = {};
    QStringList log = {}; // the status log's lines of this move, in order
    Pop3ListKnown known = {};
    // Neither +OK nor -ERR: the end at once, without QUIT (serverLine).
    bool unexpected = false;
    QString serverLine = {};
};

// Logged in: STAT alone, as the list's commands follow it, not QUIT.
QList<Pop3Command> pop3ListLoggedIn();
// STAT read count messages: CAPA, or QUIT when there is nothing to list.
Pop3ListMove pop3ListStart(qint64 count, const MailboxListLimits &limits);
// One answer is whole: refused (or unexpected) at its status line, or +OK
// up to its "." (CAPA's lines in reply.list). last: no other answer of its
// write is awaited, so what goes next is decided now.
Pop3ListMove pop3ListMove(const Pop3ListKnown &known, const Pop3Command &answered, const Pop3Reply &reply,
                          bool last);

class Pop3ListJob : public QObject
{
    Q_OBJECT

public:
    explicit Pop3ListJob(const Pop3Settings &settings, const MailboxListLimits &limits = {},
                         QObject *parent = nullptr);

    void setLogSocketStatus(bool on) { m_connection.setLogSocketStatus(on); }
    bool logSocketStatus() const { return m_connection.logSocketStatus(); }
    // Once only; everything after comes as signals from the event loop.
    void start() { m_connection.start(); }
    bool running() const { return m_connection.running(); }

signals:
    // As the check's (Pop3CheckJob.h).
    void logLine(const QString &text, bool isStateLine);
    void endingLogged(const QString &text);
    void socketErrorLogged(int number, const ConnectionTrouble &trouble);
    void progressChanged(int value);
    void finished(const Pop3Result &result);
    // Once, right after finished(): the list and what was left out.
    void listFinished(const MailboxList &list);

private:
    void onReady();
    void onStatus(const Pop3Command &command, const QByteArray &line, bool linesFollow);
    void onLine(const Pop3Command &command, const QByteArray &line, qint64 wireBytes);
    void onCutLine(const Pop3Command &command, const QByteArray &start, qint64 wholeBytes, qint64 wireBytes);
    void onAnswerEnded(const Pop3Command &command);
    void onStatistics(const QByteArray &line);
    // The answer to command is whole: the bookkeeping of its lines, then
    // what goes next.
    void answerDone(const Pop3Command &command, const Pop3Reply &reply);
    void carryOut(const Pop3ListMove &move);
    // Counts bytes read against the bound on the whole list; past it the
    // list is cut short and the connection abandoned, and false comes back.
    bool withinTotal(qint64 bytes);
    ListedMessage *listed(qint64 number);
    void onEnded(const Pop3Result &result);

    Pop3Connection m_connection;
    MailboxListLimits m_limits;
    MailboxList m_list;
    Pop3ListKnown m_known;
    Pop3CheckMove m_read;       // what STAT's answer gave
    qsizetype m_unanswered = 0; // commands of the last write whose answers are not whole yet
    QByteArray m_status;        // of the answer being read, after +OK
    QList<QByteArray> m_capaLines;
    qsizetype m_capaBytes = 0;
    HeaderCollector m_header{0};
    QList<bool> m_uidlSeen; // per listed message
    QList<bool> m_sizeSeen;
};
