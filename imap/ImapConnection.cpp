/*
 * Works out where and how to connect, then drives one IMAP connection from the greeting to its
 * end. Until the connection is ready, each response is parsed and given to imapMove(), and
 * carryOut() applies the move that comes back; after that, responses go to the job as signals.
 * m_state says which of the two paths a response takes, and m_runningTag whether a command is
 * under way. The calls go start(), then run() after ready() and after each completed(), then
 * logout(). Every ending passes through finish(), which takes effect once and emits finished()
 * from the event loop.
 */
#include "ImapConnection.h"

#include "net/Port.h"

#include <algorithm>
#include <utility>

// Fills the target even when the address has a problem; start() checks the problem before it
// connects.
ImapTarget imapTarget(const QString &server, std::optional<quint16> port, SecurityChoice choice)
{
    ImapTarget target;
    const ServerAddress address = parseServerAddress(server, MailProtocol::Imap);
    target.problem = address.problem;
    target.host = address.host;
    const bool implicitByScheme = address.schemeGiven && address.implicitTls;
    target.port = address.port ? *address.port : port ? *port : (implicitByScheme ? 993 : 143);
    switch (choice) {
    case SecurityChoice::None:
        target.transport = Transport::Plain;
        target.plainLoginAllowed = true;
        break;
    case SecurityChoice::StartTls:
        target.transport = Transport::StartTls;
        break;
    case SecurityChoice::Tls:
        target.transport = Transport::ImplicitTls;
        break;
    case SecurityChoice::Automatic:
        // The || binds tighter than the ?:, so either the scheme or port 993 is enough for
        // implicit TLS.
        target.transport = implicitByScheme || target.port == 993 ? Transport::ImplicitTls : Transport::StartTls;
        break;
    }
    return target;
}

