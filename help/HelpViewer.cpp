/*
 * Shows help topics as pages in a text browser window, addressing each by a URL such as topic:10.
 * open() loads the file, then showTopic() sets that URL as the source; the browser asks
 * loadResource() for it, which builds the page from the loaded topic. The window title is worked
 * out from the browser's source, so it stays right after links, Back and Forward too.
 */
#include "HelpViewer.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeySequence>
#include <QToolBar>

namespace {
const QString topicScheme = QStringLiteral("topic");

// The title is plain text and is escaped; the topic's body is already HTML and goes in as it is.
// Filling both places in one arg() call keeps a %2 inside a title from being replaced.
QString pageOf(const HelpTopic &topic)
{
    return QStringLiteral("<html><head><title>%1</title></head><body>%2</body></html>")
        .arg(topic.title.toHtmlEscaped(), topic.html);
}
} // namespace

HelpBrowser::HelpBrowser(const HelpFile &file, QWidget *parent)
    : QTextBrowser(parent)
    , m_file(file)
{
    // Topic links stay inside the viewer; everything else (web, mail) goes
    // to the desktop's own programs.
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        if (url.scheme() == topicScheme)
            setSource(url, QTextDocument::HtmlResource);
        else
            QDesktopServices::openUrl(url);
    });
}

QVariant HelpBrowser::loadResource(int type, const QUrl &name)
{
    if (name.scheme() == topicScheme) {
        // A link such as topic:abc gives -1 here and ends at the message below.
        if (const HelpTopic *topic = m_file.topic(contextOf(name)))
            return pageOf(*topic);
        return QStringLiteral("<p>There is no help topic with the context number %1.</p>")
            .arg(name.path().toHtmlEscaped());
    }
    if (name.scheme().isEmpty() || name.scheme() == QLatin1String("file") || name.scheme() == QLatin1String("qrc"))
        return QTextBrowser::loadResource(type, name);
    return {}; // never fetch from the network
}

QUrl HelpBrowser::urlOf(int context)
{
    QUrl url;
    url.setScheme(topicScheme);
    url.setPath(QString::number(context));
    return url;
}

// -1 means no topic and cannot clash with a real one, since the help file's numbers are digits
// without a sign.
int HelpBrowser::contextOf(const QUrl &url)
{
    if (url.scheme() != topicScheme)
        return -1;
    bool ok = false;
    const int context = url.path().toInt(&ok);
    return ok ? context : -1;
}

HelpViewer::HelpViewer(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("HelpViewer"));
    m_browser = new HelpBrowser(m_file, this);
    m_browser->setObjectName(QStringLiteral("browser"));
    setCentralWidget(m_browser);

    QToolBar *bar = addToolBar(QStringLiteral("Navigation"));
    bar->setMovable(false);
    m_contents = bar->addAction(QStringLiteral("&Contents"), this, [this] {
        if (const HelpTopic *contents = m_file.contents())
            showTopic(contents->context);
    });
    m_back = bar->addAction(QStringLiteral("&Back"), m_browser, &QTextBrowser::backward);
    m_back->setShortcut(QKeySequence::Back);
    m_forward = bar->addAction(QStringLiteral("&Forward"), m_browser, &QTextBrowser::forward);
    m_forward->setShortcut(QKeySequence::Forward);
    m_back->setEnabled(false);
    m_forward->setEnabled(false);
    connect(m_browser, &QTextBrowser::backwardAvailable, m_back, &QAction::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, m_forward, &QAction::setEnabled);
    connect(m_browser, &QTextBrowser::sourceChanged, this, &HelpViewer::updateTitle);

    // No button shows this action; adding it to the window is what makes its shortcuts work.
    QAction *close = new QAction(this);
    close->setShortcuts({QKeySequence::Close, QKeySequence(Qt::Key_Escape)});
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);

    resize(640, 560);
    updateTitle();
}

bool HelpViewer::open(const QString &path, int context)
{
    m_error.clear();
    m_warning.clear();
    if (!m_file.load(path)) {
        m_error = m_file.errorString();
        return false;
    }
    m_browser->setSearchPaths({QFileInfo(path).absolutePath()});
    // Earlier entries hold only topic numbers, which would now be looked up in the newly loaded
    // file.
    m_browser->clearHistory();
    // A negative context asks for the contents page and gives no warning. An unknown number, say
    // 99, still counts as success: it leaves a warning and becomes -1.
    if (context >= 0 && !m_file.topic(context)) {
        m_warning = QStringLiteral("The help file has no topic with the context number %1. "
                                   "Showing the contents instead.")
                        .arg(context);
        context = -1;
    }
    // contents() cannot be null here, since load() fails on a file without topics.
    showTopic(context >= 0 ? context : m_file.contents()->context);
    return true;
}

void HelpViewer::showTopic(int context)
{
    m_browser->setSource(HelpBrowser::urlOf(context), QTextDocument::HtmlResource);
    updateTitle();
}

int HelpViewer::currentContext() const
{
    return HelpBrowser::contextOf(m_browser->source());
}

QString HelpViewer::currentTitle() const
{
    const HelpTopic *topic = m_file.topic(currentContext());
    return topic ? topic->title : QString();
}

void HelpViewer::updateTitle()
{
    const QString title = currentTitle();
    setWindowTitle(title.isEmpty() ? QStringLiteral("Tavrin Help") : QStringLiteral("Tavrin Help - ") + title);
}
