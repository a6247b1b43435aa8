/*
 * Carries a POP3 session on after STAT and gathers a bounded list of the last messages with their
 * UIDLs, sizes and headers. Commands go out in groups through sendCommands, which records them as
 * awaited; each line that comes back belongs to the command at m_next, and m_inAnswer tells
 * whether it is the status line or part of the answer. answerDone closes an answer and, after the
 * last one of a group, chooses the next group or quits. The finished signal then leads to
 * onFinished, which drops the working state, settles the counts and emits the list.
 */
#include "Pop3ListSession.h"

#include "Pop3Capabilities.h"
#include "Pop3Protocol.h"

#include <limits>

Pop3ListSession::Pop3ListSession(const Pop3Settings &settings, const MailboxListLimits &limits, QObject *parent)
    : Pop3Session(settings, parent)
    , m_limits(limits)
{
    m_list.limits = limits;
    qRegisterMetaType<MailboxList>();
    // The list is emitted from the finished signal and not from the command chain, so that
    // quitting, stopping and cutting the list short need no delivery of their own.
    connect(this, &Pop3Session::finished, this, &Pop3ListSession::onFinished);
}

void Pop3ListSession::afterStatistics()
{
    m_count = result().messageCount;
    if (m_count <= 0) {
        quit();
        return;
    }
    // With 12000 messages and a limit of 10000, listedCount is 10000, m_firstListed is 2001 and
    // olderLeftOut is 2000. The lower bound of 1 holds for a limit of zero or less too, so there
    // is always a first message for TOP to ask about.
    const qint64 listedCount = std::min(m_count, std::max<qint64>(1, m_limits.maxMessages));
    m_firstListed = m_count - listedCount + 1;
    m_list.olderLeftOut = m_firstListed - 1;
    m_list.messages.reserve(listedCount);
    // Filled in number order without gaps: listed() and both seen lists find a message at its
    // number minus m_firstListed.
    for (qint64 number = m_firstListed; number <= m_count; ++number) {
        ListedMessage message;
        message.number = number;
        m_list.messages << message;
    }
    // These flags tell a second line for the same message from the first, and those still false at
    // the end of an answer are the messages the server left out.
    m_uidlSeen.fill(false, listedCount);
    m_sizeSeen.fill(false, listedCount);
    // Asked again after the login: RFC 2449 lets a server offer more (or
    // less) once the user is known, and STLS made us forget what it said.
    sendCommands({Awaited{Awaited::Capa, 0}});
}

QByteArray Pop3ListSession::commandLine(const Awaited &awaited)
{
    switch (awaited.kind) {
    case Awaited::Capa: return QByteArrayLiteral("CAPA");
    case Awaited::Uidl: return QByteArrayLiteral("UIDL");
    case Awaited::List: return QByteArrayLiteral("LIST");
    case Awaited::Top: return QByteArrayLiteral("TOP ") + QByteArray::number(awaited.message) + " 0";
    }
    return {};
}

void Pop3ListSession::sendCommands(const QList<Awaited> &commands)
{
    // What is awaited is only ever what went out: a reply never waits for
    // a command that was not sent.
    QByteArray lines;
    for (const Awaited &awaited : commands) {
        const QByteArray line = commandLine(awaited);
        log(QStringLiteral("Server Command: ") + QString::fromLatin1(line));
        lines += line + "\r\n";
    }
    // The reading state starts over before the write, so that the first line to come back is
    // matched with the first command of this group.
    m_awaited = commands;
    m_next = 0;
    m_inAnswer = false;
    // Counts groups, not commands. For 5 listed messages a pipelined list takes 2 writes (CAPA,
    // then all the rest); one at a time it takes 8 (CAPA, UIDL, LIST and 5 TOP).
    ++m_list.listWrites;
    // One write for the group (RFC 2449 6.6), so it leaves in as few
    // segments as it fits.
    if (!sendAfterStatistics(lines))
        return;
    // Starts the time for the first answer only; answerDone starts it afresh for each later one,
    // so a large pipelined group does not share a single limit.
    m_answerDeadline = QDeadlineTimer(settings().replyLimit);
    awaitNext();
}

