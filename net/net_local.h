// Links between the network protocol's own files.
#pragma once

#ifndef BROMAK_INSIDE_NET
#error "net/net_local.h is private to net/"
#endif

#include "net/net.h"
#include "core/core.h"

#include <string.h>

struct huff_code_t {
    unsigned bits;   // wire order: the bit nearest the root in bit 0
    int length;
};
// Symbol 256 is the escape leaf, which the fixed code never sends but garbage can hold.
struct huff_decode_t {
    uint16_t symbol;
    uint16_t length;
};

// Two symbols per window where both codes fit in it (bulk reads).
struct huff_pair_decode_t {
    uint16_t first, second;   // second is valid when total > firstLength
    uint8_t firstLength;
    uint8_t total;
    uint16_t pad;
};

extern huff_code_t huff_codes[256];
extern huff_pair_decode_t huff_pairTable[1 << HUFF_MAX_CODE];
extern huff_decode_t huff_decodeTable[1 << HUFF_MAX_CODE];

// ---------------------------------------------------------------- word writer
// A run of bit-stream fields written with the position in a register and a word per
// code, for a caller that knows the most its run can put and has checked the array has
// room for it (MSG_HasWordRoom): the bytes, position and size come out as MSG_WriteBits
// gives them field by field.
struct msg_word_writer_t {
    byte *data;
    unsigned bitpos;
};

// The most bytes one field of up to 32 bits can cover (7 raw bits and four codes).
#define MSG_WORD_FIELD_BYTES 8

// Room for `bytes` from the bit position, plus the word read past the last of them, and
// a size that lets MSG_WriteBits write.
inline bool MSG_HasWordRoom(const msg_t *msg, int bytes) {
    return !msg->rawmode && msg->bitpos >= 0 && msg->maxsize - msg->size >= 4 &&
           (msg->bitpos >> 3) + bytes + 4 <= msg->maxsize;
}

inline msg_word_writer_t MSG_BeginWordWriter(const msg_t *msg) { return {msg->data, (unsigned)msg->bitpos}; }

// The position and size after the run's last field (a run writes at least one).
inline void MSG_EndWordWriter(msg_t *msg, const msg_word_writer_t *w) {
    msg->bitpos = (int)w->bitpos;
    msg->size = (int)(w->bitpos >> 3) + 1;
}

// Puts a code of at most 24 bits through one word as the byte writer would: a byte begun
// earlier is added to, the bytes the code begins are cleared, the bytes past its last
// one keep what they held.
inline void MSG_PutCodeWord(msg_word_writer_t *w, unsigned bits, unsigned length) {
    byte *p = w->data + (w->bitpos >> 3);
    const unsigned offset = w->bitpos & 7;
    const unsigned touched = (offset + length + 7) >> 3;   // 1 to 3 bytes for these codes
    const unsigned keep = (offset ? 0xffu : 0u) | (touched >= 4 ? 0u : ~0u << (touched * 8));
    unsigned word;
    memcpy(&word, p, 4);
    word = (word & keep) | (bits << offset);
    memcpy(p, &word, 4);
    w->bitpos += length;
}

// A field of n bits (1 to 32), low raw bits first, whole bytes through the code.
inline void MSG_WordWriteBits(msg_word_writer_t *w, int value, int n) {
    unsigned v = (unsigned)value;
    if (n < 32) v &= (1u << n) - 1;
    const int low = n & 7;
    if (low) {
        MSG_PutCodeWord(w, v & ((1u << low) - 1), (unsigned)low);
        v >>= low;
    }
    for (int i = 0; i < (n >> 3); i++) {
        const huff_code_t &code = huff_codes[v & 255];
        MSG_PutCodeWord(w, code.bits, (unsigned)code.length);
        v >>= 8;
    }
}

void Huffman_EnsureMessageTrees(void);
int Net_PutBit(byte *out, int limit, int *bitpos, int bit);

// Console variables of the channel (null until Netchan_Startup).
extern cvar_record_t *net_showpackets;
extern cvar_record_t *net_showdrop;
extern cvar_record_t *net_kportVar;
