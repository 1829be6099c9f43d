// The shader script language: a shader body and its stage blocks parsed into the shader
// under construction, then finished (defaults, sort, fog adjustment, detail removal, the
// multitexture and vertex-light collapses, the stage iterator) into a permanent shader.
// Keywords may follow line breaks; their arguments must stand on the keyword's line.
#include "renderer/shader_local.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

// Plain decimals (an optional minus, at most 15 digits with or without a point) are
// exact as a whole number over a power of ten, and one division rounds them as atof
// does; atof's locale and multiple-precision work took a large part of the parse.
// Anything else is atof's.
namespace {

// The plain decimal from p to end, if it is one.
inline __attribute__((always_inline)) bool PlainDecimal(const char *p, const char *end, double *out) {
    static const double powersOfTen[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    bool negative = p < end && *p == '-';
    if (negative) p++;
    const char *first = p;
    // The digits as a whole number, summed in 32 bits: exact up to 9 digits. Longer ones are
    // summed again as a double, exact below 10^15.
    unsigned whole = 0;
    int digits = 0, fraction = 0;
    for (; p < end && (unsigned)(*p - '0') <= 9; p++, digits++) whole = whole * 10 + (unsigned)(*p - '0');
    if (p < end && *p == '.') {
        for (p++; p < end && (unsigned)(*p - '0') <= 9; p++, digits++, fraction++)
            whole = whole * 10 + (unsigned)(*p - '0');
    }
    if (p != end || digits == 0 || digits > 15) return false;
    double exact = (int)whole;
    if (digits > 9) {
        exact = 0;
        for (const char *d = first; d < end; d++)
            if (*d != '.') exact = exact * 10 + (*d - '0');
    }
    double value = exact / powersOfTen[fraction];
    *out = negative ? -value : value;
    return true;
}

}   // namespace

double R_ScriptNumber(const char *text) {
    double value;
    if (PlainDecimal(text, text + strlen(text), &value)) return value;
    return atof(text);
}

double R_TokenNumber(script_token_t token) {
    double value;
    if (PlainDecimal(token.text, token.text + token.length, &value)) return value;
    char text[MAX_TOKEN_CHARS];
    memcpy(text, token.text, (size_t)token.length);
    text[token.length] = 0;
    return atof(text);
}

namespace {

render_shader_t &shader = shaderUnderConstruction;
render_stage_t *const stages = stagesUnderConstruction;

#define BLEND_BITS (GLSTATE_SRCBLEND_BITS | GLSTATE_DSTBLEND_BITS)

typedef script_token_t token_t;

// ---------------------------------------------------------------- reading the script
//
// The cursor lives in a local variable of the parse functions (those that read many words take
// it and give it back by value, so that it stays in a register), and is never null there: the
// end of the text that Com_ParseToken marks with a null cursor is textEnd, an empty text whose
// reads give what the null cursor's give. The entry turns it back into the null.

const char textEnd[1] = "";

// How the byte at the cursor is taken on the short way, which the compressed text nearly always
// takes: a word's first byte (above the blank, below 0x80, neither a quote nor a slash, which
// may begin a comment) is read where it stands; one blank or line feed before such a byte is
// stepped over. Anything else is Com_ParseToken's way.
enum { BC_WORD = 0, BC_BLANK = 1, BC_FEED = 3, BC_OTHER = 4 };
constexpr struct byte_classes_t {
    unsigned char of[256];
    bool wordStart[256];
    constexpr byte_classes_t() : of(), wordStart() {
        for (int c = 0; c < 256; c++) {
            wordStart[c] = c > ' ' && c < 0x80 && c != '"' && c != '/';
            of[c] = wordStart[c] ? BC_WORD : c == ' ' ? BC_BLANK : c == '\n' ? BC_FEED : BC_OTHER;
        }
    }
} byteClasses;

// The 16 bytes from p when they lie on p's page. Bytes past the terminator that it may take are
// never used: a word ends at the terminator or before, and a word's bytes past its end are
// cleared (the address checker is told to leave them).
inline bool Near(const char *p) { return ((uintptr_t)p & 4095) <= 4096 - 16; }
inline __attribute__((no_sanitize_address)) __m128i LoadNear(const char *p) {
    return _mm_loadu_si128((const __m128i *)p);
}
// The bytes of v that end a word (signed, at most a blank; the terminator among them).
inline unsigned WordStops(__m128i v) {
    return (unsigned)_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(' ' + 1)));
}

struct slow_read_t {
    token_t token;
    const char *cursor;
};
// R_ScriptToken from p, its null cursor made textEnd.
__attribute__((noinline)) slow_read_t SlowRead(const char *p, bool allowLineBreaks) {
    const char *cursor = p == textEnd ? nullptr : p;
    token_t token = R_ScriptToken(&cursor, allowLineBreaks);
    return {token, cursor ? cursor : textEnd};
}
// The word at q (a word's first byte) that does not end in its first 16 bytes.
__attribute__((noinline)) slow_read_t LongWord(const char *q) {
    const char *end = R_WordEnd(q);
    int length = (int)(end - q);
    if (length < MAX_TOKEN_CHARS) return {{q, length}, end};
    return {{"", 0}, end};
}

// Com_ParseToken's token and cursor, with line breaks allowed or not, read in place.
inline __attribute__((always_inline)) token_t Read(const char *&p, bool allowLineBreaks) {
    unsigned k = byteClasses.of[(unsigned char)*p];
    const char *q = p + (k & 1);
    if (__builtin_expect(!(k & BC_OTHER) && byteClasses.wordStart[(unsigned char)*q], 1)) {
        if (!allowLineBreaks && k == BC_FEED) {   // the end of the line
            p = q;
            return {"", 0};
        }
        if (__builtin_expect(Near(q), 1)) {
            if (unsigned stops = WordStops(LoadNear(q))) {
                // q's byte is a word's: the word is not empty
                int length = __builtin_ctz(stops);
                if (length == 0) __builtin_unreachable();
                p = q + length;
                return {q, length};
            }
        }
        slow_read_t r = LongWord(q);
        p = r.cursor;
        return r.token;
    }
    slow_read_t r = SlowRead(p, allowLineBreaks);
    p = r.cursor;
    return r.token;
}
inline __attribute__((always_inline)) token_t NextArg(const char *&p) { return Read(p, false); }
inline __attribute__((always_inline)) token_t NextToken(const char *&p) { return Read(p, true); }

// ---------------------------------------------------------------- keywords
//
// Keyword tables probed once per word. A word's first 16 bytes with bit 5 set in each and the
// bytes past its end cleared go to the slot of a multiplicative hash of the first four of them
// and its length (and its last byte, in the tables where those alone do not tell the keywords
// apart), with a multiplier chosen when the table is built so that no two keywords share a
// slot: a word equal to a keyword (K_stricmp: K_ToUpper folds only ASCII letters, whose case
// is bit 5) has its slot. Then its bytes, with bit 5 set where the slot's keyword has a letter
// and cleared past its end, are compared with the keyword's, lower-cased: no word holds a
// zero byte, so equal cleared bytes mean equal lengths too.
struct keyword_def_t {
    const char *word;
    int id;   // 1 to 255
};
constexpr bool IsLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr unsigned char FoldedByte(char c) { return (unsigned char)(c | 0x20); }
constexpr unsigned KeywordKey(unsigned first4, unsigned last, int length, bool useLast) {
    return useLast ? first4 + last * 0x9E3779B1u + (unsigned)length * 0x85EBCA77u : first4 ^ (unsigned)length;
}
template <int BITS>
struct keyword_table_t {
    static constexpr int SIZE = 1 << BITS;
    alignas(16) unsigned char words[SIZE][16];   // lower-cased
    alignas(16) unsigned char cases[SIZE][16];   // 0x20 where the keyword has a letter
    unsigned char ids[SIZE];
    bool useLast;
    bool long4;   // every keyword has four bytes or more: a word's first four need no clearing
    unsigned multiplier;   // 0: the build failed (a keyword too long, or no multiplier found)
    constexpr int Slot(unsigned key) const { return (int)((key * multiplier) >> (32 - BITS)); }
};
template <int BITS, size_t N>
constexpr keyword_table_t<BITS> KeywordTable(const keyword_def_t (&defs)[N]) {
    keyword_table_t<BITS> table{};
    unsigned keys[N] = {};
    table.long4 = true;
    for (size_t i = 0; i < N; i++)
        for (int k = 0; k < 4 && table.long4; k++) table.long4 = defs[i].word[k] != 0;
    for (int useLast = 0; useLast < 2; useLast++) {
        for (size_t i = 0; i < N; i++) {
            int length = 0;
            while (defs[i].word[length]) length++;
            if (length < 1 || length > 16 || defs[i].id < 1 || defs[i].id > 255) return table;
            unsigned char folded[4] = {};
            for (int k = 0; k < 4 && k < length; k++) folded[k] = FoldedByte(defs[i].word[k]);
            unsigned first4 = folded[0] | folded[1] << 8 | folded[2] << 16 | (unsigned)folded[3] << 24;
            keys[i] = KeywordKey(first4, FoldedByte(defs[i].word[length - 1]), length, useLast);
        }
        bool distinct = true;
        for (size_t i = 0; i < N; i++)
            for (size_t j = 0; j < i; j++) distinct &= keys[i] != keys[j];
        if (distinct) {
            table.useLast = useLast;
            break;
        }
        if (useLast) return table;
    }
    for (unsigned m = 0x9E3779B1u, tries = 0; tries < 4096; tries++, m += 0x6A09E668u) {
        table.multiplier = m | 1;
        bool taken[keyword_table_t<BITS>::SIZE] = {};
        bool clash = false;
        for (size_t i = 0; i < N && !clash; i++) {
            int slot = table.Slot(keys[i]);
            clash = taken[slot];
            taken[slot] = true;
        }
        if (clash) continue;
        for (size_t i = 0; i < N; i++) {
            int slot = table.Slot(keys[i]);
            for (int k = 0; defs[i].word[k]; k++) {
                char c = defs[i].word[k];
                table.words[slot][k] = (unsigned char)(IsLetter(c) ? c | 0x20 : c);
                table.cases[slot][k] = IsLetter(c) ? 0x20 : 0;
            }
            table.ids[slot] = (unsigned char)defs[i].id;
        }
        return table;
    }
    table.multiplier = 0;
    return table;
}

