// Stands in for the client until it is built; nothing here does work a caller relies on.
#include "client/client.h"
#include "net/net.h"
#include "core/core.h"

int cls_keyCatchers;

void CL_Startup(void) {}
void CL_Shutdown(void) {}
void CL_RunFrame(int) {}
void CL_DropConnection(int) {}
void CL_ResetMemory(void) {}
void CL_HandlePacket(netaddr_t, msg_t *) {}
void CL_MouseMoveEvent(int, int, int) {}
void CL_JoystickEvent(int, int, int) {}
int CL_OfferCommandToCgame(void) { return 0; }
int CL_UICommand(void) { return 0; }
void CL_SendCommandToServer(const char *) {
    Com_ConsolePrint("Unknown command \"%s\"\n", Cmd_ArgAt(0));
}
void CL_StartModules(void) {}
void CL_ShutdownCGame(void) {}
void CL_ShutdownUI(void) {}
void CL_ConsolePrint(const char *) {}
void Keys_InitCommands(void) {}
void Keys_Event(int, int, unsigned) {}
void Keys_CharEvent(int) {}
void Keys_ClearStates(void) {}
void Keys_WriteBindings(file_handle_t) {}
void CIN_StopAll(void) {}
