// Box and capsule traces, checked against independent computations.
#include <math.h>
#include <string.h>
#include <random>

#include "cm_fixture.h"

namespace {

const Vec3 kZero{0, 0, 0};
const float kEps = 0.125f;

// Brushes of a random field inside the room, kept for the independent computation.
struct BoxField {
    std::vector<std::pair<Vec3, Vec3>> boxes;
};

MapData RandomField(int count, unsigned seed, BoxField *field, int maxPerLeaf = 4) {
    MapBuilder b = CmTest_RoomBuilder();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-240, 200), size(4, 40);
    for (int i = 0; i < count; i++) {
        Vec3 mn{(float)(int)pos(rng), (float)(int)pos(rng), (float)(int)(pos(rng) * 0.5f + 120)};
        Vec3 mx{mn.x + (float)(int)size(rng), mn.y + (float)(int)size(rng), mn.z + (float)(int)size(rng)};
        b.AddBoxBrush(mn, mx, 0);
    }
    b.SetMaxPerLeaf(maxPerLeaf);
    MapData map = b.Build();
    // Independent copy of every brush as a box (the room walls included).
    for (const auto &br : map.brushes) {
        const auto &s = map.brushSides;
        Vec3 mn{-map.planes[s[br.firstSide].plane].dist, -map.planes[s[br.firstSide + 2].plane].dist,
                -map.planes[s[br.firstSide + 4].plane].dist};
        Vec3 mx{map.planes[s[br.firstSide + 1].plane].dist, map.planes[s[br.firstSide + 3].plane].dist,
                map.planes[s[br.firstSide + 5].plane].dist};
        field->boxes.push_back({mn, mx});
    }
    return map;
}

// Exact slab test of a segment against a box grown by e plus grow on every side: whether
// the segment passes through its inside.
bool SlabHit(const Vec3 &s, const Vec3 &t, const Vec3 &e, const Vec3 &bmin, const Vec3 &bmax, float grow) {
    float enter = 0, leave = 1;
    for (int i = 0; i < 3; i++) {
        float lo = bmin[i] - e[i] - grow, hi = bmax[i] + e[i] + grow;
        float a = s[i], b = t[i];
        if (a == b) {
            if (a <= lo || a >= hi) return false;
            continue;
        }
        float t0 = (lo - a) / (b - a), t1 = (hi - a) / (b - a);
        if (t0 > t1) std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
    }
    return enter < leave;
}

// The fraction a trace should report against one box: 1 for a miss; for a hit, the entry
// on the last slab entered, pulled back by 0.125 along that face's normal. Sets ambiguous
// when the segment passes within a fraction of a unit of the box's surface.
float ExpectedBoxFraction(const Vec3 &s, const Vec3 &t, const Vec3 &e, const Vec3 &bmin, const Vec3 &bmax,
                          bool *ambiguous) {
    bool wide = SlabHit(s, t, e, bmin, bmax, 0.3f), narrow = SlabHit(s, t, e, bmin, bmax, -0.3f);
    if (wide != narrow) *ambiguous = true;
    if (!narrow) return 1;
    float best = 0;
    for (int i = 0; i < 3; i++) {
        float lo = bmin[i] - e[i], hi = bmax[i] + e[i];
        float d1, d2;
        if (s[i] < lo) {
            d1 = lo - s[i];
            d2 = lo - t[i];
        } else if (s[i] > hi) {
            d1 = s[i] - hi;
            d2 = t[i] - hi;
        } else {
            continue;
        }
        best = std::max(best, (d1 - kEps) / (d1 - d2));
    }
    return best;
}

}   // namespace