alignas(16) constexpr unsigned char lengthMasks[17][16] = {
    {0},
    {255},
    {255, 255},
    {255, 255, 255},
    {255, 255, 255, 255},
    {255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
};
inline __m128i LengthMask(int n) { return _mm_load_si128((const __m128i *)lengthMasks[n]); }
// The first 16 bytes of a word (at least its first 16), those past it cleared as they are read.
inline __m128i WordBytes(token_t token) {
    if (Near(token.text)) return LoadNear(token.text);
    alignas(16) char near[16] = {};
    for (int i = 0; i < token.length && i < 16; i++) near[i] = token.text[i];
    return _mm_load_si128((const __m128i *)near);
}
// The first four bytes of a word of n bytes (v its first 16) with bit 5 set, zero past its end.
inline unsigned First4(__m128i v, __m128i lengthMask) {
    return (unsigned)_mm_cvtsi128_si32(_mm_and_si128(_mm_or_si128(v, _mm_set1_epi8(0x20)), lengthMask));
}

// The id of the table's keyword that a word of 1 to 16 bytes is (v its first 16), or 0.
template <int BITS>
inline __attribute__((always_inline)) int Probe(const keyword_table_t<BITS> &table, token_t token, __m128i v) {
    __m128i lengthMask = LengthMask(token.length);
    unsigned last = table.useLast ? FoldedByte(token.text[token.length - 1]) : 0;
    // in a table of long keywords a shorter word may take any slot: it is none of them
    unsigned first4 = table.long4 ? (unsigned)_mm_cvtsi128_si32(v) | 0x20202020u : First4(v, lengthMask);
    int slot = table.Slot(KeywordKey(first4, last, token.length, table.useLast));
    __m128i folded = _mm_and_si128(_mm_or_si128(v, _mm_load_si128((const __m128i *)table.cases[slot])), lengthMask);
    __m128i word = _mm_load_si128((const __m128i *)table.words[slot]);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(folded, word)) != 0xFFFF) return 0;
    return table.ids[slot];
}
// The same of any word (0 for the empty one and those longer than every keyword).
template <int BITS>
inline int FindKeyword(const keyword_table_t<BITS> &table, token_t token) {
    if ((unsigned)(token.length - 1) >= 16) return 0;
    return Probe(table, token, WordBytes(token));
}

// A word read as Read reads it, and the id of the table's keyword it is (0 if none).
struct keyword_read_t {
    token_t token;
    int id;
};
struct slow_keyword_t {
    keyword_read_t read;
    const char *cursor;
};
template <int BITS>
__attribute__((noinline)) slow_keyword_t SlowKeyword(const char *p, bool allowLineBreaks,
                                                     const keyword_table_t<BITS> &table) {
    token_t token = Read(p, allowLineBreaks);
    return {{token, FindKeyword(table, token)}, p};
}
// The word's bytes are folded from the load that found its end.
template <int BITS>
inline __attribute__((always_inline)) keyword_read_t ReadKeyword(const char *&p, bool allowLineBreaks,
                                                                 const keyword_table_t<BITS> &table) {
    unsigned k = byteClasses.of[(unsigned char)*p];
    const char *q = p + (k & 1);
    if (__builtin_expect(!(k & (allowLineBreaks ? BC_OTHER : BC_OTHER | 2)) && byteClasses.wordStart[(unsigned char)*q], 1) &&
        __builtin_expect(Near(q), 1)) {
        __m128i v = LoadNear(q);
        if (unsigned stops = WordStops(v)) {
            int length = __builtin_ctz(stops);
            if (length == 0) __builtin_unreachable();
            p = q + length;
            token_t token = {q, length};
            return {token, Probe(table, token, v)};
        }
    }
    slow_keyword_t r = SlowKeyword(p, allowLineBreaks, table);
    p = r.cursor;
    return r.read;
}

