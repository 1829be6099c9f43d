// Button commands, user commands, packet pacing and layout, the reliable command ring
// and the client channel's payload scrambling.
#include "client/client_local.h"

void CL_RegisterInputCommands(void) {}
void CL_MouseMoveEvent(int dx, int dy, int time) {}
void CL_JoystickEvent(int axis, int value, int time) {}
void CL_SendCommandsIfDue(void) {}
void CL_SendUserCommandPacket(void) {}
void CL_QueueReliableCommand(const char *text) {}
