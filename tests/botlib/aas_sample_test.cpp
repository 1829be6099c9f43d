// Point, line and box queries through the node tree, checked against brute force over the
// generated areas and against the collision model's player-box traces on the same world.
#include <math.h>
#include <random>

#include "botlib/aas/aas_local.h"
#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// The tests ask the same question of two sources, the loaded library on one side and the
// generator's result or the collision model's trace on the other, and compare the answers. The
// fixture sets up in a fixed order: directory, world files, library, map, then a first frame.
// Queries go through the export table, while box traces and the ground face query call the
// library's functions directly and some checks read the aasworld global. The crouch test builds
// its own world outside the fixture and ends by checking that shutdown returned its memory.
const float playerMins[3] = {-15, -15, -24};
const float playerMaxs[3] = {15, 15, 32};

// A room with pillars and a raised block; origin space as the generator takes it.
aasgen::World PillarWorld() {
    aasgen::World w = BotTest_Room();
    w.solids.push_back(aasgen::OriginSpaceOfSolid(aasgen::Box{{-100, -100, -24}, {-40, -40, 300}}));
    w.solids.push_back(aasgen::OriginSpaceOfSolid(aasgen::Box{{40, 20, -24}, {120, 140, 300}}));
    // This block is the low one: its top is at 40, so a player origin passes over it from about 64
    // up, 40 plus the 24 units the box reaches below the origin. Random traces with z up to 190
    // can therefore go over it as well as round it.
    w.solids.push_back(aasgen::OriginSpaceOfSolid(aasgen::Box{{-180, 60, -24}, {-120, 180, 40}}));
    return w;
}

class AasSample : public ::testing::Test {
protected:
    void SetUp() override {
        BotTest_Start(dir.path());
        result = BotTest_LoadWorld(PillarWorld(), "pillars");
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
        ASSERT_EQ(botlib->BotLoadMap("pillars"), 0);
        ASSERT_EQ(botlib->BotStartFrame(0.1f), 0);
    }
    TempDir dir;
    aasgen::Result result;
};

TEST_F(AasSample, PointAreaAgreesWithBruteForceAndWithSolidSpace) {
    // The fixed seed repeats the same points on each run, so a failure can be reproduced. The x
    // range of 230 goes past the room's side at -200, which brings in points where both lookups
    // have to answer 0.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> xy(-230, 230), z(-20, 220);
    int inAreas = 0;
    for (int i = 0; i < 2000; i++) {
        vec3_t p = {xy(rng), xy(rng), z(rng)};
        int area = botlib->AAS_PointAreaNum(p);
        int brute = result.AreaAt(p);
        ASSERT_EQ(area, brute) << p[0] << " " << p[1] << " " << p[2];
        if (area) {
            inAreas++;
            // A player box standing at a point of an area is not in solid.
            trace_result_t tr = BotTest_EngineTrace(p, p, playerMins, playerMaxs);
            EXPECT_FALSE(tr.startsolid) << p[0] << " " << p[1] << " " << p[2];
        }
    }
    // Without this the loop would also pass if both lookups answered 0 for every point.
    EXPECT_GT(inAreas, 500);
}

TEST_F(AasSample, PointOnANodePlaneGoesToTheBackChild) {
    // x = -200 is the room's side in origin space: just inside is an area, on it is solid.
    vec3_t inside = {-199.5f, 0, 50}, on = {-200, 0, 50};
    // Both x values are exact in a float, so the second point has distance exactly 0 to the wall
    // plane and rounding plays no part in the choice of child.
    EXPECT_NE(botlib->AAS_PointAreaNum(inside), 0);
    EXPECT_EQ(botlib->AAS_PointAreaNum(on), 0);
}

