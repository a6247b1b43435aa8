// What keyboard users and screen readers meet: names for every box, list
// and button, message boxes read with their text, a password that never
// reaches the accessibility bus, and Tab walking each panel in reading order.

#include "FormControls.h"
#include "OffscreenWarnings.h"
#include "frmChat.h"

#include "PasswordAccessibility.h"

#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {

// The text a screen reader hears with a text event.
QString changedText(QAccessibleEvent *event)
{
    switch (event->type()) {
    case QAccessible::TextInserted:
        return static_cast<QAccessibleTextInsertEvent *>(event)->textInserted();
    case QAccessible::TextRemoved:
        return static_cast<QAccessibleTextRemoveEvent *>(event)->textRemoved();
    case QAccessible::TextUpdated: {
        auto *update = static_cast<QAccessibleTextUpdateEvent *>(event);
        return update->textRemoved() + QLatin1Char('|') + update->textInserted();
    }
    default:
        return {};
    }
}

// What the window's filter lets through of an event.
QString heardAs(QAccessibleEvent *event)
{
    const auto safe = maskedForScreenReaders(event);
    return changedText(safe ? safe.get() : event);
}

// One event as it reached the accessibility bus.
struct BusEvent
{
    QObject *object;
    QAccessible::Event type;
    QString text; // every text the event carries
};

// Stands where the desktop's accessibility bridge stands: installed before
// any window exists, it is the handler the window's filter hands events
// on to, so it hears what a bridge would hear.
struct AccessibilityBus
{
    static inline QList<BusEvent> heard;
    static inline bool listening = false;

    static void receive(QAccessibleEvent *event)
    {
        if (!listening)
            return;
        QString text = changedText(event);
        if (auto *value = dynamic_cast<QAccessibleValueChangeEvent *>(event))
            text += value->value().toString();
        heard.append({event->object(), event->type(), text});
    }
};

