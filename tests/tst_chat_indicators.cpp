// The chat's indicators and transcript within one window: the online clock
// and the connecting flash driven tick by tick, the transcript's clear,
// scroll-to-end and bound.

#include "ChatSupport.h"
#include "OffscreenWarnings.h"
#include "ChatController.h"
#include "chat/OnlineClock.h"

#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QtTest>

namespace {

// A light drawn here from its artwork, at a pixel ratio of 1.
QImage lamp(const QString &artwork)
{
    QImage image(74, 90, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(artwork);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

// The two flash pictures: amber lamp lit and dark.
QImage amberLamp(bool lit)
{
    return lamp(lit ? QStringLiteral(":/light-amber.svg") : QStringLiteral(":/light-amber-dark.svg"));
}

// A guest window with the given settings, connected to a bare host that
// sends it entries.
struct Receiver
{
    explicit Receiver(const WindowSettings &settings) : chat(settings) {}

    // Each entry arrives on its own, as one transcript entry.
    bool receive(const QByteArrayList &entries)
    {
        if (!peer.takeGuest(chat))
            return false;
        for (const QByteArray &entry : entries) {
            if (!peer.deliver(entry))
                return false;
        }
        return true;
    }

    RawChatHost peer;
    ChatWindow chat;
};

} // namespace

class TestChatIndicators : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { dropSizeHintsWarnings(); }

    void clockAfterTicks_data();
    void clockAfterTicks();
    void clockGoesPastShortRange();
    void clockStartsFromZeroEachChat();
    void flashPhaseCarriesAcrossPeriods();
    void lightsAreTheirArtwork_data();
    void lightsAreTheirArtwork();
    void clickClearsTranscriptInEveryState();
    void entriesStartNewLinesAndCaretFollows();
    void transcriptKeepsNewestWithinBound_data();
    void transcriptKeepsNewestWithinBound();
    void transcriptKeepsNewestLinesWithinLineBound_data();
    void transcriptKeepsNewestLinesWithinLineBound();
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
    frmChat window;
    const FormControls w(window);
    for (int i = 0; i < ticks; ++i)
        window.tmrClock_Timer();
    QCOMPARE(w.lblMinutes->text(), minutes);
    QCOMPARE(w.lblSeconds->text(), seconds);
}

// A chat of more than 32767 minutes (where a 16-bit count would wrap) goes
// on counting.
void TestChatIndicators::clockGoesPastShortRange()
{
    qint64 minutes = 32767;
    int seconds = 59;
    tickOnlineClock(minutes, seconds);
    QCOMPARE(minutes, 32768);
    QCOMPARE(seconds, 0);
    minutes = 1000000;
    seconds = 59;
    tickOnlineClock(minutes, seconds);
    QCOMPARE(minutes, 1000001);
    QCOMPARE(seconds, 0);
}

void TestChatIndicators::clockStartsFromZeroEachChat()
{
    frmChat window;
    const FormControls w(window);
    for (int i = 0; i < 75; ++i)
        window.tmrClock_Timer();
    QCOMPARE(w.lblMinutes->text(), QStringLiteral("1"));
    window.findChild<ChatController *>()->Offline();
    QCOMPARE(w.lblMinutes->text(), QString());
    QCOMPARE(w.lblSeconds->text(), QString());
    QVERIFY(w.FrameCounter->isHidden());
    // Both counters went back to 0: one tick later, no minute and 1 second.
    window.tmrClock_Timer();
    QCOMPARE(w.lblMinutes->text(), QString());
    QCOMPARE(w.lblSeconds->text(), QStringLiteral("1"));
}

void TestChatIndicators::flashPhaseCarriesAcrossPeriods()
{
    const quint16 port = freeLoopbackPort();
    ChatWindow chat;
    FormControls &w = chat.ui;
    const QImage lit = amberLamp(true);
    const QImage dark = amberLamp(false);
    auto shown = [&w] { return w.imgConnecting->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); };
    QVERIFY(lit != dark);
    QVERIFY(shown() == lit); // the layout's own picture

    chat.becomeHost(port);
    w.cmdConnect->click(); // listening: the flash runs
    QVERIFY(w.tmrFlash->isActive());
    chat.window.tmrFlash_Timer();
    QVERIFY(shown() == dark); // the first tick ever goes dark
    chat.window.tmrFlash_Timer();
    QVERIFY(shown() == lit);
    chat.window.tmrFlash_Timer();
    QVERIFY(shown() == dark);

