// Reachabilities computed for a file without them, one scene per kind, against values
// worked out by hand from the formulas of each kind. Scenes are in the player's origin
// space: a floor at z 0 is where a standing player's origin is. With the defaults
// phys_maxstep 19, phys_maxbarrier 33, phys_gravity 800, rs_startwalkoffledge 70,
// rs_barrierjump 100, rs_startcrouch 300, rs_startjump 300, rs_falldamage5 300,
// rs_falldamage10 500, phys_falldelta5 40, phys_falldelta10 60.
#include <math.h>

#include "botlib/aas/aas_reach_local.h"
#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

struct Expected {
    const char *what;
    float from[3], to[3];   // points in the start and the destination area
    int type;
    float start[3], end[3];
    int time;
};

aasgen::World Room(float x0, float y0, float x1, float y1, float z1) {
    aasgen::World w;
    w.bounds = aasgen::Box{{x0, y0, 0}, {x1, y1, z1}};
    return w;
}

std::string Entities(const std::string &body) { return "{\n\"classname\" \"worldspawn\"\n}\n" + body; }

class AasReach : public ::testing::Test {
protected:
    void Load(const aasgen::World &w, const std::string &entities = "") {
        BotTest_Start(dir.path());
        BotTest_LoadWorld(w, "reach", entities);
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
        ASSERT_EQ(botlib->BotLoadMap("reach"), 0);
        ASSERT_GT(BotTest_FramesUntilInitialised(), 0);
    }
    int Area(const float p[3]) {
        vec3_t v = {p[0], p[1], p[2]};
        return AAS_PointAreaNum(v);
    }
    // The reachabilities from one area to another.
    std::vector<aas_reachability_t> Between(int from, int to) {
        std::vector<aas_reachability_t> out;
        const aas_areasettings_t &s = aasworld.areasettings[from];
        for (int i = 0; i < s.numreachableareas; i++) {
            const aas_reachability_t &r = aasworld.reachability[s.firstreachablearea + i];
            if (r.areanum == to) out.push_back(r);
        }
        return out;
    }
    int Count() {
        int n = 0;
        for (int a = 1; a < aasworld.numareas; a++) n += aasworld.areasettings[a].numreachableareas;
        return n;
    }
    // Every expected reachability is found once, and nothing else is.
    void ExpectExactly(const std::vector<Expected> &expected) {
        for (const Expected &e : expected) {
            int from = Area(e.from), to = Area(e.to);
            ASSERT_TRUE(from && to) << e.what;
            int found = 0;
            for (const aas_reachability_t &r : Between(from, to)) {
                if ((r.traveltype & TRAVELTYPE_MASK) != e.type) continue;
                found++;
                for (int i = 0; i < 3; i++) {
                    EXPECT_NEAR(r.start[i], e.start[i], 0.01f) << e.what << " start " << i;
                    EXPECT_NEAR(r.end[i], e.end[i], 0.01f) << e.what << " end " << i;
                }
                EXPECT_EQ(r.traveltime, e.time) << e.what;
            }
            EXPECT_EQ(found, 1) << e.what;
        }
        EXPECT_EQ(Count(), (int)expected.size());
    }
    TempDir dir;
};

TEST_F(AasReach, SharedFloorsAreWalks) {
    // Two areas meet on the plane x = 0 (a zone splits the room): the shared ground edge
    // runs from (0, -200, 0) to (0, 200, 0); start = mid + 0.1 n, end = mid + 5 n + 0.125 up,
    // n the horizontal normal of the edge towards the destination. Time 1.
    aasgen::World w = Room(-200, -200, 200, 200, 400);
    aasgen::Zone z;
    z.box = {{0, -200, 0}, {200, 200, 400}};
    w.zones.push_back(z);
    Load(w);
    ExpectExactly({
        {"west to east", {-100, 0, 10}, {100, 0, 10}, TRAVEL_WALK, {0.1f, 0, 0}, {5, 0, 0.125f}, 1},
        {"east to west", {100, 0, 10}, {-100, 0, 10}, TRAVEL_WALK, {-0.1f, 0, 0}, {-5, 0, 0.125f}, 1},
    });
    for (int a = 1; a < aasworld.numareas; a++) {
        const aas_reachability_t &r = aasworld.reachability[aasworld.areasettings[a].firstreachablearea];
        EXPECT_EQ(r.facenum, 0);
        EXPECT_NE(r.edgenum, 0);   // the shared edge, signed as the start area's floor lists it
    }
}

