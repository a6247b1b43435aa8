/*
 * Turns the answers of a logged-in POP3 connection into a MailboxList, one write at a time. The
 * free functions decide what goes out next and hold no state, while the job gathers answer lines
 * into m_list and hands each whole answer to pop3ListMove. The connection's signals drive it:
 * ready sends STAT, whose count fixes the listed range and sizes the per-message tables before any
 * later command goes. From then on answerDone and carryOut alternate until a move holds QUIT
 * alone, an unexpected reply stops the connection or the byte bound abandons it. The ended signal
 * then completes the list and reports it.
 */
#include "Pop3ListJob.h"

#include "Pop3Capabilities.h"
#include "Pop3Protocol.h"

namespace {

// Everything after STAT shares the step AfterStatistics, so onStatus tells STAT by its step and
// the rest are told apart by their command word.
Pop3Command listCommand(const QByteArray &line)
{
    return Pop3Command::multi(line, Pop3State::AfterStatistics);
}

Pop3Command topCommand(qint64 message)
{
    Pop3Command top = listCommand(QByteArrayLiteral("TOP ") + QByteArray::number(message) + " 0");
    // A header's line is the sender's text, not the server's.
    top.cutLongLines = true;
    // The answer to TOP does not repeat the number, so the command carries it for answerDone and
    // pop3ListMove to find the message again.
    top.message = message;
    return top;
}

} // namespace

QList<Pop3Command> pop3ListLoggedIn()
{
    return {Pop3Command::single(QByteArrayLiteral("STAT"), Pop3State::Stat)};
}

// Picks the newest messages, which have the highest numbers. With count 1200 and maxMessages 500,
// listedCount is 500 and firstListed is 1200 - 500 + 1 = 701. A maxMessages of zero or less still
// lists one message.
Pop3ListMove pop3ListStart(qint64 count, const MailboxListLimits &limits)
{
    Pop3ListMove move;
    if (count <= 0) {
        move.send << Pop3Command::quit();
        return move;
    }
    const qint64 listedCount = std::min(count, std::max<qint64>(1, limits.maxMessages));
    move.known.count = count;
    move.known.firstListed = count - listedCount + 1;
    // Asked again after the login: RFC 2449 lets a server offer more (or
    // less) once the user is known, and STLS made us forget what it said.
    move.send << listCommand(QByteArrayLiteral("CAPA"));
    return move;
}

// Updates a copy of what is known from one answer, then chooses the next write only if last is
// set. An empty send with unexpected unset therefore means that more answers are awaited, because
// a deciding call puts in at least QUIT.
Pop3ListMove pop3ListMove(const Pop3ListKnown &known, const Pop3Command &answered, const Pop3Reply &reply, bool last)
{
    Pop3ListMove move;
    move.known = known;
    Pop3ListKnown &next = move.known;
    const QByteArray word = answered.word();
    if (reply.status == Pop3Status::Unexpected) {
        // A throwaway dialogue move, used only to get the same log wording as the connection's own
        // commands.
        Pop3Move unexpected;
        pop3Refused(unexpected, reply, QString::fromLatin1(word));
        move.log = unexpected.log;
        move.unexpected = true;
        move.serverLine = reply.line;
        return move;
    }
    if (reply.status == Pop3Status::Refused && word != "CAPA") {
        // CAPA refused: an older server, no PIPELINING, one command at a time.
        move.log << QStringLiteral("Error with command: ") + QString::fromLatin1(word);
        // Only UIDL and the first TOP can cost the whole list. A refused LIST leaves sizes
        // missing, and a later TOP refusal concerns one message. The first reason stands: when
        // pipelined commands bring a refusal of UIDL and then of TOP, NoUidl is kept.
        if (word == "UIDL") {
            next.notListed = MailboxList::NotListed::NoUidl;
            next.notListedReply = reply.line;
        } else if (word == "TOP" && answered.message == known.firstListed
                   && next.notListed == MailboxList::NotListed::No) {
            next.notListed = MailboxList::NotListed::NoTop;
            next.notListedReply = reply.line;
        }
    } else if (reply.status == Pop3Status::Ok && word == "CAPA") {
        next.pipelined = readCapabilities(reply.list).pipelining;
    }
    if (!last)
        return move; // the rest of the write's answers first

    // Every answer of the last write is in: what comes next.
    const bool listing = next.notListed == MailboxList::NotListed::No;
    if (word == "CAPA") {
        // For messages 701 to 1200 this is one write of 502 commands: UIDL, LIST and 500 TOPs.
        // Without pipelining the same list takes 502 separate writes.
        if (next.pipelined) {
            // As large as it will be: a list of thousands is not grown by doubling.
            move.send.reserve(2 + (next.count - next.firstListed + 1));
            move.send << listCommand(QByteArrayLiteral("UIDL")) << listCommand(QByteArrayLiteral("LIST"));
            for (qint64 number = next.firstListed; number <= next.count; ++number)
                move.send << topCommand(number);
        } else {
            move.send << listCommand(QByteArrayLiteral("UIDL"));
        }
    } else if (word == "UIDL" && listing) {
        // After a refused UIDL listing is false, so no branch adds a command and QUIT follows.
        move.send << listCommand(QByteArrayLiteral("LIST"));
    } else if (word == "LIST") {
        // Sent even when LIST was refused, as headers can be listed without sizes.
        move.send << topCommand(next.firstListed);
    } else if (word == "TOP" && !next.pipelined && listing && answered.message < next.count) {
        // Walks upwards one message per write, past refusals of single messages, until the
        // answered number reaches count. When pipelined, all TOPs are already out, so the last
        // answer leads to QUIT.
        move.send << topCommand(answered.message + 1);
    }
    if (move.send.isEmpty())
        move.send << Pop3Command::quit();
    return move;
}