inline bool IsChar(token_t token, char c) { return token.length == 1 && token.text[0] == c; }
// PlainDecimal of the numbers scripts mostly hold (at most nine digits), in one pass.
inline __attribute__((always_inline)) bool ShortDecimal(token_t token, float *out) {
    static const double powersOfTen[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    const unsigned char *c = (const unsigned char *)token.text, *end = c + token.length;
    if (token.length == 1 && (unsigned)(*c - '0') <= 9) {   // a digit alone
        *out = (float)(int)(*c - '0');
        return true;
    }
    if (token.length == 3 && c[1] == '.' && (unsigned)(c[0] - '0') <= 9 && (unsigned)(c[2] - '0') <= 9) {   // "0.5"
        *out = (float)((int)((c[0] - '0') * 10 + (c[2] - '0')) / powersOfTen[1]);
        return true;
    }
    bool negative = token.length && *c == '-';
    c += negative;
    const unsigned char *first = c, *dot = nullptr;
    unsigned whole = 0;
    for (; c < end; c++) {
        unsigned digit = *c - '0';
        if (digit <= 9)
            whole = whole * 10 + digit;
        else if (*c == '.' && !dot)
            dot = c;
        else
            return false;
    }
    int digits = (int)(end - first) - (dot != nullptr);
    if ((unsigned)(digits - 1) >= 9) return false;
    double value = (int)whole / powersOfTen[dot ? end - dot - 1 : 0];
    *out = (float)(negative ? -value : value);
    return true;
}
// R_TokenNumber as a float, the short decimals inline: the call returns its double through
// the x87 stack.
inline __attribute__((always_inline)) float Number(token_t token) {
    float value;
    if (__builtin_expect(ShortDecimal(token, &value), 1)) return value;
    return (float)R_TokenNumber(token);
}

// K_strcat's cut at the end of the buffer, with the length carried instead of measured
// and the terminator written once by the caller.
inline int AppendCut(char *line, int size, int length, token_t token) {
    int n = token.length < size - 1 - length ? token.length : size - 1 - length;
    if (n <= 0) return length;
    memcpy(line + length, token.text, (size_t)n);
    return length + n;
}
inline int AppendCut(char *line, int size, int length, const char *text) {
    while (*text && length < size - 1) line[length++] = *text++;
    return length;
}

// A token kept as a terminated string: names past the next parse and warnings.
inline void KeepToken(char (&to)[MAX_TOKEN_CHARS], token_t token) {
    memcpy(to, token.text, (size_t)token.length);
    to[token.length] = 0;
}
struct token_text_t {
    char text[MAX_TOKEN_CHARS];
};
token_text_t Text(token_t token) {
    token_text_t out;
    KeepToken(out.text, token);
    return out;
}

// A float read into a byte, bounded: script values outside 0..1 must not wrap.
byte FloatToByte255(float v) {
    float scaled = v * 255.0f;
    if (!(scaled > 0)) return 0;
    if (scaled >= 255) return 255;
    return (byte)(int)scaled;
}

const char *ParseParenVector(const char *p, int count, float *out, int *ok) {
    *ok = 0;
    token_t token = NextArg(p);
    if (!IsChar(token, '(')) {
        ri.Printf(PRINT_WARNING, "WARNING: missing parenthesis in shader '%s'\n", shader.name);
        return p;
    }
    for (int i = 0; i < count; i++) {
        token = NextArg(p);
        if (!token.length) {
            ri.Printf(PRINT_WARNING, "WARNING: missing vector element in shader '%s'\n", shader.name);
            return p;
        }
        out[i] = Number(token);
    }
    token = NextArg(p);
    if (!IsChar(token, ')')) {
        ri.Printf(PRINT_WARNING, "WARNING: missing parenthesis in shader '%s'\n", shader.name);
        return p;
    }
    *ok = 1;
    return p;
}

constexpr keyword_def_t genFuncDefs[] = {{"sin", WF_SIN},           {"square", WF_SQUARE},
                                         {"triangle", WF_TRIANGLE}, {"sawtooth", WF_SAWTOOTH},
                                         {"inversesawtooth", WF_INVERSE_SAWTOOTH}, {"noise", WF_NOISE}};
constexpr auto genFuncs = KeywordTable<4>(genFuncDefs);
static_assert(genFuncs.multiplier, "wave functions in distinct slots");

__attribute__((noinline)) void InvalidGenFunc(token_t name) {
    ri.Printf(PRINT_WARNING, "WARNING: invalid genfunc name '%s' in shader '%s'\n", Text(name).text, shader.name);
}
int GenFunc(keyword_read_t name) {
    if (name.id) return name.id;
    InvalidGenFunc(name.token);
    return WF_SIN;
}

// Up to count numbers of the line into out, one after another, up to the first missing one;
// *read: how many.
//
// The usual row, each number after one blank, is taken 16 bytes at a time: the words of a row
// end at the stops of one load.
inline unsigned Blanks(__m128i v) {
    return (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
}
inline __attribute__((always_inline)) const char *ReadNumbers(const char *p, float *out, int count, int *read) {
    int i = 0;
    while (Near(p)) {
        __m128i v = LoadNear(p);
        unsigned stops = WordStops(v), blanks = Blanks(v);
        unsigned at = 0;   // p + at: a blank before the next number, or the way below takes over
        for (;;) {
            unsigned after = stops >> (at + 1);   // at < 16
            if (!((blanks >> at) & 1) || !byteClasses.wordStart[(unsigned char)p[at + 1]] || !(after | at)) {
                p += at;
                goto others;
            }
            if (!after) break;   // the word goes on past the load: a load from its blank
            int length = __builtin_ctz(after);
            if (length == 0) __builtin_unreachable();
            out[i++] = Number({p + at + 1, length});
            at += 1 + length;   // a stop of this load
            if (i == count) {
                *read = i;
                return p + at;
            }
        }
        p += at;
    }
others:
    for (; i < count; i++) {
        token_t token = NextArg(p);
        if (!token.length) break;
        out[i] = Number(token);
    }
    *read = i;
    return p;
}

// The four numbers of a wave follow its function in the record.
static_assert(offsetof(wave_spec_t, amplitude) == offsetof(wave_spec_t, base) + 4 &&
                  offsetof(wave_spec_t, phase) == offsetof(wave_spec_t, base) + 8 &&
                  offsetof(wave_spec_t, frequency) == offsetof(wave_spec_t, base) + 12,
              "a wave's numbers in a row");

const char *ParseWaveSpec(const char *p, wave_spec_t *wave) {
    keyword_read_t func = ReadKeyword(p, false, genFuncs);
    int read = 0;
    if (func.token.length) {
        wave->func = GenFunc(func);
        p = ReadNumbers(p, &wave->base, 4, &read);
        if (read == 4) return p;
    }
    ri.Printf(PRINT_WARNING, "WARNING: missing waveform parm in shader '%s'\n", shader.name);
    return p;
}

// ---------------------------------------------------------------- stage keywords

struct blend_name_t {
    const char *name;
    int bits;
};

int BlendBits(token_t name, const blend_name_t *table, int count, int fallback) {
    for (int i = 0; i < count; i++)
        if (R_SameToken(name, table[i].name)) return table[i].bits;
    ri.Printf(PRINT_WARNING, "WARNING: unknown blend mode '%s' in shader '%s', substituting GL_ONE\n",
              Text(name).text, shader.name);
    return fallback;
}

int NameToSrcBlend(token_t name) {
    static const blend_name_t table[] = {
        {"GL_ONE", GLSTATE_SRCBLEND_ONE},
        {"GL_ZERO", GLSTATE_SRCBLEND_ZERO},
        {"GL_DST_COLOR", GLSTATE_SRCBLEND_DST_COLOR},
        {"GL_ONE_MINUS_DST_COLOR", GLSTATE_SRCBLEND_ONE_MINUS_DST_COLOR},
        {"GL_SRC_ALPHA", GLSTATE_SRCBLEND_SRC_ALPHA},
        {"GL_ONE_MINUS_SRC_ALPHA", GLSTATE_SRCBLEND_ONE_MINUS_SRC_ALPHA},
        {"GL_DST_ALPHA", GLSTATE_SRCBLEND_DST_ALPHA},
        {"GL_ONE_MINUS_DST_ALPHA", GLSTATE_SRCBLEND_ONE_MINUS_DST_ALPHA},
        {"GL_SRC_ALPHA_SATURATE", GLSTATE_SRCBLEND_ALPHA_SATURATE},
    };
    return BlendBits(name, table, (int)(sizeof(table) / sizeof(table[0])), GLSTATE_SRCBLEND_ONE);
}

int NameToDstBlend(token_t name) {
    static const blend_name_t table[] = {
        {"GL_ONE", GLSTATE_DSTBLEND_ONE},
        {"GL_ZERO", GLSTATE_DSTBLEND_ZERO},
        {"GL_SRC_ALPHA", GLSTATE_DSTBLEND_SRC_ALPHA},
        {"GL_ONE_MINUS_SRC_ALPHA", GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA},
        {"GL_DST_ALPHA", GLSTATE_DSTBLEND_DST_ALPHA},
        {"GL_ONE_MINUS_DST_ALPHA", GLSTATE_DSTBLEND_ONE_MINUS_DST_ALPHA},
        {"GL_SRC_COLOR", GLSTATE_DSTBLEND_SRC_COLOR},
        {"GL_ONE_MINUS_SRC_COLOR", GLSTATE_DSTBLEND_ONE_MINUS_SRC_COLOR},
    };
    return BlendBits(name, table, (int)(sizeof(table) / sizeof(table[0])), GLSTATE_DSTBLEND_ONE);
}

// The modifier words, by the type each makes.
constexpr keyword_def_t texModDefs[] = {{"turb", 2},      {"scale", 4},  {"scroll", 3},         {"stretch", 5},
                                        {"transform", 1}, {"rotate", 6}, {"entityTranslate", 7}};
constexpr auto texModWords = KeywordTable<4>(texModDefs);
static_assert(texModWords.multiplier, "modifier words in distinct slots");

// A modifier from the words at the cursor, up to the end of their line. *ended: the end of
// the line was read (an empty word).
const char *ParseTexModWords(const char *p, render_stage_t *stage, bool *ended) {
    stage_texture_set_t &bundle = stage->bundle[0];
    if (bundle.numTexMods == MAX_TEXCOORD_MODS)
        ri.Error(ERROR_DROP, "ERROR: too many tcMod stages in shader '%s'\n", shader.name);
    texcoord_mod_t *mod = &bundle.texMods[bundle.numTexMods++];
    R_ClearRecord(mod);

    // the numbers of each modifier lie in a row of its record
    static_assert(offsetof(texcoord_mod_t, matrix) + 16 == offsetof(texcoord_mod_t, translate) &&
                      offsetof(texcoord_mod_t, scale) + 4 == offsetof(texcoord_mod_t, scale[1]) &&
                      offsetof(texcoord_mod_t, scroll) + 4 == offsetof(texcoord_mod_t, scroll[1]),
                  "a modifier's numbers in a row");
    // the modifier's numbers: where they go, how many, the messages when one is missing
    float *out = nullptr;
    int count = 0, type = 0;
    const char *first = nullptr, *later = nullptr;
    keyword_read_t word = ReadKeyword(p, false, texModWords);
    bool end = !word.token.length;
    switch (word.id) {
    case 2:
        out = &mod->wave.base, count = 4, type = 2;
        first = "WARNING: missing tcMod turb parms in shader '%s'\n";
        later = "WARNING: missing tcMod turb in shader '%s'\n";
        break;
    case 4:
        out = mod->scale, count = 2, type = 4;
        first = later = "WARNING: missing scale parms in shader '%s'\n";
        break;
    case 3:
        out = mod->scroll, count = 2, type = 3;
        first = later = "WARNING: missing scale scroll parms in shader '%s'\n";
        break;
    case 5: {
        first = later = "WARNING: missing stretch parms in shader '%s'\n";
        keyword_read_t func = ReadKeyword(p, false, genFuncs);
        if (!func.token.length) {
            end = true;
            ri.Printf(PRINT_WARNING, first, shader.name);
            break;
        }
        mod->wave.func = GenFunc(func);
        out = &mod->wave.base, count = 4, type = 5;
        break;
    }
    case 1:
        out = &mod->matrix[0][0], count = 6, type = 1;
        first = later = "WARNING: missing transform parms in shader '%s'\n";
        break;
    case 6:
        out = &mod->rotateSpeed, count = 1, type = 6;
        first = later = "WARNING: missing tcMod rotate parms in shader '%s'\n";
        break;
    case 7: mod->type = 7; break;
    default:
        ri.Printf(PRINT_WARNING, "WARNING: unknown tcMod '%s' in shader '%s'\n", Text(word.token).text, shader.name);
    }
    if (count) {
        int read;
        p = ReadNumbers(p, out, count, &read);
        if (read == count) {
            mod->type = type;
        } else {
            end = true;
            ri.Printf(PRINT_WARNING, read == 0 ? first : later, shader.name);
        }
    }
    *ended = end;
    return p;
}

// The rest of a line whose words read the same when copied into a line of their own,
// joined by blanks: no quote (a quoted word would come apart), no slash (a comment), and short
// enough that the copy is not cut.
bool PlainRestOfLine(const char *p) {
    return R_PlainLineLength(p, 256) >= 0;
}

render_image_t *FindStageImage(const char *name, int wrap) {
    return R_FindImageFile(name, !shader.noMipMaps, !shader.noPicMip, wrap);
}

enum stage_keyword_t {
    SK_UNKNOWN,
    SK_CLOSE,   // "}"
    SK_MAP,
    SK_CLAMPMAP,
    SK_ANIMMAP,
    SK_VIDEOMAP,
    SK_ALPHAFUNC,
    SK_DEPTHFUNC,
    SK_DETAIL,
    SK_BLENDFUNC,
    SK_RGBGEN,
    SK_ALPHAGEN,
    SK_TCGEN,   // "texgen" too
    SK_TCMOD,
    SK_DEPTHWRITE
};
constexpr keyword_def_t stageKeywordDefs[] = {
    {"}", SK_CLOSE},             {"map", SK_MAP},             {"clampmap", SK_CLAMPMAP},   {"animMap", SK_ANIMMAP},
    {"videoMap", SK_VIDEOMAP},   {"alphaFunc", SK_ALPHAFUNC}, {"depthfunc", SK_DEPTHFUNC}, {"detail", SK_DETAIL},
    {"blendfunc", SK_BLENDFUNC}, {"rgbGen", SK_RGBGEN},       {"alphaGen", SK_ALPHAGEN},   {"tcGen", SK_TCGEN},
    {"texgen", SK_TCGEN},        {"tcMod", SK_TCMOD},         {"depthwrite", SK_DEPTHWRITE}};
constexpr auto stageKeywords = KeywordTable<5>(stageKeywordDefs);
static_assert(stageKeywords.multiplier, "stage keywords in distinct slots");

// The arguments of the stage keywords that are names.
constexpr keyword_def_t builtinMapDefs[] = {{"$whiteimage", 1}, {"$lightmap", 2}};
constexpr auto builtinMaps = KeywordTable<2>(builtinMapDefs);
static_assert(builtinMaps.multiplier, "built-in maps in distinct slots");

// ids: the alpha-test bits over 2^28
constexpr keyword_def_t alphaFuncDefs[] = {
    {"GT0", GLSTATE_ATEST_GT_0 >> 28}, {"LT128", GLSTATE_ATEST_LT_80 >> 28}, {"GE128", GLSTATE_ATEST_GE_80 >> 28}};
constexpr auto alphaFuncs = KeywordTable<3>(alphaFuncDefs);
static_assert(alphaFuncs.multiplier, "alpha functions in distinct slots");

constexpr keyword_def_t depthFuncDefs[] = {{"lequal", 1}, {"equal", 2}};
constexpr auto depthFuncs = KeywordTable<2>(depthFuncDefs);
static_assert(depthFuncs.multiplier, "depth functions in distinct slots");

constexpr keyword_def_t namedBlendDefs[] = {{"add", 1}, {"filter", 2}, {"blend", 3}};
constexpr auto namedBlends = KeywordTable<3>(namedBlendDefs);
static_assert(namedBlends.multiplier, "named blends in distinct slots");

constexpr keyword_def_t rgbGenDefs[] = {{"wave", CGEN_WAVEFORM},
                                        {"const", CGEN_CONST},
                                        {"identity", CGEN_IDENTITY},
                                        {"identityLighting", CGEN_IDENTITY_LIGHTING},
                                        {"entity", CGEN_ENTITY},
                                        {"oneMinusEntity", CGEN_ONE_MINUS_ENTITY},
                                        {"vertex", CGEN_VERTEX},
                                        {"exactVertex", CGEN_EXACT_VERTEX},
                                        {"lightingDiffuse", CGEN_LIGHTING_DIFFUSE},
                                        {"oneMinusVertex", CGEN_ONE_MINUS_VERTEX}};
constexpr auto rgbGens = KeywordTable<5>(rgbGenDefs);
static_assert(rgbGens.multiplier, "colour generators in distinct slots");

// ids one above the generators: the identity generator is 0
constexpr keyword_def_t alphaGenDefs[] = {{"wave", AGEN_WAVEFORM + 1},
                                          {"const", AGEN_CONST + 1},
                                          {"identity", AGEN_IDENTITY + 1},
                                          {"entity", AGEN_ENTITY + 1},
                                          {"oneMinusEntity", AGEN_ONE_MINUS_ENTITY + 1},
                                          {"vertex", AGEN_VERTEX + 1},
                                          {"lightingSpecular", AGEN_LIGHTING_SPECULAR + 1},
                                          {"oneMinusVertex", AGEN_ONE_MINUS_VERTEX + 1},
                                          {"portal", AGEN_PORTAL + 1}};
constexpr auto alphaGens = KeywordTable<5>(alphaGenDefs);
static_assert(alphaGens.multiplier, "alpha generators in distinct slots");

constexpr keyword_def_t tcGenDefs[] = {{"environment", TCGEN_ENVIRONMENT},
                                       {"lightmap", TCGEN_LIGHTMAP},
                                       {"texture", TCGEN_TEXTURE},
                                       {"base", TCGEN_TEXTURE},
                                       {"vector", TCGEN_VECTOR}};
constexpr auto tcGens = KeywordTable<4>(tcGenDefs);
static_assert(tcGens.multiplier, "coordinate generators in distinct slots");

// A stage block from the cursor after its "{"; *ok: it was parsed to its "}".
const char *ParseStageBlock(render_stage_t *stage, const char *p, int *ok) {
    int srcBlend = 0, dstBlend = 0, atestBits = 0, depthFuncBits = 0, depthMaskBits = GLSTATE_DEPTHMASK_TRUE;
    int depthWriteGiven = 0;
    char name[MAX_TOKEN_CHARS];
    *ok = 0;

    stage->active = 1;
    for (;;) {
        keyword_read_t keyword = ReadKeyword(p, true, stageKeywords);
        token_t token = keyword.token;
        if (!token.length) {
            ri.Printf(PRINT_WARNING, "WARNING: no matching '}' found\n");
            return p;
        }
        if (keyword.id == SK_CLOSE) break;

        switch (keyword.id) {
        case SK_MAP:
        case SK_CLAMPMAP: {
            int clamp = keyword.id == SK_CLAMPMAP;
            // the built-in images by the token itself: only an image file's name is copied
            keyword_read_t map = ReadKeyword(p, false, builtinMaps);
            token = map.token;
            if (!token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parameter for '%s' keyword in shader '%s'\n",
                          clamp ? "clampmap" : "map", shader.name);
                return p;
            }
            int builtin = clamp ? 0 : map.id;
            if (builtin == 1) {
                stage->bundle[0].images[0] = tr_images.whiteImage;
                continue;
            }
            if (builtin == 2) {
                stage->bundle[0].isLightmap = 1;
                stage->bundle[0].images[0] = shader.lightmapIndex < 0 ? tr_images.whiteImage
                                                                      : tr_worldLightmaps[shader.lightmapIndex];
                continue;
            }
            KeepToken(name, token);
            stage->bundle[0].images[0] = FindStageImage(name, clamp ? GL_CLAMP : GL_REPEAT);
            if (!stage->bundle[0].images[0]) {
                ri.Printf(PRINT_WARNING, "WARNING: R_FindImageFile could not find '%s' in shader '%s'\n", name,
                          shader.name);
                return p;
            }
            break;
        }
        case SK_ANIMMAP:
            token = NextArg(p);
            if (!token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'animMmap' keyword in shader '%s'\n",
                          shader.name);
                return p;
            }
            stage->bundle[0].imageAnimationSpeed = Number(token);
            for (;;) {
                KeepToken(name, NextArg(p));
                if (!name[0]) break;
                int n = stage->bundle[0].numImageAnimations;
                if (n >= MAX_IMAGE_ANIMATIONS) continue;
                stage->bundle[0].images[n] = FindStageImage(name, GL_REPEAT);
                if (!stage->bundle[0].images[n]) {
                    ri.Printf(PRINT_WARNING, "WARNING: R_FindImageFile could not find '%s' in shader '%s'\n", name,
                              shader.name);
                    return p;
                }
                stage->bundle[0].numImageAnimations++;
            }
            break;
        case SK_VIDEOMAP: {
            KeepToken(name, NextArg(p));
            if (!name[0]) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'videoMmap' keyword in shader '%s'\n",
                          shader.name);
                return p;
            }
            int handle = ri.CIN_PlayCinematic(name, 0, 0, 256, 256, 26);
            // The handle picks a scratch image: only one of the table's places is taken.
            if (handle >= 0 && handle < NUM_SCRATCH_IMAGES) {
                stage->bundle[0].videoMapHandle = handle;
                stage->bundle[0].isVideoMap = 1;
                stage->bundle[0].images[0] = tr_images.scratchImages[handle];
            } else {
                stage->bundle[0].videoMapHandle = -1;
            }
            break;
        }
        case SK_ALPHAFUNC: {
            keyword_read_t func = ReadKeyword(p, false, alphaFuncs);
            if (!func.token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'alphaFunc' keyword in shader '%s'\n",
                          shader.name);
                return p;
            }
            if (func.id)
                atestBits = func.id << 28;
            else
                ri.Printf(PRINT_WARNING, "WARNING: invalid alphaFunc name '%s' in shader '%s'\n",
                          Text(func.token).text, shader.name);
            break;
        }
        case SK_DEPTHFUNC: {
            keyword_read_t func = ReadKeyword(p, false, depthFuncs);
            if (!func.token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'depthfunc' keyword in shader '%s'\n",
                          shader.name);
                return p;
            }
            if (func.id)
                depthFuncBits = func.id == 2 ? GLSTATE_DEPTHFUNC_EQUAL : 0;
            else
                ri.Printf(PRINT_WARNING, "WARNING: unknown depthfunc '%s' in shader '%s'\n", Text(func.token).text,
                          shader.name);
            break;
        }
        case SK_DETAIL: stage->isDetail = 1; break;
        case SK_BLENDFUNC: {
            keyword_read_t blend = ReadKeyword(p, false, namedBlends);
            if (!blend.token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parm for blendFunc in shader '%s'\n", shader.name);
                continue;
            }
            switch (blend.id) {
            case 1:
                srcBlend = GLSTATE_SRCBLEND_ONE;
                dstBlend = GLSTATE_DSTBLEND_ONE;
                break;
            case 2:
                srcBlend = GLSTATE_SRCBLEND_DST_COLOR;
                dstBlend = GLSTATE_DSTBLEND_ZERO;
                break;
            case 3:
                srcBlend = GLSTATE_SRCBLEND_SRC_ALPHA;
                dstBlend = GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA;
                break;
            default:
                srcBlend = NameToSrcBlend(blend.token);
                token = NextArg(p);
                if (!token.length) {
                    // A source without a destination would be a state GL_State refuses on
                    // every draw: the destination is taken as GL_ZERO.
                    ri.Printf(PRINT_WARNING, "WARNING: missing parm for blendFunc in shader '%s'\n", shader.name);
                    dstBlend = GLSTATE_DSTBLEND_ZERO;
                } else {
                    dstBlend = NameToDstBlend(token);
                }
            }
            if (!depthWriteGiven) depthMaskBits = 0;
            break;
        }
        case SK_RGBGEN: {
            keyword_read_t gen = ReadKeyword(p, false, rgbGens);
            if (!gen.token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parameters for rgbGen in shader '%s'\n", shader.name);
                continue;
            }
            if (gen.id == CGEN_WAVEFORM) {
                p = ParseWaveSpec(p, &stage->rgbWave);
            } else if (gen.id == CGEN_CONST) {
                vec3_t color = {0, 0, 0};
                int parsed;
                p = ParseParenVector(p, 3, color, &parsed);
                for (int i = 0; i < 3; i++) stage->constantColor[i] = FloatToByte255(color[i]);
            } else if (gen.id == CGEN_VERTEX) {
                if (stage->alphaGen == AGEN_IDENTITY) stage->alphaGen = AGEN_VERTEX;
            } else if (!gen.id) {
                ri.Printf(PRINT_WARNING, "WARNING: unknown rgbGen parameter '%s' in shader '%s'\n",
                          Text(gen.token).text, shader.name);
                break;
            }
            stage->rgbGen = gen.id;
            break;
        }
        case SK_ALPHAGEN: {
            keyword_read_t gen = ReadKeyword(p, false, alphaGens);
            if (!gen.token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parameters for alphaGen in shader '%s'\n", shader.name);
                continue;
            }
            int alphaGen = gen.id - 1;
            if (alphaGen == AGEN_WAVEFORM) {
                p = ParseWaveSpec(p, &stage->alphaWave);
            } else if (alphaGen == AGEN_CONST) {
                token = NextArg(p);
                stage->constantColor[3] = FloatToByte255(Number(token));
            } else if (alphaGen == AGEN_PORTAL) {
                token = NextArg(p);
                if (!token.length) {
                    shader.portalRange = 256;
                    ri.Printf(
                        PRINT_WARNING,
                        "WARNING: missing range parameter for alphaGen portal in shader '%s', defaulting to 256\n",
                        shader.name);
                } else {
                    shader.portalRange = Number(token);
                }
            } else if (alphaGen < 0) {
                ri.Printf(PRINT_WARNING, "WARNING: unknown alphaGen parameter '%s' in shader '%s'\n",
                          Text(gen.token).text, shader.name);
                break;
            }
            stage->alphaGen = alphaGen;
            break;
        }
        case SK_TCGEN: {
            keyword_read_t gen = ReadKeyword(p, false, tcGens);
            if (!gen.token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing texgen parm in shader '%s'\n", shader.name);
                continue;
            }
            if (gen.id == TCGEN_VECTOR) {
                int parsed;
                p = ParseParenVector(p, 3, stage->bundle[0].tcGenVectors[0], &parsed);
                p = ParseParenVector(p, 3, stage->bundle[0].tcGenVectors[1], &parsed);
            } else if (!gen.id) {
                ri.Printf(PRINT_WARNING, "WARNING: unknown texgen parm in shader '%s'\n", shader.name);
                break;
            }
            stage->bundle[0].tcGen = gen.id;
            break;
        }
        case SK_TCMOD: {
            if (PlainRestOfLine(p)) {
                // the words where they stand, then the rest of the line as the copy takes it
                bool ended;
                p = ParseTexModWords(p, stage, &ended);
                if (!ended)
                    while (NextArg(p).length) {
                    }
                continue;
            }
            // the rest of the line, each token and a blank, cut to fit
            char line[MAX_STRING_CHARS];
            int length = 0;
            for (;;) {
                token = NextArg(p);
                if (!token.length) break;
                length = AppendCut(line, (int)sizeof(line), length, token);
                length = AppendCut(line, (int)sizeof(line), length, " ");
            }
            line[length] = 0;
            bool ended;
            ParseTexModWords(line, stage, &ended);
            break;
        }
        case SK_DEPTHWRITE:
            depthMaskBits = GLSTATE_DEPTHMASK_TRUE;
            depthWriteGiven = 1;
            break;
        default:
            ri.Printf(PRINT_WARNING, "WARNING: unknown parameter '%s' in shader '%s'\n", Text(token).text,
                      shader.name);
            return p;
        }
    }

    if (stage->rgbGen == CGEN_BAD) {
        if (srcBlend == 0 || srcBlend == GLSTATE_SRCBLEND_ONE || srcBlend == GLSTATE_SRCBLEND_SRC_ALPHA)
            stage->rgbGen = CGEN_IDENTITY_LIGHTING;
        else
            stage->rgbGen = CGEN_IDENTITY;
    }
    if (srcBlend == GLSTATE_SRCBLEND_ONE && dstBlend == GLSTATE_DSTBLEND_ZERO) {
        srcBlend = dstBlend = 0;
        depthMaskBits = GLSTATE_DEPTHMASK_TRUE;
    }
    if (stage->alphaGen == AGEN_ENTITY && (stage->rgbGen == CGEN_IDENTITY || stage->rgbGen == CGEN_LIGHTING_DIFFUSE))
        stage->alphaGen = AGEN_SKIP;
    stage->stateBits = (unsigned)(depthFuncBits | atestBits | dstBlend | srcBlend | depthMaskBits);
    *ok = 1;
    return p;
}

