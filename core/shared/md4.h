// MD4 message digest (RFC 1320); the public checksums fold it to 32 bits.
#pragma once

#include <stdint.h>

struct md4_context_t {
    uint32_t state[4];
    uint32_t count[2];   // bit count, low word first
    unsigned char buffer[64];
};

void MD4_Init(md4_context_t *ctx);
void MD4_Update(md4_context_t *ctx, const void *data, uint32_t length);
void MD4_Final(md4_context_t *ctx, unsigned char digest[16]);
