// Network addresses, their text forms, sending one packet, and the two in-process
// queues that join a local client and server.
#include "net/net_local.h"
#include "platform/platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Compares, prints and parses addresses, and sends one packet by the type of its address. Packets
// to bots and bad addresses vanish, loopback packets go into an in-memory ring, and the rest go to
// the platform layer. A loopback send fills the ring of the opposite side, which that side drains
// with NET_TakeLoopbackPacket. Ports stay in network byte order inside an address and are swapped
// only where text is read or written.
struct loopback_slot_t {
    byte data[MAX_LOOPBACK_PACKET];
    int length;
};

// take and put are running counters, not slot indexes. Masking with LOOPBACK_SLOTS - 1 picks the
// slot, so the slot count must be a power of two; with 16 slots, put 18 would mean slot 2. Equal
// counters mean an empty ring.
struct loopback_queue_t {
    loopback_slot_t slots[LOOPBACK_SLOTS];
    int take;
    int put;
};

// Indexed by the side that receives, not the one that sends.
static loopback_queue_t net_loopbacks[2];

// Swaps the low two bytes, so 0x1234 becomes 0x3412; higher bits are masked off.
static uint16_t Net_HostToNetShort(int v) {
    return (uint16_t)((((unsigned)v & 0xff) << 8) | (((unsigned)v >> 8) & 0xff));
}

static int Net_NetToHostShort(uint16_t v) { return ((v & 0xff) << 8) | (v >> 8); }

// Ignores the port. Bot and bad addresses reach the message at the end and compare unequal, even
// to themselves.
int NET_CompareBaseAdr(netaddr_t a, netaddr_t b) {
    if (a.type != b.type) return 0;
    if (a.type == ADDR_LOOPBACK) return 1;
    if (a.type == ADDR_IP) return memcmp(a.ip, b.ip, 4) == 0;
    if (a.type == ADDR_IPX) return memcmp(a.ipx, b.ipx, 10) == 0;
    Com_ConsolePrint("NET_CompareBaseAdr: bad address type\n");
    return 0;
}

int NET_CompareAdr(netaddr_t a, netaddr_t b) {
    if (a.type != b.type) return 0;
    if (a.type == ADDR_LOOPBACK) return 1;
    if (a.type == ADDR_IP) return memcmp(a.ip, b.ip, 4) == 0 && a.port == b.port;
    if (a.type == ADDR_IPX) return memcmp(a.ipx, b.ipx, 10) == 0 && a.port == b.port;
    Com_ConsolePrint("NET_CompareAdr: bad address type\n");
    return 0;
}

int NET_IsLoopbackAddress(netaddr_t a) { return a.type == ADDR_LOOPBACK; }

// The result lives in one static buffer that the next call overwrites, so copy it before
// formatting a second address. Types without a branch of their own, ADDR_BAD included, are printed
// in the IPX form.
const char *NET_AddressToString(netaddr_t a) {
    static char text[64];
    unsigned short port = (unsigned short)Net_NetToHostShort(a.port);
    if (a.type == ADDR_LOOPBACK) {
        snprintf(text, sizeof(text), "loopback");
    } else if (a.type == ADDR_BOT) {
        snprintf(text, sizeof(text), "bot");
    } else if (a.type == ADDR_IP) {
        snprintf(text, sizeof(text), "%i.%i.%i.%i:%hu", a.ip[0], a.ip[1], a.ip[2], a.ip[3], port);
    } else {
        snprintf(text, sizeof(text), "%02x%02x%02x%02x.%02x%02x%02x%02x%02x%02x:%hu", a.ipx[0], a.ipx[1], a.ipx[2],
                 a.ipx[3], a.ipx[4], a.ipx[5], a.ipx[6], a.ipx[7], a.ipx[8], a.ipx[9], port);
    }
    return text;
}

int NET_StringToAddress(const char *text, netaddr_t *out) {
    if (!strcmp(text, "localhost")) {
        memset(out, 0, sizeof(*out));
        out->type = ADDR_LOOPBACK;
        return 1;
    }
    char base[MAX_STRING_CHARS];
    K_strncpyz(base, text, sizeof(base));
    char *port = strchr(base, ':');
    if (port) *port++ = 0;

    if (!Sys_ParseAddress(base, out)) {
        out->type = ADDR_BAD;
        return 0;
    }
    // The broadcast address is refused as a destination.
    if (out->ip[0] == 255 && out->ip[1] == 255 && out->ip[2] == 255 && out->ip[3] == 255) {
        out->type = ADDR_BAD;
        return 0;
    }
    out->port = Net_HostToNetShort(port ? atoi(port) & 0xffff : PORT_SERVER);
    return 1;
}

void NET_SendToAddress(int side, int length, const void *data, netaddr_t to) {
    const byte *bytes = (const byte *)data;
    // The length test comes first so that the four marker bytes exist before they are read.
    if (net_showpackets && net_showpackets->integer && length >= 4 && bytes[0] == 0xff && bytes[1] == 0xff &&
        bytes[2] == 0xff && bytes[3] == 0xff) {
        Com_ConsolePrint("send packet %4i\n", length);
    }
    if (to.type == ADDR_BOT || to.type == ADDR_BAD) return;
    if (to.type == ADDR_LOOPBACK) {
        if (length < 0 || length > MAX_LOOPBACK_PACKET) {
            Com_ConsolePrint("WARNING: loopback packet of %i bytes dropped\n", length);
            return;
        }
        loopback_queue_t *q = &net_loopbacks[(side & 1) ^ 1];
        loopback_slot_t *slot = &q->slots[q->put & (LOOPBACK_SLOTS - 1)];
        // put advances without looking at take: a full ring overwrites its oldest packet, and the
        // reader makes up for it later.
        q->put++;
        memcpy(slot->data, data, length);
        slot->length = length;
        return;
    }
    Sys_SendPacket(length, data, to);
}

int NET_TakeLoopbackPacket(int side, netaddr_t *from, msg_t *msg) {
    loopback_queue_t *q = &net_loopbacks[side & 1];
    for (;;) {
        // The writer has lapped the reader, so skip to the oldest packet still held. With 16
        // slots, put 20 and take 0, take becomes 4.
        if (q->put - q->take > LOOPBACK_SLOTS) q->take = q->put - LOOPBACK_SLOTS;
        if (q->take == q->put) return 0;
        loopback_slot_t *slot = &q->slots[q->take & (LOOPBACK_SLOTS - 1)];
        q->take++;
        // The reader's buffer may be smaller than a slot: such a packet is lost, not cut.
        if (slot->length > msg->maxsize) {
            Com_ConsolePrint("WARNING: loopback packet of %i bytes too large for the %i-byte buffer\n", slot->length,
                             msg->maxsize);
            continue;
        }
        memcpy(msg->data, slot->data, slot->length);
        msg->size = slot->length;
        memset(from, 0, sizeof(*from));
        from->type = ADDR_LOOPBACK;
        return 1;
    }
}