TEST(CollisionTrace, StopsAnEighthShortOfAFace) {
    CmTest_MustLoad(CmTest_BoxRoom());
    trace_result_t tr = CmTest_Trace({0, 0, 100}, {0, 0, -100}, kZero, kZero);
    EXPECT_FALSE(tr.startsolid);
    EXPECT_FLOAT_EQ(tr.fraction, (100 - 0.125f) / 200);
    EXPECT_NEAR(tr.endpos[2], 0.125f, 1e-4);
    EXPECT_FLOAT_EQ(tr.plane.normal[2], 1);
    EXPECT_FLOAT_EQ(tr.plane.dist, 0);
    EXPECT_EQ(tr.plane.type, 2);
    EXPECT_EQ(tr.contents, CONTENTS_SOLID);
    EXPECT_EQ(tr.entityNum, 0);

    tr = CmTest_Trace({0, 0, 100}, {0, 0, 0}, {-16, -16, -24}, {16, 16, 32});
    EXPECT_NEAR(tr.endpos[2], 24.125f, 1e-4);
    tr = CmTest_Trace({0, 0, 100}, {300, 0, 100}, {-16, -16, -24}, {16, 16, 32});
    EXPECT_NEAR(tr.endpos[0], 240 - 0.125f, 1e-3);
    EXPECT_FLOAT_EQ(tr.plane.normal[0], -1);
    EXPECT_EQ(tr.plane.signbits, 1);
}

TEST(CollisionTrace, StartInsideThenLeave) {
    CmTest_MustLoad(CmTest_BoxRoom());
    trace_result_t tr = CmTest_Trace({0, 0, -8}, {0, 0, 100}, kZero, kZero);
    EXPECT_EQ(tr.startsolid, 1);
    EXPECT_EQ(tr.allsolid, 0);
    EXPECT_FLOAT_EQ(tr.fraction, 1);
    tr = CmTest_Trace({0, 0, -8}, {0, 0, 300}, kZero, kZero);
    EXPECT_EQ(tr.startsolid, 1);
    EXPECT_EQ(tr.allsolid, 0);
    EXPECT_FLOAT_EQ(tr.fraction, (264 - 0.125f) / 308);
    tr = CmTest_Trace({0, 0, -8}, {10, 0, -10}, kZero, kZero);
    EXPECT_EQ(tr.allsolid, 1);
    EXPECT_FLOAT_EQ(tr.fraction, 0);
}

TEST(CollisionTrace, PositionTestsGiveZeroOrOne) {
    CmTest_MustLoad(CmTest_BoxRoom());
    struct Case {
        Vec3 p, mins, maxs;
        bool solid;
    } cases[] = {
        {{0, 0, 100}, kZero, kZero, false},
        {{0, 0, -1}, kZero, kZero, true},
        {{0, 0, 0}, kZero, kZero, true},   // on the face
        {{0, 0, 23}, {-16, -16, -24}, {16, 16, 32}, true},
        {{0, 0, 25}, {-16, -16, -24}, {16, 16, 32}, false},
        {{241, 0, 100}, {-16, -16, -24}, {16, 16, 32}, true},
    };
    for (const Case &c : cases) {
        trace_result_t tr = CmTest_Trace(c.p, c.p, c.mins, c.maxs);
        EXPECT_EQ(tr.allsolid, c.solid) << c.p.x << " " << c.p.z;
        EXPECT_EQ(tr.startsolid, c.solid);
        EXPECT_FLOAT_EQ(tr.fraction, c.solid ? 0.0f : 1.0f);
        EXPECT_FLOAT_EQ(tr.endpos[2], c.p.z);
    }
}

TEST(CollisionTrace, WithoutMapModelZeroIsABadHandle) {
    CmTest_Init();
    CM_ResetMap();
    CoreTest_Result r = CoreTest_Catch([] { CmTest_Trace({0, 0, 0}, {1, 1, 1}, kZero, kZero); });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "CM_ClipHandleToModel: bad handle 0 < 0 < 256");
}

