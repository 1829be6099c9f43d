// Weak stand-ins for services of the socket layer that the platform calls; the real ones,
// once linked, take their place.
#include "platform/win32/win_local.h"
#include "core/core.h"
#include "net/net.h"

__attribute__((weak)) int NET_GetPacket(netaddr_t *from, msg_t *msg) { return 0; }

__attribute__((weak)) void NET_RestartCommand(void) {}
