// Help: the command lines that Contents and F1 start, what happens when the
// viewer or the help file is missing, where they are found (build tree and
// installed), and the viewer itself opening the help file at a topic.

#include "FormControls.h"
#include "HelpLauncher.h"
#include "HelpViewer.h"
#include "MessageRecorder.h"
#include "OffscreenWarnings.h"
#include "frmChat.h"

#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Drives the help feature from both ends: through clicks and keys in the main window, and by
// calling the launcher, viewer and help file parser directly. The window under test and the list
// of recorded launches are shared by the test functions. QtTest calls init before a data row and
// cleanup after it, so a row starts with an empty list and a default window. A test that needs
// other settings replaces that window through recordLaunches or lookOnlyIn before it acts. The
// expected paths are worked out from the test executable's place in the build tree.
struct Launch
{
    QString program;
    QStringList arguments;
};

// The test executable sits one directory below the build root. cleanPath takes the ".." out of the
// text, so /b/tests/.. becomes /b and the result can be compared as a string with the paths the
// window launches.
QString buildDir()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

// The tests read or copy this file but do not write to it, so it stays as the build made it for
// the next row.
QString builtHelpFile()
{
    return buildDir() + QStringLiteral("/help/tavrin.hlp");
}

// Gives false when the file cannot be opened or is written short. Missing parent directories are
// made first, so a test can ask for bin/tavrin-help in an empty temporary directory.
bool writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // write returns -1 on an error and a smaller count on a short write, and the comparison with
    // the size catches both.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    // Closing flushes the buffered bytes to the file before its mode is changed and before a test
    // starts it as a program.
    file.close();
    // The execute bits are added to the permissions the file already has, so it stays readable.
    // Without the flag the file is left as no program, which the layout test needs for its decoy.
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return true;
}

// A stand-in viewer that writes the arguments it was started with, one a
// line, and nothing else.
const QByteArray recordingViewer = "#!/bin/sh\n"
                                   "dir=$(dirname \"$0\")\n"
                                   "printf '%s\\n' \"$@\" > \"$dir/args.tmp\" && mv \"$dir/args.tmp\" \"$dir/args.txt\"\n";

} // namespace

class TestHelp : public QObject
{
    Q_OBJECT

private:
    // Owned here and null between rows, since cleanup resets it.
    std::unique_ptr<frmChat> window;
    // Filled by the callback that recordLaunches installs, in the order of the launches. It stays
    // empty in tests that start a real process.
    QList<Launch> launches;

    // A window made afresh with the given settings, shown and active.
    bool openWindow(WindowSettings settings = {})
    {
        // The new window is built before the assignment destroys the old one, so two exist for a
        // moment. Pointers or recorders tied to the old window must not be used after this.
        window = std::make_unique<frmChat>(settings);
        window->show();
        window->activateWindow();
        // Window shortcuts work in the active window, so a key sent before this wait has ended
        // could be lost. The wait gives false when it times out.
        return QTest::qWaitForWindowActive(window.get());
    }

    // Replaces the window by one whose launchHelp callback notes the program and arguments and
    // reports success, so no viewer process is started. The callback captures this test object,
    // which outlives the window it owns.
    void recordLaunches()
    {
        WindowSettings settings;
        settings.launchHelp = [this](const QString &program, const QStringList &arguments) {
            launches.append({program, arguments});
            return true;
        };
        QVERIFY(openWindow(settings));
    }

    // Help is looked for only in dir.
    void lookOnlyIn(const QString &dir)
    {
        // launchHelp is left unset here, so windows made this way start a real process. With the
        // system search left on, a viewer installed on the machine could be found and the "no
        // viewer" row would fail.
        WindowSettings settings;
        settings.helpProgramDir = dir;
        settings.helpSearchSystem = false;
        QVERIFY(openWindow(settings));
    }

private slots:
    void initTestCase() { dropSizeHintsWarnings(); }

    void init()
    {
        // The test object lives through all rows, so launches from the row before would otherwise
        // be counted in this one.
        launches.clear();
        QVERIFY(openWindow());
    }
    void cleanup() { window.reset(); }

