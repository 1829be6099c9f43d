// Script tokenizer for shader scripts, bot scripts, entity strings and other text data.
#include "core/shared/shared.h"

#include <emmintrin.h>
#include <tmmintrin.h>
#include <stdint.h>
#include <string.h>

int com_parseLine;

static char com_token[MAX_TOKEN_CHARS];

// Signed on purpose: bytes 128..255 count as white space, like the control characters.
static inline bool IsBlank(char c) { return (signed char)c <= ' '; }

const char *Com_ParseToken(const char **cursor, int allowLineBreaks) {
    com_token[0] = 0;
    const char *data = *cursor;
    if (!data) return com_token;

    bool sawLineBreak = false;
    for (;;) {
        while (*data && IsBlank(*data)) {
            if (*data == '\n') {
                sawLineBreak = true;
                com_parseLine++;
            }
            data++;
        }
        if (!*data) {
            *cursor = nullptr;
            return com_token;
        }
        if (sawLineBreak && !allowLineBreaks) {
            *cursor = data;
            return com_token;
        }

        if (data[0] == '/' && data[1] == '/') {
            data += 2;
            while (*data && *data != '\n') data++;
            continue;
        }
        if (data[0] == '/' && data[1] == '*') {
            data += 2;
            while (*data && !(data[0] == '*' && data[1] == '/')) {
                if (*data == '\n') com_parseLine++;
                data++;
            }
            if (*data) data += 2;
            continue;
        }
        break;
    }

    int len = 0;
    if (*data == '"') {
        data++;
        while (*data && *data != '"') {
            if (*data == '\n') com_parseLine++;
            if (len < MAX_TOKEN_CHARS - 1) com_token[len++] = *data;
            data++;
        }
        if (*data == '"') data++;
        com_token[len] = 0;
        *cursor = data;
        return com_token;
    }

    // The terminator counts as blank. 1024 characters or more: the whole word is dropped.
    while (!IsBlank(*data) && len < MAX_TOKEN_CHARS - 1) com_token[len++] = *data++;
    if (!IsBlank(*data)) {
        while (!IsBlank(*data)) data++;
        len = 0;
    }
    com_token[len] = 0;
    *cursor = data;
    return com_token;
}

const char *Com_ParseNext(const char **cursor) { return Com_ParseToken(cursor, 1); }

void Com_SkipBracedSection(const char **cursor) {
    int depth = 0;
    do {
        const char *token = Com_ParseToken(cursor, 1);
        if (token[0] == '{' && token[1] == 0)
            depth++;
        else if (token[0] == '}' && token[1] == 0)
            depth--;
    } while (depth && *cursor);
}

void Com_SkipRestOfLine(const char **cursor) {
    const char *p = *cursor;
    if (!p) return;
    while (*p) {
        if (*p++ == '\n') {
            com_parseLine++;
            break;
        }
    }
    *cursor = p;
}

// Not a separator, quote, comment start or the terminator: one table look-up per byte.
struct PlainScriptChars {
    bool plain[256];
    constexpr PlainScriptChars() : plain() {
        for (int c = 0; c < 256; c++)
            plain[c] = c != 0 && c != '/' && c != '"' && c != '\n' && c != '\r' && c != ' ' && c != '\t';
    }
};
static constexpr PlainScriptChars plainScriptChars;
static inline bool IsPlainScriptChar(char c) { return plainScriptChars.plain[(unsigned char)c]; }

