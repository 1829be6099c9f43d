// The sequenced channel of one connection: one packet per message, fragments from
// 1300 bytes on, duplicates and stale packets dropped. Also connectionless packets.
#include "net/net_local.h"

#include <stdio.h>
#include <string.h>

// Numbers the messages of a connection, splits long ones into fragments that share a number, and
// on receipt accepts only numbers above the last one accepted. Netchan_Open must prepare a channel
// before Netchan_Transmit or Netchan_Receive uses it. The pending fields hold the message being
// sent and the fragment fields the one being gathered, so the two directions do not disturb each
// other. Nothing is resent here: a lost packet shows up only as a gap in the numbers.
// Connectionless packets bypass the channel and carry four 0xff bytes where a channel packet has
// its sequence.
cvar_record_t *net_showpackets;
cvar_record_t *net_showdrop;
cvar_record_t *net_kportVar;

static const char *net_sideNames[2] = {"client", "server"};

// The null tests in these helpers let channel code run before Netchan_Startup has registered the
// variables.
static int Netchan_ShowPackets(void) { return net_showpackets && net_showpackets->integer; }
static int Netchan_ShowDrop(void) { return Netchan_ShowPackets() || (net_showdrop && net_showdrop->integer); }
static int Netchan_ClientPort(void) { return net_kportVar ? net_kportVar->integer : 0; }

// The port is cut to 16 bits because the client sends it as a short in its packet headers.
void Netchan_Startup(int port) {
    port &= 0xffff;
    net_showpackets = Cvar_Get("showpackets", "0", CVAR_TEMP);
    net_showdrop = Cvar_Get("showdrop", "0", CVAR_TEMP);
    net_kportVar = Cvar_Get("net_kport", Com_FormatTemp("%i", port), CVAR_INIT);
}

// Outgoing numbers start one above the peer's initial incomingSeq of 0; a first packet numbered 0
// would be dropped as stale.
void Netchan_Open(int side, net_channel_t *channel, netaddr_t address, int kport) {
    memset(channel, 0, sizeof(*channel));
    channel->side = side;
    channel->remote = address;
    channel->kport = kport;
    channel->incomingSeq = 0;
    channel->outgoingSeq = 1;
}

// Sends one fragment per call and does nothing when none is pending. The caller repeats it until
// fragmentsPending is 0; the sequence advances only after the last fragment, so all fragments of a
// message carry the same number.
void Netchan_TransmitNextFragment(net_channel_t *channel) {
    if (!channel->fragmentsPending) return;
    byte buffer[MAX_PACKETLEN];
    msg_t packet;
    MSG_InitRawBuffer(&packet, buffer, sizeof(buffer));

    int n = FRAGMENT_SIZE;
    if (channel->pendingLength - channel->pendingStart < n) n = channel->pendingLength - channel->pendingStart;

    MSG_WriteLong(&packet, (int)((unsigned)channel->outgoingSeq | FRAGMENT_BIT));
    // Only a client adds its port, and Netchan_Receive skips those two bytes only on the server
    // side. The two conditions must change together.
    if (channel->side == NS_CLIENT) MSG_WriteShort(&packet, Netchan_ClientPort());
    MSG_WriteShort(&packet, channel->pendingStart);
    MSG_WriteShort(&packet, n);
    MSG_WriteData(&packet, channel->pendingStore + channel->pendingStart, n);
    NET_SendToAddress(channel->side, packet.size, packet.data, channel->remote);

    if (Netchan_ShowPackets()) {
        Com_ConsolePrint("%s send %4i : s=%i fragment=%i,%i\n", net_sideNames[channel->side & 1], packet.size,
                         channel->outgoingSeq, channel->pendingStart, n);
    }
    // With 1300-byte fragments, 3000 bytes go out as 1300, 1300 and 400, while 2600 bytes go out
    // as 1300, 1300 and 0.
    channel->pendingStart += n;
    // A full-sized last fragment is followed by an empty one that ends the message.
    if (channel->pendingStart == channel->pendingLength && n != FRAGMENT_SIZE) {
        channel->outgoingSeq++;
        channel->fragmentsPending = 0;
    }
}

