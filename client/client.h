// Client: the parts the core and the platform call.
#pragma once

#include "core/shared/shared.h"

struct msg_t;
struct netaddr_t;

// key_catcher bits
#define KEYCATCH_CONSOLE 1
#define KEYCATCH_UI 2
#define KEYCATCH_MESSAGE 4
#define KEYCATCH_CGAME 8

extern int cls_keyCatchers;

void CL_Startup(void);
void CL_Shutdown(void);
void CL_RunFrame(int msec);
void CL_DropConnection(int showMainMenu);
void CL_ResetMemory(void);
void CL_HandlePacket(netaddr_t from, msg_t *msg);
void CL_MouseMoveEvent(int dx, int dy, int time);
void CL_JoystickEvent(int axis, int value, int time);
int CL_OfferCommandToCgame(void);
int CL_UICommand(void);
void CL_SendCommandToServer(const char *text);
void CL_StartModules(void);
void CL_ShutdownCGame(void);
void CL_ShutdownUI(void);
void CL_ConsolePrint(const char *text);

void Keys_InitCommands(void);
void Keys_Event(int key, int down, unsigned time);
void Keys_CharEvent(int ch);
void Keys_ClearStates(void);
void Keys_WriteBindings(file_handle_t f);

void CIN_StopAll(void);