// The byte-at-a-time walk, from a separator state carried in; writes the terminator and
// returns the end of the output. The fast walk below hands it the last bytes of the text.
static char *CompressScriptTail(char *out, const char *in, bool pendingBlank, bool pendingNewline) {
    while (*in) {
        char c = *in;
        if (c == '/' && in[1] == '/') {
            while (*in && *in != '\n') in++;
        } else if (c == '/' && in[1] == '*') {
            in += 2;
            while (*in && !(in[0] == '*' && in[1] == '/')) in++;
            if (*in) in += 2;
        } else if (c == '\n' || c == '\r') {
            pendingNewline = true;
            in++;
        } else if (c == ' ' || c == '\t') {
            pendingBlank = true;
            in++;
        } else {
            // Separators are written only once a following character proves they are inner.
            if (pendingNewline) {
                *out++ = '\n';
            } else if (pendingBlank) {
                *out++ = ' ';
            }
            pendingNewline = pendingBlank = false;

            if (c == '"') {
                *out++ = *in++;
                while (*in && *in != '"') *out++ = *in++;
                if (*in == '"') *out++ = *in++;
            } else {
                // a run of plain characters needs none of the tests above
                *out++ = *in++;
                while (IsPlainScriptChar(*in)) *out++ = *in++;
            }
        }
    }
    *out = 0;
    return out;
}

// Each of the 16 bits of a mask as a byte of all ones or zeros.
static inline __m128i ByteMask(unsigned bits) {
    __m128i x = _mm_cvtsi32_si128((int)bits);
    x = _mm_unpacklo_epi8(x, x);
    x = _mm_unpacklo_epi16(x, x);
    x = _mm_unpacklo_epi32(x, x);
    const __m128i bit = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    return _mm_cmpeq_epi8(_mm_and_si128(x, bit), bit);
}

static inline __m128i LineBreaksByCompare(__m128i a) {
    return _mm_or_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(a, _mm_set1_epi8('\r')));
}

static inline __m128i SeparatorsByCompare(__m128i a, __m128i lineBreaks) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(a, _mm_set1_epi8('\t'))),
                        lineBreaks);
}

// With SSSE3: a byte is looked up by its low four bits in a table holding the one byte of
// that kind with those bits (0x80, never equal to a byte the look-up keeps, where none is).
// Bytes of 0x80 and up look up zero, which is none of them.
static inline __attribute__((always_inline, target("ssse3"))) __m128i LineBreaksByTable(__m128i a) {
    const __m128i table = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, '\n', -128, -128,
                                        '\r', -128, -128);
    return _mm_cmpeq_epi8(_mm_shuffle_epi8(table, a), a);
}

static inline __attribute__((always_inline, target("ssse3"))) __m128i SeparatorsByTable(__m128i a, __m128i) {
    const __m128i table = _mm_setr_epi8(' ', -128, -128, -128, -128, -128, -128, -128, -128, '\t', '\n', -128, -128,
                                        '\r', -128, -128);
    return _mm_cmpeq_epi8(_mm_shuffle_epi8(table, a), a);
}

// SSE2 has no byte shuffle: each piece of kept bytes is copied from the chunk staged in
// memory, its 16-byte store's tail overwritten by the next piece.
static inline __attribute__((always_inline)) char *PackPieces(char *out, __m128i v, unsigned copied, char *staged) {
    _mm_store_si128((__m128i *)staged, v);
    while (copied) {
        unsigned at = (unsigned)__builtin_ctz(copied);
        unsigned length = (unsigned)__builtin_ctz(~(copied >> at));
        _mm_storeu_si128((__m128i *)out, _mm_loadu_si128((const __m128i *)(staged + at)));
        out += length;
        copied &= ~0u << (at + length);
    }
    return out;
}

// For each half chunk's 8 bits: the kept bytes' places, first to last, and their count.
struct PackOrders {
    unsigned char low[256][8], high[256][8], count[256];
    constexpr PackOrders() : low(), high(), count() {
        for (int m = 0; m < 256; m++) {
            int n = 0;
            for (int b = 0; b < 8; b++)
                if (m >> b & 1) {
                    low[m][n] = (unsigned char)b;
                    high[m][n] = (unsigned char)(b + 8);
                    n++;
                }
            count[m] = (unsigned char)n;
        }
    }
};
static constexpr PackOrders packOrders;

