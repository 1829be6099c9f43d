// MD4 block checksum: archives and world maps are identified by the folded digest.
#include "core/shared/shared.h"
#include "core/shared/md4.h"

#include <string.h>

// Computes MD4 digests and folds each into 32 bits by XOR. A context carries the running state, a
// bit count and up to 63 pending bytes between calls, so data may arrive in pieces of any size.
// MD4_Init must come first, then any number of MD4_Update calls, then MD4_Final, which pads and
// writes the digest. The two checksum functions run that sequence on a local context, the keyed
// one hashing its key ahead of the data.
static inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Bitwise choice: where x has a 1 the bit comes from y, elsewhere from z.
static inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
// Bitwise majority: a result bit is 1 when at least two inputs have it set.
static inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
static inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

static void MD4_Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) {
        // Assembling words from bytes, lowest first, gives the same digest on any host byte order
        // and needs no alignment.
        x[i] = (uint32_t)block[i * 4] | ((uint32_t)block[i * 4 + 1] << 8) | ((uint32_t)block[i * 4 + 2] << 16) |
               ((uint32_t)block[i * 4 + 3] << 24);
    }

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    static const int r1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; i += 4) {
        // The four lines rotate the roles of a, b, c and d, so no values need shuffling between
        // steps; each line uses the result just computed.
        a = Rotl(a + F(b, c, d) + x[i], r1[0]);
        d = Rotl(d + F(a, b, c) + x[i + 1], r1[1]);
        c = Rotl(c + F(d, a, b) + x[i + 2], r1[2]);
        b = Rotl(b + F(c, d, a) + x[i + 3], r1[3]);
    }

    static const int r2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 4; i++) {
        a = Rotl(a + G(b, c, d) + x[i] + 0x5a827999u, r2[0]);
        d = Rotl(d + G(a, b, c) + x[i + 4] + 0x5a827999u, r2[1]);
        c = Rotl(c + G(d, a, b) + x[i + 8] + 0x5a827999u, r2[2]);
        b = Rotl(b + G(c, d, a) + x[i + 12] + 0x5a827999u, r2[3]);
    }

    static const int r3[4] = {3, 9, 11, 15};
    // Gives word order 0, 8, 4, 12, then 2, 10, 6, 14, and so on.
    static const int order3[4] = {0, 2, 1, 3};
    for (int k = 0; k < 4; k++) {
        int i = order3[k];
        a = Rotl(a + H(b, c, d) + x[i] + 0x6ed9eba1u, r3[0]);
        d = Rotl(d + H(a, b, c) + x[i + 8] + 0x6ed9eba1u, r3[1]);
        c = Rotl(c + H(d, a, b) + x[i + 4] + 0x6ed9eba1u, r3[2]);
        b = Rotl(b + H(c, d, a) + x[i + 12] + 0x6ed9eba1u, r3[3]);
    }

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD4_Init(md4_context_t *ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xefcdab89u;
    ctx->state[2] = 0x98badcfeu;
    ctx->state[3] = 0x10325476u;
}

void MD4_Update(md4_context_t *ctx, const void *data, uint32_t length) {
    const unsigned char *input = (const unsigned char *)data;
    // The count is in bits, so this is the number of bytes already waiting in the buffer.
    uint32_t index = (ctx->count[0] >> 3) & 0x3f;

    uint32_t bits = length << 3;
    ctx->count[0] += bits;
    // A wrapped sum is smaller than what was added, which signals the carry; the next line adds
    // the bits that the shift by 3 pushed out.
    if (ctx->count[0] < bits) ctx->count[1]++;
    ctx->count[1] += length >> 29;

    uint32_t partLen = 64 - index;
    uint32_t i = 0;
    if (length >= partLen) {
        memcpy(&ctx->buffer[index], input, partLen);
        MD4_Transform(ctx->state, ctx->buffer);
        // Whole blocks are hashed straight from the input. With 10 bytes pending and 100 arriving,
        // 54 complete the buffer and the last 46 are kept.
        for (i = partLen; i + 63 < length; i += 64) MD4_Transform(ctx->state, &input[i]);
        index = 0;
    }
    if (length > i) memcpy(&ctx->buffer[index], &input[i], length - i);
}

static void EncodeLE(unsigned char *out, const uint32_t *in, int words) {
    for (int i = 0; i < words; i++) {
        out[i * 4] = (unsigned char)in[i];
        out[i * 4 + 1] = (unsigned char)(in[i] >> 8);
        out[i * 4 + 2] = (unsigned char)(in[i] >> 16);
        out[i * 4 + 3] = (unsigned char)(in[i] >> 24);
    }
}

void MD4_Final(md4_context_t *ctx, unsigned char digest[16]) {
    static const unsigned char padding[64] = {0x80};
    unsigned char bits[8];
    // The length must be saved before padding, since MD4_Update counts the padding too.
    EncodeLE(bits, ctx->count, 2);

    uint32_t index = (ctx->count[0] >> 3) & 0x3f;
    // Pads to 56 bytes modulo 64, leaving 8 for the length, and adds at least one byte: index 3
    // gets 53, index 60 gets 60.
    uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    MD4_Update(ctx, padding, padLen);
    MD4_Update(ctx, bits, 8);

    EncodeLE(digest, ctx->state, 4);
    // Clears the context, so it needs MD4_Init before another use.
    memset(ctx, 0, sizeof(*ctx));
}

static uint32_t Fold(const unsigned char digest[16]) {
    uint32_t w[4];
    for (int i = 0; i < 4; i++) {
        w[i] = (uint32_t)digest[i * 4] | ((uint32_t)digest[i * 4 + 1] << 8) | ((uint32_t)digest[i * 4 + 2] << 16) |
               ((uint32_t)digest[i * 4 + 3] << 24);
    }
    return w[0] ^ w[1] ^ w[2] ^ w[3];
}

uint32_t Com_MD4Checksum(const void *data, int length) {
    md4_context_t ctx;
    unsigned char digest[16];
    MD4_Init(&ctx);
    // A zero or negative length gives the checksum of an empty message, and data is not read.
    if (length > 0) MD4_Update(&ctx, data, (uint32_t)length);
    MD4_Final(&ctx, digest);
    return Fold(digest);
}

uint32_t Com_MD4ChecksumKeyed(const void *data, int length, int32_t key) {
    md4_context_t ctx;
    unsigned char digest[16];
    unsigned char keyBytes[4];
    uint32_t k = (uint32_t)key;
    // The key is hashed low byte first, independent of host byte order.
    keyBytes[0] = (unsigned char)k;
    keyBytes[1] = (unsigned char)(k >> 8);
    keyBytes[2] = (unsigned char)(k >> 16);
    keyBytes[3] = (unsigned char)(k >> 24);

    MD4_Init(&ctx);
    MD4_Update(&ctx, keyBytes, 4);
    if (length > 0) MD4_Update(&ctx, data, (uint32_t)length);
    MD4_Final(&ctx, digest);
    return Fold(digest);
}