Pop3ListJob::Pop3ListJob(const Pop3Settings &settings, const MailboxListLimits &limits, QObject *parent)
    : QObject(parent)
    , m_connection(settings, this)
    , m_limits(limits)
{
    m_list.limits = limits;
    qRegisterMetaType<MailboxList>();
    connect(&m_connection, &Pop3Connection::logLine, this, &Pop3ListJob::logLine);
    connect(&m_connection, &Pop3Connection::endingLogged, this, &Pop3ListJob::endingLogged);
    connect(&m_connection, &Pop3Connection::socketErrorLogged, this, &Pop3ListJob::socketErrorLogged);
    connect(&m_connection, &Pop3Connection::progressChanged, this, &Pop3ListJob::progressChanged);
    connect(&m_connection, &Pop3Connection::ready, this, &Pop3ListJob::onReady);
    connect(&m_connection, &Pop3Connection::statusReceived, this, &Pop3ListJob::onStatus);
    connect(&m_connection, &Pop3Connection::answerLine, this, &Pop3ListJob::onLine);
    connect(&m_connection, &Pop3Connection::answerLineCut, this, &Pop3ListJob::onCutLine);
    connect(&m_connection, &Pop3Connection::answerEnded, this, &Pop3ListJob::onAnswerEnded);
    connect(&m_connection, &Pop3Connection::ended, this, &Pop3ListJob::onEnded);
}

void Pop3ListJob::onReady()
{
    m_connection.send(pop3ListLoggedIn());
}

// STAT's answer sets up the whole list. The messages and both seen tables share one index, number
// - firstListed, so they must be filled to the same length before carryOut sends anything whose
// answer looks them up.
void Pop3ListJob::onStatistics(const QByteArray &line)
{
    const Pop3CheckMove read = pop3StatisticsRead(Pop3Reply::of(line));
    for (const QString &text : read.log)
        m_connection.log(text);
    for (const int value : read.progress)
        m_connection.showProgress(value);
    // Kept even when the reading failed, since onEnded takes statProblem from it.
    m_read = read;
    if (!read.statistics) {
        m_connection.stop(read.outcome, read.serverLine);
        return;
    }
    const Pop3ListMove move = pop3ListStart(read.statistics->messageCount, m_limits);
    const qint64 count = move.known.count;
    if (count > 0) {
        const qint64 listedCount = count - move.known.firstListed + 1;
        // With firstListed 701, messages 1 to 700 are left out.
        m_list.olderLeftOut = move.known.firstListed - 1;
        m_list.messages.reserve(listedCount);
        for (qint64 number = move.known.firstListed; number <= count; ++number) {
            ListedMessage message;
            message.number = number;
            m_list.messages << message;
        }
        m_uidlSeen.fill(false, listedCount);
        m_sizeSeen.fill(false, listedCount);
    }
    carryOut(move);
}

