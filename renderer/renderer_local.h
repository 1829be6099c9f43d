// Private declarations of the renderer: the records its parts share (images, shaders,
// the batch, scenes and views, the back-end data blocks and render commands), the global
// state of the front end and the back end, the console variables and the functions one
// file calls in another.
//
// Threads: the front end runs on the main thread; the back end runs there too, or on the
// back-end thread while r_smp is on. Code that may run on the back end reports through
// R_Printf and R_Error and writes settings through R_SetCvar, which hand the work to the
// main thread when they are called on the back-end thread (see smp.cpp).
#pragma once

#ifndef BROMAK_INSIDE_RENDERER
#error "renderer/renderer_local.h is private to renderer/"
#endif

#include "renderer/renderer.h"
#include "renderer/kgl/kgl.h"

#include "core/core.h"

#include <atomic>

extern render_imports_t ri;
extern gl_config_t glConfig;

// ---------------------------------------------------------------- limits

#define MAX_DRAWIMAGES 2048
#define IMAGE_HASH_SIZE 1024
#define NUM_SCRATCH_IMAGES 32
#define MAX_IMAGE_SIDE 2048   // the side limit when the driver reports none

#define MAX_SHADERS 16384
#define MAX_SHADER_STAGES 8
#define NUM_TEXTURE_BUNDLES 2
#define MAX_IMAGE_ANIMATIONS 8
#define MAX_TEXCOORD_MODS 4
#define MAX_SHADER_DEFORMS 3
#define SHADER_HASH_SIZE 1024

#define SHADER_MAX_VERTEXES 1000
#define SHADER_MAX_INDEXES 6000

#define MAX_DRAWSURFS 0x10000
#define MAX_DLIGHTS 32
#define MAX_RENDER_ENTITIES 1023
#define MAX_SCENE_ENTITIES 1022   // accepted per frame
#define ENTITYNUM_WORLD 1022
#define MAX_RENDER_COMMANDS 0x40000

#define FUNCTABLE_SIZE 1024
#define FUNCTABLE_MASK (FUNCTABLE_SIZE - 1)

#define MAX_MODES 12

// ---------------------------------------------------------------- images

struct render_image_t {
    char name[MAX_KPATH];
    int width, height;               // of the pixels handed in
    int uploadWidth, uploadHeight;   // of mip level 0 as uploaded
    int textureNumber;               // GL name: 1024 + place in the table
    int frameUsed;                   // frame of the last bind
    int internalFormat;
    int textureUnit;   // 1 for lightmaps with multitexture, else 0
    int mipmap;
    int allowPicmip;
    int wrapClampMode;      // GL_CLAMP or GL_REPEAT
    render_image_t *next;   // same hash bucket
};

struct image_registry_t {
    render_image_t *images[MAX_DRAWIMAGES];
    int numImages;
    render_image_t *hash[IMAGE_HASH_SIZE];

    render_image_t *defaultImage;
    render_image_t *whiteImage;
    render_image_t *identityLightImage;
    render_image_t *dlightImage;
    render_image_t *fogImage;
    render_image_t *scratchImages[NUM_SCRATCH_IMAGES];

    int mipFilterMin, mipFilterMag;

    byte gammaTable[256];
    byte intensityTable[256];
    int overbrightBits;
    float identityLight;
    int identityLightByte;

    float fogTable[256];
};
extern image_registry_t tr_images;

// ---------------------------------------------------------------- shaders

enum wave_func { WF_NONE = 0, WF_SIN, WF_SQUARE, WF_TRIANGLE, WF_SAWTOOTH, WF_INVERSE_SAWTOOTH, WF_NOISE };

struct wave_spec_t {
    int func;
    float base, amplitude, phase, frequency;
};

struct texcoord_mod_t {
    int type;
    wave_spec_t wave;
    float matrix[2][2];
    float translate[2];
    float scale[2];
    float scroll[2];
    float rotateSpeed;
};

