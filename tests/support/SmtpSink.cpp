#include "SmtpSink.h"

#include "FreePort.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <unistd.h>

namespace {

const QString sinkProgram = QStringLiteral("/usr/sbin/smtp-sink");

} // namespace

SmtpSink::SmtpSink(QStringList extraArguments)
    : m_extraArguments(std::move(extraArguments))
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

SmtpSink::~SmtpSink()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

bool SmtpSink::start()
{
    if (!QFileInfo(sinkProgram).isExecutable()) {
        m_errorText = sinkProgram + QStringLiteral(" is missing: install Debian's postfix package");
        return false;
    }
    if (!m_dir.isValid()) {
        m_errorText = QStringLiteral("no temporary directory");
        return false;
    }
    // smtp-sink run by root drops to nobody, who must be able to write here.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                            | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                            | QFileDevice::WriteOther | QFileDevice::ExeOther);
    // A port that was free a moment ago can be taken in between: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeLoopbackPort();
        QStringList arguments{QStringLiteral("-v"), QStringLiteral("-d"), m_dir.path() + QStringLiteral("/msg.")};
        if (::geteuid() == 0)
            arguments << QStringLiteral("-u") << QStringLiteral("nobody");
        arguments << m_extraArguments << QStringLiteral("127.0.0.1:%1").arg(m_port) << QStringLiteral("10");
        m_process.start(sinkProgram, arguments);
        if (!m_process.waitForStarted(3000)) {
            m_errorText = m_process.errorString();
            return false;
        }
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running && !listening())
            m_process.waitForFinished(20); // a bounded sleep that also notices an early exit
        if (listening())
            return true;
        m_log += m_process.readAll();
        if (m_process.state() == QProcess::Running) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    m_errorText = QStringLiteral("smtp-sink did not start: ") + QString::fromLocal8Bit(m_log);
    return false;
}

bool SmtpSink::listening() const
{
    // /proc/net/tcp lists "0100007F:PORT" with state 0A for a listener on
    // 127.0.0.1; looking there opens no session on the server.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = QStringLiteral("0100007F:%1").arg(m_port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(1) == wanted && fields.at(3) == "0A")
            return true;
    }
    return false;
}

QList<QByteArray> SmtpSink::dumps() const
{
    QDir dir(m_dir.path());
    const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);
    QList<QByteArray> out;
    for (const QFileInfo &info : files) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            out << file.readAll();
    }
    return out;
}

QList<QByteArray> SmtpSink::waitForDumps(int count, int timeoutMs) const
{
    // A dump is complete once it ends in the empty line smtp-sink adds.
    const auto ready = [&] {
        const QList<QByteArray> found = dumps();
        if (found.size() < count)
            return false;
        for (const QByteArray &dump : found) {
            if (!dump.endsWith("\n\n"))
                return false;
        }
        return true;
    };
    const QDeadlineTimer deadline(timeoutMs);
    while (!ready() && !deadline.hasExpired())
        QTest::qWait(20);
    return dumps();
}

QStringList SmtpSink::commandsSeen()
{
    m_log += m_process.readAll();
    QStringList out;
    const QList<QByteArray> lines = m_log.split('\n');
    for (const QByteArray &line : lines) {
        // -v logs each command as "/usr/sbin/smtp-sink: <command line>".
        static const QList<QByteArray> noise{"name_mask", "trying", "connect", "vstream_tweak", "fd=",
                                             "smtp_stream_setup", "disconnect"};
        const qsizetype start = line.indexOf("smtp-sink: ");
        if (start < 0)
            continue;
        const QByteArray rest = line.mid(start + 11);
        bool skip = false;
        for (const QByteArray &word : noise)
            skip = skip || rest.startsWith(word);
        if (!skip)
            out << QString::fromUtf8(rest);
    }
    return out;
}

bool SmtpSink::sessionEnded()
{
    m_log += m_process.readAll();
    return m_log.contains(": disconnect\n");
}