TEST(CollisionTrace, ContentMaskAndCounters) {
    MapBuilder b = CmTest_RoomBuilder();
    int water = b.AddShader("textures/liquid/water", 0, 32);
    b.AddBoxBrush({-32, -32, 0}, {32, 32, 64}, water);
    CmTest_MustLoad(b.Build());
    int traces = c_traces;
    trace_result_t tr = CmTest_Trace({0, 0, 100}, {0, 0, 10}, kZero, kZero, 0, CONTENTS_SOLID);
    EXPECT_FLOAT_EQ(tr.fraction, 1);
    tr = CmTest_Trace({0, 0, 100}, {0, 0, 10}, kZero, kZero, 0, 32);
    EXPECT_LT(tr.fraction, 1);
    EXPECT_EQ(tr.contents, 32);
    EXPECT_EQ(c_traces, traces + 2);
    EXPECT_GT(c_brush_traces, 0);
}

// Every random box trace through the tree agrees with a slab computation against every
// brush of the map.
TEST(CollisionTrace, TreeAgreesWithSlabsAgainstEveryBrush) {
    BoxField field;
    CmTest_MustLoad(RandomField(300, 7, &field));
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-250, 250), zpos(2, 250), ext(0, 20);
    int compared = 0, hits = 0;
    for (int n = 0; n < 4000; n++) {
        Vec3 e = n % 4 == 0 ? kZero : Vec3{ext(rng), ext(rng), ext(rng)};
        Vec3 s{pos(rng), pos(rng), zpos(rng)}, t{pos(rng), pos(rng), zpos(rng)};
        bool ambiguous = false, startInside = false;
        float expected = 1;
        for (const auto &bx : field.boxes) {
            bool inside = true;
            for (int i = 0; i < 3; i++)
                if (s[i] < bx.first[i] - e[i] - 0.3f || s[i] > bx.second[i] + e[i] + 0.3f) inside = false;
            if (inside) startInside = true;
            expected = std::min(expected, ExpectedBoxFraction(s, t, e, bx.first, bx.second, &ambiguous));
        }
        if (ambiguous || startInside) continue;
        trace_result_t tr = CmTest_Trace(s, t, {-e.x, -e.y, -e.z}, e);
        ASSERT_NEAR(tr.fraction, expected, 2e-4) << "trace " << n;
        EXPECT_FALSE(tr.startsolid);
        compared++;
        if (expected < 1) hits++;
    }
    EXPECT_GT(compared, 2000);
    EXPECT_GT(hits, 500);
}

// Capsule and box sweeps and position tests through the tree meet exactly what a pass over
// every brush meets: model 1 lists all the world's brushes in one leaf.
TEST(CollisionTrace, TreeAgreesWithEveryBrushForCapsules) {
    BoxField field;
    MapData map = RandomField(300, 9, &field);
    mapwriter::Model all = map.models[0];
    all.firstBrush = 0;
    all.numBrushes = (int)map.brushes.size();
    all.numSurfaces = 0;
    map.models.push_back(all);
    CmTest_MustLoad(map);
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> pos(-250, 250), zpos(2, 250), ext(2, 20);
    int hits = 0;
    for (int n = 0; n < 2000; n++) {
        float r = ext(rng), h = r + ext(rng);
        Vec3 mins{-r, -r, -h}, maxs{r, r, h};
        Vec3 s{pos(rng), pos(rng), zpos(rng)}, t = n % 5 ? Vec3{pos(rng), pos(rng), zpos(rng)} : s;
        int capsule = n & 1;
        trace_result_t tree = CmTest_Trace(s, t, mins, maxs, 0, MASK_ALL, capsule);
        trace_result_t flat = CmTest_Trace(s, t, mins, maxs, 1, MASK_ALL, capsule);
        ASSERT_EQ(tree.fraction, flat.fraction) << "trace " << n;
        // Once the fraction is 0 the walk stops, so whether a brush holding the start was
        // reached before depends on the order brushes come in.
        if (flat.fraction > 0) {
            ASSERT_EQ(tree.startsolid, flat.startsolid) << "trace " << n;
            ASSERT_EQ(tree.allsolid, 0) << "trace " << n;
        }
        if (flat.fraction < 1 && !flat.startsolid) {
            hits++;
            EXPECT_EQ(memcmp(tree.plane.normal, flat.plane.normal, sizeof(vec3_t)), 0) << "trace " << n;
            EXPECT_EQ(tree.plane.dist, flat.plane.dist);
        }
    }
    EXPECT_GT(hits, 300);
}