struct vertex_deform_t {
    int deformation;
    vec3_t moveVector;
    wave_spec_t deformationWave;
    float deformationSpread;
    float bulgeWidth, bulgeHeight, bulgeSpeed;
};

// texture-coordinate generators
enum { TCGEN_NONE = 0, TCGEN_LIGHTMAP = 2, TCGEN_TEXTURE = 3, TCGEN_ENVIRONMENT = 4, TCGEN_FOG = 5, TCGEN_VECTOR = 6 };

struct stage_texture_set_t {
    render_image_t *images[MAX_IMAGE_ANIMATIONS];
    int numImageAnimations;
    float imageAnimationSpeed;
    int tcGen;
    vec3_t tcGenVectors[2];
    int numTexMods;
    texcoord_mod_t *texMods;
    int videoMapHandle;
    int isLightmap;
    int isVideoMap;
};

// colour generators
enum {
    CGEN_BAD = 0,
    CGEN_IDENTITY_LIGHTING,
    CGEN_IDENTITY,
    CGEN_ENTITY,
    CGEN_ONE_MINUS_ENTITY,
    CGEN_EXACT_VERTEX,
    CGEN_VERTEX,
    CGEN_ONE_MINUS_VERTEX,
    CGEN_WAVEFORM,
    CGEN_LIGHTING_DIFFUSE,
    CGEN_FOG,
    CGEN_CONST
};
// alpha generators
enum {
    AGEN_IDENTITY = 0,
    AGEN_SKIP,
    AGEN_ENTITY,
    AGEN_ONE_MINUS_ENTITY,
    AGEN_VERTEX,
    AGEN_ONE_MINUS_VERTEX,
    AGEN_LIGHTING_SPECULAR,
    AGEN_WAVEFORM,
    AGEN_PORTAL,
    AGEN_CONST
};

struct render_stage_t {
    int active;
    stage_texture_set_t bundle[NUM_TEXTURE_BUNDLES];
    wave_spec_t rgbWave;
    int rgbGen;
    wave_spec_t alphaWave;
    int alphaGen;
    byte constantColor[4];
    unsigned stateBits;
    int adjustColorsForFog;
    int isDetail;
};

typedef void (*stage_iterator_t)(void);

struct render_shader_t {
    char name[MAX_KPATH];
    int lightmapIndex;   // >= 0 world lightmap; -1 none; -2 white; -3 vertex lit; -4 2-D
    int index;           // the handle
    int sortedIndex;
    float sort;
    int defaulted;
    int explicitlyDefined;
    int surfaceFlags;
    int contentFlags;
    int entityMergable;
    int isSky;
    float cloudHeight;
    render_image_t *outerbox[6];
    render_image_t *innerbox[6];
    vec3_t fogColor;
    float fogDepthForOpaque;
    float portalRange;
    int multitextureEnv;
    int cullType;
    int polygonOffset;
    int noMipMaps;
    int noPicMip;
    int fogPass;
    int needsNormal;
    int numDeforms;
    vertex_deform_t deforms[MAX_SHADER_DEFORMS];
    int numUnfoggedPasses;
    render_stage_t *stages[MAX_SHADER_STAGES];
    stage_iterator_t optimalStageIteratorFunc;
    float clampTime;
    float timeOffset;
    render_shader_t *remappedShader;
    render_shader_t *next;
};

#define LIGHTMAP_2D (-4)
#define LIGHTMAP_BY_VERTEX (-3)
#define LIGHTMAP_WHITEIMAGE (-2)
#define LIGHTMAP_NONE (-1)

// shader sort values
#define SS_BAD 0.0f
#define SS_PORTAL 1.0f
#define SS_ENVIRONMENT 2.0f
#define SS_OPAQUE 3.0f
#define SS_DECAL 4.0f
#define SS_SEE_THROUGH 5.0f
#define SS_BANNER 6.0f
#define SS_FOG 7.0f
#define SS_UNDERWATER 8.0f
#define SS_BLEND0 9.0f
#define SS_BLEND1 10.0f
#define SS_STENCIL_SHADOW 14.0f
#define SS_NEAREST 16.0f

