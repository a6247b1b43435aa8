// The menu commands of the main window: the three colour commands, help
// (Contents and F1), Exit and About.

#include "frmChat.h"

#include "HelpLauncher.h"
#include "Palette.h"
#include "about/frmAbout.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QShortcut>

#include <memory>

// The frames whose captions "Frame Caption Color" sets, in order.
QList<QGroupBox *> frmChat::captionTargets() const
{
    return {FrameSendText,   FrameUtility,         FrameSendEmail,
            FrameCheckEmail, FrameCounter,         FrameConnectOptions,
            FrameStatus,     FrameSendEmailStatus, FrameCheckEmailStatus};
}

// The controls whose backgrounds "Frame Background Colors" sets, in order.
QList<QWidget *> frmChat::backgroundTargets() const
{
    QList<QWidget *> targets;
    for (QGroupBox *frame : captionTargets())
        targets << frame;
    targets << optUtility[0] << optUtility[1] << optUtility[2];
    for (QLabel *label : lblCaption)
        targets << label;
    targets << chkLogStatus << optHostGuest[0] << optHostGuest[1] << LabelAddress << labelPort << LabelNick << Label1
            << Label2 << Label3 << Label5 << Label6 << Label7 << StatusTxt;
    return targets;
}

namespace {

// F1 while "Contents" is highlighted in the open Help menu. The menu holds
// the keyboard while it is open, so the window's own F1 never sees the key.
class MenuHelpKey : public QObject
{
public:
    MenuHelpKey(QMenu *menu, QAction *item, std::function<void()> help)
        : QObject(menu)
        , m_menu(menu)
        , m_item(item)
        , m_help(std::move(help))
    {
        menu->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_menu && event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_F1 && m_menu->activeAction() == m_item) {
            // Close the menus first, as choosing a command would.
            for (QWidget *menu = m_menu; qobject_cast<QMenu *>(menu);) {
                QWidget *parentMenu = qobject_cast<QMenu *>(menu)->parentWidget();
                menu->close();
                menu = parentMenu;
            }
            m_help();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QMenu *m_menu;
    QAction *m_item;
    std::function<void()> m_help;
};

} // namespace

void frmChat::wireAppearance()
{
    connect(mnuColor, &QAction::triggered, this, &frmChat::mnuColor_Click);
    connect(mnuFrameColor, &QAction::triggered, this, &frmChat::mnuFrameColor_Click);
    connect(mnuFrameCapColor, &QAction::triggered, this, &frmChat::mnuFrameCapColor_Click);
    connect(mnuHelpContents, &QAction::triggered, this, &frmChat::mnuHelpContents_Click);
    connect(mnuExit, &QAction::triggered, this, &frmChat::mnuExit_Click);
    connect(mnuAbout, &QAction::triggered, this, &frmChat::mnuAbout_Click);

    auto *contextHelp = new QShortcut(QKeySequence(Qt::Key_F1), this);
    contextHelp->setObjectName(QStringLiteral("contextHelp"));
    contextHelp->setContext(Qt::WindowShortcut);
    connect(contextHelp, &QShortcut::activated, this, [this] { showHelp(HelpLauncher::windowContext); });
    new MenuHelpKey(mnuHelp, mnuHelpContents, [this] { showHelp(HelpLauncher::windowContext); });

    // The controls no colour command targets pinned their backgrounds when
    // the form took its colours (applyLayoutLook).
}

// Opens the picker without waiting; apply runs with the colour once the user
// confirms one with OK. A cancelled picker keeps the colour it had before it
// opened and recolours nothing: the person chose not to change the colours.
void frmChat::pickColour(std::function<void(const QColor &)> apply)
{
    // Made when first used: most runs never recolour, and a colour dialog
    // is many widgets to build before the window can show.
    if (!CommonDialog1) {
        CommonDialog1 = new QColorDialog(Qt::black, this);
        CommonDialog1->setObjectName(QStringLiteral("CommonDialog1"));
    }
    QColorDialog *picker = CommonDialog1;
    if (picker->isVisible())
        return; // one colour command at a time
    const QColor before = picker->currentColor();
    // One answer per opening: the connection goes with the first finish.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(picker, &QDialog::finished, this, [this, picker, before, apply, connection](int result) {
        disconnect(*connection);
        const QColor selected = picker->selectedColor();
        if (result != QDialog::Accepted || !selected.isValid()) {
            picker->setCurrentColor(before);
            return;
        }
        picker->setCurrentColor(selected);
        apply(selected);
    });
    picker->open();
}

void frmChat::mnuColor_Click()
{
    pickColour([this](const QColor &colour) { setBackground(centralwidget, colour); });
}

void frmChat::mnuFrameCapColor_Click()
{
    pickColour([this](const QColor &colour) {
        for (QGroupBox *frame : captionTargets())
            setCaptionColour(frame, colour);
    });
}

void frmChat::mnuFrameColor_Click()
{
    pickColour([this](const QColor &colour) {
        for (QWidget *widget : backgroundTargets())
            setBackground(widget, colour);
    });
}

void frmChat::mnuHelpContents_Click()
{
    showHelp();
}

void frmChat::showHelp(int context)
{
    const HelpLauncher::Places places{m_settings.helpProgramDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                          : m_settings.helpProgramDir,
                                      m_settings.helpSearchSystem};
    const QString viewer = HelpLauncher::findViewer(places);
    if (viewer.isEmpty()) {
        showMessage(QStringLiteral("Help is not available: the help viewer \"%1\" was not found next to Tavrin "
                                   "or on the search path.")
                        .arg(QLatin1String(HelpLauncher::viewerName)));
        return;
    }
    const QString helpFile = HelpLauncher::findHelpFile(places);
    if (helpFile.isEmpty()) {
        showMessage(QStringLiteral("Help is not available: the help file \"%1\" was not found next to Tavrin "
                                   "or in its share folder.")
                        .arg(QLatin1String(HelpLauncher::helpFileName)));
        return;
    }
    const QStringList arguments = context < 0 ? HelpLauncher::contentsArguments(helpFile)
                                              : HelpLauncher::contextArguments(helpFile, context);
    // The viewer runs on its own; Tavrin does not wait for it.
    const bool started = m_settings.launchHelp ? m_settings.launchHelp(viewer, arguments)
                                               : QProcess::startDetached(viewer, arguments);
    if (!started)
        showMessage(QStringLiteral("Help is not available: the help viewer \"%1\" could not be started.").arg(viewer));
}

void frmChat::mnuExit_Click()
{
    close();
}

void frmChat::mnuAbout_Click()
{
    if (!aboutBox)
        aboutBox = new frmAbout(screen());
    aboutBox->show();
    aboutBox->raise();
    aboutBox->activateWindow();
}
