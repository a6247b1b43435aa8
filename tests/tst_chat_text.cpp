// Shaping received chat text for the transcript: line breaks of every kind,
// control characters, a CR LF split between pieces, and long lines broken.

#include "chat/IncomingText.h"
#include "net/Utf8Stream.h"

#include <QtTest>

class TestChatText : public QObject
{
    Q_OBJECT

private slots:
    void shapesPieces_data();
    void shapesPieces();
    void breaksLongLines_data();
    void breaksLongLines();
    void tailOfLargePieceIsTheEndOfTheWhole_data();
    void tailOfLargePieceIsTheEndOfTheWhole();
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

    // Invisible characters that reorder or hide text are named, each one
    // of the two ranges and the two singles.
    QTest::newRow("embeddings and overrides named")
        << QStringList{QStringLiteral("\u202A\u202B\u202C\u202D\u202E")}
        << QStringList{"<U+202A><U+202B><U+202C><U+202D><U+202E>"};
    QTest::newRow("isolates named") << QStringList{QStringLiteral("\u2066\u2067\u2068\u2069")}
                                    << QStringList{"<U+2066><U+2067><U+2068><U+2069>"};
    QTest::newRow("zero width space and BOM named")
        << QStringList{QStringLiteral("\uFEFFpay\u200Bpal")} << QStringList{"<U+FEFF>pay<U+200B>pal"};
    // A line that would read "Bob:  see invoice exe.pdf" in the override.
    QTest::newRow("override cannot reverse a line")
        << QStringList{QStringLiteral("Bob:  see invoice \u202Efdp.exe")}
        << QStringList{"Bob:  see invoice <U+202E>fdp.exe"};
    QTest::newRow("isolate around a name closed later")
        << QStringList{QStringLiteral("Bob:  \u2067abc"), QStringLiteral("\u2069 done")}
        << QStringList{"Bob:  <U+2067>abc", "<U+2069> done"};
    // Their neighbours are real text: joiners build emoji and Persian
    // words, right-to-left letters are read as they are.
    QTest::newRow("joiners and right-to-left letters untouched")
        << QStringList{QStringLiteral("👩\u200D💻 \u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 \u05E9\u05DC\u05D5\u05DD")}
        << QStringList{QStringLiteral("👩\u200D💻 \u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 \u05E9\u05DC\u05D5\u05DD")};
    QTest::newRow("characters next to the ranges untouched")
        << QStringList{QStringLiteral("\u2029\u202F\u2065\u206A\u200A\uFEFE")}
        << QStringList{QStringLiteral("\u2029\u202F\u2065\u206A\u200A\uFEFE")};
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

void TestChatText::tailOfLargePieceIsTheEndOfTheWhole_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("afterCr");
    const auto times = [](const QByteArray &unit, int count) { return unit.repeated(count); };
    QTest::newRow("ASCII lines") << times("line 0123\r\n", 60) << false;
    QTest::newRow("only CR LF") << times("\r\n", 300) << false;
    QTest::newRow("only CR LF, after a CR") << times("\r\n", 300) << true;
    QTest::newRow("LF then CR LF pairs") << "\n" + times("\r\n", 300) << true;
    QTest::newRow("four-byte characters") << times("\xf0\x9f\x98\x80", 200) << false;
    QTest::newRow("three-byte characters") << times("\xe2\x82\xac", 200) << false;
    QTest::newRow("two-byte, CR LF between") << times("\xc3\xa9\r\n", 200) << false;
    QTest::newRow("invalid bytes") << times("\xff\xfe\x80\xbf", 200) << false;
    QTest::newRow("unfinished sequences") << times("\xf0\x9f\x98" "a\xe2\x82" "b", 100) << false;
    QTest::newRow("ends unfinished") << times("\xc3\xa9", 300) + "\xf0\x9f" << false;
    QTest::newRow("ends with CR") << times("abc\r", 200) << false;
    QTest::newRow("control characters") << times(QByteArray("\x00\x07\x1b\x7f", 4), 200) << false;
}

// Decoding a large arrival from shownTailStart() and shaping only its tail
// must give the same end as decoding and shaping all of it, whatever the
// characters at the cut, for any number of characters kept.
void TestChatText::tailOfLargePieceIsTheEndOfTheWhole()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, afterCr);
    for (const qsizetype keep : {1, 2, 3, 7, 50, 149}) {
        const QString context = QStringLiteral("keeping %1").arg(keep);
        Utf8Stream whole;
        bool wholeEndedWithCr = afterCr;
        const QString shaped = shapeIncomingText(whole.decode(bytes), wholeEndedWithCr);

        const qsizetype from = shownTailStart(bytes, keep);
        QVERIFY2(from >= 0 && from < bytes.size(), qPrintable(context));
        Utf8Stream part;
        bool endedWithCr = afterCr;
        bool cut = false;
        const QString tail = shapeIncomingTail(part.decode(bytes.sliced(from)), endedWithCr, keep, &cut);
        QVERIFY2(tail == shaped.right(keep), qPrintable(context));
        QVERIFY2(endedWithCr == wholeEndedWithCr, qPrintable(context));
        QVERIFY2(cut == (shaped.size() > keep), qPrintable(context));
        QVERIFY2(part.pending() == whole.pending(), qPrintable(context));
        // Skipping bytes is only worth it when there is much to skip, and
        // then the reader must learn that the start was left off.
        if (from > 0)
            QVERIFY2(cut, qPrintable(context));
        if (bytes.size() > 8 * keep + 64)
            QVERIFY2(from > 0, qPrintable(context));
    }
}

QTEST_GUILESS_MAIN(TestChatText)
#include "tst_chat_text.moc"
