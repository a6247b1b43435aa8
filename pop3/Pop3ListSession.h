#pragma once

// The mailbox's list, read without touching the mailbox: the check's login
// and STAT (Pop3Session, with its STLS), then (RFC 1939 7, RFC 2449):
//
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
// message, the bytes read for the whole list, the time for each answer. What
// a bound leaves out is counted in the result, never dropped unsaid. Past
// the bound on the whole list the connection is closed without QUIT, as the
// answers still on their way can no longer be followed; nothing is deleted
// without QUIT (RFC 1939 6).
//
// Speaks through the check's signals (log lines, progress) and one
// listFinished() with typed facts, which comes right after finished().

#include "MessageHeader.h"
#include "Pop3Listing.h"
#include "Pop3Session.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMetaType>
#include <QStringList>

struct MailboxListLimits
{
    // Messages listed at once: the last ones, the newest on most servers.
    qint64 maxMessages = 10000;
    // Header bytes kept per message; a larger header is read to its end
    // and cut at a line.
    qsizetype maxHeaderBytes = 64 * 1024;
    // Bytes read for the whole list (the answers to CAPA, UIDL, LIST and
    // every TOP together).
    qint64 maxTotalBytes = 64 * 1024 * 1024;
};

// One listed message, kept small: a list holds thousands of them for as long
// as it is shown. What the server sent for it stays as the bytes it sent, in
// one block (the UIDL, then the header or the refusal of TOP): mostly ASCII,
// one byte a character, where decoded text would take two and a GMime
// object far more. The header is read when it is shown: summary() for the
// columns, headerBlockText(header()) for the whole block.
struct ListedMessage
{
    // Empty: the server gave none for this message.
    QString uidl() const;
    // As received (CRLF lines), up to the bound; empty unless headerRead.
    QByteArray header() const;
    // The server's -ERR line, when TOP was refused for it.
    QString topRefusal() const;
    // From, Subject and Date read from the kept header, afresh at each
    // call: call it once per showing. Not read: every field Missing.
    MessageHeaderSummary summary() const;

    // A UIDL is at most 70 characters from 0x21 to 0x7E (RFC 1939 7).
    void setUidl(const QString &uidl);
    void setHeader(const QByteArray &header); // also marks it read
    void setTopRefusal(const QString &line);

    qint64 number = 0;      // in this session, from 1
    qint64 size = -1;       // in octets, from LIST; -1: LIST gave none
    qint64 headerBytes = 0; // the header's whole size, also where cut
    bool headerTruncated = false;
    bool headerRead = false; // TOP answered +OK for it

private:
    // Beside the flags, in what would be padding: 56 bytes a message.
    quint8 m_uidlLength = 0;
    QByteArray m_kept; // the UIDL's bytes, then the header's or the refusal's
};

struct MailboxList
{
    // The login and STAT: the count and size, a failure and its reason.
    Pop3Result check;
    // In the server's order; empty when there is nothing to list, when the
    // check failed, or when the server cannot list (notListed).
    QList<ListedMessage> messages;

    enum class NotListed {
        No,
        NoUidl, // UIDL refused: no identity to tell messages apart
        NoTop,  // TOP refused: no header without downloading the message
    };
    NotListed notListed = NotListed::No;
    QString notListedReply; // the server's line

    // Older messages not listed, past MailboxListLimits::maxMessages.
    qint64 olderLeftOut = 0;
    // Their UIDLs, as the server gave them (UIDL answers for the whole
    // mailbox): with the listed ones, what is in the mailbox, so that an
    // older message coming into the list when a newer one goes is known.
    QStringList olderUidls;
    // The answer to UIDL came to its end: every UIDL the server gives is in
    // the list and olderUidls, not only the first ones.
    bool uidlsComplete = false;
    // Listed messages whose header was not read, because the bound on the
    // whole list was reached (cutShort).
    qint64 headersNotRead = 0;
    bool cutShort = false;
    // Lines of UIDL or LIST that name no message of this session, name one
    // twice, or cannot be read; and listed messages UIDL or LIST left out.
    qint64 strayLines = 0;
    qint64 missingUidls = 0;
    qint64 missingSizes = 0;

    // The bounds it was read under, for saying which one was reached.
    MailboxListLimits limits;

    bool pipelined = false; // the server offered PIPELINING and it was used
    int listWrites = 0;     // writes after STAT, QUIT not counted: each a round trip
    qint64 bytesRead = 0;   // after STAT

    bool listed() const { return check.succeeded() && notListed == NotListed::No; }
};
Q_DECLARE_METATYPE(MailboxList)

class Pop3ListSession : public Pop3Session
{
    Q_OBJECT

public:
    explicit Pop3ListSession(const Pop3Settings &settings, const MailboxListLimits &limits = {},
                             QObject *parent = nullptr);

signals:
    // Once, right after finished(): the list and what was left out.
    void listFinished(const MailboxList &list);

protected:
    void afterStatistics() override;
    bool quitsAfterStatistics() const override { return false; } // UIDL, LIST and TOP follow STAT
    void onReplyAfterStatistics(const QByteArray &reply) override;
    // A line of a header longer than the connection carries: its beginning
    // is kept, and the list goes on.
    void onCutLineAfterStatistics(const QByteArray &start, qint64 wholeLength) override;

private:
    struct Awaited
    {
        enum Kind { Capa, Uidl, List, Top };
        Kind kind = Capa;
        qint64 message = 0; // TOP's
    };

    static QByteArray commandLine(const Awaited &awaited);
    // Counts bytes read against the bound on the whole list; past it the
    // list is cut short and ended, and false comes back.
    bool withinTotal(qint64 bytes);
    void sendCommands(const QList<Awaited> &commands);
    void awaitNext();
    void onStatusLine(const Awaited &awaited, const QByteArray &line);
    void onAnswerLine(const Awaited &awaited, const QByteArray &line);
    // The answer to awaited is complete (refused or to its "."): the next
    // command where they go one at a time, QUIT after the last.
    void answerDone(const Awaited &awaited, bool refused);
    ListedMessage *listed(qint64 number);
    void onFinished(const Pop3Result &result);

    MailboxListLimits m_limits;
    MailboxList m_list;
    QList<Awaited> m_awaited;
    qsizetype m_next = 0;      // the answer being read in m_awaited
    bool m_inAnswer = false;   // its +OK has come; its lines follow
    QDeadlineTimer m_answerDeadline;
    QByteArray m_capaAnswer;
    HeaderCollector m_header{0};
    qint64 m_firstListed = 1;
    qint64 m_count = 0;
    QList<bool> m_uidlSeen; // per listed message
    QList<bool> m_sizeSeen;
};
