#pragma once

// The mailbox's list as facts (Pop3ListJob reads it): the check's result,
// the listed messages as the server's bytes, and what the bounds left out.

#include "MessageHeader.h"
#include "Pop3Result.h"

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
