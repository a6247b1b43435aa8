/*
 * Reads the arguments first and the environment second to decide whether a window program goes on
 * or ends with an answer. That order lets --help and --version work with no display at all, and a
 * platform option seen on the way makes the environment test unnecessary.
 */
#include "DisplayCheck.h"
#include "Version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const ProgramStart tavrinStart{
    "Tavrin", "tavrin",
    "Usage: tavrin [--help] [--version] [Qt's options, such as -platform NAME]\n"
    "Starts Tavrin's window: chat, send email and check email.\n"};

namespace {

bool isSet(const char *variable)
{
    // A variable that is set but empty counts as not set.
    const char *value = std::getenv(variable);
    return value && *value;
}

bool is(const char *argument, const char *option)
{
    // Qt takes its options with one dash or two.
    if (argument[0] == '-' && argument[1] == '-')
        ++argument;
    return std::strcmp(argument, option) == 0;
}

} // namespace

int answerBeforeWindow(const ProgramStart &program, int argc, char **argv)
{
    bool platformChosen = false;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            std::fputs(program.usage, stdout);
            std::printf("\n%s is a window program: it needs a display (X11 or Wayland).\n", program.name);
            return 0;
        }
        if (std::strcmp(argument, "--version") == 0) {
            std::printf("%s %d.%d.%d\n", program.name, AppInfo::major, AppInfo::minor, AppInfo::revision);
            return 0;
        }
        // The scan goes on after a match, so "-platform offscreen --version" still prints the
        // version and returns 0.
        if (is(argument, "-platform") || is(argument, "-display"))
            platformChosen = true;
    }
    // One of the four is enough. Whether the display can really be opened is not tried here.
    if (platformChosen || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM"))
        return -1;
    std::fprintf(stderr,
                 "%s is a window program and needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "Without one: 'xvfb-run -a %s' starts it on a virtual display (Debian: apt-get install xvfb "
                 "xauth);\n"
                 "over SSH, 'ssh -X' brings the window to your own screen.\n",
                 program.name, program.command);
    // Standard output stays empty on this path, and a calling script sees a failure.
    return 1;
}