// ---------------------------------------------------------------- shader keywords

// The deform words, by the deform each makes ("text" and a digit apart).
constexpr keyword_def_t deformTypeDefs[] = {{"projectionShadow", 5}, {"autosprite", 6}, {"autosprite2", 7},
                                            {"bulge", 3},            {"wave", 1},       {"normal", 2},
                                            {"move", 4}};
constexpr auto deformTypes = KeywordTable<4>(deformTypeDefs);
static_assert(deformTypes.multiplier, "deform words in distinct slots");

const char *ParseDeformLine(const char *p) {
    token_t type = NextArg(p);
    if (!type.length) {
        ri.Printf(PRINT_WARNING, "WARNING: missing deform parm in shader '%s'\n", shader.name);
        return p;
    }
    if (shader.numDeforms == MAX_SHADER_DEFORMS) {
        ri.Printf(PRINT_WARNING, "WARNING: MAX_SHADER_DEFORMS in '%s'\n", shader.name);
        return p;
    }
    vertex_deform_t *ds = &shader.deforms[shader.numDeforms++];
    memset(ds, 0, sizeof(*ds));

    auto arg = [&](float *out, const char *message) {
        token_t t = NextArg(p);
        if (!t.length) {
            ri.Printf(PRINT_WARNING, message, shader.name);
            return 0;
        }
        *out = Number(t);
        return 1;
    };
    const char *parmMessage = "WARNING: missing deformVertexes parm in shader '%s'\n";

    int kind = FindKeyword(deformTypes, type);
    // any other word beginning "text" (K_stricmpn; a letter with bit 5 set is only its own)
    if (!kind && First4(WordBytes(type), LengthMask(type.length < 16 ? type.length : 16)) ==
                     ('t' | 'e' << 8 | 'x' << 16 | 't' << 24))
        kind = 8;
    switch (kind) {
    case 5:
    case 6:
    case 7: ds->deformation = kind; break;
    case 8: {
        int n = type.length > 4 ? type.text[4] - '0' : -'0';
        ds->deformation = 8 + (n >= 0 && n <= 7 ? n : 0);
        break;
    }
    case 3: {
        const char *m = "WARNING: missing deformVertexes bulge parm in shader '%s'\n";
        if (arg(&ds->bulgeWidth, m) && arg(&ds->bulgeHeight, m) && arg(&ds->bulgeSpeed, m)) ds->deformation = 3;
        break;
    }
    case 1: {
        float div;
        if (!arg(&div, parmMessage)) return p;
        if (div == 0) {
            ri.Printf(PRINT_WARNING, "WARNING: illegal div value of 0 in deformVertexes command for shader '%s'\n",
                      shader.name);
            ds->deformationSpread = 100.0f;
        } else {
            ds->deformationSpread = 1.0f / div;
        }
        p = ParseWaveSpec(p, &ds->deformationWave);
        ds->deformation = 1;
        break;
    }
    case 2:
        if (arg(&ds->deformationWave.amplitude, parmMessage) && arg(&ds->deformationWave.frequency, parmMessage))
            ds->deformation = 2;
        break;
    case 4:
        for (int i = 0; i < 3; i++)
            if (!arg(&ds->moveVector[i], parmMessage)) return p;
        p = ParseWaveSpec(p, &ds->deformationWave);
        ds->deformation = 4;
        break;
    default:
        ri.Printf(PRINT_WARNING, "WARNING: unknown deformVertexes subtype '%s' found in shader '%s'\n",
                  Text(type).text, shader.name);
    }
    return p;
}

