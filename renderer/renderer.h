// Renderer: reached through one entry point and two tables of function pointers, the
// renderer's 29 functions (interface version 8) and the engine's 26 services, plus the
// records that cross that boundary. Slot order and record layouts are an interface with
// the client and, through it, with the client-side modules: never reorder them.
#pragma once

#include "core/shared/shared.h"

#include <stddef.h>

struct cvar_record_t;

#define REF_API_VERSION 8

// Printf levels of the import table.
enum render_print_level {
    PRINT_ALL = 0,
    PRINT_DEVELOPER = 1,   // only in developer mode
    PRINT_WARNING = 2,
};

// ---------------------------------------------------------------- records

// scene_entity_t.reType
enum scene_entity_type {
    RT_MODEL = 0,
    RT_POLY = 1,   // accepted into a scene, refused when the view is built
    RT_SPRITE = 2,
    RT_BEAM = 3,
    RT_RAIL_CORE = 4,
    RT_RAIL_RINGS = 5,
    RT_LIGHTNING = 6,
    RT_PORTALSURFACE = 7,
    RT_MAX_TYPE = 8,
};

// scene_entity_t.drawFlags
#define ENTF_PORTAL_ONLY 0x2     // drawn only in portal and mirror views
#define ENTF_NOT_IN_PORTAL 0x4   // not drawn in portal and mirror views
#define ENTF_NEAR_DEPTH 0x8      // depth range 0 to 0.3
#define ENTF_NO_SHADOW 0x40
#define ENTF_LIGHT_POINT 0x80   // lit at lightPoint instead of origin
#define ENTF_SHADOW_PLANE 0x100
#define ENTF_FRAME_MODULO 0x200

struct scene_entity_t {
    int reType;
    int drawFlags;
    int model;
    vec3_t lightPoint;
    float shadowPlaneHeight;
    vec3_t axis[3];       // forward, left, up
    int axisScaled;       // axis carries a scale
    vec3_t origin;        // portal surface: the portal's position
    int frame;            // portal surface: rotation speed in degrees per second
    vec3_t prevOrigin;    // portal surface: the camera position (origin for a mirror)
    int prevFrame;        // portal surface: non-zero rotates or swings the camera
    float prevFraction;   // of the way back from frame to prevFrame
    int skinIndex;        // portal surface: camera roll in degrees
    int skinOverride;
    int shaderOverride;
    byte tintRGBA[4];
    float tintTexOffset[2];
    float timeShift;   // seconds subtracted from the scene time
    float radius;
    float rotation;   // sprite rotation in degrees
};
static_assert(sizeof(scene_entity_t) == 140, "scene_entity_t is 140 bytes");
static_assert(offsetof(scene_entity_t, lightPoint) == 12, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, shadowPlaneHeight) == 24, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, axis) == 28, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, axisScaled) == 64, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, origin) == 68, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, frame) == 80, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, prevOrigin) == 84, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, prevFrame) == 96, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, prevFraction) == 100, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, skinIndex) == 104, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, skinOverride) == 108, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, shaderOverride) == 112, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, tintRGBA) == 116, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, tintTexOffset) == 120, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, timeShift) == 128, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, radius) == 132, "scene_entity_t layout");
static_assert(offsetof(scene_entity_t, rotation) == 136, "scene_entity_t layout");

// scene_view_t.sceneFlags
#define SCENEF_NO_WORLD_MODEL 0x1   // only the scene's entities and polygons are drawn
#define SCENEF_HYPERSPACE 0x4       // clear to grey, draw nothing else

#define MAX_SCENE_TEXTS 8
#define SCENE_TEXT_CHARS 32
#define AREA_MASK_BYTES 32

