#pragma once

// Records the window's message boxes instead of showing them, and lets a test
// capture what the window looked like at the moment each box opened.

#include "frmChat.h"

#include <QStringList>

#include <functional>

struct RecordedMessage
{
    QString text;
    QMessageBox::Icon icon;
    QStringList snapshot; // whatever the test's probe returned then
};

class MessageRecorder
{
public:
    explicit MessageRecorder(frmChat &window, std::function<QStringList()> probe = {});
    ~MessageRecorder();

    QList<RecordedMessage> messages;
    QStringList texts() const;

private:
    frmChat &m_window;
};