void ParseSkyBox(const char *name, render_image_t **box, int wrap) {
    static const char *suffixes[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
    for (int i = 0; i < 6; i++) {
        char path[MAX_KPATH];
        Com_sprintf(path, sizeof(path), "%s_%s.tga", name, suffixes[i]);
        box[i] = R_FindImageFile(path, 1, 1, wrap);
        if (!box[i]) box[i] = tr_images.defaultImage;
    }
}

const char *ParseSkyLine(const char *p) {
    const char *missing = "WARNING: 'skyParms' missing parameter in shader '%s'\n";
    char name[MAX_TOKEN_CHARS];
    KeepToken(name, NextArg(p));
    if (!name[0]) {
        ri.Printf(PRINT_WARNING, missing, shader.name);
        return p;
    }
    if (strcmp(name, "-")) ParseSkyBox(name, shader.outerbox, GL_CLAMP);

    token_t token = NextArg(p);
    if (!token.length) {
        ri.Printf(PRINT_WARNING, missing, shader.name);
        return p;
    }
    shader.cloudHeight = Number(token);
    if (!shader.cloudHeight) shader.cloudHeight = 512;
    R_BuildSkyTexCoords(shader.cloudHeight);

    KeepToken(name, NextArg(p));
    if (!name[0]) {
        ri.Printf(PRINT_WARNING, missing, shader.name);
        return p;
    }
    if (strcmp(name, "-")) ParseSkyBox(name, shader.innerbox, GL_REPEAT);
    shader.isSky = 1;
    return p;
}

constexpr keyword_def_t sortNameDefs[] = {{"portal", 1},   {"sky", 2},        {"opaque", 3},
                                          {"decal", 4},    {"seeThrough", 5}, {"banner", 6},
                                          {"additive", 7}, {"nearest", 8},    {"underwater", 9}};
constexpr auto sortNames = KeywordTable<4>(sortNameDefs);
static_assert(sortNames.multiplier, "sort names in distinct slots");

const char *ParseSortValue(const char *p) {
    keyword_read_t sort = ReadKeyword(p, false, sortNames);
    if (!sort.token.length) {
        ri.Printf(PRINT_WARNING, "WARNING: missing sort parameter in shader '%s'\n", shader.name);
        return p;
    }
    static const float sorts[] = {0,         SS_PORTAL, SS_ENVIRONMENT, SS_OPAQUE,  SS_DECAL,
                                  SS_SEE_THROUGH, SS_BANNER, SS_BLEND1, SS_NEAREST, SS_UNDERWATER};
    shader.sort = sort.id ? sorts[sort.id] : Number(sort.token);
    return p;
}

// The surface parameters: name, surface flags, content flags.
constexpr struct surface_parm_t {
    const char *name;
    int surfaceFlags;
    unsigned contents;
} surfaceParms[] = {
    {"water", 0, 0x20},
    {"slime", 0, 0x10},
    {"lava", 0, 0x8},
    {"playerclip", 0, 0x10000},
    {"monsterclip", 0, 0x20000},
    {"nodrop", 0, 0x80000000u},
    {"nonsolid", 0x4000, 0},
    {"origin", 0, 0x1000000},
    {"trans", 0, 0x20000000},
    {"detail", 0, 0x8000000},
    {"structural", 0, 0x10000000},
    {"areaportal", 0, 0x8000},
    {"clusterportal", 0, 0x100000},
    {"donotenter", 0, 0x200000},
    {"fog", 0, 0x40},
    {"sky", 0x4, 0},
    {"lightfilter", 0x8000, 0},
    {"alphashadow", 0x10000, 0},
    {"hint", 0x100, 0},
    {"slick", 0x2, 0},
    {"noimpact", 0x10, 0},
    {"nomarks", 0x20, 0},
    {"ladder", 0x8, 0},
    {"nodamage", 0x1, 0},
    {"metalsteps", 0x1000, 0},
    {"flesh", 0x40, 0},
    {"nosteps", 0x2000, 0},
    {"nodraw", 0x80, 0},
    {"pointlight", 0x800, 0},
    {"nolightmap", 0x400, 0},
    {"nodlight", 0x20000, 0},
    {"dust", 0x40000, 0},
};
constexpr int numSurfaceParms = (int)(sizeof(surfaceParms) / sizeof(surfaceParms[0]));
// ids one above the rows
constexpr struct surface_parm_defs_t {
    keyword_def_t at[numSurfaceParms];
    constexpr surface_parm_defs_t() : at() {
        for (int i = 0; i < numSurfaceParms; i++) at[i] = {surfaceParms[i].name, i + 1};
    }
} surfaceParmDefs;
constexpr auto surfaceParmNames = KeywordTable<7>(surfaceParmDefs.at);
static_assert(surfaceParmNames.multiplier, "surface parameters in distinct slots");

// An unknown name is left without a message.
inline __attribute__((always_inline)) void ParseSurfaceFlag(const char *&p) {
    if (int row = ReadKeyword(p, false, surfaceParmNames).id) {
        shader.surfaceFlags |= surfaceParms[row - 1].surfaceFlags;
        shader.contentFlags |= (int)surfaceParms[row - 1].contents;
    }
}

const char *ParseSun(const char *p) {
    float v[6] = {0, 0, 0, 0, 0, 0};
    for (float &f : v) f = Number(NextArg(p));
    VectorSet(tr_sunLight, v[0], v[1], v[2]);
    VectorNormalize(tr_sunLight);
    VectorScale(tr_sunLight, v[3], tr_sunLight);
    float a = v[4] / 180 * K_PI_F, e = v[5] / 180 * K_PI_F;
    VectorSet(tr_sunDirection, cosf(a) * cosf(e), sinf(a) * cosf(e), sinf(e));
    return p;
}

// Com_SkipRestOfLine at the cursor.
inline const char *SkipRestOfLine(const char *p) {
    if (p == textEnd) return p;
    R_SkipRestOfLine(&p);
    return p;
}

// ---------------------------------------------------------------- finishing

int CollapseMultitexture(void) {
    static const struct {
        int mode;
        unsigned merged;
    } table[] = {
        {GL_MODULATE, 0},    {GL_MODULATE, 0},    {GL_MODULATE, 0x13}, {GL_MODULATE, 0x13},
        {GL_MODULATE, 0x13}, {GL_MODULATE, 0x13}, {GL_ADD, 0},         {GL_ADD, 0x22},
    };
    if (!kglActiveTextureARB) return 0;
    if (!stages[0].active || !stages[1].active) return 0;
    if (glConfig.driverType == GLDRV_VOODOO && stages[0].bundle[0].images[0] && stages[1].bundle[0].images[0] &&
        stages[0].bundle[0].images[0]->textureUnit == stages[1].bundle[0].images[0]->textureUnit)
        return 0;
    unsigned abits = stages[0].stateBits, bbits = stages[1].stateBits;
    if ((abits & ~(BLEND_BITS | GLSTATE_DEPTHMASK_TRUE)) != (bbits & ~(BLEND_BITS | GLSTATE_DEPTHMASK_TRUE))) return 0;
    abits &= BLEND_BITS;
    bbits &= BLEND_BITS;
    // the row of the pair of blends: stage 0's, stage 1's
    int row;
    switch (abits << 8 | bbits) {
    case 0x0031: row = 0; break;
    case 0x0013: row = 1; break;
    case 0x1313: row = 2; break;
    case 0x3113: row = 3; break;
    case 0x1331: row = 4; break;
    case 0x3131: row = 5; break;
    case 0x0022: row = 6; break;
    case 0x2222: row = 7; break;
    default: return 0;
    }
    if (table[row].mode == GL_ADD && !glConfig.hasTexEnvAdd) return 0;
    if (stages[0].rgbGen != stages[1].rgbGen || stages[0].alphaGen != stages[1].alphaGen) return 0;
    if (table[row].mode == GL_ADD && stages[0].rgbGen != CGEN_IDENTITY) return 0;
    if (stages[0].rgbGen == CGEN_WAVEFORM && memcmp(&stages[0].rgbWave, &stages[1].rgbWave, sizeof(wave_spec_t)))
        return 0;
    if (stages[0].alphaGen == AGEN_WAVEFORM && memcmp(&stages[0].alphaWave, &stages[1].alphaWave, sizeof(wave_spec_t)))
        return 0;

    if (stages[0].bundle[0].isLightmap) {
        R_CopyRecord(&stages[0].bundle[1], &stages[0].bundle[0]);
        R_CopyRecord(&stages[0].bundle[0], &stages[1].bundle[0]);
    } else {
        R_CopyRecord(&stages[0].bundle[1], &stages[1].bundle[0]);
    }
    stages[0].stateBits = (stages[0].stateBits & ~BLEND_BITS) | table[row].merged;
    shader.multitextureEnv = table[row].mode;
    // Every stage moves down one place. Of those past the written ones only the modifier
    // pointers move: the stages themselves are clear.
    int written = tr_stagesWritten < 2 ? 2 : tr_stagesWritten > MAX_SHADER_STAGES ? MAX_SHADER_STAGES : tr_stagesWritten;
    for (int i = 1; i < written - 1; i++) R_CopyRecord(&stages[i], &stages[i + 1]);
    if (written < MAX_SHADER_STAGES) {
        R_ClearRecord(&stages[written - 1]);
        for (int i = written - 1; i < MAX_SHADER_STAGES - 1; i++)
            stages[i].bundle[0].texMods = stages[i + 1].bundle[0].texMods;
        stages[MAX_SHADER_STAGES - 1].bundle[0].texMods = nullptr;
    } else {
        R_ClearRecord(&stages[MAX_SHADER_STAGES - 1]);
    }
    return 1;
}

void VertexLightingCollapse(void) {
    if (shader.sort == SS_OPAQUE) {
        int best = 0, bestScore = -999999;
        for (int j = 0; j < MAX_SHADER_STAGES && stages[j].active; j++) {
            int score = 0;
            if (stages[j].bundle[0].isLightmap) score -= 100;
            if (stages[j].bundle[0].tcGen != TCGEN_TEXTURE) score -= 5;
            if (stages[j].bundle[0].numTexMods) score -= 5;
            if (stages[j].rgbGen != CGEN_IDENTITY && stages[j].rgbGen != CGEN_IDENTITY_LIGHTING) score -= 3;
            if (score > bestScore) {
                bestScore = score;
                best = j;
            }
        }
        stages[0].bundle[0] = stages[best].bundle[0];
        stages[0].stateBits = (stages[0].stateBits & ~BLEND_BITS) | GLSTATE_DEPTHMASK_TRUE;
        stages[0].rgbGen = shader.lightmapIndex == LIGHTMAP_NONE ? CGEN_LIGHTING_DIFFUSE : CGEN_EXACT_VERTEX;
        stages[0].alphaGen = AGEN_SKIP;
    } else {
        if (stages[0].bundle[0].isLightmap) stages[0] = stages[1];
        int r0 = stages[0].rgbGen, r1 = stages[1].rgbGen;
        if (r0 == CGEN_ONE_MINUS_ENTITY || r1 == CGEN_ONE_MINUS_ENTITY) stages[0].rgbGen = CGEN_IDENTITY_LIGHTING;
        if (r0 == CGEN_WAVEFORM && r1 == CGEN_WAVEFORM) {
            int f0 = stages[0].rgbWave.func, f1 = stages[1].rgbWave.func;
            if ((f0 == WF_SAWTOOTH && f1 == WF_INVERSE_SAWTOOTH) || (f0 == WF_INVERSE_SAWTOOTH && f1 == WF_SAWTOOTH))
                stages[0].rgbGen = CGEN_IDENTITY_LIGHTING;
        }
    }
    for (int j = 1; j < MAX_SHADER_STAGES; j++) memset(&stages[j], 0, sizeof(render_stage_t));
}

void ChooseStageIterator(void) {
    shader.optimalStageIteratorFunc = RB_StageIteratorGeneric;
    if (shader.isSky) {
        shader.optimalStageIteratorFunc = RB_SkyIterator;
        return;
    }
    if (r_ignoreFastPath->integer || shader.numUnfoggedPasses != 1) return;
    const render_stage_t &s = stages[0];
    if (shader.polygonOffset || shader.numDeforms) return;
    if (s.rgbGen == CGEN_LIGHTING_DIFFUSE && s.alphaGen == AGEN_IDENTITY && s.bundle[0].tcGen == TCGEN_TEXTURE &&
        !shader.multitextureEnv)
        shader.optimalStageIteratorFunc = RB_StageIteratorVertexLitTexturedUnfogged;
    if (s.rgbGen == CGEN_IDENTITY && s.alphaGen == AGEN_IDENTITY && s.bundle[0].tcGen == TCGEN_TEXTURE &&
        s.bundle[1].tcGen == TCGEN_LIGHTMAP && shader.multitextureEnv)
        shader.optimalStageIteratorFunc = RB_StageIteratorLightmappedMultitexture;
}

}   // namespace

