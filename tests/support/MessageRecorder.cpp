#include "MessageRecorder.h"

MessageRecorder::MessageRecorder(frmChat &window, std::function<QStringList()> probe)
    : m_window(window)
{
    m_window.messageSeam = [this, probe](const QString &text, QMessageBox::Icon icon) {
        messages.append({text, icon, probe ? probe() : QStringList()});
    };
}

MessageRecorder::~MessageRecorder()
{
    m_window.messageSeam = nullptr;
}

QStringList MessageRecorder::texts() const
{
    QStringList out;
    for (const auto &message : messages)
        out << message.text;
    return out;
}