struct scene_view_t {
    int x, y, width, height;            // window pixels, y from the top
    float fieldOfViewX, fieldOfViewY;   // degrees
    vec3_t eyeOrigin;
    vec3_t eyeAxis[3];   // forward, left, up
    int time;            // milliseconds
    int sceneFlags;
    byte areaBits[AREA_MASK_BYTES];   // a set bit hides that area's leaves
    char text[MAX_SCENE_TEXTS][SCENE_TEXT_CHARS];
};
static_assert(sizeof(scene_view_t) == 368, "scene_view_t is 368 bytes");
static_assert(offsetof(scene_view_t, fieldOfViewX) == 16, "scene_view_t layout");
static_assert(offsetof(scene_view_t, eyeOrigin) == 24, "scene_view_t layout");
static_assert(offsetof(scene_view_t, eyeAxis) == 36, "scene_view_t layout");
static_assert(offsetof(scene_view_t, time) == 72, "scene_view_t layout");
static_assert(offsetof(scene_view_t, sceneFlags) == 76, "scene_view_t layout");
static_assert(offsetof(scene_view_t, areaBits) == 80, "scene_view_t layout");
static_assert(offsetof(scene_view_t, text) == 112, "scene_view_t layout");

struct poly_vertex_t {
    vec3_t xyz;
    float st[2];
    byte rgba[4];
};
static_assert(sizeof(poly_vertex_t) == 24, "poly_vertex_t is 24 bytes");
static_assert(offsetof(poly_vertex_t, st) == 12 && offsetof(poly_vertex_t, rgba) == 20, "poly_vertex_t layout");

struct mark_fragment_t {
    int pointStart;   // index into the caller's point buffer
    int pointCount;
};
static_assert(sizeof(mark_fragment_t) == 8, "mark_fragment_t is 8 bytes");

struct tag_orientation_t {
    vec3_t origin;
    vec3_t axis[3];
};
static_assert(sizeof(tag_orientation_t) == 48, "tag_orientation_t is 48 bytes");
static_assert(offsetof(tag_orientation_t, axis) == 12, "tag_orientation_t layout");

#define GLYPHS_PER_FONT 256
#define GLYPH_PICTURE_CHARS 32

// One glyph of a prepared font; the same layout in the font file.
struct glyph_info_t {
    int metrics[7];     // carried unchanged; the drawing module interprets them
    float texRect[4];   // texture coordinates in the picture, carried unchanged
    int shaderHandle;   // filled when the font is registered
    char pictureName[GLYPH_PICTURE_CHARS];
};
static_assert(sizeof(glyph_info_t) == 80, "glyph_info_t is 80 bytes");
static_assert(offsetof(glyph_info_t, texRect) == 28, "glyph_info_t layout");
static_assert(offsetof(glyph_info_t, shaderHandle) == 44, "glyph_info_t layout");
static_assert(offsetof(glyph_info_t, pictureName) == 48, "glyph_info_t layout");

struct font_info_t {
    glyph_info_t glyphTable[GLYPHS_PER_FONT];
    float fontScale;
    char fontFile[MAX_KPATH];
};
static_assert(sizeof(font_info_t) == 20548, "font_info_t is 20548 bytes");
static_assert(offsetof(font_info_t, fontScale) == 20480, "font_info_t layout");
static_assert(offsetof(font_info_t, fontFile) == 20484, "font_info_t layout");

// gl_config_t.driverType
enum gl_driver_type {
    GLDRV_ICD = 0,   // installable client driver
    GLDRV_STANDALONE = 1,
    GLDRV_VOODOO = 2,   // the standalone 3Dfx driver, always full screen
};

// gl_config_t.hardwareType
enum gl_hardware_type {
    GLHW_GENERIC = 0,
    GLHW_3DFX_2D3D = 1,   // 3Dfx Voodoo class
    GLHW_RIVA128 = 2,
    GLHW_RAGEPRO = 3,
    GLHW_PERMEDIA2 = 4,
};

#define GL_CONFIG_TEXT_CHARS 1024
#define GL_CONFIG_EXTENSIONS_CHARS 8192

