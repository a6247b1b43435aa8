/*
 * Runs three sequences of IMAP commands on one inbox: measuring it, listing its newest messages
 * and watching it for arrivals. The connection's signals drive each job: ready sends the first
 * command, untagged responses store facts in members, completed judges those facts and picks the
 * next step, and finished passes the result on. m_step names the command under way, so it is set
 * before run() and tells the handlers how to read what comes back. The free functions turn one
 * response into optional values and touch no job state.
 */
#include "ImapJobs.h"

#include <algorithm>

namespace {

// The bound keeps the cast to qint64 exact and leaves room for sums: 1023 values of 2^53 still add
// up to less than 2^63.
std::optional<qint64> numberOf(const ImapValue &value)
{
    if (value.kind != ImapValue::Kind::Number || value.number > quint64(1) << 53)
        return std::nullopt;
    return qint64(value.number);
}

// A command that did not end in OK: the connection ends with it.
ImapOutcome failureOf(const ImapResponse &response)
{
    return response.isStatus("NO") ? ImapOutcome::Refused : ImapOutcome::Rejected;
}

QByteArray lineOf(const ImapResponse &response)
{
    QByteArray line = response.tag + ' ' + response.status;
    if (!response.code.isEmpty())
        line += " [" + response.code + ']';
    return line + ' ' + response.text;
}

} // namespace

// contains() compares exactly, so the names have to be in upper case, as imapCapabilities makes
// them.
QByteArray imapStatusCommand(const QList<QByteArray> &capabilities)
{
    // RFC 8438: the mailbox's size in one STATUS, without opening it.
    if (capabilities.contains("STATUS=SIZE"))
        return "STATUS INBOX (MESSAGES SIZE)";
    return "EXAMINE INBOX";
}

ImapStatusCounts imapStatusCounts(const ImapResponse &response)
{
    // In "* STATUS INBOX (MESSAGES 3 SIZE 1234)" the data is the mailbox name and then the list,
    // hence at least two values and the look at the last. Other responses return with both fields
    // unset.
    ImapStatusCounts counts;
    if (response.kind != ImapResponse::Kind::Untagged || response.keyword != "STATUS" || response.data.size() < 2)
        return counts;
    const ImapValue &list = response.data.back();
    if (list.kind != ImapValue::Kind::List)
        return counts;
    // Names and values alternate. The test on i + 1 drops a last name that has no value and also
    // ends the loop at once for an empty list.
    for (size_t i = 0; i + 1 < list.items.size(); i += 2) {
        const ImapValue &name = list.items[i];
        if (name.isAtom("MESSAGES"))
            counts.messages = numberOf(list.items[i + 1]);
        else if (name.isAtom("SIZE"))
            counts.size = numberOf(list.items[i + 1]);
    }
    return counts;
}

std::optional<ImapFetched> imapFetched(const ImapResponse &response)
{
    if (response.kind != ImapResponse::Kind::Untagged || response.keyword != "FETCH" || response.number < 1
        || response.data.empty() || response.data.front().kind != ImapValue::Kind::List)
        return std::nullopt;
    ImapFetched fetched;
    fetched.sequence = response.number;
    const auto &items = response.data.front().items;
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        const ImapValue &name = items[i];
        const ImapValue &value = items[i + 1];
        if (name.isAtom("UID")) {
            // A UID is a non-zero 32-bit number. One outside that range leaves uid unset, while
            // the other items of the response still count.
            if (const auto uid = numberOf(value); uid && *uid > 0 && *uid <= 0xffffffff)
                fetched.uid = quint32(*uid);
        } else if (name.isAtom("RFC822.SIZE")) {
            fetched.size = numberOf(value);
        } else if (name.kind == ImapValue::Kind::Atom && name.text.startsWith("BODY[HEADER")) {
            // The server's name for what BODY.PEEK[HEADER.FIELDS ...] asked:
            // an answer names the section without .PEEK (RFC 3501 7.4.2).
            // This reads the answer; nothing here is sent.
            if (value.kind == ImapValue::Kind::String)
                fetched.header = value.text;
            else if (value.kind == ImapValue::Kind::Nil)
                fetched.header = QByteArray();
        }
    }
    return fetched;
}