TEST_F(AasReach, WalkingIntoACrouchTunnelCostsTheCrouchStart) {
    // The same floor, the east half crouch-only: 1 + rs_startcrouch going in, 1 coming out.
    aasgen::World w = Room(-200, -200, 200, 200, 400);
    aasgen::Zone z;
    z.box = {{0, -200, 0}, {200, 200, 400}};
    z.presencetype = PRESENCE_CROUCH;
    w.zones.push_back(z);
    Load(w);
    ExpectExactly({
        {"into the tunnel", {-100, 0, 10}, {100, 0, 10}, TRAVEL_WALK, {0.1f, 0, 0}, {5, 0, 0.125f}, 301},
        {"out of it", {100, 0, 10}, {-100, 0, 10}, TRAVEL_WALK, {-0.1f, 0, 0}, {-5, 0, 0.125f}, 1},
    });
}

TEST_F(AasReach, StepsBarriersAndDropsFollowTheHeight) {
    // The east floor raised by h on a solid block: edges on the plane x = 0, overlap over the
    // whole width, so the points are the midpoints (0, 0, 0) and (0, 0, h).
    // Up: h < 19 a walk of time 0 (start + 0.1 n, end + 5 n); 19 <= h < 33 a barrier jump of
    // rs_barrierjump; 33 nothing. Down: -19 < h a walk of time 1; else a walk off the ledge
    // from the edge-1 point to the edge-2 point + 2 n, time |h| 50 / 800 + 70 (+ fall damage).
    struct Case {
        float h;
        std::vector<Expected> expected;
    } cases[] = {
        {18,
         {{"step up", {-100, 0, 10}, {100, 0, 30}, TRAVEL_WALK, {0.1f, 0, 0}, {5, 0, 18}, 0},
          {"step down", {100, 0, 30}, {-100, 0, 10}, TRAVEL_WALK, {-0.1f, 0, 18}, {-5, 0, 0}, 1}}},
        // 19 * 50 / 800 + 70 = 71.19
        {19,
         {{"barrier", {-100, 0, 10}, {100, 0, 30}, TRAVEL_BARRIERJUMP, {0.1f, 0, 0}, {5, 0, 19}, 100},
          {"ledge 19", {100, 0, 30}, {-100, 0, 10}, TRAVEL_WALKOFFLEDGE, {0, 0, 19}, {-2, 0, 0}, 71}}},
        // 33 up is too high for anything; 33 * 50 / 800 + 70 = 72.06 down.
        {33, {{"ledge 33", {100, 0, 40}, {-100, 0, 10}, TRAVEL_WALKOFFLEDGE, {0, 0, 33}, {-2, 0, 0}, 72}}},
        // Fall delta (sqrt(2 h / g) g)^2 1e-4 = 2 h g 1e-4: h 300 gives 48 (over 40: + 300),
        // 18.75 + 70 + 300 = 388.75; h 400 gives 64 (over 60 too: + 300 + 500) = 895.
        {300, {{"ledge 300", {100, 0, 350}, {-100, 0, 10}, TRAVEL_WALKOFFLEDGE, {0, 0, 300}, {-2, 0, 0}, 388}}},
        {400, {{"ledge 400", {100, 0, 450}, {-100, 0, 10}, TRAVEL_WALKOFFLEDGE, {0, 0, 400}, {-2, 0, 0}, 895}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.h);
        aasgen::World w = Room(-200, -200, 200, 200, 500);
        w.solids.push_back({{0, -200, 0}, {200, 200, c.h}});
        Load(w);
        ExpectExactly(c.expected);
        botlib->BotLibShutdown();
    }
}

TEST_F(AasReach, AGapIsJumpedAndItsFloorReachedByDrops) {
    // Two platforms 100 high, 40 apart over a pit. Across: the closest edge spans are the
    // facing edges at x -20 and 20 (40 apart, level), so a walk off the ledge at speed 400
    // from (-20, 0, 100) to (20, 0, 100), time 40 * 240 / 320 + rs_startjump = 330. Into the
    // pit: walks off the ledges, 100 * 50 / 800 + 70 = 76.25.
    aasgen::World w = Room(-200, -200, 200, 200, 400);
    w.solids.push_back({{-200, -200, 0}, {-20, 200, 100}});
    w.solids.push_back({{20, -200, 0}, {200, 200, 100}});
    Load(w);
    ExpectExactly({
        {"west to east", {-100, 0, 150}, {100, 0, 150}, TRAVEL_WALKOFFLEDGE, {-20, 0, 100}, {20, 0, 100}, 330},
        {"east to west", {100, 0, 150}, {-100, 0, 150}, TRAVEL_WALKOFFLEDGE, {20, 0, 100}, {-20, 0, 100}, 330},
        {"west into the pit", {-100, 0, 150}, {0, 0, 10}, TRAVEL_WALKOFFLEDGE, {-20, 0, 100}, {-18, 0, 0}, 76},
        {"east into the pit", {100, 0, 150}, {0, 0, 10}, TRAVEL_WALKOFFLEDGE, {20, 0, 100}, {18, 0, 0}, 76},
    });
}

TEST_F(AasReach, ALadderUpAWallEndsOnTheFloorAboveIt) {
    // A wall of 200 at x = 0 with a ladder on its west face (plane normal -x as seen from
    // the lower area), the upper floor a ladder face too. The shared edge is the wall's top,
    // from y 200 to y -200 in the wall face: d = (0, -400, 0), n = normal x d = (0, 0, 1),
    // mid (0, 0, 200): low (0, 0, 168), high (0, 0, 232). Up the ladder: low to high + 16 up
    // - 15 normal = (15, 0, 248); back: walk off from high to low; both time 10. The upper
    // area (numbered first) also drops off its edge before the ladder is found: 200 * 50 /
    // 800 + 70 = 82.5.
    aasgen::World w = Room(-200, -200, 200, 200, 400);
    w.solids.push_back({{0, -200, 0}, {200, 200, 200}});
    aasgen::Zone lower, upper;
    lower.box = {{-200, -200, 0}, {0, 200, 400}};
    lower.ladderSide = 1;   // +x: the wall
    upper.box = {{0, -200, 200}, {200, 200, 400}};
    upper.ladderSide = 4;   // -z: the floor
    w.zones.push_back(lower);
    w.zones.push_back(upper);
    Load(w);
    float low[3] = {-100, 0, 10}, high[3] = {100, 0, 250};
    int lowarea = Area(low), higharea = Area(high);
    ASSERT_LT(higharea, lowarea);
    ASSERT_EQ(Between(lowarea, higharea).size(), 1u);
    aas_reachability_t up = Between(lowarea, higharea)[0];
    EXPECT_EQ(up.traveltype, TRAVEL_LADDER);
    EXPECT_EQ(up.traveltime, 10);
    const float upstart[3] = {0, 0, 168}, upend[3] = {15, 0, 248};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(up.start[i], upstart[i], 0.01f);
        EXPECT_NEAR(up.end[i], upend[i], 0.01f);
    }
    // The face is the wall's ladder face as the lower area lists it.
    const aas_face_t &wall = aasworld.faces[abs(up.facenum)];
    EXPECT_TRUE(wall.faceflags & FACE_LADDER);
    EXPECT_EQ(aasworld.planes[up.facenum > 0 ? wall.planenum : wall.planenum ^ 1].normal[0], -1);
    std::vector<aas_reachability_t> down = Between(higharea, lowarea);
    ASSERT_EQ(down.size(), 2u);
    // Stored newest first: the ladder's way down, then the drop found earlier.
    EXPECT_EQ(down[0].traveltype, TRAVEL_WALKOFFLEDGE);
    EXPECT_EQ(down[0].traveltime, 10);
    EXPECT_NEAR(down[0].start[2], 232, 0.01f);
    EXPECT_NEAR(down[0].end[2], 168, 0.01f);
    EXPECT_EQ(down[1].traveltype, TRAVEL_WALKOFFLEDGE);
    EXPECT_EQ(down[1].traveltime, 82);
    EXPECT_NEAR(down[1].end[0], -2, 0.01f);
}

