#include "MessageBoxes.h"

#include "Version.h"

MessageBoxes::MessageBoxes(QWidget *window)
    : QObject(window)
    , m_window(window)
{
}

void MessageBoxes::show(const QString &text, QMessageBox::Icon icon, const QString &detail,
                        std::function<void()> onClosed)
{
    auto *box = new QMessageBox(icon, QLatin1String(AppInfo::title), text, QMessageBox::Ok, m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    open(box, detail, std::move(onClosed));
}

void MessageBoxes::showResult(QPointer<QMessageBox> &box, const QString &text, QMessageBox::Icon icon,
                              const QString &detail, const QString &warning, std::function<void()> onClosed)
{
    if (!box)
        box = new QMessageBox(icon, QLatin1String(AppInfo::title), text, QMessageBox::Ok, m_window);
    box->setIcon(icon);
    box->setText(text);
    // Empty removes an earlier result's warning from a box shown again.
    box->setInformativeText(warning);
    open(box, detail, std::move(onClosed));
}

void MessageBoxes::open(QMessageBox *box, const QString &detail, std::function<void()> onClosed)
{
    // Empty removes an earlier result's detail from a box shown again.
    box->setDetailedText(detail);
    connect(box, &QMessageBox::finished, this, [onClosed = std::move(onClosed)] {
        if (onClosed)
            onClosed();
    }, Qt::SingleShotConnection);
    // Window-modal and not waited for: the event loop goes on.
    box->open();
    emit shown(box);
}
