#include "Pop3SessionRecorder.h"

#include "CheckEmailPanel.h"
#include "Pop3CheckHarness.h"
#include "words/ConnectionWords.h"

#include <QSignalSpy>

RecordedCheck::RecordedCheck(const Pop3Settings &settings)
    : session(std::make_unique<Pop3CheckJob>(settings))
    , m_password(settings.password)
    , m_limitMs(int(settings.replyLimit.count()))
{
    QObject::connect(session.get(), &Pop3CheckJob::logLine, session.get(),
                     [this](const QString &text, bool isStateLine) {
                         log << text;
                         // The window trims on this flag: it must mark the
                         // state lines and nothing else.
                         if (isStateLine != text.startsWith(QStringLiteral("Socket State: \t")))
                             misflagged << text;
                     });
    // A socket error's lines, as the window words them.
    QObject::connect(session.get(), &Pop3CheckJob::socketErrorLogged, session.get(),
                     [this](int number, const ConnectionTrouble &trouble) { log << socketErrorLogLines(number, trouble); });
    QObject::connect(session.get(), &Pop3CheckJob::progressChanged, session.get(),
                     [this](int value) { progress << value; });
    QObject::connect(session.get(), &Pop3CheckJob::finished, session.get(),
                     [this](const Pop3Result &result) { results << result; });
}

bool RecordedCheck::run()
{
    // A plain event loop, as the program's own: QTest::qWaitFor sleeps
    // between rounds, which would slow a session that takes a line a round.
    QSignalSpy finished(session.get(), &Pop3CheckJob::finished);
    session->start();
    return finished.wait(std::max(20000, 6 * m_limitMs));
}

QStringList RecordedCheck::maskedLog() const
{
    return maskedLines(log, m_password);
}

bool RecordedCheck::passwordShown() const
{
    if (m_password.isEmpty())
        return false;
    QStringList shown = log;
    if (!results.isEmpty())
        shown << results.first().serverLine << checkFailureReason(results.first());
    for (const QString &line : std::as_const(shown)) {
        if (line.contains(m_password))
            return true;
    }
    return false;
}