TEST_F(AasReach, WaterAreasSharingAFaceAreSwum) {
    // Two water areas meet on x = 0 below z 100: start at the face's midpoint (0, 0, 50),
    // end 2 units past it along the normal as seen from the start area, time 1 (the
    // destination holds far more than 800 cubic units).
    aasgen::World w = Room(-200, -200, 200, 200, 400);
    aasgen::Zone west, east;
    west.box = {{-200, -200, 0}, {0, 200, 100}};
    west.contents = AREACONTENTS_WATER;
    east.box = {{0, -200, 0}, {200, 200, 100}};
    east.contents = AREACONTENTS_WATER;
    w.zones.push_back(west);
    w.zones.push_back(east);
    Load(w);
    ExpectExactly({
        {"west to east", {-100, 0, 50}, {100, 0, 50}, TRAVEL_SWIM, {0, 0, 50}, {2, 0, 50}, 1},
        {"east to west", {100, 0, 50}, {-100, 0, 50}, TRAVEL_SWIM, {0, 0, 50}, {-2, 0, 50}, 1},
    });
}

TEST_F(AasReach, ATeleporterLeadsToItsDestinationWithItsTeamBits) {
    // A trigger_teleport in a teleporter area (west strip); its box (reported one unit out
    // on every side) has its middle at (-150, 0, -8). The destination (150, 100, 0) stands
    // on the floor: the drop prediction ends there. Type 10 | 0x2000000 for bot_notteam 2,
    // time rs_teleport 50. The teleporter area walks nowhere else.
    aasgen::World w = Room(-200, -200, 200, 200, 400);
    aasgen::Zone pad;
    pad.box = {{-200, -200, 0}, {-60, 200, 400}};
    pad.contents = AREACONTENTS_TELEPORTER;
    w.zones.push_back(pad);
    w.models.push_back({{-179, -29, -23}, {-121, 29, 7}});
    Load(w, Entities("{\n\"classname\" \"trigger_teleport\"\n\"model\" \"*1\"\n\"target\" \"dest\"\n"
                     "\"bot_notteam\" \"2\"\n}\n{\n\"classname\" \"misc_teleporter_dest\"\n"
                     "\"targetname\" \"dest\"\n\"origin\" \"150 100 0\"\n}\n"));
    float in[3] = {-150, 0, 10}, out[3] = {150, 100, 10};
    std::vector<aas_reachability_t> r = Between(Area(in), Area(out));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].traveltype, TRAVEL_TELEPORT | TRAVELFLAG_NOTTEAM2);
    EXPECT_EQ(r[0].traveltime, 50);
    const float start[3] = {-150, 0, -8};
    for (int i = 0; i < 3; i++) EXPECT_NEAR(r[0].start[i], start[i], 0.01f);
    EXPECT_NEAR(r[0].end[0], 150, 0.01f);
    EXPECT_NEAR(r[0].end[1], 100, 0.01f);
    EXPECT_NEAR(r[0].end[2], 0, 0.5f);
    EXPECT_EQ(aasworld.areasettings[Area(in)].numreachableareas, 1);
    EXPECT_TRUE(BotTest_Printed("trigger_teleport model = \"*1\"\n", PRT_MESSAGE));
}