// The driver and the window as the renderer found them; copied whole to the client.
struct gl_config_t {
    char rendererText[GL_CONFIG_TEXT_CHARS];
    char vendorText[GL_CONFIG_TEXT_CHARS];
    char versionText[GL_CONFIG_TEXT_CHARS];
    char extensionsText[GL_CONFIG_EXTENSIONS_CHARS];
    int maxTextureSize;   // 0 when the driver reports 0 or less
    int textureUnits;
    int pixelColorBits;
    int pixelDepthBits;
    int pixelStencilBits;
    int driverType;
    int hardwareType;
    int hasGammaRamp;
    int hasTextureCompression;
    int hasTexEnvAdd;
    int windowWidth;
    int windowHeight;
    float aspectRatio;
    int refreshRate;   // 0 when unknown
    int fullscreenMode;
    int stereoMode;
    int smpActive;   // the back-end thread is running
};
static_assert(sizeof(gl_config_t) == 11332, "gl_config_t is 11332 bytes");
static_assert(offsetof(gl_config_t, vendorText) == 1024, "gl_config_t layout");
static_assert(offsetof(gl_config_t, versionText) == 2048, "gl_config_t layout");
static_assert(offsetof(gl_config_t, extensionsText) == 3072, "gl_config_t layout");
static_assert(offsetof(gl_config_t, maxTextureSize) == 11264, "gl_config_t layout");
static_assert(offsetof(gl_config_t, textureUnits) == 11268, "gl_config_t layout");
static_assert(offsetof(gl_config_t, pixelColorBits) == 11272, "gl_config_t layout");
static_assert(offsetof(gl_config_t, driverType) == 11284, "gl_config_t layout");
static_assert(offsetof(gl_config_t, hardwareType) == 11288, "gl_config_t layout");
static_assert(offsetof(gl_config_t, hasGammaRamp) == 11292, "gl_config_t layout");
static_assert(offsetof(gl_config_t, hasTextureCompression) == 11296, "gl_config_t layout");
static_assert(offsetof(gl_config_t, hasTexEnvAdd) == 11300, "gl_config_t layout");
static_assert(offsetof(gl_config_t, windowWidth) == 11304, "gl_config_t layout");
static_assert(offsetof(gl_config_t, aspectRatio) == 11312, "gl_config_t layout");
static_assert(offsetof(gl_config_t, refreshRate) == 11316, "gl_config_t layout");
static_assert(offsetof(gl_config_t, fullscreenMode) == 11320, "gl_config_t layout");
static_assert(offsetof(gl_config_t, stereoMode) == 11324, "gl_config_t layout");
static_assert(offsetof(gl_config_t, smpActive) == 11328, "gl_config_t layout");

// ---------------------------------------------------------------- the two tables

typedef void (*render_command_handler_t)(void);
typedef void (*render_debug_polygon_t)(int colourBits, int numPoints, float *points);