// A slope z = x (solid below it): a point, a box and a capsule each touch it where their
// own shape does.
TEST(CollisionTrace, CapsuleMeetsASlopeWithItsSphere) {
    MapBuilder b = CmTest_RoomBuilder();
    const float r2 = sqrtf(0.5f);
    b.AddBrush({0, -100, -50}, {200, 100, 200}, {{{-r2, 0, r2}, 0}}, 0);
    CmTest_MustLoad(b.Build());
    Vec3 mins{-16, -16, -28}, maxs{16, 16, 28};
    // Point: touches at z = 100, pulled back 0.125 along the normal.
    trace_result_t tr = CmTest_Trace({100, 0, 250}, {100, 0, 0}, kZero, kZero);
    EXPECT_NEAR(tr.endpos[2], 100 + 0.125f / r2, 2e-3);
    // Box: its corner (+16, -28) touches the slope.
    tr = CmTest_Trace({100, 0, 250}, {100, 0, 0}, mins, maxs);
    EXPECT_NEAR(tr.endpos[2], 100 + 16 + 28 + 0.125f / r2, 2e-3);
    // Capsule: radius 16, lower sphere 12 below the centre.
    tr = CmTest_Trace({100, 0, 250}, {100, 0, 0}, mins, maxs, 0, MASK_ALL, 1);
    EXPECT_NEAR(tr.endpos[2], 100 + (16 + 0.125f) / r2 + 12, 2e-3);
    EXPECT_NEAR(tr.plane.normal[0], -r2, 1e-5);
}

// Spheres (capsules as tall as wide) against the temporary capsule: contact at the sum
// of the radii plus one unit.
TEST(CollisionTrace, CapsuleThroughCapsuleMatchesSpheres) {
    CmTest_MustLoad(CmTest_BoxRoom());
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1, 1);
    int hits = 0;
    for (int n = 0; n < 300; n++) {
        const float R = 20, r = 10;
        Vec3 c{u(rng) * 50, u(rng) * 50, 120 + u(rng) * 50};
        Vec3 s{c.x + u(rng) * 120, c.y + u(rng) * 120, c.z + u(rng) * 120};
        Vec3 aim{c.x + u(rng) * 25, c.y + u(rng) * 25, c.z + u(rng) * 25};
        Vec3 t{s.x + 2 * (aim.x - s.x), s.y + 2 * (aim.y - s.y), s.z + 2 * (aim.z - s.z)};
        // Independent: |s + f (t - s) - c| = R + r + 1.
        double dx = t.x - s.x, dy = t.y - s.y, dz = t.z - s.z, vx = s.x - c.x, vy = s.y - c.y, vz = s.z - c.z;
        double A = dx * dx + dy * dy + dz * dz, B = 2 * (dx * vx + dy * vy + dz * vz);
        double C = vx * vx + vy * vy + vz * vz, rr = R + r + 1;
        if (C < (R + r + 2) * (R + r + 2)) continue;   // starts too close
        // The quadratic meets the sphere of R + r + 1, but only a path coming closer than
        // R + r to the centre counts as a hit.
        double closest = -B / (2 * A);
        closest = closest < 0 ? 0 : closest > 1 ? 1 : closest;
        double px = vx + closest * dx, py = vy + closest * dy, pz = vz + closest * dz;
        double dmin = sqrt(px * px + py * py + pz * pz);
        if (fabs(dmin - (R + r)) < 0.5) continue;
        double disc = B * B - 4 * A * (C - rr * rr);
        double expected = dmin < R + r ? (-B - sqrt(disc)) / (2 * A) : 1;
        if (expected < 0 || expected > 1) expected = 1;

        vec3_t cmins = {c.x - R, c.y - R, c.z - R}, cmaxs = {c.x + R, c.y + R, c.z + R};
        clip_handle_t h = CM_MakeTempBoxModel(cmins, cmaxs, 1);
        trace_result_t tr = CmTest_Trace(s, t, {-r, -r, -r}, {r, r, r}, h, MASK_ALL, 1);
        ASSERT_NEAR(tr.fraction, expected, 1e-3) << n;
        if (expected < 1) {
            hits++;
            EXPECT_EQ(tr.contents, CONTENTS_BODY);
            double hx = s.x + expected * dx - c.x, hy = s.y + expected * dy - c.y, hz = s.z + expected * dz - c.z;
            EXPECT_NEAR(tr.plane.normal[0], hx / rr, 1e-2);
            EXPECT_NEAR(tr.plane.normal[2], hz / rr, 1e-2);
            (void)hy;
        }
    }
    EXPECT_GT(hits, 50);
}