    // Run from the build tree, the window finds the viewer and the help
    // file that the build put in help/.
    void commandLineStarted_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("options"); // before the help file; empty: none started
        // Contents and F1 on About both have empty options. This column tells a launch without
        // options from no launch.
        QTest::addColumn<bool>("started");
        // Context 10 is the topic titled "The Tavrin window", as the viewer's own table below
        // checks.
        const QStringList topic10{QStringLiteral("--context"), QStringLiteral("10")};
        QTest::newRow("Contents") << "contents" << QStringList() << true;
        QTest::newRow("F1 in the main window") << "f1" << topic10 << true;
        QTest::newRow("F1 while typing in a text box") << "f1-textbox" << topic10 << true;
        QTest::newRow("F1 with Contents highlighted") << "f1-menu-contents" << topic10 << true;
        QTest::newRow("F1 with About highlighted") << "f1-menu-about" << QStringList() << false;
    }
    void commandLineStarted()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, options);
        QFETCH(bool, started);
        recordLaunches();
        if (how == QLatin1String("contents")) {
            controls(*window).mnuHelpContents->trigger();
        } else if (how == QLatin1String("f1")) {
            QTest::keyClick(window.get(), Qt::Key_F1);
        } else if (how == QLatin1String("f1-textbox")) {
            // The key goes to the text box itself, so a launch shows that the box does not swallow
            // F1. The unchanged text shows that the key did not edit it either.
            controls(*window).txtIP->setFocus();
            QTest::keyClick(controls(*window).txtIP, Qt::Key_F1);
            QCOMPARE(controls(*window).txtIP->text(), QStringLiteral("localhost"));
        } else {
            // popup returns at once, where exec would block the test until the menu closed. It
            // takes screen coordinates, hence mapToGlobal.
            controls(*window).mnuHelp->popup(window->mapToGlobal(QPoint(40, 20)));
            QVERIFY(QTest::qWaitForWindowExposed(controls(*window).mnuHelp));
            // Highlights the entry without a mouse. "f1-menu-contents" ends in "contents" and
            // picks Contents, while "f1-menu-about" falls through to About.
            controls(*window).mnuHelp->setActiveAction(how.endsWith(QLatin1String("contents")) ? controls(*window).mnuHelpContents
                                                                                      : controls(*window).mnuAbout);
            QTest::keyClick(controls(*window).mnuHelp, Qt::Key_F1);
            // When F1 opens help, the menu has to close by itself. With About highlighted nothing
            // is asked of it, and the close below clears it away before the window goes.
            if (started)
                QVERIFY(!controls(*window).mnuHelp->isVisible());
            controls(*window).mnuHelp->close();
        }
        // Returns before launches[0] is read, which would be out of range on an empty list.
        if (!started) {
            QCOMPARE(launches.size(), 0);
            return;
        }
        // Exactly one: the count would be 2 if both the menu or text box and the window answered
        // the same key press.
        QCOMPARE(launches.size(), 1);
        QCOMPARE(launches[0].program, buildDir() + QStringLiteral("/help/tavrin-help"));
        // The help file comes last. F1 gives --context, 10 and the path; Contents gives the path
        // alone.
        QCOMPARE(launches[0].arguments, options + QStringList{builtHelpFile()});
        // The callback started nothing, so the paths are checked on disk as well: a right-looking
        // command line for a missing program would otherwise pass.
        QVERIFY(QFileInfo(launches[0].program).isExecutable());
        QVERIFY(QFileInfo(builtHelpFile()).isReadable());
    }

    // A viewer or help file that cannot be found or started gives a clear
    // message, never silence.
    void missingHelpIsReported_data()
    {
        QTest::addColumn<QByteArray>("viewer"); // script put beside the program; empty: none
        QTest::addColumn<bool>("withHelpFile");
        QTest::addColumn<QString>("message");
        QTest::newRow("no viewer") << QByteArray() << true << "the help viewer \"tavrin-help\" was not found";
        QTest::newRow("no help file") << recordingViewer << false << "the help file \"tavrin.hlp\" was not found";
        // The script is present and executable, so the search finds it, but its interpreter does
        // not exist and the start itself fails. That leads to a different message from the one for
        // a viewer that was not found.
        QTest::newRow("viewer cannot start") << QByteArray("#!/no/such/interpreter\n") << true << "could not be started";
    }
    void missingHelpIsReported()
    {
        QFETCH(QByteArray, viewer);
        QFETCH(bool, withHelpFile);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (!viewer.isEmpty())
            QVERIFY(writeFile(dir.filePath(QStringLiteral("tavrin-help")), viewer, true));
        if (withHelpFile)
            QVERIFY(QFile::copy(builtHelpFile(), dir.filePath(QStringLiteral("tavrin.hlp"))));
        lookOnlyIn(dir.path());
        // lookOnlyIn replaces the window, so the recorder has to be made after it to be tied to
        // the window that shows the messages.
        MessageRecorder recorder(*window);
        for (QAction *command : {controls(*window).mnuHelpContents})
            command->trigger();
        QTest::keyClick(window.get(), Qt::Key_F1);
        // One message for Contents and one for F1, so neither way in is silent and neither reports
        // twice.
        QCOMPARE(recorder.messages.size(), 2);
        for (const RecordedMessage &shown : recorder.messages)
            QVERIFY2(shown.text.startsWith(QLatin1String("Help is not available: ")) && shown.text.contains(message),
                     qPrintable(shown.text));
        // A failed start must leave the window usable.
        QVERIFY(window->isEnabled());
    }

    // The real start, without the seam: a stand-in viewer records the
    // command line it got.
    void viewerIsStartedWithoutWaiting_data()
    {
        QTest::addColumn<bool>("contextHelp");
        QTest::newRow("Contents") << false;
        QTest::newRow("F1") << true;
    }
    void viewerIsStartedWithoutWaiting()
    {
        QFETCH(bool, contextHelp);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("tavrin-help")), recordingViewer, true));
        QVERIFY(QFile::copy(builtHelpFile(), dir.filePath(QStringLiteral("tavrin.hlp"))));
        lookOnlyIn(dir.path());
        MessageRecorder recorder(*window);
        if (contextHelp)
            QTest::keyClick(window.get(), Qt::Key_F1);
        else
            controls(*window).mnuHelpContents->trigger();
        // The viewer runs on its own, so its output is polled for up to five seconds. The script
        // writes args.tmp and then renames it, so once args.txt exists it is complete and cannot
        // be read half written.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("args.txt"))), 5000);
        QFile args(dir.filePath(QStringLiteral("args.txt")));
        QVERIFY(args.open(QIODevice::ReadOnly));
        const QString helpFile = QFileInfo(dir.filePath(QStringLiteral("tavrin.hlp"))).absoluteFilePath();
        // The script prints one argument a line, so F1 must give "--context", "10" and the path on
        // three lines, and Contents the path alone. Arguments joined into one string would show up
        // as a single line.
        const QString expected = (contextHelp ? QStringLiteral("--context\n10\n") : QString()) + helpFile + QLatin1Char('\n');
        QCOMPARE(QString::fromUtf8(args.readAll()), expected);
        QVERIFY(recorder.messages.isEmpty());
    }

    // Where the viewer and the file are found next to a program.
    void helpIsFoundInEachLayout_data()
    {
        QTest::addColumn<QString>("programDir");
        QTest::addColumn<QString>("viewerAt"); // empty: not to be found
        QTest::addColumn<QString>("helpFileAt");
        // The paths are relative to a temporary root. From bin the help file is found one level
        // up, under share/tavrin.
        QTest::newRow("installed") << "bin" << "bin/tavrin-help" << "share/tavrin/tavrin.hlp";
        QTest::newRow("build tree") << "app" << "help/tavrin-help" << "help/tavrin.hlp";
        QTest::newRow("side by side") << "here" << "here/tavrin-help" << "here/tavrin.hlp";
        // Nothing is put where the search looks, and both searches must then give an empty string.
        QTest::newRow("viewer elsewhere") << "bin" << "" << "";
    }
    void helpIsFoundInEachLayout()
    {
        QFETCH(QString, programDir);
        QFETCH(QString, viewerAt);
        QFETCH(QString, helpFileAt);
        QTemporaryDir dir;
        // Made explicitly because in the build tree row app holds neither file, so writeFile would
        // not create it.
        QVERIFY(QDir(dir.path()).mkpath(programDir));
        if (!viewerAt.isEmpty())
            QVERIFY(writeFile(dir.filePath(viewerAt), recordingViewer, true));
        if (!helpFileAt.isEmpty())
            QVERIFY(writeFile(dir.filePath(helpFileAt), "<topic context=\"1\" title=\"x\">x</topic>"));
        // A file that is not executable is no viewer.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("elsewhere/tavrin-help")), recordingViewer, false));
        const HelpLauncher::Places places{dir.filePath(programDir), false};
        // Compared as text, so a result such as app/../help/tavrin-help would fail although it
        // names the same file.
        QCOMPARE(HelpLauncher::findViewer(places), viewerAt.isEmpty() ? QString() : dir.filePath(viewerAt));
        QCOMPARE(HelpLauncher::findHelpFile(places), helpFileAt.isEmpty() ? QString() : dir.filePath(helpFileAt));
    }

    // cmake --install puts everything where a desktop and the program
    // itself find it.
    void installPutsEverythingInPlace()
    {
        const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
        if (cmake.isEmpty())
            QSKIP("cmake is not on the PATH");
        QTemporaryDir prefix;
        QProcess install;
        // The install runs from the build tree, which must already be built, and --prefix sends
        // the files into the temporary directory. Arguments go as a list, so spaces in a path need
        // no quoting.
        install.start(cmake, {QStringLiteral("--install"), buildDir(), QStringLiteral("--prefix"), prefix.path()});
        // False after a minute without an end, and also when cmake could not be started.
        QVERIFY(install.waitForFinished(60000));
        // An exit code means something only after a normal exit, so both are checked. The error
        // output of cmake becomes the failure message.
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
                 install.readAllStandardError().constData());
        for (const char *file : {"bin/tavrin", "bin/tavrin-help"})
            QVERIFY2(QFileInfo(prefix.filePath(QLatin1String(file))).isExecutable(), file);
        for (const char *file : {"share/tavrin/tavrin.hlp", "share/applications/tavrin.desktop",
                                 "share/icons/hicolor/scalable/apps/tavrin.svg", "share/icons/hicolor/48x48/apps/tavrin.png"})
            QVERIFY2(QFileInfo(prefix.filePath(QLatin1String(file))).isFile(), file);
        // An image that cannot be decoded has size 0 x 0, so this also shows that the PNG is
        // readable.
        QCOMPARE(QImage(prefix.filePath(QStringLiteral("share/icons/hicolor/48x48/apps/tavrin.png"))).size(), QSize(48, 48));
        // A desktop entry is laid out like an INI file, so QSettings can read it. Icon is a bare
        // theme name, which matches the tavrin.svg and tavrin.png files checked above.
        QSettings entry(prefix.filePath(QStringLiteral("share/applications/tavrin.desktop")), QSettings::IniFormat);
        entry.beginGroup(QStringLiteral("Desktop Entry"));
        QCOMPARE(entry.value(QStringLiteral("Exec")).toString(), QStringLiteral("tavrin"));
        QCOMPARE(entry.value(QStringLiteral("Icon")).toString(), QStringLiteral("tavrin"));
        QCOMPARE(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));

        // The search that the layout test runs on made-up directories is repeated here on what the
        // install rules really produced.
        const HelpLauncher::Places installed{prefix.filePath(QStringLiteral("bin")), false};
        QCOMPARE(HelpLauncher::findViewer(installed), prefix.filePath(QStringLiteral("bin/tavrin-help")));
        QCOMPARE(HelpLauncher::findHelpFile(installed), prefix.filePath(QStringLiteral("share/tavrin/tavrin.hlp")));
    }

    // The viewer itself, on the real help file.
    void viewerOpensAtTopic_data()
    {
        QTest::addColumn<int>("context"); // -1: contents
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("warned");
        QTest::newRow("context 10 (F1)") << 10 << 10 << "The Tavrin window" << false;
        QTest::newRow("contents") << -1 << 1 << "Contents" << false;
        QTest::newRow("chat") << 20 << 20 << "Chatting with a friend" << false;
        QTest::newRow("the Mailbox window") << 45 << 45 << "The Mailbox window" << false;
        // An unknown number is no failure: open still succeeds, shows the contents page (context
        // 1) and leaves a warning.
        QTest::newRow("unknown context") << 999 << 1 << "Contents" << true;
    }
    void viewerOpensAtTopic()
    {
        QFETCH(int, context);
        QFETCH(int, shown);
        QFETCH(QString, title);
        QFETCH(bool, warned);
        HelpViewer viewer;
        QVERIFY2(viewer.open(builtHelpFile(), context), qPrintable(viewer.errorString()));
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        QCOMPARE(viewer.currentContext(), shown);
        QCOMPARE(viewer.currentTitle(), title);
        QCOMPARE(viewer.windowTitle(), QStringLiteral("Tavrin Help - ") + title);
        // The page text must begin with the topic's title, so the page shown and the title
        // reported cannot drift apart.
        QVERIFY(viewer.browser()->toPlainText().startsWith(title));
        QCOMPARE(!viewer.warningString().isEmpty(), warned);
    }

    void viewerFollowsLinksAndGoesBack()
    {
        HelpViewer viewer;
        QVERIFY(viewer.open(builtHelpFile()));
        emit viewer.browser()->anchorClicked(QUrl(QStringLiteral("topic:30"))); // as a click on the link does
        QCOMPARE(viewer.currentTitle(), QStringLiteral("Sending an e-mail"));
        // Shows that the jump went into the browser's own history, which the step back below
        // depends on.
        QVERIFY(viewer.browser()->isBackwardAvailable());
        // Goes back through the browser and not through the viewer, so the viewer's context and
        // window title have to follow the browser's history.
        viewer.browser()->backward();
        QCOMPARE(viewer.currentContext(), 1);
        QCOMPARE(viewer.windowTitle(), QStringLiteral("Tavrin Help - Contents"));
    }

    void viewerReportsAnUnreadableFile()
    {
        HelpViewer viewer;
        QVERIFY(!viewer.open(QStringLiteral("/no/such/dir/tavrin.hlp"), 10));
        // The message has to name the path, so that a user can tell which file was tried.
        QVERIFY2(viewer.errorString().contains(QLatin1String("/no/such/dir/tavrin.hlp")), qPrintable(viewer.errorString()));
    }

    void helpFileFormat_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("contexts"); // empty: rejected
        QTest::newRow("two topics") << "<topic context=\"1\" title=\"A\"><p>a</p></topic>\n"
                                       "<topic context=\"10\" title=\"B\">\n<p>b</p>\n</topic>"
                                    << QList<int>{1, 10};
        QTest::newRow("no topics") << "<p>just text</p>" << QList<int>();
        // A repeated context rejects the whole text; the first topic is not kept.
        QTest::newRow("context used twice") << "<topic context=\"1\" title=\"A\">a</topic><topic context=\"1\" title=\"B\">b</topic>"
                                            << QList<int>();
    }
    void helpFileFormat()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, contexts);
        HelpFile file;
        // The one expected list drives three checks. For {1, 10} parse succeeds, the topics come
        // in file order and there is no error text; for an empty list parse fails, no topics
        // remain and an error text is set.
        QCOMPARE(file.parse(text), !contexts.isEmpty());
        QList<int> found;
        for (const HelpTopic &topic : file.topics())
            found << topic.context;
        QCOMPARE(found, contexts);
        QCOMPARE(file.errorString().isEmpty(), !contexts.isEmpty());
    }

    // The shipped help: the window's topic is there, the three jobs and the
    // menus are covered, and every link leads to a topic.
    void shippedHelpFileIsComplete()
    {
        HelpFile file;
        QVERIFY2(file.load(builtHelpFile()), qPrintable(file.errorString()));
        QVERIFY(file.topic(HelpLauncher::windowContext));
        QString all;
        for (const HelpTopic &topic : file.topics())
            all += topic.html;
        for (const char *subject : {"Listen", "Connect", "Send Email", "SMTP", "Check Mail", "POP3", "Background Color",
                                    "Frame Caption Color", "Exit", "About", "Mailbox...", "Check Now", "Check every",
                                    "notification"})
            QVERIFY2(all.contains(QLatin1String(subject)), subject);
        // Captures the digits alone, so href="topic:30" gives 30.
        static const QRegularExpression link(QStringLiteral(R"re(href="topic:(\d+)")re"));
        int links = 0;
        for (auto it = link.globalMatch(all); it.hasNext(); ++links) {
            const int target = it.next().captured(1).toInt();
            QVERIFY2(file.topic(target), qPrintable(QString::number(target)));
        }
        // If the links were written in another form, the pattern would match nothing and the loop
        // above would pass without checking a link.
        QVERIFY(links > 5);
        // The contents page leads to every other topic.
        QSet<int> listed;
        for (auto it = link.globalMatch(file.contents()->html); it.hasNext();)
            listed.insert(it.next().captured(1).toInt());
        // The contents page is recognised by its address and left out, since it need not link to
        // itself. A topic added to the help file without a link from that page fails here.
        for (const HelpTopic &topic : file.topics()) {
            if (&topic != file.contents())
                QVERIFY2(listed.contains(topic.context), qPrintable(topic.title));
        }
    }
};

// Creates a QApplication, which the widgets need, and runs the slots.
QTEST_MAIN(TestHelp)
#include "tst_help.moc"
