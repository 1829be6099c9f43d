// Patch facets, patch traces and the patch debug drawing.
#include <math.h>
#include <string.h>
#include <random>

#include "cm_fixture.h"

namespace {

patch_collide_t *Generate(int width, int height, const std::vector<Vec3> &points) {
    std::vector<float> flat;
    for (const Vec3 &p : points) {
        flat.push_back(p.x);
        flat.push_back(p.y);
        flat.push_back(p.z);
    }
    return CM_GeneratePatchFacets(width, height, (const vec3_t *)flat.data());
}

float Arch(float x, float h) { return 2 * h * (x / 128) * (1 - x / 128); }   // above the base

// The on-curve points a flatness limit of 16 keeps: halving until a segment's midpoint
// lies less than 16 from its chord (for this parabola: h / 2 / 4^n).
int ArchLevels(float h) {
    int n = 0;
    while (h / 2 / powf(4, (float)n) >= 16) n++;
    return n;
}

// Height of the polyline through those points, and the slope of its segment.
float ArchPolyline(float x, float h, float *slope) {
    int segments = 1 << ArchLevels(h);
    float w = 128.0f / segments;
    int k = std::min(segments - 1, (int)(x / w));
    float x0 = k * w, x1 = x0 + w;
    float z0 = Arch(x0, h), z1 = Arch(x1, h);
    *slope = (z1 - z0) / w;
    return z0 + (x - x0) * *slope;
}

// The arch stands kBase above the floor, clear of the floor's own 0.125.
const float kBase = 16;

MapData ArchRoom(float h) {
    MapBuilder b = CmTest_RoomBuilder();
    int curve = b.AddShader("textures/base/curve", 0x40, CONTENTS_SOLID);
    b.AddPatch(3, 3, CmTest_ArchPoints(h, kBase), curve);
    return b.Build();
}

struct Poly {
    int colour;
    int points;
};
std::vector<Poly> g_polys;
void Record(int colour, int count, float *points) { g_polys.push_back({colour, count}); }

}   // namespace

TEST(CollisionPatch, FlatAndBentGrids) {
    CmTest_Init();
    struct Case {
        float bend;
        int width, height, facets;
    } cases[] = {
        {0, 2, 2, 1},    // flat: one square, one quadrilateral facet
        {24, 2, 2, 1},   // midpoint 12 off the chord: not split, the control column goes
        {40, 2, 3, 2},   // midpoint 20 off: split once, on-curve columns at 0, 64, 128
    };
    for (const Case &c : cases) {
        patch_collide_t *pc = Generate(3, 3, CmTest_ArchPoints(c.bend));
        // The rows are straight lines, so after the transpose they collapse to 2.
        EXPECT_EQ(cm_workGrid.width, c.width) << c.bend;
        EXPECT_EQ(cm_workGrid.height, c.height) << c.bend;
        EXPECT_EQ(pc->numFacets, c.facets) << c.bend;
    }
    patch_collide_t *flat = Generate(3, 3, CmTest_ArchPoints(0));
    EXPECT_EQ(flat->numFacets, 1);
    EXPECT_EQ(cm_workGrid.width, 2);
    EXPECT_EQ(cm_workGrid.height, 2);
    EXPECT_FLOAT_EQ(flat->bounds[0][0], -1);
    EXPECT_FLOAT_EQ(flat->bounds[1][1], 129);
    // 4 edges, axial bevels not already edges (-z, +z), the surface plane last.
    const patch_facet_t &f = flat->facets[0];
    EXPECT_EQ(f.borderPlanes[f.numBorders - 1], f.surfacePlane);
    EXPECT_EQ(f.hasSurfaceBorder, 1);

    patch_collide_t *bent = Generate(3, 3, CmTest_ArchPoints(40));
    // Split once: on-curve points at x 0, 64, 128, and every segment now flat to 16.
    EXPECT_EQ(cm_workGrid.height, 3);
    EXPECT_EQ(bent->numFacets, 2);
    EXPECT_FLOAT_EQ(bent->bounds[1][2], 21);
}

