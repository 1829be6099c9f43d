// Private records of the collision model.
#pragma once

#ifndef BROMAK_INSIDE_COLLISION
#error "collision/cm_local.h is private to collision/"
#endif

#include "collision/collision.h"
#include "core/core.h"

// Holds the limits, map file constants and records shared inside the collision code. The loader
// fills one clip_map_t, whose nodes, leafs, sides and brushes refer to each other by pointer or by
// index, and the queries walk from nodes to leafs and on to brushes or patches. The BOX_ sizes are
// spare slots allocated behind the map's own entries, so the temporary box can be tested like any
// map brush. Patch, trace and winding records follow, with the functions that use them.
#define MAX_PATCH_VERTS 1024
#define BOX_BRUSHES 1
#define BOX_SIDES 6
#define BOX_LEAFS 2
// Two opposite planes for each of the six box sides.
#define BOX_PLANES 12
#define MAX_POSITION_LEAFS 1024
#define MAX_MAP_AREAS 256   // the 32-byte area masks of snapshots hold no more
#define SURFACE_CLIP_EPSILON 0.125f

// Lumps of the world map file.
enum {
    // The order is that of the table in the file header, so entries must not be moved or inserted.
    LUMP_ENTITIES = 0,
    LUMP_SHADERS,
    LUMP_PLANES,
    LUMP_NODES,
    LUMP_LEAFS,
    LUMP_LEAFSURFACES,
    LUMP_LEAFBRUSHES,
    LUMP_MODELS,
    LUMP_BRUSHES,
    LUMP_BRUSHSIDES,
    LUMP_DRAWVERTS,
    LUMP_DRAWINDEXES,
    LUMP_FOGS,
    LUMP_SURFACES,
    LUMP_LIGHTMAPS,
    LUMP_LIGHTGRID,
    LUMP_VISIBILITY,
    HEADER_LUMPS
};
// 8 bytes ahead of the table plus 17 lumps of 8 bytes each.
#define BSP_HEADER_SIZE 144
#define MST_PATCH 2

struct clip_shader_t {   // file record, 72 bytes, copied as it is
    char shader[64];
    int surfaceFlags;
    int contentFlags;
};
// The loader copies the whole lump with one memcpy, so a change in size would shift every record
// after the first.
static_assert(sizeof(clip_shader_t) == 72, "shader record");

struct clip_node_t {
    clip_plane_t *plane;
    // Zero or more is a node with a higher number than this one; a negative value is leaf -1 -
    // child. Child 0 is the side the plane's normal points to.
    int children[2];
};

struct clip_leaf_t {
    // Cluster and area may both be -1, for a leaf that belongs to none.
    int cluster;
    int area;
    int firstLeafBrush;
    int numLeafBrushes;
    int firstLeafSurface;
    int numLeafSurfaces;
};

struct clip_model_t {
    vec3_t mins, maxs;
    // Lets an inline model be tested like a leaf. The world, model 0, is searched through the
    // nodes instead.
    clip_leaf_t leaf;
};

struct clip_brush_side_t {
    clip_plane_t *plane;
    int surfaceFlags;
    int shaderNum;
};

struct clip_brush_t {
    int shaderNum;
    int contents;
    // Lower corner first, then upper.
    vec3_t bounds[2];
    int numsides;
    clip_brush_side_t *sides;
    int checkcount;
};

struct clip_area_t {
    int floodnum;
    // floodnum counts only while this equals clip_map_t's floodvalid, so a new flood needs no
    // clearing pass.
    int floodvalid;
};

struct patch_collide_t;

struct clip_patch_t {
    int checkcount;
    int surfaceFlags;
    int contents;
    patch_collide_t *pc;
};

// All zero is the valid state for no map. The counts cover the map's own entries only; some arrays
// are longer because of the box slots and model runs.
struct clip_map_t {
    char name[64];
    int numShaders;
    clip_shader_t *shaders;
    int numBrushSides;
    clip_brush_side_t *brushsides;
    int numPlanes;
    clip_plane_t *planes;
    int numNodes;
    clip_node_t *nodes;
    int numLeafs;
    clip_leaf_t *leafs;
    int numLeafBrushes;
    int *leafbrushes;
    int numLeafSurfaces;
    int *leafsurfaces;
    int numSubModels;
    clip_model_t *cmodels;
    int numBrushes;
    clip_brush_t *brushes;
    int numClusters;
    int clusterBytes;
    byte *visibility;
    // Zero means visibility is a single row shared by all clusters.
    int vised;
    int numEntityChars;
    char *entityString;
    int numAreas;
    clip_area_t *areas;
    // Symmetric numAreas by numAreas matrix of open portal counts.
    int *areaPortals;
    int numSurfaces;
    clip_patch_t **surfaces;
    int floodvalid;
    int checkcount;
};

