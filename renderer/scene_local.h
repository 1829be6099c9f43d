// What the scene half of the renderer (world map, curved-surface grids, models, scene
// assembly, the view pipeline, visibility, lights, marks and portals) shares among its
// files: the world and model records, the file layouts of MD3 and MD4 models, and the
// functions one of its files calls in another.
//
// Invariants the loaders establish, which everything after them relies on:
// - every pointer and index in the world points inside the world (counts, offsets and
//   cross-references were checked against the file), leaf areas fit the 32-byte area
//   mask, fog numbers fit the sort key's five bits;
// - a loaded model file image is wholly inside its hunk block: every offset, count,
//   triangle index and bone index of it was checked, and every level of detail below the
//   level count holds data.
#pragma once

#ifndef BROMAK_INSIDE_RENDERER
#error "renderer/scene_local.h is private to renderer/"
#endif

#include "renderer/shader_local.h"

// ---------------------------------------------------------------- world

#define MAX_FACE_POINTS 64
#define MAX_GRID_SIZE 65
#define MAX_WORLD_FOGS 32   // the sort key holds five bits of fog number
#define MAX_MODELS 1024
#define MD3_MAX_LODS 3
#define LIGHTMAP_BYTES (128 * 128 * 3)

// A shader entry of the map file, as stored.
struct map_shader_t {
    char name[MAX_KPATH];
    int surfaceFlags;
    int contentFlags;
};
static_assert(sizeof(map_shader_t) == 72, "map shader entry is 72 bytes");

#define SURF_NOIMPACT 0x10
#define SURF_NOMARKS 0x20
#define SURF_NODRAW 0x80
#define CONTENTS_FOG 0x40

struct surface_ref_t {
    int viewCount;   // view counter of the last add
    render_shader_t *shader;
    int fogIndex;
    surface_kind_t *data;
};

struct world_node_t {
    int contents;   // -1 node, 0 leaf
    int visframe;
    vec3_t mins, maxs;
    world_node_t *parent;
    render_plane_t *plane;   // nodes
    world_node_t *children[2];
    int cluster, area;   // leaves
    surface_ref_t **firstMarkSurface;
    int numMarkSurfaces;
};

struct brush_model_t {
    vec3_t bounds[2];
    surface_ref_t *firstSurface;
    int numSurfaces;
};

struct render_world_t {
    char name[MAX_KPATH];
    char baseName[MAX_KPATH];
    int numShaders;
    map_shader_t *shaders;
    int numBModels;
    brush_model_t *bmodels;
    int numPlanes;
    render_plane_t *planes;
    int numNodes, numDecisionNodes;
    world_node_t *nodes;
    int numSurfaces;
    surface_ref_t *surfaces;
    int numMarkSurfaces;
    surface_ref_t **markSurfaces;
    int numFogs;
    render_fog_t *fogs;
    int numLightmaps;
    vec3_t lightGridOrigin, lightGridSize, lightGridInverseSize;
    int lightGridBounds[3];
    byte *lightGridData;
    int numClusters, clusterBytes;
    const byte *vis;   // null: no visibility data
    byte *novis;
    char *entityString;
    const char *entityParsePoint;
};

extern render_world_t tr_world;
extern int tr_worldLoaded;                // RE_LoadWorldMap ran in this registration cycle
extern render_world_t *tr_currentWorld;   // null while loading or when none
extern surface_kind_t tr_skipSurface;

render_shader_t *ShaderForShaderNum(int shaderNum, int lightmapNum);
void R_ShiftMapLightBytes(const byte in[4], byte out[4]);
void R_ColorFromHsv(float h, float s, float v, float out[3]);
// Loads the render form of a map from a file image (the fuzz target and RE_LoadWorldMap).
void R_LoadWorldFromImage(const char *name, const byte *data, int length);
const char *R_WorldBaseName(void);
void R_SetPlaneKind(render_plane_t *plane);

// ---------------------------------------------------------------- curved-surface grids

srf_grid_t *R_GridFromPatch(int width, int height, const draw_vertex_t *points);
void R_FreeGridSurface(srf_grid_t *grid);
srf_grid_t *R_GridAddColumn(srf_grid_t *grid, int column, int row, const vec3_t point, float error);
srf_grid_t *R_GridAddRow(srf_grid_t *grid, int row, int column, const vec3_t point, float error);
// Over the world's surface references, in this order once all surfaces are read.
void R_GridStitchAll(void);
void R_GridShareLodErrors(void);
void R_GridsToLevelMemory(void);

