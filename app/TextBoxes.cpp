#include "TextBoxes.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

namespace {

bool hasUnbreakableRun(const QString &text)
{
    int run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > longestWordWrappedRun)
            return true;
    }
    return false;
}

bool anyBlockHasUnbreakableRun(QTextBlock from, const QTextBlock &to)
{
    for (; from.isValid(); from = from.next()) {
        if (hasUnbreakableRun(from.text()))
            return true;
        if (from == to)
            break;
    }
    return false;
}

// Watches the box's document and picks the wrap mode. contentsChange comes
// before the document's layout hears of the change, so a pasted run is laid
// out once, already in the cheap mode.
class LongRunWrapGuard : public QObject
{
public:
    explicit LongRunWrapGuard(QPlainTextEdit *box)
        : QObject(box)
        , m_box(box)
        , m_usualMode(box->wordWrapMode())
    {
        connect(box, &QPlainTextEdit::textChanged, this, &LongRunWrapGuard::followDocument);
        followDocument();
    }

private:
    // The box may be given a new document (setDocument, setPlainText keeps
    // it): follow whichever one it shows.
    void followDocument()
    {
        QTextDocument *document = m_box->document();
        if (document == m_document)
            return;
        if (m_document)
            disconnect(m_document, nullptr, this, nullptr);
        m_document = document;
        connect(document, &QTextDocument::contentsChange, this, &LongRunWrapGuard::changed);
        changed(0, 0, document->characterCount());
    }

    void changed(int position, int /*removed*/, int added)
    {
        const QTextBlock first = m_document->findBlock(position);
        const QTextBlock last = m_document->findBlock(position + added);
        bool longRun = anyBlockHasUnbreakableRun(first, last);
        // Leaving the cheap mode needs the whole text to be free of long
        // runs, not only the part just changed.
        if (!longRun && m_anywhere)
            longRun = anyBlockHasUnbreakableRun(m_document->begin(), QTextBlock());
        if (longRun == m_anywhere)
            return;
        m_anywhere = longRun;
        m_box->setWordWrapMode(longRun ? QTextOption::WrapAnywhere : m_usualMode);
    }

    QPlainTextEdit *m_box;
    QTextDocument *m_document = nullptr;
    QTextOption::WrapMode m_usualMode;
    bool m_anywhere = false;
};

} // namespace

void keepLongLinesResponsive(QPlainTextEdit *box)
{
    if (box->wordWrapMode() == QTextOption::WrapAnywhere)
        return; // already cheap for any text
    new LongRunWrapGuard(box);
}
