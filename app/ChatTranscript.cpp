// The chat's transcript: each entry shown as one new line, within its
// bounds of characters and lines, a large entry inserted a slice per turn
// of the event loop so the window stays responsive.

#include "ChatTranscript.h"

#include "chat/IncomingText.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace {

// Longer lines are shown broken into lines of this many characters.
constexpr qsizetype kLongestLine = 1000;

} // namespace

ChatTranscript::ChatTranscript(QPlainTextEdit *view, int charLimit, int lineLimit, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_charLimit(charLimit)
    , m_lineLimit(lineLimit)
{
    // A flood must not keep an undo history of everything received.
    m_view->setUndoRedoEnabled(false);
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
// flush), so the window stays responsive while it is shown; what
// waits is bounded like the transcript and loses its head first.
void ChatTranscript::append(const QString &shapedText, bool headLeftOff)
{
    const int keepChars = keep();
    const int keepLineCount = keepLines();
    // An entry longer than what is kept keeps only its newest part.
    QString text = breakLongLines(QStringView(shapedText).right(keepChars).toString(), kLongestLine);
    if (const qsizetype from = startOfLastLines(text, keepLineCount); from > 0) {
        text.remove(0, from);
        headLeftOff = true;
    }
    headLeftOff = headLeftOff || shapedText.size() > keepChars;

    // The transcript shows what arrived without gaps: older entries do not
    // join onto one whose beginning was left off; it then starts the first
    // line. Otherwise the '\n' in front opens the entry's own line.
    if (headLeftOff) {
        m_pending = text;
        m_pendingReplaces = true;
    } else {
        m_pending += u'\n';
        m_pending += text;
    }
    // What waits may pass the transcript's limit by itself: then the older
    // lines would all be trimmed, and so is the head of what waits, as if it
    // had been shown at once.
    qsizetype from = 0;
    if (m_pending.size() > qMax(1, m_charLimit))
        from = m_pending.size() - keepChars;
    if (startOfLastLines(m_pending, qMax(1, m_lineLimit)) > 0)
        from = qMax(from, startOfLastLines(m_pending, keepLineCount));
    if (from > 0) {
        if (m_pending[from].isLowSurrogate())
            ++from;
        m_pending.remove(0, from);
        m_pendingReplaces = true;
    }
    flush();
}

// Inserts what waits, at most a slice of it, and posts the rest to the next
// turn of the event loop. The cost of the text layout grows with the lines
// and characters inserted, so both are bounded.
void ChatTranscript::flush()
{
    constexpr int kSliceLines = 300;
    constexpr qsizetype kSliceCharacters = 30000;
    if (m_pending.isEmpty())
        return;
    qsizetype end = 0;
    int lines = 0;
    const qsizetype most = qMin(m_pending.size(), kSliceCharacters);
    while (end < most && lines < kSliceLines) {
        if (m_pending[end] == u'\n')
            ++lines;
        ++end;
    }
    // Never between the two halves of a surrogate pair.
    if (end < m_pending.size() && m_pending[end].isLowSurrogate())
        ++end;

    QTextDocument *document = m_view->document();
    const int limit = qMax(1, m_charLimit);
    const int keepChars = keep();
    const int lineLimit = qMax(1, m_lineLimit);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    if (m_pendingReplaces) {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        m_pendingReplaces = false;
    }
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringView(m_pending).first(end).toString());
    m_pending.remove(0, end);

    const int length = document->characterCount() - 1;
    int cutAt = 0;
    if (length > limit) {
        const int excess = length - keepChars;
        const QTextBlock cutBlock = document->findBlock(excess);
        // Drop whole lines where possible; only the newest line is ever cut
        // in the middle, keeping its end.
        cutAt = cutBlock.next().isValid() ? cutBlock.next().position() : excess;
    }
    if (document->blockCount() > lineLimit)
        cutAt = qMax(cutAt, document->findBlockByNumber(document->blockCount() - keepLines()).position());
    if (cutAt > 0) {
        QTextCursor head(document);
        head.setPosition(cutAt, QTextCursor::KeepAnchor);
        head.removeSelectedText();
    }
    cursor.endEditBlock();

    if (!m_pending.isEmpty() && !m_flushPosted) {
        m_flushPosted = true;
        QTimer::singleShot(0, this, [this] {
            m_flushPosted = false;
            flush();
        });
    }
}

void ChatTranscript::clear()
{
    m_pending.clear();
    m_pendingReplaces = false;
    m_view->clear();
}

int ChatTranscript::keepLines() const
{
    const int limit = qMax(1, m_lineLimit);
    return qMax(1, limit - limit / 4);
}

int ChatTranscript::keep() const
{
    const int limit = qMax(1, m_charLimit);
    return qMax(1, limit - limit / 4);
}
