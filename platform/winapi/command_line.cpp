// Joining argv into the one command-line text the system hands to WinMain.
#include <string>
#include <string.h>

std::string WinApi_JoinCommandLine(int argc, char **argv) {
    std::string line;
    for (int i = 1; i < argc; i++) {
        if (i > 1) line += ' ';
        const char *a = argv[i];
        if (*a == 0 || strpbrk(a, " \t\n")) {
            line += '"';
            line += a;
            line += '"';
        } else {
            line += a;
        }
    }
    return line;
}
