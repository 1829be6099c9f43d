// The client's entries in the core's table.
#include "client/client_local.h"


// Stores the addresses of client functions in com_layers.client so that the core can call the
// client through that table, with two small functions wrapping a console call and a cls field as
// entries.
void CL_ConsolePrint(const char *text) { Console_Print(text); }

int CL_KeyCatchers(void) { return cls.keyCatchers; }

void CL_InstallLayer(void) {
    // A reference, not a copy: the assignments must land in the global table itself.
    core_client_layer_t &c = com_layers.client;
    c.CL_Startup = CL_Startup;
    c.CL_Shutdown = CL_Shutdown;
    c.CL_RunFrame = CL_RunFrame;
    c.CL_DropConnection = CL_DropConnection;
    c.CL_ResetMemory = CL_ResetMemory;
    c.CL_HandlePacket = CL_HandlePacket;
    c.CL_MouseMoveEvent = CL_MouseMoveEvent;
    c.CL_JoystickEvent = CL_JoystickEvent;
    c.CL_OfferCommandToCgame = CL_OfferCommandToCgame;
    c.CL_UICommand = CL_UICommand;
    c.CL_SendCommandToServer = CL_SendCommandToServer;
    c.CL_StartModules = CL_StartModules;
    // This entry and CL_ShutdownUI point at functions with other names, so a search for the table
    // name does not find the code that runs.
    c.CL_ShutdownCGame = CL_StopCgameModule;
    c.CL_ShutdownUI = CL_StopUIModule;
    c.CL_ConsolePrint = CL_ConsolePrint;
    c.CL_KeyCatchers = CL_KeyCatchers;
    c.Keys_InitCommands = Keys_InitCommands;
    c.Keys_Event = Keys_Event;
    c.Keys_CharEvent = Keys_CharEvent;
    c.Keys_ClearStates = Keys_ClearStates;
    c.Keys_WriteBindings = Keys_WriteBindings;
    c.CIN_StopAll = CIN_StopAll;
    c.CL_LocalMapLoading = CL_LocalMapLoading;
    c.CL_ShutdownModules = CL_ShutdownModules;
}
