// Network protocol: message buffers and bit coding, Huffman coder, delta compression,
// network channel and addresses with the loopback queues.
#pragma once

#include "core/shared/shared.h"

enum address_type {
    ADDR_BOT = 0,
    ADDR_BAD = 1,
    ADDR_LOOPBACK = 2,
    ADDR_BROADCAST = 3,
    ADDR_IP = 4,
    ADDR_IPX = 5,
    ADDR_BROADCAST_IPX = 6,
};

struct netaddr_t {
    int type;
    byte ip[4];
    byte ipx[10];
    uint16_t port;   // network byte order
};
static_assert(sizeof(netaddr_t) == 20, "netaddr_t layout");

struct msg_t {
    int overflowok;
    int overflowed;
    int rawmode;
    byte *data;
    int maxsize;
    int size;
    int readpos;
    int bitpos;
};

enum net_side { NS_CLIENT = 0, NS_SERVER = 1 };

void MSG_InitBuffer(msg_t *msg, byte *data, int size);

void Netchan_Startup(int port);
int NET_TakeLoopbackPacket(int side, netaddr_t *from, msg_t *msg);
const char *NET_AddressToString(netaddr_t a);