// Engine services, filled by the client in this slot order.
struct render_imports_t {
    void (*Printf)(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void (*Error)(int code, const char *fmt, ...) __attribute__((noreturn, format(printf, 2, 3)));
    int (*Milliseconds)(void);
    void *(*Hunk_Alloc)(int size, int preference);
    void *(*Hunk_AllocateTempMemory)(int size);
    void (*Hunk_FreeTempMemory)(void *block);
    void *(*Malloc)(int size);   // zone, renderer tag
    void (*Free)(void *block);
    cvar_record_t *(*Cvar_Get)(const char *name, const char *defaultValue, int flags);
    void (*Cvar_Set)(const char *name, const char *value);   // forced
    void (*Cmd_AddCommand)(const char *name, render_command_handler_t handler);
    void (*Cmd_RemoveCommand)(const char *name);
    int (*Cmd_Argc)(void);
    const char *(*Cmd_Argv)(int n);
    void (*Cmd_ExecuteText)(int when, const char *text);   // never called by the renderer
    void (*CM_DrawDebugSurface)(render_debug_polygon_t drawPolygon);
    int (*FS_FileIsInPak)(const char *path, int *checksum);   // never called by the renderer
    int (*FS_ReadFile)(const char *path, void **buffer);
    void (*FS_FreeFile)(void *buffer);
    char **(*FS_ListMatchingFiles)(const char *directory, const char *extension, int *count);
    void (*FS_ReleaseFileList)(char **list);
    void (*FS_WriteFile)(const char *path, const void *buffer, int length);
    int (*FS_FileIsPresent)(const char *path);
    void (*CIN_UploadCinematic)(int handle);
    int (*CIN_PlayCinematic)(const char *name, int x, int y, int width, int height, int flags);
    int (*CIN_RunCinematic)(int handle);
};
static_assert(sizeof(render_imports_t) == 26 * sizeof(void *), "render_imports_t has 26 slots");
static_assert(offsetof(render_imports_t, Cvar_Get) == 8 * sizeof(void *), "render_imports_t slot order");
static_assert(offsetof(render_imports_t, FS_ReadFile) == 17 * sizeof(void *), "render_imports_t slot order");
static_assert(offsetof(render_imports_t, CIN_RunCinematic) == 25 * sizeof(void *), "render_imports_t slot order");

// The renderer's functions, in this slot order.
struct render_exports_t {
    void (*Shutdown)(int destroyWindow);
    void (*StartRegistration)(gl_config_t *config);
    int (*RegisterModel)(const char *name);
    int (*RegisterSkin)(const char *name);
    int (*RegisterShader)(const char *name);
    int (*RegisterShaderNoMipmaps)(const char *name);
    void (*LoadWorldMap)(const char *name);
    void (*SetWorldVisibility)(const byte *visibility);
    void (*FinishRegistration)(void);
    void (*ResetScene)(void);
    void (*AddRefEntityToScene)(const scene_entity_t *entity);
    void (*AddPolyToScene)(int shader, int numVerts, const poly_vertex_t *verts, int numPolys);
    int (*LightForPoint)(vec3_t point, vec3_t ambient, vec3_t directed, vec3_t direction);
    void (*AddDynamicLight)(const vec3_t origin, float intensity, float r, float g, float b);
    void (*AddAdditiveDynamicLight)(const vec3_t origin, float intensity, float r, float g, float b);
    void (*RenderScene)(const scene_view_t *view);
    void (*SetDrawColor)(const float *rgba);
    void (*DrawStretchPic)(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader);
    void (*DrawStretchRaw)(int x, int y, int w, int h, int cols, int rows, const byte *rgba, int client, int dirty);
    void (*UploadCinematicFrame)(int w, int h, int cols, int rows, const byte *rgba, int client, int dirty);
    void (*BeginFrame)(int stereoFrame);
    void (*FinishFrame)(int *frontTimeMsec, int *backTimeMsec);
    int (*MarkFragments)(int numPoints, const vec3_t *points, const vec3_t projection, int maxPoints,
                         vec3_t *pointBuffer, int maxFragments, mark_fragment_t *fragmentBuffer);
    int (*LerpTag)(tag_orientation_t *tag, int model, int fromFrame, int toFrame, float fraction, const char *tagName);
    void (*ModelBounds)(int model, vec3_t mins, vec3_t maxs);
    void (*RegisterFont)(const char *fontName, int pointSize, font_info_t *font);
    void (*RemapShader)(const char *oldShader, const char *newShader, const char *timeOffset);
    int (*GetEntityToken)(char *buffer, int size);
    int (*InPVS)(const vec3_t p1, const vec3_t p2);
};
static_assert(sizeof(render_exports_t) == 29 * sizeof(void *), "render_exports_t has 29 slots");
static_assert(offsetof(render_exports_t, FinishRegistration) == 8 * sizeof(void *), "render_exports_t slot order");
static_assert(offsetof(render_exports_t, SetDrawColor) == 16 * sizeof(void *), "render_exports_t slot order");
static_assert(offsetof(render_exports_t, BeginFrame) == 20 * sizeof(void *), "render_exports_t slot order");
static_assert(offsetof(render_exports_t, InPVS) == 28 * sizeof(void *), "render_exports_t slot order");

// The renderer's only entry point: copies the imports and returns its table, or null
// (with a message through the imports) when the version is not REF_API_VERSION.
render_exports_t *R_GetRendererAPI(int version, const render_imports_t *imports);