void Pop3ListSession::awaitNext()
{
    // One limit for each whole answer, so that a server sending lines
    // without end cannot hold the list. A header's line is the sender's
    // text, not the server's: one too long is cut rather than taken for a
    // server that lost its way.
    const bool headerLine = m_inAnswer && m_awaited.at(m_next).kind == Awaited::Top;
    awaitLine(std::chrono::milliseconds(std::max<qint64>(0, m_answerDeadline.remainingTime())),
              headerLine ? LineChannel::Overlong::Cut : LineChannel::Overlong::Fail);
}

// Null for an older message as well as for a number outside the mailbox; callers that must tell
// these apart compare with m_count themselves. The pointer is into m_list.messages and holds only
// while that list is not changed.
ListedMessage *Pop3ListSession::listed(qint64 number)
{
    if (number < m_firstListed || number > m_count)
        return nullptr;
    return &m_list.messages[number - m_firstListed];
}

bool Pop3ListSession::withinTotal(qint64 bytes)
{
    // Added before the test, so bytesRead includes the line that crossed the bound, though nothing
    // of that line is kept. Reaching the bound exactly is still allowed. After false the session
    // has been ended, and the caller must return without awaiting another line.
    m_list.bytesRead += bytes;
    if (m_list.bytesRead <= m_limits.maxTotalBytes)
        return true;
    m_list.cutShort = true;
    log(QStringLiteral("The list was cut short: the POP3 server sent more than %1 bytes for it.")
            .arg(m_limits.maxTotalBytes));
    endWithoutQuit();
    return false;
}

void Pop3ListSession::onCutLineAfterStatistics(const QByteArray &start, qint64 wholeLength)
{
    if (!withinTotal(wholeLength))
        return;
    // Awaited so only inside a TOP answer.
    const bool stuffed = start.startsWith('.');
    // The stuffing dot is not part of the header, so it leaves both the text and the size: a line
    // of 5000 bytes that starts with a dot counts as 4999.
    m_header.addCutLine(unstuffedLine(start), wholeLength - (stuffed ? 1 : 0));
    awaitNext();
}

void Pop3ListSession::onReplyAfterStatistics(const QByteArray &reply)
{
    if (!withinTotal(reply.size()))
        return;
    const QByteArray line = reply.chopped(2);
    // A copy, because it is handed by reference to answerDone, which can replace m_awaited through
    // sendCommands before it returns.
    const Awaited awaited = m_awaited.at(m_next);
    // The ending dot is looked for before unstuffing. A header line that is a single dot arrives
    // as two, and unstuffed first it would be taken for the end of the answer.
    if (!m_inAnswer)
        onStatusLine(awaited, line);
    else if (line == ".")
        answerDone(awaited, false);
    else
        onAnswerLine(awaited, unstuffedLine(line));
}

void Pop3ListSession::onStatusLine(const Awaited &awaited, const QByteArray &line)
{
    const QString text = QString::fromUtf8(line);
    switch (pop3ReplyStatus(text)) {
    case Pop3Status::Ok:
        m_inAnswer = true;
        // The CAPA answer is put together again with its line ends, from this line to the ending
        // dot, because readCapaResponse is given it whole.
        m_capaAnswer = awaited.kind == Awaited::Capa ? line + "\r\n" : QByteArray();
        if (awaited.kind == Awaited::Top)
            m_header = HeaderCollector(m_limits.maxHeaderBytes);
        awaitNext();
        return;
    case Pop3Status::Refused:
        switch (awaited.kind) {
        case Awaited::Capa:
            break; // an older server: no PIPELINING, one command at a time
        case Awaited::Uidl:
            log(QStringLiteral("Error with command: UIDL"));
            // In a pipelined group the answers to LIST and TOP are still to come and are read as
            // usual, to keep step with the server. One at a time, answerDone sees this value and
            // asks for nothing more.
            m_list.notListed = MailboxList::NotListed::NoUidl;
            m_list.notListedReply = text;
            break;
        case Awaited::List:
            // Not fatal: the sizes stay at -1, answerDone counts them as missing, and TOP follows
            // all the same.
            log(QStringLiteral("Error with command: LIST"));
            break;
        case Awaited::Top:
            log(QStringLiteral("Error with command: TOP"));
            if (ListedMessage *message = listed(awaited.message))
                message->setTopRefusal(text);
            // Only a refusal for the first listed message stands for the whole list; a later one
            // is kept with its own message. Where UIDL was refused before, that reason and its
            // reply stay.
            if (awaited.message == m_firstListed && m_list.notListed == MailboxList::NotListed::No) {
                m_list.notListed = MailboxList::NotListed::NoTop;
                m_list.notListedReply = text;
            }
            break;
        }
        // A refusal is a single line with no ending dot, so the answer is complete here and
        // m_inAnswer was never set.
        answerDone(awaited, true);
        return;
    case Pop3Status::Unexpected:
        log(QStringLiteral("Unexpected data from POP3 server."));
        log(QStringLiteral("Data: ") + text);
        stop(Pop3Outcome::UnexpectedReply, text);
        return;
    }
}

