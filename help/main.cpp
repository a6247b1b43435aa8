// tavrin-help: shows Tavrin's help file, at its contents or at the topic with
// a given context number.
//
//   tavrin-help [--context N] FILE

#include "DisplayCheck.h"
#include "HelpViewer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QStyleFactory>

namespace {
const ProgramStart helpStart{"Tavrin Help", "tavrin-help",
                             "Usage: tavrin-help [--context N] FILE\n"
                             "Shows the help file of Tavrin (tavrin.hlp), at its contents or at the topic\n"
                             "with context number N.\n"};
} // namespace

// The exit code tells the failures apart: 2 for arguments that cannot be used, 1 for a help file
// that cannot be opened, otherwise what the event loop returns.
int main(int argc, char *argv[])
{
    // Runs before QApplication exists. A code of zero or more ends the program here; a negative
    // one lets it go on to the window.
    if (const int code = answerBeforeWindow(helpStart, argc, argv); code >= 0)
        return code;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavrin-help"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavrin Help"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows the help file of Tavrin."));
    parser.addHelpOption();
    const QCommandLineOption contextOption(QStringList{QStringLiteral("c"), QStringLiteral("context")},
                                           QStringLiteral("Open the topic with context number <number>."),
                                           QStringLiteral("number"));
    parser.addOption(contextOption);
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The help file (tavrin.hlp)."));
    // process() ends the program itself on --help or an unknown option, so the code below sees
    // only options that were declared.
    parser.process(app);

    const QStringList files = parser.positionalArguments();
    if (files.size() != 1) {
        QMessageBox::critical(nullptr, QString(), QStringLiteral("Give the help viewer exactly one help file to show."));
        return 2;
    }
    // -1 asks open() for the contents, so it stays when no --context is given.
    int context = -1;
    if (parser.isSet(contextOption)) {
        bool ok = false;
        context = parser.value(contextOption).toInt(&ok);
        // A negative number parses well but is refused: "--context=-1" would otherwise pass for
        // "no topic given".
        if (!ok || context < 0) {
            QMessageBox::critical(nullptr, QString(),
                                  QStringLiteral("\"%1\" is not a help context number.").arg(parser.value(contextOption)));
            return 2;
        }
    }

    HelpViewer viewer;
    if (!viewer.open(files.first(), context)) {
        QMessageBox::critical(nullptr, QString(), viewer.errorString());
        return 1;
    }
    viewer.show();
    viewer.raise();
    viewer.activateWindow();
    // A context number the file does not hold is no failure: the contents are already on screen
    // when the warning appears over them.
    if (!viewer.warningString().isEmpty())
        QMessageBox::warning(&viewer, QString(), viewer.warningString());
    return app.exec();
}
