// Box traces through the node tree against a brute-force pass over every brush, on a map
// of several thousand brushes, checked for equal results; and the time to build the
// collision form of a 33 x 31 patch.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <random>

#include "collision/cm_local.h"
#include "map_writer.h"
#include "tests/support/core_harness.h"

using mapwriter::Vec3;

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Trace {
    vec3_t start, end, mins, maxs;
};

}  // namespace

int main(int argc, char **argv) {
    int brushes = argc > 1 ? atoi(argv[1]) : 5000;
    int traces = argc > 2 ? atoi(argv[2]) : 20000;
    CoreTest_Init();
    CoreTest_InitHunk(256);

    mapwriter::MapBuilder b;
    int solid = b.AddShader("textures/base/wall", 0, 1);
    std::mt19937 rng(1);
    const float extent = 4096;
    std::uniform_real_distribution<float> pos(-extent, extent), zpos(0, 1024), size(8, 96);
    for (int i = 0; i < brushes; i++) {
        Vec3 mn{(float)(int)pos(rng), (float)(int)pos(rng), (float)(int)zpos(rng)};
        b.AddBoxBrush(mn, {mn.x + (float)(int)size(rng), mn.y + (float)(int)size(rng), mn.z + (float)(int)size(rng)},
                      solid);
    }
    b.SetMaxPerLeaf(4);
    mapwriter::MapData map = b.Build();
    // Model 1 lists every world brush: tracing it sweeps them all, one after the other.
    mapwriter::Model all = map.models[0];
    all.firstBrush = 0;
    all.numBrushes = brushes;
    all.numSurfaces = 0;
    map.models.push_back(all);
    std::vector<uint8_t> bytes = mapwriter::WriteMap(map);
    int checksum;
    CoreTest_Result r = CoreTest_Catch([&] { CM_LoadMapFromImage("maps/bench.bsp", bytes.data(), (int)bytes.size(), 0, &checksum); });
    if (r.raised) {
        fprintf(stderr, "load failed: %s\n", r.message);
        return 1;
    }

    // Movement-sized box traces (up to 512 units) all over the map.
    std::vector<Trace> work(traces);
    std::uniform_real_distribution<float> step(-512, 512), half(0, 24);
    for (Trace &t : work) {
        VectorSet(t.start, pos(rng), pos(rng), zpos(rng));
        VectorSet(t.end, t.start[0] + step(rng), t.start[1] + step(rng), t.start[2] + step(rng) * 0.25f);
        float hx = half(rng), hz = half(rng);
        VectorSet(t.mins, -hx, -hx, -hz);
        VectorSet(t.maxs, hx, hx, hz);
    }

    std::vector<trace_result_t> tree(traces), brute(traces);
    double t0 = Now();
    for (int i = 0; i < traces; i++)
        CM_TraceBox(&tree[i], work[i].start, work[i].end, work[i].mins, work[i].maxs, 0, -1, 0);
    double treeTime = Now() - t0;
    int bruteCount = traces / 10 > 0 ? traces / 10 : 1;   // the slow pass on a tenth of them
    t0 = Now();
    for (int i = 0; i < bruteCount; i++)
        CM_TraceBox(&brute[i], work[i].start, work[i].end, work[i].mins, work[i].maxs, 1, -1, 0);
    double bruteTime = Now() - t0;

    int mismatches = 0, hits = 0;
    for (int i = 0; i < bruteCount; i++) {
        if (tree[i].fraction != brute[i].fraction || tree[i].allsolid != brute[i].allsolid ||
            tree[i].startsolid != brute[i].startsolid)
            mismatches++;
        if (tree[i].fraction < 1)
            hits++;
    }
    double treeRate = traces / treeTime, bruteRate = bruteCount / bruteTime;
    printf("map: %d brushes, %d nodes, %d leafs\n", cm.numBrushes, cm.numNodes, cm.numLeafs);
    printf("tree:        %10.0f box traces/s (%d traces)\n", treeRate, traces);
    printf("brute force: %10.0f box traces/s (%d traces)\n", bruteRate, bruteCount);
    printf("ratio tree / brute force: %.1f (goal at least 50)\n", treeRate / bruteRate);
    printf("compared %d traces: %d hit something, %d differ\n", bruteCount, hits, mismatches);

    // Collision form of a 33 x 31 patch with a curved profile in both directions.
    static vec3_t points[33 * 31];
    for (int row = 0; row < 31; row++)
        for (int col = 0; col < 33; col++)
            VectorSet(points[row * 33 + col], col * 32.0f, row * 32.0f,
                      ((col % 2) ? 48.0f : 0.0f) + ((row % 2) ? 48.0f : 0.0f));
    int rounds = 20, facets = 0;
    t0 = Now();
    for (int i = 0; i < rounds; i++)
        facets = CM_GeneratePatchFacets(33, 31, points)->numFacets;
    double patchTime = (Now() - t0) / rounds;
    printf("33 x 31 patch: %.2f ms per build, %d facets\n", patchTime * 1000, facets);
    return mismatches ? 2 : 0;
}