TEST_F(AasSample, BoxTraceStopsWhereThePlayerBoxHitsTheWorld) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> xy(-190, 190), z(5, 190);
    int compared = 0;
    for (int i = 0; i < 400; i++) {
        vec3_t start = {xy(rng), xy(rng), z(rng)}, end = {xy(rng), xy(rng), z(rng)};
        // A start in solid ends the trace at once and has its own test below. The end point is not
        // filtered, since a move into a pillar is a wanted case.
        if (!botlib->AAS_PointAreaNum(start)) continue;
        AASTrace at;
        AAS_TraceBoundingBox(&at, start, end, PRESENCE_NORMAL, -1);
        trace_result_t ct = BotTest_EngineTrace(start, end, playerMins, playerMaxs);
        ASSERT_FALSE(at.startsolid);
        // The two fractions are turned into distances before they are compared. On a 300 unit move
        // a difference of 0.001 is already the 0.3 units allowed.
        float length = sqrtf((end[0] - start[0]) * (end[0] - start[0]) + (end[1] - start[1]) * (end[1] - start[1]) +
                             (end[2] - start[2]) * (end[2] - start[2]));
        // Both stop within a quarter unit (the library keeps 0.125 off the plane).
        EXPECT_NEAR(at.fraction * length, ct.fraction * length, 0.3f) << i;
        if (at.fraction < 1) {
            // The plane hit faces the move.
            const float *n = aasworld.planes[at.planenum].normal;
            // A negative dot product means the normal points against the move: going along +x into
            // a face with normal (-1, 0, 0) gives minus the x distance. A plane returned with the
            // wrong side would give a positive value.
            EXPECT_LT(n[0] * (end[0] - start[0]) + n[1] * (end[1] - start[1]) + n[2] * (end[2] - start[2]), 0);
        }
        compared++;
    }
    // Guards against the skip above leaving too few of the 400 moves to mean anything.
    EXPECT_GT(compared, 200);
}

TEST_F(AasSample, TraceStartingInSolidStopsAtOnce) {
    vec3_t start = {-70, -70, 50}, end = {0, 0, 50};   // inside the first pillar
    AASTrace t;
    AAS_TraceBoundingBox(&t, start, end, PRESENCE_NORMAL, -1);
    EXPECT_EQ(t.startsolid, 1);
    // Exact comparison fits here, because the expected values are 0 and the start itself and not a
    // computed stop point.
    EXPECT_EQ(t.fraction, 0);
    EXPECT_EQ(t.endpos[0], start[0]);
    EXPECT_EQ(t.endpos[2], start[2]);
}

TEST_F(AasSample, TraceAreasListsTheAreasAlongTheLineInOrder) {
    vec3_t start = {-190, 0, 50}, end = {190, 0, 50};
    int areas[64];
    vec3_t points[64];
    int n = botlib->AAS_TraceAreas(start, end, areas, points, 64);
    ASSERT_GT(n, 1);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(areas[i], result.AreaAt(points[i]) ? areas[i] : -1) << i;
        if (i) {
            // The line runs along +x, so order along it is rising x. Equal values are allowed.
            EXPECT_GE(points[i][0], points[i - 1][0]);
        }
    }
    EXPECT_EQ(areas[0], botlib->AAS_PointAreaNum(start));
    // A maximum of 1 stops after the first; 0 writes nothing.
    int one[2] = {-5, -5};
    EXPECT_EQ(botlib->AAS_TraceAreas(start, end, one, nullptr, 1), 1);
    // The -5 behind the permitted entry shows a write past the maximum. The null argument shows
    // that the points are optional.
    EXPECT_EQ(one[1], -5);
    int none[1] = {-5};
    EXPECT_EQ(botlib->AAS_TraceAreas(start, end, none, nullptr, 0), 0);
    EXPECT_EQ(none[0], -5);
}

TEST_F(AasSample, AreasInBoxHonoursItsMaximumAndLeavesNoLinks) {
    vec3_t mins = {-190, -190, 10}, maxs = {190, 190, 100};
    int areas[256];
    int all = botlib->AAS_AreasInBox(mins, maxs, areas, 256);
    EXPECT_GT(all, 4);
    int links = aasworld.numfreelinks;
    EXPECT_EQ(botlib->AAS_AreasInBox(mins, maxs, areas, 1), 1);
    EXPECT_EQ(aasworld.numfreelinks, links);
    // The check before this one compares with the count after the full query, so links lost by
    // that first query would go unnoticed there; comparing with the whole heap finds them. It
    // holds because this test links no entity.
    EXPECT_EQ(aasworld.numfreelinks, aasworld.linkheapsize);
}

TEST_F(AasSample, AreaInfoAndPresenceBoxes) {
    vec3_t p = {150, -150, 50};
    int area = botlib->AAS_PointAreaNum(p);
    ASSERT_NE(area, 0);
    aas_area_data_t info;
    EXPECT_EQ(botlib->AAS_AreaInfo(area, &info), 52);
    EXPECT_EQ(info.presencetype, PRESENCE_NORMAL | PRESENCE_CROUCH);
    EXPECT_TRUE(info.mins[0] <= p[0] && p[0] <= info.maxs[0]);
    // The area count is itself the first number out of range.
    EXPECT_EQ(botlib->AAS_AreaInfo(aasworld.numareas, &info), 0);
    EXPECT_TRUE(BotTest_Printed("AAS_AreaInfo: areanum", PRT_ERROR));
    vec3_t mins, maxs;
    botlib->AAS_PresenceTypeBoundingBox(PRESENCE_CROUCH, mins, maxs);
    EXPECT_EQ(maxs[2], 8);
    botlib->AAS_PresenceTypeBoundingBox(3, mins, maxs);
    EXPECT_EQ(maxs[2], 8);
    EXPECT_TRUE(BotTest_Printed("AAS_PresenceTypeBoundingBox: unknown presence type\n", PRT_FATAL));
}