    w.cmdConnect->click(); // stop: the phase is kept
    QVERIFY(!w.tmrFlash->isActive());
    w.cmdConnect->click(); // a second period goes on from there
    QVERIFY(shown() == dark); // until its first tick, the last picture
    chat.window.tmrFlash_Timer();
    QVERIFY(shown() == lit);
    chat.window.tmrFlash_Timer();
    QVERIFY(shown() == dark);
    w.cmdConnect->click();
    QVERIFY(chat.recorder.messages.isEmpty());
}

// Each light, in the state that shows it, is its artwork's picture pixel
// for pixel (the window takes them drawn ahead of time at a ratio of 1).
void TestChatIndicators::lightsAreTheirArtwork_data()
{
    QTest::addColumn<QString>("state"); // "start", "online" or "flashed"
    QTest::addColumn<QString>("light");
    QTest::addColumn<QString>("artwork");
    QTest::newRow("red at start") << "start" << "imgOffline" << ":/light-red.svg";
    QTest::newRow("amber lit before any flash") << "start" << "imgConnecting" << ":/light-amber.svg";
    QTest::newRow("green once online") << "online" << "imgOnline" << ":/light-green.svg";
    QTest::newRow("amber dark after a flash") << "flashed" << "imgConnecting" << ":/light-amber-dark.svg";
}

void TestChatIndicators::lightsAreTheirArtwork()
{
    QFETCH(QString, state);
    QFETCH(QString, light);
    QFETCH(QString, artwork);
    ChatWindow chat;
    RawChatHost peer;
    if (state == QLatin1String("online")) {
        QVERIFY(peer.takeGuest(chat));
        QVERIFY(chat.isOnline());
    } else if (state == QLatin1String("flashed")) {
        chat.becomeHost(freeLoopbackPort());
        chat.ui.cmdConnect->click();
        chat.window.tmrFlash_Timer();
    }
    const auto *label = chat.window.findChild<QLabel *>(light);
    QVERIFY(label);
    const QPixmap shown = label->pixmap();
    QCOMPARE(shown.devicePixelRatio(), 1.0);
    const QImage expected = lamp(artwork);
    QVERIFY(!expected.isNull());
    QVERIFY(shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) == expected);
    if (state != QLatin1String("start"))
        QVERIFY(label->isVisibleTo(&chat.window));
    if (state == QLatin1String("flashed"))
        chat.ui.cmdConnect->click();
    QVERIFY(chat.recorder.messages.isEmpty());
}

// The click clears the transcript whatever the chat is doing, and leaves
// the chat alone.
void TestChatIndicators::clickClearsTranscriptInEveryState()
{
    ChatWindow chat;
    FormControls &w = chat.ui;
    QCOMPARE(transcriptLines(chat.window).size(), 2); // the welcome text
    QTest::mouseClick(w.txtIncomingData->viewport(), Qt::LeftButton);
    QCOMPARE(w.txtIncomingData->toPlainText(), QString());

    // Listening, with something the user typed into it.
    chat.becomeHost(freeLoopbackPort());
    w.cmdConnect->click();
    w.txtIncomingData->insertPlainText(QStringLiteral("note"));
    QTest::mouseClick(w.txtIncomingData->viewport(), Qt::LeftButton);
    QCOMPARE(w.txtIncomingData->toPlainText(), QString());
    QCOMPARE(chat.peerState(), ChatPeer::State::Listening);
    w.cmdConnect->click();

    // Online, with a line received; the next line still arrives.
    RawChatHost peer;
    QVERIFY(peer.takeGuest(chat));
    QVERIFY(peer.deliver("Bob:  first"));
    QCOMPARE(transcriptLines(chat.window), QStringList({"", "Bob:  first"}));
    QTest::mouseClick(w.txtIncomingData->viewport(), Qt::LeftButton);
    QCOMPARE(w.txtIncomingData->toPlainText(), QString());
    QCOMPARE(chat.peerState(), ChatPeer::State::Online);
    QVERIFY(peer.deliver("Bob:  second"));
    QCOMPARE(transcriptLines(chat.window), QStringList({"", "Bob:  second"}));
    QVERIFY(chat.recorder.messages.isEmpty());
}