void Pop3ListSession::onAnswerLine(const Awaited &awaited, const QByteArray &line)
{
    switch (awaited.kind) {
    case Awaited::Capa:
        // Tested before adding, so the text can pass the limit by one line. Lines after that are
        // still read, but a PIPELINING among them goes unseen and the commands then go one at a
        // time.
        if (m_capaAnswer.size() <= Pop3MaxReplyLength)
            m_capaAnswer += line + "\r\n";
        break;
    case Awaited::Uidl:
        if (const auto read = readUidlLine(line)) {
            ListedMessage *message = listed(read->message);
            // With messages 2001 to 12000 listed, a line for 2001 fills the first entry, one for
            // 1500 adds to olderUidls, and one for 12001 is stray. A second line for a listed
            // message is stray too, and the first UIDL stays.
            const bool inRange = read->message >= 1 && read->message <= m_count;
            if (!inRange)
                ++m_list.strayLines;
            else if (message && m_uidlSeen[message->number - m_firstListed])
                ++m_list.strayLines;
            else if (message) {
                message->setUidl(read->uid);
                m_uidlSeen[message->number - m_firstListed] = true;
            } else {
                m_list.olderUidls << read->uid;
            }
        } else {
            ++m_list.strayLines;
        }
        break;
    case Awaited::List:
        if (const auto read = readListLine(line)) {
            ListedMessage *message = listed(read->message);
            // As for UIDL, except that the size of an older message is passed over: it is neither
            // kept nor counted as stray.
            const bool inRange = read->message >= 1 && read->message <= m_count;
            if (!inRange)
                ++m_list.strayLines;
            else if (message && m_sizeSeen[message->number - m_firstListed])
                ++m_list.strayLines;
            else if (message) {
                message->size = read->size;
                m_sizeSeen[message->number - m_firstListed] = true;
            }
        } else {
            ++m_list.strayLines;
        }
        break;
    case Awaited::Top:
        m_header.addLine(line);
        break;
    }
    awaitNext();
}

void Pop3ListSession::answerDone(const Awaited &awaited, bool refused)
{
    if (!refused) {
        switch (awaited.kind) {
        case Awaited::Capa:
            m_capaAnswer += ".\r\n";
            // Set only from an accepted answer. After a refused CAPA it stays false, which selects
            // one command at a time.
            m_list.pipelined = readCapaResponse(m_capaAnswer).names.contains(QStringLiteral("PIPELINING"));
            break;
        case Awaited::Uidl:
            m_list.missingUidls = m_uidlSeen.count(false);
            m_list.uidlsComplete = true;
            break;
        case Awaited::List:
            m_list.missingSizes = m_sizeSeen.count(false);
            break;
        case Awaited::Top:
            if (ListedMessage *message = listed(awaited.message)) {
                // Kept for the whole list, and read when shown, not here: a
                // list of thousands keeps only these bytes.
                message->setHeader(m_header.header());
                message->headerBytes = m_header.headerBytes();
                message->headerTruncated = m_header.truncated();
            }
            // The message has its own copy by now, so the collected bytes are let go; the next +OK
            // to TOP makes a new collector with the real bound.
            m_header = HeaderCollector(0);
            break;
        }
    }
    // No LIST line was read, so every listed message counts as missing its size.
    if (awaited.kind == Awaited::List && refused)
        m_list.missingSizes = m_sizeSeen.count(false);

    m_inAnswer = false;
    ++m_next;
    m_answerDeadline = QDeadlineTimer(settings().replyLimit);
    if (m_next < m_awaited.size()) {
        awaitNext();
        return;
    }

    // Every answer of the last write is in: what comes next.
    QList<Awaited> next;
    // Here awaited is the last command of its group. After a pipelined group that is the final
    // TOP, so the UIDL and LIST cases are reached only where commands go one at a time.
    switch (awaited.kind) {
    case Awaited::Capa:
        if (m_list.pipelined) {
            // As large as it will be: a list of thousands is not grown by doubling.
            next.reserve(2 + (m_count - m_firstListed + 1));
            next << Awaited{Awaited::Uidl, 0} << Awaited{Awaited::List, 0};
            for (qint64 number = m_firstListed; number <= m_count; ++number)
                next << Awaited{Awaited::Top, number};
        } else {
            next << Awaited{Awaited::Uidl, 0};
        }
        break;
    case Awaited::Uidl:
        if (m_list.notListed == MailboxList::NotListed::No)
            next << Awaited{Awaited::List, 0};
        break;
    case Awaited::List:
        next << Awaited{Awaited::Top, m_firstListed};
        break;
    case Awaited::Top:
        // Walks up one message at a time to m_count. Pipelined, every TOP has already been
        // answered, so nothing is added and the session quits.
        if (!m_list.pipelined && m_list.notListed == MailboxList::NotListed::No && awaited.message < m_count)
            next << Awaited{Awaited::Top, awaited.message + 1};
        break;
    }
    if (next.isEmpty())
        quit();
    else
        sendCommands(next);
}

