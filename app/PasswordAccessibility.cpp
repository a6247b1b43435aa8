/*
 * Puts a filter in front of Qt's accessibility updates that swaps the text events of password
 * boxes for masked copies. protectPasswordsFromAccessibility() installs filter(), which hands
 * either the copy from maskedForScreenReaders() or the original event to forward().
 */
#include "PasswordAccessibility.h"

#include <QLineEdit>

namespace {

QAccessible::UpdateHandler previousHandler = nullptr;
bool installed = false;

// Keeps the length, so positions and counts still fit: "abc" becomes "***".
QString masked(const QString &text)
{
    return QString(text.size(), u'*');
}

void filter(QAccessibleEvent *event);

// Hands the event on to whoever handled events before us: another handler,
// or (none installed) the platform's accessibility bridge, which Qt calls
// only while no handler is installed.
void forward(QAccessibleEvent *event)
{
    if (previousHandler) {
        previousHandler(event);
        return;
    }
    // The filter is taken out during the call, as updateAccessibility() would otherwise call it
    // again without end, and is put back for the next event.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(filter);
}

void filter(QAccessibleEvent *event)
{
    const std::unique_ptr<QAccessibleEvent> safe = maskedForScreenReaders(event);
    forward(safe ? safe.get() : event);
}

} // namespace

std::unique_ptr<QAccessibleEvent> maskedForScreenReaders(QAccessibleEvent *event)
{
    auto *box = qobject_cast<QLineEdit *>(event->object());
    // Each echo mode but Normal counts as hiding, so NoEcho and PasswordEchoOnEdit boxes are
    // masked too.
    if (!box || box->echoMode() == QLineEdit::Normal)
        return nullptr;
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
        return std::make_unique<QAccessibleTextInsertEvent>(box, inserted->changePosition(),
                                                            masked(inserted->textInserted()));
    }
    case QAccessible::TextRemoved: {
        auto *removed = static_cast<QAccessibleTextRemoveEvent *>(event);
        return std::make_unique<QAccessibleTextRemoveEvent>(box, removed->changePosition(),
                                                            masked(removed->textRemoved()));
    }
    case QAccessible::TextUpdated: {
        auto *updated = static_cast<QAccessibleTextUpdateEvent *>(event);
        return std::make_unique<QAccessibleTextUpdateEvent>(box, updated->changePosition(),
                                                            masked(updated->textRemoved()),
                                                            masked(updated->textInserted()));
    }
    default:
        return nullptr;
    }
}

void protectPasswordsFromAccessibility()
{
    // A second installation would make filter() its own previousHandler, and forward() would then
    // recurse without end.
    if (installed)
        return;
    installed = true;
    previousHandler = QAccessible::installUpdateHandler(filter);
}
