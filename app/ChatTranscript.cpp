// The chat's transcript: lines sent and received (the wire format is the
// session's, see chat/ChatPeer.h), each shown as one new entry, and the
// transcript's bound, scrolling and clearing.

#include "frmChat.h"

#include "chat/ChatPeer.h"
#include "chat/IncomingText.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace {

// Longer lines are shown broken into lines of this many characters.
constexpr qsizetype kLongestLine = 1000;

} // namespace

// ----- Sending ---------------------------------------------------------------

void frmChat::cmdSendText_Click()
{
    const QString nick = txtNick->text();
    const QString line = txtSendText->text();
    // The line goes to the socket first and is echoed after: the peer is
    // waiting for it, our own transcript is not.
    if (!m_chatPeer->send(nick, line)) {
        // The line stays in the box to be sent again, and the transcript
        // says it did not go: the peer went away and the news is still on
        // its way, or the peer has stopped reading and enough waits for it.
        const QString why = m_chatPeer->refusal() == ChatPeer::Refusal::PeerNotReading
            ? QStringLiteral("*** Not sent, the other side is not reading what was sent: ")
            : QStringLiteral("*** Not sent, the connection has ended: ");
        appendTranscriptEntry(why + shapeIncomingText(line));
        return;
    }
    appendTranscriptEntry(shapeIncomingText(nick + QStringLiteral(": ") + line));
    txtSendText->clear();
}

void frmChat::txtSendText_KeyPress(int &keyAscii)
{
    if (keyAscii == 13) {
        cmdSendText_Click();
        keyAscii = 0;
    }
}

// ----- Receiving -------------------------------------------------------------

// Whatever one arrival brings is one new entry.
void frmChat::chatTextReceived(const QString &text)
{
    // Only the LF of a CR LF came: nothing to show yet. Of a long piece only
    // the end that the transcript keeps is shaped.
    bool cut = false;
    const QString shaped = shapeIncomingTail(text, m_incomingEndedWithCr, transcriptKeep(), &cut);
    if (shaped.isEmpty())
        return;
    appendTranscriptEntry(shaped, cut);
}

// ----- The transcript ----------------------------------------------------------

namespace {

// The start of the last `lines` lines of text (0 when it has no more).
qsizetype startOfLastLines(const QString &text, int lines)
{
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (text[i] == u'\n' && --lines == 0)
            return i + 1;
    }
    return 0;
}

} // namespace

// Adds one entry as a new paragraph at the end (the CR LF that opens every
// entry). When the transcript passes its character or line limit, the
// oldest lines go until three quarters of it remain: trimming the head makes
// the text layout revisit every line, so doing it in large steps keeps
// appending flat however long the chat. No line grows without end, and each
// line costs the text layout alike however short, so a flooding peer cannot
// freeze the window with long lines or with many short ones.
//
// A large entry goes into the transcript a slice per event-loop turn (see
// flushTranscript), so the window stays responsive while it is shown; what
// waits is bounded like the transcript and loses its head first.
void frmChat::appendTranscriptEntry(const QString &shapedText, bool headLeftOff)
{
    const int keep = transcriptKeep();
    const int keepLines = transcriptKeepLines();
    // An entry longer than what is kept keeps only its newest part.
    QString text = breakLongLines(QStringView(shapedText).right(keep).toString(), kLongestLine);
    if (const qsizetype from = startOfLastLines(text, keepLines); from > 0) {
        text.remove(0, from);
        headLeftOff = true;
    }
    headLeftOff = headLeftOff || shapedText.size() > keep;

    // The transcript shows what arrived without gaps: older entries do not
    // join onto one whose beginning was left off; it then starts the first
    // line. Otherwise the '\n' in front opens the entry's own line.
    if (headLeftOff) {
        m_transcriptPending = text;
        m_transcriptPendingReplaces = true;
    } else {
        m_transcriptPending += u'\n';
        m_transcriptPending += text;
    }
    // What waits may pass the transcript's limit by itself: then the older
    // lines would all be trimmed, and so is the head of what waits, as if it
    // had been shown at once.
    qsizetype from = 0;
    if (m_transcriptPending.size() > qMax(1, m_settings.transcriptCharLimit))
        from = m_transcriptPending.size() - keep;
    if (startOfLastLines(m_transcriptPending, qMax(1, m_settings.transcriptLineLimit)) > 0)
        from = qMax(from, startOfLastLines(m_transcriptPending, keepLines));
    if (from > 0) {
        if (m_transcriptPending[from].isLowSurrogate())
            ++from;
        m_transcriptPending.remove(0, from);
        m_transcriptPendingReplaces = true;
    }
    flushTranscript();
}

