// Curved-surface grids: subdivision by r_subdivisions, flat rows and columns removed,
// orientation, seam normals, and stitching: two grids cut from one patch, tesselated by the
// back end at every level of detail, emit the same points along the edge they share.
#include "scene_harness.h"

#include <algorithm>
#include <set>

namespace {

using mapwriter::MakeVert;

class Grids : public SceneTest {
protected:
    static std::vector<draw_vertex_t> Patch(int width, int height, std::function<mapwriter::Vec3(int, int)> at) {
        std::vector<draw_vertex_t> v;
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++) {
                mapwriter::DrawVert d = MakeVert(at(r, c), (float)c, (float)r);
                draw_vertex_t dv;
                memcpy(&dv, &d, sizeof(dv));
                v.push_back(dv);
            }
        return v;
    }
};

TEST_F(Grids, SubdivisionFollowsTheBendAndTheSetting) {
    StartFake();
    struct Case {
        float bulge;   // of the middle control column
        const char *subdivisions;
        int width, height;
    };
    // The curve's middle lies bulge / 2 from the chord.
    const Case cases[] = {
        {0, "4", 2, 2},     // flat: the middle row and column are removed
        {10, "4", 5, 2},    // 5 units off: split once
        {6, "4", 3, 2},     // 3 units off: kept as one piece, error 1/3
        {40, "4", 9, 2},    // 20 units off: split twice
        {40, "64", 3, 2},   // a coarser setting keeps it whole
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bulge);
        Set("r_subdivisions", c.subdivisions);
        auto points = Patch(3, 3, [&](int r, int col) {
            return mapwriter::Vec3{64.0f * col, 64.0f * r, col == 1 ? c.bulge : 0.0f};
        });
        srf_grid_t *g = R_GridFromPatch(3, 3, points.data());
        EXPECT_EQ(g->width, c.width);
        EXPECT_EQ(g->height, c.height);
        if (c.bulge == 6) {
            EXPECT_FLOAT_EQ(g->widthLodError[1], 1.0f / 3);
        }
        EXPECT_EQ(g->widthLodError[0], 0);
        EXPECT_EQ(g->widthLodError[g->width - 1], 0);
        // every grid point lies on the curve z = bulge * 2 t (1 - t), t = x / 128
        for (int i = 0; i < g->width * g->height; i++) {
            float t = g->verts[i].xyz[0] / 128;
            EXPECT_NEAR(g->verts[i].xyz[2], c.bulge * 2 * t * (1 - t), 0.01f);
        }
        R_FreeGridSurface(g);
    }
}

TEST_F(Grids, ATallPatchIsTurnedSoThatItHasNoMoreRowsThanColumns) {
    StartFake();
    // bends along its rows only: five rows of curve, two columns once flat ones are removed
    auto points = Patch(3, 3, [](int r, int c) {
        return mapwriter::Vec3{64.0f * c, 64.0f * r, r == 1 ? 40.0f : 0.0f};
    });
    srf_grid_t *g = R_GridFromPatch(3, 3, points.data());
    EXPECT_GE(g->width, g->height);
    EXPECT_EQ(g->height, 2);
    EXPECT_EQ(g->width, 9);
    // the errors moved with the rows: the curve's errors are now the width errors
    int curved = 0;
    for (int i = 1; i < g->width - 1; i++) curved += g->widthLodError[i] > 0;
    EXPECT_GT(curved, 0);
    R_FreeGridSurface(g);
}

TEST_F(Grids, ACylinderGetsSmoothNormalsAcrossItsSeam) {
    StartFake();
    Set("r_subdivisions", "1");
    // a full turn of radius 100 in 4 pieces: the first and last columns coincide
    auto points = Patch(9, 3, [](int r, int c) {
        float a = c * 6.2831853f / 8;
        float s = c & 1 ? 1.41421356f : 1;   // control points of the quadratic pieces
        return mapwriter::Vec3{cosf(a) * 100 * s, sinf(a) * 100 * s, 50.0f * r};
    });
    srf_grid_t *g = R_GridFromPatch(9, 3, points.data());
    for (int r = 0; r < g->height; r++) {
        const draw_vertex_t &first = g->verts[r * g->width], &last = g->verts[r * g->width + g->width - 1];
        EXPECT_NEAR(DotProduct(first.normal, last.normal), 1, 1e-3f);
        // radial: at angle 0 the normal is along x (in or out)
        EXPECT_NEAR(fabsf(first.normal[0]), 1, 1e-2f);
    }
    R_FreeGridSurface(g);
}

TEST_F(Grids, AddingAColumnAtTheLimitIsRefused) {
    StartFake();
    auto points = Patch(3, 3, [](int r, int c) { return mapwriter::Vec3{64.0f * c, 64.0f * r, 0}; });
    srf_grid_t *g = R_GridFromPatch(3, 3, points.data());
    vec3_t p = {32, 0, 0};
    g = R_GridAddColumn(g, 1, 0, p, 0.5f);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->width, 3);
    EXPECT_FLOAT_EQ(g->verts[1].xyz[0], 32);
    EXPECT_FLOAT_EQ(g->widthLodError[1], 0.5f);
    while (g->width < MAX_GRID_SIZE) g = R_GridAddColumn(g, 1, 0, p, 0.5f);
    EXPECT_EQ(R_GridAddColumn(g, 1, 0, p, 0.5f), nullptr);
    EXPECT_EQ(g->width, MAX_GRID_SIZE);   // kept as it was
    R_FreeGridSurface(g);
}

