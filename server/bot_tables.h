// The bot library's two tables as the server glue fills and reads them: the 22 engine
// services it hands over and the 134 function slots it gets back (API version 2).
#pragma once

#include "core/shared/shared.h"

#define BOTLIB_API_VERSION 2
#define BOTLIB_EXPORT_SLOTS 134

// The library's trace record, filled from a trace_result_t.
struct bot_trace_result_t {
    int allsolid;
    int startsolid;
    float fraction;
    vec3_t endpos;
    clip_plane_t plane;
    float exp_dist;
    int sidenum;
    byte unwritten[20];
    int surfaceFlags;
    int contents;
    int entityNum;
};
static_assert(sizeof(bot_trace_result_t) == 84, "bot trace record layout");
static_assert(offsetof(bot_trace_result_t, exp_dist) == 44, "bot trace record layout");
static_assert(offsetof(bot_trace_result_t, surfaceFlags) == 72, "bot trace record layout");
static_assert(offsetof(bot_trace_result_t, entityNum) == 80, "bot trace record layout");

struct bot_import_table_t {
    void (*Print)(int type, const char *fmt, ...);
    void (*Trace)(bot_trace_result_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                  const vec3_t end, int passent, int contentmask);
    void (*EntityTrace)(bot_trace_result_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                        const vec3_t end, int entnum, int contentmask);
    int (*PointContents)(const vec3_t point);
    int (*inPVS)(const vec3_t p1, const vec3_t p2);
    const char *(*BSPEntityData)(void);
    void (*BSPModelMinsMaxsOrigin)(int modelnum, const vec3_t angles, vec3_t mins, vec3_t maxs, vec3_t origin);
    void (*BotClientCommand)(int client, const char *command);
    void *(*GetMemory)(int size);
    void (*FreeMemory)(void *ptr);
    int (*AvailableMemory)(void);
    void *(*HunkAlloc)(int size);
    int (*FS_FOpenFile)(const char *path, file_handle_t *handle, int mode);
    int (*FS_Read)(void *buffer, int length, file_handle_t handle);
    int (*FS_Write)(const void *buffer, int length, file_handle_t handle);
    void (*FS_FCloseFile)(file_handle_t handle);
    int (*FS_Seek)(file_handle_t handle, int offset, int origin);
    int (*DebugLineCreate)(void);
    void (*DebugLineDelete)(int line);
    void (*DebugLineShow)(int line, const vec3_t start, const vec3_t end, int color);
    int (*DebugPolygonCreate)(int color, int numPoints, const float *points);
    void (*DebugPolygonDelete)(int id);
};
static_assert(sizeof(bot_import_table_t) == 22 * sizeof(void *), "22 import slots");

// The export table is 134 function slots in the library's order; the glue reaches them
// by number.
struct bot_export_table_t {
    void *slots[BOTLIB_EXPORT_SLOTS];
};

// The library's one entry point; absent while no library is linked in.
bot_export_table_t *BotLib_GetAPI(int apiVersion, bot_import_table_t *imports) __attribute__((weak));