TEST_F(AasReach, APlatformLiftsFromTheLowerFloorToTheLedge) {
    // A func_plat whose model is 128 tall (reported z -32..96, x -81..-1, y -41..41) next to
    // a ledge at z 120, lip 8 by default: height 120, time 120 * 100 / 200 + 50 = 110; face =
    // model 1, edge = 120. The bottom point B = (-41, 0, 96 - 120 + 2 = -22). The first start
    // candidate (-82, 0) at B.z + 16 = -6 is raised by 4 to the first grounded point, z 2;
    // S2 = 24 further from B: (-106, 0, 2). The exit: grown 4 more, (maxs.x + 5 = 4, 0) at
    // T.z + 16 = 114, raised past the ledge's solid to z 122.
    aasgen::World w = Room(-200, -200, 200, 200, 300);
    w.solids.push_back({{0, -200, 0}, {200, 200, 120}});
    w.models.push_back({{-80, -40, -31}, {-2, 40, 95}});
    Load(w, Entities("{\n\"classname\" \"func_plat\"\n\"model\" \"*1\"\n}\n"));
    float low[3] = {-100, 0, 10}, high[3] = {100, 0, 150};
    std::vector<aas_reachability_t> r = Between(Area(low), Area(high));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].traveltype, TRAVEL_ELEVATOR);
    EXPECT_EQ(r[0].facenum, 1);
    EXPECT_EQ(r[0].edgenum, 120);
    EXPECT_EQ(r[0].traveltime, 110);
    const float start[3] = {-106, 0, 2}, end[3] = {4, 0, 122};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(r[0].start[i], start[i], 0.01f) << i;
        EXPECT_NEAR(r[0].end[i], end[i], 0.01f) << i;
    }
    EXPECT_EQ(
        AAS_NextMoverReachability(0, 1),
        (int)(&aasworld.reachability[aasworld.areasettings[Area(low)].firstreachablearea] - aasworld.reachability));
}