// Any scheme other than the two of IMAP settles it as false, whatever the port. Without a scheme
// the port decides: "host:110" with the option 143 gives 110, so false.
bool namesImap(const QString &server, std::optional<quint16> port)
{
    const QString text = server.trimmed();
    if (text.startsWith(QLatin1String("imap://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("imaps://"), Qt::CaseInsensitive))
        return true;
    if (text.contains(QLatin1String("://")))
        return false;
    // A port written in the server field counts before the port option.
    const ServerAddress address = parseServerAddress(text, MailProtocol::Imap);
    const std::optional<quint16> written = address.ok() && address.port ? address.port : port;
    return written == 143 || written == 993;
}

// The channel cuts the incoming bytes into whole responses with imapResponseLength, so
// onResponse() gets one response at a time.
ImapConnection::ImapConnection(const ImapSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_channel(&imapResponseLength, ImapLimits::maxResponse)
{
    qRegisterMetaType<ImapResult>();
    m_channel.setTlsTrust(m_settings.tlsTrust);
    connect(&m_channel, &LineChannel::connected, this, &ImapConnection::onConnected);
    connect(&m_channel, &LineChannel::encrypted, this, &ImapConnection::onEncrypted);
    connect(&m_channel, &LineChannel::replyReceived, this, &ImapConnection::onResponse);
    connect(&m_channel, &LineChannel::failed, this, &ImapConnection::onFailure);
}

ImapConnection::~ImapConnection() = default;

void ImapConnection::start()
{
    if (m_started)
        return;
    m_started = true;
    const ImapTarget &target = m_settings.target;
    m_result.host = target.host;
    m_result.port = target.port;
    if (target.problem) {
        // Even a bad address is reported from the event loop, so start() returns before the
        // connection ends.
        QMetaObject::invokeMethod(this, [this] { finish(ImapOutcome::ConnectionError); }, Qt::QueuedConnection);
        return;
    }
    m_known = ImapKnown();
    m_known.user = m_settings.user;
    m_known.password = m_settings.password;
    m_known.startTlsWanted = target.transport == Transport::StartTls;
    m_known.plainLoginAllowed = target.plainLoginAllowed;
    // Implicit TLS counts as secured from the start: the dialogue then skips STARTTLS and login()
    // lets the password go.
    m_known.secured = target.transport == Transport::ImplicitTls;
    m_state = ImapState::Greeting;
    m_channel.connectToHost(target.host, target.port, target.transport);
    // Connecting (and an implicit handshake) and the greeting together.
    m_channel.awaitReply(m_settings.responseLimit);
}

void ImapConnection::onConnected()
{
    m_result.encrypted = m_channel.isEncrypted();
}

// Comes for both kinds of TLS, but only after STARTTLS does the client have to speak next, asking
// for the capabilities again.
void ImapConnection::onEncrypted()
{
    m_result.encrypted = true;
    if (m_state != ImapState::Tls)
        return; // implicit TLS: the greeting follows
    const ImapMove move = imapSecured(m_known);
    carryOut(move, {});
}

// Needs a ready connection with no command under way. An empty tag means that nothing was started
// or that the write failed, in which case finish() has already run.
QByteArray ImapConnection::run(const QByteArray &words, const ImapCommandBounds &bounds)
{
    if (!isReady() || m_finished)
        return {};
    const QByteArray tag = m_known.takeTag();
    m_runningTag = tag;
    m_known.awaitedTag = tag;
    m_result.command = words.left(words.indexOf(' ') < 0 ? words.size() : words.indexOf(' '));
    // UID is only a prefix, so the word after it is kept too: the search starts at 4, just past
    // "UID ", and "UID FETCH 1:5 FLAGS" is recorded as "UID FETCH".
    if (m_result.command == "UID")
        m_result.command = words.left(words.indexOf(' ', 4) < 0 ? words.size() : words.indexOf(' ', 4));
    m_bounds = bounds;
    m_untaggedCount = 0;
    m_untaggedBytes = 0;
    m_wait = bounds.wait.count() > 0 ? bounds.wait : m_settings.responseLimit;
    // A wait of the command's own also lifts the limit on the whole command; otherwise
    // commandLimit starts counting here.
    m_commandDeadline = bounds.wait.count() > 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                : QDeadlineTimer(m_settings.commandLimit);
    if (!send(tag + ' ' + words + "\r\n", tag + ' ' + words))
        return {};
    awaitNext();
    return tag;
}

// Works only while a command is running. The untagged counts go on from run(), so a further line
// brings no fresh allowance.
bool ImapConnection::sendLine(const QByteArray &line)
{
    if (m_finished || m_runningTag.isEmpty())
        return false;
    // Its answer is due soon, whatever the command waited before.
    m_wait = m_settings.responseLimit;
    m_commandDeadline = QDeadlineTimer(m_settings.commandLimit);
    if (!send(line + "\r\n", line))
        return false;
    awaitNext();
    return true;
}

void ImapConnection::logout()
{
    if (m_finished)
        return;
    // Before the login is through there is no session to log out of: the connection just closes,
    // with the outcome Done.
    if (m_state != ImapState::Ready) {
        finish(ImapOutcome::Done);
        return;
    }
    m_runningTag.clear();
    // onResponse() counts untagged responses during LOGOUT as well, so what the last command used
    // up must not count against it.
    m_untaggedCount = 0;
    m_wait = m_settings.responseLimit;
    const ImapMove move = imapLogout(m_known);
    // Takes over the tag counter and the awaited tag, which imapMove() compares with the answer to
    // LOGOUT.
    m_known = move.known;
    m_state = move.next;
    // LOGOUT's answer is awaited briefly: the job is done whatever comes.
    m_commandDeadline = QDeadlineTimer(m_settings.responseLimit);
    if (send(move.send, move.logged))
        awaitNext();
}

void ImapConnection::fail(ImapOutcome outcome, const QByteArray &serverLine)
{
    finish(outcome, serverLine);
}

// On false the connection has already ended, so callers must return at once. The later pieces of a
// LOGIN sent as literals come with an empty logged text, which keeps their bytes out of the log.
bool ImapConnection::send(const QByteArray &bytes, const QByteArray &logged)
{
    emit commandSent(logged);
    ++m_writes;
    if (m_channel.send(bytes))
        return true;
    finish(ImapOutcome::ConnectionClosed);
    return false;
}

// Waits for the next response no longer than the command has left: with 60 s per response and 20 s
// of the command remaining, the wait is 20 s.
void ImapConnection::awaitNext()
{
    if (m_finished)
        return;
    using namespace std::chrono;
    auto limit = m_settings.responseLimit;
    if (m_state == ImapState::Ready || m_state == ImapState::Logout)
        limit = m_wait;
    // The state test matters: a default QDeadlineTimer has already expired, and without the test
    // each login step would get 1 ms. The lower bound of 1 keeps the wait above zero once a
    // deadline has passed.
    if (!m_commandDeadline.isForever() && (m_state == ImapState::Ready || m_state == ImapState::Logout))
        limit = std::min(limit, milliseconds(std::max<qint64>(1, m_commandDeadline.remainingTime())));
    m_channel.awaitReply(limit);
}

void ImapConnection::onResponse(const QByteArray &bytes)
{
    if (m_finished)
        return;
    emit responseRead(imapFirstLine(bytes));
    const ImapResponse response = parseImapResponse(bytes);
    // The count runs over the whole login, not per step: the 1001st untagged response ends it.
    if (m_state != ImapState::Ready) {
        // The login and LOGOUT are bounded as a job's command is: a server
        // that talks on and on is not followed.
        if (response.kind == ImapResponse::Kind::Untagged && ++m_untaggedCount > ImapCommandBounds{}.maxUntagged) {
            finish(ImapOutcome::Overlong, imapFirstLine(bytes));
            return;
        }
        carryOut(imapMove(m_state, response, m_known), bytes);
        return;
    }
    // A job's command: untagged data to the job, within bounds; the tagged
    // end of the command, or the end of the connection.
    if (!response.ok()) {
        m_result.problem = response.problem;
        finish(ImapOutcome::UnexpectedResponse, imapFirstLine(bytes));
        return;
    }
    if (response.isBye()) {
        finish(ImapOutcome::Bye, imapFirstLine(bytes));
        return;
    }
    if (response.kind == ImapResponse::Kind::Untagged) {
        // Both bounds are inclusive, so exactly maxBytes still passes. Responses between commands
        // count too, as the check comes before the test for a running command; run() sets both
        // counts back to zero.
        if (++m_untaggedCount > m_bounds.maxUntagged || (m_untaggedBytes += bytes.size()) > m_bounds.maxBytes) {
            finish(ImapOutcome::Overlong, imapFirstLine(bytes));
            return;
        }
        if (m_runningTag.isEmpty()) {
            // Between commands the server may tell of changes; a command
            // will hear of them again. Nothing is awaited now.
            return;
        }
        emit untagged(response);
        // The slot may have called fail() or logout(). Either one settles what is awaited, so the
        // wait is renewed only while the command still runs.
        if (!m_finished && !m_runningTag.isEmpty())
            awaitNext();
        return;
    }
    if (response.kind == ImapResponse::Kind::Continuation && !m_runningTag.isEmpty()) {
        emit continued(response);
        if (!m_finished && !m_runningTag.isEmpty())
            awaitNext();
        return;
    }
    // Also catches a "+" that comes when no command is running.
    if (response.kind != ImapResponse::Kind::Tagged || response.tag != m_runningTag) {
        finish(ImapOutcome::UnexpectedResponse, imapFirstLine(bytes));
        return;
    }
    // The tag is cleared before completed() goes out, so that isReady() holds in the slot and the
    // job can call run() from there.
    const QByteArray tag = std::exchange(m_runningTag, {});
    m_result.step = ImapState::Ready;
    // A NO or BAD does not end the connection: its line is kept for the result and the job decides
    // how to go on.
    if (!response.isStatus("OK"))
        m_result.serverLine = imapFirstLine(bytes);
    emit completed(tag, response);
}

// Applies one move: first the knowledge and the state, then the bytes, then whatever the move asks
// for. bytes is the response that led to it, empty after the TLS handshake.
void ImapConnection::carryOut(const ImapMove &move, const QByteArray &bytes)
{
    m_known = move.known;
    m_result.capabilities = m_known.capabilities;
    if (move.next == ImapState::Done) {
        m_result.problem = move.problem;
        // A normal end only after LOGOUT's answer.
        finish(move.outcome, bytes.isEmpty() ? move.serverLine : imapFirstLine(bytes));
        return;
    }
    // Set before startTls(), because onEncrypted() goes on only when it finds the state Tls.
    m_state = move.next;
    if (!move.send.isEmpty() && !send(move.send, move.logged))
        return;
    if (move.startTls) {
        m_channel.startTls();
        m_channel.awaitReply(m_settings.responseLimit);
        return;
    }
    // No wait starts here: the server owes nothing until the job calls run().
    if (move.ready) {
        m_result.step = ImapState::Ready;
        emit ready();
        return;
    }
    if (move.next == ImapState::Tls)
        return;
    awaitNext();
}

void ImapConnection::onFailure(const ChannelFailure &failure)
{
    if (m_finished)
        return;
    // LOGOUT went out: the job is done, whatever became of its answer.
    if (m_state == ImapState::Logout) {
        finish(ImapOutcome::Done);
        return;
    }
    // Covers the handshake after STARTTLS and the time before implicit TLS is up.
    const bool handshaking = m_state == ImapState::Tls
                             || (m_settings.target.transport == Transport::ImplicitTls && !m_channel.isEncrypted());
    ImapOutcome outcome = ImapOutcome::ConnectionError;
    switch (failure.kind) {
    case ChannelFailure::TimedOut:
        outcome = ImapOutcome::TimedOut;
        m_result.waited = m_settings.responseLimit;
        // A timeout before the TCP connection stood is not blamed on the handshake.
        m_result.duringHandshake = handshaking && failure.wasConnected;
        break;
    case ChannelFailure::PeerClosed:
        // A server that hangs up during the handshake is reported as a TLS failure, not as a plain
        // close.
        outcome = handshaking ? ImapOutcome::Tls : ImapOutcome::ConnectionClosed;
        m_result.duringHandshake = handshaking;
        break;
    case ChannelFailure::Overlong:
        outcome = ImapOutcome::Overlong;
        break;
    // The outcome stays ConnectionError; the number and the trouble carry the details.
    case ChannelFailure::SocketError:
        m_result.errorNumber = failure.number;
        m_result.trouble = failure.trouble;
        break;
    case ChannelFailure::Tls:
        outcome = ImapOutcome::Tls;
        m_result.trouble = failure.trouble;
        m_result.certificateErrors = failure.certificateErrors;
        m_result.certificate = failure.certificate;
        break;
    }
    finish(outcome);
}

// The first ending wins; later calls change nothing. An empty serverLine leaves a line recorded
// earlier in place.
void ImapConnection::finish(ImapOutcome outcome, const QByteArray &serverLine)
{
    if (m_finished)
        return;
    // Set before the channel closes, so a failure that closing might signal is ignored by
    // onFailure().
    m_finished = true;
    m_result.outcome = outcome;
    // Must come before m_state is overwritten. The step is where the dialogue stopped: a logout()
    // during the greeting gives the outcome Done with the step Greeting, and only a Done reached
    // from Logout gives the step Done.
    if (outcome != ImapOutcome::Done || m_state != ImapState::Logout)
        m_result.step = m_state;
    else
        m_result.step = ImapState::Done;
    if (!serverLine.isEmpty())
        m_result.serverLine = serverLine;
    m_state = ImapState::Done;
    m_channel.close();
    // From the event loop: a job's slot may still be running.
    QMetaObject::invokeMethod(this, [this] { emit finished(m_result); }, Qt::QueuedConnection);
}
