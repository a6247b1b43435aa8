#pragma once

// A command a job gives the connection (Pop3Connection), as data: its line,
// how its answer is read, and the step of the dialogue it stands for. Pure:
// the jobs' "what next" functions return these, and their tables compare
// them.
//
//   single-line   +OK or -ERR, one line                 (STAT, QUIT)
//   multi-line    +OK, lines, "." (RFC 1939 3); -ERR alone (CAPA, UIDL, LIST, TOP)

#include "Pop3Result.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

struct Pop3Command
{
    QByteArray line = {}; // without its CRLF: "STAT", "TOP 3 0"
    bool multiLine = false;
    // The answer's lines are other people's text (a message's header): one
    // longer than the connection carries is cut, not taken for a server
    // that lost its way.
    bool cutLongLines = false;
    // The whole answer may not be longer (its status line and lines, each
    // with its CRLF); past it the connection ends (Overlong). 0: no bound of
    // its own beyond the one on a line.
    qsizetype maxBytes = 0;
    // Where the job stands while its answer is awaited: the step a failure
    // is told at (Pop3Result::step).
    Pop3State step = Pop3State::Done;
    qint64 message = 0; // the message it names (TOP), 0 for none

    static Pop3Command single(const QByteArray &line, Pop3State step) { return {line, false, false, 0, step, 0}; }
    static Pop3Command multi(const QByteArray &line, Pop3State step) { return {line, true, false, 0, step, 0}; }
    static Pop3Command quit() { return single(QByteArrayLiteral("QUIT"), Pop3State::Quit); }

    // The command word, upper-case as sent: "TOP".
    QByteArray word() const
    {
        const qsizetype space = line.indexOf(' ');
        return space < 0 ? line : line.first(space);
    }
    // The command word is word, without building it (a list reads
    // thousands of lines of TOP answers).
    bool is(QByteArrayView word) const
    {
        return line.startsWith(word) && (line.size() == word.size() || line.at(word.size()) == ' ');
    }
    bool isQuit() const { return line == "QUIT"; }

    bool operator==(const Pop3Command &) const = default;
};

// The bytes of a group of commands in one write, each line ended by CRLF.
QByteArray pop3Wire(const QList<Pop3Command> &commands);
// The status log's line for each command, in order ("Server Command: STAT").
QStringList pop3CommandLog(const QList<Pop3Command> &commands);
