// A long line pasted or typed into a multi-line box never freezes the
// window, and the text the user typed comes back unchanged.

#include "OffscreenWarnings.h"
#include "TextBoxes.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QtTest>

namespace {

// Far above a responsive box (tens of milliseconds) and far below the
// seconds the layout took per step when it was quadratic in the line.
constexpr qint64 stepLimitMs = 2000;

QString repeatedTo(const QString &piece, qsizetype size)
{
    return piece.repeated(size / piece.size() + 1).left(size);
}

// The box as the window holds it: word wrap at the widget's width, shown.
struct ShownBox
{
    QPlainTextEdit box;
    ShownBox()
    {
        box.resize(480, 320);
        keepLongLinesResponsive(&box);
        box.show();
    }
};

// Runs one step and lets the box lay out and paint what it changed.
qint64 timed(QPlainTextEdit &box, const std::function<void()> &step)
{
    QElapsedTimer clock;
    clock.start();
    step();
    box.viewport()->repaint();
    QCoreApplication::processEvents();
    return clock.elapsed();
}

} // namespace

class TestTextBoxes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { dropSizeHintsWarnings(); }

    void longLineStaysResponsive_data();
    void longLineStaysResponsive();
    void wrapsAtWordsAgainOnceTheLongRunIsGone();
    void ordinaryTextKeepsWordWrap();
};

void TestTextBoxes::longLineStaysResponsive_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("paste"); // through the clipboard, else inserted
    const qsizetype size = 300000;
    QTest::newRow("one unbroken ascii run, pasted") << QString(size, QLatin1Char('x')) << true;
    QTest::newRow("one unbroken ascii run, inserted") << QString(size, QLatin1Char('x')) << false;
    QTest::newRow("unbroken run beyond ascii") << QString(size, QChar(0xe9)) << true;
    QTest::newRow("base64-like run") << repeatedTo(QStringLiteral("QUJDRGVmZ2hpams0NTY3Kz8="), size) << true;
    QTest::newRow("words in one line") << repeatedTo(QStringLiteral("lorem ipsum dolor sit amet "), size) << true;
    QTest::newRow("long run after ordinary lines")
        << QStringLiteral("Hello,\nhere is the key:\n") + QString(size, QLatin1Char('k')) + "\nBye" << true;
}

void TestTextBoxes::longLineStaysResponsive()
{
    QFETCH(QString, line);
    QFETCH(bool, paste);
    ShownBox shown;
    QPlainTextEdit &box = shown.box;
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    const qint64 inserted = timed(box, [&] {
        if (paste) {
            QApplication::clipboard()->setText(line);
            box.paste();
        } else {
            box.insertPlainText(line);
        }
    });
    QVERIFY2(inserted < stepLimitMs, qPrintable(QStringLiteral("inserting took %1 ms").arg(inserted)));

    // Typing at the end, in the middle and at the start of the text.
    QString expected = line;
    const struct
    {
        QTextCursor::MoveOperation move;
        Qt::Key key;
        QChar typed;
    } keys[] = {
        {QTextCursor::End, Qt::Key_A, QLatin1Char('a')},
        {QTextCursor::NoMove, Qt::Key_Space, QLatin1Char(' ')},
        {QTextCursor::Start, Qt::Key_B, QLatin1Char('b')},
    };
    for (const auto &k : keys) {
        if (k.move != QTextCursor::NoMove)
            box.moveCursor(k.move);
        const qsizetype at = box.textCursor().position();
        const qint64 took = timed(box, [&] { QTest::keyClick(&box, k.key); });
        QVERIFY2(took < stepLimitMs, qPrintable(QStringLiteral("a keystroke took %1 ms").arg(took)));
        expected.insert(at, k.typed);
    }
    const qint64 erased = timed(box, [&] { QTest::keyClick(&box, Qt::Key_Delete); });
    QVERIFY2(erased < stepLimitMs, qPrintable(QStringLiteral("deleting took %1 ms").arg(erased)));
    expected.remove(box.textCursor().position(), 1);

    // Only the display changed: the text is exactly what was typed.
    QCOMPARE(box.toPlainText(), expected);
}

void TestTextBoxes::wrapsAtWordsAgainOnceTheLongRunIsGone()
{
    ShownBox shown;
    QPlainTextEdit &box = shown.box;
    const QTextOption::WrapMode usual = box.wordWrapMode();
    box.setPlainText(QStringLiteral("short words\n") + QString(100000, QLatin1Char('z')));
    QCOMPARE(box.wordWrapMode(), QTextOption::WrapAnywhere);

    // Cutting the run down to ordinary words brings word wrapping back...
    QTextCursor cursor(box.document()->lastBlock());
    cursor.select(QTextCursor::BlockUnderCursor);
    cursor.removeSelectedText();
    QCOMPARE(box.toPlainText(), QStringLiteral("short words"));
    QCOMPARE(box.wordWrapMode(), usual);

    // ...and a run typed into a later document is noticed as well.
    box.clear();
    box.insertPlainText(QString(5000, QLatin1Char('y')));
    QCOMPARE(box.wordWrapMode(), QTextOption::WrapAnywhere);
    box.selectAll();
    QTest::keyClick(&box, Qt::Key_Q);
    QCOMPARE(box.toPlainText(), QStringLiteral("q"));
    QCOMPARE(box.wordWrapMode(), usual);
}

void TestTextBoxes::ordinaryTextKeepsWordWrap()
{
    // Words, a long URL and a run just at the limit wrap at word
    // boundaries as before.
    ShownBox shown;
    QPlainTextEdit &box = shown.box;
    const QTextOption::WrapMode usual = box.wordWrapMode();
    box.setPlainText(repeatedTo(QStringLiteral("a mail of ordinary words "), 50000)
                     + "\nhttps://example.test/" + QString(300, QLatin1Char('p')) + "\n"
                     + QString(longestWordWrappedRun, QLatin1Char('r')));
    QCOMPARE(box.wordWrapMode(), usual);
    box.moveCursor(QTextCursor::End);
    QTest::keyClick(&box, Qt::Key_R);
    QCOMPARE(box.wordWrapMode(), QTextOption::WrapAnywhere);
}

QTEST_MAIN(TestTextBoxes)
#include "tst_text_boxes.moc"
