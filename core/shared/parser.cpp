// Script tokenizer for shader scripts, bot scripts, entity strings and other text data.
#include "core/shared/shared.h"

#include <emmintrin.h>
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
__attribute__((no_sanitize_address)) int Com_CompressScriptInto(char *out, const char *in) {
    char *const start = out;
    const bool inPlace = out == in;
    bool pending = false, pendingNewline = false;   // a separator run not yet written
    alignas(16) char staged[32] = {};

    const __m128i zero = _mm_setzero_si128();
    const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
    const __m128i lineFeed = _mm_set1_epi8('\n'), carriage = _mm_set1_epi8('\r');
    const __m128i slash = _mm_set1_epi8('/'), star = _mm_set1_epi8('*'), quote = _mm_set1_epi8('"');
    const __m128i toLineFeed = _mm_set1_epi8(' ' ^ '\n');

    for (;;) {
        const char *p = (const char *)((uintptr_t)in & ~(uintptr_t)15);
        unsigned skip = (unsigned)(in - p);
        __m128i a = _mm_load_si128((const __m128i *)p);
        if ((unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero)) >> skip) break;
        // the terminator lies past this chunk, so the next one is on a readable page
        __m128i b = _mm_load_si128((const __m128i *)(p + 16));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) break;

        unsigned limit;
        bool atEnd = false;   // the chunk after this one holds the terminator
        for (;;) {
            __m128i newlineV = _mm_or_si128(_mm_cmpeq_epi8(a, lineFeed), _mm_cmpeq_epi8(a, carriage));
            __m128i sepV = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, blank), _mm_cmpeq_epi8(a, tab)), newlineV);
            __m128i slashV = _mm_cmpeq_epi8(a, slash);
            unsigned sep = (unsigned)_mm_movemask_epi8(sepV);
            unsigned newline = (unsigned)_mm_movemask_epi8(newlineV);
            unsigned slashes = (unsigned)_mm_movemask_epi8(slashV);
            unsigned slashOrStar = (unsigned)_mm_movemask_epi8(_mm_or_si128(slashV, _mm_cmpeq_epi8(a, star)));
            unsigned quotes = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(a, quote));
            char next = (char)_mm_cvtsi128_si32(b);
            slashOrStar |= (unsigned)(next == '/' || next == '*') << 16;

            // Quotes and comment starts are left to the byte walk; this chunk goes up to the first.
            unsigned from = ~0u << skip;
            unsigned special = ((slashes & (slashOrStar >> 1)) | quotes) & from;
            limit = special ? (unsigned)__builtin_ctz(special) : 16;
            unsigned range = from & ((1u << limit) - 1);
            unsigned last = (1u << limit) >> 1;

            unsigned s = sep & range;
            unsigned n = newline & s;
            // A run left over from before: it goes on in this chunk, or is written first.
            bool continued = (s >> skip) & 1;
            n |= (unsigned)(pending && pendingNewline && continued) << skip;
            *out = pendingNewline ? '\n' : ' ';
            out += pending && !continued && skip < limit;

            // A run is written as its last byte: a line feed when the run holds a line break.
            // Adding the runs' first bits carries through blanks and stops at the first line
            // break; a carry out past a run's end marks a run of blanks only.
            unsigned starts = s & ~(s << 1);
            unsigned blankRunEnds = (((s & ~n) + starts) & ~s) >> 1;
            unsigned kept = s & ~(s >> 1) & ~last;   // a run reaching the end stays pending
            unsigned copied = range & ~(s & ~kept);
            bool endsInRun = (s & last) != 0;
            pending = range ? endsInRun : pending;
            pendingNewline = endsInRun ? !(blankRunEnds & last) : pendingNewline;

            __m128i v = _mm_or_si128(_mm_andnot_si128(sepV, a), _mm_and_si128(sepV, blank));
            v = _mm_xor_si128(v, _mm_and_si128(ByteMask(kept & ~blankRunEnds), toLineFeed));
            _mm_store_si128((__m128i *)staged, v);
            while (copied) {
                unsigned at = (unsigned)__builtin_ctz(copied);
                unsigned length = (unsigned)__builtin_ctz(~(copied >> at));
                _mm_storeu_si128((__m128i *)out, _mm_loadu_si128((const __m128i *)(staged + at)));
                out += length;
                copied &= ~0u << (at + length);
            }

            if (limit < 16) break;
            p += 16;
            skip = 0;
            a = b;
            b = _mm_load_si128((const __m128i *)(p + 16));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) {
                limit = 0;
                atEnd = true;
                break;
            }
        }

        in = p + limit;
        if (inPlace) {
            // Each store began no later than its first byte's place in the input, before
            // here, so none reached 16 bytes past here.
            _mm_store_si128((__m128i *)staged, a);
            _mm_store_si128((__m128i *)(staged + 16), b);
            _mm_storeu_si128((__m128i *)const_cast<char *>(in), _mm_loadu_si128((const __m128i *)(staged + limit)));
        }
        if (atEnd) break;

        if (*in == '"') {
            if (pending) *out++ = pendingNewline ? '\n' : ' ';
            pending = false;
            *out++ = *in++;
            while (*in && *in != '"') *out++ = *in++;
            if (*in == '"') *out++ = *in++;
        } else if (in[1] == '/') {
            while (*in && *in != '\n') in++;
        } else {
            in += 2;
            while (*in && !(in[0] == '*' && in[1] == '/')) in++;
            if (*in) in += 2;
        }
    }
    out = CompressScriptTail(out, in, pending && !pendingNewline, pending && pendingNewline);
    return (int)(out - start);
}

int Com_CompressScript(char *text) { return Com_CompressScriptInto(text, text); }