namespace {

enum body_keyword_t {
    BK_UNKNOWN,
    BK_OPEN,    // "{"
    BK_CLOSE,   // "}"
    BK_KER,     // any word beginning so
    BK_VZMAP_SUN,
    BK_DEFORMVERTEXES,
    BK_TESSSIZE,
    BK_CLAMPTIME,
    BK_VZMAP,   // any other word beginning so
    BK_SURFACEPARM,
    BK_NOMIPMAPS,
    BK_NOPICMIP,
    BK_POLYGONOFFSET,
    BK_ENTITYMERGABLE,
    BK_FOGPARMS,
    BK_PORTAL,
    BK_SKYPARMS,
    BK_LIGHT,
    BK_CULL,
    BK_SORT
};
constexpr keyword_def_t bodyKeywordDefs[] = {{"{", BK_OPEN},
                                             {"}", BK_CLOSE},
                                             {"vzmap_sun", BK_VZMAP_SUN},
                                             {"deformVertexes", BK_DEFORMVERTEXES},
                                             {"tesssize", BK_TESSSIZE},
                                             {"clampTime", BK_CLAMPTIME},
                                             {"surfaceParm", BK_SURFACEPARM},
                                             {"nomipmaps", BK_NOMIPMAPS},
                                             {"nopicmip", BK_NOPICMIP},
                                             {"polygonOffset", BK_POLYGONOFFSET},
                                             {"entityMergable", BK_ENTITYMERGABLE},
                                             {"fogParms", BK_FOGPARMS},
                                             {"portal", BK_PORTAL},
                                             {"skyparms", BK_SKYPARMS},
                                             {"light", BK_LIGHT},
                                             {"cull", BK_CULL},
                                             {"sort", BK_SORT}};
constexpr auto bodyKeywords = KeywordTable<5>(bodyKeywordDefs);
static_assert(bodyKeywords.multiplier, "shader keywords in distinct slots");

// No keyword begins "ker" or (but "vzmap_sun") "vzmap", so the prefixes (K_stricmpn) are tried
// after them.
__attribute__((noinline)) body_keyword_t PrefixKeyword(token_t t) {
    // a letter with bit 5 set is only its own
    __m128i folded = _mm_and_si128(_mm_or_si128(WordBytes(t), _mm_set1_epi8(0x20)),
                                   LengthMask(t.length < 16 ? t.length : 16));
    unsigned first4 = (unsigned)_mm_cvtsi128_si32(folded);
    if ((first4 & 0xFFFFFF) == ('k' | 'e' << 8 | 'r' << 16)) return BK_KER;
    if (first4 == ('v' | 'z' << 8 | 'm' << 16 | 'a' << 24) && (_mm_cvtsi128_si32(_mm_srli_si128(folded, 4)) & 0xFF) == 'p')
        return BK_VZMAP;
    return BK_UNKNOWN;
}

constexpr keyword_def_t cullDefs[] = {{"none", CT_TWO_SIDED + 1},      {"twosided", CT_TWO_SIDED + 1},
                                      {"disable", CT_TWO_SIDED + 1},   {"back", CT_BACK_SIDED + 1},
                                      {"backside", CT_BACK_SIDED + 1}, {"backsided", CT_BACK_SIDED + 1}};
constexpr auto cullNames = KeywordTable<4>(cullDefs);
static_assert(cullNames.multiplier, "cull names in distinct slots");

int s_stagesBegun;

// The body from the cursor after the shader's name: 1 when it was parsed to its closing brace.
inline __attribute__((always_inline)) int ParseBody(const char *&p) {
    s_stagesBegun = 0;
    token_t token = NextToken(p);
    if (!IsChar(token, '{')) {
        ri.Printf(PRINT_WARNING, "WARNING: expecting '{', found '%s' instead in shader '%s'\n", Text(token).text,
                  shader.name);
        return 0;
    }
    int s = 0;
    for (;;) {
        keyword_read_t keyword = ReadKeyword(p, true, bodyKeywords);
        if (!keyword.token.length) {
            ri.Printf(PRINT_WARNING, "WARNING: no concluding '}' in shader %s\n", shader.name);
            return 0;
        }
        int k = keyword.id ? keyword.id : PrefixKeyword(keyword.token);
        if (k == BK_CLOSE) break;
        switch (k) {
        case BK_OPEN: {
            // Nothing may go past the eighth stage: a ninth block fails the shader.
            if (s >= MAX_SHADER_STAGES) {
                ri.Printf(PRINT_WARNING, "WARNING: too many stages in shader %s\n", shader.name);
                return 0;
            }
            s_stagesBegun = s + 1;
            int parsed;
            p = ParseStageBlock(&stages[s], p, &parsed);
            if (!parsed) return 0;
            stages[s].active = 1;
            s++;
            break;
        }
        case BK_KER:
        case BK_TESSSIZE:
        case BK_VZMAP: p = SkipRestOfLine(p); break;
        case BK_VZMAP_SUN: p = ParseSun(p); break;
        case BK_DEFORMVERTEXES: p = ParseDeformLine(p); break;
        case BK_CLAMPTIME:
            token = NextArg(p);
            if (token.length) shader.clampTime = Number(token);
            break;
        case BK_SURFACEPARM: ParseSurfaceFlag(p); break;
        case BK_NOMIPMAPS:
            shader.noMipMaps = 1;
            shader.noPicMip = 1;
            break;
        case BK_NOPICMIP: shader.noPicMip = 1; break;
        case BK_POLYGONOFFSET: shader.polygonOffset = 1; break;
        case BK_ENTITYMERGABLE: shader.entityMergable = 1; break;
        case BK_FOGPARMS: {
            int parsed;
            p = ParseParenVector(p, 3, shader.fogColor, &parsed);
            if (!parsed) return 0;
            token = NextArg(p);
            if (!token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parm for 'fogParms' keyword in shader '%s'\n", shader.name);
                continue;
            }
            shader.fogDepthForOpaque = Number(token);
            p = SkipRestOfLine(p);
            break;
        }
        case BK_PORTAL: shader.sort = SS_PORTAL; break;
        case BK_SKYPARMS: p = ParseSkyLine(p); break;
        case BK_LIGHT: NextArg(p); break;
        case BK_CULL: {
            keyword_read_t cull = ReadKeyword(p, false, cullNames);
            if (!cull.token.length)
                ri.Printf(PRINT_WARNING, "WARNING: missing cull parms in shader '%s'\n", shader.name);
            else if (cull.id)
                shader.cullType = cull.id - 1;
            else
                ri.Printf(PRINT_WARNING, "WARNING: invalid cull parm '%s' in shader '%s'\n", Text(cull.token).text,
                          shader.name);
            break;
        }
        case BK_SORT: p = ParseSortValue(p); break;
        default:
            ri.Printf(PRINT_WARNING, "WARNING: unknown general shader parameter '%s' in '%s'\n",
                      Text(keyword.token).text, shader.name);
            return 0;
        }
    }
    if (s == 0 && !shader.isSky && !(shader.contentFlags & 0x40)) return 0;
    shader.explicitlyDefined = 1;
    return 1;
}

}   // namespace