// cull types
#define CT_FRONT_SIDED 0
#define CT_BACK_SIDED 1
#define CT_TWO_SIDED 2

// ---------------------------------------------------------------- GL state bits

#define GLSTATE_SRCBLEND_ZERO 0x00000001
#define GLSTATE_SRCBLEND_ONE 0x00000002
#define GLSTATE_SRCBLEND_DST_COLOR 0x00000003
#define GLSTATE_SRCBLEND_ONE_MINUS_DST_COLOR 0x00000004
#define GLSTATE_SRCBLEND_SRC_ALPHA 0x00000005
#define GLSTATE_SRCBLEND_ONE_MINUS_SRC_ALPHA 0x00000006
#define GLSTATE_SRCBLEND_DST_ALPHA 0x00000007
#define GLSTATE_SRCBLEND_ONE_MINUS_DST_ALPHA 0x00000008
#define GLSTATE_SRCBLEND_ALPHA_SATURATE 0x00000009
#define GLSTATE_SRCBLEND_BITS 0x0000000f

#define GLSTATE_DSTBLEND_ZERO 0x00000010
#define GLSTATE_DSTBLEND_ONE 0x00000020
#define GLSTATE_DSTBLEND_SRC_COLOR 0x00000030
#define GLSTATE_DSTBLEND_ONE_MINUS_SRC_COLOR 0x00000040
#define GLSTATE_DSTBLEND_SRC_ALPHA 0x00000050
#define GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA 0x00000060
#define GLSTATE_DSTBLEND_DST_ALPHA 0x00000070
#define GLSTATE_DSTBLEND_ONE_MINUS_DST_ALPHA 0x00000080
#define GLSTATE_DSTBLEND_BITS 0x000000f0

#define GLSTATE_DEPTHMASK_TRUE 0x00000100
#define GLSTATE_POLYMODE_LINE 0x00001000
#define GLSTATE_DEPTHTEST_DISABLE 0x00010000
#define GLSTATE_DEPTHFUNC_EQUAL 0x00020000

#define GLSTATE_ATEST_GT_0 0x10000000
#define GLSTATE_ATEST_LT_80 0x20000000
#define GLSTATE_ATEST_GE_80 0x40000000
#define GLSTATE_ALPHATEST_GREATER_0 GLSTATE_ATEST_GT_0
#define GLSTATE_ALPHATEST_LESS_HALF GLSTATE_ATEST_LT_80
#define GLSTATE_ALPHATEST_GEQUAL_HALF GLSTATE_ATEST_GE_80
#define GLSTATE_ATEST_BITS 0x70000000

// The back end's record of the GL state, so that redundant calls are never issued.
struct gl_state_t {
    int currenttextures[2];
    int currenttmu;
    int finishCalled;
    int texEnv[2];
    int faceCulling;   // -1 unknown
    unsigned glStateBits;
};
extern gl_state_t glState;

// ---------------------------------------------------------------- surfaces and views

// First word of every drawable surface record.
enum surface_kind_t {
    SK_INVALID = 0,
    SK_EMPTY,
    SK_PLANAR,
    SK_PATCH,
    SK_TRISOUP,
    SK_SCENEPOLY,
    SK_MESH,
    SK_SKELETAL,
    SK_FLAREPOINT,
    SK_ENTSHAPE,
    SK_GLLIST,
    SK_NUM_KINDS
};

struct draw_surface_t {
    unsigned sort;   // packed key: shader, entity, fog, dynamic light
    surface_kind_t *surface;
};

#define QSORT_SHADERNUM_SHIFT 17
#define QSORT_ENTITYNUM_SHIFT 7
#define QSORT_FOGNUM_SHIFT 2

struct orientation_t {
    vec3_t origin;
    vec3_t axis[3];
    vec3_t viewOrigin;
    float modelMatrix[16];   // column-major
};

struct render_plane_t {
    vec3_t normal;
    float dist;
    byte type;
    byte signbits;
    byte pad[2];
};

