#pragma once

// What a window program answers before it makes its application: --help and
// --version, which need no display, and a plain word when no display can be
// reached, where Qt would abort with its advice to reinstall.

struct ProgramStart
{
    const char *name;    // as the version line names it: "Tavrin"
    const char *command; // as it is typed: "tavrin"
    const char *usage;   // what --help prints
};

// Tavrin's own window.
extern const ProgramStart tavrinStart;

// Returns the exit code when the program ends here (--help, --version, no
// display), or -1 when it goes on to make its window. Reads the arguments
// only; Qt's own options are left to Qt.
int answerBeforeWindow(const ProgramStart &program, int argc, char **argv);