TEST_F(AasReach, AJumpPadThrowsToWhereItsFlightLands) {
    // A trigger_push (middle M = (-150, 0, -8)) aimed at (150, 0, 192): height 200, rise
    // time t = sqrt(200 / 400) = 0.7071, direction (300, 0, 200) / 360.56, speed 360.56 / t
    // * 1.1 = 560.9: launch (466.69, 0, 565.69). Sideways faster than 100: only the direct
    // flight, which first ends still over the pad, so the launch is taken again from there
    // (the reachability carries the second launch); time rs_jumppad 250.
    aasgen::World w = Room(-200, -200, 1000, 200, 600);
    aasgen::Zone pad;
    pad.box = {{-200, -200, 0}, {-100, 200, 600}};
    pad.contents = AREACONTENTS_JUMPPAD;
    w.zones.push_back(pad);
    w.models.push_back({{-169, -19, -23}, {-131, 19, 7}});
    Load(w, Entities("{\n\"classname\" \"trigger_push\"\n\"model\" \"*1\"\n\"target\" \"t\"\n}\n"
                     "{\n\"classname\" \"target_position\"\n\"targetname\" \"t\"\n\"origin\" \"150 0 192\"\n}\n"));
    EXPECT_TRUE(BotTest_Printed("found a trigger_push with velocity 466.690491 0.000000 565.685425\n", PRT_MESSAGE));
    float on[3] = {-150, 0, 10}, far[3] = {500, 0, 10};
    int padarea = Area(on);
    ASSERT_TRUE(AAS_AreaIsJumpPad(padarea));
    std::vector<aas_reachability_t> r = Between(padarea, Area(far));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].traveltype, TRAVEL_JUMPPAD);
    EXPECT_EQ(r[0].traveltime, 250);
    // The flight as the pad's procedure runs it: from the launch start (the crouch box
    // dropped from M + 64 to the floor, + 0.125) until it leaves the pad's area.
    vec3_t start = {-150, 0, 0}, velocity = {466.690491f, 0, 565.685425f}, zero = {0, 0, 0};
    vec3_t top = {-150, 0, 56}, mid = {-150, 0, -8};
    AASTrace trace;
    AAS_TraceBoundingBox(&trace, top, mid, PRESENCE_CROUCH, -1);
    VectorCopy(trace.endpos, start);
    start[2] += 0.125f;
    aas_move_prediction_t move;
    for (int i = 0; i < 20; i++) {
        AAS_PredictEntityMovement(&move, -1, start, PRESENCE_NORMAL, 0, velocity, zero, 0, 30, 0.1f, 0x1BD, 0, 0);
        if (move.endarea != padarea) break;
        VectorCopy(move.endpos, start);
        VectorCopy(move.velocity, velocity);
    }
    EXPECT_EQ(r[0].facenum, (int)velocity[2]);
    EXPECT_EQ(r[0].edgenum, (int)sqrtf(velocity[0] * velocity[0] + velocity[1] * velocity[1]));
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(r[0].start[i], start[i], 0.01f);
        EXPECT_NEAR(r[0].end[i], move.endpos[i], 0.01f);
    }
    // The second launch lands where its parabola meets the floor again, within a frame's
    // travel: t = (vz + sqrt(vz^2 + 2 g z0)) / g, x = x0 + vx t.
    float t = (velocity[2] + sqrtf(velocity[2] * velocity[2] + 2 * 800 * start[2])) / 800;
    EXPECT_NEAR(r[0].end[0], start[0] + velocity[0] * t, velocity[0] * 0.1f);
}