std::optional<quint32> imapUidValidity(const ImapResponse &response)
{
    if (response.kind != ImapResponse::Kind::Untagged || !response.isStatus("OK") || response.code != "UIDVALIDITY"
        || response.codeData.empty())
        return std::nullopt;
    const auto number = numberOf(response.codeData.front());
    if (!number || *number < 1 || *number > 0xffffffff)
        return std::nullopt;
    return quint32(*number);
}

QByteArray imapListCommand(qint64 exists, qint64 maxMessages)
{
    static const QByteArray items = "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])";
    // For 10500 messages and a bound of 10000 the range starts at 10500 - 10000 + 1 = 501, which
    // leaves the newest 10000. Both forms are answered with sequence numbers, by which ImapListJob
    // places the rows.
    if (exists <= maxMessages)
        return "UID FETCH 1:* " + items;
    return "FETCH " + QByteArray::number(exists - maxMessages + 1) + ":* " + items;
}

// ----- The status job ----------------------------------------------------

ImapStatusJob::ImapStatusJob(ImapConnection *connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
{
    connect(connection, &ImapConnection::ready, this, &ImapStatusJob::onReady);
    connect(connection, &ImapConnection::untagged, this, &ImapStatusJob::onUntagged);
    connect(connection, &ImapConnection::completed, this, &ImapStatusJob::onCompleted);
    connect(connection, &ImapConnection::finished, this, &ImapStatusJob::onConnectionFinished);
}

void ImapStatusJob::onReady()
{
    const QByteArray command = imapStatusCommand(m_connection->capabilities());
    m_statusSize = command.startsWith("STATUS");
    m_step = m_statusSize ? Step::Status : Step::Examine;
    m_connection->run(command);
}

void ImapStatusJob::onUntagged(const ImapResponse &response)
{
    // Facts are stored in whatever step they come, and onCompleted decides what they mean. A
    // STATUS answer without MESSAGES leaves m_count at -1, which counts there as no answer.
    if (const ImapStatusCounts counts = imapStatusCounts(response); counts.messages) {
        m_count = *counts.messages;
        m_size = counts.size.value_or(0);
    } else if (response.keyword == "EXISTS" && response.number >= 0) {
        m_exists = response.number;
    } else if (const auto validity = imapUidValidity(response)) {
        m_uidValidity = *validity;
    } else if (const auto fetched = imapFetched(response); fetched && fetched->size) {
        m_size += *fetched->size;
    }
}

void ImapStatusJob::onCompleted(const QByteArray &, const ImapResponse &response)
{
    if (!response.isStatus("OK")) {
        m_connection->fail(failureOf(response), lineOf(response));
        return;
    }
    switch (m_step) {
    case Step::Status:
        if (m_count < 0) {
            // OK without the STATUS data asked for.
            m_connection->fail(ImapOutcome::UnexpectedResponse, lineOf(response));
            return;
        }
        break;
    case Step::Examine:
        if (m_exists < 0) {
            m_connection->fail(ImapOutcome::UnexpectedResponse, lineOf(response));
            return;
        }
        if (m_exists > 0) {
            m_step = Step::Fetch;
            // Drops sizes from FETCH responses that came before this command, or they would be
            // counted twice. For 3 messages the bounds below are 1003 responses and 1003 * 512 =
            // 513536 bytes.
            m_size = 0;
            // One response a message, and a little more for notices.
            m_connection->run("FETCH 1:* (RFC822.SIZE)", {m_exists + 1000, (m_exists + 1000) * 512});
            return;
        }
        // An empty mailbox has no message that 1:* could name, so the FETCH is left out.
        m_count = 0;
        break;
    case Step::Fetch:
        m_count = m_exists;
        break;
    case Step::Done:
        return;
    }
    m_step = Step::Done;
    m_connection->logout();
}

void ImapStatusJob::onConnectionFinished(ImapResult result)
{
    // Count and size go out when the job reached its last step and the connection ended well, so a
    // half-summed size is not reported. The two fields below are set either way.
    if (m_step == Step::Done && result.outcome == ImapOutcome::Done) {
        result.messageCount = m_count;
        result.mailboxSize = m_size;
    }
    result.uidValidity = m_uidValidity;
    result.statusSize = m_statusSize;
    emit finished(result);
}

// ----- The listing job ---------------------------------------------------

ImapListJob::ImapListJob(ImapConnection *connection, const ImapListLimits &limits, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_limits(limits)
{
    qRegisterMetaType<ImapListing>();
    m_listing.limits = limits;
    connect(connection, &ImapConnection::ready, this, &ImapListJob::onReady);
    connect(connection, &ImapConnection::untagged, this, &ImapListJob::onUntagged);
    connect(connection, &ImapConnection::completed, this, &ImapListJob::onCompleted);
    connect(connection, &ImapConnection::finished, this, &ImapListJob::onConnectionFinished);
}

void ImapListJob::onReady()
{
    m_step = Step::Examine;
    m_connection->run("EXAMINE INBOX");
}

void ImapListJob::onUntagged(const ImapResponse &response)
{
    // 0 stands for no value read yet, which works because imapUidValidity does not return 0. The
    // same value sent again changes nothing.
    if (const auto validity = imapUidValidity(response)) {
        // The UIDs read so far name other messages now (RFC 9051 2.3.1.1).
        if (m_listing.uidValidity != 0 && *validity != m_listing.uidValidity) {
            m_connection->fail(ImapOutcome::MailboxChanged, imapFirstLine(lineOf(response)));
            return;
        }
        m_listing.uidValidity = *validity;
        return;
    }
    if (response.keyword == "EXISTS" && response.number >= 0) {
        // The count is frozen after EXAMINE: m_firstListed, the length of m_messages and the FETCH
        // range come from it, and a later EXISTS must not move it away from them.
        if (m_step == Step::Examine)
            m_exists = response.number;
        return;
    }
    if (m_step != Step::Fetch)
        return;
    const auto fetched = imapFetched(response);
    if (!fetched)
        return;
    // With 501 as the first listed number, message 501 gets index 0 and message 10500 gets 9999;
    // 10501 would be index 10000, past the end.
    const qint64 index = fetched->sequence - m_firstListed;
    // A message that came during the FETCH (past the EXISTS read) or a
    // number outside the range asked for is not listed now.
    if (index < 0 || index >= m_messages.size())
        return;
    // Fields are set one by one, so a second FETCH response that names just the flags of a message
    // does not wipe what an earlier one gave.
    ImapMessage &message = m_messages[index];
    if (fetched->uid)
        message.uid = *fetched->uid;
    if (fetched->size)
        message.size = *fetched->size;
    if (fetched->header) {
        message.header = *fetched->header;
        message.headerRead = true;
    }
}

void ImapListJob::onCompleted(const QByteArray &, const ImapResponse &response)
{
    if (!response.isStatus("OK")) {
        m_connection->fail(failureOf(response), lineOf(response));
        return;
    }
    if (m_step == Step::Examine) {
        if (m_exists < 0) {
            m_connection->fail(ImapOutcome::UnexpectedResponse, lineOf(response));
            return;
        }
        if (m_exists > 0) {
            m_step = Step::Fetch;
            // For 10500 messages and a bound of 10000: 10000 listed, 501 first, 500 left out. The
            // start must equal the one in imapListCommand, or rows would land at the wrong index.
            const qint64 listed = std::min(m_exists, m_limits.maxMessages);
            m_firstListed = m_exists - listed + 1;
            m_listing.olderLeftOut = m_firstListed - 1;
            // The rows exist and are numbered before the answers come. A message left unanswered
            // keeps uid 0, size -1 and headerRead false.
            m_messages.resize(listed);
            for (qint64 i = 0; i < listed; ++i)
                m_messages[i].sequence = m_firstListed + i;
            m_connection->run(imapListCommand(m_exists, m_limits.maxMessages),
                              {listed + 1000, m_limits.maxTotalBytes});
            return;
        }
    }
    m_step = Step::Done;
    m_connection->logout();
}

void ImapListJob::onConnectionFinished(ImapResult result)
{
    m_listing.writes = m_connection ? m_connection->writes() : 0;
    if (m_step == Step::Done && result.outcome == ImapOutcome::Done) {
        result.messageCount = std::max<qint64>(m_exists, 0);
        qint64 size = 0;
        // A size of -1 is unknown and must not lower the sum. The sum covers the listed messages,
        // while messageCount is that of the whole mailbox.
        for (const ImapMessage &message : std::as_const(m_messages))
            size += std::max<qint64>(message.size, 0);
        result.mailboxSize = size;
        m_listing.messages = std::move(m_messages);
    }
    result.uidValidity = m_listing.uidValidity;
    m_listing.result = result;
    emit finished(m_listing);
}

// ----- The watch -----------------------------------------------------------

namespace {

const QByteArray headerItems = "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])";

std::optional<quint32> uidNextOf(const ImapResponse &response)
{
    if (response.kind != ImapResponse::Kind::Untagged || !response.isStatus("OK") || response.code != "UIDNEXT"
        || response.codeData.empty() || response.codeData.front().kind != ImapValue::Kind::Number
        || response.codeData.front().number > 0xffffffff)
        return std::nullopt;
    return quint32(response.codeData.front().number);
}

} // namespace

ImapWatchJob::ImapWatchJob(ImapConnection *connection, const ImapWatchSettings &settings, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_settings(settings)
{
    // One timer serves both the renewal of IDLE and the pause between NOOPs. wait() arms it anew
    // each time, so it must not repeat by itself.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_step == Step::Idle)
            endIdle(); // renewed once its OK comes
        else if (m_step == Step::Poll && m_connection) {
            m_step = Step::Noop;
            m_connection->run("NOOP");
        }
    });
    connect(connection, &ImapConnection::ready, this, &ImapWatchJob::onReady);
    connect(connection, &ImapConnection::untagged, this, &ImapWatchJob::onUntagged);
    connect(connection, &ImapConnection::continued, this, &ImapWatchJob::onContinued);
    connect(connection, &ImapConnection::completed, this, &ImapWatchJob::onCompleted);
    connect(connection, &ImapConnection::finished, this, [this](const ImapResult &result) {
        // Both come before the signal, so that neither the timer nor a stop() called by a receiver
        // sends anything more.
        m_timer.stop();
        m_step = Step::Done;
        emit finished(result);
    });
}

void ImapWatchJob::stop()
{
    // Set first, because the end of IDLE or of a running command leads to onCompleted, which logs
    // out when it sees the flag. While polling no command is running, so logout() is called here.
    m_stopping = true;
    m_timer.stop();
    if (!m_connection)
        return;
    if (m_step == Step::Idle)
        endIdle();
    else if (m_step == Step::Poll)
        m_connection->logout();
    // Otherwise the command under way ends first (onCompleted).
}

void ImapWatchJob::onReady()
{
    m_step = Step::Examine;
    m_connection->run("EXAMINE INBOX");
}

void ImapWatchJob::onUntagged(const ImapResponse &response)
{
    if (response.keyword == "EXISTS" && response.number >= 0) {
        m_exists = response.number;
        if (m_step == Step::Idle && m_exists > m_seenUpTo)
            endIdle();
        return;
    }
    if (response.keyword == "EXPUNGE" && response.number >= 1) {
        // Those after it move down by one (RFC 9051 7.5.1).
        m_exists = std::max<qint64>(0, m_exists - 1);
        // With 10 messages seen, EXPUNGE 4 takes both counts to 9, and an arrival then brings
        // EXISTS 10, which is past 9. Were m_seenUpTo still 10, that message would go unnoticed.
        if (response.number <= m_seenUpTo)
            --m_seenUpTo;
        return;
    }
    // The baseline is taken from EXAMINE alone. A later UIDNEXT could lie past messages not
    // fetched yet, and they would then be filtered out as old.
    if (const auto next = uidNextOf(response); next && m_step == Step::Examine) {
        m_uidNext = *next;
        return;
    }
    if (m_step != Step::Fetch)
        return;
    if (const auto fetched = imapFetched(response)) {
        ImapMessage message;
        message.sequence = fetched->sequence;
        message.uid = fetched->uid.value_or(0);
        message.size = fetched->size.value_or(-1);
        if (fetched->header) {
            message.header = *fetched->header;
            message.headerRead = true;
        }
        if (m_fetched.size() < 10000)
            m_fetched << message;
    }
}

void ImapWatchJob::onContinued(const ImapResponse &)
{
    if (m_step != Step::Idle)
        return;
    // Set before watching() is emitted, so a receiver that calls stop() gets its DONE sent at
    // once. m_announced keeps a renewed IDLE from announcing the watch again.
    m_idling = true;
    if (!m_announced) {
        m_announced = true;
        emit watching(true);
    }
    if (m_doneWanted)
        endIdle();
}

void ImapWatchJob::onCompleted(const QByteArray &, const ImapResponse &response)
{
    if (!response.isStatus("OK")) {
        m_connection->fail(failureOf(response), lineOf(response));
        return;
    }
    switch (m_step) {
    case Step::Examine:
        // Messages present at the start count as seen. Without an EXISTS, m_exists is still -1 and
        // gives 0.
        m_seenUpTo = std::max<qint64>(m_exists, 0);
        break;
    case Step::Fetch: {
        QList<ImapMessage> fresh;
        // With m_uidNext at 43, fetched UIDs 42 and 44 leave 44 as fresh, and m_uidNext becomes
        // 45. A UID of 0 means the response named none.
        for (const ImapMessage &message : std::as_const(m_fetched)) {
            if (message.uid >= m_uidNext && message.uid > 0)
                fresh << message;
        }
        // A loop of its own: raised while filtering, m_uidNext would drop a lower new UID whose
        // response came after a higher one.
        for (const ImapMessage &message : std::as_const(fresh))
            m_uidNext = std::max(m_uidNext, message.uid + 1);
        m_fetched.clear();
        if (!fresh.isEmpty())
            emit arrived(fresh);
        break;
    }
    case Step::Idle:
    case Step::Noop:
    case Step::Poll:
    case Step::Done:
        break;
    }
    // A receiver of arrived() may have deleted the connection or called stop(), so both are
    // checked after the signal.
    if (!m_connection || m_step == Step::Done)
        return;
    if (m_stopping) {
        m_step = Step::Done;
        m_connection->logout();
        return;
    }
    // Catches an EXISTS that came while a command was running, the FETCH included, before the job
    // settles down to wait again.
    if (m_exists > m_seenUpTo) {
        fetchNew();
        return;
    }
    wait();
}

void ImapWatchJob::wait()
{
    // These flags belong to a single IDLE. Left over from the last one, m_doneSent would keep
    // endIdle from ending this one.
    m_idling = false;
    m_doneSent = false;
    m_doneWanted = false;
    if (m_connection->offers("IDLE")) {
        m_step = Step::Idle;
        // The server may stay silent until the renewal: the wait covers it.
        m_connection->run("IDLE", {ImapCommandBounds{}.maxUntagged, ImapCommandBounds{}.maxBytes,
                                   m_settings.idleRenew + std::chrono::minutes(1)});
        m_timer.start(m_settings.idleRenew);
        return;
    }
    m_step = Step::Poll;
    if (!m_announced) {
        m_announced = true;
        emit watching(false);
    }
    m_timer.start(m_settings.pollEvery);
}

void ImapWatchJob::fetchNew()
{
    m_step = Step::Fetch;
    m_fetched.clear();
    // At most 10000 messages are asked for: with 100 seen and 12000 present, first is max(101,
    // 2001) = 2001. m_seenUpTo then moves to 12000 before the answer, so an EXISTS during the
    // FETCH shows up as new.
    const qint64 first = std::max(m_seenUpTo + 1, m_exists - 9999);
    const QByteArray range = QByteArray::number(first) + ':' + QByteArray::number(m_exists);
    m_seenUpTo = m_exists;
    m_connection->run("FETCH " + range + ' ' + headerItems, {m_exists - first + 1000, 64 * 1024 * 1024});
}

void ImapWatchJob::endIdle()
{
    // The timer, stop() and an EXISTS can each ask for the end of the same IDLE; DONE must go out
    // once.
    if (m_doneSent || !m_connection)
        return;
    // RFC 2177: DONE only once the server said "+".
    if (!m_idling) {
        m_doneWanted = true;
        return;
    }
    m_doneSent = true;
    m_timer.stop();
    // Sent as a bare line because DONE has no tag. The server answers with the completion of the
    // IDLE command, and onCompleted goes on from there.
    m_connection->sendLine("DONE");
}
