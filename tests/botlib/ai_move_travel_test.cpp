// The movement AI per travel type in generated worlds: a bot placed at the start reaches
// the goal area within a bounded number of think frames, moved by a small game (ai_move_sim)
// from its input, and its input is checked frame by frame where the movers give numbers.
#include <math.h>
#include <string.h>

#include <set>

#include "ai_fixture.h"
#include "ai_move_sim.h"
#include "botlib/ai/ai_move_local.h"

namespace {

// Each test builds a small world, hands it to Load and then calls Run, which lets a simulated bot
// travel to a goal and records a frame per think. The checks then read those recorded frames:
// which travel types were used, and what speed, direction, view, weapon and actions the movement
// AI asked for. Load has to come before Run, since the bot and its goal are placed in the loaded
// world. Run has to come before TypesUsed and Trail, because both read the bot it stores. Worlds
// whose areas are joined by the reachability computation need geometry alone, while others bring
// their own reachabilities.
class TravelTypes : public AiTest {
protected:
    void Load(const aasgen::World &w, const std::string &entities = AiTest_Entities("")) {
        LoadWorld(w, "travel", entities);
        // The simulated entities come from the map just loaded, so this cannot move above
        // LoadWorld.
        sim.AddEntitiesFromMap();
    }
    // Runs a bot from start to the goal's area; the frames it took.
    int Run(const float start[3], const float goalpoint[3], int maxframes, int travelflags = TFL_DEFAULT) {
        bot = &sim.AddBot(0, start);
        goal = MoveSim_GoalAt(goalpoint);
        // A goal point outside all areas would give area 0. EXPECT is used because the ASSERT
        // macros of gtest cannot stand in a function that returns a value.
        EXPECT_GT(goal.areanum, 0);
        // The tests take a negative result as a goal not reached within maxframes, hence their
        // ASSERT_GE with 0.
        return sim.RunToGoal(*bot, goal, travelflags, maxframes);
    }
    std::set<int> TypesUsed() const {
        std::set<int> types;
        for (const MoveSim::Frame &f : bot->frames) {
            // Frames without a travel type are skipped, and the mask drops the bits above the
            // type, so the set compares directly with plain TRAVEL_ constants.
            if (f.outcome.traveltype) types.insert(f.outcome.traveltype & TRAVELTYPE_MASK);
        }
        return types;
    }
    // The text for failed checks: first the reachabilities the bot could choose from, then one
    // line per frame. It is streamed into the gtest macros, which evaluate it only when a check
    // fails.
    std::string Trail() const {
        std::string s = Reachabilities();
        for (const MoveSim::Frame &f : bot->frames) {
            char line[256];
            snprintf(line, sizeof(line), "%.1f: (%.1f %.1f %.1f) area %d type %d speed %.0f flags %x fail %d\n", f.time,
                     f.origin[0], f.origin[1], f.origin[2], f.area, f.outcome.traveltype, f.input.speed,
                     f.input.actionflags, f.outcome.failure);
            s += line;
        }
        return s;
    }
    static std::string Reachabilities() {
        std::string s;
        // Area 0 stands for no area, so the listing starts at 1.
        for (int a = 1; a < aasworld.numareas; a++) {
            const aas_areasettings_t &st = aasworld.areasettings[a];
            for (int i = 0; i < st.numreachableareas; i++) {
                // The reachabilities of an area lie one after another in the shared array,
                // starting at its firstreachablearea.
                const aas_reachability_t &r = aasworld.reachability[st.firstreachablearea + i];
                char line[200];
                snprintf(line, sizeof(line), "reach %d -> %d type %d time %d (%.1f %.1f %.1f) -> (%.1f %.1f %.1f)\n", a,
                         r.areanum, r.traveltype, r.traveltime, r.start[0], r.start[1], r.start[2], r.end[0], r.end[1],
                         r.end[2]);
                s += line;
            }
            char line[100];
            // Printed outside the inner loop, so that an area with no reachabilities still shows
            // up in the listing.
            snprintf(line, sizeof(line), "area %d cluster %d contents %x\n", a, aasworld.areasettings[a].cluster,
                     aasworld.areasettings[a].contents);
            s += line;
        }
        return s;
    }
    static float Horizontal(const float v[3]) { return sqrtf(v[0] * v[0] + v[1] * v[1]); }
    // Height is ignored: the movers slow down and fire by the distance along the ground, which is
    // what the tests compare with.
    static float DistanceXY(const float p[3], float x, float y) {
        return sqrtf((p[0] - x) * (p[0] - x) + (p[1] - y) * (p[1] - y));
    }
    MoveSim sim;
    // Null until Run sets it. It points at the bot that sim handed out by reference, so the
    // fixture never frees it.
    MoveSim::Bot *bot = nullptr;
    bot_goal_record_t goal;
};

TEST_F(TravelTypes, WalkAcrossAreas) {
    aasgen::World w = AiTest_Room(-300, -100, 300, 100, 200);
    aasgen::Zone east;
    // The zone takes the eastern half at full height and adds no solid, so the way from x -200 to
    // 200 crosses an area border at x 0 with nothing in between.
    east.box = {{0, -100, 0}, {300, 100, 200}};
    w.zones.push_back(east);
    Load(w);
    const float start[3] = {-200, 0, 1}, end[3] = {200, 50, 10};
    int frames = Run(start, end, 40);
    ASSERT_GE(frames, 0) << Trail();
    // The whole set is compared, not just one member: any other travel type on this flat floor
    // fails the test.
    EXPECT_EQ(TypesUsed(), std::set<int>({TRAVEL_WALK})) << Trail();
    for (const MoveSim::Frame &f : bot->frames) {
        // Frames in the goal area are left out, as full speed is expected only while the bot still
        // has to cross over to it.
        if (f.outcome.traveltype == TRAVEL_WALK && f.area != goal.areanum) {
            EXPECT_EQ(f.input.speed, 400) << Trail();   // no gap ahead: full speed
            EXPECT_NEAR(Horizontal(f.input.dir), 1, 1e-4);
            EXPECT_EQ(f.input.dir[2], 0);
        }
    }
}

TEST_F(TravelTypes, BarrierJumpOntoAStep) {
    aasgen::World w = AiTest_Room(-300, -100, 300, 100, 200);
    w.solids.push_back({{0, -100, 0}, {300, 100, 24}});   // 24 up: more than a step, less than a barrier
    Load(w);
    const float start[3] = {-200, 0, 1}, end[3] = {200, 0, 40};
    int frames = Run(start, end, 60);
    ASSERT_GE(frames, 0) << Trail();
    // Membership is enough here, since the bot may also walk before and after the jump.
    EXPECT_TRUE(TypesUsed().count(TRAVEL_BARRIERJUMP)) << Trail();
    int jumps = 0;
    for (const MoveSim::Frame &f : bot->frames) {
        // A jump counts only when pressed on the ground, where it can lift the bot.
        if (f.outcome.traveltype != TRAVEL_BARRIERJUMP || !f.onground) continue;
        if (f.input.actionflags & ACTION_JUMP) jumps++;
    }
    EXPECT_GE(jumps, 1) << Trail();
}

TEST_F(TravelTypes, JumpAcrossAGap) {
    aasgen::World w = AiTest_Room(-300, -100, 300, 100, 300);
    // The two blocks leave a gap of 100 between x -50 and 50, and the far top is 20 higher (120
    // against 100). The start at z 101 is one unit above the near top.
    w.solids.push_back({{-300, -100, 0}, {-50, 100, 100}});
    w.solids.push_back({{50, -100, 0}, {300, 100, 120}});
    Load(w);
    const float start[3] = {-250, 0, 101}, end[3] = {200, 0, 140};
    int frames = Run(start, end, 80);
    ASSERT_GE(frames, 0) << Trail();
    EXPECT_TRUE(TypesUsed().count(TRAVEL_JUMP)) << Trail();
    bool jumped = false;
    for (const MoveSim::Frame &f : bot->frames) {
        // Airborne frames of the same travel type are skipped, because the speed and the jump are
        // checked at the takeoff.
        if (f.outcome.traveltype != TRAVEL_JUMP || !f.onground) continue;
        if (f.input.actionflags & ACTION_JUMP) {
            jumped = true;
            EXPECT_EQ(f.input.speed, 400);   // 600 asked, clamped
        }
    }
    EXPECT_TRUE(jumped) << Trail();
}

TEST_F(TravelTypes, WalkOffALedge) {
    aasgen::World w = AiTest_Room(-300, -100, 300, 100, 300);
    // The block ends at x 0 with its top at 100, and the goal is on the room's floor beyond it, so
    // the way leads over the edge and down.
    w.solids.push_back({{-300, -100, 0}, {0, 100, 100}});
    Load(w);
    const float start[3] = {-200, 0, 101}, end[3] = {200, 0, 10};
    int frames = Run(start, end, 60);
    ASSERT_GE(frames, 0) << Trail();
    EXPECT_TRUE(TypesUsed().count(TRAVEL_WALKOFFLEDGE)) << Trail();
}

TEST_F(TravelTypes, ClimbALadder) {
    aasgen::World w = AiTest_Room(-200, -200, 200, 200, 400);
    w.solids.push_back({{0, -200, 0}, {200, 200, 200}});
    aasgen::Zone lower, upper;
    // The lower zone runs up to z 400 beside the block, whose top is at 200. Both zones therefore
    // share the plane x 0 from z 200 to 400, where the bot passes from the ladder to the top.
    lower.box = {{-200, -200, 0}, {0, 200, 400}};
    lower.ladderSide = 1;
    upper.box = {{0, -200, 200}, {200, 200, 400}};
    upper.ladderSide = 4;
    w.zones.push_back(lower);
    w.zones.push_back(upper);
    Load(w);
    const float start[3] = {-150, 0, 1}, end[3] = {100, 0, 250};
    int frames = Run(start, end, 80);
    ASSERT_GE(frames, 0) << Trail();
    EXPECT_TRUE(TypesUsed().count(TRAVEL_LADDER)) << Trail();
    for (const MoveSim::Frame &f : bot->frames) {
        // The approach and the steps on top may use other travel types, to which the rules for
        // climbing do not apply.
        if (f.outcome.traveltype != TRAVEL_LADDER) continue;
        // Climbing is the view and forward: the move itself is still.
        EXPECT_EQ(f.input.speed, 0);
        EXPECT_TRUE(f.input.actionflags & ACTION_FLAG0200);
        EXPECT_TRUE(f.outcome.flags & MOVERESULT_MOVEMENTVIEW);
    }
}

TEST_F(TravelTypes, SwimThroughWater) {
    aasgen::World w = AiTest_Room(-200, -200, 200, 200, 400);
    aasgen::Zone west, east;
    // Two water zones of the same depth meet at x 0, so the bot has to swim from one area into
    // another. Start and goal are both at z 50, halfway up the 100 units of water.
    west.box = {{-200, -200, 0}, {0, 200, 100}};
    west.contents = AREACONTENTS_WATER;
    east.box = {{0, -200, 0}, {200, 200, 100}};
    east.contents = AREACONTENTS_WATER;
    w.zones.push_back(west);
    w.zones.push_back(east);
    Load(w);
    const float start[3] = {-150, 0, 50}, end[3] = {150, 0, 50};
    int frames = Run(start, end, 60);
    ASSERT_GE(frames, 0) << Trail();
    EXPECT_TRUE(TypesUsed().count(TRAVEL_SWIM)) << Trail();
    for (const MoveSim::Frame &f : bot->frames) {
        if (f.outcome.traveltype != TRAVEL_SWIM || f.area == goal.areanum) continue;
        EXPECT_EQ(f.input.speed, 400);
        EXPECT_TRUE(f.outcome.flags & MOVERESULT_SWIMVIEW);
        // The length is taken in all three dimensions, unlike in the walking test, because a
        // swimmer's direction may also point up or down.
        EXPECT_NEAR(VectorMagnitude(f.input.dir), 1, 1e-4);
    }
}

TEST_F(TravelTypes, WaterJumpOntoTheEdge) {
    aasgen::World w = AiTest_Room(-200, -200, 200, 200, 300);
    w.solids.push_back({{0, -200, 0}, {200, 200, 66}});   // 6 above the water: within the water jump
    aasgen::Zone pool;
    pool.box = {{-200, -200, 0}, {0, 200, 60}};
    pool.contents = AREACONTENTS_WATER;
    w.zones.push_back(pool);
    Load(w);
    const float start[3] = {-100, 0, 30}, end[3] = {100, 0, 100};
    int frames = Run(start, end, 80);
    ASSERT_GE(frames, 0) << Trail();
    EXPECT_TRUE(TypesUsed().count(TRAVEL_WATERJUMP)) << Trail();
    for (const MoveSim::Frame &f : bot->frames) {
        // Once the bot is in the goal area the jump is over, so those frames are not held to its
        // view.
        if (f.outcome.traveltype != TRAVEL_WATERJUMP || f.area == goal.areanum) continue;
        if (!(f.input.actionflags & ACTION_FLAG0200)) continue;   // the finish mover in the air
        EXPECT_TRUE(f.outcome.flags & MOVERESULT_MOVEMENTVIEW);
    }
}

TEST_F(TravelTypes, TakeATeleporter) {
    aasgen::World w = AiTest_Room(-200, -200, 200, 200, 400);
    w.solids.push_back({{-40, -200, 0}, {40, 200, 400}});   // a wall between the halves
    aasgen::Zone pad;
    pad.box = {{-200, -200, 0}, {-90, 200, 400}};   // entered before the trigger is touched
    pad.contents = AREACONTENTS_TELEPORTER;
    w.zones.push_back(pad);
    aasgen::Zone south;   // areas without reachabilities are no goals: the far side gets two
    south.box = {{40, -200, 0}, {200, 0, 400}};
    w.zones.push_back(south);
    // The trigger spans x -179 to -121 and y -29 to 29. Its middle is (-150, 0), the point from
    // which the speed check below measures.
    w.models.push_back({{-179, -29, -23}, {-121, 29, 7}});
    Load(w, AiTest_Entities(
                "{\n\"classname\" \"trigger_teleport\"\n\"model\" \"*1\"\n\"target\" \"dest\"\n}\n"
                "{\n\"classname\" \"misc_teleporter_dest\"\n\"targetname\" \"dest\"\n\"origin\" \"150 100 1\"\n}\n"));
    // The start at x -80 is outside the pad, which ends at x -90, and west of the wall. The
    // teleporter puts the bot down at y 100, so it still has to walk into the southern zone, below
    // y 0, to reach the goal.
    const float start[3] = {-80, 150, 1}, end[3] = {150, -100, 10};
    int frames = Run(start, end, 60);
    ASSERT_GE(frames, 0) << Trail();
    EXPECT_TRUE(TypesUsed().count(TRAVEL_TELEPORT)) << Trail();
    for (const MoveSim::Frame &f : bot->frames) {
        if (f.outcome.traveltype != TRAVEL_TELEPORT) continue;
        float dist = DistanceXY(f.origin, -150, 0);   // to the reachability's start
        // The speed drops in one step near the trigger: 40 units away it is 400, 20 units away it
        // is 200.
        EXPECT_EQ(f.input.speed, dist < 30 ? 200 : 400) << Trail();
    }
}

TEST_F(TravelTypes, RideAPlatformUp) {
    aasgen::World w = AiTest_Room(-200, -200, 200, 200, 300);
    w.solids.push_back({{0, -200, 0}, {200, 200, 120}});
    // The platform ends 2 units short of the block's face at x 0. The start at (-150, 150) is
    // outside its box, so the bot has to walk onto it before it can ride.
    w.models.push_back({{-80, -40, -31}, {-2, 40, 95}});
    Load(w, AiTest_Entities("{\n\"classname\" \"func_plat\"\n\"model\" \"*1\"\n}\n"));
    const float start[3] = {-150, 150, 1}, end[3] = {100, 0, 150};
    int frames = Run(start, end, 100);
    ASSERT_GE(frames, 0) << Trail();
    EXPECT_TRUE(TypesUsed().count(TRAVEL_ELEVATOR)) << Trail();
}

TEST_F(TravelTypes, LaunchedByAJumpPad) {
    aasgen::World w = AiTest_Room(-200, -200, 1000, 200, 600);
    aasgen::Zone pad;
    // The pad's area is wider than its trigger, which is centred on (-150, 0).
    pad.box = {{-200, -200, 0}, {-100, 200, 600}};
    pad.contents = AREACONTENTS_JUMPPAD;
    w.zones.push_back(pad);
    w.solids.push_back({{300, -200, 0}, {1000, 200, 150}});   // only the flight gets up here
    w.models.push_back({{-169, -19, -23}, {-131, 19, 7}});
    Load(w,
         AiTest_Entities("{\n\"classname\" \"trigger_push\"\n\"model\" \"*1\"\n\"target\" \"t\"\n}\n"
                         "{\n\"classname\" \"target_position\"\n\"targetname\" \"t\"\n\"origin\" \"500 0 300\"\n}\n"));
    // The pad lies west of the start and the goal far to the east, so the bot first has to walk
    // away from the goal to be launched.
    const float start[3] = {0, 150, 1}, end[3] = {700, 0, 170};
    int frames = Run(start, end, 100);
    ASSERT_GE(frames, 0) << Trail();
    EXPECT_TRUE(TypesUsed().count(TRAVEL_JUMPPAD)) << Trail();
}

TEST_F(TravelTypes, RideABobbingPlatform) {
    aasgen::World w = AiTest_Room(-300, -200, 300, 200, 400);
    w.solids.push_back({{-300, -200, 0}, {-100, 200, 100}});
    w.solids.push_back({{100, -200, 0}, {300, 200, 100}});
    // The gap between the ledges is 200 wide and the platform 120, which leaves 40 on each side
    // when it is centred.
    w.models.push_back({{-60, -40, 40}, {60, 40, 76}});
    Load(w, AiTest_Entities("{\n\"classname\" \"func_bobbing\"\n\"model\" \"*1\"\n\"height\" \"40\"\n"
                            "\"spawnflags\" \"1\"\n}\n"));
    const float start[3] = {-200, 0, 101}, end[3] = {200, 0, 150};
    int frames = Run(start, end, 200);
    ASSERT_GE(frames, 0) << Trail();
    EXPECT_TRUE(TypesUsed().count(TRAVEL_FUNCBOB)) << Trail();
}

TEST_F(TravelTypes, RocketJumpOntoAHighLedge) {
    aasgen::World w = AiTest_Room(-300, -200, 300, 200, 500);
    w.solids.push_back({{0, -200, 0}, {300, 200, 150}});
    Load(w, AiTest_Entities("{\n\"classname\" \"weapon_rocketlauncher\"\n\"origin\" \"150 0 180\"\n}\n"));
    const float start[3] = {-200, 0, 1}, end[3] = {150, 0, 170};
    // TFL_DEFAULT does not include rocket jumps, so the flag has to be added for the route to use
    // one.
    int frames = Run(start, end, 100, TFL_DEFAULT | TFL_ROCKETJUMP);
    ASSERT_GE(frames, 0) << Trail();
    EXPECT_TRUE(TypesUsed().count(TRAVEL_ROCKETJUMP)) << Trail();
    bool fired = false;
    for (const MoveSim::Frame &f : bot->frames) {
        // The view and weapon are checked on the ground only, before the blast has lifted the bot.
        if (f.outcome.traveltype != TRAVEL_ROCKETJUMP || !f.onground) continue;
        // The view is set to look down, and the rocket launcher selected.
        EXPECT_EQ(f.input.viewangles[0], 90);
        EXPECT_TRUE(f.outcome.flags & MOVERESULT_MOVEMENTVIEWSET);
        EXPECT_TRUE(f.outcome.flags & MOVERESULT_MOVEMENTWEAPON);
        EXPECT_EQ(f.outcome.weapon, 5);
        EXPECT_EQ(f.input.weapon, 5);
        if (f.input.actionflags & ACTION_ATTACK) {
            fired = true;
            // The shot and the jump have to fall in the same frame, so that the blast adds to the
            // jump.
            EXPECT_TRUE(f.input.actionflags & ACTION_JUMP);
        }
    }
    EXPECT_TRUE(fired) << Trail();
}

// Travel types the computation makes no reachability of (crouch, BFG jump) or only under
// conditions (grapple) are written into the file with the ones around them.
TEST_F(TravelTypes, CrouchThroughAReachabilityOfItsOwn) {
    aasgen::World w = AiTest_Room(-300, -100, 300, 100, 200);
    aasgen::Zone east;
    east.box = {{0, -100, 0}, {300, 100, 200}};
    w.zones.push_back(east);
    const float west[3] = {-100, 0, 10}, eastp[3] = {100, 0, 10};
    // Each reachability starts 0.1 before the border at x 0 and ends 5 beyond it, so crossing the
    // border takes the bot from one area to the other.
    const float s1[3] = {-0.1f, 0, 0}, e1[3] = {5, 0, 0.125f}, s2[3] = {0.1f, 0, 0}, e2[3] = {-5, 0, 0.125f};
    // The way back is there because an area without reachabilities is no goal. Its type never
    // shows up in the run, which only goes east.
    w.reachabilities = {AiTest_Reach(west, eastp, TRAVEL_CROUCH, s1, e1),
                        AiTest_Reach(eastp, west, TRAVEL_WALK, s2, e2)};
    Load(w);
    const float start[3] = {-200, 0, 1}, end[3] = {200, 0, 10};
    int frames = Run(start, end, 60);
    ASSERT_GE(frames, 0) << Trail();
    EXPECT_EQ(TypesUsed(), std::set<int>({TRAVEL_CROUCH})) << Trail();
    for (const MoveSim::Frame &f : bot->frames) {
        if (f.outcome.traveltype != TRAVEL_CROUCH) continue;
        EXPECT_TRUE(f.input.actionflags & ACTION_CROUCH);
        EXPECT_EQ(f.input.speed, 400);
        // The input still asks for 400, as checked above. It is the game's crouched movement that
        // holds the bot to about 100.
        EXPECT_LE(Horizontal(f.velocity), 101);   // crouching is slow
    }
}

TEST_F(TravelTypes, BFGJumpOntoAHighLedge) {
    // The reachability starts at (-150, 0), which is also the point the distance below is measured
    // to.
    const float s1[3] = {-150, 0, 0}, e1[3] = {60, 0, 150};
    aasgen::World w = AiTest_Ledge(500, TRAVEL_BFGJUMP, s1, e1);
    const float *high = kAiLedgeHigh;
    Load(w);
    const float start[3] = {-250, 0, 1};
    // As with the rocket jump, the travel flag has to be given explicitly.
    int frames = Run(start, high, 100, TFL_DEFAULT | TFL_BFGJUMP);
    ASSERT_GE(frames, 0) << Trail();
    EXPECT_TRUE(TypesUsed().count(TRAVEL_BFGJUMP)) << Trail();
    bool fired = false;
    for (const MoveSim::Frame &f : bot->frames) {
        if (f.outcome.traveltype != TRAVEL_BFGJUMP || !f.onground) continue;
        EXPECT_EQ(f.input.viewangles[0], 90);
        EXPECT_EQ(f.outcome.weapon, 9);   // weapindex_bfg10k
        float dist = DistanceXY(f.origin, -150, 0);
        if (f.input.actionflags & ACTION_ATTACK) {
            fired = true;
            // The shot may come only within 5 units of the reachability's start. Until then the
            // bot is still lining up.
            EXPECT_LT(dist, 5);
        } else {
            // The approach slows down over the last 80 units: at the start, 100 away, the speed is
            // 5 * 80 = 400, and at 40 away it is 5 * 40 = 200.
            EXPECT_NEAR(f.input.speed, 5 * fminf(dist, 80), 0.01f);
        }
    }
    EXPECT_TRUE(fired) << Trail();
}

TEST_F(TravelTypes, GrappleUpToALedge) {
    // The hook point is on the ceiling above the ledge (world z 432).
    const float s1[3] = {-100, 0, 0}, e1[3] = {100, 0, 432};
    aasgen::World w = AiTest_Ledge(400, TRAVEL_GRAPPLEHOOK, s1, e1);
    const float *high = kAiLedgeHigh;
    Load(w);
    const float start[3] = {-250, 0, 1};
    int frames = Run(start, high, 100, TFL_DEFAULT | TFL_GRAPPLEHOOK);
    ASSERT_GE(frames, 0) << Trail();
    EXPECT_TRUE(TypesUsed().count(TRAVEL_GRAPPLEHOOK)) << Trail();
    // Fired at the start, looking at the hook point, and held while it pulls.
    int held = 0;
    for (const MoveSim::Frame &f : bot->frames) {
        if (f.outcome.traveltype != TRAVEL_GRAPPLEHOOK) continue;
        EXPECT_EQ(f.outcome.weapon, 10);   // weapindex_grapple, not off-hand
        EXPECT_TRUE(f.outcome.flags & MOVERESULT_MOVEMENTWEAPON);
        if (f.input.actionflags & ACTION_ATTACK) {
            // The first frame with the attack pressed is the moment of firing, which has to be
            // within 5 units of the reachability's start at (-100, 0).
            if (!held) {
                EXPECT_LT(DistanceXY(f.origin, -100, 0), 5) << Trail();
            }
            held++;
        } else {
            // Frames without the attack are allowed only before the first shot. A later one would
            // find held above 0 and fail.
            EXPECT_EQ(held, 0) << Trail();   // nothing lets go before the ledge is reached
        }
    }
    // One frame would only prove a shot, while two or more show that the attack was kept down.
    EXPECT_GE(held, 2) << Trail();
}

}   // namespace
