// Script tokenizer for shader scripts, bot scripts, entity strings and other text data.
#include "core/shared/shared.h"

#include <immintrin.h>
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

// Byte classes of the compressor: its byte walk's plain bytes, and what the bytes after a
// chunk say about a separator run reaching the chunk's end.
enum : unsigned char { kScriptSeparator = 1, kScriptCommentSecond = 2, kScriptPlain = 4, kScriptSlash = 8 };
struct ScriptByteClasses {
    unsigned char c[256];
    constexpr ScriptByteClasses() : c() {
        for (int i = 0; i < 256; i++) {
            bool sep = i == ' ' || i == '\t' || i == '\n' || i == '\r';
            // after a chunk the terminator keeps a run open, as a separator does: a run
            // before it is never written
            c[i] = (unsigned char)((sep || i == 0 ? kScriptSeparator : 0) |
                                   (i == '/' || i == '*' ? kScriptCommentSecond : 0) | (i == '/' ? kScriptSlash : 0) |
                                   (!sep && i != 0 && i != '/' && i != '"' ? kScriptPlain : 0));
        }
    }
};
static constexpr ScriptByteClasses scriptByteClasses;
static inline unsigned ScriptByteClass(char c) { return scriptByteClasses.c[(unsigned char)c]; }

// Tabs to blanks and carriage returns to line feeds: the one byte written for a separator
// run is then right where it stands.
static inline __attribute__((always_inline)) __m128i TidySeparators(__m128i v, __m128i tab, __m128i cr) {
    v = _mm_add_epi8(v, _mm_and_si128(tab, _mm_set1_epi8(' ' - '\t')));
    return _mm_sub_epi8(v, _mm_and_si128(cr, _mm_set1_epi8('\r' - '\n')));
}

static inline __attribute__((always_inline)) __m128i TidySeparators(__m128i v) {
    return TidySeparators(v, _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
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

#define COMPRESS_NAME CompressScriptPieces
#define COMPRESS_FOLD FoldChunkPieces
#define COMPRESS_TARGET
#define COMPRESS_SHUFFLE 0
#define COMPRESS_WIDE 0
#include "core/shared/script_compress_walk.h"
#undef COMPRESS_NAME
#undef COMPRESS_FOLD
#undef COMPRESS_TARGET
#undef COMPRESS_SHUFFLE
#undef COMPRESS_WIDE

#define COMPRESS_NAME CompressScriptShuffled
#define COMPRESS_FOLD FoldChunkShuffled
#define COMPRESS_TARGET __attribute__((target("ssse3")))
#define COMPRESS_SHUFFLE 1
#define COMPRESS_WIDE 0
#include "core/shared/script_compress_walk.h"
#undef COMPRESS_NAME
#undef COMPRESS_FOLD
#undef COMPRESS_TARGET
#undef COMPRESS_SHUFFLE
#undef COMPRESS_WIDE

#define COMPRESS_NAME CompressScriptWide
#define COMPRESS_FOLD FoldChunkWide
#define COMPRESS_TARGET __attribute__((target("avx2")))
#define COMPRESS_SHUFFLE 1
#define COMPRESS_WIDE 1
#include "core/shared/script_compress_walk.h"
#undef COMPRESS_NAME
#undef COMPRESS_FOLD
#undef COMPRESS_TARGET
#undef COMPRESS_SHUFFLE
#undef COMPRESS_WIDE

// Each asked once; the processor model is read here too, in case this runs before the
// run-time library's own start-up code has read it. Threads racing here all store the same
// answer; an atomic rather than a guarded static keeps the C++ run-time out of the game
// module.
static bool CompressAskedOnce(int *known, int (*ask)()) {
    int has = __atomic_load_n(known, __ATOMIC_RELAXED);
    if (has < 0) {
        __builtin_cpu_init();
        has = ask();
        __atomic_store_n(known, has, __ATOMIC_RELAXED);
    }
    return has != 0;
}

bool Com_CompressScriptHasShuffles() {
    static int known = -1;
    return CompressAskedOnce(&known, [] { return __builtin_cpu_supports("ssse3") ? 1 : 0; });
}

// AVX2, which the processor reports only where the system saves its registers.
bool Com_CompressScriptHasWideShuffles() {
    static int known = -1;
    return CompressAskedOnce(&known, [] { return __builtin_cpu_supports("avx2") ? 1 : 0; });
}

int Com_CompressScriptIntoPieces(char *out, const char *in) { return CompressScriptPieces(out, in); }

int Com_CompressScriptIntoWideShuffled(char *out, const char *in) { return CompressScriptWide(out, in); }

int Com_CompressScriptIntoShuffled(char *out, const char *in) { return CompressScriptShuffled(out, in); }

// Removes comments, folds each run of separators that another character follows into one
// blank or, when the run holds a carriage return or line feed, one line feed, and copies
// quoted strings as they stand. Returns the new length.
//
// out is either in itself (the output never runs ahead of the input) or a separate buffer
// of at least strlen(in) + 1 bytes; nothing is written outside its first strlen(in) + 1
// bytes.
//
// Plain stretches go 16 bytes at a time, read with unaligned loads that stay inside the
// page until the terminator is known to lie beyond it; quotes, comments and the last bytes
// go one at a time. The kept bytes of a chunk are packed with SSSE3's byte shuffle where
// the processor has it (two chunks a register with AVX2), else piece by piece; all make the
// same output.
int Com_CompressScriptInto(char *out, const char *in) {
    if (Com_CompressScriptHasWideShuffles()) return CompressScriptWide(out, in);
    return Com_CompressScriptHasShuffles() ? CompressScriptShuffled(out, in) : CompressScriptPieces(out, in);
}

int Com_CompressScript(char *text) { return Com_CompressScriptInto(text, text); }
