// The world map loader on arbitrary map files, then the queries callers make on a map
// that loaded: traces (boxes, points, capsules, inline models), leaves, contents,
// visibility and areas. The query positions come from the map's own bounds.
#include "fuzz_common.h"
#include "collision/collision.h"

#include <string.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(96);
    return 0;
}

static void Query(void) {
    vec3_t mins, maxs;
    CM_ClipModelBounds(0, mins, maxs);
    for (int k = 0; k < 3; k++) {
        // Bounds of a damaged map can be anything; keep the points finite and near.
        if (!(mins[k] > -65536.0f && mins[k] < 65536.0f)) mins[k] = -512;
        if (!(maxs[k] > -65536.0f && maxs[k] < 65536.0f)) maxs[k] = 512;
    }
    static const float fractions[][2] = {{0.1f, 0.9f}, {0.5f, 0.5f}, {0.9f, 0.2f}, {-0.2f, 1.3f}, {0.3f, 0.31f}};
    vec3_t zero = {0, 0, 0}, box = {8, 8, 16}, nbox = {-8, -8, -16};
    for (int i = 0; i < 5; i++) {
        vec3_t s, e;
        for (int k = 0; k < 3; k++) {
            float span = maxs[k] - mins[k];
            s[k] = mins[k] + span * fractions[i][0] + k;
            e[k] = mins[k] + span * fractions[i][1] - k;
        }
        trace_result_t tr;
        CM_TraceBox(&tr, s, e, zero, zero, 0, -1, 0);
        CM_TraceBox(&tr, s, e, nbox, box, 0, -1, i & 1);
        CM_TraceBox(&tr, s, s, nbox, box, 0, -1, 0);
        CM_ContentsAtPoint(s, 0);
        int leaf = CM_LeafAtPoint(s);
        CM_ClusterVisibility(CM_LeafCluster(leaf));
        CM_LeafArea(leaf);
        int list[64], last;
        vec3_t lo, hi;
        for (int k = 0; k < 3; k++) {
            lo[k] = s[k] < e[k] ? s[k] : e[k];
            hi[k] = s[k] < e[k] ? e[k] : s[k];
        }
        CM_LeavesInBox(lo, hi, list, 64, &last);
    }
    vec3_t origin = {1, 2, 3}, angles = {10, 20, 30};
    int models = CM_InlineModelCount();
    for (int m = 1; m < models && m < 16; m++) {
        clip_handle_t h = CM_InlineModel(m);
        vec3_t a = {-64, 4, 4}, b = {64, 4, 4};
        trace_result_t tr;
        CM_TraceOrientedBox(&tr, a, b, zero, zero, h, -1, origin, angles, 0);
        CM_TraceOrientedBox(&tr, a, b, nbox, box, h, -1, origin, angles, 1);
        CM_ContentsAtOrientedPoint(a, h, origin, angles);
    }
    clip_handle_t temp = CM_MakeTempBoxModel(nbox, box, 0);
    trace_result_t tr;
    vec3_t a = {-32, 0, 0}, b = {32, 0, 0};
    CM_TraceBox(&tr, a, b, zero, zero, temp, -1, 0);
    byte mask[32];
    memset(mask, 0, sizeof(mask));
    int areas = CM_AreaCount();
    if (areas > 1) {
        CM_AdjustAreaPortalState(0, areas - 1, 1);
        CM_AreasLinked(0, areas - 1);
        CM_ConnectedAreaBits(mask, 0);
        CM_AdjustAreaPortalState(0, areas - 1, 0);
    }
    CM_ConnectedAreaBits(mask, -1);
    const char *entities = CM_EntityText();
    (void)entities;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The loader gets exactly the input's bytes so that a read past them is caught.
    int length = (int)size;
    int checksum = 0;
    int dropped = Fuzz_Run([&] { CM_LoadMapFromImage("maps/fuzz.bsp", data, length, 0, &checksum); });
    if (!dropped) Fuzz_Run([] { Query(); });
    CM_ResetMap();
    Hunk_Clear();
    return 0;
}
