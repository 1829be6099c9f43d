// Trace result record: written by the collision model into caller memory, module memory
// included, so its layout is fixed to the byte.
#pragma once

#include <stddef.h>
#include "core/shared/shared.h"

struct trace_result_t {
    int allsolid;     // the whole move lies inside a solid
    int startsolid;   // the start lies inside a solid
    float fraction;   // 0 to 1; 1 = nothing hit
    vec3_t endpos;
    clip_plane_t plane;   // hit plane; the two pad bytes stay zero
    int surfaceFlags;
    int contents;
    int entityNum;   // left 0 by the collision model; set by the server
};
static_assert(sizeof(trace_result_t) == 56, "trace_result_t layout");
static_assert(offsetof(trace_result_t, fraction) == 8, "trace_result_t layout");
static_assert(offsetof(trace_result_t, endpos) == 12, "trace_result_t layout");
static_assert(offsetof(trace_result_t, plane) == 24, "trace_result_t layout");
static_assert(offsetof(trace_result_t, plane) + offsetof(clip_plane_t, dist) == 36, "trace_result_t layout");
static_assert(offsetof(trace_result_t, plane) + offsetof(clip_plane_t, type) == 40, "trace_result_t layout");
static_assert(offsetof(trace_result_t, plane) + offsetof(clip_plane_t, signbits) == 41, "trace_result_t layout");
static_assert(offsetof(trace_result_t, surfaceFlags) == 44, "trace_result_t layout");
static_assert(offsetof(trace_result_t, contents) == 48, "trace_result_t layout");
static_assert(offsetof(trace_result_t, entityNum) == 52, "trace_result_t layout");