TEST(CollisionTrace, CapsuleSideMeetsTheCylinder) {
    CmTest_MustLoad(CmTest_BoxRoom());
    // Model capsule: radius 16, half-height 40 about (0, 0, 100); trace sphere of radius 8
    // moving along x at z 110: the side is a cylinder of radius 24 (+1).
    vec3_t cmins = {-16, -16, 60}, cmaxs = {16, 16, 140};
    clip_handle_t h = CM_MakeTempBoxModel(cmins, cmaxs, 1);
    trace_result_t tr = CmTest_Trace({-200, 0, 110}, {0, 0, 110}, {-8, -8, -8}, {8, 8, 8}, h, MASK_ALL, 1);
    EXPECT_NEAR(tr.fraction, (200 - 25) / 200.0f, 1e-4);
    EXPECT_NEAR(tr.plane.normal[0], -1, 1e-4);
    EXPECT_NEAR(tr.plane.normal[2], 0, 1e-6);
    // Same capsule, position tests.
    tr = CmTest_Trace({20, 0, 110}, {20, 0, 110}, {-8, -8, -8}, {8, 8, 8}, h, MASK_ALL, 1);
    EXPECT_EQ(tr.allsolid, 1);
    tr = CmTest_Trace({30, 0, 110}, {30, 0, 110}, {-8, -8, -8}, {8, 8, 8}, h, MASK_ALL, 1);
    EXPECT_EQ(tr.allsolid, 0);
}

// A tall thin capsule standing through a short one: its sphere centres lie far above and
// below the model's, yet the two overlap, as the sweep from the same start also says.
TEST(CollisionTrace, TallCapsuleThroughAShortOneStartsInside) {
    CmTest_MustLoad(CmTest_BoxRoom());
    vec3_t cmins = {-16, -16, 84}, cmaxs = {16, 16, 116};   // a sphere of 16 at (0, 0, 100)
    const Vec3 mins{-4, -4, -80}, maxs{4, 4, 80};           // radius 4, centres 76 from the middle
    struct Case {
        Vec3 p;
        bool solid;
    } cases[] = {
        {{0, 0, 100}, true},
        {{10, 10, 90}, true},
        {{30, 0, 100}, false},
        {{0, 0, 200}, false},
    };
    for (const Case &c : cases) {
        clip_handle_t h = CM_MakeTempBoxModel(cmins, cmaxs, 1);
        trace_result_t still = CmTest_Trace(c.p, c.p, mins, maxs, h, MASK_ALL, 1);
        EXPECT_EQ(still.allsolid, c.solid) << c.p.x << " " << c.p.z;
        EXPECT_EQ(still.startsolid, c.solid);
        EXPECT_FLOAT_EQ(still.fraction, c.solid ? 0.0f : 1.0f);
        h = CM_MakeTempBoxModel(cmins, cmaxs, 1);
        trace_result_t moving = CmTest_Trace(c.p, {c.p.x + 50, c.p.y, c.p.z}, mins, maxs, h, MASK_ALL, 1);
        EXPECT_EQ(moving.startsolid, c.solid) << c.p.x << " " << c.p.z;
        // Straight up or down the side is never met, but the start is still inside.
        h = CM_MakeTempBoxModel(cmins, cmaxs, 1);
        trace_result_t rising = CmTest_Trace(c.p, {c.p.x, c.p.y, c.p.z + 10}, mins, maxs, h, MASK_ALL, 1);
        EXPECT_EQ(rising.startsolid, c.solid) << c.p.x << " " << c.p.z;
        EXPECT_EQ(rising.allsolid, c.solid);
        if (c.solid) {
            EXPECT_FLOAT_EQ(rising.fraction, 0);
        }
    }
    // Rising out of it: starts inside, gets out.
    clip_handle_t h = CM_MakeTempBoxModel(cmins, cmaxs, 1);
    trace_result_t out = CmTest_Trace({0, 0, 100}, {0, 0, 300}, mins, maxs, h, MASK_ALL, 1);
    EXPECT_EQ(out.startsolid, 1);
    EXPECT_EQ(out.allsolid, 0);
}

