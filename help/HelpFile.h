#pragma once

// The help file: HTML topics, each with a context number that programs use
// to open the help at a given place.
//
//   <topic context="10" title="The Tavrin window">
//   ...HTML...
//   </topic>
//
// Topics link to each other with href="topic:N". The first topic is the
// contents page.

#include <QList>
#include <QString>

struct HelpTopic
{
    int context = 0;
    QString title;
    QString html;
};

class HelpFile
{
public:
    // Reads and parses a help file. On failure returns false and sets
    // errorString() to a sentence fit to show a person.
    bool load(const QString &path);
    bool parse(const QString &text);

    const QList<HelpTopic> &topics() const { return m_topics; }
    const HelpTopic *topic(int context) const;
    const HelpTopic *contents() const { return m_topics.isEmpty() ? nullptr : &m_topics.first(); }
    QString errorString() const { return m_error; }

private:
    QList<HelpTopic> m_topics;
    QString m_error;
};
