#pragma once

// Records the window's message boxes as they open and dismisses each one at
// once, as a user pressing OK would, and lets a test capture what the window
// looked like at the moment each box opened.

#include "frmChat.h"

#include <QStringList>

#include <functional>

struct RecordedMessage
{
    QString text;
    QMessageBox::Icon icon;
    QStringList snapshot; // whatever the test's probe returned then
    QString detail;       // the box's detail text
};

class MessageRecorder
{
public:
    explicit MessageRecorder(frmChat &window, std::function<QStringList()> probe = {});
    ~MessageRecorder();

    // false: boxes stay open (a test dismisses them itself).
    bool dismiss = true;
    QList<RecordedMessage> messages;
    QStringList texts() const;

private:
    frmChat &m_window;
    QMetaObject::Connection m_connection;
};
