// Collision model of the loaded world map: loading, inline and temporary models, point,
// leaf, cluster and area queries, area portals, box and capsule traces, patch collision.
#pragma once

#include "core/shared/shared.h"
#include "core/shared/trace_records.h"

// The trace and point counters (c_traces, ...) that the traces count into are the core's.

typedef int clip_handle_t;

#define CAPSULE_MODEL_HANDLE 254
#define BOX_MODEL_HANDLE 255
#define MAX_SUBMODELS 256
#define BSP_VERSION 46

// Content flag of the temporary box and capsule.
#define CONTENTS_BODY 0x2000000

// ---------------------------------------------------------------- map loading

void CM_LoadMap(const char *name, int clientload, int *checksum);
// Loads a map from a file image already in memory (the file reader's job done by the
// caller); the image is only read.
void CM_LoadMapFromImage(const char *name, const void *image, int length, int clientload, int *checksum);
void CM_ResetMap(void);
const char *CM_EntityText(void);

// ---------------------------------------------------------------- models

clip_handle_t CM_InlineModel(int index);
int CM_InlineModelCount(void);
clip_handle_t CM_MakeTempBoxModel(const vec3_t mins, const vec3_t maxs, int capsule);
void CM_ClipModelBounds(clip_handle_t model, vec3_t mins, vec3_t maxs);
int CM_LeafCluster(int leafnum);
int CM_LeafArea(int leafnum);

// ---------------------------------------------------------------- queries and portals

int CM_LeafAtPoint(const vec3_t p);
int CM_LeavesInBox(const vec3_t mins, const vec3_t maxs, int *list, int listsize, int *lastLeaf);
int CM_ContentsAtPoint(const vec3_t p, clip_handle_t model);
int CM_ContentsAtOrientedPoint(const vec3_t p, clip_handle_t model, const vec3_t origin, const vec3_t angles);
const byte *CM_ClusterVisibility(int cluster);
int CM_ClusterCount(void);
int CM_AreaCount(void);
void CM_AdjustAreaPortalState(int area1, int area2, int open);
int CM_AreasLinked(int area1, int area2);
int CM_ConnectedAreaBits(byte *mask, int area);
void CM_AreaFloodAll(void);

// ---------------------------------------------------------------- traces

void CM_TraceBox(trace_result_t *results, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                 clip_handle_t model, int brushmask, int capsule);
void CM_TraceOrientedBox(trace_result_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                         const vec3_t maxs, clip_handle_t model, int brushmask, const vec3_t origin,
                         const vec3_t angles, int capsule);

// ---------------------------------------------------------------- patch debug drawing

typedef void (*cm_draw_polygon_t)(int color, int numPoints, float *points);
void CM_DrawPatchDebugSurface(cm_draw_polygon_t drawPoly);
