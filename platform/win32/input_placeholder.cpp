// Stands in for the input devices until they are built.
#include "platform/win32/win_local.h"

int Input_Startup(void) { return 0; }
void Input_Shutdown(void) {}
void Input_UpdateFrame(void) {}
void Input_RestartCommand(void) {
    Input_Shutdown();
    Input_Startup();
}
