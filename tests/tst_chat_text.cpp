// Shaping received chat text for the transcript: line breaks of every kind,
// control characters, a CR LF split between pieces, and long lines broken.

#include "chat/IncomingText.h"

#include <QtTest>

class TestChatText : public QObject
{
    Q_OBJECT

private slots:
    void shapesPieces_data();
    void shapesPieces();
    void breaksLongLines_data();
    void breaksLongLines();
};

void TestChatText::shapesPieces_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("shaped");
    QTest::newRow("plain") << QStringList{"Bob:  hi"} << QStringList{"Bob:  hi"};
    QTest::newRow("CR LF") << QStringList{"a\r\nb"} << QStringList{"a\nb"};
    QTest::newRow("bare LF and bare CR") << QStringList{"a\nb\rc"} << QStringList{"a\nb\nc"};
    QTest::newRow("CR CR LF is two breaks") << QStringList{"a\r\r\nb"} << QStringList{"a\n\nb"};
    QTest::newRow("LF CR is two breaks") << QStringList{"a\n\rb"} << QStringList{"a\n\nb"};
    QTest::newRow("CR LF split") << QStringList{"a\r", "\nb"} << QStringList{"a\n", "b"};
    QTest::newRow("CR then CR") << QStringList{"a\r", "\rb"} << QStringList{"a\n", "\nb"};
    QTest::newRow("LF after a piece without CR") << QStringList{"a", "\nb"} << QStringList{"a", "\nb"};
    QTest::newRow("only the LF of a split CR LF") << QStringList{"a\r", "\n", "\nb"} << QStringList{"a\n", "", "\nb"};
    QTest::newRow("tab kept") << QStringList{"a\tb"} << QStringList{"a\tb"};
    QTest::newRow("C0 controls as pictures")
        << QStringList{QString::fromLatin1("\x00\x01\x08\x1b\x1f", 5)}
        << QStringList{QStringLiteral("\u2400\u2401\u2408\u241b\u241f")};
    QTest::newRow("DEL as picture") << QStringList{"x\x7fy"} << QStringList{QStringLiteral("x\u2421y")};
    QTest::newRow("frame marks replaced")
        << QStringList{QStringLiteral("a\uFDD0b\uFDD1c")} << QStringList{QStringLiteral("a\uFFFDb\uFFFDc")};
    QTest::newRow("non-ASCII untouched") << QStringList{QStringLiteral("Grüße 😀")} << QStringList{QStringLiteral("Grüße 😀")};
}

void TestChatText::shapesPieces()
{
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, shaped);
    bool endedWithCr = false;
    QStringList out;
    for (const QString &piece : pieces)
        out << shapeIncomingText(piece, endedWithCr);
    QCOMPARE(out, shaped);
}

void TestChatText::breaksLongLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("broken");
    QTest::newRow("short") << "abc" << 4 << "abc";
    QTest::newRow("exactly the length") << "abcd\nefgh" << 4 << "abcd\nefgh";
    QTest::newRow("long") << "abcdefghij" << 4 << "abcd\nefgh\nij";
    QTest::newRow("each line counted alone") << "abc\nabcdef" << 4 << "abc\nabcd\nef";
    QTest::newRow("surrogate pair kept whole") << QStringLiteral("abc😀d") << 4 << QStringLiteral("abc😀\nd");
}

void TestChatText::breaksLongLines()
{
    QFETCH(QString, text);
    QFETCH(int, max);
    QFETCH(QString, broken);
    QCOMPARE(breakLongLines(text, max), broken);
}

QTEST_MAIN(TestChatText)
#include "tst_chat_text.moc"