// The one place where a move takes effect. The order of the tests matters: an unexpected reply
// also has an empty send and would otherwise be taken for a wait.
void Pop3ListJob::carryOut(const Pop3ListMove &move)
{
    for (const QString &line : move.log)
        m_connection.log(line);
    m_known = move.known;
    if (move.unexpected) {
        m_connection.stop(Pop3Outcome::UnexpectedReply, move.serverLine);
        return;
    }
    if (move.send.isEmpty())
        return; // more answers of the last write to come
    // QUIT goes through the connection's own call, not send(), and is not counted in listWrites.
    if (move.send == QList<Pop3Command>{Pop3Command::quit()}) {
        m_connection.quit();
        return;
    }
    // Each write but QUIT's is a round trip of the list.
    ++m_list.listWrites;
    // Counted down by answerDone; reaching zero is what makes an answer the last of its write.
    m_unanswered = move.send.size();
    m_connection.send(move.send);
}

// Gives null for numbers outside firstListed to count, older messages included. Before STAT is
// read count is 0, so every number gives null. With firstListed 701, message 750 is at index 49.
ListedMessage *Pop3ListJob::listed(qint64 number)
{
    if (number < m_known.firstListed || number > m_known.count)
        return nullptr;
    return &m_list.messages[number - m_known.firstListed];
}

// Reaching the bound exactly is still allowed. After false the caller must return at once, as the
// connection has been abandoned.
bool Pop3ListJob::withinTotal(qint64 bytes)
{
    m_list.bytesRead += bytes;
    if (m_list.bytesRead <= m_limits.maxTotalBytes)
        return true;
    m_list.cutShort = true;
    m_connection.log(QStringLiteral("The list was cut short: the POP3 server sent more than %1 bytes for it.")
                         .arg(m_limits.maxTotalBytes));
    m_connection.abandon();
    return false;
}

void Pop3ListJob::onStatus(const Pop3Command &command, const QByteArray &line, bool linesFollow)
{
    if (command.step == Pop3State::Stat) {
        onStatistics(line);
        return;
    }
    // The line comes without its CRLF, so 2 is added to count bytes as sent. STAT's answer has
    // returned above and stays outside this total.
    if (!withinTotal(line.size() + 2))
        return;
    // With no lines to follow, the status line is the whole answer. Otherwise it is kept in
    // m_status until onAnswerEnded builds the reply from it.
    if (!linesFollow) {
        answerDone(command, Pop3Reply::of(line));
        return;
    }
    m_status = line;
    if (command.is("CAPA")) {
        m_capaLines.clear();
        m_capaBytes = line.size() + 2;
    } else if (command.is("TOP")) {
        m_header = HeaderCollector(m_limits.maxHeaderBytes);
    }
}

void Pop3ListJob::onLine(const Pop3Command &command, const QByteArray &line, qint64 wireBytes)
{
    if (!withinTotal(wireBytes))
        return;
    const qint64 count = m_known.count;
    if (command.is("TOP")) {
        m_header.addLine(line);
    } else if (command.is("UIDL")) {
        // With messages 701 to 1200 listed, a line for 750 fills its entry, a second one for 750
        // is stray and so is one for 1201. A line for 12 is valid but older, so only its uid is
        // kept.
        if (const auto read = readUidlLine(line)) {
            ListedMessage *message = listed(read->message);
            const bool inRange = read->message >= 1 && read->message <= count;
            if (!inRange)
                ++m_list.strayLines;
            else if (message && m_uidlSeen[message->number - m_known.firstListed])
                ++m_list.strayLines;
            else if (message) {
                message->setUidl(read->uid);
                m_uidlSeen[message->number - m_known.firstListed] = true;
            } else {
                m_list.olderUidls << read->uid;
            }
        } else {
            ++m_list.strayLines;
        }
    } else if (command.is("LIST")) {
        if (const auto read = readListLine(line)) {
            // A size for an older message is in range but has no entry; it is passed over without
            // counting as stray.
            ListedMessage *message = listed(read->message);
            const bool inRange = read->message >= 1 && read->message <= count;
            if (!inRange)
                ++m_list.strayLines;
            else if (message && m_sizeSeen[message->number - m_known.firstListed])
                ++m_list.strayLines;
            else if (message) {
                message->size = read->size;
                m_sizeSeen[message->number - m_known.firstListed] = true;
            }
        } else {
            ++m_list.strayLines;
        }
    } else if (command.is("CAPA") && m_capaBytes <= Pop3MaxReplyLength) {
        // Once the collected size is past the limit, further capability lines are still read and
        // counted in the total but no longer kept.
        m_capaLines << line;
        m_capaBytes += line.size() + 2;
    }
}