void TestChatIndicators::entriesStartNewLinesAndCaretFollows()
{
    RawChatHost peer;
    ChatWindow chat;
    FormControls &w = chat.ui;
    QVERIFY(peer.takeGuest(chat));
    QVERIFY(peer.deliver("one"));
    QVERIFY(peer.deliver("two\nthree"));
    QCOMPARE(transcriptLines(chat.window), QStringList({"", "one", "two", "three"}));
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
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<QStringList>("lines");
    // The bound is 20 characters, counting one for each break; past it the
    // oldest lines go until 15 remain.
    QTest::newRow("within bound") << QByteArrayList{"abc", "def"} << QStringList{"", "abc", "def"};
    QTest::newRow("at the bound nothing goes")
        << QByteArrayList{"first line", "second"} << QStringList{"", "first line", "second"};
    QTest::newRow("oldest whole lines go")
        << QByteArrayList{"first line", "second", "third one"} << QStringList{"third one"};
    QTest::newRow("newest lines kept down to three quarters")
        << QByteArrayList{"aaaaaaaaaa", "bbbb", "cccc", "dddd"} << QStringList{"bbbb", "cccc", "dddd"};
    QTest::newRow("an entry longer than the bound keeps its end")
        << QByteArrayList{"old", "older", "0123456789abcdefghijKLMNO"} << QStringList{"abcdefghijKLMNO"};
}

// Each entry arrives from the peer on its own, as one transcript entry.
void TestChatIndicators::transcriptKeepsNewestWithinBound()
{
    QFETCH(QByteArrayList, entries);
    QFETCH(QStringList, lines);
    WindowSettings settings;
    settings.transcriptCharLimit = 20;
    Receiver receiver(settings);
    QVERIFY(receiver.receive(entries));
    QCOMPARE(transcriptLines(receiver.chat.window), lines);
    QVERIFY(receiver.chat.ui.txtIncomingData->document()->characterCount() - 1 <= 20);
}

void TestChatIndicators::transcriptKeepsNewestLinesWithinLineBound_data()
{
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<QStringList>("lines");
    // The bound is 4 lines; past it the oldest go until 3 remain.
    QTest::newRow("at the bound nothing goes") << QByteArrayList{"a", "b", "c"} << QStringList{"", "a", "b", "c"};
    QTest::newRow("oldest lines go") << QByteArrayList{"a", "b", "c", "d"} << QStringList{"b", "c", "d"};
    QTest::newRow("an entry of the kept lines pushes out the rest")
        << QByteArrayList{"old", "1\n2\n3"} << QStringList{"1", "2", "3"};
    QTest::newRow("an entry of more lines keeps its last ones")
        << QByteArrayList{"old", "1\r\n2\r\n3\r\n4\r\n5"} << QStringList{"3", "4", "5"};
    QTest::newRow("empty lines count as lines") << QByteArrayList{"old", "\n\n\n\n\nend"}
                                                << QStringList{"", "", "end"};
}

// Each line costs the text layout alike however short, so the transcript
// bounds its lines as it bounds its characters.
void TestChatIndicators::transcriptKeepsNewestLinesWithinLineBound()
{
    QFETCH(QByteArrayList, entries);
    QFETCH(QStringList, lines);
    WindowSettings settings;
    settings.transcriptLineLimit = 4;
    Receiver receiver(settings);
    QVERIFY(receiver.receive(entries));
    QCOMPARE(transcriptLines(receiver.chat.window), lines);
}

void TestChatIndicators::otherKeysPassUnchanged()
{
    frmChat w;
    const FormControls ui(w);
    ui.txtSendText->setText(QStringLiteral("draft"));
    int key = 'a';
    w.txtSendText_KeyPress(key);
    QCOMPARE(key, int('a'));
    QCOMPARE(ui.txtSendText->text(), QStringLiteral("draft"));
    key = 13;
    w.txtSendText_KeyPress(key); // not connected: the line is kept, not lost
    QCOMPARE(key, 0);
    QCOMPARE(ui.txtSendText->text(), QStringLiteral("draft"));
}

QTEST_MAIN(TestChatIndicators)
#include "tst_chat_indicators.moc"
