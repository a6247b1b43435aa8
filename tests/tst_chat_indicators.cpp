// The chat's indicators and transcript within one window: the online clock
// and the connecting flash driven tick by tick, the transcript's clear,
// scroll-to-end and bound.

#include "ChatSupport.h"

#include <QtTest>

class TestChatIndicators : public QObject
{
    Q_OBJECT

private slots:
    void clockAfterTicks_data();
    void clockAfterTicks();
    void clockGoesPastShortRange();
    void clockStartsFromZeroEachChat();
    void flashPhaseCarriesAcrossPeriods();
    void clickClearsTranscriptInEveryState();
    void entriesStartNewLinesAndCaretFollows();
    void transcriptKeepsNewestWithinBound_data();
    void transcriptKeepsNewestWithinBound();
    void otherKeysPassUnchanged();
};

void TestChatIndicators::clockAfterTicks_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("seconds");
    QTest::newRow("1") << 1 << "" << "1";
    QTest::newRow("59") << 59 << "" << "59";
    QTest::newRow("60") << 60 << "1" << "0";
    QTest::newRow("61") << 61 << "1" << "1";
    QTest::newRow("one hour") << 3600 << "60" << "0";
    QTest::newRow("one hour and a second") << 3601 << "60" << "1";
}

void TestChatIndicators::clockAfterTicks()
{
    QFETCH(int, ticks);
    QFETCH(QString, minutes);
    QFETCH(QString, seconds);
    frmChat w;
    for (int i = 0; i < ticks; ++i)
        w.tmrClock_Timer();
    QCOMPARE(w.lblMinutes->text(), minutes);
    QCOMPARE(w.lblSeconds->text(), seconds);
}

void TestChatIndicators::clockGoesPastShortRange()
{
    frmChat w;
    w.MinutesOnline = 32767;
    w.SecondsOnline = 59;
    w.tmrClock_Timer();
    QCOMPARE(w.lblMinutes->text(), QStringLiteral("32768"));
    QCOMPARE(w.lblSeconds->text(), QStringLiteral("0"));
    w.MinutesOnline = 1000000;
    w.SecondsOnline = 59;
    w.tmrClock_Timer();
    QCOMPARE(w.lblMinutes->text(), QStringLiteral("1000001"));
}

void TestChatIndicators::clockStartsFromZeroEachChat()
{
    frmChat w;
    for (int i = 0; i < 75; ++i)
        w.tmrClock_Timer();
    w.Offline();
    QCOMPARE(w.SecondsOnline, 0);
    QCOMPARE(w.MinutesOnline, 0);
    QCOMPARE(w.lblMinutes->text(), QString());
    QCOMPARE(w.lblSeconds->text(), QString());
    QVERIFY(w.FrameCounter->isHidden());
    w.tmrClock_Timer();
    QCOMPARE(w.lblMinutes->text(), QString());
    QCOMPARE(w.lblSeconds->text(), QStringLiteral("1"));
}

void TestChatIndicators::flashPhaseCarriesAcrossPeriods()
{
    const quint16 port = freeLoopbackPort();
    ChatWindow chat;
    frmChat &w = chat.window;
    const QImage lit = w.ImageList1[0].toImage();
    const QImage dark = w.ImageList1[1].toImage();
    auto shown = [&w] { return w.imgConnecting->pixmap().toImage(); };
    QVERIFY(lit != dark);
    QCOMPARE(w.FlashPhase, false);
    QVERIFY(shown() == lit); // the layout's own picture

    chat.becomeHost(port);
    w.cmdConnect->click(); // listening: the flash runs
    QVERIFY(w.tmrFlash->isActive());
    w.tmrFlash_Timer();
    QVERIFY(shown() == dark); // the first tick ever goes dark
    w.tmrFlash_Timer();
    QVERIFY(shown() == lit);
    w.tmrFlash_Timer();
    QVERIFY(shown() == dark);
    QCOMPARE(w.FlashPhase, true);

    w.cmdConnect->click(); // stop: the phase is kept
    QVERIFY(!w.tmrFlash->isActive());
    QCOMPARE(w.FlashPhase, true);
    w.cmdConnect->click(); // a second period goes on from there
    QVERIFY(shown() == dark); // until its first tick, the last picture
    w.tmrFlash_Timer();
    QVERIFY(shown() == lit);
    QCOMPARE(w.FlashPhase, false);
    w.cmdConnect->click();
    QVERIFY(chat.recorder.messages.isEmpty());
}