struct view_parms_t {
    orientation_t orientation;
    orientation_t world;
    vec3_t pvsOrigin;
    int portalDepth;
    int isMirror;
    int frameSceneNum;
    int frameCount;
    render_plane_t portalPlane;
    int viewportX, viewportY, viewportWidth, viewportHeight;   // y from the bottom
    float fovX, fovY;
    float projectionMatrix[16];
    render_plane_t frustum[4];
    vec3_t visBounds[2];
    float zFar;
};

struct render_entity_t {
    scene_entity_t e;
    int needDlights;
    int lightingCalculated;
    vec3_t lightDir;
    vec3_t ambientLight;
    byte ambientLightRGBA[4];
    vec3_t directedLight;
};

struct dynamic_light_t {
    vec3_t origin;
    vec3_t color;
    float radius;
    vec3_t transformed;
    int additive;
};

struct scene_poly_t {
    surface_kind_t surfaceKind;   // SK_SCENEPOLY
    int hShader;
    int fogIndex;
    int numVerts;
    poly_vertex_t *verts;
};

struct scene_parms_t {
    int x, y, width, height;
    float fovX, fovY;
    vec3_t viewOrigin;
    vec3_t viewAxis[3];
    int time;
    int sceneFlags;
    byte areaMask[AREA_MASK_BYTES];
    int areaMaskModified;
    float floatTime;
    char text[MAX_SCENE_TEXTS][SCENE_TEXT_CHARS];
    int numEntities;
    render_entity_t *entities;
    int numDlights;
    dynamic_light_t *dlights;
    int numPolys;
    scene_poly_t *polys;
    int numDrawSurfs;
    draw_surface_t *drawSurfs;
};

// ---------------------------------------------------------------- render commands

enum render_command_id {
    RC_END_OF_LIST = 0,
    RC_SET_COLOR = 1,
    RC_STRETCH_PIC = 2,
    RC_DRAW_SURFS = 3,
    RC_DRAW_BUFFER = 4,
    RC_SWAP_BUFFERS = 5,
    RC_SCREENSHOT = 6,
};

struct set_color_command_t {
    int commandId;
    float color[4];
};

struct stretch_pic_command_t {
    int commandId;
    render_shader_t *shader;
    float x, y, w, h;
    float s1, t1, s2, t2;
};

struct draw_surfs_command_t {
    int commandId;
    scene_parms_t refdef;
    view_parms_t viewParms;
    draw_surface_t *drawSurfs;
    int numDrawSurfs;
};

struct draw_buffer_command_t {
    int commandId;
    int buffer;
};

struct swap_buffers_command_t {
    int commandId;
};

struct pending_screenshot_t;

struct screenshot_command_t {
    int commandId;
    int x, y, width, height;
    char *fileName;   // lives in the pending shot until it is written
    int jpeg;
    pending_screenshot_t *shot;   // where the back end leaves the pixels
};

struct render_command_list_t {
    byte cmds[MAX_RENDER_COMMANDS];
    int used;
};

struct BackEndData {
    draw_surface_t drawSurfs[MAX_DRAWSURFS];
    dynamic_light_t dlights[MAX_DLIGHTS];
    render_entity_t entities[MAX_RENDER_ENTITIES];
    scene_poly_t *polys;
    poly_vertex_t *polyVerts;
    render_command_list_t commands;
};

extern BackEndData *backEndData[2];
extern int max_polys, max_polyverts;

// ---------------------------------------------------------------- front end and back end

struct frontend_counters_t {
    int cullPatchIn, cullPatchClip, cullPatchOut;
    int cullPatchBoxIn, cullPatchBoxClip, cullPatchBoxOut;
    int cullMd3In, cullMd3Clip, cullMd3Out;
    int cullMd3BoxIn, cullMd3BoxClip, cullMd3BoxOut;
    int leafs;
    int dlightSurfaces, dlightSurfacesCulled;
};

