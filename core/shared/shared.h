// Shared math and string library, and the small records that modules also see.
// Compiled into both the engine program and the companion module; it depends only on
// the print and error entries that each of them provides.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#include <bit>

typedef unsigned char byte;
typedef int qboolean;

typedef float vec_t;
typedef vec_t vec2_t[2];
typedef vec_t vec3_t[3];
typedef vec_t vec4_t[4];
typedef vec_t vec5_t[5];

typedef int file_handle_t;

#define MAX_STRING_CHARS 1024    // one command line, one info string
#define MAX_STRING_TOKENS 1024   // tokens of one command line
#define MAX_TOKEN_CHARS 1024     // one parser token
#define MAX_INFO_STRING 1024
#define BIG_INFO_STRING 8192
#define MAX_INFO_KEY 1024
#define MAX_INFO_VALUE 1024
#define MAX_KPATH 64     // game-relative paths
#define MAX_OSPATH 256   // system paths
#define MAX_CVAR_VALUE_STRING 256
#define MAX_PRINT_MSG 4096

#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif

#define DEG2RAD_FACTOR 0.017453292f
#define K_PI_F 3.1415927f

// error_code: first argument of Com_RaiseError.
enum error_code {
    ERROR_FATAL = 0,
    ERROR_DROP = 1,
    ERROR_SERVER_DISCONNECT = 2,
    ERROR_DISCONNECT = 3,
};

// Entries each deliverable provides (the engine in core/, the companion in its own module).
void Com_ConsolePrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Com_RaiseError(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------- plane records

// Plane as the collision model and the math library use it.
struct clip_plane_t {
    vec3_t normal;
    float dist;
    byte type;       // 0, 1, 2 axial on x, y, z; 3 any other
    byte signbits;   // bit i set when normal[i] < 0
    byte pad[2];
};
static_assert(sizeof(clip_plane_t) == 20, "clip_plane_t layout");

#define PLANE_X 0
#define PLANE_Y 1
#define PLANE_Z 2
#define PLANE_NON_AXIAL 3

// A module's copy of a console variable; the field order is an interface with modules.
struct module_cvar_t {
    int handle;
    int modificationCount;
    float value;
    int integer;
    char string[MAX_CVAR_VALUE_STRING];
};
static_assert(sizeof(module_cvar_t) == 272, "module_cvar_t layout");

// ---------------------------------------------------------------- vector macros

#define DotProduct(x, y) ((x)[0] * (y)[0] + (x)[1] * (y)[1] + (x)[2] * (y)[2])
#define VectorSubtract(a, b, c) ((c)[0] = (a)[0] - (b)[0], (c)[1] = (a)[1] - (b)[1], (c)[2] = (a)[2] - (b)[2])
#define VectorAdd(a, b, c) ((c)[0] = (a)[0] + (b)[0], (c)[1] = (a)[1] + (b)[1], (c)[2] = (a)[2] + (b)[2])
#define VectorCopy(a, b) ((b)[0] = (a)[0], (b)[1] = (a)[1], (b)[2] = (a)[2])
#define VectorScale(v, s, o) ((o)[0] = (v)[0] * (s), (o)[1] = (v)[1] * (s), (o)[2] = (v)[2] * (s))
#define VectorMA(v, s, b, o) \
    ((o)[0] = (v)[0] + (b)[0] * (s), (o)[1] = (v)[1] + (b)[1] * (s), (o)[2] = (v)[2] + (b)[2] * (s))
#define VectorClear(a) ((a)[0] = (a)[1] = (a)[2] = 0)
#define VectorNegate(a, b) ((b)[0] = -(a)[0], (b)[1] = -(a)[1], (b)[2] = -(a)[2])
#define VectorSet(v, x, y, z) ((v)[0] = (x), (v)[1] = (y), (v)[2] = (z))
#define Vector4Copy(a, b) ((b)[0] = (a)[0], (b)[1] = (a)[1], (b)[2] = (a)[2], (b)[3] = (a)[3])
#define CrossProduct(v1, v2, cross) \
    ((cross)[0] = (v1)[1] * (v2)[2] - (v1)[2] * (v2)[1], (cross)[1] = (v1)[2] * (v2)[0] - (v1)[0] * (v2)[2], \
     (cross)[2] = (v1)[0] * (v2)[1] - (v1)[1] * (v2)[0])

// ---------------------------------------------------------------- math library

extern const vec3_t k_directionTable[162];

// A float's bit pattern as a word and back: the delta coder, bytecode and fast square
// roots all work on the bits.
inline int32_t Com_FloatBits(float f) { return std::bit_cast<int32_t>(f); }
inline float Com_BitsFloat(int32_t w) { return std::bit_cast<float>(w); }

float VectorMagnitude(const vec3_t v);
float VectorNormalize(vec3_t v);
float VectorNormalizeTo(const vec3_t src, vec3_t dst);
float K_InvSqrt(float x);
float K_AbsFloat(float f);
float K_RandomFloat(int *seed);
signed char ClampToSignedByte(int i);
uint32_t ColorToPackedRGBA(float r, float g, float b, float a);
float Com_ClampedArcCos(float x);
int DirectionToByte(const vec3_t dir);
void VectorToAngles(const vec3_t value, vec3_t angles);
void VectorToAnglesSigned(const vec3_t value, vec3_t angles);
void AnglesToVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
void AxisSetIdentity(vec3_t axis[3]);
void AxisCopy(const vec3_t in[3], vec3_t out[3]);
void Matrix3Multiply(const float a[3][3], const float b[3][3], float out[3][3]);
void VectorRotateByAxis(const vec3_t in, const vec3_t axis[3], vec3_t out);
void VectorProjectOnPlane(vec3_t out, const vec3_t point, const vec3_t normal);
void VectorPerpendicular(vec3_t out, const vec3_t src);
void VectorRotateAroundAxis(vec3_t out, const vec3_t dir, const vec3_t point, float degrees);
void VectorMakeNormals(const vec3_t forward, vec3_t right, vec3_t up);
int PlaneFromTriangle(vec4_t plane, const vec3_t a, const vec3_t b, const vec3_t c);
void PlaneComputeSignBits(clip_plane_t *plane);
int BoxPlaneSide(const vec3_t mins, const vec3_t maxs, const clip_plane_t *plane);
void BoundsClear(vec3_t mins, vec3_t maxs);
void BoundsAddPoint(const vec3_t v, vec3_t mins, vec3_t maxs);
float BoundsRadius(const vec3_t mins, const vec3_t maxs);

// ---------------------------------------------------------------- string library

// ASCII-only case folding: locale-free, and safe for the negative values of signed chars.
inline int K_ToUpper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }
inline int K_ToLower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

