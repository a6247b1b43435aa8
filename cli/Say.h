#pragma once

// How tavrin-mail writes a line to the terminal.

#include <QString>

#include <cstdio>

// Writes text and a line end. Standard error carries what servers wrote (a
// refusal, a reply, the list's notes, the dialogue of -v), where an escape
// sequence could retitle or clear the user's terminal: there each text is
// one line, its control characters shown as pictures, as the list's
// headers are.
void say(FILE *stream, const QString &text);
