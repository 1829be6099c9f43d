// Client: what the core, the server and the program call. Everything else of the client
// is private to client/ (client_local.h).
#pragma once

#include "core/shared/shared.h"

struct msg_t;
struct netaddr_t;
struct render_exports_t;
struct render_imports_t;

// Puts the client's entries into the core's table (com_layers.client).
void CL_InstallLayer(void);

// The renderer's entry point the client binds at start-up and at vid_restart
// (R_GetRendererAPI unless a test installs its own); null makes the binding fail.
typedef render_exports_t *(*renderer_entry_t)(int version, const render_imports_t *imports);
void CL_SetRendererEntry(renderer_entry_t entry);

// key-catcher bits (cls.keyCatchers)
#define KEYS_TO_CONSOLE 1
#define KEYS_TO_UI 2
#define KEYS_TO_CHAT 4
#define KEYS_TO_CGAME 8

void CL_Startup(void);
void CL_Shutdown(void);
void CL_RunFrame(int msec);
void CL_DropConnection(int closeMenu);
void CL_ResetMemory(void);
void CL_HandlePacket(netaddr_t from, msg_t *msg);
void CL_MouseMoveEvent(int dx, int dy, int time);
void CL_JoystickEvent(int axis, int value, int time);
int CL_OfferCommandToCgame(void);
int CL_UICommand(void);
void CL_SendCommandToServer(const char *text);
void CL_StartModules(void);
void CL_ShutdownModules(void);
void CL_LocalMapLoading(void);
void CL_StopCgameModule(void);
void CL_StopUIModule(void);
void CL_ConsolePrint(const char *text);
int CL_KeyCatchers(void);

void Keys_InitCommands(void);
void Keys_Event(int key, int down, unsigned time);
void Keys_CharEvent(int ch);
void Keys_ClearStates(void);
void Keys_WriteBindings(file_handle_t f);

void CIN_StopAll(void);