extern clip_map_t cm;
extern clip_model_t box_model;
extern cvar_record_t *cm_noAreas;
extern cvar_record_t *cm_noCurves;
extern cvar_record_t *cm_playerCurveClip;

// ---------------------------------------------------------------- patch collision

#define MAX_FACETS 1024
#define MAX_PATCH_PLANES 2048
#define MAX_GRID_SIZE 129
#define MAX_FACET_BORDERS 26

struct patch_plane_t {
    float plane[4];
    int signbits;
};

struct patch_facet_t {
    int surfacePlane;
    int numBorders;
    int borderPlanes[MAX_FACET_BORDERS];
    int borderInward[MAX_FACET_BORDERS];
    int hasSurfaceBorder;   // the surface plane was added as the last border
};

struct patch_collide_t {
    vec3_t bounds[2];
    int numPlanes;
    patch_plane_t *planes;
    int numFacets;
    patch_facet_t *facets;
};

// The points alone take 129 * 129 * 12 = 199692 bytes, too much to place casually on the stack.
struct patch_grid_t {
    int width;
    int height;
    int wrapWidth;
    int wrapHeight;
    vec3_t points[MAX_GRID_SIZE][MAX_GRID_SIZE];   // [width][height]
};

patch_collide_t *CM_GeneratePatchFacets(int width, int height, const vec3_t *points);
extern patch_grid_t cm_workGrid;   // the grid of the last patch built

// ---------------------------------------------------------------- traces

struct capsule_desc_t {
    int use;
    float radius;
    float halfheight;
    vec3_t offset;
};

struct trace_work_t {
    vec3_t start;
    vec3_t end;
    vec3_t size[2];
    vec3_t offsets[8];
    float maxOffset;
    vec3_t extents;
    vec3_t bounds[2];
    vec3_t modelOrigin;
    int contents;
    int isPoint;
    trace_result_t trace;
    capsule_desc_t sphere;
};

// Input and result of one box walk. The caller sets everything but the list contents before
// starting, including lastLeaf, which keeps its starting value if no leaf with a cluster is met.
struct leaf_list_t {
    int count;
    int maxcount;
    int overflowed;
    int *list;
    vec3_t bounds[2];
    int lastLeaf;
    // Called with the negative child value, not with a leaf number.
    void (*storeLeafs)(leaf_list_t *ll, int nodenum);
};

clip_model_t *CM_ClipHandleToModel(clip_handle_t handle);
void CM_BuildBoxHull(void);
void CM_StoreLeafs(leaf_list_t *ll, int nodenum);
void CM_BoxLeafnums_r(leaf_list_t *ll, int nodenum);

void CM_TraceThroughPatchCollide(trace_work_t *tw, const patch_collide_t *pc);
int CM_PositionTestInPatchCollide(trace_work_t *tw, const patch_collide_t *pc);
void CM_ClearPatchDebug(void);
float CM_SquareRoot(float x);

// ---------------------------------------------------------------- windings

#define MAX_POINTS_ON_WINDING 64
#define WINDING_FREED 0xdeaddeadu

struct clip_winding_t {
    int numpoints;
    // Points beyond the fourth lie past the declared struct, so neither sizeof nor plain
    // assignment covers a whole winding.
    vec3_t p[4];   // variable sized
};

clip_winding_t *AllocWinding(int points);
clip_winding_t *BaseWindingForPlane(const vec3_t normal, float dist);
clip_winding_t *CopyWinding(const clip_winding_t *w);
void ChopWindingInPlace(clip_winding_t **w, const vec3_t normal, float dist, float epsilon);
void WindingBounds(const clip_winding_t *w, vec3_t mins, vec3_t maxs);
void FreeWinding(clip_winding_t *w);