// A box against the capsule handle: the roles swap, and the capsule is tested against the
// box where the two really are, far from the world origin too.
TEST(CollisionTrace, BoxAgainstCapsuleModel) {
    CmTest_MustLoad(CmTest_BoxRoom());
    for (float cx : {100.0f, 1000.0f}) {
        vec3_t cmins = {cx - 16, -16, 34}, cmaxs = {cx + 16, 16, 66};   // a sphere of 16 at (cx, 0, 50)
        clip_handle_t h = CM_MakeTempBoxModel(cmins, cmaxs, 1);
        trace_result_t tr = CmTest_Trace({cx - 100, 0, 50}, {cx + 100, 0, 50}, {-8, -8, -8}, {8, 8, 8}, h);
        EXPECT_NEAR(tr.fraction, (100 - 24 - 0.125f) / 200, 1e-4) << cx;

        h = CM_MakeTempBoxModel(cmins, cmaxs, 1);
        tr = CmTest_Trace({cx - 10, 0, 50}, {cx - 10, 0, 50}, {-8, -8, -8}, {8, 8, 8}, h);
        EXPECT_EQ(tr.allsolid, 1) << cx;
        h = CM_MakeTempBoxModel(cmins, cmaxs, 1);
        tr = CmTest_Trace({cx - 30, 0, 50}, {cx - 30, 0, 50}, {-8, -8, -8}, {8, 8, 8}, h);
        EXPECT_EQ(tr.allsolid, 0) << cx;
    }
}

namespace {

// A cube of half-size a about the origin, twice: model 1 axial, model 2 the same cube
// turned by the angles (faces along forward, the negated right and up). Each also carries
// the other's faces (model 1 the world-axial bounds of the turned cube, carried into its
// own frame), so that both are one solid with one set of planes.
MapData CubeModels(const vec3_t angles, float a) {
    vec3_t axis[3];
    AnglesToVectors(angles, axis[0], axis[1], axis[2]);
    VectorNegate(axis[1], axis[1]);
    Vec3 ext{0, 0, 0};
    float *e = &ext.x;
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 3; i++) e[i] += a * fabsf(axis[k][i]);

    MapBuilder b = CmTest_RoomBuilder();
    b.BeginModel();
    std::vector<mapwriter::Plane> worldFaces;
    for (int i = 0; i < 3; i++) {
        float n[3] = {axis[0][i], axis[1][i], axis[2][i]};
        worldFaces.push_back({{n[0], n[1], n[2]}, e[i]});
        worldFaces.push_back({{-n[0], -n[1], -n[2]}, e[i]});
    }
    b.AddBrush({-a, -a, -a}, {a, a, a}, worldFaces, 0);
    b.BeginModel();
    std::vector<mapwriter::Plane> faces;
    for (int k = 0; k < 3; k++) {
        faces.push_back({{axis[k][0], axis[k][1], axis[k][2]}, a});
        faces.push_back({{-axis[k][0], -axis[k][1], -axis[k][2]}, a});
    }
    b.AddBrush({-ext.x, -ext.y, -ext.z}, ext, faces, 0);
    return b.Build();
}

