#pragma once

// The help viewer's window: one topic at a time, with links between topics
// and Back, Forward and Contents as in any browser.

#include "HelpFile.h"

#include <QMainWindow>
#include <QTextBrowser>

class QAction;

class HelpBrowser : public QTextBrowser
{
    Q_OBJECT
public:
    explicit HelpBrowser(const HelpFile &file, QWidget *parent = nullptr);
    QVariant loadResource(int type, const QUrl &name) override;

    static QUrl urlOf(int context);
    static int contextOf(const QUrl &url); // -1 when the URL is not a topic

private:
    const HelpFile &m_file;
};

class HelpViewer : public QMainWindow
{
    Q_OBJECT
public:
    explicit HelpViewer(QWidget *parent = nullptr);

    // Opens the help file at the topic with the given context number, or at
    // its contents when context is negative. Returns false (see
    // errorString()) when the file cannot be read. A context number the file
    // does not hold opens the contents and sets warningString().
    bool open(const QString &path, int context = -1);
    void showTopic(int context);

    int currentContext() const;
    QString currentTitle() const;
    HelpBrowser *browser() const { return m_browser; }
    QString errorString() const { return m_error; }
    QString warningString() const { return m_warning; }

private:
    void updateTitle();

    HelpFile m_file;
    HelpBrowser *m_browser = nullptr;
    QAction *m_back = nullptr;
    QAction *m_forward = nullptr;
    QAction *m_contents = nullptr;
    QString m_error;
    QString m_warning;
};
