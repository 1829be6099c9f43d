// Two figures of the scene half, each measured side by side in one run:
// - frames of a written map of many clusters (a grid of cells, each a cluster that sees only
//   itself and its eight neighbours, each with a ring of wall faces and a floor) from a set
//   of view points, with the map's visibility against `r_novis 1`; goal: frames at least 5
//   times faster with visibility. The view points lie in different clusters, so each frame
//   marks the leaves afresh. Both sides' drawn surfaces are counted, and the visible side
//   must draw fewer;
// - loading the same map's render form against the collision model's load of the file
//   (`CM_LoadMap`), without a goal.
// GL is the renderer's stand-in driver, whose calls cost next to nothing, so the frame times
// are the renderer's own work.
#include "bench/bench_timing.h"
#include "fake_gl_renderer.h"
#include "collision/collision.h"
#include "filesystem/filesystem.h"
#include "map_writer.h"
#include "renderer/scene_local.h"
#include "tests/support/temp_dir.h"

#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const float CELL = 256;
const int RING = 16;   // wall faces round each cell's middle

int CellOf(float x, float y, int grid) {
    int cx = (int)(x / CELL), cy = (int)(y / CELL);
    cx = cx < 0 ? 0 : cx >= grid ? grid - 1 : cx;
    cy = cy < 0 ? 0 : cy >= grid ? grid - 1 : cy;
    return cy * grid + cx;
}

std::vector<uint8_t> GridMap(int grid) {
    using mapwriter::MakeVert;
    mapwriter::MapBuilder b;
    int wall = b.AddShader("textures/bench/wall", 0, 1);
    for (int cy = 0; cy < grid; cy++)
        for (int cx = 0; cx < grid; cx++) {
            float x0 = cx * CELL, y0 = cy * CELL, mx = x0 + CELL / 2, my = y0 + CELL / 2;
            // a pillar in every cell, with the faces the items the tree splits between cells
            b.AddBoxBrush({mx - 8, my - 8, 0}, {mx + 8, my + 8, 64}, wall);
            b.AddFace({MakeVert({x0 + 4, y0 + 4, 0}), MakeVert({x0 + CELL - 4, y0 + 4, 0}),
                       MakeVert({x0 + CELL - 4, y0 + CELL - 4, 0}), MakeVert({x0 + 4, y0 + CELL - 4, 0})},
                      {0, 0, 1}, wall);
            for (int i = 0; i < RING; i++) {
                float a = 6.2831853f * i / RING, c = cosf(a), s = sinf(a);
                float px = mx + 80 * c, py = my + 80 * s, tx = -s * 12, ty = c * 12;
                b.AddFace({MakeVert({px - tx, py - ty, 8}, 0, 0, {-c, -s, 0}),
                           MakeVert({px + tx, py + ty, 8}, 1, 0, {-c, -s, 0}),
                           MakeVert({px + tx, py + ty, 96}, 1, 1, {-c, -s, 0}),
                           MakeVert({px - tx, py - ty, 96}, 0, 1, {-c, -s, 0})},
                          {-c, -s, 0}, wall);
            }
        }
    b.SetMaxPerLeaf(RING + 2);   // a cell's pillar, floor and ring
    b.SetClassifier([grid](const mapwriter::Vec3 &mins, const mapwriter::Vec3 &maxs, int *cluster, int *area) {
        *cluster = CellOf((mins.x + maxs.x) / 2, (mins.y + maxs.y) / 2, grid);
        *area = 0;
    });
    std::vector<std::vector<int>> rows(grid * grid);
    for (int c = 0; c < grid * grid; c++)
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                int x = c % grid + dx, y = c / grid + dy;
                if (x >= 0 && y >= 0 && x < grid && y < grid) rows[c].push_back(y * grid + x);
            }
    b.SetVisibility(mapwriter::MakeVisibility(grid * grid, rows));
    return mapwriter::WriteMap(b.Build());
}

scene_view_t ViewFrom(float x, float y, float yawDegrees) {
    scene_view_t v;
    memset(&v, 0, sizeof(v));
    v.width = 640;
    v.height = 480;
    v.fieldOfViewX = 90;
    v.fieldOfViewY = 73.74f;
    VectorSet(v.eyeOrigin, x, y, 48);
    float a = yawDegrees * 3.14159265f / 180;
    VectorSet(v.eyeAxis[0], cosf(a), sinf(a), 0);
    VectorSet(v.eyeAxis[1], -sinf(a), cosf(a), 0);
    VectorSet(v.eyeAxis[2], 0, 0, 1);
    v.time = 1000;
    return v;
}

}   // namespace

