// What the shading half of the renderer (shader registry and scripts, the calculations of
// the stages, the batch and its stage iterators, sky, flares, shadows, skins, fonts and the
// tesselation of every surface kind) offers the scene half and the back end.
//
// Contract with the scene half (world, models, scene, view):
// - Every drawable surface record starts with its surface_kind_t; the back end hands the
//   record to rb_surfaceTable[kind], which appends it to `tess`. The record layouts of the
//   kinds this half tesselates are below; their builders must fill them exactly so.
// - A draw surface's sort key is (sortedIndex << 17) | (entityNum << 7) | (fogNum << 2) |
//   dlightBits; R_SortedShader turns the 14-bit field back into a shader. Creating a shader
//   may move sorted indexes: keys already queued in the current command list are corrected.
// - The world loader publishes its lightmaps and fogs in tr_worldLightmaps and
//   tr_worldFogs (R_InitShaderSystem clears them at each registration); shader creation
//   reads the lightmap count and the fog pass reads the fogs.
// - Registration starts call R_FlaresReset; RB_TessSkeletal, R_ModelToClip and
//   R_ClipToWindow are the scene half's.
// - Back-end code reports through R_Printf and R_Error (they hand the work to the main
//   thread when the back-end thread runs).
#pragma once

#ifndef BROMAK_INSIDE_RENDERER
#error "renderer/shader_local.h is private to renderer/"
#endif

#include "renderer/renderer_local.h"

#include <emmintrin.h>
#include <stdint.h>

// ---------------------------------------------------------------- surface records

// A vertex of the world map file (44 bytes), also the vertices of grids and soups.
struct draw_vertex_t {
    vec3_t xyz;
    float st[2];
    float lightmap[2];
    vec3_t normal;
    byte color[4];
};
static_assert(sizeof(draw_vertex_t) == 44, "draw_vertex_t is 44 bytes");
static_assert(offsetof(draw_vertex_t, normal) == 28 && offsetof(draw_vertex_t, color) == 40, "draw_vertex_t layout");

// SK_PLANAR: points of 8 floats (xyz, st, lightmap st, colour bytes as the eighth word),
// then numIndices ints at ofsIndices bytes from the start of the record.
struct srf_face_t {
    surface_kind_t surfaceKind;
    render_plane_t plane;
    int dlightBits[2];
    int numPoints;
    int numIndices;
    int ofsIndices;
    float points[1][8];   // numPoints of them
};

// SK_PATCH: a curved-surface grid; vertex of row r and column c at r * width + c.
struct srf_grid_t {
    surface_kind_t surfaceKind;
    int dlightBits[2];
    vec3_t meshBounds[2];
    vec3_t localOrigin;
    float meshRadius;
    vec3_t lodOrigin;
    float lodRadius;
    int lodFixed;
    int lodStitched;
    int width, height;   // at most 65 each
    float *widthLodError;
    float *heightLodError;
    draw_vertex_t verts[1];   // width * height of them
};

// SK_TRISOUP
struct srf_trisoup_t {
    surface_kind_t surfaceKind;
    int dlightBits[2];
    vec3_t bounds[2];
    vec3_t localOrigin;
    float radius;
    int numIndexes;
    int *indexes;
    int numVerts;
    draw_vertex_t *verts;
};

// SK_FLAREPOINT
struct srf_flare_t {
    surface_kind_t surfaceKind;
    vec3_t origin;
    vec3_t normal;
    vec3_t color;
};

// SK_GLLIST
struct srf_display_list_t {
    surface_kind_t surfaceKind;
    int listNum;
};

// SK_MESH: an MD3 surface header in the model's file image (little-endian, 108 bytes),
// its ident replaced by the kind; offsets are from the start of this header.
struct md3_surface_t {
    int ident;
    char name[MAX_KPATH];
    int flags;
    int numFrames;
    int numShaders;
    int numVerts;
    int numTriangles;
    int ofsTriangles;
    int ofsShaders;
    int ofsSt;
    int ofsXyzNormals;
    int ofsEnd;
};
static_assert(sizeof(md3_surface_t) == 108, "md3_surface_t is 108 bytes");
static_assert(offsetof(md3_surface_t, numVerts) == 80 && offsetof(md3_surface_t, ofsXyzNormals) == 100,
              "md3_surface_t layout");

struct md3_xyz_normal_t {
    short xyz[3];            // 1/64 units
    unsigned short normal;   // low byte latitude, high byte longitude
};
static_assert(sizeof(md3_xyz_normal_t) == 8, "md3_xyz_normal_t is 8 bytes");

// ---------------------------------------------------------------- world data the shading reads