QString ListedMessage::uidl() const
{
    return QString::fromLatin1(QByteArrayView(m_kept).first(m_uidlLength));
}

// What follows the UIDL in m_kept is either the header or the refusal, and headerRead says which,
// so header() and topRefusal() never both return text.
QByteArray ListedMessage::header() const
{
    return headerRead ? m_kept.sliced(m_uidlLength) : QByteArray();
}

QString ListedMessage::topRefusal() const
{
    return headerRead ? QString() : QString::fromUtf8(QByteArrayView(m_kept).sliced(m_uidlLength));
}

MessageHeaderSummary ListedMessage::summary() const
{
    if (!headerRead)
        return {};
    return summarizeHeader(header());
}

namespace {

// Exactly as large as the two: thousands are kept at once.
QByteArray joined(QByteArrayView first, QByteArrayView second)
{
    QByteArray out;
    out.reserve(first.size() + second.size());
    out.append(first).append(second);
    return out;
}

} // namespace

void ListedMessage::setUidl(const QString &uidl)
{
    // The length must fit a quint8: 300 bytes would be stored as 44, and the header would then
    // seem to begin inside the UIDL.
    const QByteArray bytes = uidl.toLatin1().left(std::numeric_limits<quint8>::max());
    // The tail is found with the old length, so m_uidlLength may change only after this. The view
    // points into m_kept itself, which is replaced only once joined has built the new block.
    m_kept = joined(bytes, QByteArrayView(m_kept).sliced(m_uidlLength));
    m_uidlLength = quint8(bytes.size());
}

void ListedMessage::setHeader(const QByteArray &header)
{
    m_kept = joined(QByteArrayView(m_kept).first(m_uidlLength), header);
    headerRead = true;
}

void ListedMessage::setTopRefusal(const QString &line)
{
    m_kept = joined(QByteArrayView(m_kept).first(m_uidlLength), line.toUtf8());
    headerRead = false;
}

void Pop3ListSession::onFinished(const Pop3Result &result)
{
    // The bookkeeping of the dialogue goes with it (an awaited answer for
    // every message); the list is what stays, as long as it is shown.
    m_awaited = {};
    m_uidlSeen = {};
    m_sizeSeen = {};
    m_capaAnswer = {};
    m_list.check = result;
    // The outcome itself is not tested here: a list broken off part way keeps its messages as long
    // as the result has a count.
    if (m_list.notListed != MailboxList::NotListed::No || result.messageCount <= 0) {
        m_list.messages.clear();
        m_list.olderUidls.clear();
    } else {
        for (const ListedMessage &message : std::as_const(m_list.messages)) {
            // A refused TOP was answered and is not counted: of 5 messages with 3 headers and 1
            // refusal, one header was not read.
            if (!message.headerRead && message.topRefusal().isEmpty())
                ++m_list.headersNotRead;
        }
    }
    // Without a list the facts about its lines mean nothing.
    if (m_list.messages.isEmpty()) {
        m_list.missingUidls = 0;
        m_list.missingSizes = 0;
    }
    emit listFinished(m_list);
}