// ---------------------------------------------------------------- models

struct md3_header_t {
    int ident;
    int version;
    char name[MAX_KPATH];
    int flags;
    int numFrames;
    int numTags;
    int numSurfaces;
    int numSkins;
    int ofsFrames;
    int ofsTags;
    int ofsSurfaces;
    int ofsEnd;
};
static_assert(sizeof(md3_header_t) == 108, "MD3 header is 108 bytes");
static_assert(offsetof(md3_header_t, numFrames) == 76 && offsetof(md3_header_t, ofsEnd) == 104, "MD3 header layout");

struct md3_frame_t {
    vec3_t bounds[2];
    vec3_t localOrigin;
    float radius;
    char name[16];
};
static_assert(sizeof(md3_frame_t) == 56, "MD3 frame is 56 bytes");

struct md3_tag_t {
    char name[MAX_KPATH];
    vec3_t origin;
    vec3_t axis[3];
};
static_assert(sizeof(md3_tag_t) == 112, "MD3 tag is 112 bytes");

struct md3_shader_t {
    char name[MAX_KPATH];
    int shaderIndex;
};
static_assert(sizeof(md3_shader_t) == 68, "MD3 shader is 68 bytes");

struct md4_header_t {
    int ident;
    int version;
    char name[MAX_KPATH];
    int numFrames;
    int numBones;
    int ofsBoneNames;   // not read
    int ofsFrames;
    int numLODs;
    int ofsLODs;
    int ofsEnd;
};
static_assert(sizeof(md4_header_t) == 100, "MD4 header is 100 bytes");
static_assert(offsetof(md4_header_t, ofsFrames) == 84 && offsetof(md4_header_t, ofsEnd) == 96, "MD4 header layout");

struct md4_bone_t {
    float matrix[3][4];
};
static_assert(sizeof(md4_bone_t) == 48, "MD4 bone is 48 bytes");

struct md4_frame_t {
    vec3_t bounds[2];
    vec3_t localOrigin;
    float radius;
    md4_bone_t bones[1];   // numBones of them
};
static_assert(offsetof(md4_frame_t, bones) == 40, "MD4 frame layout");

struct md4_lod_t {
    int numSurfaces;
    int ofsSurfaces;
    int ofsEnd;
};
static_assert(sizeof(md4_lod_t) == 12, "MD4 level of detail is 12 bytes");

struct md4_surface_t {
    int ident;
    char name[MAX_KPATH];
    char shader[MAX_KPATH];
    int shaderIndex;
    int ofsHeader;   // negative: back to the file header
    int numVerts;
    int ofsVerts;
    int numTriangles;
    int ofsTriangles;
    int numBoneReferences;   // not read
    int ofsBoneReferences;   // not read
    int ofsEnd;
};
static_assert(sizeof(md4_surface_t) == 168, "MD4 surface is 168 bytes");
static_assert(offsetof(md4_surface_t, shaderIndex) == 132 && offsetof(md4_surface_t, ofsEnd) == 164,
              "MD4 surface layout");

struct md4_weight_t {
    int boneIndex;
    float boneWeight;
    vec3_t offset;
};
static_assert(sizeof(md4_weight_t) == 20, "MD4 weight is 20 bytes");

struct md4_vertex_t {
    vec3_t normal;
    float texCoords[2];
    int numWeights;
    md4_weight_t weights[1];   // numWeights of them
};
static_assert(offsetof(md4_vertex_t, weights) == 24, "MD4 vertex layout");

enum model_kind_t { MOD_BAD = 0, MOD_BRUSH = 1, MOD_MESH = 2, MOD_MD4 = 3 };

struct render_model_t {
    char name[MAX_KPATH];
    int type;
    int index;
    int dataSize;
    brush_model_t *bmodel;
    md3_header_t *md3[MD3_MAX_LODS];
    md4_header_t *md4;
    int numLods;
};