// Inserts what waits, at most a slice of it, and posts the rest to the next
// turn of the event loop. The cost of the text layout grows with the lines
// and characters inserted, so both are bounded.
void frmChat::flushTranscript()
{
    constexpr int kSliceLines = 300;
    constexpr qsizetype kSliceCharacters = 30000;
    if (m_transcriptPending.isEmpty())
        return;
    qsizetype end = 0;
    int lines = 0;
    const qsizetype most = qMin(m_transcriptPending.size(), kSliceCharacters);
    while (end < most && lines < kSliceLines) {
        if (m_transcriptPending[end] == u'\n')
            ++lines;
        ++end;
    }
    // Never between the two halves of a surrogate pair.
    if (end < m_transcriptPending.size() && m_transcriptPending[end].isLowSurrogate())
        ++end;

    QTextDocument *document = txtIncomingData->document();
    const int limit = qMax(1, m_settings.transcriptCharLimit);
    const int keep = transcriptKeep();
    const int lineLimit = qMax(1, m_settings.transcriptLineLimit);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    if (m_transcriptPendingReplaces) {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        m_transcriptPendingReplaces = false;
    }
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringView(m_transcriptPending).first(end).toString());
    m_transcriptPending.remove(0, end);

    const int length = document->characterCount() - 1;
    int cutAt = 0;
    if (length > limit) {
        const int excess = length - keep;
        const QTextBlock cutBlock = document->findBlock(excess);
        // Drop whole lines where possible; only the newest line is ever cut
        // in the middle, keeping its end.
        cutAt = cutBlock.next().isValid() ? cutBlock.next().position() : excess;
    }
    if (document->blockCount() > lineLimit)
        cutAt = qMax(cutAt, document->findBlockByNumber(document->blockCount() - transcriptKeepLines()).position());
    if (cutAt > 0) {
        QTextCursor head(document);
        head.setPosition(cutAt, QTextCursor::KeepAnchor);
        head.removeSelectedText();
    }
    cursor.endEditBlock();

    if (!m_transcriptPending.isEmpty() && !m_transcriptFlushPosted) {
        m_transcriptFlushPosted = true;
        QTimer::singleShot(0, this, [this] {
            m_transcriptFlushPosted = false;
            flushTranscript();
        });
    }
}

void frmChat::clearTranscript()
{
    m_transcriptPending.clear();
    m_transcriptPendingReplaces = false;
    txtIncomingData->clear();
}

int frmChat::transcriptKeepLines() const
{
    const int limit = qMax(1, m_settings.transcriptLineLimit);
    return qMax(1, limit - limit / 4);
}

int frmChat::transcriptKeep() const
{
    const int limit = qMax(1, m_settings.transcriptCharLimit);
    return qMax(1, limit - limit / 4);
}

void frmChat::txtIncomingData_Change()
{
    QTextCursor cursor = txtIncomingData->textCursor();
    cursor.movePosition(QTextCursor::End);
    txtIncomingData->setTextCursor(cursor);
    txtIncomingData->ensureCursorVisible();
}

void frmChat::txtIncomingData_Click()
{
    clearTranscript();
}
