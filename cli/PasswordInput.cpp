/*
 * Reads a password from a file or the terminal and returns it only if it can be sent byte for
 * byte. Both ways end in checked, which leaves the tests to passwordProblem and returns either the
 * text or nothing and a reason. Both readers take a little more than the limit, so that an
 * overlong password is refused, not cut to fit.
 */
#include "PasswordInput.h"
#include "Utf8Check.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::optional<QString> checked(const QByteArray &line, qsizetype maxBytes, QString *problem, const QString &where)
{
    const QString why = passwordProblem(line, maxBytes);
    if (why.isEmpty())
        return QString::fromUtf8(line);
    if (problem)
        *problem = where + why;
    return std::nullopt;
}

} // namespace

qsizetype pop3PasswordLimit()
{
    // 255 - 5 - 2 leaves 248 bytes; sizeof counts the literal's closing NUL, hence the - 1.
    return 255 - qsizetype(sizeof("PASS ") - 1) - 2;
}

qsizetype smtpPasswordLimit(const QString &user)
{
    const qsizetype base64Room = 12288 - qsizetype(sizeof("AUTH PLAIN ") - 1) - 2;
    // Base64 turns 3 bytes into 4 characters, and dividing first drops an incomplete group: 12275
    // / 4 * 3 is 9204, less two NULs 9202, so a 10-byte user name leaves 9192.
    return base64Room / 4 * 3 - 2 - user.toUtf8().size();
}

QString passwordProblem(const QByteArray &password, qsizetype maxBytes)
{
    if (password.isEmpty())
        return QStringLiteral("is empty: an empty password is never sent");
    if (const qsizetype nul = password.indexOf('\0'); nul >= 0)
        return QStringLiteral("holds a NUL byte (at byte %1), which no login can carry").arg(nul);
    if (const qsizetype cr = password.indexOf('\r'); cr >= 0)
        return QStringLiteral("holds a carriage return (at byte %1), which would end the command early").arg(cr);
    if (const qsizetype bad = firstBadUtf8Byte(password); bad >= 0)
        return QStringLiteral("is not UTF-8 text (the first bad byte is at %1): it would not go out as written")
            .arg(bad);
    if (password.size() > maxBytes)
        return QStringLiteral("is %1 bytes long; the protocol carries at most %2").arg(password.size()).arg(maxBytes);
    return {};
}

std::optional<QString> passwordFromFile(const QString &path, qsizetype maxBytes, QString *problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (problem)
            *problem = QStringLiteral("cannot read the password file \"%1\": %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // Read past the limit, so a longer line is told as too long, not cut.
    QByteArray line = file.readLine(maxBytes + 3);
    if (line.endsWith('\n'))
        line.chop(1);
    else if (!file.atEnd())
        line += 'x'; // the line goes on past what was read
    if (line.endsWith('\r'))
        line.chop(1);
    return checked(line, maxBytes, problem, QStringLiteral("the first line of the password file \"%1\" ").arg(path));
}

std::optional<QString> passwordFromTerminal(const QString &prompt, qsizetype maxBytes, QString *problem)
{
    // /dev/tty reaches the terminal even when standard input is a pipe holding the message body.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        if (problem)
            *problem = QStringLiteral("no password: give --password-file FILE, or run on a terminal to be asked");
        return std::nullopt;
    }
    const QByteArray question = prompt.toUtf8();
    if (::write(tty, question.constData(), size_t(question.size())) < 0) {
        ::close(tty);
        if (problem)
            *problem = QStringLiteral("no password: the terminal cannot be written to");
        return std::nullopt;
    }
    termios saved{};
    const bool haveTerminal = ::tcgetattr(tty, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // With ECHO off, ECHONL still shows the line break of the Enter key, so later output
        // starts on a new line.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    QByteArray typed;
    char c = 0;
    // Stops at 250 bytes for a limit of 248: even after a trailing CR is removed, 249 remain and
    // are refused as too long.
    while (::read(tty, &c, 1) == 1 && c != '\n' && typed.size() <= maxBytes + 1)
        typed += c;
    // TCSAFLUSH throws away what was typed but not read, so the rest of an overlong password does
    // not reach the shell.
    if (haveTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    if (typed.endsWith('\r'))
        typed.chop(1);
    return checked(typed, maxBytes, problem, QStringLiteral("the password typed "));
}
