#pragma once

// The chat's transcript in its text box: lines sent and received, each as
// one new entry, kept within a bound of characters and of lines (the oldest
// lines go first), and its clearing.

#include <QObject>
#include <QString>

class QPlainTextEdit;

class ChatTranscript : public QObject
{
    Q_OBJECT

public:
    // charLimit and lineLimit: the most the transcript holds.
    ChatTranscript(QPlainTextEdit *view, int charLimit, int lineLimit, QObject *parent = nullptr);

    // Adds one entry (text already shaped for display) as a new line.
    // headLeftOff: the entry is the end of something longer, so the older
    // entries go (they would not join onto it).
    void append(const QString &shapedText, bool headLeftOff = false);
    // Empties the transcript and drops what waits for it.
    void clear();
    // How many characters and lines the transcript keeps after trimming
    // its head.
    int keep() const;
    int keepLines() const;

private:
    // Inserts what waits for the transcript, a bounded slice per turn.
    void flush();

    QPlainTextEdit *m_view;
    int m_charLimit;
    int m_lineLimit;
    // Shown text not yet in the transcript (each '\n' opens a line), and
    // whether it replaces what the transcript holds.
    QString m_pending;
    bool m_pendingReplaces = false;
    bool m_flushPosted = false;
};