struct render_fog_t {
    int originalBrushNumber;
    vec3_t bounds[2];
    byte colorRGBA[4];   // packed colour of the fog
    float tcScale;       // 1 / (depth for opaque x 8)
    vec3_t parmsColor;
    float depthForOpaque;
    int hasSurface;
    float surface[4];   // the visible side's plane: normal, distance
};

extern render_fog_t *tr_worldFogs;   // fog 0 is "none"
extern int tr_numWorldFogs;
extern render_image_t **tr_worldLightmaps;
extern int tr_numWorldLightmaps;

// ---------------------------------------------------------------- shader registry

render_shader_t *R_SortedShader(int sortedIndex);
render_shader_t *R_LookupShaderByName(const char *name);
int R_RegisterLightmappedShader(const char *name, int lightmapIndex);
int R_CreateShaderFromImage(const char *name, int lightmapIndex, render_image_t *image);
int R_ShaderNameHash(const char *name, int size);
// K_stricmp's equality, inline: lookups and keyword dispatch run it for every name and token.
inline bool R_SameName(const char *a, const char *b) {
    for (;; a++, b++) {
        int x = (signed char)*a, y = (signed char)*b;
        // Letters that differ only in case differ only in bit 5: anything else differing
        // is a mismatch without the case folding (keyword chains mostly stop here).
        if (x != y && ((x | 0x20) != (y | 0x20) || K_ToUpper(x) != K_ToUpper(y))) return false;
        if (!x) return true;
    }
}
// Records of the shader under construction cleared and copied 16 bytes a step, fully
// unrolled: for these sizes the compiler picks string instructions (or calls) whose start-up
// cost more than the work, and every shader made clears and copies several.
template <size_t N>
inline __attribute__((always_inline)) void R_ClearRecord(void *to) {
    static_assert(N >= 16, "a record of at least 16 bytes");
    char *p = (char *)to;
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 64
    for (size_t i = 0; i + 16 <= N; i += 16) _mm_storeu_si128((__m128i *)(p + i), zero);
    if (N % 16) _mm_storeu_si128((__m128i *)(p + N - 16), zero);
}
// The records may overlap only with the copy at least 16 bytes below the original.
template <size_t N>
inline __attribute__((always_inline)) void R_CopyRecord(void *to, const void *from) {
    static_assert(N >= 16, "a record of at least 16 bytes");
    char *d = (char *)to;
    const char *s = (const char *)from;
#pragma GCC unroll 64
    for (size_t i = 0; i + 16 <= N; i += 16) _mm_storeu_si128((__m128i *)(d + i), _mm_loadu_si128((const __m128i *)(s + i)));
    if (N % 16) _mm_storeu_si128((__m128i *)(d + N - 16), _mm_loadu_si128((const __m128i *)(s + N - 16)));
}
template <typename T>
inline __attribute__((always_inline)) void R_ClearRecord(T *to) {
    R_ClearRecord<sizeof(T)>((void *)to);
}
template <typename T>
inline __attribute__((always_inline)) void R_CopyRecord(T *to, const T *from) {
    R_CopyRecord<sizeof(T)>((void *)to, (const void *)from);
}
// A token of a script read where it stands: the parse reads every byte of the script text,
// and the copy Com_ParseToken makes of each token was a large part of it.
struct script_token_t {
    const char *text;   // not terminated
    int length;         // 0: no token (the end, a line break where none may be passed, a dropped word)
};
// The end of a word: the first byte from p on whose signed value is at most a blank, the
// terminator among them. Words are found 16 bytes at a time, so the parse takes no branch
// per character; a load never leaves p's page, and the bytes it reads past the terminator
// are never used, which the address checker cannot know (it is told to leave them).
inline __attribute__((no_sanitize_address)) const char *R_WordEnd(const char *p) {
    const __m128i stop = _mm_set1_epi8(' ' + 1);
    for (;;) {
        if (((uintptr_t)p & 4095) <= 4096 - 16) {
            unsigned mask =
                (unsigned)_mm_movemask_epi8(_mm_cmplt_epi8(_mm_loadu_si128((const __m128i *)p), stop));
            if (mask) return p + __builtin_ctz(mask);
            p += 16;
            continue;
        }
        // the last bytes of a page one by one, up to the next page
        do {
            if ((signed char)*p <= ' ') return p;
            p++;
        } while ((uintptr_t)p & 4095);
    }
}
// The length of the line from p to its line feed or the terminator when it holds no quote or
// slash and is shorter than limit; -1 otherwise. Read as R_WordEnd reads.
inline __attribute__((no_sanitize_address)) int R_PlainLineLength(const char *p, int limit) {
    const __m128i feed = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('/');
    const __m128i zero = _mm_setzero_si128();
    for (int n = 0; n < limit;) {
        if (((uintptr_t)p & 4095) <= 4096 - 16) {
            __m128i v = _mm_loadu_si128((const __m128i *)p);
            unsigned ends = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, feed), _mm_cmpeq_epi8(v, zero)));
            unsigned marks = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)));
            if (ends) {
                unsigned before = (ends & -ends) - 1;   // the bytes before the line's end
                n += __builtin_ctz(ends);
                return (marks & before) || n >= limit ? -1 : n;
            }
            if (marks) return -1;
            p += 16;
            n += 16;
            continue;
        }
        do {
            if (*p == '\n' || !*p) return n < limit ? n : -1;
            if (*p == '"' || *p == '/') return -1;
            p++;
            n++;
        } while ((uintptr_t)p & 4095);
    }
    return -1;
}
// The first line feed or terminator from p on, read as R_WordEnd reads.
inline __attribute__((no_sanitize_address)) const char *R_LineEnd(const char *p) {
    const __m128i feed = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    for (;;) {
        if (((uintptr_t)p & 4095) <= 4096 - 16) {
            __m128i v = _mm_loadu_si128((const __m128i *)p);
            unsigned ends = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, feed), _mm_cmpeq_epi8(v, zero)));
            if (ends) return p + __builtin_ctz(ends);
            p += 16;
            continue;
        }
        do {
            if (*p == '\n' || !*p) return p;
            p++;
        } while ((uintptr_t)p & 4095);
    }
}
// Com_SkipRestOfLine: the cursor past the line's feed, counted, or at the terminator.
inline void R_SkipRestOfLine(const char **cursor) {
    const char *p = *cursor;
    if (!p) return;
    p = R_LineEnd(p);
    if (*p) {
        com_parseLine++;
        p++;
    }
    *cursor = p;
}
// Com_ParseToken's token and cursor, in place: the same blanks, comments and quoted strings,
// quoted text cut at MAX_TOKEN_CHARS - 1 characters and longer words dropped.
inline __attribute__((always_inline)) script_token_t R_ScriptToken(const char **cursor, int allowLineBreaks) {
    script_token_t token = {"", 0};
    const char *data = *cursor;
    if (!data) return token;
    bool sawLineBreak = false;
    for (;;) {
        while ((signed char)*data <= ' ' && *data) {
            if (*data == '\n') sawLineBreak = true;
            data++;
        }
        if (!*data) {
            *cursor = nullptr;
            return token;
        }
        if (sawLineBreak && !allowLineBreaks) {
            *cursor = data;
            return token;
        }
        if (data[0] != '/') break;
        if (data[1] == '/') {
            data += 2;
            while (*data && *data != '\n') data++;
        } else if (data[1] == '*') {
            data += 2;
            while (*data && !(data[0] == '*' && data[1] == '/')) data++;
            if (*data) data += 2;
        } else {
            break;
        }
    }
    const char *start = data;
    if (*data == '"') {
        start = ++data;
        while (*data && *data != '"') data++;
        int length = (int)(data - start);
        if (*data == '"') data++;
        token.text = start;
        token.length = length < MAX_TOKEN_CHARS - 1 ? length : MAX_TOKEN_CHARS - 1;
        *cursor = data;
        return token;
    }
    data = R_WordEnd(data);
    int length = (int)(data - start);
    if (length < MAX_TOKEN_CHARS) {
        token.text = start;
        token.length = length;
    }
    *cursor = data;
    return token;
}
// R_SameName of a token and a terminated word.
inline bool R_SameToken(script_token_t token, const char *word) {
    const char *a = token.text;
    for (int i = 0; i < token.length; i++) {
        int x = (signed char)a[i], y = (signed char)word[i];
        if (x != y && ((x | 0x20) != (y | 0x20) || K_ToUpper(x) != K_ToUpper(y))) return false;
    }
    return word[token.length] == 0;
}
// K_stricmpn's equality of n bytes, 16 at a time: each load stays inside its first byte's
// page, and the bytes past n it takes are never used (the address checker is told to leave
// them).
inline __attribute__((no_sanitize_address)) bool R_SameFoldedBytes(const char *a, const char *b, int n) {
    const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i lowerA = _mm_set1_epi8('a' - 1), lowerZ = _mm_set1_epi8('z' + 1), caseBit = _mm_set1_epi8(0x20);
    auto load = [](const char *p, int count) {
        if (((uintptr_t)p & 4095) <= 4096 - 16) return _mm_loadu_si128((const __m128i *)p);
        alignas(16) char near[16] = {};
        for (int i = 0; i < count; i++) near[i] = p[i];
        return _mm_load_si128((const __m128i *)near);
    };
    auto upper = [&](__m128i v) {   // K_ToUpper
        __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, lowerA), _mm_cmplt_epi8(v, lowerZ));
        return _mm_xor_si128(v, _mm_and_si128(lower, caseBit));
    };
    for (int at = 0; at < n; at += 16) {
        int count = n - at < 16 ? n - at : 16;
        __m128i x = upper(load(a + at, count)), y = upper(load(b + at, count));
        unsigned differ = ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(x, y));
        if (differ & (unsigned)_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_set1_epi8((char)count), iota))) return false;
    }
    return true;
}
// atof of a token
double R_TokenNumber(script_token_t token);