struct backend_counters_t {
    int surfaces, shaders, vertexes, indexes, totalIndexes;
    float overdraw;
    int dlightVertexes, dlightIndexes;
    int flareAdds, flareTests, flareRenders;
    int msec;
};

struct frontend_state_t {
    int registered;
    int frameCount;      // advanced by RE_BeginFrame
    int frameSceneNum;   // scenes of this frame
    int sceneCount;
    int viewCount;
    int visCount;
    int viewCluster;
    int dataBlockIndex;   // the block the front end fills

    // frame counters of the block in use
    int numDrawSurfs;
    int numEntities;
    int numDlights;
    int numPolys;
    int numPolyVerts;
    int firstSceneDrawSurf;
    int firstSceneEntity;
    int firstSceneDlight;
    int firstScenePoly;

    int frontEndMsec;   // accumulated by scene rendering

    render_entity_t worldEntity;
    render_entity_t *currentEntity;
    int currentEntityNum;
    int shiftedEntityNum;

    scene_parms_t refdef;
    view_parms_t viewParms;
    orientation_t orientation;

    frontend_counters_t pc;
};
extern frontend_state_t frontEnd;

struct backend_state_t {
    int dataBlockIndex;   // of the list being executed
    scene_parms_t refdef;
    view_parms_t viewParms;
    orientation_t orientation;
    backend_counters_t pc;
    int isHyperspace;
    render_entity_t *currentEntity;
    int skyRenderedThisView;
    int projection2D;
    byte color2D[4];
    render_entity_t entity2D;
    float floatTime;   // scene time in seconds for shaders
    int sceneTime;     // milliseconds
};
extern backend_state_t backEnd;

// Duration in ms of the last list the back end finished (written on the back-end thread).
extern std::atomic<int> rb_listMsec;

// the waveform tables
extern float r_sinTable[FUNCTABLE_SIZE];
extern float r_squareTable[FUNCTABLE_SIZE];
extern float r_sawToothTable[FUNCTABLE_SIZE];
extern float r_inverseSawToothTable[FUNCTABLE_SIZE];
extern float r_triangleTable[FUNCTABLE_SIZE];

// ---------------------------------------------------------------- the batch

struct alignas(16) tess_batch_t {
    unsigned indexes[SHADER_MAX_INDEXES];
    alignas(16) float xyz[SHADER_MAX_VERTEXES][4];
    alignas(16) float normal[SHADER_MAX_VERTEXES][4];
    alignas(16) float texCoords[SHADER_MAX_VERTEXES][2][2];
    byte vertexColors[SHADER_MAX_VERTEXES][4];
    int vertexDlightBits[SHADER_MAX_VERTEXES];
    byte svarsColors[SHADER_MAX_VERTEXES][4];
    float svarsTexcoords[NUM_TEXTURE_BUNDLES][SHADER_MAX_VERTEXES][2];
    byte constantColor255[SHADER_MAX_VERTEXES][4];

    render_shader_t *shader;
    float shaderTime;
    int fogNum;
    int dlightBits;
    int numIndexes;
    int numVertexes;
    int numPasses;
    stage_iterator_t currentStageIteratorFunc;
    render_stage_t **xstages;
    int arraysSetOnce;
};
extern tess_batch_t tess;

// ---------------------------------------------------------------- console variables

extern cvar_record_t *r_glDriver, *r_allowExtensions, *r_ext_compressed_textures, *r_ext_gamma_control,
    *r_ext_multitexture, *r_ext_compiled_vertex_array, *r_ext_texture_env_add, *r_picmip, *r_roundImagesDown,
    *r_detailTextures, *r_texturebits, *r_colorbits, *r_stereo, *r_stencilbits, *r_depthbits, *r_overBrightBits,
    *r_ignorehwgamma, *r_mode, *r_fullscreen, *r_customwidth, *r_customheight, *r_customaspect, *r_simpleMipMaps,
    *r_vertexLight, *r_subdivisions, *r_smp, *r_ignoreFastPath;