TEST_F(AasSample, GroundFaceUnderAPointIsTheFloor) {
    vec3_t p = {150, -150, 0.0f};
    vec3_t above = {150, -150, 30};
    // The area is looked up 30 units higher, since a point on a plane goes to the back child and
    // might give no area. The face query then takes that area together with the lower point.
    int area = botlib->AAS_PointAreaNum(above);
    ASSERT_NE(area, 0);
    EXPECT_TRUE(aasworld.areasettings[area].areaflags & AREA_GROUNDED);
    aas_face_t *face = AAS_GroundFaceUnderPoint(area, p);
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(face->faceflags & FACE_GROUND);
    vec3_t outside = {1000, 1000, 0};
    // The area number is still a good one; a point beyond its faces has to give null and not the
    // nearest face.
    EXPECT_EQ(AAS_GroundFaceUnderPoint(area, outside), nullptr);
}

// A world with a crouch-only tunnel: the split lands 0.125 short of the boundary and the stop
// backs off another 0.125.
TEST(AasSampleCrouch, NormalTraceStopsBeforeACrouchOnlyArea) {
    TempDir dir;
    BotTest_Start(dir.path());
    aasgen::World w = BotTest_Room();
    aasgen::Zone tunnel;
    tunnel.box = aasgen::Box{{50, -200, 0}, {200, 200, 200}};
    tunnel.presencetype = PRESENCE_CROUCH;
    w.zones.push_back(tunnel);
    BotTest_LoadWorld(w, "tunnel");
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    ASSERT_EQ(botlib->BotLoadMap("tunnel"), 0);
    vec3_t start = {0, 0, 50}, end = {100, 0, 50};
    AASTrace t;
    AAS_TraceBoundingBox(&t, start, end, PRESENCE_NORMAL, -1);
    EXPECT_EQ(t.startsolid, 0);
    EXPECT_NEAR(t.endpos[0], 50 - 0.25f, 1e-4f);
    // The fraction belongs to the split point and not to endpos: the boundary at 50 less 0.125 is
    // 49.875 of 100 units, while endpos lies another 0.125 back at 49.75.
    EXPECT_NEAR(t.fraction, 0.49875f, 1e-5f);
    // The area reported is the crouch-only one that refused the move, not the one the box stopped
    // in.
    EXPECT_EQ(t.area, botlib->AAS_PointAreaNum(end));
    // The same move with the crouch presence runs to its end, so it was the presence type and not
    // solid that stopped the first one.
    AAS_TraceBoundingBox(&t, start, end, PRESENCE_CROUCH, -1);
    EXPECT_EQ(t.fraction, 1);
    EXPECT_EQ(botlib->BotLibShutdown(), 0);
    EXPECT_EQ(BotTest_ZoneBlocksOut(), 0);
}

TEST_F(AasSample, TraceCollidesWithEntitiesLinkedInItsAreas) {
    // An entity box standing in the open part of the room, linked through an update.
    bot_entity_update_t u{};
    u.solid = BOT_SOLID_BBOX;
    VectorSet(u.origin, 100, -150, 24);
    VectorSet(u.mins, -16, -16, -24);
    VectorSet(u.maxs, 16, 16, 32);
    // These are the update's origin plus its mins and maxs, for example 100 - 16 = 84 and 24 + 32
    // = 56. The two descriptions have to be changed together.
    float mins[3] = {84, -166, 0}, maxs[3] = {116, -134, 56};
    BotTest_SetEntityBox(5, mins, maxs);
    ASSERT_EQ(botlib->BotUpdateEntity(5, &u), 0);
    vec3_t start = {0, -150, 24}, end = {190, -150, 24};
    AASTrace t;
    AAS_TraceBoundingBox(&t, start, end, PRESENCE_NORMAL, 0);
    EXPECT_EQ(t.ent, 5);
    // The player box is 15 wide on each side of its origin, so it touches the near face at 84 when
    // the origin is at 69. The tolerance leaves room for the 0.125 kept off the plane.
    EXPECT_NEAR(t.endpos[0], 84 - 15, 0.2f);
    // The entity passed over is not hit.
    AAS_TraceBoundingBox(&t, start, end, PRESENCE_NORMAL, 5);
    EXPECT_EQ(t.ent, 0);
    BotTest_ClearEntityBoxes();
}

}   // namespace