// With SSSE3: each half chunk shuffled into place and stored as 8 bytes.
static inline __attribute__((always_inline, target("ssse3"))) char *PackShuffled(char *out, __m128i v, unsigned copied,
                                                                                 char *) {
    unsigned low = copied & 0xFF, high = copied >> 8;
    __m128i order = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)packOrders.low[low]),
                                       _mm_loadl_epi64((const __m128i *)packOrders.high[high]));
    __m128i packed = _mm_shuffle_epi8(v, order);
    _mm_storel_epi64((__m128i *)out, packed);
    out += packOrders.count[low];
    _mm_storel_epi64((__m128i *)out, _mm_unpackhi_epi64(packed, packed));
    return out + packOrders.count[high];
}

#define COMPRESS_NAME CompressScriptPieces
#define COMPRESS_TARGET __attribute__((no_sanitize_address))
#define COMPRESS_PACK PackPieces
#define COMPRESS_LINE_BREAKS LineBreaksByCompare
#define COMPRESS_SEPARATORS SeparatorsByCompare
#include "core/shared/script_compress_walk.h"
#undef COMPRESS_NAME
#undef COMPRESS_TARGET
#undef COMPRESS_PACK
#undef COMPRESS_LINE_BREAKS
#undef COMPRESS_SEPARATORS

#define COMPRESS_NAME CompressScriptShuffled
#define COMPRESS_TARGET __attribute__((no_sanitize_address, target("ssse3")))
#define COMPRESS_PACK PackShuffled
#define COMPRESS_LINE_BREAKS LineBreaksByTable
#define COMPRESS_SEPARATORS SeparatorsByTable
#include "core/shared/script_compress_walk.h"
#undef COMPRESS_NAME
#undef COMPRESS_TARGET
#undef COMPRESS_PACK
#undef COMPRESS_LINE_BREAKS
#undef COMPRESS_SEPARATORS

// Asked once; the processor model is read here too, in case this runs before the run-time
// library's own start-up code has read it. Threads racing here all store the same answer;
// an atomic rather than a guarded static keeps the C++ run-time out of the game module.
bool Com_CompressScriptHasShuffles() {
    static int known = -1;
    int has = __atomic_load_n(&known, __ATOMIC_RELAXED);
    if (has < 0) {
        __builtin_cpu_init();
        has = __builtin_cpu_supports("ssse3") ? 1 : 0;
        __atomic_store_n(&known, has, __ATOMIC_RELAXED);
    }
    return has != 0;
}

int Com_CompressScriptIntoPieces(char *out, const char *in) { return CompressScriptPieces(out, in); }

int Com_CompressScriptIntoShuffled(char *out, const char *in) { return CompressScriptShuffled(out, in); }

// Removes comments, folds each run of separators that another character follows into one
// blank or, when the run holds a carriage return or line feed, one line feed, and copies
// quoted strings as they stand. Returns the new length.
//
// out is either in itself (the output never runs ahead of the input) or a separate buffer
// of at least strlen(in) + 1 bytes; nothing is written outside its first strlen(in) + 1
// bytes.
//
// The text is read 16 aligned bytes at a time. A chunk is taken only once it and the
// chunk after it hold no terminator, so every 16-byte store lands before the terminator's
// place; the last bytes and the insides of quotes and comments go the byte-at-a-time way.
// An aligned load never crosses into another page, but it reads the bytes around the
// string in its 16-byte block, which address checking would report: hence no_sanitize.
//
// In place, the 16-byte stores may overwrite input bytes already held in registers; before
// the input is read from memory again, those bytes are put back.
//
// The kept bytes of a chunk are packed with SSSE3's byte shuffle where the processor has
// it, else piece by piece; both make the same output.
int Com_CompressScriptInto(char *out, const char *in) {
    return Com_CompressScriptHasShuffles() ? CompressScriptShuffled(out, in) : CompressScriptPieces(out, in);
}

int Com_CompressScript(char *text) { return Com_CompressScriptInto(text, text); }