TEST_F(AasReach, ABobbingPlatformCarriesBetweenTheLedgesItPasses) {
    // Ledges at z 100 west of x -100 and east of x 100 over a pit; a func_bobbing (reported
    // x -61..61, y -41..41, z 39..77, middle (0, 0, 58)) moving on x (spawnflags 1) by 40:
    // positions (-40, 0, 58) and (40, 0, 58), top outlines at 58 + 19 + 24 = 101. Each ledge's
    // edge lies a unit from the outline next to it: west to east rides from the start to the
    // end position: face (1 << 16) | 1, edge (-40 << 16) | 40; time rs_funcbob 300. The
    // boarding point moves 16 out along the way to the platform (one area there).
    aasgen::World w = Room(-300, -200, 300, 200, 400);
    w.solids.push_back({{-300, -200, 0}, {-100, 200, 100}});
    w.solids.push_back({{100, -200, 0}, {300, 200, 100}});
    w.models.push_back({{-60, -40, 40}, {60, 40, 76}});
    Load(w, Entities("{\n\"classname\" \"func_bobbing\"\n\"model\" \"*1\"\n\"height\" \"40\"\n"
                     "\"spawnflags\" \"1\"\n}\n"));
    float west[3] = {-200, 0, 150}, east[3] = {200, 0, 150};
    std::vector<aas_reachability_t> r;
    for (const aas_reachability_t &x : Between(Area(west), Area(east))) {
        if (x.traveltype == TRAVEL_FUNCBOB) r.push_back(x);
    }
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].facenum, (1 << 16) | 1);
    EXPECT_EQ((unsigned int)r[0].edgenum, ((unsigned int)-40 << 16) | 40u);
    EXPECT_EQ(r[0].traveltime, 300);
    const float start[3] = {-116, 0, 102}, end[3] = {100, 0, 101};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(r[0].start[i], start[i], 0.01f) << i;
        EXPECT_NEAR(r[0].end[i], end[i], 0.01f) << i;
    }
    // Ridden both ways on a horizontal axis.
    int back = 0;
    for (const aas_reachability_t &x : Between(Area(east), Area(west))) back += x.traveltype == TRAVEL_FUNCBOB;
    EXPECT_EQ(back, 1);
    EXPECT_EQ(AAS_NextMoverReachability(0, 1) != 0, true);
}

TEST_F(AasReach, TheComputationRunsOverFramesAndStoresNewestFirst) {
    // A one-area world: the first step prints the start and 100 %, the second runs the final
    // phase, the third finds nothing left.
    aasgen::World w = Room(-100, -100, 100, 100, 200);
    BotTest_Start(dir.path());
    BotTest_LoadWorld(w, "one");
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    ASSERT_EQ(botlib->BotLoadMap("one"), 0);
    EXPECT_EQ(AAS_ComputeReachabilityStep(), 1);
    EXPECT_TRUE(BotTest_Printed("calculating reachability...\n", PRT_MESSAGE));
    EXPECT_TRUE(BotTest_Printed("please wait while storing reachability...\n", PRT_MESSAGE));
    EXPECT_FALSE(BotTest_Printed("calculating clusters...\n"));
    EXPECT_EQ(AAS_ComputeReachabilityStep(), 1);
    EXPECT_TRUE(BotTest_Printed("calculating clusters...\n", PRT_MESSAGE));
    EXPECT_EQ(AAS_ComputeReachabilityStep(), 0);
    EXPECT_EQ(aasworld.reachabilitysize, 1);   // record 0 only
}

TEST_F(AasReach, AFileWithReachabilitiesIsLeftAloneUnlessForced) {
    aasgen::World w = Room(-200, -200, 200, 200, 400);
    aasgen::Zone z;
    z.box = {{0, -200, 0}, {200, 200, 400}};
    w.zones.push_back(z);
    aasgen::Reach r;
    float from[3] = {-100, 0, 10}, to[3] = {100, 0, 10};
    memcpy(r.from, from, sizeof(from));
    memcpy(r.to, to, sizeof(to));
    memcpy(r.start, from, sizeof(from));
    memcpy(r.end, to, sizeof(to));
    w.reachabilities.push_back(r);
    BotTest_Start(dir.path());
    BotTest_LoadWorld(w, "given");
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    ASSERT_EQ(botlib->BotLoadMap("given"), 0);
    EXPECT_EQ(AAS_ComputeReachabilityStep(), 0);
    EXPECT_FALSE(BotTest_Printed("calculating reachability"));
    botlib->BotLib_SetVariable("forcereachability", "1");
    ASSERT_EQ(botlib->BotLoadMap("given"), 0);
    ASSERT_GT(BotTest_FramesUntilInitialised(), 0);
    EXPECT_EQ(Count(), 2);   // both walks, computed
}

TEST_F(AasReach, AnExhaustedLinkPoolStopsCreatingAndKeepsWhatItHas) {
    // Pool of 3: the third link is handed out with the message, the fourth request fails.
    aasgen::World w = Room(-200, -200, 200, 200, 400);
    for (float x : {-100.0f, 0.0f, 100.0f}) {
        aasgen::Zone z;
        z.box = {{x, -200, 0}, {200, 200, 400}};
        w.zones.push_back(z);
    }
    aas_reachlinkpoolsize = 3;
    Load(w);
    aas_reachlinkpoolsize = 65536;
    EXPECT_TRUE(BotTest_Printed("AAS_MAX_REACHABILITYSIZE", PRT_FATAL));
    EXPECT_EQ(Count(), 3);
}

}   // namespace