extern cvar_record_t *r_colorMipLevels, *r_displayRefresh, *r_mapOverBrightBits, *r_intensity, *r_fullbright,
    *r_singleShader;
extern cvar_record_t *r_lodbias, *r_flares, *r_ignoreGLErrors, *r_fastsky, *r_inGameVideo, *r_drawSun, *r_dynamiclight,
    *r_dlightBacks, *r_finish, *r_textureMode, *r_swapInterval, *r_gamma, *r_facePlaneCull, *r_railWidth,
    *r_railCoreWidth, *r_railSegmentLength, *r_primitives, *r_lodCurveError;
extern cvar_record_t *r_znear, *r_ambientScale, *r_directedScale, *r_debugSort, *r_nocurves, *r_drawworld,
    *r_portalOnly, *r_flareSize, *r_flareFade, *r_showSmp, *r_skipBackEnd, *r_measureOverdraw, *r_lodscale,
    *r_norefresh, *r_drawentities, *r_ignore, *r_nocull, *r_novis, *r_showcluster, *r_speeds, *r_verbose, *r_logFile,
    *r_debugSurface, *r_nobind, *r_showtris, *r_showsky, *r_shownormals, *r_clear, *r_offsetFactor, *r_offsetUnits,
    *r_drawBuffer, *r_lockpvs, *r_noportals;
extern cvar_record_t *r_showImages, *r_debuglight;
extern cvar_record_t *r_uifullscreen, *r_printShaders, *r_saveFontData, *r_lightmap, *cg_shadows, *r_maxpolys,
    *r_maxpolyverts;

// ---------------------------------------------------------------- reporting across threads (smp.cpp)

void R_Printf(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void R_Error(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void R_SetCvar(const char *name, const char *value);
int R_OnBackEndThread(void);
int R_BackEndThreadBusy(void);
// Prints what the back end left, applies its setting writes, writes its screenshots and
// raises the error it stopped with; the front end calls it whenever the back end is idle.
void R_RunDeferredWork(void);

// ---------------------------------------------------------------- start-up (init.cpp)

void R_Init(void);
void R_RegisterCvarsAndCommands(void);
void RE_Shutdown(int destroyWindow);
void RE_FinishRegistration(void);
int R_ModeDimensions(int *width, int *height, float *aspectRatio, int mode);
void R_CheckCvarRange(cvar_record_t *cv, float minValue, float maxValue, int integral);
void GL_CheckErrors(void);
void GL_InitDefaultState(void);
void R_GfxInfoCmd(void);
void R_ModeListCmd(void);

// ---------------------------------------------------------------- command queue (cmds.cpp, smp.cpp)

void *R_GetCommandBuffer(int bytes);
void R_QueueDrawSurfs(draw_surface_t *drawSurfs, int numDrawSurfs);
void RE_SetDrawColor(const float *rgba);
void RE_DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int hShader);
void RE_BeginFrame(int stereoFrame);
void RE_FinishFrame(int *frontTimeMsec, int *backTimeMsec);
void R_SubmitCommandList(int runPerformanceCounters);
void R_WaitForBackEnd(void);
void R_ToggleBackEndData(void);
void R_PrintSpeeds(void);
void R_ReserveOverdrawBuffer(void);
void R_ReleaseOverdrawBuffer(void);
extern byte *rb_overdrawBuffer;
extern int rb_overdrawBufferSize;
void R_InitSmp(void);
void R_StopSmp(void);
void RB_BackEndThreadLoop(void);

// ---------------------------------------------------------------- back end (backend.cpp)

void GL_Bind(render_image_t *image);
void GL_SelectTexture(int unit);
void GL_BindTwoUnits(render_image_t *image0, render_image_t *image1);
void GL_SetCulling(int cullType);
void GL_TexEnv(int mode);
void GL_State(unsigned stateBits);
void RB_RunCommandList(const void *list);
void RB_DrawSurfaceList(draw_surface_t *drawSurfs, int numDrawSurfs);
void RB_BeginView(void);
void RB_Enter2D(void);
void RB_DrawAllImages(void);
void Draw_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int client, int dirty);
void RE_UploadCinematicFrame(int w, int h, int cols, int rows, const byte *data, int client, int dirty);

