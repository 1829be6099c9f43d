// Stands in for the network protocol until it is built.
#include "net/net.h"
#include <string.h>

void MSG_InitBuffer(msg_t *msg, byte *data, int size) {
    memset(msg, 0, sizeof(*msg));
    msg->data = data;
    msg->maxsize = size;
}
void Netchan_Startup(int) {}
int NET_TakeLoopbackPacket(int, netaddr_t *, msg_t *) { return 0; }
const char *NET_AddressToString(netaddr_t) { return "bad"; }
