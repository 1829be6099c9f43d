// Box traces through the node tree against a brute-force pass over every brush, on a map
// of several thousand brushes, in turns and checked for equal results; and the time to
// build the collision form of a 33 x 31 patch.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <random>

#include "bench/bench_timing.h"
#include "collision/cm_local.h"
#include "map_writer.h"
#include "tests/support/core_harness.h"

using mapwriter::Vec3;

namespace {

struct Trace {
    vec3_t start, end, mins, maxs;
};

}   // namespace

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
    CoreTest_Result r = CoreTest_Catch(
        [&] { CM_LoadMapFromImage("maps/bench.bsp", bytes.data(), (int)bytes.size(), 0, &checksum); });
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

    // In every round both sides trace the same batch, a new one each round (a tree walk met
    // again and again would find its nodes cached and its branches learned); the brute-force
    // pass is slow, so a batch is a part of the traces made.
    bench::Options options;
    options.rounds = 25;
    int batch = std::min(traces / (options.warmup + options.rounds), 1000);
    if (batch < 1) bench::Fail("too few traces for %d rounds", options.warmup + options.rounds);
    std::vector<trace_result_t> tree(batch), brute(batch);
    int treeBatch = 0, bruteBatch = 0, compared = 0, hits = 0;
    auto traceBatch = [&](std::vector<trace_result_t> &out, int *next, clip_handle_t model) {
        const Trace *w = &work[(size_t)(*next)++ * batch];
        for (int i = 0; i < batch; i++) CM_TraceBox(&out[i], w[i].start, w[i].end, w[i].mins, w[i].maxs, model, -1, 0);
    };
    options.afterRound = [&] {
        if (treeBatch != bruteBatch) bench::Fail("the sides traced %d and %d batches", treeBatch, bruteBatch);
        for (int i = 0; i < batch; i++) {
            if (tree[i].fraction != brute[i].fraction || tree[i].allsolid != brute[i].allsolid ||
                tree[i].startsolid != brute[i].startsolid)
                bench::Fail("batch %d trace %d: tree fraction %.9g allsolid %d startsolid %d, brute force %.9g %d %d",
                            treeBatch - 1, i, tree[i].fraction, tree[i].allsolid, tree[i].startsolid, brute[i].fraction,
                            brute[i].allsolid, brute[i].startsolid);
            if (tree[i].fraction < 1) hits++;
        }
        compared += batch;
    };
    std::vector<bench::Side> sides = {
        {"tree", [&] { traceBatch(tree, &treeBatch, 0); }, 1},
        {"brute force", [&] { traceBatch(brute, &bruteBatch, 1); }, 1},
    };
    std::vector<bench::Times> t = bench::TimeInTurns(sides, options);
    if (compared != batch * (options.warmup + options.rounds))
        bench::Fail("compared %d traces of %d", compared, batch * (options.warmup + options.rounds));

    printf("map: %d brushes, %d nodes, %d leafs; %d box traces in batches of %d, %d hit something, none differ\n",
           cm.numBrushes, cm.numNodes, cm.numLeafs, compared, batch, hits);
    for (bench::Times &x : t) {
        x.min /= batch;
        x.median /= batch;
    }
    bench::PrintTimes("box traces", sides, t, "trace", options);
    printf("traces per second: tree %.0f, brute force %.0f\n", 1 / t[0].min, 1 / t[1].min);
    char figure[96];
    snprintf(figure, sizeof(figure), "collision: box traces, tree / brute force speed at %d brushes", cm.numBrushes);
    bench::Goal(figure, t[1].min / t[0].min, ">=", 50);

    // Collision form of a 33 x 31 patch with a curved profile in both directions.
    static vec3_t points[33 * 31];
    for (int row = 0; row < 31; row++)
        for (int col = 0; col < 33; col++)
            VectorSet(points[row * 33 + col], col * 32.0f, row * 32.0f,
                      ((col % 2) ? 48.0f : 0.0f) + ((row % 2) ? 48.0f : 0.0f));
    int facets = 0;
    options.afterRound = nullptr;
    std::vector<bench::Side> patch = {
        {"33 x 31 patch", [&] { facets = CM_GeneratePatchFacets(33, 31, points)->numFacets; }, 1}};
    std::vector<bench::Times> pt = bench::TimeInTurns(patch, options);
    if (facets <= 0) bench::Fail("the patch built no facets");
    bench::PrintTimes("patch collision build", patch, pt, "build", options);
    printf("33 x 31 patch: %d facets\n", facets);
    bench::Info("collision: 33 x 31 patch build", pt[0].min * 1e3, "ms");
    return 0;
}
