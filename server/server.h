// Server: the parts the core and the other subsystems call.
#pragma once

#include "core/shared/shared.h"

struct msg_t;
struct netaddr_t;

// Puts the entries below into the core's table (before the core starts).
void SV_InstallLayer(void);

void SV_InitServer(void);
void SV_RunFrame(int msec);
void SV_ShutdownServer(const char *finalMessage);
// The hunk clear's call: the game modules go before their memory does.
void SV_ShutdownGameModules(void);
void SV_PacketEvent(netaddr_t from, msg_t *msg);
int SV_GameConsoleCommand(void);
// The collision model's debug drawing hands over to the bot debug polygons here.
void SV_BotDebugPolygonsVisit(void (*drawPoly)(int color, int numPoints, float *points));
// The bot library's export table once bound, else null.
void *SV_BotLibraryExports(void);
