// Stands in for the socket layer until it is built.
#include "platform/platform.h"
#include "net/net.h"

void NET_StartWinsock(void) {}
void Sys_SendPacket(int, const void *, netaddr_t) {}
int Sys_ParseAddress(const char *, netaddr_t *) { return 0; }
int Sys_AddressIsLocalNetwork(netaddr_t) { return 0; }
void Sys_NetSleep(int) {}
void Sys_PrintLocalAddresses(void) {}
