// The socket layer's own operations beyond the platform services: the event pump
// reads packets through NET_GetPacket; tests drive the rest.
#pragma once

#ifndef BROMAK_INSIDE_WIN32
#error "platform/win32/win_net.h is private to platform/win32/"
#endif

#include "core/core.h"

int NET_GetPacket(netaddr_t *from, msg_t *msg);
void NET_RestartCommand(void);
void NET_StopWinsock(void);
void NET_ConfigureSockets(int enable);
int NET_ReadSettings(void);
void NET_OpenSocks(int port);
const char *NET_WinsockErrorName(void);

// The UDP relay as the SOCKS server named it (type ADDR_BAD when none is in use).
netaddr_t NET_RelayAddress(void);
// The local IPv4 addresses the LAN test compares against; tests put their own in.
void NET_SetLocalAddresses(const byte (*addresses)[4], int count);
int NET_LocalAddressCount(void);