TEST(CollisionPatch, CoincidentEndColumnsWrap) {
    CmTest_Init();
    // A closed ring of 9 columns (4 curve segments around a circle), 3 rows high.
    std::vector<Vec3> pts;
    const float r = 100;
    const float ring[9][2] = {{r, 0}, {r, r}, {0, r}, {-r, r}, {-r, 0}, {-r, -r}, {0, -r}, {r, -r}, {r, 0}};
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 9; col++) pts.push_back({ring[col][0], ring[col][1], 64.0f * row});
    patch_collide_t *pc = Generate(9, 3, pts);
    // After the transpose the former columns are rows: the wrap flag moved with them.
    EXPECT_EQ(cm_workGrid.wrapHeight, 1);
    EXPECT_EQ(cm_workGrid.wrapWidth, 0);
    EXPECT_EQ(pc->numFacets, 8);   // 8 curve segments around, rows collapsed
}

TEST(CollisionPatch, BadSizes) {
    CmTest_Init();
    std::vector<Vec3> pts(131 * 3, Vec3{0, 0, 0});
    struct Case {
        int w, h;
        const char *message;
    } cases[] = {
        {4, 3, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
        {3, 6, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
        {131, 3, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
        {2, 3, "CM_GeneratePatchFacets: bad parameters: (2, 3, "},
        {3, 1, "CM_GeneratePatchFacets: bad parameters: (3, 1, "},
    };
    for (const Case &c : cases) {
        CoreTest_Result r = CoreTest_Catch([&] { Generate(c.w, c.h, pts); });
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_EQ(strncmp(r.message, c.message, strlen(c.message)), 0) << r.message;
        CmTest_ForgetErrors();
    }
}

TEST(CollisionPatch, SplittingStaysInsideTheWorkGrid) {
    CmTest_Init();
    // 129 columns of sharp zig-zags: every curve wants splitting many times over.
    std::vector<Vec3> pts;
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 129; col++) pts.push_back({col * 4.0f, row * 64.0f, (col % 2) ? 400.0f : 0.0f});
    patch_collide_t *pc = nullptr;
    CoreTest_Result r = CoreTest_Catch([&] { pc = Generate(129, 3, pts); });
    ASSERT_FALSE(r.raised) << r.message;
    EXPECT_LE(cm_workGrid.width, MAX_GRID_SIZE);
    EXPECT_LE(cm_workGrid.height, MAX_GRID_SIZE);
    EXPECT_GT(pc->numFacets, 0);
}

// Dense vertical rays onto the arch hit the surface the subdivision defines, pulled back
// 0.125 along its normal, within 16 units of the true curve, and never slip between facets.
TEST(CollisionPatch, DenseRaysHitTheCurvedSurface) {
    for (float h : {40.0f, 100.0f, 256.0f}) {
        CmTest_MustLoad(ArchRoom(h));
        int rays = 0;
        for (float x = 0.25f; x < 128; x += 0.37f) {
            for (float y = 1; y < 128; y += 9.7f) {
                trace_result_t tr = CmTest_Trace({x, y, 250}, {x, y, -100}, {0, 0, 0}, {0, 0, 0});
                float slope, poly = ArchPolyline(x, h, &slope);
                float nz = 1 / sqrtf(1 + slope * slope);
                ASSERT_LT(tr.fraction, 1) << "fell through at " << x << " " << y << " h " << h;
                ASSERT_NEAR(tr.endpos[2] - kBase, poly + 0.125f / nz, 0.05f) << x << " " << y << " h " << h;
                EXPECT_LE(fabsf(tr.endpos[2] - kBase - Arch(x, h)), 16.2f);
                EXPECT_EQ(tr.surfaceFlags, 0x40);
                rays++;
            }
        }
        // The seams between facets, exactly.
        int segments = 1 << ArchLevels(h);
        for (int k = 1; k < segments; k++) {
            float x = 128.0f * k / segments;
            trace_result_t tr = CmTest_Trace({x, 50, 250}, {x, 50, -100}, {0, 0, 0}, {0, 0, 0});
            ASSERT_LT(tr.fraction, 1) << "fell through a seam at " << x;
            EXPECT_NEAR(tr.endpos[2] - kBase, Arch(x, h), 0.5f);
        }
        // Boxes stop on or above the surface everywhere over it.
        for (float x = 4; x < 124; x += 1.3f) {
            trace_result_t tr = CmTest_Trace({x, 60, 250}, {x, 60, -100}, {-4, -4, -4}, {4, 4, 4});
            float slope, steepest = 0, highest = -1e9f;
            for (int k = 0; k <= 160; k++) {
                highest = std::max(highest, ArchPolyline(x - 4 + k * 0.05f, h, &slope));
                steepest = std::max(steepest, fabsf(slope));
            }
            ASSERT_LT(tr.fraction, 1) << "box fell through at " << x;
            // The box's bottom rests on the highest point of the surface below it, pulled
            // back 0.125 along the steepest normal there at most.
            float bottom = tr.endpos[2] - 4 - kBase;
            EXPECT_GE(bottom, highest - 0.05f) << x;
            EXPECT_LE(bottom, highest + 0.125f * sqrtf(1 + steepest * steepest) + 0.05f) << x;
        }
        EXPECT_GT(rays, 4000);
    }
}

TEST(CollisionPatch, CurveVariablesAndPositionTests) {
    CmTest_MustLoad(ArchRoom(40));
    trace_result_t tr = CmTest_Trace({64, 64, 100}, {64, 64, -100}, {0, 0, 0}, {0, 0, 0});
    EXPECT_NEAR(tr.endpos[2], kBase + 20.125f, 0.01f);

    Cvar_Set2("cm_playerCurveClip", "0", 1);
    tr = CmTest_Trace({64, 64, 100}, {64, 64, -100}, {0, 0, 0}, {0, 0, 0});
    EXPECT_NEAR(tr.endpos[2], 0.125f, 0.01f);   // through the patch onto the floor
    tr = CmTest_Trace({64, 64, 100}, {64, 64, -100}, {-2, -2, -2}, {2, 2, 2});
    EXPECT_NEAR(tr.endpos[2], kBase + 22.125f, 0.01f);   // a box still stops on it
    Cvar_Set2("cm_playerCurveClip", "1", 1);

    Cvar_Set2("cm_noCurves", "1", 1);
    tr = CmTest_Trace({64, 64, 100}, {64, 64, -100}, {-2, -2, -2}, {2, 2, 2});
    EXPECT_NEAR(tr.endpos[2], 2.125f, 0.01f);
    tr = CmTest_Trace({64, 64, kBase + 20}, {64, 64, kBase + 20}, {-2, -2, -2}, {2, 2, 2});
    EXPECT_EQ(tr.startsolid, 0);
    Cvar_Set2("cm_noCurves", "0", 1);

    // A box overlapping the surface starts solid; a point on it never does.
    tr = CmTest_Trace({64, 64, kBase + 20}, {64, 64, kBase + 20}, {-2, -2, -2}, {2, 2, 2});
    EXPECT_EQ(tr.startsolid, 1);
    EXPECT_EQ(tr.allsolid, 1);
    EXPECT_EQ(tr.contents, CONTENTS_SOLID);
    tr = CmTest_Trace({64, 64, kBase + 20}, {64, 64, kBase + 20}, {0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(tr.startsolid, 0);
    tr = CmTest_Trace({64, 64, kBase + 19.99f}, {64, 64, kBase + 19.99f}, {0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(tr.startsolid, 0);
}

TEST(CollisionPatch, CapsuleRestsOnTheArchTop) {
    CmTest_MustLoad(ArchRoom(40));
    // Capsule radius 8, half-height 16: the lower sphere's centre is 8 below the centre and
    // must stay 8 (+0.125) above the flat top facets near x = 64.
    trace_result_t tr = CmTest_Trace({64, 64, 200}, {64, 64, 0}, {-8, -8, -16}, {8, 8, 16}, 0, MASK_ALL, 1);
    ASSERT_LT(tr.fraction, 1);
    EXPECT_GT(tr.endpos[2] - 8, kBase + 20 + 8 - 0.5f);
    EXPECT_LT(tr.endpos[2] - 8, kBase + 20 + 8 + 1.0f);
}

// A facet whose border list was full has no surface border: a hit on its last border is a
// real hit, not the skipped surface border.
TEST(CollisionPatch, LastBorderCountsWhenTheSurfaceBorderIsMissing) {
    CmTest_Init();
    patch_plane_t planes[2] = {{{0, 0, 1, 0}, 0}, {{1, 0, 0, 0}, 0}};
    patch_facet_t facet;
    memset(&facet, 0, sizeof(facet));
    facet.surfacePlane = 0;
    facet.numBorders = 1;
    facet.borderPlanes[0] = 1;
    facet.borderInward[0] = 1;
    patch_collide_t pc;
    memset(&pc, 0, sizeof(pc));
    pc.numPlanes = 2;
    pc.planes = planes;
    pc.numFacets = 1;
    pc.facets = &facet;
    for (int withSurface = 0; withSurface < 2; withSurface++) {
        facet.hasSurfaceBorder = withSurface;
        trace_work_t tw;
        memset(&tw, 0, sizeof(tw));
        VectorSet(tw.start, -10, 0, -0.05f);
        VectorSet(tw.end, 10, 0, -0.05f);
        tw.trace.fraction = 1;
        CM_TraceThroughPatchCollide(&tw, &pc);
        EXPECT_FLOAT_EQ(tw.trace.fraction, withSurface ? 1.0f : (10 - 0.125f) / 20) << withSurface;
    }
}

TEST(CollisionPatch, DebugSurfaceDrawsTheLastHitPatch) {
    CmTest_MustLoad(ArchRoom(40));
    g_polys.clear();
    Cvar_Set2("r_debugSurface", "1", 1);
    CM_DrawPatchDebugSurface(Record);
    EXPECT_TRUE(g_polys.empty());   // nothing hit yet

    CmTest_Trace({30, 64, 100}, {30, 64, -100}, {0, 0, 0}, {0, 0, 0});
    CM_DrawPatchDebugSurface(Record);
    int facets = 0, debugFacets = 0, block = 0;
    for (const Poly &p : g_polys) {
        EXPECT_GE(p.points, 3);
        if (p.colour == 1)
            facets++;
        else if (p.colour == 4)
            debugFacets++;
        else if (p.colour == 2)
            block++;
    }
    EXPECT_GT(facets, 0);
    EXPECT_GT(debugFacets, 0);
    EXPECT_EQ(block, 2);

    // Any other value hands the walk to the bot debug polygons (none in this program).
    g_polys.clear();
    Cvar_Set2("r_debugSurface", "2", 1);
    CM_DrawPatchDebugSurface(Record);
    EXPECT_TRUE(g_polys.empty());

    // A reset forgets the patch.
    Cvar_Set2("r_debugSurface", "1", 1);
    CM_ResetMap();
    CM_DrawPatchDebugSurface(Record);
    EXPECT_TRUE(g_polys.empty());
}

// A failed build leaves nothing behind in the zone, whichever limit it meets.
TEST(CollisionPatch, FailedBuildsLeaveNoWindings) {
    CmTest_Init();
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> noise(-40, 40);
    std::vector<Vec3> pts;
    for (int row = 0; row < 31; row++)
        for (int col = 0; col < 33; col++)
            pts.push_back({col * 16.0f + noise(rng) * 0.2f, row * 16.0f + noise(rng) * 0.2f, noise(rng)});
    int before = Z_FreeMainZoneBytes();
    for (int i = 0; i < 10; i++) {
        CoreTest_Result r = CoreTest_Catch([&] { Generate(33, 31, pts); });
        ASSERT_TRUE(r.raised);
        EXPECT_TRUE(!strcmp(r.message, "MAX_PATCH_PLANES") || !strcmp(r.message, "MAX_FACETS")) << r.message;
        CmTest_ForgetErrors();
    }
    EXPECT_EQ(Z_FreeMainZoneBytes(), before);
}
