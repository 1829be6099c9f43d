// Network protocol: message buffers and bit coding, Huffman coder, delta compression,
// network channel and addresses with the loopback queues.
#pragma once

#include "core/core.h"
#include "core/shared/shared.h"
#include "core/shared/game_records.h"

// Puts the network layer's entries into the core's table (com_layers.net).
void NET_InstallLayer(void);

// ---------------------------------------------------------------- addresses

// netaddr_t, its address_type, the net_side of a queue and PORT_SERVER are declared with
// the core, which passes them between the platform, this layer, the server and the client.

int NET_CompareBaseAdr(netaddr_t a, netaddr_t b);
int NET_CompareAdr(netaddr_t a, netaddr_t b);
int NET_IsLoopbackAddress(netaddr_t a);
const char *NET_AddressToString(netaddr_t a);
int NET_StringToAddress(const char *text, netaddr_t *out);
void NET_SendToAddress(int side, int length, const void *data, netaddr_t to);
int NET_TakeLoopbackPacket(int side, netaddr_t *from, msg_t *msg);

// A loopback slot holds the largest packet the local path carries: a compressed
// connectionless packet is built in a buffer of this size.
#define MAX_LOOPBACK_PACKET 32768
#define LOOPBACK_SLOTS 16

// ---------------------------------------------------------------- messages

// MAX_MSGLEN (the largest message a channel carries) and msg_t are declared with the core.
#define MAX_PACKETLEN 1400          // one datagram as the channel builds it
#define MAX_OOB_DATA_PACKET 32768   // a compressed connectionless packet

void MSG_InitBuffer(msg_t *msg, byte *data, int size);
void MSG_InitRawBuffer(msg_t *msg, byte *data, int size);
void MSG_ClearBuffer(msg_t *msg);
void MSG_SetBitMode(msg_t *msg);
void MSG_StartReadingRaw(msg_t *msg);
void MSG_Copy(msg_t *dest, byte *destdata, int destsize, const msg_t *src);

void MSG_WriteBits(msg_t *msg, int value, int bits);

void MSG_WriteByte(msg_t *msg, int value);
void MSG_WriteShort(msg_t *msg, int value);
void MSG_WriteLong(msg_t *msg, int value);
void MSG_WriteData(msg_t *msg, const void *data, int count);
void MSG_WriteString(msg_t *msg, const char *text);
void MSG_WriteBigString(msg_t *msg, const char *text);

int MSG_ReadShort(msg_t *msg);
int MSG_ReadLong(msg_t *msg);
void MSG_ReadData(msg_t *msg, void *out, int count);
char *MSG_ReadString(msg_t *msg);
char *MSG_ReadBigString(msg_t *msg);
char *MSG_ReadStringLine(msg_t *msg);

// Bytes and flag bits are read inline: every snapshot field takes one of them, and a call
// costs about as much as the decode. The inline path covers a bit stream with four bytes
// of the array ahead of the position; raw mode, the last bytes of the array and other
// widths go out of line.
#define MSG_DECODE_BITS 11   // a window this wide holds every code of the message tree
// Per window: the length of the code at its front and the byte the code stands for (the
// escape, which only garbage holds, as 0). Two arrays, as the length is on the path from
// one read to the next and a load of it alone needs no unpacking; one record, so that
// one register reaches both.
struct huff_byte_decode_t {
    uint8_t length[1 << MSG_DECODE_BITS];
    uint8_t symbol[1 << MSG_DECODE_BITS];
};
extern huff_byte_decode_t huff_byteDecode __attribute__((visibility("hidden")));
int MSG_ReadByteCareful(msg_t *msg);
int MSG_ReadBitsAnyWidth(msg_t *msg, int bits);

// The next bits of a bit stream from the byte under the position, when four bytes of the
// array are there; 0 otherwise.
inline int MSG_InlineWindow(const msg_t *msg, unsigned bitpos, unsigned *window) {
    const unsigned index = bitpos >> 3;
    if (__builtin_expect(msg->rawmode | (index + 4 > (unsigned)msg->maxsize), 0)) return 0;
    unsigned w;
    __builtin_memcpy(&w, msg->data + index, 4);   // little-endian target
    // the lines ahead asked for early: on a busy core a stream the size of a snapshot
    // no longer stays in the first-level cache, and each read waits on its load
    __builtin_prefetch(msg->data + index + 256);
    *window = w >> (bitpos & 7);
    return 1;
}

// Moves the position past the code at the front of the window and returns the window's
// table index.
inline unsigned MSG_InlineCode(msg_t *msg, unsigned bitpos, unsigned w) {
    const unsigned window = w & ((1u << MSG_DECODE_BITS) - 1);
    const unsigned next = bitpos + huff_byteDecode.length[window];
    msg->bitpos = (int)next;
    msg->readpos = (int)(next >> 3) + 1;
    return window;
}

inline int MSG_ReadByte(msg_t *msg) {
    const unsigned bitpos = (unsigned)msg->bitpos;
    unsigned w;
    if (!MSG_InlineWindow(msg, bitpos, &w)) return MSG_ReadByteCareful(msg);
    const unsigned window = MSG_InlineCode(msg, bitpos, w);
    return msg->readpos > msg->size ? -1 : huff_byteDecode.symbol[window];
}