int R_StagesBegun(void) { return s_stagesBegun; }

int R_ParseShaderBody(const char **text) {
    const char *p = *text ? *text : textEnd;
    int parsed = ParseBody(p);
    *text = p == textEnd ? nullptr : p;
    return parsed;
}

render_shader_t *R_CompleteShader(void) {
    int hasLightmapStage = 0;
    if (shader.isSky) shader.sort = SS_ENVIRONMENT;
    if (shader.polygonOffset && !shader.sort) shader.sort = SS_DECAL;

    int stage = 0;
    while (stage < MAX_SHADER_STAGES) {
        render_stage_t *p = &stages[stage];
        if (!p->active) break;
        if (!p->bundle[0].images[0]) {
            ri.Printf(PRINT_WARNING, "Shader %s has a stage with no image\n", shader.name);
            p->active = 0;
            stage++;
            continue;
        }
        if (p->isDetail && !r_detailTextures->integer) {
            if (stage < MAX_SHADER_STAGES - 1)
                memmove(p, p + 1, sizeof(render_stage_t) * (MAX_SHADER_STAGES - stage - 1));
            memset(&stages[MAX_SHADER_STAGES - 1], 0, sizeof(render_stage_t));
            continue;
        }
        if (p->bundle[0].isLightmap) {
            if (p->bundle[0].tcGen == TCGEN_NONE) p->bundle[0].tcGen = TCGEN_LIGHTMAP;
            hasLightmapStage = 1;
        } else if (p->bundle[0].tcGen == TCGEN_NONE) {
            p->bundle[0].tcGen = TCGEN_TEXTURE;
        }
        if ((p->stateBits & BLEND_BITS) && (stages[0].stateBits & BLEND_BITS)) {
            unsigned blend = p->stateBits & BLEND_BITS;
            if (blend == (GLSTATE_SRCBLEND_ONE | GLSTATE_DSTBLEND_ONE) ||
                blend == (GLSTATE_SRCBLEND_ZERO | GLSTATE_DSTBLEND_ONE_MINUS_SRC_COLOR))
                p->adjustColorsForFog = 1;
            else if (blend == (GLSTATE_SRCBLEND_ONE | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA))
                p->adjustColorsForFog = 2;
            else if (blend == (GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA))
                p->adjustColorsForFog = 3;
            if (!shader.sort) shader.sort = (p->stateBits & GLSTATE_DEPTHMASK_TRUE) ? SS_SEE_THROUGH : SS_BLEND0;
        }
        stage++;
    }
    if (!shader.sort) shader.sort = SS_OPAQUE;

    if (stage > 1) {
        if ((r_vertexLight->integer && !r_uifullscreen->integer) || glConfig.hardwareType == GLHW_PERMEDIA2) {
            VertexLightingCollapse();
            stage = 1;
            hasLightmapStage = 0;
        } else if (CollapseMultitexture()) {
            stage--;
        }
    }

    if (shader.lightmapIndex >= 0 && !hasLightmapStage) {
        ri.Printf(PRINT_DEVELOPER, "WARNING: shader '%s' has lightmap but no lightmap stage!\n", shader.name);
        shader.lightmapIndex = LIGHTMAP_NONE;
    }

    shader.numUnfoggedPasses = stage;
    if (!stage) shader.sort = SS_FOG;
    ChooseStageIterator();
    return GeneratePermanentShader();
}