QString nameOf(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// The object names the focus visits from the given widget on, Tab by Tab.
QStringList tabWalk(QWidget *from, int steps)
{
    from->setFocus(Qt::TabFocusReason);
    QStringList visited{QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString()};
    for (int i = 0; i < steps; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    return visited;
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        dropSizeHintsWarnings();
        QAccessible::installUpdateHandler(&AccessibilityBus::receive);
    }

    void everyControlHasAName_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::newRow("address") << "txtIP" << "Address";
        QTest::newRow("chat port") << "txtPort" << "Port";
        QTest::newRow("nick") << "txtNick" << "Nick Name";
        QTest::newRow("from") << "txtFromEmailAddress" << "Your Email Address";
        QTest::newRow("to") << "txtToEmailAddress" << "Send To";
        QTest::newRow("smtp server") << "txtEmailServer" << "SMTP Address";
        QTest::newRow("subject") << "txtEmailSubject" << "Subject";
        QTest::newRow("body") << "txtEmailBodyOfMessage" << "Message";
        QTest::newRow("pop3 server") << "txtServer" << "POP3 Server";
        QTest::newRow("pop3 port") << "txtPOP3Port" << "Port";
        QTest::newRow("user") << "txtUser" << "Username";
        QTest::newRow("password") << "txtPassword" << "Password";
        QTest::newRow("log box") << "chkLogStatus" << "Show Port Status";
        QTest::newRow("log") << "lstStatus" << "Port Connection Status";
        QTest::newRow("transcript") << "txtIncomingData" << "Chat transcript";
        QTest::newRow("line to send") << "txtSendText" << "Send Text";
        QTest::newRow("connect") << "cmdConnect" << "Connect";
        QTest::newRow("send text") << "cmdSendText" << "Send Text";
        QTest::newRow("send mail") << "cmdSendMail" << "Send";
        QTest::newRow("check mail") << "cmdCheckEmail" << "Check Mail";
        QTest::newRow("send progress") << "ProgressBar1" << "Send progress";
        QTest::newRow("check progress") << "ProgressBar2" << "Check progress";
    }
    void everyControlHasAName()
    {
        QFETCH(QString, control);
        QFETCH(QString, name);
        frmChat window;
        auto *widget = window.findChild<QWidget *>(control);
        QVERIFY(widget);
        QCOMPARE(nameOf(widget), name);
    }

    // A status label is read by what it says; what it is for comes after,
    // as its description. A name of its own would hide "Mail Sent".
    void statusLabelsAreReadByTheirText_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("role");
        QTest::newRow("send status") << "StatusTxt" << "Mail Sent" << "Send status";
        QTest::newRow("mode panel") << "StatusBar1_Panel1" << "HOST MODE" << "Mode";
        QTest::newRow("chat status panel") << "StatusBar1_Panel2" << "LISTENING ON PORT: 1005" << "Chat status";
        QTest::newRow("clock panel") << "StatusBar1_Panel3" << "5:12 AM" << "Time";
        QTest::newRow("minutes online") << "lblMinutes" << "3" << "Minutes online";
        QTest::newRow("seconds online") << "lblSeconds" << "42" << "Seconds online";
    }
    void statusLabelsAreReadByTheirText()
    {
        QFETCH(QString, label);
        QFETCH(QString, text);
        QFETCH(QString, role);
        frmChat window;
        auto *widget = window.findChild<QLabel *>(label);
        QVERIFY(widget);
        widget->setText(text);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), text);
        QCOMPARE(iface->text(QAccessible::Description), role);
    }

    void passwordBoxExposesNoText()
    {
        frmChat window;
        window.show();
        QLineEdit *password = controls(window).txtPassword;
        password->setText(QStringLiteral("s3cretPw"));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(password);
        QVERIFY(!iface->text(QAccessible::Value).contains(QStringLiteral("s3cret")));
        if (QAccessibleTextInterface *text = iface->textInterface()) {
            QVERIFY(!text->text(0, text->characterCount()).contains(QStringLiteral("s3cret")));
            int start = 0, end = 0;
            QVERIFY(!text->textAtOffset(2, QAccessible::LineBoundary, &start, &end).contains(QStringLiteral("cret")));
        }
    }

    // Regression: every keystroke in the password box was announced with its
    // character, and clearing it announced the whole password. Qt sends
    // these events only while a screen reader's bridge is active, which the
    // suite's offscreen platform never is, so the events a line edit sends
    // for typing, pasting, replacing and clearing go through the window's
    // filter here as the line edit sends them.
    void passwordEditsAreAnnouncedWithoutCharacters()
    {
        frmChat window;
        QLineEdit *password = controls(window).txtPassword;
        QLineEdit *user = controls(window).txtUser;
        QAccessibleTextInsertEvent typed(password, 0, QStringLiteral("s"));
        QAccessibleTextInsertEvent pasted(password, 1, QStringLiteral("3cretPw"));
        QAccessibleTextUpdateEvent replaced(password, 0, QStringLiteral("s3cretPw"), QStringLiteral("x"));
        QAccessibleTextRemoveEvent cleared(password, 0, QStringLiteral("s3cretPw"));
        QAccessibleTextInsertEvent named(user, 0, QStringLiteral("ann"));
        QCOMPARE(heardAs(&typed), QStringLiteral("*"));
        QCOMPARE(heardAs(&pasted), QStringLiteral("*******"));
        QCOMPARE(heardAs(&replaced), QStringLiteral("********|*"));
        QCOMPARE(heardAs(&cleared), QStringLiteral("********"));
        // The position and the kind of change still come through.
        QCOMPARE(maskedForScreenReaders(&pasted)->type(), QAccessible::TextInserted);
        QCOMPARE(static_cast<QAccessibleTextInsertEvent *>(maskedForScreenReaders(&pasted).get())->changePosition(), 1);
        QCOMPARE(maskedForScreenReaders(&cleared)->object(), password);
        // An ordinary box goes on announcing its text, and other events pass.
        QVERIFY(!maskedForScreenReaders(&named));
        QAccessibleEvent focus(password, QAccessible::Focus);
        QVERIFY(!maskedForScreenReaders(&focus));
        QCOMPARE(heardAs(&named), QStringLiteral("ann"));
    }

    // The same through the real path: keystrokes, a paste, deletions and
    // clearing in the password box, with the events Qt itself sends. Qt
    // sends a line edit's text events only while QAccessible::isActive(),
    // which asks the platform's accessibility bridge; the offscreen
    // platform's never becomes active (QAccessible::setActive only tells
    // observers, it leaves isActive() false). So this runs again in a child
    // on a virtual X server with a session bus of its own, whose
    // accessibility bus is switched on as a screen reader switches it on:
    // Qt's AT-SPI bridge goes active and the box sends its real events.
    void realPasswordEditsReachTheBusWithoutCharacters()
    {
        if (!qEnvironmentVariableIsSet("TAVRIN_ACCESSIBILITY_CHILD")) {
            const QStringList tools{QStringLiteral("xvfb-run"), QStringLiteral("dbus-run-session"),
                                    QStringLiteral("dbus-send")};
            for (const QString &tool : tools) {
                if (QStandardPaths::findExecutable(tool).isEmpty())
                    QSKIP(qPrintable(tool + QStringLiteral(" is not installed: no accessibility bus to run on")));
            }
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("TAVRIN_ACCESSIBILITY_CHILD"), QStringLiteral("1"));
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::MergedChannels);
            const QString enableBus = QStringLiteral(
                "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled "
                "variant:boolean:true >/dev/null && exec \"$0\" realPasswordEditsReachTheBusWithoutCharacters");
            child.start(QStringLiteral("xvfb-run"),
                        {QStringLiteral("-a"), QStringLiteral("dbus-run-session"), QStringLiteral("--"),
                         QStringLiteral("sh"), QStringLiteral("-c"), enableBus, QCoreApplication::applicationFilePath()});
            QVERIFY(child.waitForFinished(120000));
            const QByteArray output = child.readAll();
            // The child's verdict, without the servers' chatter around it.
            QByteArray verdict;
            for (const QByteArray &line : output.split('\n')) {
                if (line.startsWith("FAIL") || line.startsWith("   Loc") || line.startsWith("SKIP"))
                    verdict += line + '\n';
            }
            QVERIFY2(child.exitCode() == 0, verdict.isEmpty() ? output.right(2000).constData() : verdict.constData());
            QVERIFY2(output.contains("PASS   : TestAccessibility::realPasswordEditsReachTheBusWithoutCharacters()"),
                     output.right(2000).constData());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);

        frmChat window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        controls(window).optUtility[2]->click();
        QLineEdit *password = controls(window).txtPassword;
        QLineEdit *user = controls(window).txtUser;
        const QString typed = QStringLiteral("Zq7kW9"), pasted = QStringLiteral("Vx8J"), set = QStringLiteral("Hy3mN");

        AccessibilityBus::heard.clear();
        AccessibilityBus::listening = true;
        // An ordinary box is heard with its characters: what is captured
        // here is what the box really sends.
        user->setFocus();
        QTest::keyClicks(user, QStringLiteral("ann"));
        password->setFocus();
        QTest::keyClicks(password, typed);
        QApplication::clipboard()->setText(pasted);
        QTRY_COMPARE(QApplication::clipboard()->text(), pasted);
        QTest::keyClick(password, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(password, Qt::Key_Backspace);
        QTest::keyClick(password, Qt::Key_Home);
        QTest::keyClick(password, Qt::Key_Delete);
        QCOMPARE(password->text().size(), typed.size() + pasted.size() - 2);
        QTest::keyClick(password, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(password, Qt::Key_Delete);
        QTest::keyClick(password, Qt::Key_Z, Qt::ControlModifier); // undo must not bring it back aloud
        password->clear();
        password->setText(set);
        password->clear();
        QTest::keyClicks(password, typed.left(2));
        password->selectAll();
        password->del();
        AccessibilityBus::listening = false;
        QApplication::clipboard()->clear();

        QStringList userHeard;
        qsizetype inserted = 0, removed = 0;
        int keystrokes = 0;
        const QString secretCharacters = typed + pasted + set;
        for (const BusEvent &event : std::as_const(AccessibilityBus::heard)) {
            if (event.object == user && event.type == QAccessible::TextInserted)
                userHeard << event.text;
            if (event.object != password)
                continue;
            for (QChar c : event.text)
                QVERIFY2(!secretCharacters.contains(c), "a typed character reached the accessibility bus");
            // Only the length of a change is told, as asterisks.
            const QString text = QString(event.text).remove(u'|');
            QVERIFY2(text.count(u'*') == text.size(), "a password event carries more than asterisks");
            if (event.type == QAccessible::TextInserted) {
                inserted += event.text.size();
                keystrokes += event.text.size() == 1;
            } else if (event.type == QAccessible::TextRemoved) {
                removed += event.text.size();
            } else if (event.type == QAccessible::TextUpdated) {
                removed += event.text.indexOf(u'|');
                inserted += event.text.size() - event.text.indexOf(u'|') - 1;
            }
        }
        QCOMPARE(userHeard, (QStringList{"a", "n", "n"}));
        // Every keystroke was heard, and the lengths add up to what the box
        // went through: nothing of it was left out, nothing told twice.
        QVERIFY(keystrokes >= typed.size() + 2);
        QCOMPARE(inserted, typed.size() + pasted.size() + set.size() + 2);
        QCOMPARE(removed, inserted);
        QVERIFY(password->text().isEmpty());
    }

    // Regression: a paste into a single-line box was cut at 32,767
    // characters without a word, the password included.
    void aCutPasteIsToldNotSilent()
    {
        frmChat window;
        window.show();
        controls(window).optUtility[2]->click();
        QLineEdit *password = controls(window).txtPassword;
        QSignalSpy cut(&window, &frmChat::fieldCut);
        password->setFocus();
        password->insert(QString(40000, u'p')); // as a paste inserts
        QCOMPARE(password->text().size(), 32767);
        QCOMPARE(cut.count(), 1);
        QCOMPARE(cut.first().at(0).value<QLineEdit *>(), password);
        const QString note = cut.first().at(1).toString();
        QVERIFY2(note.contains(QStringLiteral("32767")), qPrintable(note));
        QVERIFY(!note.contains(QStringLiteral("ppp")));
        // A short paste says nothing.
        QLineEdit *user = controls(window).txtUser;
        user->insert(QStringLiteral("ann"));
        QCOMPARE(cut.count(), 1);
    }

    void messageBoxIsReadWithItsText()
    {
        frmChat window;
        window.show();
        QMessageBox *shown = nullptr;
        connect(&window, &frmChat::messageShown, this, [&](QMessageBox *box) { shown = box; });
        window.showMessage(QStringLiteral("Mail Sent"));
        QVERIFY(shown);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(shown);
        QVERIFY(iface);
        QString said = iface->text(QAccessible::Name) + iface->text(QAccessible::Description)
                       + iface->text(QAccessible::Value);
        for (int i = 0; i < iface->childCount(); ++i)
            said += iface->child(i)->text(QAccessible::Name);
        QVERIFY2(said.contains(QStringLiteral("Mail Sent")), qPrintable(said));
        shown->done(QMessageBox::Ok);
    }

    void tabWalksEachPanelInReadingOrder()
    {
        frmChat window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        controls(window).optUtility[1]->click();
        QCOMPARE(tabWalk(controls(window).txtFromEmailAddress, 5),
                 (QStringList{"txtFromEmailAddress", "txtToEmailAddress", "txtEmailServer", "txtEmailBodyOfMessage",
                              "txtEmailSubject", "cmdSendMail"}));

        controls(window).optUtility[2]->click();
        QCOMPARE(tabWalk(controls(window).lstStatus, 6),
                 (QStringList{"lstStatus", "chkLogStatus", "txtPOP3Port", "txtServer", "txtUser", "txtPassword",
                              "cmdCheckEmail"}));

        controls(window).optUtility[0]->click();
        controls(window).txtIP->setEnabled(true);
        QCOMPARE(tabWalk(controls(window).txtIP, 2), (QStringList{"txtIP", "txtPort", "txtNick"}));
        // From the top, the utilities come before the panel they show (within
        // a group of option buttons the arrow keys move on).
        QCOMPARE(tabWalk(controls(window).cmdConnect, 2), (QStringList{"cmdConnect", "optUtility_0", "optHostGuest_0"}));
    }

    // Regression: Tab in the message body typed a tab, so keyboard users
    // could not reach Subject or Send.
    void tabLeavesTheBodyCtrlTabTypesOne()
    {
        frmChat window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        controls(window).optUtility[1]->click();
        QPlainTextEdit *body = controls(window).txtEmailBodyOfMessage;
        body->setPlainText(QStringLiteral("Hello"));
        body->setFocus();
        body->moveCursor(QTextCursor::End);
        QTest::keyClick(body, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), controls(window).txtEmailSubject);
        QCOMPARE(body->toPlainText(), QStringLiteral("Hello"));
        body->setFocus();
        QTest::keyClick(body, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(body->toPlainText(), QStringLiteral("Hello\t"));
        QCOMPARE(QApplication::focusWidget(), body);
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
