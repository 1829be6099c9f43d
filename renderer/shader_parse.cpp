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

inline __attribute__((always_inline)) token_t NextArg(const char **text) { return R_ScriptToken(text, 0); }
inline __attribute__((always_inline)) token_t NextToken(const char **text) { return R_ScriptToken(text, 1); }

// A token against a keyword written here: the length first, then every character at once,
// letters folded. Only letters fold under K_ToUpper, and a letter's case is its bit 5, so
// the comparison is R_SameToken's without a branch per character.
template <int N>
inline bool Is(token_t token, const char (&word)[N]) {
    if (token.length != N - 1) return false;
    int differ = 0;
#pragma GCC unroll 32
    for (int i = 0; i < N - 1; i++) {
        int y = word[i], x = token.text[i];
        bool letter = (y | 0x20) >= 'a' && (y | 0x20) <= 'z';
        differ |= letter ? (x | 0x20) ^ (y | 0x20) : x ^ y;
    }
    return !differ;
}

// A keyword of a table, its length beside it.
struct keyword_t {
    const char *text;
    int length;
};
template <int N>
constexpr keyword_t Keyword(const char (&word)[N]) {
    return {word, N - 1};
}
inline bool Is(token_t token, keyword_t word) {
    if (token.length != word.length) return false;
    for (int i = 0; i < word.length; i++) {
        int x = token.text[i], y = word.text[i];
        if (x != y && ((x | 0x20) != (y | 0x20) || K_ToUpper(x) != K_ToUpper(y))) return false;
    }
    return true;
}
// Chains of a keyword table by length and first letter (its low five bits, which a letter's
// case leaves alone); a token equal to one of the keywords has both, so it is found in its
// slot's chain. Built in table order.
inline int KeywordSlot(int length, char first) { return (length * 5 + (first & 31)) & 63; }
template <int N>
struct KeywordSlots {
    signed char head[64];
    signed char next[N];
    template <typename Name>
    explicit KeywordSlots(Name name) {
        static_assert(N < 128, "a small table");
        memset(head, -1, sizeof(head));
        for (int i = N - 1; i >= 0; i--) {
            keyword_t word = name(i);
            int slot = KeywordSlot(word.length, word.text[0]);
            next[i] = head[slot];
            head[slot] = (signed char)i;
        }
    }
};
inline bool IsChar(token_t token, char c) { return token.length == 1 && token.text[0] == c; }
// R_TokenNumber as a float, the plain decimals inline: the call returned its double through
// the x87 stack.
inline __attribute__((always_inline)) float Number(token_t token) {
    double value;
    if (PlainDecimal(token.text, token.text + token.length, &value)) return (float)value;
    return (float)R_TokenNumber(token);
}