trace_result_t Oriented(const Vec3 &s, const Vec3 &t, const Vec3 &mins, const Vec3 &maxs, clip_handle_t model,
                        const vec3_t origin, const vec3_t angles, int capsule) {
    trace_result_t tr;
    vec3_t vs = {s.x, s.y, s.z}, vt = {t.x, t.y, t.z}, mn = {mins.x, mins.y, mins.z}, mx = {maxs.x, maxs.y, maxs.z};
    CM_TraceOrientedBox(&tr, vs, vt, mn, mx, model, MASK_ALL, origin, angles, capsule);
    return tr;
}

}   // namespace

// Turning the axial cube by the angles must equal the cube built turned, for points and
// for capsules (whose axis stays vertical in the world).
TEST(CollisionTrace, RotatedModelMatchesPreRotatedGeometry) {
    const vec3_t angles = {30, 20, 40}, none = {0, 0, 0};
    CmTest_MustLoad(CubeModels(angles, 24));
    const vec3_t origin = {40, -30, 120};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1, 1);
    int hits = 0;
    for (int n = 0; n < 400; n++) {
        Vec3 s{origin[0] + u(rng) * 120, origin[1] + u(rng) * 120, origin[2] + u(rng) * 120};
        Vec3 t{origin[0] + u(rng) * 30, origin[1] + u(rng) * 30, origin[2] + u(rng) * 30};
        t = {s.x + 2 * (t.x - s.x), s.y + 2 * (t.y - s.y), s.z + 2 * (t.z - s.z)};
        Vec3 mins = n & 1 ? Vec3{-8, -8, -20} : kZero, maxs = n & 1 ? Vec3{8, 8, 20} : kZero;
        trace_result_t turned = Oriented(s, t, mins, maxs, 1, origin, angles, n & 1);
        trace_result_t built = Oriented(s, t, mins, maxs, 2, origin, none, n & 1);
        if (built.startsolid) continue;
        ASSERT_NEAR(turned.fraction, built.fraction, 2e-3) << n;
        if (built.fraction < 1) {
            hits++;
            EXPECT_NEAR(turned.plane.normal[0], built.plane.normal[0], 2e-3);
            EXPECT_NEAR(turned.plane.normal[1], built.plane.normal[1], 2e-3);
            EXPECT_NEAR(turned.plane.normal[2], built.plane.normal[2], 2e-3);
        }
    }
    EXPECT_GT(hits, 100);
}

TEST(CollisionTrace, UnrotatedOrientedTraceEqualsPlainTrace) {
    const vec3_t zeroAngles = {0, 0, 0};
    CmTest_MustLoad(CubeModels(zeroAngles, 24));
    const vec3_t origin = {100, 50, 80}, none = {0, 0, 0};
    trace_result_t o = Oriented({0, 50, 80}, {200, 50, 80}, {-4, -4, -4}, {4, 4, 4}, 1, origin, none, 0);
    EXPECT_NEAR(o.fraction, (100 - 28 - 0.125f) / 200, 1e-4);
    EXPECT_NEAR(o.endpos[0], 100 - 28 - 0.125f, 1e-2);
    // The temporary box ignores angles.
    vec3_t mins = {0, 0, 0}, maxs = {32, 8, 8}, yaw = {0, 90, 0}, at = {0, 0, 100};
    clip_handle_t h = CM_MakeTempBoxModel(mins, maxs, 0);
    trace_result_t a = Oriented({-50, 4, 104}, {50, 4, 104}, kZero, kZero, h, at, yaw, 0);
    trace_result_t b = Oriented({-50, 4, 104}, {50, 4, 104}, kZero, kZero, h, at, none, 0);
    EXPECT_FLOAT_EQ(a.fraction, b.fraction);
    EXPECT_NEAR(a.fraction, (50 - 0.125f) / 100, 1e-4);
}
