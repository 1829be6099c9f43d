// Process entry until the platform layer provides its own.
#include "core/core.h"
#include <string>
#include <string.h>

int main(int argc, char **argv) {
    std::string line;
    for (int i = 1; i < argc; i++) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    static char commandLine[1024];
    strncpy(commandLine, line.c_str(), sizeof(commandLine) - 1);
    Com_Startup(commandLine);
    for (;;) Com_RunFrame();
}
