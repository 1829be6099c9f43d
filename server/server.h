// Server: the parts the core calls.
#pragma once

#include "core/shared/shared.h"

struct msg_t;
struct netaddr_t;

void SV_InitServer(void);
void SV_RunFrame(int msec);
void SV_ShutdownServer(const char *finalMessage);
void SV_ShutdownGameModules(void);
void SV_PacketEvent(netaddr_t from, msg_t *msg);
int SV_GameConsoleCommand(void);