render_model_t *R_AllocModel(void);
render_model_t *R_ModelForHandle(int handle);
// The loaders take a file read by ri.FS_ReadFile; a damaged one is freed before its drop error.
int R_LoadMD3(render_model_t *model, int lod, const void *buffer, int length, const char *name);
int R_LoadMD4(render_model_t *model, const void *buffer, int length, const char *name);
md3_tag_t *R_FindModelTag(md3_header_t *model, int frame, const char *name);
// Checks a model file image as read (length bytes); null when it is sound, else the reason.
const char *R_CheckMD3(const byte *data, int length);
const char *R_CheckMD4(const byte *data, int length);

void R_AddMD3Surfaces(render_entity_t *ent);
void R_AddSkeletalSurfaces(render_entity_t *ent);
int R_ChooseMeshLod(const render_entity_t *ent, const render_model_t *model);
float R_ScreenRadius(float radius, const vec3_t point);

// ---------------------------------------------------------------- view pipeline

enum { CULL_IN = 0, CULL_CLIP = 1, CULL_OUT = 2 };

extern render_model_t *tr_currentModel;

void R_RenderViewParms(const view_parms_t *parms, int sortMode);
void R_AddDrawSurface(surface_kind_t *surface, render_shader_t *shader, int fogNum, int dlightFlag);
void R_UnpackSortKey(unsigned sort, int *entityNum, render_shader_t **shader, int *fogNum, int *dlightMap);
void R_ViewerOrientation(void);
void R_BuildFrustum(void);
void R_ComputeFarClip(void);
void R_BuildProjection(void);
int R_CullLocalBounds(vec3_t bounds[2]);
int R_CullSphere(const vec3_t point, float radius);
int R_CullLocalSphere(const vec3_t point, float radius);
void R_ModelPointToWorld(const vec3_t local, vec3_t world);
void R_ModelVectorToWorld(const vec3_t local, vec3_t world);
void R_WorldVectorToModel(const vec3_t world, vec3_t local);
void R_MultiplyMatrix4(const float *a, const float *b, float *out);
void R_MatrixTransformPoint(const vec3_t point, const float *matrix, vec3_t out);
void R_SortDrawSurfs(draw_surface_t *surfaces, int count);
void R_SortAndSubmitDrawSurfs(draw_surface_t *surfaces, int count, int sortMode);
void R_AddEntitySurfaces(void);
int R_EntityFogNum(const render_entity_t *ent);
void R_AddScenePolys(void);
void R_DrawDebugPolygon(int colourBits, int numPoints, float *points);
// The integer squared distance between two points, saturated instead of overflowing.
int R_SquaredDistanceInt(const vec3_t a, const vec3_t b);

// ---------------------------------------------------------------- world traversal

void R_AddWorldSurfaces(void);
void R_MarkVisibleLeaves(void);
void R_AddWorldSurface(surface_ref_t *surf, int dlightBits);
void R_AddBrushModelSurfaces(render_entity_t *ent);
world_node_t *R_PointInLeaf(const vec3_t p);
const byte *R_ClusterVisRow(int cluster);
int R_CullGridSurface(const srf_grid_t *grid);

// ---------------------------------------------------------------- lights

void R_ComputeEntityLighting(const scene_parms_t *scene, render_entity_t *ent);
void R_SampleLightGrid(render_entity_t *ent);
void R_DlightBrushModel(brush_model_t *bmodel);

// ---------------------------------------------------------------- marks

void R_ClipPolyToPlane(int numIn, const vec3_t *in, const vec3_t normal, float dist, float epsilon, vec3_t *out,
                       int *numOut);

// ---------------------------------------------------------------- portals

int R_RenderPortalView(draw_surface_t *drawSurf, int entityNum, int flag);
int R_PortalSurfaceOffscreen(draw_surface_t *drawSurf);
int R_SurfaceIsMirror(draw_surface_t *drawSurf);
void R_SurfacePlane(const surface_kind_t *surface, render_plane_t *plane);
void R_HorizontalSideVector(const vec3_t d, vec3_t out);
int R_PortalOrientations(draw_surface_t *drawSurf, int entityNum, tag_orientation_t *surface, tag_orientation_t *camera,
                         vec3_t pvsOrigin, int *mirror);
void R_MirrorPointThroughPortal(const vec3_t in, const tag_orientation_t *surface, const tag_orientation_t *camera,
                                vec3_t out);
void R_MirrorVectorThroughPortal(const vec3_t in, const tag_orientation_t *surface, const tag_orientation_t *camera,
                                 vec3_t out);