inline int MSG_ReadBits(msg_t *msg, int bits) {
    if (__builtin_constant_p(bits) && (bits == 1 || bits == 8)) {
        const unsigned bitpos = (unsigned)msg->bitpos;
        unsigned w;
        if (MSG_InlineWindow(msg, bitpos, &w)) {
            if (bits == 8) return huff_byteDecode.symbol[MSG_InlineCode(msg, bitpos, w)];
            msg->bitpos = (int)(bitpos + 1);
            msg->readpos = (int)((bitpos + 1) >> 3) + 1;
            return (int)(w & 1);
        }
    }
    return MSG_ReadBitsAnyWidth(msg, bits);
}

// ---------------------------------------------------------------- Huffman coder

#define HUFF_SYMBOLS 257   // 256 bytes and the escape
#define HUFF_ESCAPE 256
#define HUFF_INTERNAL 257
#define HUFF_MAX_NODES 768
#define HUFF_MAX_CODE MSG_DECODE_BITS   // longest code of the fixed message tree

struct huffman_node_t;
union huffman_cell_t {
    huffman_node_t *leader;
    huffman_cell_t *nextFree;
};

struct huffman_node_t {
    huffman_node_t *left, *right, *parent;
    huffman_node_t *next, *prev;
    huffman_cell_t *block;
    int weight;
    int symbol;
};

struct huffman_tree_t {
    int nodeCount;
    int cellCount;
    huffman_node_t *root;
    huffman_node_t *listHead;
    huffman_node_t *leaves[HUFF_SYMBOLS];
    huffman_cell_t *freeCells;
    huffman_node_t nodes[HUFF_MAX_NODES];
    huffman_cell_t cells[HUFF_MAX_NODES];
};

// The message code's pair: built identically, one encodes and one decodes.
struct huffman_pair_t {
    huffman_tree_t encoder;
    huffman_tree_t decoder;
};

void Huffman_Init(huffman_pair_t *pair);
void Huffman_InitTree(huffman_tree_t *tree);
void Huffman_AddSymbol(huffman_tree_t *tree, int symbol);
// Compresses the bytes from offset to the end in place. Returns 0, leaving the message
// as it was, when the compressed form would not fit the buffer.
int Huffman_CompressMessage(msg_t *msg, int offset);
void Huffman_DecompressMessage(msg_t *msg, int offset);
// Builds the message tree from the frequency table and codes messages with it.
void MSG_BuildHuffmanTrees(void);

// The fixed message code. Messages use it from their first initialisation on; the
// tree itself is built the first time one of these two asks for it.
const huffman_tree_t *Huffman_MessageTree(void);
// Code of a byte: bits in wire order (first bit in bit 0) and length.
void Huffman_MessageCode(int byteValue, unsigned *bits, int *length);
// Decodes one byte by walking the message tree bit by bit (the reference the
// table-driven reader must agree with).
int Huffman_WalkMessageTree(msg_t *msg);

// ---------------------------------------------------------------- delta compression

struct delta_field_t {
    const char *name;
    int word;   // index of the field's 32-bit word in the record
    int bits;   // 0 float, n unsigned n bits, -n signed n bits
};

#define ENTITY_FIELD_COUNT 51
#define PLAYER_FIELD_COUNT 48

extern const delta_field_t msg_entityFields[ENTITY_FIELD_COUNT];
extern const delta_field_t msg_playerFields[PLAYER_FIELD_COUNT];

void MSG_WriteDeltaUsercmdKey(msg_t *msg, int key, const user_cmd_t *from, const user_cmd_t *to);
void MSG_ReadDeltaUsercmdKey(msg_t *msg, int key, const user_cmd_t *from, user_cmd_t *to);
void MSG_WriteDeltaEntity(msg_t *msg, const entity_state_t *from, const entity_state_t *to, int force);
void MSG_ReadDeltaEntity(msg_t *msg, const entity_state_t *from, entity_state_t *to, int number);
void MSG_WriteDeltaPlayerstate(msg_t *msg, const player_state_t *from, const player_state_t *to);
void MSG_ReadDeltaPlayerstate(msg_t *msg, const player_state_t *from, player_state_t *to);
void MSG_ChangeVectorsCommand(void);

// ---------------------------------------------------------------- network channel

#define FRAGMENT_SIZE 1300
#define FRAGMENT_BIT (1u << 31)
// A reassembled message is handed over behind its 4-byte sequence in the caller's
// 16384-byte buffer, so a channel message may be at most this long.
#define MAX_CHANNEL_MESSAGE (MAX_MSGLEN - 4)

struct net_channel_t {
    int side;
    int dropped;
    netaddr_t remote;
    int kport;
    int incomingSeq;
    int outgoingSeq;
    int fragmentSeq;
    int fragmentLength;
    byte fragmentStore[MAX_MSGLEN];
    int fragmentsPending;
    int pendingStart;
    int pendingLength;
    byte pendingStore[MAX_MSGLEN];
};

void Netchan_Startup(int port);
void Netchan_Open(int side, net_channel_t *channel, netaddr_t address, int kport);
void Netchan_Transmit(net_channel_t *channel, int length, const byte *data);
void Netchan_TransmitNextFragment(net_channel_t *channel);
int Netchan_Receive(net_channel_t *channel, msg_t *msg);
// The payload scramble both ends of a game channel apply (its own inverse): bytes from..to-1
// XORed with a running key stirred by the text's characters.
void Netchan_ScrambleBytes(byte *data, int from, int to, int key, const char *text);
void NET_SendOutOfBandText(int side, netaddr_t address, const char *format, ...) __attribute__((format(printf, 3, 4)));
void NET_SendOutOfBandData(int side, netaddr_t address, const byte *data, int length);
