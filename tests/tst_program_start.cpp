// The window programs started where they cannot show a window: --help and
// --version answer without a display, and without one the program says how
// to get one and ends cleanly instead of aborting inside Qt.

#include "Version.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

namespace {

struct Run
{
    bool ended = false; // ended by itself, not by a signal or the time limit
    int exitCode = -1;
    QString out;
    QString err;
};

// The program with no display reachable: none of the variables that name
// one or choose Qt's platform.
Run runWithoutDisplay(const QString &program, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return {};
    process.closeWriteChannel();
    Run run;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(2000);
    } else {
        run.ended = process.exitStatus() == QProcess::NormalExit;
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

const QString tavrin = QStringLiteral(TAVRIN_PROGRAM);
const QString helpViewer = QStringLiteral(TAVRIN_HELP_PROGRAM);

} // namespace

class TestProgramStart : public QObject
{
    Q_OBJECT

private slots:
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void noDisplaySaysHowToGetOne_data();
    void noDisplaySaysHowToGetOne();
};

void TestProgramStart::answersWithoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("printed");

    // The version the About box shows.
    const QString version = QStringLiteral("%1.%2.%3\n").arg(AppInfo::major).arg(AppInfo::minor).arg(AppInfo::revision);
    QTest::newRow("tavrin --version") << tavrin << "--version" << QStringLiteral("Tavrin ") + version;
    QTest::newRow("tavrin --help") << tavrin << "--help" << "Usage: tavrin ";
    QTest::newRow("tavrin -h") << tavrin << "-h" << "Usage: tavrin ";
    QTest::newRow("tavrin-help --version") << helpViewer << "--version" << QStringLiteral("Tavrin Help ") + version;
    QTest::newRow("tavrin-help --help") << helpViewer << "--help" << "Usage: tavrin-help [--context N] FILE\n";
}

// What needs no window is answered on standard output, exit status 0.
void TestProgramStart::answersWithoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QString, printed);

    const Run run = runWithoutDisplay(program, {option});
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(printed), qPrintable(run.out));
    QCOMPARE(run.err, QString());
}

void TestProgramStart::noDisplaySaysHowToGetOne_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");

    QTest::newRow("tavrin") << tavrin << QStringList{} << "Tavrin is a window program and needs a display";
    QTest::newRow("tavrin-help with its file")
        << helpViewer << QStringList{QStringLiteral("tavrin.hlp")}
        << "Tavrin Help is a window program and needs a display";
}

// Without a display: the reason and the way to a virtual display on
// standard error, a clean exit status 1 (not Qt's abort), nothing else.
void TestProgramStart::noDisplaySaysHowToGetOne()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);

    const Run run = runWithoutDisplay(program, arguments);
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith(named), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("xvfb-run -a ") + QFileInfo(program).fileName()), qPrintable(run.err));
    QVERIFY2(!run.err.contains(QStringLiteral("Reinstalling")), qPrintable(run.err));
    QCOMPARE(run.out, QString());
}

QTEST_GUILESS_MAIN(TestProgramStart)
#include "tst_program_start.moc"
