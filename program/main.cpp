// The program's entry: the layers go into the core's table, then the platform starts the
// process (WinMain: the core's start-up and the frame loop).
#include "program/layers.h"
#include "platform/winapi/winapi.h"

int main(int argc, char **argv) {
    Program_InstallLayers();
    return WinApi_RunProcess(argc, argv);
}
