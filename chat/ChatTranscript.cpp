// What travels over the chat connection and the window's chat indicators:
// sending and receiving lines, the transcript, the online clock and the
// flashing connecting picture.
//
// Wire format: each line goes out as one send of nick, ":  " and the line,
// UTF-8, with no framing; whatever one DataArrival brings is one new
// transcript entry.

#include "frmChat.h"

#include "IncomingText.h"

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
    if (!Winsock1->sendData(nick + QStringLiteral(":  ") + line)) {
        // The peer went away and its Close event is still on its way. The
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

void frmChat::Winsock1_DataArrival(qint32)
{
    QString text;
    Winsock1->getData(text);
    // Only part of a character, or only the LF of a CR LF, came: nothing to
    // show yet.
    const QString shaped = shapeIncomingText(text, m_incomingEndedWithCr);
    if (shaped.isEmpty())
        return;
    appendTranscriptEntry(shaped);
}

// ----- The transcript ----------------------------------------------------------

// Adds one entry as a new paragraph at the end (the CR LF that opens every
// entry). When the transcript passes transcriptCharLimit, the oldest lines go
// until three quarters of it remain: trimming the head makes the text layout
// revisit every line, so doing it in large steps keeps appending flat however
// long the chat. No line grows without end, so a flooding peer cannot freeze
// the window.
void frmChat::appendTranscriptEntry(const QString &shapedText)
{
    QTextDocument *document = txtIncomingData->document();
    const int limit = qMax(1, transcriptCharLimit);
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

// ----- Online clock and connecting flash ----------------------------------------

void frmChat::tmrClock_Timer()
{
    ++SecondsOnline;
    if (SecondsOnline == 60) {
        SecondsOnline = 0;
        ++MinutesOnline;
    }
    if (MinutesOnline > 0)
        lblMinutes->setText(QString::number(MinutesOnline));
    lblSeconds->setText(QString::number(SecondsOnline));
}

void frmChat::tmrFlash_Timer()
{
    imgConnecting->setPixmap(FlashPhase ? ImageList1[0] : ImageList1[1]);
    FlashPhase = !FlashPhase;
}