void K_strncpyz(char *dest, const char *src, int destsize);
void K_strcat(char *dest, int size, const char *src);
int K_stricmpn(const char *a, const char *b, int n);
int K_stricmp(const char *a, const char *b);
int K_strncmp(const char *a, const char *b, int n);
char *K_strlwr(char *s);
char *K_strrchr(const char *s, char c);
int K_VisibleLength(const char *s);
char *K_StripColors(char *s);
// Drops line breaks, tabs, escapes and the other control bytes (colour codes stay).
char *K_StripControlChars(char *s);
void Com_sprintf(char *dest, int size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
char *Com_FormatTemp(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *Com_FileNamePart(const char *path);
void Com_RemoveExtension(const char *in, char *out, int outSize);
// 1 when the path has an extension or the extension fits after it; 0 (the path left
// as it is) when it does not fit.
int Com_AddDefaultExtension(char *path, int size, const char *extension);
int SwapShort(int s);
int Com_StringHash(const char *s, int n);
const char *Com_FindSubstring(const char *text, const char *part, int caseSensitive);
int Com_MatchPattern(const char *pattern, const char *name, int caseSensitive);
int Com_MatchPathPattern(const char *pattern, const char *path, int caseSensitive);

#define K_IsColorString(p) ((p) && *(p) == '^' && *((p) + 1) && *((p) + 1) != '^')

// ---------------------------------------------------------------- text parser

extern int com_parseLine;   // line breaks passed by the parser; callers reset it

const char *Com_ParseToken(const char **cursor, int allowLineBreaks);
const char *Com_ParseNext(const char **cursor);
void Com_SkipBracedSection(const char **cursor);
void Com_SkipRestOfLine(const char **cursor);
int Com_CompressScript(char *text);
// The same, of a terminated text written to out: the text itself, or a separate buffer of
// at least strlen(text) + 1 bytes, nothing outside which is written.
int Com_CompressScriptInto(char *out, const char *text);
// Its builds, for tests and benchmarks: kept bytes packed with SSSE3 byte shuffles (only
// where the processor has them), the same two chunks at once with AVX2 (likewise), or piece
// by piece, with SSE2 alone.
bool Com_CompressScriptHasShuffles();
bool Com_CompressScriptHasWideShuffles();
int Com_CompressScriptIntoShuffled(char *out, const char *text);
int Com_CompressScriptIntoWideShuffled(char *out, const char *text);
int Com_CompressScriptIntoPieces(char *out, const char *text);

// ---------------------------------------------------------------- info strings

const char *Info_ValueForKey(const char *info, const char *key);
void Info_NextPair(const char **cursor, char *key, char *value);
void Info_RemoveKey(char *info, const char *key);
void Info_RemoveKey_Big(char *info, const char *key);
void Info_SetValueForKey(char *info, const char *key, const char *value);
void Info_SetValueForKey_Big(char *info, const char *key, const char *value);
// The normal class, making room for the new pair by cutting whole pairs from the end.
void Info_SetValueForKeyMakingRoom(char *info, const char *key, const char *value);
void Info_PrintPairs(const char *info);

// ---------------------------------------------------------------- MD4 block checksum

uint32_t Com_MD4Checksum(const void *data, int length);
uint32_t Com_MD4ChecksumKeyed(const void *data, int length, int32_t key);
