// The server's entries in the core's table.
#include "server/server_local.h"

// Fills com_layers.server with the server's entry points, so code holding only that table can
// reach them. It only stores function pointers and touches no server state.
void SV_InstallLayer(void) {
    com_layers.server.SV_InitServer = SV_InitServer;
    com_layers.server.SV_RunFrame = SV_RunFrame;
    com_layers.server.SV_ShutdownServer = SV_ShutdownServer;
    com_layers.server.SV_ShutdownGameModules = SV_ShutdownGameModules;
    com_layers.server.SV_PacketEvent = SV_PacketEvent;
    com_layers.server.SV_GameConsoleCommand = SV_GameConsoleCommand;
    com_layers.server.SV_BotDebugPolygonsVisit = SV_BotDebugPolygonsVisit;
    com_layers.server.SV_BotLibraryExports = SV_BotLibraryExports;
}