// K_stricmpn's equality over the first n characters.
inline bool StartsWith(token_t token, const char *word, int n) {
    if (token.length < n) return false;
    for (int i = 0; i < n; i++) {
        int a = (signed char)token.text[i], b = (signed char)word[i];
        if (a != b && K_ToUpper(a) != K_ToUpper(b)) return false;
    }
    return true;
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

int ParseParenVector(const char **text, int count, float *out) {
    token_t token = NextArg(text);
    if (!IsChar(token, '(')) {
        ri.Printf(PRINT_WARNING, "WARNING: missing parenthesis in shader '%s'\n", shader.name);
        return 0;
    }
    for (int i = 0; i < count; i++) {
        token = NextArg(text);
        if (!token.length) {
            ri.Printf(PRINT_WARNING, "WARNING: missing vector element in shader '%s'\n", shader.name);
            return 0;
        }
        out[i] = Number(token);
    }
    token = NextArg(text);
    if (!IsChar(token, ')')) {
        ri.Printf(PRINT_WARNING, "WARNING: missing parenthesis in shader '%s'\n", shader.name);
        return 0;
    }
    return 1;
}

int NameToGenFunc(token_t name) {
    static const keyword_t names[] = {Keyword("sin"),      Keyword("square"),          Keyword("triangle"),
                                      Keyword("sawtooth"), Keyword("inversesawtooth"), Keyword("noise")};
    for (int i = 0; i < 6; i++)
        if (Is(name, names[i])) return i + 1;
    ri.Printf(PRINT_WARNING, "WARNING: invalid genfunc name '%s' in shader '%s'\n", Text(name).text, shader.name);
    return WF_SIN;
}

void ParseWaveSpec(const char **text, wave_spec_t *wave) {
    token_t token = NextArg(text);
    if (!token.length) {
        ri.Printf(PRINT_WARNING, "WARNING: missing waveform parm in shader '%s'\n", shader.name);
        return;
    }
    wave->func = NameToGenFunc(token);
    float *values[4] = {&wave->base, &wave->amplitude, &wave->phase, &wave->frequency};
    for (float *v : values) {
        token = NextArg(text);
        if (!token.length) {
            ri.Printf(PRINT_WARNING, "WARNING: missing waveform parm in shader '%s'\n", shader.name);
            return;
        }
        *v = Number(token);
    }
}

// ---------------------------------------------------------------- stage keywords

struct blend_name_t {
    keyword_t name;
    int bits;
};

int BlendBits(token_t name, const blend_name_t *table, int count, int fallback) {
    for (int i = 0; i < count; i++)
        if (Is(name, table[i].name)) return table[i].bits;
    ri.Printf(PRINT_WARNING, "WARNING: unknown blend mode '%s' in shader '%s', substituting GL_ONE\n",
              Text(name).text, shader.name);
    return fallback;
}

int NameToSrcBlend(token_t name) {
    static const blend_name_t table[] = {
        {Keyword("GL_ONE"), GLSTATE_SRCBLEND_ONE},
        {Keyword("GL_ZERO"), GLSTATE_SRCBLEND_ZERO},
        {Keyword("GL_DST_COLOR"), GLSTATE_SRCBLEND_DST_COLOR},
        {Keyword("GL_ONE_MINUS_DST_COLOR"), GLSTATE_SRCBLEND_ONE_MINUS_DST_COLOR},
        {Keyword("GL_SRC_ALPHA"), GLSTATE_SRCBLEND_SRC_ALPHA},
        {Keyword("GL_ONE_MINUS_SRC_ALPHA"), GLSTATE_SRCBLEND_ONE_MINUS_SRC_ALPHA},
        {Keyword("GL_DST_ALPHA"), GLSTATE_SRCBLEND_DST_ALPHA},
        {Keyword("GL_ONE_MINUS_DST_ALPHA"), GLSTATE_SRCBLEND_ONE_MINUS_DST_ALPHA},
        {Keyword("GL_SRC_ALPHA_SATURATE"), GLSTATE_SRCBLEND_ALPHA_SATURATE},
    };
    return BlendBits(name, table, (int)(sizeof(table) / sizeof(table[0])), GLSTATE_SRCBLEND_ONE);
}

int NameToDstBlend(token_t name) {
    static const blend_name_t table[] = {
        {Keyword("GL_ONE"), GLSTATE_DSTBLEND_ONE},
        {Keyword("GL_ZERO"), GLSTATE_DSTBLEND_ZERO},
        {Keyword("GL_SRC_ALPHA"), GLSTATE_DSTBLEND_SRC_ALPHA},
        {Keyword("GL_ONE_MINUS_SRC_ALPHA"), GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA},
        {Keyword("GL_DST_ALPHA"), GLSTATE_DSTBLEND_DST_ALPHA},
        {Keyword("GL_ONE_MINUS_DST_ALPHA"), GLSTATE_DSTBLEND_ONE_MINUS_DST_ALPHA},
        {Keyword("GL_SRC_COLOR"), GLSTATE_DSTBLEND_SRC_COLOR},
        {Keyword("GL_ONE_MINUS_SRC_COLOR"), GLSTATE_DSTBLEND_ONE_MINUS_SRC_COLOR},
    };
    return BlendBits(name, table, (int)(sizeof(table) / sizeof(table[0])), GLSTATE_DSTBLEND_ONE);
}

// A modifier from the words at the cursor, up to the end of their line. True when the end of
// the line was read (an empty word).
bool ParseTexModWords(const char **text, render_stage_t *stage) {
    stage_texture_set_t &bundle = stage->bundle[0];
    if (bundle.numTexMods == MAX_TEXCOORD_MODS)
        ri.Error(ERROR_DROP, "ERROR: too many tcMod stages in shader '%s'\n", shader.name);
    texcoord_mod_t *mod = &bundle.texMods[bundle.numTexMods++];
    R_ClearRecord(mod);

    bool ended = false;
    auto arg = [&]() __attribute__((always_inline)) {
        token_t token = NextArg(text);
        ended |= !token.length;
        return token;
    };
    token_t word = arg();

    auto values = [&](float *const *out, int count, const char *first, const char *later) __attribute__((always_inline)) {
        for (int i = 0; i < count; i++) {
            token_t token = arg();
            if (!token.length) {
                ri.Printf(PRINT_WARNING, i == 0 ? first : later, shader.name);
                return 0;
            }
            *out[i] = Number(token);
        }
        return 1;
    };

    if (Is(word, "turb")) {
        float *out[] = {&mod->wave.base, &mod->wave.amplitude, &mod->wave.phase, &mod->wave.frequency};
        if (values(out, 4, "WARNING: missing tcMod turb parms in shader '%s'\n",
                   "WARNING: missing tcMod turb in shader '%s'\n"))
            mod->type = 2;
    } else if (Is(word, "scale")) {
        float *out[] = {&mod->scale[0], &mod->scale[1]};
        const char *m = "WARNING: missing scale parms in shader '%s'\n";
        if (values(out, 2, m, m)) mod->type = 4;
    } else if (Is(word, "scroll")) {
        float *out[] = {&mod->scroll[0], &mod->scroll[1]};
        const char *m = "WARNING: missing scale scroll parms in shader '%s'\n";
        if (values(out, 2, m, m)) mod->type = 3;
    } else if (Is(word, "stretch")) {
        const char *m = "WARNING: missing stretch parms in shader '%s'\n";
        token_t token = arg();
        if (!token.length) {
            ri.Printf(PRINT_WARNING, m, shader.name);
            return ended;
        }
        mod->wave.func = NameToGenFunc(token);
        float *out[] = {&mod->wave.base, &mod->wave.amplitude, &mod->wave.phase, &mod->wave.frequency};
        if (values(out, 4, m, m)) mod->type = 5;
    } else if (Is(word, "transform")) {
        float *out[] = {&mod->matrix[0][0], &mod->matrix[0][1], &mod->matrix[1][0],
                        &mod->matrix[1][1], &mod->translate[0], &mod->translate[1]};
        const char *m = "WARNING: missing transform parms in shader '%s'\n";
        if (values(out, 6, m, m)) mod->type = 1;
    } else if (Is(word, "rotate")) {
        float *out[] = {&mod->rotateSpeed};
        const char *m = "WARNING: missing tcMod rotate parms in shader '%s'\n";
        if (values(out, 1, m, m)) mod->type = 6;
    } else if (Is(word, "entityTranslate")) {
        mod->type = 7;
    } else {
        ri.Printf(PRINT_WARNING, "WARNING: unknown tcMod '%s' in shader '%s'\n", Text(word).text, shader.name);
    }
    return ended;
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

// The keywords differ in their first letter or few more: one switch replaces a chain of
// comparisons that every line of every stage walked. Upper-case ASCII letters are the only
// characters that fold to the lower-case ones, so the switch loses no match.
stage_keyword_t StageKeyword(token_t t) {
    if (!t.length) return SK_UNKNOWN;
    switch (t.text[0] | 0x20) {
    case 'm': return Is(t, "map") ? SK_MAP : SK_UNKNOWN;
    case 'c': return Is(t, "clampmap") ? SK_CLAMPMAP : SK_UNKNOWN;
    case 'a':
        if (Is(t, "animMap")) return SK_ANIMMAP;
        if (Is(t, "alphaFunc")) return SK_ALPHAFUNC;
        if (Is(t, "alphaGen")) return SK_ALPHAGEN;
        return SK_UNKNOWN;
    case 'v': return Is(t, "videoMap") ? SK_VIDEOMAP : SK_UNKNOWN;
    case 'd':
        if (Is(t, "depthfunc")) return SK_DEPTHFUNC;
        if (Is(t, "detail")) return SK_DETAIL;
        if (Is(t, "depthwrite")) return SK_DEPTHWRITE;
        return SK_UNKNOWN;
    case 'b': return Is(t, "blendfunc") ? SK_BLENDFUNC : SK_UNKNOWN;
    case 'r': return Is(t, "rgbGen") ? SK_RGBGEN : SK_UNKNOWN;
    case 't':
        if (Is(t, "tcMod")) return SK_TCMOD;
        if (Is(t, "tcGen") || Is(t, "texgen")) return SK_TCGEN;
        return SK_UNKNOWN;
    default: return SK_UNKNOWN;
    }
}

int ParseStageBlock(render_stage_t *stage, const char **text) {
    int srcBlend = 0, dstBlend = 0, atestBits = 0, depthFuncBits = 0, depthMaskBits = GLSTATE_DEPTHMASK_TRUE;
    int depthWriteGiven = 0;
    char name[MAX_TOKEN_CHARS];

    stage->active = 1;
    for (;;) {
        token_t token = NextToken(text);
        if (!token.length) {
            ri.Printf(PRINT_WARNING, "WARNING: no matching '}' found\n");
            return 0;
        }
        if (IsChar(token, '}')) break;
        stage_keyword_t keyword = StageKeyword(token);

        if (keyword == SK_MAP || keyword == SK_CLAMPMAP) {
            int clamp = keyword == SK_CLAMPMAP;
            token = NextArg(text);
            if (!token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parameter for '%s' keyword in shader '%s'\n",
                          clamp ? "clampmap" : "map", shader.name);
                return 0;
            }
            // the built-in images by the token itself: only an image file's name is copied
            if (!clamp && Is(token, "$whiteimage")) {
                stage->bundle[0].images[0] = tr_images.whiteImage;
                continue;
            }
            if (!clamp && Is(token, "$lightmap")) {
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
                return 0;
            }
        } else if (keyword == SK_ANIMMAP) {
            token = NextArg(text);
            if (!token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'animMmap' keyword in shader '%s'\n",
                          shader.name);
                return 0;
            }
            stage->bundle[0].imageAnimationSpeed = Number(token);
            for (;;) {
                KeepToken(name, NextArg(text));
                if (!name[0]) break;
                int n = stage->bundle[0].numImageAnimations;
                if (n >= MAX_IMAGE_ANIMATIONS) continue;
                stage->bundle[0].images[n] = FindStageImage(name, GL_REPEAT);
                if (!stage->bundle[0].images[n]) {
                    ri.Printf(PRINT_WARNING, "WARNING: R_FindImageFile could not find '%s' in shader '%s'\n", name,
                              shader.name);
                    return 0;
                }
                stage->bundle[0].numImageAnimations++;
            }
        } else if (keyword == SK_VIDEOMAP) {
            KeepToken(name, NextArg(text));
            if (!name[0]) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'videoMmap' keyword in shader '%s'\n",
                          shader.name);
                return 0;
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
        } else if (keyword == SK_ALPHAFUNC) {
            token = NextArg(text);
            if (!token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'alphaFunc' keyword in shader '%s'\n",
                          shader.name);
                return 0;
            }
            if (Is(token, "GT0"))
                atestBits = GLSTATE_ATEST_GT_0;
            else if (Is(token, "LT128"))
                atestBits = GLSTATE_ATEST_LT_80;
            else if (Is(token, "GE128"))
                atestBits = GLSTATE_ATEST_GE_80;
            else
                ri.Printf(PRINT_WARNING, "WARNING: invalid alphaFunc name '%s' in shader '%s'\n", Text(token).text,
                          shader.name);
        } else if (keyword == SK_DEPTHFUNC) {
            token = NextArg(text);
            if (!token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'depthfunc' keyword in shader '%s'\n",
                          shader.name);
                return 0;
            }
            if (Is(token, "lequal"))
                depthFuncBits = 0;
            else if (Is(token, "equal"))
                depthFuncBits = GLSTATE_DEPTHFUNC_EQUAL;
            else
                ri.Printf(PRINT_WARNING, "WARNING: unknown depthfunc '%s' in shader '%s'\n", Text(token).text,
                          shader.name);
        } else if (keyword == SK_DETAIL) {
            stage->isDetail = 1;
        } else if (keyword == SK_BLENDFUNC) {
            token = NextArg(text);
            if (!token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parm for blendFunc in shader '%s'\n", shader.name);
                continue;
            }
            if (Is(token, "add")) {
                srcBlend = GLSTATE_SRCBLEND_ONE;
                dstBlend = GLSTATE_DSTBLEND_ONE;
            } else if (Is(token, "filter")) {
                srcBlend = GLSTATE_SRCBLEND_DST_COLOR;
                dstBlend = GLSTATE_DSTBLEND_ZERO;
            } else if (Is(token, "blend")) {
                srcBlend = GLSTATE_SRCBLEND_SRC_ALPHA;
                dstBlend = GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA;
            } else {
                srcBlend = NameToSrcBlend(token);
                token = NextArg(text);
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
        } else if (keyword == SK_RGBGEN) {
            token = NextArg(text);
            if (!token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parameters for rgbGen in shader '%s'\n", shader.name);
                continue;
            }
            if (Is(token, "wave")) {
                ParseWaveSpec(text, &stage->rgbWave);
                stage->rgbGen = CGEN_WAVEFORM;
            } else if (Is(token, "const")) {
                vec3_t color = {0, 0, 0};
                ParseParenVector(text, 3, color);
                for (int i = 0; i < 3; i++) stage->constantColor[i] = FloatToByte255(color[i]);
                stage->rgbGen = CGEN_CONST;
            } else if (Is(token, "identity")) {
                stage->rgbGen = CGEN_IDENTITY;
            } else if (Is(token, "identityLighting")) {
                stage->rgbGen = CGEN_IDENTITY_LIGHTING;
            } else if (Is(token, "entity")) {
                stage->rgbGen = CGEN_ENTITY;
            } else if (Is(token, "oneMinusEntity")) {
                stage->rgbGen = CGEN_ONE_MINUS_ENTITY;
            } else if (Is(token, "vertex")) {
                stage->rgbGen = CGEN_VERTEX;
                if (stage->alphaGen == AGEN_IDENTITY) stage->alphaGen = AGEN_VERTEX;
            } else if (Is(token, "exactVertex")) {
                stage->rgbGen = CGEN_EXACT_VERTEX;
            } else if (Is(token, "lightingDiffuse")) {
                stage->rgbGen = CGEN_LIGHTING_DIFFUSE;
            } else if (Is(token, "oneMinusVertex")) {
                stage->rgbGen = CGEN_ONE_MINUS_VERTEX;
            } else {
                ri.Printf(PRINT_WARNING, "WARNING: unknown rgbGen parameter '%s' in shader '%s'\n",
                          Text(token).text, shader.name);
            }
        } else if (keyword == SK_ALPHAGEN) {
            token = NextArg(text);
            if (!token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parameters for alphaGen in shader '%s'\n", shader.name);
                continue;
            }
            if (Is(token, "wave")) {
                ParseWaveSpec(text, &stage->alphaWave);
                stage->alphaGen = AGEN_WAVEFORM;
            } else if (Is(token, "const")) {
                token = NextArg(text);
                stage->constantColor[3] = FloatToByte255(Number(token));
                stage->alphaGen = AGEN_CONST;
            } else if (Is(token, "identity")) {
                stage->alphaGen = AGEN_IDENTITY;
            } else if (Is(token, "entity")) {
                stage->alphaGen = AGEN_ENTITY;
            } else if (Is(token, "oneMinusEntity")) {
                stage->alphaGen = AGEN_ONE_MINUS_ENTITY;
            } else if (Is(token, "vertex")) {
                stage->alphaGen = AGEN_VERTEX;
            } else if (Is(token, "lightingSpecular")) {
                stage->alphaGen = AGEN_LIGHTING_SPECULAR;
            } else if (Is(token, "oneMinusVertex")) {
                stage->alphaGen = AGEN_ONE_MINUS_VERTEX;
            } else if (Is(token, "portal")) {
                stage->alphaGen = AGEN_PORTAL;
                token = NextArg(text);
                if (!token.length) {
                    shader.portalRange = 256;
                    ri.Printf(
                        PRINT_WARNING,
                        "WARNING: missing range parameter for alphaGen portal in shader '%s', defaulting to 256\n",
                        shader.name);
                } else {
                    shader.portalRange = Number(token);
                }
            } else {
                ri.Printf(PRINT_WARNING, "WARNING: unknown alphaGen parameter '%s' in shader '%s'\n",
                          Text(token).text, shader.name);
            }
        } else if (keyword == SK_TCGEN) {
            token = NextArg(text);
            if (!token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing texgen parm in shader '%s'\n", shader.name);
                continue;
            }
            if (Is(token, "environment")) {
                stage->bundle[0].tcGen = TCGEN_ENVIRONMENT;
            } else if (Is(token, "lightmap")) {
                stage->bundle[0].tcGen = TCGEN_LIGHTMAP;
            } else if (Is(token, "texture") || Is(token, "base")) {
                stage->bundle[0].tcGen = TCGEN_TEXTURE;
            } else if (Is(token, "vector")) {
                ParseParenVector(text, 3, stage->bundle[0].tcGenVectors[0]);
                ParseParenVector(text, 3, stage->bundle[0].tcGenVectors[1]);
                stage->bundle[0].tcGen = TCGEN_VECTOR;
            } else {
                ri.Printf(PRINT_WARNING, "WARNING: unknown texgen parm in shader '%s'\n", shader.name);
            }
        } else if (keyword == SK_TCMOD) {
            if (PlainRestOfLine(*text)) {
                // the words where they stand, then the rest of the line as the copy takes it
                if (!ParseTexModWords(text, stage))
                    while (NextArg(text).length) {
                    }
                continue;
            }
            // the rest of the line, each token and a blank, cut to fit
            char line[MAX_STRING_CHARS];
            int length = 0;
            for (;;) {
                token = NextArg(text);
                if (!token.length) break;
                length = AppendCut(line, (int)sizeof(line), length, token);
                length = AppendCut(line, (int)sizeof(line), length, " ");
            }
            line[length] = 0;
            const char *words = line;
            ParseTexModWords(&words, stage);
        } else if (keyword == SK_DEPTHWRITE) {
            depthMaskBits = GLSTATE_DEPTHMASK_TRUE;
            depthWriteGiven = 1;
        } else {
            ri.Printf(PRINT_WARNING, "WARNING: unknown parameter '%s' in shader '%s'\n", Text(token).text,
                      shader.name);
            return 0;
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
    return 1;
}

// ---------------------------------------------------------------- shader keywords

void ParseDeformLine(const char **text) {
    token_t token = NextArg(text);
    if (!token.length) {
        ri.Printf(PRINT_WARNING, "WARNING: missing deform parm in shader '%s'\n", shader.name);
        return;
    }
    if (shader.numDeforms == MAX_SHADER_DEFORMS) {
        ri.Printf(PRINT_WARNING, "WARNING: MAX_SHADER_DEFORMS in '%s'\n", shader.name);
        return;
    }
    vertex_deform_t *ds = &shader.deforms[shader.numDeforms++];
    memset(ds, 0, sizeof(*ds));
    token_t type = token;

    auto missing = [&](const char *message) { ri.Printf(PRINT_WARNING, message, shader.name); };
    auto arg = [&](float *out, const char *message) {
        token_t t = NextArg(text);
        if (!t.length) {
            missing(message);
            return 0;
        }
        *out = Number(t);
        return 1;
    };
    const char *parmMessage = "WARNING: missing deformVertexes parm in shader '%s'\n";

    if (Is(type, "projectionShadow")) {
        ds->deformation = 5;
    } else if (Is(type, "autosprite")) {
        ds->deformation = 6;
    } else if (Is(type, "autosprite2")) {
        ds->deformation = 7;
    } else if (StartsWith(type, "text", 4)) {
        int n = type.length > 4 ? type.text[4] - '0' : -'0';
        ds->deformation = 8 + (n >= 0 && n <= 7 ? n : 0);
    } else if (Is(type, "bulge")) {
        const char *m = "WARNING: missing deformVertexes bulge parm in shader '%s'\n";
        if (arg(&ds->bulgeWidth, m) && arg(&ds->bulgeHeight, m) && arg(&ds->bulgeSpeed, m)) ds->deformation = 3;
    } else if (Is(type, "wave")) {
        float div;
        if (!arg(&div, parmMessage)) return;
        if (div == 0) {
            ri.Printf(PRINT_WARNING, "WARNING: illegal div value of 0 in deformVertexes command for shader '%s'\n",
                      shader.name);
            ds->deformationSpread = 100.0f;
        } else {
            ds->deformationSpread = 1.0f / div;
        }
        ParseWaveSpec(text, &ds->deformationWave);
        ds->deformation = 1;
    } else if (Is(type, "normal")) {
        if (arg(&ds->deformationWave.amplitude, parmMessage) && arg(&ds->deformationWave.frequency, parmMessage))
            ds->deformation = 2;
    } else if (Is(type, "move")) {
        for (int i = 0; i < 3; i++)
            if (!arg(&ds->moveVector[i], parmMessage)) return;
        ParseWaveSpec(text, &ds->deformationWave);
        ds->deformation = 4;
    } else {
        ri.Printf(PRINT_WARNING, "WARNING: unknown deformVertexes subtype '%s' found in shader '%s'\n",
                  Text(type).text, shader.name);
    }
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

void ParseSkyLine(const char **text) {
    const char *missing = "WARNING: 'skyParms' missing parameter in shader '%s'\n";
    char name[MAX_TOKEN_CHARS];
    KeepToken(name, NextArg(text));
    if (!name[0]) {
        ri.Printf(PRINT_WARNING, missing, shader.name);
        return;
    }
    if (strcmp(name, "-")) ParseSkyBox(name, shader.outerbox, GL_CLAMP);

    token_t token = NextArg(text);
    if (!token.length) {
        ri.Printf(PRINT_WARNING, missing, shader.name);
        return;
    }
    shader.cloudHeight = Number(token);
    if (!shader.cloudHeight) shader.cloudHeight = 512;
    R_BuildSkyTexCoords(shader.cloudHeight);

    KeepToken(name, NextArg(text));
    if (!name[0]) {
        ri.Printf(PRINT_WARNING, missing, shader.name);
        return;
    }
    if (strcmp(name, "-")) ParseSkyBox(name, shader.innerbox, GL_REPEAT);
    shader.isSky = 1;
}

void ParseSortValue(const char **text) {
    token_t token = NextArg(text);
    if (!token.length) {
        ri.Printf(PRINT_WARNING, "WARNING: missing sort parameter in shader '%s'\n", shader.name);
        return;
    }
    static const struct {
        keyword_t name;
        float sort;
    } names[] = {
        {Keyword("portal"), SS_PORTAL},   {Keyword("sky"), SS_ENVIRONMENT},        {Keyword("opaque"), SS_OPAQUE},
        {Keyword("decal"), SS_DECAL},     {Keyword("seeThrough"), SS_SEE_THROUGH}, {Keyword("banner"), SS_BANNER},
        {Keyword("additive"), SS_BLEND1}, {Keyword("nearest"), SS_NEAREST},        {Keyword("underwater"), SS_UNDERWATER},
    };
    for (const auto &n : names)
        if (Is(token, n.name)) {
            shader.sort = n.sort;
            return;
        }
    shader.sort = Number(token);
}

void ParseSurfaceFlag(const char **text) {
    static const struct {
        keyword_t name;
        int surfaceFlags;
        unsigned contents;
    } table[] = {
        {Keyword("water"), 0, 0x20},
        {Keyword("slime"), 0, 0x10},
        {Keyword("lava"), 0, 0x8},
        {Keyword("playerclip"), 0, 0x10000},
        {Keyword("monsterclip"), 0, 0x20000},
        {Keyword("nodrop"), 0, 0x80000000u},
        {Keyword("nonsolid"), 0x4000, 0},
        {Keyword("origin"), 0, 0x1000000},
        {Keyword("trans"), 0, 0x20000000},
        {Keyword("detail"), 0, 0x8000000},
        {Keyword("structural"), 0, 0x10000000},
        {Keyword("areaportal"), 0, 0x8000},
        {Keyword("clusterportal"), 0, 0x100000},
        {Keyword("donotenter"), 0, 0x200000},
        {Keyword("fog"), 0, 0x40},
        {Keyword("sky"), 0x4, 0},
        {Keyword("lightfilter"), 0x8000, 0},
        {Keyword("alphashadow"), 0x10000, 0},
        {Keyword("hint"), 0x100, 0},
        {Keyword("slick"), 0x2, 0},
        {Keyword("noimpact"), 0x10, 0},
        {Keyword("nomarks"), 0x20, 0},
        {Keyword("ladder"), 0x8, 0},
        {Keyword("nodamage"), 0x1, 0},
        {Keyword("metalsteps"), 0x1000, 0},
        {Keyword("flesh"), 0x40, 0},
        {Keyword("nosteps"), 0x2000, 0},
        {Keyword("nodraw"), 0x80, 0},
        {Keyword("pointlight"), 0x800, 0},
        {Keyword("nolightmap"), 0x400, 0},
        {Keyword("nodlight"), 0x20000, 0},
        {Keyword("dust"), 0x40000, 0},
    };
    constexpr int count = (int)(sizeof(table) / sizeof(table[0]));
    // The names are told apart by their length and first letter, nearly all of them alone:
    // the table's chains by those, where the walk of the whole table was a branch a name.
    static const KeywordSlots<count> slots([](int i) { return table[i].name; });
    token_t token = NextArg(text);
    if (!token.length) return;
    for (int i = slots.head[KeywordSlot(token.length, token.text[0])]; i >= 0; i = slots.next[i])
        if (Is(token, table[i].name)) {
            shader.surfaceFlags |= table[i].surfaceFlags;
            shader.contentFlags |= (int)table[i].contents;
            return;
        }
}

void ParseSun(const char **text) {
    float v[6] = {0, 0, 0, 0, 0, 0};
    for (float &f : v) f = Number(NextArg(text));
    VectorSet(tr_sunLight, v[0], v[1], v[2]);
    VectorNormalize(tr_sunLight);
    VectorScale(tr_sunLight, v[3], tr_sunLight);
    float a = v[4] / 180 * K_PI_F, e = v[5] / 180 * K_PI_F;
    VectorSet(tr_sunDirection, cosf(a) * cosf(e), sinf(a) * cosf(e), sinf(e));
}

// ---------------------------------------------------------------- finishing

int CollapseMultitexture(void) {
    static const struct {
        unsigned a, b;
        int mode;
        unsigned merged;
    } table[] = {
        {0, 0x31, GL_MODULATE, 0},
        {0, 0x13, GL_MODULATE, 0},
        {0x13, 0x13, GL_MODULATE, 0x13},
        {0x31, 0x13, GL_MODULATE, 0x13},
        {0x13, 0x31, GL_MODULATE, 0x13},
        {0x31, 0x31, GL_MODULATE, 0x13},
        {0, 0x22, GL_ADD, 0},
        {0x22, 0x22, GL_ADD, 0x22},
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
    int row = -1;
    for (int i = 0; i < 8; i++)
        if (table[i].a == abits && table[i].b == bbits) row = i;
    if (row < 0) return 0;
    if (table[row].mode == GL_ADD && !glConfig.hasTexEnvAdd) return 0;
    if (stages[0].rgbGen != stages[1].rgbGen || stages[0].alphaGen != stages[1].alphaGen) return 0;
    if (table[row].mode == GL_ADD && stages[0].rgbGen != CGEN_IDENTITY) return 0;
    if (stages[0].rgbGen == CGEN_WAVEFORM && memcmp(&stages[0].rgbWave, &stages[1].rgbWave, sizeof(wave_spec_t)))
        return 0;
    if (stages[0].alphaGen == AGEN_WAVEFORM && memcmp(&stages[0].alphaWave, &stages[1].alphaWave, sizeof(wave_spec_t)))
        return 0;

    if (stages[0].bundle[0].isLightmap) {
        stage_texture_set_t lightmap = stages[0].bundle[0];
        stages[0].bundle[0] = stages[1].bundle[0];
        stages[0].bundle[1] = lightmap;
    } else {
        stages[0].bundle[1] = stages[1].bundle[0];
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
    BK_KER,   // any word beginning so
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

// As the stage keywords, by the first letter.
body_keyword_t BodyKeyword(token_t t) {
    if (!t.length) return BK_UNKNOWN;
    switch (t.text[0] | 0x20) {
    case 'k': return StartsWith(t, "ker", 3) ? BK_KER : BK_UNKNOWN;
    case 'v':
        if (Is(t, "vzmap_sun")) return BK_VZMAP_SUN;
        return StartsWith(t, "vzmap", 5) ? BK_VZMAP : BK_UNKNOWN;
    case 'd': return Is(t, "deformVertexes") ? BK_DEFORMVERTEXES : BK_UNKNOWN;
    case 't': return Is(t, "tesssize") ? BK_TESSSIZE : BK_UNKNOWN;
    case 'c':
        if (Is(t, "clampTime")) return BK_CLAMPTIME;
        return Is(t, "cull") ? BK_CULL : BK_UNKNOWN;
    case 's':
        if (Is(t, "surfaceParm")) return BK_SURFACEPARM;
        if (Is(t, "skyparms")) return BK_SKYPARMS;
        return Is(t, "sort") ? BK_SORT : BK_UNKNOWN;
    case 'n':
        if (Is(t, "nomipmaps")) return BK_NOMIPMAPS;
        return Is(t, "nopicmip") ? BK_NOPICMIP : BK_UNKNOWN;
    case 'p':
        if (Is(t, "polygonOffset")) return BK_POLYGONOFFSET;
        return Is(t, "portal") ? BK_PORTAL : BK_UNKNOWN;
    case 'e': return Is(t, "entityMergable") ? BK_ENTITYMERGABLE : BK_UNKNOWN;
    case 'f': return Is(t, "fogParms") ? BK_FOGPARMS : BK_UNKNOWN;
    case 'l': return Is(t, "light") ? BK_LIGHT : BK_UNKNOWN;
    default: return BK_UNKNOWN;
    }
}

}   // namespace

namespace {
int s_stagesBegun;
}

int R_StagesBegun(void) { return s_stagesBegun; }

int R_ParseShaderBody(const char **text) {
    s_stagesBegun = 0;
    token_t token = NextToken(text);
    if (!IsChar(token, '{')) {
        ri.Printf(PRINT_WARNING, "WARNING: expecting '{', found '%s' instead in shader '%s'\n", Text(token).text,
                  shader.name);
        return 0;
    }
    int s = 0;
    for (;;) {
        token = NextToken(text);
        if (!token.length) {
            ri.Printf(PRINT_WARNING, "WARNING: no concluding '}' in shader %s\n", shader.name);
            return 0;
        }
        if (IsChar(token, '}')) break;
        if (IsChar(token, '{')) {
            // Nothing may go past the eighth stage: a ninth block fails the shader.
            if (s >= MAX_SHADER_STAGES) {
                ri.Printf(PRINT_WARNING, "WARNING: too many stages in shader %s\n", shader.name);
                return 0;
            }
            s_stagesBegun = s + 1;
            if (!ParseStageBlock(&stages[s], text)) return 0;
            stages[s].active = 1;
            s++;
            continue;
        }
        token_t keyword = token;
        body_keyword_t k = BodyKeyword(keyword);
        if (k == BK_KER || k == BK_TESSSIZE || k == BK_VZMAP) {
            R_SkipRestOfLine(text);
        } else if (k == BK_VZMAP_SUN) {
            ParseSun(text);
        } else if (k == BK_DEFORMVERTEXES) {
            ParseDeformLine(text);
        } else if (k == BK_CLAMPTIME) {
            token = NextArg(text);
            if (token.length) shader.clampTime = Number(token);
        } else if (k == BK_SURFACEPARM) {
            ParseSurfaceFlag(text);
        } else if (k == BK_NOMIPMAPS) {
            shader.noMipMaps = 1;
            shader.noPicMip = 1;
        } else if (k == BK_NOPICMIP) {
            shader.noPicMip = 1;
        } else if (k == BK_POLYGONOFFSET) {
            shader.polygonOffset = 1;
        } else if (k == BK_ENTITYMERGABLE) {
            shader.entityMergable = 1;
        } else if (k == BK_FOGPARMS) {
            if (!ParseParenVector(text, 3, shader.fogColor)) return 0;
            token = NextArg(text);
            if (!token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing parm for 'fogParms' keyword in shader '%s'\n", shader.name);
                continue;
            }
            shader.fogDepthForOpaque = Number(token);
            R_SkipRestOfLine(text);
        } else if (k == BK_PORTAL) {
            shader.sort = SS_PORTAL;
        } else if (k == BK_SKYPARMS) {
            ParseSkyLine(text);
        } else if (k == BK_LIGHT) {
            NextArg(text);
        } else if (k == BK_CULL) {
            token = NextArg(text);
            if (!token.length) {
                ri.Printf(PRINT_WARNING, "WARNING: missing cull parms in shader '%s'\n", shader.name);
            } else if (Is(token, "none") || Is(token, "twosided") || Is(token, "disable")) {
                shader.cullType = CT_TWO_SIDED;
            } else if (Is(token, "back") || Is(token, "backside") || Is(token, "backsided")) {
                shader.cullType = CT_BACK_SIDED;
            } else {
                ri.Printf(PRINT_WARNING, "WARNING: invalid cull parm '%s' in shader '%s'\n", Text(token).text,
                          shader.name);
            }
        } else if (k == BK_SORT) {
            ParseSortValue(text);
        } else {
            ri.Printf(PRINT_WARNING, "WARNING: unknown general shader parameter '%s' in '%s'\n", Text(keyword).text,
                      shader.name);
            return 0;
        }
    }
    if (s == 0 && !shader.isSky && !(shader.contentFlags & 0x40)) return 0;
    shader.explicitlyDefined = 1;
    return 1;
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