int main(int argc, char **argv) {
    int grid = argc > 1 ? atoi(argv[1]) : 16;
    int rounds = argc > 2 ? atoi(argv[2]) : 15;
    if (grid < 3) grid = 3;

    TempDir dir;
    dir.write("basevz/default.cfg", "// bench\n");
    std::vector<uint8_t> map = GridMap(grid);
    dir.write("basevz/maps/grid.bsp", std::string(map.begin(), map.end()));

    render_exports_t *re = benchrenderer::StartRenderer(dir.path(), 192);
    void *driver = dlopen(FAKE_GL_DRIVER, RTLD_NOW | RTLD_LOCAL);
    auto fakeReset = driver ? (void (*)(void))dlsym(driver, "FakeGL_Reset") : nullptr;
    if (!fakeReset) return 1;
    re->LoadWorldMap("maps/grid.bsp");
    if (tr_world.numClusters != grid * grid) bench::Fail("%d clusters, not %d", tr_world.numClusters, grid * grid);
    printf("map: %d x %d cells, %d clusters, %d nodes, %d surfaces, %zu bytes\n", grid, grid, tr_world.numClusters,
           tr_world.numNodes, tr_world.numSurfaces, map.size());

    // view points in cells spread over the map, each looking toward the map's middle
    std::vector<scene_view_t> views;
    for (int i = 0; i < 8; i++) {
        int cx = (i * 5 + 1) % grid, cy = (i * 3 + 2) % grid;
        float x = cx * CELL + CELL / 4, y = cy * CELL + CELL / 4, mid = grid * CELL / 2;
        views.push_back(ViewFrom(x, y, atan2f(mid - y, mid - x) * 180 / 3.14159265f));
    }
    long drawn[2] = {0, 0};
    auto frames = [&](int novis, long *surfaces) {
        Cvar_ForceSet("r_novis", novis ? "1" : "0");
        *surfaces = 0;
        for (const scene_view_t &v : views) {
            re->BeginFrame(0);
            re->ResetScene();
            re->RenderScene(&v);
            *surfaces += frontEnd.numDrawSurfs;
            re->FinishFrame(nullptr, nullptr);
            R_WaitForBackEnd();
        }
    };
    bench::Options options;
    options.warmup = 1;
    options.rounds = rounds;
    options.afterRound = [&] {
        fakeReset();
        if (drawn[0] >= drawn[1]) bench::Fail("the visible side drew %ld surfaces, r_novis %ld", drawn[0], drawn[1]);
    };
    std::vector<bench::Side> sides = {
        {"frames with visibility", [&] { frames(0, &drawn[0]); }, 1},
        {"frames with r_novis 1", [&] { frames(1, &drawn[1]); }, 1},
    };
    std::vector<bench::Times> t = bench::TimeInTurns(sides, options);
    char unit[64];
    snprintf(unit, sizeof(unit), "%zu frames", views.size());
    bench::PrintTimes("Frames of the cell grid", sides, t, unit, options);
    printf("  surfaces drawn per %s: %ld with visibility, %ld with r_novis 1\n", unit, drawn[0], drawn[1]);
    bench::Goal("scene_novis_over_vis_frame_time", t[1].min / t[0].min, ">=", 5);

    // ---------------------------------------------------------------- loading
    auto loadWorld = [&] {
        Hunk_ResetToMark();
        R_InitShaderSystem();
        R_StartModels();
        re->LoadWorldMap("maps/grid.bsp");
    };
    auto restartOnly = [&] {
        Hunk_ResetToMark();
        R_InitShaderSystem();
        R_StartModels();
    };
    auto loadCollision = [&] {
        Hunk_ResetToMark();
        CM_ResetMap();
        int checksum = 0;
        CM_LoadMap("maps/grid.bsp", 0, &checksum);
    };
    bench::Options loadOptions;
    loadOptions.warmup = 1;
    loadOptions.rounds = rounds;
    loadOptions.afterRound = [&] {
        if (!tr_currentWorld && CM_InlineModelCount() < 1) bench::Fail("nothing loaded");
    };
    std::vector<bench::Side> loads = {
        {"render form (RE_LoadWorldMap)", loadWorld, 1},
        {"collision model (CM_LoadMap)", loadCollision, 1},
        {"shader and model restart alone", restartOnly, 1},
    };
    std::vector<bench::Times> lt = bench::TimeInTurns(loads, loadOptions);
    bench::PrintTimes("Loading the map", loads, lt, "load", loadOptions);
    bench::Info("scene_world_load", lt[0].min * 1e3, "ms");
    bench::Info("scene_collision_load", lt[1].min * 1e3, "ms");
    bench::Info("scene_world_over_collision_load", lt[0].min / lt[1].min, "");
    Hunk_ResetToMark();
    CM_ResetMap();
    return 0;
}
