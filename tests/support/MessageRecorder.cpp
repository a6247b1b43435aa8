/*
 * Listens to the window's messageShown signal and stores what each box held, together with what
 * the probe returns at that moment.
 */
#include "MessageRecorder.h"

MessageRecorder::MessageRecorder(frmChat &window, std::function<QStringList()> probe)
    : m_window(window)
{
    m_connection = QObject::connect(&m_window, &frmChat::messageShown, &m_window,
                                    [this, probe](QMessageBox *box) {
                                        // The entry is appended before done() closes the box, so
                                        // the probe sees the window while the box is still open.
                                        messages.append({box->text(), box->icon(),
                                                         probe ? probe() : QStringList(), box->detailedText()});
                                        if (dismiss)
                                            box->done(QMessageBox::Ok);
                                    });
}

MessageRecorder::~MessageRecorder()
{
    // The connection's context is the window, which may outlive this object; left connected, the
    // lambda would use a dangling this.
    QObject::disconnect(m_connection);
}

QStringList MessageRecorder::texts() const
{
    QStringList out;
    for (const auto &message : messages)
        out << message.text;
    return out;
}
