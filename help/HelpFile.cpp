/*
 * Turns the text of a help file into a list of topics in file order and finds them again by
 * context number. load() reads the file and leaves the rest to parse(), then puts the path in
 * front of the reason parse() gave. When either fails, the topic list is left empty.
 */
#include "HelpFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

bool HelpFile::load(const QString &path)
{
    m_topics.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("The help file \"%1\" cannot be opened: %2.").arg(path, file.errorString());
        return false;
    }
    if (!parse(QString::fromUtf8(file.readAll()))) {
        m_error = QStringLiteral("The help file \"%1\" is damaged: %2").arg(path, m_error);
        return false;
    }
    return true;
}

bool HelpFile::parse(const QString &text)
{
    m_topics.clear();
    m_error.clear();
    // At most nine digits keep the number within an int: 999999999 fits. Each topic ends at the
    // first closing tag after it, and text outside the pattern is passed over without an error.
    static const QRegularExpression topicPattern(
        QStringLiteral(R"re(<topic\s+context="(\d{1,9})"\s+title="([^"]*)"\s*>(.*?)</topic>)re"),
        QRegularExpression::DotMatchesEverythingOption);
    QSet<int> seen;
    for (auto it = topicPattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        HelpTopic topic{match.captured(1).toInt(), match.captured(2), match.captured(3).trimmed()};
        if (seen.contains(topic.context)) {
            m_error = QStringLiteral("two topics have the context number %1.").arg(topic.context);
            m_topics.clear();
            return false;
        }
        seen.insert(topic.context);
        m_topics.append(topic);
    }
    if (m_topics.isEmpty()) {
        m_error = QStringLiteral("it holds no topics.");
        return false;
    }
    return true;
}

const HelpTopic *HelpFile::topic(int context) const
{
    for (const HelpTopic &topic : m_topics)
        if (topic.context == context)
            return &topic;
    return nullptr;
}