// A message below FRAGMENT_SIZE leaves in one packet. A longer one has only its first fragment
// sent here; the others wait for Netchan_TransmitNextFragment or for the next call, which flushes
// them first.
void Netchan_Transmit(net_channel_t *channel, int length, const byte *data) {
    // The receiver hands a message over behind its 4-byte sequence in a 16384-byte
    // buffer: a longer one could be sent but never delivered.
    if (length < 0 || length > MAX_CHANNEL_MESSAGE) {
        Com_RaiseError(ERROR_DROP, "Netchan_Transmit: length = %i", length);
    }
    // Finish a fragmented message still on its way before its store is reused.
    while (channel->fragmentsPending) Netchan_TransmitNextFragment(channel);

    channel->pendingStart = 0;
    if (length >= FRAGMENT_SIZE) {
        channel->fragmentsPending = 1;
        channel->pendingLength = length;
        // Later fragments are sent after this call returns, so they are read from the channel's
        // own copy and not from the caller's buffer.
        memcpy(channel->pendingStore, data, length);
        Netchan_TransmitNextFragment(channel);
        return;
    }

    byte buffer[MAX_PACKETLEN];
    msg_t packet;
    MSG_InitRawBuffer(&packet, buffer, sizeof(buffer));
    MSG_WriteLong(&packet, channel->outgoingSeq);
    channel->outgoingSeq++;
    if (channel->side == NS_CLIENT) MSG_WriteShort(&packet, Netchan_ClientPort());
    MSG_WriteData(&packet, data, length);
    NET_SendToAddress(channel->side, packet.size, packet.data, channel->remote);

    if (Netchan_ShowPackets()) {
        Com_ConsolePrint("%s send %4i : s=%i ack=%i\n", net_sideNames[channel->side & 1], packet.size,
                         channel->outgoingSeq - 1, channel->incomingSeq);
    }
}

// Returns 1 only when msg holds a whole message, with its read position behind the header. A
// return of 0 covers both a dropped packet and a fragment stored while more are expected.
int Netchan_Receive(net_channel_t *channel, msg_t *msg) {
    const char *side = net_sideNames[channel->side & 1];
    MSG_StartReadingRaw(msg);
    int sequence = MSG_ReadLong(msg);
    // The client's port is read only to step over it; its value is not used here.
    if (channel->side == NS_SERVER) MSG_ReadShort(msg);

    int fragmented = 0, fragmentStart = 0, fragmentLength = 0;
    if ((unsigned)sequence & FRAGMENT_BIT) {
        sequence = (int)((unsigned)sequence & ~FRAGMENT_BIT);
        fragmented = 1;
        fragmentStart = MSG_ReadShort(msg);
        fragmentLength = MSG_ReadShort(msg);
    }
    // A packet shorter than its own header carries nothing that can be trusted.
    if (msg->readpos > msg->size) {
        if (Netchan_ShowDrop()) Com_ConsolePrint("%s:truncated packet\n", NET_AddressToString(channel->remote));
        return 0;
    }

    if (Netchan_ShowPackets()) {
        if (fragmented) {
            Com_ConsolePrint("%s recv %4i : s=%i fragment=%i,%i\n", side, msg->size, sequence, fragmentStart,
                             fragmentLength);
        } else {
            Com_ConsolePrint("%s recv %4i : s=%i\n", side, msg->size, sequence);
        }
    }

    // Equal numbers are dropped too, which removes duplicates. Fragments of one message still
    // pass, because incomingSeq is not raised until the message is complete.
    if (sequence <= channel->incomingSeq) {
        if (Netchan_ShowDrop()) {
            Com_ConsolePrint("%s:Out of order packet %i at %i\n", NET_AddressToString(channel->remote), sequence,
                             channel->incomingSeq);
        }
        return 0;
    }

    // Counts the skipped numbers: with incomingSeq 5 and sequence 8, two packets are missing.
    channel->dropped = sequence - (channel->incomingSeq + 1);
    if (channel->dropped > 0 && Netchan_ShowDrop()) {
        Com_ConsolePrint("%s:Dropped %i packets at %i\n", NET_AddressToString(channel->remote), channel->dropped,
                         sequence);
    }

    if (!fragmented) {
        channel->incomingSeq = sequence;
        MSG_SetBitMode(msg);
        return 1;
    }

    // There is one gathering store, so a fragment with another number discards whatever part of
    // the earlier message was held.
    if (sequence != channel->fragmentSeq) {
        channel->fragmentSeq = sequence;
        channel->fragmentLength = 0;
    }
    // Fragments must arrive in order and without gaps. With 1300 bytes gathered, only a fragment
    // starting at 1300 fits; a repeat of 0 or a jump to 2600 is dropped and the gathered bytes
    // stay.
    if (fragmentStart != channel->fragmentLength) {
        if (Netchan_ShowDrop()) {
            Com_ConsolePrint("%s:Dropped a message fragment\n", NET_AddressToString(channel->remote));
        }
        return 0;
    }
    // The length comes from the packet. It must not be negative, reach beyond the bytes received
    // or overflow the store, or the copy below would leave its bounds.
    if (fragmentLength < 0 || msg->readpos + fragmentLength > msg->size ||
        channel->fragmentLength + fragmentLength > (int)sizeof(channel->fragmentStore)) {
        if (Netchan_ShowDrop()) {
            Com_ConsolePrint("%s:illegal fragment length\n", NET_AddressToString(channel->remote));
        }
        return 0;
    }
    memcpy(channel->fragmentStore + channel->fragmentLength, msg->data + msg->readpos, fragmentLength);
    channel->fragmentLength += fragmentLength;

    // A full-sized fragment means more follow; a shorter one, even an empty one, ends the message.
    if (fragmentLength == FRAGMENT_SIZE) return 0;

    if (channel->fragmentLength + 4 > msg->maxsize) {
        Com_ConsolePrint("%s:fragmentLength %i > msg->maxsize\n", NET_AddressToString(channel->remote),
                         channel->fragmentLength);
        return 0;
    }

    // Rebuilds the message in the caller's buffer behind its sequence, low byte first and without
    // the fragment flag.
    msg->data[0] = (byte)sequence;
    msg->data[1] = (byte)(sequence >> 8);
    msg->data[2] = (byte)(sequence >> 16);
    msg->data[3] = (byte)(sequence >> 24);
    memcpy(msg->data + 4, channel->fragmentStore, channel->fragmentLength);
    msg->size = channel->fragmentLength + 4;
    channel->fragmentLength = 0;
    // Reading resumes behind the 4-byte sequence; the byte and bit positions must agree, 4 bytes
    // being 32 bits.
    msg->readpos = 4;
    msg->bitpos = 32;
    MSG_SetBitMode(msg);
    channel->incomingSeq = sequence;
    return 1;
}

