// The process start as the system does it: WinMain receives the command line as one text
// without the program name, so the arguments are joined with blanks, and an argument holding
// a blank is quoted to stay one token. The program's main calls it once its layers are in.
#include "platform/winapi/winapi.h"

#include <string>
#include <string.h>

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

int WinApi_RunProcess(int argc, char **argv) {
    static char self;   // any distinct address serves as the instance handle
    std::string line = WinApi_JoinCommandLine(argc, argv);
    static char commandLine[65536];
    strncpy(commandLine, line.c_str(), sizeof(commandLine) - 1);
    return WinMain((HINSTANCE)&self, nullptr, commandLine, SW_SHOWDEFAULT);
}