const char *R_FindShaderText(const char *name);
void R_SkipScriptSection(const char **cursor);   // Com_SkipBracedSection without the copies
// The same, in a text whose terminator is at end.
void R_SkipScriptSectionWithin(const char **cursor, const char *end);
int R_NumShaders(void);
extern render_shader_t *tr_shadowShader, *tr_projectionShadowShader, *tr_flareShader, *tr_sunShader;
extern vec3_t tr_sunLight, tr_sunDirection;

// the parser and finishing
int R_ParseShaderBody(const char **text);
// The stage blocks the last R_ParseShaderBody began: the stages it may have written.
int R_StagesBegun(void);
// atof of a script's number token
double R_ScriptNumber(const char *text);
render_shader_t *R_CompleteShader(void);
render_shader_t *GeneratePermanentShader(void);
extern render_shader_t shaderUnderConstruction;
extern render_stage_t stagesUnderConstruction[MAX_SHADER_STAGES];
// The stages the shader under construction may have written: those past them are clear but
// for bundle 0's modifier array, stage i's own.
extern int tr_stagesWritten;
// Starts a shader under construction of the name: what the last one wrote is cleared, and
// its name's digest kept for the new shader's chain.
void ClearShaderUnderConstruction(const char *name, int lightmapIndex);

// ---------------------------------------------------------------- calculations

