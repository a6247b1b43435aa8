#pragma once

// The window's message boxes, for the window and its job controllers: each
// opens without blocking (the event loop, the chat and the other mail job
// go on), window-modal, with the program's title, and calls onClosed once
// the user has dismissed it. detail, when given, is the box's detail text:
// the reason behind a fixed message.

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>

class MessageBoxes : public QObject
{
    Q_OBJECT

public:
    explicit MessageBoxes(QWidget *window);

    void show(const QString &text, QMessageBox::Icon icon = QMessageBox::NoIcon, const QString &detail = QString(),
              std::function<void()> onClosed = {});
    // A job's result box: made once, then shown again for each result, as
    // making a message box costs about as much as a whole send on a fast
    // link.
    // warning: shown under the text (never hidden behind Show Details...).
    void showResult(QPointer<QMessageBox> &box, const QString &text, QMessageBox::Icon icon, const QString &detail,
                    const QString &warning, std::function<void()> onClosed);
    // A box made by the caller (a question with buttons of its own).
    void open(QMessageBox *box, const QString &detail = QString(), std::function<void()> onClosed = {});
    QWidget *window() const { return m_window; }

signals:
    // A box has just opened (tests and the accessibility layer read it; it
    // is still open).
    void shown(QMessageBox *box);

private:
    QWidget *m_window;
};