// Two patch pieces of one curved wall meeting at x = 128: the left one bends strongly along
// its shared edge's direction, the right one hardly, so they subdivide the edge differently.
class GridStitching : public Grids {
protected:
    void WritePatches(bool sameLod) {
        mapwriter::MapBuilder b;
        int shader = b.AddShader("textures/curve", 0, 1);
        // the edge x = 128 runs along z with a bulge in y that both pieces share
        auto column = [](int r) { return r == 1 ? 60.0f : 0.0f; };
        std::vector<mapwriter::DrawVert> left, right;
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) {
                // the left piece's far column bends most along z, so it has the finer rows
                left.push_back(MakeVert({64.0f * c, column(r) * (c == 0 ? 3 : 1) + (c == 1 ? 50.0f : 0), 64.0f * r}));
                right.push_back(MakeVert({128 + 64.0f * c, column(r) * (c == 0 ? 1 : 0.2f), 64.0f * r}));
            }
        int a = b.AddPatchVerts(3, 3, left, shader);
        int bb = b.AddPatchVerts(3, 3, right, shader);
        mapwriter::MapData map = b.Build();
        if (sameLod) {
            // one patch: both pieces carry the patch's bounds
            for (int k = 0; k < 3; k++) {
                map.surfaces[bb].lightmapVecs[0][k] = map.surfaces[a].lightmapVecs[0][k] = std::min(
                    map.surfaces[a].lightmapVecs[0][k], map.surfaces[bb].lightmapVecs[0][k]);
                map.surfaces[bb].lightmapVecs[1][k] = map.surfaces[a].lightmapVecs[1][k] = std::max(
                    map.surfaces[a].lightmapVecs[1][k], map.surfaces[bb].lightmapVecs[1][k]);
            }
        }
        WriteMap("maps/p.bsp", map);
    }
    // The points the back end emits on the plane x = 128 for one grid at one tolerance.
    std::set<std::array<int, 3>> EdgePoints(int surface, float tolerance) {
        const auto *g = (const srf_grid_t *)tr_world.surfaces[surface].data;
        Set("r_lodCurveError", std::to_string(tolerance).c_str());
        memset(&backEnd.orientation, 0, sizeof(backEnd.orientation));
        AxisSetIdentity(backEnd.orientation.axis);
        memset(&backEnd.viewParms, 0, sizeof(backEnd.viewParms));
        AxisSetIdentity(backEnd.viewParms.orientation.axis);
        VectorCopy(g->lodOrigin, backEnd.viewParms.orientation.origin);   // distance below 1: tolerance as set
        RB_BeginSurface(tr_defaultShader, 0);
        RB_TessGrid((void *)g);
        std::set<std::array<int, 3>> points;
        for (int i = 0; i < tess.numVertexes; i++)
            if (fabsf(tess.xyz[i][0] - 128) < 0.01f)
                points.insert({(int)lroundf(tess.xyz[i][0] * 100), (int)lroundf(tess.xyz[i][1] * 100),
                               (int)lroundf(tess.xyz[i][2] * 100)});
        tess.numVertexes = tess.numIndexes = 0;
        return points;
    }
    std::vector<float> Tolerances(int a, int b) {
        std::vector<float> t = {0, 1e6f};
        for (int s : {a, b}) {
            const auto *g = (const srf_grid_t *)tr_world.surfaces[s].data;
            for (int i = 0; i < g->width; i++) t.push_back(g->widthLodError[i]);
            for (int i = 0; i < g->height; i++) t.push_back(g->heightLodError[i]);
        }
        std::vector<float> dense;
        for (float v : t) dense.insert(dense.end(), {v * 0.999f, v, v * 1.001f});
        return dense;
    }
};

TEST_F(GridStitching, NeighboursShareTheirEdgePointsAtEveryLevelOfDetail) {
    WritePatches(true);
    StartFake();
    ASSERT_FALSE(Load("maps/p.bsp").raised);
    EXPECT_FALSE(Printed("stitched 0 LoD cracks\n"));
    for (float t : Tolerances(0, 1)) {
        SCOPED_TRACE(t);
        auto a = EdgePoints(0, t), b = EdgePoints(1, t);
        EXPECT_GE(a.size(), 2u);
        EXPECT_EQ(a, b);
    }
}

TEST_F(GridStitching, GridsOfDifferentPatchesAreLeftAsTheyAre) {
    // the check above can fail: unstitched, the two grids part along their edge
    WritePatches(false);
    StartFake();
    ASSERT_FALSE(Load("maps/p.bsp").raised);
    EXPECT_TRUE(Printed("stitched 0 LoD cracks\n"));
    int differing = 0;
    for (float t : Tolerances(0, 1)) differing += EdgePoints(0, t) != EdgePoints(1, t);
    EXPECT_GT(differing, 0);
}

}   // namespace