float R_NoiseSample4(float x, float y, float z, float t);
float *TableForFunc(int func);
float RB_WaveValue(const wave_spec_t *wave);
float RB_WaveValueClamped(const wave_spec_t *wave);
int RB_RoundFloat(float f);
void RB_ApplyDeforms(void);
void RB_StageColors(const render_stage_t *stage);
void RB_StageTexCoords(const render_stage_t *stage);
void RB_LightingDiffuseColors(byte (*colors)[4]);
void RB_FogCoordinates(float (*st)[2]);

// ---------------------------------------------------------------- the pipeline

void RB_StageIteratorGeneric(void);
void RB_StageIteratorVertexLitTexturedUnfogged(void);
void RB_StageIteratorLightmappedMultitexture(void);
void RB_SkyIterator(void);
void R_SubmitIndexes(int numIndexes, const unsigned *indexes);
void R_BindStageImage(const stage_texture_set_t *bundle);
void RB_DlightTexturePass(void);
void RB_FogOverlayPass(void);
extern int rb_stripBegins, rb_stripVertexes;   // strip builder counters

// sky
void R_BuildSkyTexCoords(float cloudHeight);
void RB_SunQuad(void);

// flares
void R_FlaresReset(void);
void RB_FlareAdd(const void *source, int fogNum, const vec3_t point, const vec3_t color, const vec3_t normal);
void RB_FlaresForDlights(void);
void RB_FlaresDrawAll(void);

// shadows
void RB_ShadowVolumeFromBatch(void);
void RB_ShadowDarken(void);
void RB_FlattenOntoShadowPlane(void);

// ---------------------------------------------------------------- tesselation

void RB_PushQuadTex(const vec3_t origin, const vec3_t left, const vec3_t up, const byte color[4], float s1, float t1,
                    float s2, float t2);
void RB_PushQuad(const vec3_t origin, const vec3_t left, const vec3_t up, const byte color[4]);
void RB_TessFace(void *surface);
void RB_TessGrid(void *surface);
void RB_TessTriangles(void *surface);
void RB_TessPolygon(void *surface);
void RB_TessMesh(void *surface);
void RB_TessEntity(void *surface);
float RB_GridLodTolerance(const vec3_t lodOrigin, float lodRadius);

// the scene half's
void RB_TessSkeletal(void *surface);
void R_ModelToClip(const vec3_t point, const float *modelMatrix, const float *projectionMatrix, vec4_t eye,
                   vec4_t clip);
void R_ClipToWindow(const vec4_t clip, const view_parms_t *view, vec4_t normalized, vec4_t window);

// ---------------------------------------------------------------- skins

#define MAX_SKINS 1024
#define MAX_SKIN_SURFACES 32

struct render_skin_surface_t {
    char name[MAX_KPATH];   // lower case
    render_shader_t *shader;
};

struct render_skin_t {
    char name[MAX_KPATH];
    int numSurfaces;
    render_skin_surface_t *surfaces[MAX_SKIN_SURFACES];
};

render_skin_t *R_SkinForHandle(int handle);
const char *R_SkinToken(const char **cursor);
