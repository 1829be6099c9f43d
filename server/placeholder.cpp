// Stands in for the server until it is built; nothing here does work a caller relies on.
#include "server/server.h"
#include "net/net.h"

void SV_InitServer(void) {}
void SV_RunFrame(int) {}
void SV_ShutdownServer(const char *) {}
void SV_ShutdownGameModules(void) {}
void SV_PacketEvent(netaddr_t, msg_t *) {}
int SV_GameConsoleCommand(void) { return 0; }
