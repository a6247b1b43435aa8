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

namespace {

// Longer lines are shown broken into lines of this many characters.
constexpr qsizetype kLongestLine = 1000;

} // namespace

// ----- Sending ---------------------------------------------------------------

void frmChat::cmdSendText_Click()
{
    const QString nick = txtNick->text();
    const QString line = txtSendText->text();
    if (!m_chatPeer->send(nick, line)) {
        // The peer went away and the news is still on its way. The
        // line stays in the box, and the transcript says it did not go.
        appendTranscriptEntry(QStringLiteral("*** Not sent, the connection has ended: ")
                              + shapeIncomingText(line));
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
    // Only the LF of a CR LF came: nothing to show yet.
    const QString shaped = shapeIncomingText(text, m_incomingEndedWithCr);
    if (shaped.isEmpty())
        return;
    appendTranscriptEntry(shaped);
}

// ----- The transcript ----------------------------------------------------------

// Adds one entry as a new paragraph at the end (the CR LF that opens every
// entry). When the transcript passes its character limit, the oldest lines go
// until three quarters of it remain: trimming the head makes the text layout
// revisit every line, so doing it in large steps keeps appending flat however
// long the chat. No line grows without end, so a flooding peer cannot freeze
// the window.
void frmChat::appendTranscriptEntry(const QString &shapedText)
{
    QTextDocument *document = txtIncomingData->document();
    const int limit = qMax(1, m_settings.transcriptCharLimit);
    const int keep = qMax(1, limit - limit / 4);
    // An entry longer than what is kept keeps only its newest part.
    const QString text = breakLongLines(QStringView(shapedText).right(keep).toString(), kLongestLine);

    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertText(text);

    const int length = document->characterCount() - 1;
    if (length > limit) {
        const int excess = length - keep;
        QTextCursor head(document);
        const QTextBlock cutBlock = document->findBlock(excess);
        // Drop whole lines where possible; only the newest line is ever cut
        // in the middle, keeping its end.
        const int cutAt = cutBlock.next().isValid() ? cutBlock.next().position() : excess;
        head.setPosition(cutAt, QTextCursor::KeepAnchor);
        head.removeSelectedText();
    }
    cursor.endEditBlock();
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
    txtIncomingData->clear();
}