// ---------------------------------------------------------------- connectionless packets

void NET_SendOutOfBandText(int side, netaddr_t address, const char *format, ...) {
    static byte buffer[4 + MAX_MSGLEN];
    buffer[0] = buffer[1] = buffer[2] = buffer[3] = 0xff;
    va_list ap;
    va_start(ap, format);
    // Cut at the buffer's end rather than write past it.
    int written = vsnprintf((char *)buffer + 4, MAX_MSGLEN, format, ap);
    va_end(ap);
    if (written < 0) return;
    // vsnprintf returns the length the full text would have had, which can exceed the buffer.
    // strlen measures what was really stored, and the terminator is not sent.
    int length = (int)strlen((char *)buffer + 4);
    NET_SendToAddress(side, 4 + length, buffer, address);
}

void NET_SendOutOfBandData(int side, netaddr_t address, const byte *data, int length) {
    static byte buffer[MAX_OOB_DATA_PACKET];
    if (length < 0 || length + 4 > (int)sizeof(buffer)) {
        Com_ConsolePrint("WARNING: NET_SendOutOfBandData: %i bytes do not fit a packet\n", length);
        return;
    }
    buffer[0] = buffer[1] = buffer[2] = buffer[3] = 0xff;
    memcpy(buffer + 4, data, length);
    msg_t msg;
    MSG_InitRawBuffer(&msg, buffer, sizeof(buffer));
    // The bytes were copied straight into the buffer, so the size has to be set by hand before
    // compressing.
    msg.size = length + 4;
    if (!Huffman_CompressMessage(&msg, 12)) {
        Com_ConsolePrint("WARNING: NET_SendOutOfBandData: compressed packet too large\n");
        return;
    }
    NET_SendToAddress(side, msg.size, msg.data, address);
}

// XORs data[from..to) with a running key built from key and the repeated text. The key never
// depends on the data, so a second call with the same arguments restores the bytes. The shift
// follows the absolute index, so both ends need the same from. With key 0, text "ab" and from 0,
// the first two key bytes are 0x61 and 0x61 ^ 0xc4 = 0xa5.
void Netchan_ScrambleBytes(byte *data, int from, int to, int key, const char *text) {
    int j = 0;
    byte k = (byte)key;
    for (int i = from; i < to; i++) {
        if (!text[j]) j = 0;
        unsigned ch = (unsigned char)text[j];
        if (ch >= 128 || ch == '%') ch = '.';
        k ^= (byte)(ch << (i & 1));
        data[i] ^= k;
        j++;
    }
}
