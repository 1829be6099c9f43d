// Links between the network protocol's own files.
#pragma once

#ifndef BROMAK_INSIDE_NET
#error "net/net_local.h is private to net/"
#endif

#include "net/net.h"
#include "core/core.h"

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

void Huffman_EnsureMessageTrees(void);
int Net_PutBit(byte *out, int limit, int *bitpos, int bit);

// Console variables of the channel (null until Netchan_Startup).
extern cvar_record_t *net_showpackets;
extern cvar_record_t *net_showdrop;
extern cvar_record_t *net_kportVar;