void TestChatIndicators::clickClearsTranscriptInEveryState()
{
    const quint16 port = freeLoopbackPort();
    ChatWindow chat;
    frmChat &w = chat.window;
    QCOMPARE(transcriptLines(w).size(), 2); // the welcome text
    QTest::mouseClick(w.txtIncomingData->viewport(), Qt::LeftButton);
    QCOMPARE(w.txtIncomingData->toPlainText(), QString());

    chat.becomeHost(port);
    w.cmdConnect->click();
    w.appendTranscriptEntry(QStringLiteral("note"));
    QTest::mouseClick(w.txtIncomingData->viewport(), Qt::LeftButton);
    QCOMPARE(w.txtIncomingData->toPlainText(), QString());
    QCOMPARE(w.Winsock1->state(), qint16(Winsock::Listening)); // the connection is untouched
}

void TestChatIndicators::entriesStartNewLinesAndCaretFollows()
{
    frmChat w;
    w.txtIncomingData_Click();
    w.appendTranscriptEntry(QStringLiteral("one"));
    w.appendTranscriptEntry(QStringLiteral("two\nthree"));
    QCOMPARE(transcriptLines(w), QStringList({"", "one", "two", "three"}));
    QCOMPARE(w.txtIncomingData->textCursor().position(), w.txtIncomingData->document()->characterCount() - 1);

    // The user typing elsewhere in it: the caret goes back to the end.
    QTextCursor top = w.txtIncomingData->textCursor();
    top.movePosition(QTextCursor::Start);
    w.txtIncomingData->setTextCursor(top);
    w.txtIncomingData->insertPlainText(QStringLiteral("typed"));
    QCOMPARE(w.txtIncomingData->textCursor().position(), w.txtIncomingData->document()->characterCount() - 1);
}

void TestChatIndicators::transcriptKeepsNewestWithinBound_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("lines");
    // The bound is 20 characters, counting one for each break; past it the
    // oldest lines go until 15 remain.
    QTest::newRow("within bound") << QStringList{"abc", "def"} << QStringList{"", "abc", "def"};
    QTest::newRow("at the bound nothing goes")
        << QStringList{"first line", "second"} << QStringList{"", "first line", "second"};
    QTest::newRow("oldest whole lines go")
        << QStringList{"first line", "second", "third one"} << QStringList{"third one"};
    QTest::newRow("newest lines kept down to three quarters")
        << QStringList{"aaaaaaaaaa", "bbbb", "cccc", "dddd"} << QStringList{"bbbb", "cccc", "dddd"};
    QTest::newRow("an entry longer than the bound keeps its end")
        << QStringList{"old", "older", "0123456789abcdefghijKLMNO"} << QStringList{"abcdefghijKLMNO"};
}

void TestChatIndicators::transcriptKeepsNewestWithinBound()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, lines);
    frmChat w;
    w.transcriptCharLimit = 20;
    w.txtIncomingData_Click();
    for (const QString &entry : entries)
        w.appendTranscriptEntry(entry);
    QCOMPARE(transcriptLines(w), lines);
    QVERIFY(w.txtIncomingData->document()->characterCount() - 1 <= 20);
}

void TestChatIndicators::otherKeysPassUnchanged()
{
    frmChat w;
    int key = 'a';
    w.txtSendText_KeyPress(key);
    QCOMPARE(key, int('a'));
    key = 13;
    w.txtSendText_KeyPress(key); // not connected: the line is kept, not lost
    QCOMPARE(key, 0);
}

QTEST_MAIN(TestChatIndicators)
#include "tst_chat_indicators.moc"