void Pop3ListJob::onCutLine(const Pop3Command &, const QByteArray &start, qint64 wholeBytes, qint64 wireBytes)
{
    if (!withinTotal(wireBytes))
        return;
    // Only a TOP answer's lines are cut.
    m_header.addCutLine(start, wholeBytes);
}

void Pop3ListJob::onAnswerEnded(const Pop3Command &command)
{
    if (!withinTotal(3)) // ".\r\n"
        return;
    answerDone(command, Pop3Reply::of(m_status, command.is("CAPA") ? m_capaLines : QList<QByteArray>()));
}

// Finishes the bookkeeping for one answer before asking for the next move. Missing uids and sizes
// can be counted only here, once no more lines of that answer can come.
void Pop3ListJob::answerDone(const Pop3Command &command, const Pop3Reply &reply)
{
    const QByteArray word = command.word();
    if (reply.status == Pop3Status::Ok) {
        if (word == "UIDL") {
            m_list.missingUidls = m_uidlSeen.count(false);
            m_list.uidlsComplete = true;
        } else if (word == "LIST") {
            m_list.missingSizes = m_sizeSeen.count(false);
        } else if (word == "TOP") {
            if (ListedMessage *message = listed(command.message)) {
                // Kept for the whole list, and read when shown, not here: a
                // list of thousands keeps only these bytes.
                message->setHeader(m_header.header());
                message->headerBytes = m_header.headerBytes();
                message->headerTruncated = m_header.truncated();
            }
            // The header now belongs to its message; the next TOP's status line starts a new
            // collector.
            m_header = HeaderCollector(0);
        } else if (word == "CAPA") {
            m_capaLines = {};
        }
    } else if (reply.status == Pop3Status::Refused) {
        if (word == "LIST") {
            // No size line came with the refusal, so every listed message counts as missing its
            // size.
            m_list.missingSizes = m_sizeSeen.count(false);
        } else if (word == "TOP") {
            if (ListedMessage *message = listed(command.message))
                message->setTopRefusal(reply.line);
        }
    }
    --m_unanswered;
    const Pop3ListMove move = pop3ListMove(m_known, command, reply, m_unanswered == 0);
    // Copied after every answer, so the list has these facts even if the connection ends before
    // the next one.
    m_list.pipelined = move.known.pipelined;
    m_list.notListed = move.known.notListed;
    m_list.notListedReply = move.known.notListedReply;
    carryOut(move);
}

// Runs however the connection ended, so the list may be partial. STAT's figures are put into the
// result first, because the message count decides whether the entries are kept.
void Pop3ListJob::onEnded(const Pop3Result &connection)
{
    Pop3Result result = connection;
    if (m_read.statistics) {
        result.messageCount = m_read.statistics->messageCount;
        result.mailboxSize = m_read.statistics->mailboxSize;
    }
    result.statProblem = m_read.statProblem;
    // The bookkeeping of the dialogue goes with it; the list is what stays,
    // as long as it is shown.
    m_uidlSeen = {};
    m_sizeSeen = {};
    m_capaLines = {};
    m_list.check = result;
    if (m_list.notListed != MailboxList::NotListed::No || result.messageCount <= 0) {
        m_list.messages.clear();
        m_list.olderUidls.clear();
    } else {
        // Counts messages whose TOP was never answered in full, for instance after a cut at the
        // byte bound. A refused TOP is left out, as its entry holds the server's reply.
        for (const ListedMessage &message : std::as_const(m_list.messages)) {
            if (!message.headerRead && message.topRefusal().isEmpty())
                ++m_list.headersNotRead;
        }
    }
    // Without a list the facts about its lines mean nothing.
    if (m_list.messages.isEmpty()) {
        m_list.missingUidls = 0;
        m_list.missingSizes = 0;
    }
    emit finished(result);
    emit listFinished(m_list);
}