// ---------------------------------------------------------------- images (image.cpp, image_files.cpp)

render_image_t *R_CreateImage(const char *name, const byte *rgba, int width, int height, int mipmap, int allowPicmip,
                              int glWrapClampMode);
render_image_t *R_FindImageFile(const char *name, int mipmap, int allowPicmip, int glWrapClampMode);
int R_ImageNameHash(const char *name);
int R_NameSum(const char *name);
void R_UploadImage(const byte *rgba, int width, int height, int mipmap, int picmip, int lightmap, int *internalFormat,
                   int *uploadWidth, int *uploadHeight);
// The largest side an image file may have: the driver's texture size limit (MAX_IMAGE_SIDE
// when it reports none).
int R_MaxImageSide(void);
// Temporary bytes the upload of a width x height image takes besides its own pixels, when
// those pixels are the upload's to change (a file's, handed over by R_FindImageFile).
long long R_UploadScratchBytes(int width, int height);
void ResampleTexture(const byte *in, int inWidth, int inHeight, byte *out, int outWidth, int outHeight);
void R_HalveImage(byte *rgba, int width, int height);
void R_HalveImageSmooth(byte *rgba, int width, int height);
void R_ApplyColorTables(byte *rgba, int width, int height, int gammaOnly);
void R_TintMipLevel(byte *rgba, int texels, const byte colour[4]);
void R_GammaCorrectBytes(byte *buffer, int length);
void R_SetTextureMode(const char *name);
void R_BuildColorTables(void);
int R_CountFrameTexels(void);
void R_BuildFogTable(void);
void R_BuildFunctionTables(void);   // the wave tables, also the model normals' sines
float R_FogDensityAt(float s, float t);
void R_StartImages(void);
void R_DeleteAllImages(void);
void R_ImageListCmd(void);

void R_LoadImageByExtension(const char *name, byte **pixels, int *width, int *height);
// Pixel buffers of the image readers: from the zone where they fit, else from the temporary
// hunk (with the file they came from, which is released after them); null and a warning
// when neither holds them. Every buffer a reader hands back is freed with R_FreeImagePixels.
byte *R_AllocImagePixels(const char *reader, const char *name, int width, int height);
void R_FreeImagePixels(byte *pixels);
void LoadTGA(const char *name, byte **pixels, int *width, int *height);
void LoadBMP(const char *name, byte **pixels, int *width, int *height);
void LoadPCX(const char *name, byte **pixels, byte **palette, int *width, int *height);
void LoadPCXRGBA(const char *name, byte **pixels, int *width, int *height);
void LoadJPG(const char *name, byte **pixels, int *width, int *height);
void WriteJPEG(const char *fileName, int quality, int width, int height, const byte *rgba);
// The decoders over a file already in memory (the loaders above read the file first).
// A refused file gives the text of its drop error, which the loader raises once it has
// released the file; damaged files give no pixels and a warning, and null.
const char *R_DecodeTGA(const char *name, const byte *data, int length, byte **pixels, int *width, int *height);
const char *R_DecodeBMP(const char *name, const byte *data, int length, byte **pixels, int *width, int *height);
const char *R_DecodePCX(const char *name, const byte *data, int length, byte **pixels, byte **palette, int *width,
                        int *height);
const char *R_DecodeJPG(const char *name, const byte *data, int length, byte **pixels, int *width, int *height);

// ---------------------------------------------------------------- screenshots (screenshot.cpp)

void R_ScreenshotCmd(void);
void R_ScreenshotJpegCmd(void);
void R_ScreenshotNameTGA(int number, char *out);
void R_ScreenshotNameJPEG(int number, char *out);
void R_QueueScreenshot(int x, int y, int width, int height, const char *name, int jpeg);
void RB_CmdScreenshot(const screenshot_command_t *cmd);
void R_WriteLevelShot(void);
// 128 x 128 blue, green, red texels, each the average of 4 x 3 texels of the RGB source
// (bottom row first, as GL reads the frame).
void R_LevelShotSample(const byte *source, int width, int height, byte *out);
void R_MarkScreenshotsSubmitted(void);
void R_WritePendingScreenshots(void);
void R_ForgetPendingScreenshots(void);
// The last-used shot numbers outlive a renderer restart (a deleted shot's number is not taken
// again until the program starts anew); this puts them back to the program's start, for a
// renderer started again in one process over another game directory.
void R_ForgetScreenshotNumbers(void);

// ---------------------------------------------------------------- window and driver (win32/)

void GLimp_Init(void);
void GLimp_EndFrame(void);
void GLimp_Release(void);
void GLimp_ApplyGamma(const byte *red, const byte *green, const byte *blue);
int GLimp_CreateBackEndThread(void (*function)(void));
void *GLimp_BackEndWaitForWork(void);
void GLimp_FrontEndWaitIdle(void);
void GLimp_HandOverCommandList(void *list);
void GLimp_WaitForBackEndExit(void);

// ---------------------------------------------------------------- the shading half (shader_local.h has the rest)

void R_InitShaderSystem(void);
render_shader_t *R_GetShaderByHandle(int hShader);
render_shader_t *R_FindOrCreateShader(const char *name, int lightmapIndex, int mipRawImage);
int RE_RegisterShader(const char *name);
int RE_RegisterShaderNoMipmaps(const char *name);
void R_RemapShader(const char *oldShader, const char *newShader, const char *timeOffset);
void R_ShaderListCmd(void);
void R_NoiseSetup(void);
void RB_BeginSurface(render_shader_t *shader, int fogNum);
void RB_SetShaderTime(void);   // tess.shaderTime from the back end's time and the batch's shader
void RB_EndSurface(void);
void RB_CheckOverflow(int verts, int indexes);
extern render_shader_t *tr_defaultShader;
// One function per surface kind, called with the surface record.
extern void (*rb_surfaceTable[SK_NUM_KINDS])(void *surface);

void R_StartSkins(void);
void R_ForgetFonts(void);
void R_SkinListCmd(void);
int RE_RegisterSkin(const char *name);
void RE_RegisterFont(const char *fontName, int pointSize, font_info_t *font);

// ---------------------------------------------------------------- the scene half (scene_local.h has the rest)

void R_StartModels(void);
void R_ModelListCmd(void);
void R_EntityOrientation(const render_entity_t *ent, const view_parms_t *view, orientation_t *out);
void R_DlightsToLocal(const dynamic_light_t *dlights, int numDlights, const orientation_t *orientation);
void RE_StartRegistration(gl_config_t *config);
int RE_RegisterModel(const char *name);
void RE_LoadWorldMap(const char *name);
void RE_SetWorldVisibility(const byte *visibility);
void RE_ResetScene(void);
void RE_AddRefEntityToScene(const scene_entity_t *entity);
void RE_AddPolyToScene(int hShader, int numVerts, const poly_vertex_t *verts, int numPolys);
int RE_LightForPoint(vec3_t point, vec3_t ambient, vec3_t directed, vec3_t direction);
void RE_AddDynamicLight(const vec3_t origin, float intensity, float r, float g, float b);
void RE_AddAdditiveDynamicLight(const vec3_t origin, float intensity, float r, float g, float b);
void RE_RenderScene(const scene_view_t *view);
int RE_MarkFragments(int numPoints, const vec3_t *points, const vec3_t projection, int maxPoints, vec3_t *pointBuffer,
                     int maxFragments, mark_fragment_t *fragmentBuffer);
int RE_LerpTag(tag_orientation_t *tag, int model, int fromFrame, int toFrame, float fraction, const char *tagName);
void RE_ModelBounds(int model, vec3_t mins, vec3_t maxs);
int RE_GetEntityToken(char *buffer, int size);
int RE_InPVS(const vec3_t p1, const vec3_t p2);
