// Movement AI support: move states and their checks, the mover model table, avoided
// reachabilities and avoid spots, gaps and barrier jumps, steering in a direction, the
// look-ahead queries, and the step's own rules (the goal area, blocking entities,
// timeouts, the grapple's release, a jump pad caught in the air).
#include <math.h>
#include <string.h>

#include "ai_fixture.h"
#include "ai_move_sim.h"
#include "botlib/ai/ai_move_local.h"

namespace {

// Shared ground for the tests below: Load puts a generated world into the library, StateAt gives a
// move state as it stands for one frame, and Input takes what client 0 was told to do. The tests
// look into a state with BotMove_ResolveHandle to see what a call left there.
class MoveSupport : public AiTest {
protected:
    // The world goes in under the name "move". Without an entity text of its own a test gets the
    // one AiTest_Entities makes from an empty string.
    void Load(const aasgen::World &w, const std::string &entities = AiTest_Entities("")) {
        LoadWorld(w, "move", entities);
    }
    // A move state at a point, on the ground, for one frame's queries.
    int StateAt(const float origin[3], int moveflags = MFL_ONGROUND) {
        // A new state is taken with each call. The table holds 64, so tests that loop over cases
        // hand theirs back with BotMove_FreeState.
        int ms = botlib->BotMove_AllocState();
        bot_move_setup_t setup;
        // Zeroing the setup makes the bot client 0, standing still and looking along angles 0.
        // Input() reads client 0, so a setup for another client would leave the tests reading the
        // wrong input.
        memset(&setup, 0, sizeof(setup));
        VectorCopy(origin, setup.origin);
        VectorSet(setup.viewoffset, 0, 0, 26);
        setup.thinktime = 0.1f;
        setup.presencetype = PRESENCE_NORMAL;
        setup.moveflags = moveflags;
        botlib->BotMove_InitState(ms, &setup);
        return ms;
    }
    // Takes the input gathered for client 0 and resets it, so that a jump or an attack of one step
    // is not counted again in the next. Call it once a step and keep the result when several
    // fields are checked.
    bot_input_record_t Input() {
        bot_input_record_t in;
        botlib->BotActionGetInput(0, 0.1f, &in);
        botlib->BotActionResetInput(0);
        return in;
    }
    // Two areas along x in a flat room, split at x = 0.
    aasgen::World TwoAreas() {
        // The room's own area keeps x -300 to 0 and the zone takes 0 to 300. Going from one half
        // to the other therefore needs a reachability, which a room of a single area would not
        // have.
        aasgen::World w = AiTest_Room(-300, -100, 300, 100, 200);
        aasgen::Zone east;
        east.box = {{0, -100, 0}, {300, 100, 200}};
        w.zones.push_back(east);
        return w;
    }
};

// Handles run from 1 to 64. 0 and 65 lie outside the table, while 5 lies inside but has not been
// allocated, and the two kinds of mistake have different messages.
TEST_F(MoveSupport, StatesAreCheckedAndInitialisedFromTheSetup) {
    SetUpLibrary();
    struct Case {
        int handle;
        const char *message;
    } cases[] = {{0, "move state handle 0 out of range\n"},
                 {65, "move state handle 65 out of range\n"},
                 {5, "invalid move state 5\n"}};
    for (const Case &k : cases) {
        BotTest_ClearPrints();
        bot_move_outcome_t out;
        // The record is filled with 0x33 bytes first, so a failure of 0 afterwards shows that
        // BotMove_ToGoal cleared it even though the handle was refused.
        memset(&out, 0x33, sizeof(out));
        botlib->BotMove_ToGoal(&out, k.handle, nullptr, TFL_DEFAULT);
        EXPECT_EQ(out.failure, 0);   // cleared, nothing more
        const vec3_t dir = {1, 0, 0};
        EXPECT_EQ(botlib->BotMove_InDirection(k.handle, dir, 100, 0), 0);
        botlib->BotMove_FreeState(k.handle);
        // Three calls were made with the bad handle (move to goal, move in a direction, free), and
        // each must have printed the message once.
        EXPECT_EQ(Printed(PRT_FATAL), std::vector<std::string>(3, k.message));
    }
    int ms = botlib->BotMove_AllocState();
    BotMoveState *s = BotMove_ResolveHandle(ms);
    // These two flags belong to the library: they span several frames, so BotMove_InitState must
    // carry them over from the state instead of taking them from the setup.
    s->moveflags = MFL_BARRIERJUMP | MFL_ACTIVEGRAPPLE;
    bot_move_setup_t setup;
    memset(&setup, 0, sizeof(setup));
    setup.origin[0] = 7;
    setup.viewangles[1] = 90;
    setup.client = 3;
    setup.moveflags = MFL_WALK | MFL_ONGROUND | MFL_SWIMMING;   // swimming is the library's own
    botlib->BotMove_InitState(ms, &setup);
    EXPECT_EQ(s->origin[0], 7);
    EXPECT_EQ(s->viewangles[1], 90);
    EXPECT_EQ(s->client, 3);
    // Walk and on-ground come in from the setup, barrier jump and active grapple stay from before,
    // and the swimming flag in the setup is dropped.
    EXPECT_EQ(s->moveflags, MFL_BARRIERJUMP | MFL_ACTIVEGRAPPLE | MFL_WALK | MFL_ONGROUND);
    // With an empty setup the walk and on-ground flags go away again, so those two follow the
    // setup anew each time, while the library's two flags still stay.
    setup.moveflags = 0;
    botlib->BotMove_InitState(ms, &setup);
    EXPECT_EQ(s->moveflags, MFL_BARRIERJUMP | MFL_ACTIVEGRAPPLE);
    bot_move_outcome_t out;
    botlib->BotMove_ToGoal(&out, ms, nullptr, TFL_DEFAULT);
    // A valid state without a goal is reported as a failure, unlike the refused handles above,
    // which leave the failure field at 0.
    EXPECT_EQ(out.failure, 1);   // no goal
    botlib->BotMove_ResetState(ms);
    EXPECT_EQ(s->moveflags, 0);
    // Counting starts at 1 for the state already held in ms. The loop ends at the first 0, the
    // answer of a full table.
    int count = 1;
    while (botlib->BotMove_AllocState()) count++;
    EXPECT_EQ(count, 64);
}

// Model numbers come from the map's entity text and index the table.
TEST_F(MoveSupport, TheMoverTableTakesModelsZeroTo255) {
    // Reachabilities in the file: the models named here are not in the map, and nothing
    // else reads them.
    aasgen::World w = TwoAreas();
    // One walk from the west half to the east half, written straight into the world. The points
    // "from" and "to" lie in the two areas, 100 units either side of the split at x = 0.
    aasgen::Reach r;
    const float a[3] = {-100, 0, 10}, b[3] = {100, 0, 10};
    memcpy(r.from, a, sizeof(a));
    memcpy(r.to, b, sizeof(b));
    memcpy(r.start, a, sizeof(a));
    memcpy(r.end, b, sizeof(b));
    w.reachabilities.push_back(r);
    // The entities cover the edges of the table: 255 is the last index, 256 the first beyond it,
    // and -1 and the lowest int are negative. The upper-case FUNC_PLAT must match like the
    // lower-case names, misc_model is no mover, and the last func_plat has no model at all.
    Load(w, AiTest_Entities("{\n\"classname\" \"FUNC_PLAT\"\n\"model\" \"*255\"\n}\n"
                            "{\n\"classname\" \"func_bobbing\"\n\"model\" \"*256\"\n}\n"
                            "{\n\"classname\" \"func_door\"\n\"model\" \"*-1\"\n}\n"
                            "{\n\"classname\" \"func_static\"\n\"model\" \"*-2147483648\"\n}\n"
                            "{\n\"classname\" \"func_door\"\n\"model\" \"*3\"\n}\n"
                            "{\n\"classname\" \"func_static\"\n\"model\" \"*4\"\n}\n"
                            "{\n\"classname\" \"func_bobbing\"\n\"model\" \"*5\"\n}\n"
                            "{\n\"classname\" \"misc_model\"\n\"model\" \"*6\"\n}\n"
                            "{\n\"classname\" \"func_plat\"\n}\n"));
    EXPECT_TRUE(BotTest_Printed("entity func_bobbing model number out of range\n", PRT_MESSAGE));
    EXPECT_TRUE(BotTest_Printed("entity func_door model number out of range\n", PRT_MESSAGE));
    EXPECT_TRUE(BotTest_Printed("entity func_static model number out of range\n", PRT_MESSAGE));
    EXPECT_EQ(botmovermodeltypes[255], MODELTYPE_FUNC_PLAT);
    EXPECT_EQ(botmovermodeltypes[3], MODELTYPE_FUNC_DOOR);
    EXPECT_EQ(botmovermodeltypes[4], MODELTYPE_FUNC_STATIC);
    EXPECT_EQ(botmovermodeltypes[5], MODELTYPE_FUNC_BOB);
    // Number 6 is in range but belongs to a misc_model, so its entry stays 0.
    EXPECT_EQ(botmovermodeltypes[6], 0);
    // The func_plat without a model key must not be entered under index 0.
    EXPECT_EQ(botmovermodeltypes[0], 0);
}

TEST_F(MoveSupport, AvoidSpotsAreAddedUpToThirtyTwoAndClearedByTypeZero) {
    SetUpLibrary();
    int ms = botlib->BotMove_AllocState();
    BotMoveState *s = BotMove_ResolveHandle(ms);
    const vec3_t p = {1, 2, 3};
    // The 33rd spot is dropped, leaving the list at 32, and nothing is written behind its end.
    for (int i = 0; i < 33; i++) botlib->BotMove_AddAvoidSpot(ms, p, 10, 2);
    EXPECT_EQ(s->numavoidspots, 32);
    // Clearing has to work on a full list too, so the type must be looked at before the room that
    // is left.
    botlib->BotMove_AddAvoidSpot(ms, p, 10, AVOID_CLEAR);
    EXPECT_EQ(s->numavoidspots, 0);
}

// A spot counts when the way passes within its radius: from the bot to the reachability's start,
// and for walks on to its end. With the bot at x = 0 and the start at x = 100, the spot at (50, 5)
// is 5 from the way and inside radius 10, the one at (50, 20) is not.
TEST_F(MoveSupport, AvoidSpotsRefuseReachabilitiesThatPassThem) {
    SetUpLibrary();
    aas_reachability_t walk;
    memset(&walk, 0, sizeof(walk));
    walk.traveltype = TRAVEL_WALK;
    VectorSet(walk.start, 100, 0, 0);
    VectorSet(walk.end, 200, 0, 0);
    // Only the travel type differs from the walk, so the different answers for the spot at x = 150
    // come from the type alone.
    aas_reachability_t jump = walk;
    jump.traveltype = TRAVEL_JUMP;
    const vec3_t origin = {0, 0, 0};
    struct Case {
        float spot[3];
        float radius;
        int type;
        const aas_reachability_t *reach;
        int result;
    } cases[] = {
        {{50, 5, 0}, 10, 2, &walk, 2},    // on the way to the start
        {{50, 20, 0}, 10, 2, &walk, 0},   // beside it
        {{150, 5, 0}, 10, 3, &walk, 3},   // between start and end: checked for walks
        {{150, 5, 0}, 10, 3, &jump, 0},   // not for jumps
        {{-50, 0, 0}, 40, 2, &walk, 0},   // behind the bot: nearer the bot than the way
        {{100, 0, 0}, 10, 1, &walk, 1},
    };
    for (const Case &k : cases) {
        bot_avoidspot_t spot;
        VectorCopy(k.spot, spot.origin);
        spot.radius = k.radius;
        spot.type = k.type;
        EXPECT_EQ(BotMove_AvoidSpotType(origin, k.reach, &spot, 1), k.result) << k.spot[0] << " " << k.spot[1];
    }
    // A type-1 spot answers at once; otherwise the last type found.
    bot_avoidspot_t spots[3];
    // Three equal spots, all of them on the way, so only their types and their order in the list
    // decide the answer.
    for (int i = 0; i < 3; i++) {
        VectorSet(spots[i].origin, 50, 5, 0);
        spots[i].radius = 10;
    }
    spots[0].type = 1;
    spots[1].type = 2;
    spots[2].type = 3;
    EXPECT_EQ(BotMove_AvoidSpotType(origin, &walk, spots, 3), 1);
    // With types 4, 2 and 3 the answer is 3: the last spot found wins, not the one with the
    // highest type.
    spots[0].type = 4;
    EXPECT_EQ(BotMove_AvoidSpotType(origin, &walk, spots, 3), 3);
}

// Follows one entry of the avoid list through its life: refused at the fifth try, considered again
// when its time has run out, taken back by one try, and cleared. The state's three avoid arrays
// are passed to the search as they stand, so no step of the bot is needed in between.
TEST_F(MoveSupport, AnAvoidedReachabilityIsSkippedAfterFiveTries) {
    Load(TwoAreas());
    const vec3_t origin = {-100, 0, 1};
    int ms = StateAt(origin);
    BotMoveState *s = BotMove_ResolveHandle(ms);
    int area = BotMove_NearbyRouteArea(origin);
    const float eastpoint[3] = {100, 0, 10};
    bot_goal_record_t goal = MoveSim_GoalAt(eastpoint);
    // Nothing is avoided yet, so this is the way the route itself prefers. The checks below
    // compare with it.
    int reach = BotMove_BestReachability(origin, area, 0, 0, s->avoidreach, s->avoidreachtimes, s->avoidreachtries,
                                         &goal, TFL_DEFAULT, TFL_DEFAULT, nullptr, 0, nullptr);
    ASSERT_GT(reach, 0);
    botlib->BotStartFrame(10);
    for (int tries = 1; tries <= 5; tries++) {
        // The same reachability goes back into entry 0, whose tries count up, and does not take a
        // new entry with each call.
        BotMove_AvoidReachability(s, reach, AVOIDREACH_TIME);
        EXPECT_EQ(s->avoidreachtries[0], tries);
        int chosen = BotMove_BestReachability(origin, area, 0, 0, s->avoidreach, s->avoidreachtimes, s->avoidreachtries,
                                              &goal, TFL_DEFAULT, TFL_DEFAULT, nullptr, 0, nullptr);
        // Up to the fourth try the reachability is still chosen. At the fifth it is left out, and
        // as this world offers no other way to the goal the answer is 0.
        EXPECT_EQ(chosen, tries < 5 ? reach : 0) << tries;
    }
    // The calls were made at time 10, so the entry runs out 6 seconds later.
    EXPECT_EQ(s->avoidreachtimes[0], 16);
    botlib->BotStartFrame(16.5f);   // run out: considered again, and a new try starts at 1
    EXPECT_EQ(BotMove_BestReachability(origin, area, 0, 0, s->avoidreach, s->avoidreachtimes, s->avoidreachtries, &goal,
                                       TFL_DEFAULT, TFL_DEFAULT, nullptr, 0, nullptr),
              reach);
    BotMove_AvoidReachability(s, reach, AVOIDREACH_TIME);
    EXPECT_EQ(s->avoidreachtries[0], 1);
    // Resetting the last one clears its time and takes one try back, once.
    s->avoidreachtries[0] = 3;
    // Tries go from 3 to 2 with the first call, which also clears the time. The second call finds
    // no running entry and must leave the 2 alone.
    botlib->BotMove_ResetLastAvoidReach(ms);
    botlib->BotMove_ResetLastAvoidReach(ms);
    EXPECT_EQ(s->avoidreachtries[0], 2);
    EXPECT_EQ(s->avoidreachtimes[0], 0);
    botlib->BotMove_ResetAvoidReach(ms);
    EXPECT_EQ(s->avoidreach[0], 0);
    EXPECT_EQ(s->avoidreachtries[0], 0);
    // An avoid spot on the way refuses it and says so in the outcome flags.
    bot_avoidspot_t spot = {{-50, 0, 0}, 30, 2};
    int flags = 0;
    // The avoid arrays are null here, so only the spot can refuse the way. It lies between the bot
    // at x = -100 and the split at x = 0, and its distance of 50 from the bot is more than its
    // radius of 30.
    EXPECT_EQ(BotMove_BestReachability(origin, area, 0, 0, nullptr, nullptr, nullptr, &goal, TFL_DEFAULT, TFL_DEFAULT,
                                       &spot, 1, &flags),
              0);
    EXPECT_EQ(flags, MOVERESULT_BLOCKEDBYAVOIDSPOT);
}

// BotMove_DistanceToGap answers 0 for no gap and otherwise the distance of the first probe that
// finds one. From x = -36 the probe at 32 is still over the ledge (x = -4) and the one at 40 is
// past it (x = 4), so the answer is 40 and not 36.
TEST_F(MoveSupport, GapsAheadAreMeasuredUpToAHundredUnits) {
    aasgen::World w = AiTest_Room(-300, -100, 300, 100, 400);
    w.solids.push_back({{-300, -100, 0}, {0, 100, 100}});    // a ledge ending at x = 0
    w.solids.push_back({{100, -100, 0}, {300, 100, 100}});   // and one beyond a pit
    aasgen::Zone pool;
    pool.box = {{0, -100, 0}, {100, 100, 60}};
    Load(w);
    const vec3_t dir = {1, 0, 0}, back = {-1, 0, 0};
    struct Case {
        float x, z;
        const float *dir;
        float gap;
    } cases[] = {
        {-36, 101, dir, 40},   // the edge 36 ahead: measured in steps of 8
        {-150, 101, dir, 0},   // more than 100 away
        {-150, 101, back, 0},
        {50, 250, dir, 1},   // no floor within 60 units
    };
    for (const Case &k : cases) {
        const vec3_t origin = {k.x, 0, k.z};
        // An answer of 1 is a mark and no measured distance: at height 250 there is no floor near
        // enough under the bot itself.
        EXPECT_EQ(BotMove_DistanceToGap(origin, k.dir, 0), k.gap) << k.x;
    }
}

TEST_F(MoveSupport, AGapFullOfWaterIsNoGap) {
    aasgen::World w = AiTest_Room(-300, -100, 300, 100, 400);
    w.solids.push_back({{-300, -100, 0}, {0, 100, 100}});
    aasgen::Zone pool;
    pool.box = {{0, -100, 0}, {300, 100, 80}};
    pool.contents = AREACONTENTS_WATER;
    w.zones.push_back(pool);
    Load(w);
    // The edge is 40 ahead, well within the 100 units looked at, so the 0 comes from the water in
    // the pit and not from the distance.
    const vec3_t origin = {-40, 0, 101}, dir = {1, 0, 0};
    EXPECT_EQ(BotMove_DistanceToGap(origin, dir, 0), 0);
}

// Four moves, each from a state of its own, so the barrier jump flag of the first does not reach
// the others.
TEST_F(MoveSupport, MovingIntoABarrierStartsABarrierJump) {
    aasgen::World w = AiTest_Room(-300, -100, 300, 100, 200);
    w.solids.push_back({{0, -100, 0}, {300, 100, 20}});   // above a step, below a barrier
    Load(w);
    const vec3_t origin = {-10, 0, 1}, dir = {1, 0, 0};
    int ms = StateAt(origin);
    EXPECT_EQ(botlib->BotMove_InDirection(ms, dir, 300, 0), 1);
    bot_input_record_t in = Input();
    EXPECT_TRUE(in.actionflags & ACTION_JUMP);
    EXPECT_EQ(in.speed, 300);
    // The flag stays in the state after the call, and BotMove_InitState keeps it, so the following
    // frames know that a barrier jump is under way.
    EXPECT_TRUE(BotMove_ResolveHandle(ms)->moveflags & MFL_BARRIERJUMP);
    // Far from the barrier: a plain move, predicted over two frames.
    const vec3_t away = {-200, 0, 1};
    // Two frames of 0.1 s at speed 300 cover about 60 units, from x = -200 to about -140. The
    // barrier at x = 0 plays no part in that.
    ms = StateAt(away);
    EXPECT_EQ(botlib->BotMove_InDirection(ms, dir, 300, 0), 1);
    in = Input();
    EXPECT_FALSE(in.actionflags & ACTION_JUMP);
    EXPECT_EQ(in.dir[0], 1);
    // Toward the room's wall: the prediction does not get far enough.
    const vec3_t atwall = {-299, 0, 1}, west = {-1, 0, 0};
    // One unit of room is left before the wall at x = -300, so the bot cannot cover the way asked
    // for and the move is refused with 0.
    ms = StateAt(atwall);
    EXPECT_EQ(botlib->BotMove_InDirection(ms, west, 300, 0), 0);
    // Crouching is passed on.
    ms = StateAt(away);
    EXPECT_EQ(botlib->BotMove_InDirection(ms, dir, 100, MOVE_CROUCH), 1);
    EXPECT_TRUE(Input().actionflags & ACTION_CROUCH);
}

TEST_F(MoveSupport, WithinTheGoalAreaTheBotWalksStraightAtTheGoal) {
    Load(TwoAreas());
    const float target[3] = {150, 0, 10};
    bot_goal_record_t goal = MoveSim_GoalAt(target);
    // 4 x the distance, at most 400; nothing below 10 (2.5 units away).
    struct Case {
        float x, speed;
    } cases[] = {{100, 200}, {40, 400}, {147.4f, 10.4f}, {148, 0}, {150, 0}};
    // Traced for the goal at x = 150: from 100 it is 4 x 50 = 200, from 40 it would be 440 and is
    // held at 400, from 147.4 it is 4 x 2.6 = 10.4, and from 148 it would be 8, which is below 10
    // and becomes 0. The height difference of 9 does not count.
    for (const Case &k : cases) {
        const vec3_t at = {k.x, 0, 1};
        int ms = StateAt(at);
        // A number left over from an earlier way. Inside the goal's area no reachability is
        // followed, so the step has to set it back to 0.
        BotMove_ResolveHandle(ms)->lastreachnum = 5;
        bot_move_outcome_t out;
        botlib->BotMove_ToGoal(&out, ms, &goal, TFL_DEFAULT);
        bot_input_record_t in = Input();
        EXPECT_NEAR(in.speed, k.speed, 0.01f) << k.x;
        // At speed 0 the direction along x has no fixed value to compare with.
        if (k.speed > 0) {
            EXPECT_FLOAT_EQ(in.dir[0], 1) << k.x;
        }
        EXPECT_EQ(in.dir[2], 0);
        EXPECT_EQ(out.traveltype, TRAVEL_WALK);
        EXPECT_EQ(BotMove_ResolveHandle(ms)->lastreachnum, 0);   // forgotten
        EXPECT_EQ(BotMove_ResolveHandle(ms)->lastgoalareanum, goal.areanum);
        botlib->BotMove_FreeState(ms);
    }
}

TEST_F(MoveSupport, AWalkTowardAPitSlowsDown) {
    // The thin strip makes the next reachability from x = -137 a plain walk that ends still on top
    // of the ledge. The slowing down is part of that travel type, so the checks below insist on
    // TRAVEL_WALK.
    aasgen::World w = AiTest_Room(-300, -100, 300, 100, 400);
    w.solids.push_back({{-300, -100, 0}, {-100, 100, 100}});   // a ledge ending at x = -100
    aasgen::Zone edge;
    edge.box = {{-105, -100, 100}, {-100, 100, 400}};   // a thin area along its edge
    w.zones.push_back(edge);
    aasgen::Zone far;   // goals need areas with reachabilities: the floor gets two
    far.box = {{100, -100, 0}, {300, 100, 400}};
    w.zones.push_back(far);
    Load(w);
    const float low[3] = {200, 0, 10};
    bot_goal_record_t goal = MoveSim_GoalAt(low);
    const vec3_t at = {-137, 0, 101}, dir = {1, 0, 0};
    // The edge is 37 ahead and probes come every 8 units, so the gap is found at 40. The speeds
    // follow from it: 40 + 2 x 40 = 120, and 20 + 40 = 60 when walking.
    ASSERT_EQ(BotMove_DistanceToGap(at, dir, 0), 40);
    // Speed 40 + 2 x the gap's distance; walking (move flag 0x200) 20 + the distance.
    struct Case {
        int moveflags;
        float speed;
        int actionflags;
    } cases[] = {{MFL_ONGROUND, 120, 0}, {MFL_ONGROUND | MFL_WALK, 60, ACTION_WALK}};
    for (const Case &k : cases) {
        int ms = StateAt(at, k.moveflags);
        bot_move_outcome_t out;
        botlib->BotMove_ToGoal(&out, ms, &goal, TFL_DEFAULT);
        bot_input_record_t in = Input();
        EXPECT_EQ(out.traveltype, TRAVEL_WALK);
        EXPECT_FLOAT_EQ(in.speed, k.speed);
        EXPECT_EQ(in.actionflags, k.actionflags);
        botlib->BotMove_FreeState(ms);
    }
}

// A player entity under the bot (no mover) blocks it.
TEST_F(MoveSupport, StandingOnAnotherPlayerIsBlocked) {
    Load(TwoAreas());
    const float under[3] = {-100, 0, 1};
    const float mins[3] = {-115, -15, -24}, maxs[3] = {-85, 15, 32};
    // Entity 7 exists only as a box in the fixture's traces. The library has no mover model for
    // it, so it counts as an obstacle and not as a platform.
    BotTest_SetEntityBox(7, mins, maxs);
    // The box ends at 32 and a player's feet are 24 below the origin, so at 57.5 they are at 33.5,
    // just above the other player's head.
    const vec3_t top = {-100, 0, 57.5f};
    int ms = StateAt(top);
    const float target[3] = {100, 0, 10};
    bot_goal_record_t goal = MoveSim_GoalAt(target);
    bot_move_outcome_t out;
    botlib->BotMove_ToGoal(&out, ms, &goal, TFL_DEFAULT);
    EXPECT_EQ(out.blocked, 1);
    EXPECT_EQ(out.blockentity, 7);
    EXPECT_TRUE(out.flags & MOVERESULT_ONTOPOFOBSTACLE);
    (void)under;
}

// How long a bot may stay on one reachability before it is given up, in seconds. The last case has
// a bit set above the travel type, which must be masked off before the type is compared: the
// answer stays the 5 of a walk.
TEST_F(MoveSupport, ReachabilityTimeoutsByTravelType) {
    SetUpLibrary();
    struct Case {
        int type;
        float seconds;
    } cases[] = {{TRAVEL_WALK, 5},      {TRAVEL_TELEPORT, 5}, {TRAVEL_LADDER, 6},      {TRAVEL_BFGJUMP, 6},
                 {TRAVEL_ELEVATOR, 10}, {TRAVEL_FUNCBOB, 10}, {TRAVEL_GRAPPLEHOOK, 8}, {TRAVEL_WALK | 0x2000000, 5}};
    aas_reachability_t reach;
    memset(&reach, 0, sizeof(reach));
    for (const Case &k : cases) {
        reach.traveltype = k.type;
        EXPECT_EQ(BotMove_ReachabilityTimeout(&reach), k.seconds) << k.type;
    }
    // A type without a case of its own falls back to 8 seconds. The grapple has 8 as well, so the
    // printed error is what tells the two apart.
    reach.traveltype = 15;
    BotTest_ClearPrints();
    EXPECT_EQ(BotMove_ReachabilityTimeout(&reach), 8);
    EXPECT_TRUE(BotTest_Printed("travel type 15 not implemented yet\n", PRT_ERROR));
}

// The result is a - b brought into the range above -180 and up to 180: 10 - 350 = -340 becomes 20,
// and 0 - 180 = -180 becomes 180, so a half turn is positive from both sides.
TEST_F(MoveSupport, AnglesAreComparedTheShortWay) {
    SetUpLibrary();
    struct Case {
        float a, b, delta;
    } cases[] = {{10, 350, 20}, {350, 10, -20}, {180, 0, 180}, {0, 180, -180 + 360}, {90, 90, 0}, {-170, 170, 20}};
    for (const Case &k : cases) EXPECT_EQ(BotMove_AngleDelta(k.a, k.b), k.delta) << k.a << " " << k.b;
}

TEST_F(MoveSupport, FallsAreSteeredOntoTheTarget) {
    SetUpLibrary();
    const vec3_t origin = {0, 0, 200}, velocity = {100, 0, 0}, target = {40, 0, 0};
    vec3_t dir;
    float speed;
    ASSERT_EQ(BotMove_SteerFall(origin, velocity, target, dir, &speed), 1);
    // 200 down takes about 0.7 s: the fall lands near x 70, so the bot steers back.
    EXPECT_LT(dir[0], 0);
    EXPECT_GT(speed, 0);
    EXPECT_LE(speed, 13 * 32);
    const vec3_t above = {0, 0, 10000000};
    // The call reports 0 but still fills in its outputs, with a zero direction and speed 400. A
    // caller has to look at the result before it uses them.
    EXPECT_EQ(BotMove_SteerFall(above, velocity, target, dir, &speed), 0);   // more than 50 steps
    EXPECT_EQ(speed, 400);
    EXPECT_EQ(VectorMagnitude(dir), 0);
}

// A ledge whose way up is a grapple reachability, and one move state that lives through the whole
// test. What the hook does depends on what earlier frames left in that state, so the order and the
// times of the Frame calls matter.
class Grapple : public MoveSupport {
protected:
    // Called by the tests themselves, so that a test can set library variables before the map is
    // loaded.
    void Start() {
        const float s1[3] = {-100, 0, 0}, e1[3] = {100, 0, 432};
        aasgen::World w = AiTest_Ledge(400, TRAVEL_GRAPPLEHOOK, s1, e1);
        const float *high = kAiLedgeHigh;
        Load(w);
        goal = MoveSim_GoalAt(high);
        ms = botlib->BotMove_AllocState();
    }
    // One frame at the grapple's start, looking at the hook point.
    bot_move_outcome_t Frame(float time, int moveflags = MFL_ONGROUND, float x = -100) {
        botlib->BotStartFrame(time);
        bot_move_setup_t setup;
        memset(&setup, 0, sizeof(setup));
        VectorSet(setup.origin, x, 0, 1);
        VectorSet(setup.viewoffset, 0, 0, 26);
        setup.thinktime = 0.1f;
        setup.presencetype = PRESENCE_NORMAL;
        // The eye is the origin's height of 1 plus the view offset of 26. The angles are taken
        // from the start point even when x has moved on, since the aim only matters when the hook
        // is fired.
        const vec3_t hook = {100, 0, 432}, eye = {-100, 0, 27};
        vec3_t d;
        VectorSubtract(hook, eye, d);
        VectorToAngles(d, setup.viewangles);
        setup.moveflags = moveflags;
        botlib->BotMove_InitState(ms, &setup);
        bot_move_outcome_t out;
        // The grapple flag is added here so that the route may use the hook.
        botlib->BotMove_ToGoal(&out, ms, &goal, TFL_DEFAULT | TFL_GRAPPLEHOOK);
        return out;
    }
    bot_goal_record_t goal;
    int ms = 0;
};

// A hook not seen for more than 0.4 s is let go; the reachability is then chosen anew.
TEST_F(Grapple, AHookNotSeenIsReleasedAndTheWayChosenAnew) {
    Start();
    BotMoveState *s = BotMove_ResolveHandle(ms);
    bot_move_outcome_t out = Frame(1);
    EXPECT_EQ(out.traveltype, TRAVEL_GRAPPLEHOOK);
    EXPECT_TRUE(Input().actionflags & ACTION_ATTACK);   // fired
    EXPECT_TRUE(s->moveflags & MFL_ACTIVEGRAPPLE);
    for (float t : {1.1f, 1.2f, 1.3f, 1.4f}) {
        Frame(t, MFL_ONGROUND);   // no pull, no hook entity
        EXPECT_TRUE(Input().actionflags & ACTION_ATTACK) << t;
    }
    Frame(1.5f);
    EXPECT_FALSE(Input().actionflags & ACTION_ATTACK);
    EXPECT_TRUE(s->moveflags & MFL_GRAPPLERESET);
    EXPECT_FALSE(s->moveflags & MFL_ACTIVEGRAPPLE);
    // A time of 0 means the reachability has run out, which makes the next frame choose a way
    // again instead of going on with the old one.
    EXPECT_EQ(s->reachability_time, 0);
    Frame(1.6f);
    EXPECT_FALSE(s->moveflags & MFL_GRAPPLERESET);
    // Choosing anew starts the grapple's 8 seconds again, counted from this frame.
    EXPECT_FLOAT_EQ(s->reachability_time, 1.6f + 8);
    EXPECT_TRUE(Input().actionflags & ACTION_ATTACK);   // aimed again and fired
    // Pulling keeps it held while the bot comes closer; a pull that gets nowhere is let go
    // 0.4 s after it last came closer.
    float x = -100;
    // These frames are 0.8 s apart, longer than the 0.4 s allowed. The hook is kept only because x
    // goes from -90 to -80 to -70, which is progress at each look.
    for (float t : {1.7f, 2.5f, 3.3f}) {
        Frame(t, MFL_ONGROUND | MFL_GRAPPLEPULL, x += 10);
        EXPECT_TRUE(Input().actionflags & ACTION_ATTACK) << t;
    }
    Frame(3.5f, MFL_ONGROUND | MFL_GRAPPLEPULL, x);
    EXPECT_TRUE(Input().actionflags & ACTION_ATTACK);
    // The last progress was at 3.3. At 3.5 only 0.2 s have passed and the hook is held; here it is
    // 0.5 s.
    Frame(3.8f, MFL_ONGROUND | MFL_GRAPPLEPULL, x);
    EXPECT_FALSE(Input().actionflags & ACTION_ATTACK);
    EXPECT_TRUE(s->moveflags & MFL_GRAPPLERESET);
}

// With offhandgrapple set the hook is worked by client commands, so neither the attack button nor
// a change of weapon may be asked for.
TEST_F(Grapple, AnOffHandGrappleIsACommand) {
    botlib->BotLib_SetVariable("offhandgrapple", "1");
    botlib->BotLib_SetVariable("cmd_grappleoff", "hookoff");
    Start();
    bot_move_outcome_t out = Frame(1);
    EXPECT_FALSE(out.flags & MOVERESULT_MOVEMENTWEAPON);
    EXPECT_FALSE(Input().actionflags & ACTION_ATTACK);
    EXPECT_EQ(botTestCommands, std::vector<std::string>{"0 grappleon"});
    // No hook has been seen for 0.6 s, so it is released, this time by the command that was set
    // above.
    Frame(1.6f);
    EXPECT_EQ(botTestCommands, (std::vector<std::string>{"0 grappleon", "0 hookoff"}));
    // A hook left active while another way is taken is released.
    BotMoveState *s = BotMove_ResolveHandle(ms);
    // Sets up by hand a hook that is still out while no reachability is being followed. The next
    // step goes to a point nearby without the grapple flag and must send the release before
    // anything else makes the bot hang on.
    s->moveflags |= MFL_ACTIVEGRAPPLE;
    s->lastreachnum = 0;
    botTestCommands.clear();
    const float near[3] = {-150, 0, 10};
    bot_goal_record_t here = MoveSim_GoalAt(near);
    botlib->BotMove_ToGoal(&out, ms, &here, TFL_DEFAULT);
    EXPECT_EQ(botTestCommands, std::vector<std::string>{"0 hookoff"});
    EXPECT_FALSE(s->moveflags & MFL_ACTIVEGRAPPLE);
}

// Near the start the bot waits until the pitch is within a few degrees of straight down (90): 84
// is not enough, 86 is. From x = -250, 100 units away, looking down is not enough either, and the
// bot first runs up at 400.
TEST_F(MoveSupport, ARocketJumpWaitsForTheViewToLookDown) {
    const float s1[3] = {-150, 0, 0}, e1[3] = {60, 0, 150};
    aasgen::World w = AiTest_Ledge(500, TRAVEL_ROCKETJUMP, s1, e1);
    const float *high = kAiLedgeHigh;
    Load(w);
    bot_goal_record_t goal = MoveSim_GoalAt(high);
    struct Case {
        float x, pitch;
        bool jumps;
        float speed;
    } cases[] = {{-152, 0, false, 10}, {-152, 86, true, 400}, {-152, 84, false, 10}, {-250, 90, false, 400}};
    for (const Case &k : cases) {
        const vec3_t at = {k.x, 0, 1};
        int ms = StateAt(at);
        // Written straight into the state, because StateAt leaves the view at 0.
        BotMove_ResolveHandle(ms)->viewangles[0] = k.pitch;
        bot_move_outcome_t out;
        botlib->BotMove_ToGoal(&out, ms, &goal, TFL_DEFAULT | TFL_ROCKETJUMP);
        bot_input_record_t in = Input();
        EXPECT_EQ(out.traveltype, TRAVEL_ROCKETJUMP);
        EXPECT_EQ((in.actionflags & (ACTION_JUMP | ACTION_ATTACK)) != 0, k.jumps) << k.x << " " << k.pitch;
        EXPECT_FLOAT_EQ(in.speed, k.speed) << k.x << " " << k.pitch;
        // The view and the weapon are asked for in each case, also while the bot is waiting: the
        // request is what brings the view down so that a later frame can jump.
        EXPECT_EQ(in.viewangles[0], 90);
        EXPECT_EQ(in.weapon, 5);
        EXPECT_EQ(out.flags & (MOVERESULT_MOVEMENTVIEWSET | MOVERESULT_MOVEMENTWEAPON),
                  MOVERESULT_MOVEMENTVIEWSET | MOVERESULT_MOVEMENTWEAPON);
        // Input() has reset the record already. This further reset keeps a jump of one case from
        // having an effect on the next.
        botlib->BotActionResetInput(0);
        botlib->BotMove_FreeState(ms);
    }
}

// A bot flying past a jump pad takes its reachability though routing leaves jump pads out.
TEST_F(MoveSupport, AJumpPadPassedInTheAirIsTaken) {
    aasgen::World w = AiTest_Room(-200, -200, 1000, 200, 600);
    aasgen::Zone pad;
    pad.box = {{-200, -200, 0}, {-100, 200, 600}};
    pad.contents = AREACONTENTS_JUMPPAD;
    w.zones.push_back(pad);
    aasgen::Zone far;
    far.box = {{500, -200, 0}, {1000, 200, 600}};
    w.zones.push_back(far);
    w.models.push_back({{-169, -19, -23}, {-131, 19, 7}});
    Load(w,
         AiTest_Entities("{\n\"classname\" \"trigger_push\"\n\"model\" \"*1\"\n\"target\" \"t\"\n}\n"
                         "{\n\"classname\" \"target_position\"\n\"targetname\" \"t\"\n\"origin\" \"150 0 192\"\n}\n"));
    const float target[3] = {700, 0, 10};
    bot_goal_record_t goal = MoveSim_GoalAt(target);
    const vec3_t up = {-150, 0, 60};
    // No on-ground flag: the bot is in the air, inside the pad's area but above its trigger, which
    // ends at height 7.
    int ms = StateAt(up, 0);
    BotMoveState *s = BotMove_ResolveHandle(ms);
    // The setup holds no speed, so the upward flight is written into the state after it was
    // initialised.
    VectorSet(s->velocity, 0, 0, 400);
    bot_move_outcome_t out;
    // Jump pads are taken out of the travel flags, so routing cannot have picked this way. It can
    // only come from the search made for a bot in the air.
    botlib->BotMove_ToGoal(&out, ms, &goal, TFL_DEFAULT & ~TFL_JUMPPAD);
    EXPECT_EQ(out.traveltype, TRAVEL_JUMPPAD);
    aas_reachability_t reach;
    AAS_CopyReachability(s->lastreachnum, &reach);
    EXPECT_EQ(reach.traveltype & TRAVELTYPE_MASK, TRAVEL_JUMPPAD);
    EXPECT_TRUE(AAS_AreaIsJumpPad(s->lastareanum));
}

// A func_plat beside a ledge of height 120. The heights fit together in origin space: the
// platform's box ends at 96 when up, and feet at 96 put a player's origin at 120, level with the
// ledge.
class Platform : public MoveSupport {
protected:
    void Start() {
        aasgen::World w = AiTest_Room(-200, -200, 200, 200, 300);
        w.solids.push_back({{0, -200, 0}, {200, 200, 120}});
        w.models.push_back({{-80, -40, -31}, {-2, 40, 95}});
        Load(w, AiTest_Entities("{\n\"classname\" \"func_plat\"\n\"model\" \"*1\"\n}\n"));
        const float high[3] = {100, 0, 150};
        goal = MoveSim_GoalAt(high);
    }
    // The position is kept in two places, the library's entity record and the box the fixture
    // traces against. Both have to move together, or the bot would stand on a platform that the
    // library believes to be elsewhere.
    void Place(float z) {   // the platform's entity at an offset from its top position
        bot_entity_update_t u;
        memset(&u, 0, sizeof(u));
        u.type = 4;
        u.solid = BOT_SOLID_BSP;
        u.modelindex = 1;
        u.origin[2] = z;
        botlib->BotUpdateEntity(300, &u);
        const float mins[3] = {-81, -41, -32 + z}, maxs[3] = {-1, 41, 96 + z};
        BotTest_SetEntityBox(300, mins, maxs);
    }
    bot_goal_record_t goal;
};

TEST_F(Platform, StandingOnItGivesItsReachabilityAndWaitingIsReported) {
    Start();
    Place(-100);
    // Lowered by 100, the box ends at -4. The feet of a bot at 20.5 are at -3.5, half a unit above
    // it.
    const vec3_t on = {-40, 0, 20.5f};   // on top of the platform, 20 above the floor
    int area = botlib->BotMove_ReachabilityArea(on, 0);
    // Starting from 0 gives the first reachability that uses model 1, the number the platform has
    // in the entity text.
    int reachnum = AAS_NextMoverReachability(0, 1);
    ASSERT_GT(reachnum, 0);
    aas_reachability_t reach;
    AAS_CopyReachability(reachnum, &reach);
    EXPECT_EQ(area, reach.areanum);   // where the platform takes it
    bot_move_outcome_t out;
    int ms = StateAt(on);
    botlib->BotMove_ToGoal(&out, ms, &goal, TFL_DEFAULT);
    EXPECT_EQ(out.traveltype, TRAVEL_ELEVATOR);
    EXPECT_TRUE(out.flags & MOVERESULT_ONTOPOF_ELEVATOR);
    // The platform up at the ledge, the bot far from its start: it waits.
    Place(0);
    const vec3_t away = {-180, 150, 1};
    // A second state, since the first one is already on its ride and would bring that into this
    // step.
    int ms2 = StateAt(away);
    botlib->BotMove_ToGoal(&out, ms2, &goal, TFL_DEFAULT);
    EXPECT_EQ(out.traveltype, TRAVEL_ELEVATOR);
    EXPECT_TRUE(out.flags & MOVERESULT_WAITING);
    EXPECT_EQ(out.type, RESULTTYPE_ELEVATORUP);
}

TEST_F(MoveSupport, TheViewTargetLiesTheLookAheadAlongTheRoute) {
    Load(TwoAreas());
    const vec3_t origin = {-200, 0, 1};
    const float target[3] = {200, 0, 10};
    bot_goal_record_t goal = MoveSim_GoalAt(target);
    int ms = StateAt(origin);
    bot_move_outcome_t out;
    // This step has to come first: the look-ahead goes on from the reachability that it leaves in
    // the state.
    botlib->BotMove_ToGoal(&out, ms, &goal, TFL_DEFAULT);   // takes the walk east
    ASSERT_EQ(out.traveltype, TRAVEL_WALK);
    vec3_t at;
    // From x = -200, 100 units along the way end at -100 and 300 units at 100. The goal is 400
    // away, so 5000 reaches past it and gives the goal itself.
    ASSERT_EQ(botlib->BotMove_ViewTarget(ms, &goal, TFL_DEFAULT, 100, at), 1);
    EXPECT_NEAR(at[0], -100, 0.5f);
    ASSERT_EQ(botlib->BotMove_ViewTarget(ms, &goal, TFL_DEFAULT, 300, at), 1);
    EXPECT_NEAR(at[0], 100, 1);
    ASSERT_EQ(botlib->BotMove_ViewTarget(ms, &goal, TFL_DEFAULT, 5000, at), 1);
    EXPECT_EQ(at[0], 200);   // the goal itself when all of it fits
    EXPECT_EQ(botlib->BotMove_ViewTarget(0, &goal, TFL_DEFAULT, 5000, at), 0);
    ASSERT_EQ(botlib->BotMove_PredictVisiblePosition(origin, AAS_PointAreaNum(origin), &goal, TFL_DEFAULT, at), 1);
    EXPECT_NEAR(at[0], 0.1f, 0.01f);   // the first reachability's start, seen from the goal
    // Area 0 is no area, so there is no route to follow.
    EXPECT_EQ(botlib->BotMove_PredictVisiblePosition(origin, 0, &goal, TFL_DEFAULT, at), 0);
}

// A route walked for the view target ends after a bounded number of reachabilities.
TEST_F(MoveSupport, TheViewTargetWalksABoundedRoute) {
    // 3000 units in slices of 25 make 120 areas: the room's own area keeps the first slice, and
    // the zones take the other 119.
    aasgen::World w = AiTest_Room(0, -50, 3000, 50, 200);
    for (int i = 1; i < 120; i++) {
        aasgen::Zone z;
        z.box = {{i * 25.0f, -50, 0}, {(i + 1) * 25.0f, 50, 200}};
        w.zones.push_back(z);
    }
    // Walks in the file and one cluster: the route is a plain chain of 120 areas.
    for (int i = 0; i < 119; i++) {
        // The border between slice i and the next one. Each border gets a walk in both directions,
        // from 0.1 before it to 5 units behind it.
        float x = (i + 1) * 25.0f;
        const float a[3] = {x - 12.5f, 0, 10}, b[3] = {x + 12.5f, 0, 10};
        const float s1[3] = {x - 0.1f, 0, 0}, e1[3] = {x + 5, 0, 0.125f}, s2[3] = {x + 0.1f, 0, 0},
                    e2[3] = {x - 5, 0, 0.125f};
        w.reachabilities.push_back(AiTest_Reach(a, b, TRAVEL_WALK, s1, e1));
        w.reachabilities.push_back(AiTest_Reach(b, a, TRAVEL_WALK, s2, e2));
    }
    w.clusters = true;
    Load(w);
    const vec3_t origin = {10, 0, 1};
    int ms = StateAt(origin);
    // Slice 50 is 50 reachabilities away and within the bound, slice 110 is beyond it. Moving
    // toward either works, since a step needs only the first reachability.
    for (int areas : {50, 110}) {
        const float target[3] = {areas * 25 + 12.5f, 0, 10};
        bot_goal_record_t goal = MoveSim_GoalAt(target);
        bot_move_outcome_t out;
        botlib->BotMove_ToGoal(&out, ms, &goal, TFL_DEFAULT);
        ASSERT_EQ(out.traveltype, TRAVEL_WALK);
        vec3_t at;
        // The look-ahead distance is far longer than the world, so it cannot be what ends the
        // walk. For the far goal only the bound does, and the answer is then 0.
        EXPECT_EQ(botlib->BotMove_ViewTarget(ms, &goal, TFL_DEFAULT, 1e9f, at), areas < 100 ? 1 : 0) << areas;
    }
}

}   // namespace

// Area numbers come from the game module: every entry that takes one answers "nothing"
// for a number outside the world, and the world answers as before afterwards. (The far
// numbers read far outside the process when used unchecked.)
TEST_F(MoveSupport, AreaNumbersOutsideTheWorldAreRefusedAtEveryEntry) {
    Load(TwoAreas());
    const vec3_t origin = {-200, 0, 1};
    const float target[3] = {200, 0, 10};
    const bot_goal_record_t good = MoveSim_GoalAt(target);
    const int here = AAS_PointAreaNum(origin);
    ASSERT_GT(here, 0);
    ASSERT_GT(good.areanum, 0);
    const int numareas = aasworld.numareas;
    int ms = StateAt(origin);
    // numareas is the first number behind the table, as valid ones end at numareas - 1. The others
    // are negative, just outside, or so large that they would index far away, with the lowest int
    // among them.
    for (int bad : {-1, -numareas, numareas, numareas + 1, 0x02000000, 0x05000000, 0x40000000, (int)0x80000000}) {
        SCOPED_TRACE(bad);
        // A copy of the good goal with only the area changed, so a refusal can come from nothing
        // else.
        bot_goal_record_t goal = good;
        goal.areanum = bad;
        vec3_t at;
        // The bad number is tried in both places, here as the bot's area and below as the goal's.
        // The routing calls further down do the same with their start and end.
        EXPECT_EQ(botlib->BotMove_PredictVisiblePosition(origin, bad, &good, TFL_DEFAULT, at), 0);
        EXPECT_EQ(botlib->BotMove_PredictVisiblePosition(origin, here, &goal, TFL_DEFAULT, at), 0);
        bot_move_outcome_t out;
        botlib->BotMove_ToGoal(&out, ms, &goal, TFL_DEFAULT);
        EXPECT_EQ(out.failure, 1);
        EXPECT_EQ(botlib->BotMove_ViewTarget(ms, &goal, TFL_DEFAULT, 5000, at), 0);
        EXPECT_EQ(botlib->AAS_GoalAreaTravelTime(bad, origin, good.areanum, TFL_DEFAULT), 0);
        EXPECT_EQ(botlib->AAS_GoalAreaTravelTime(here, origin, bad, TFL_DEFAULT), 0);
        EXPECT_EQ(botlib->AAS_AreaReachability(bad), 0);
        aas_area_data_t info;
        EXPECT_EQ(botlib->AAS_AreaInfo(bad, &info), 0);
        EXPECT_EQ(botlib->AAS_EnableRoutingArea(bad, 0), 0);
        EXPECT_EQ(botlib->AAS_EnableRoutingArea(bad, 1), 0);
        aas_route_prediction_t route;
        EXPECT_EQ(botlib->AAS_RoutePrediction(&route, bad, origin, good.areanum, TFL_DEFAULT, 10, 0, RSE_ENTERAREA, 0,
                                              0, bad),
                  0);
        EXPECT_EQ(botlib->AAS_RoutePrediction(&route, here, origin, bad, TFL_DEFAULT, 10, 0, RSE_ENTERAREA, 0, 0, bad),
                  0);
        aas_detour_goal_t detours[4];
        EXPECT_EQ(botlib->AAS_AltRouteGoals(origin, bad, target, good.areanum, TFL_DEFAULT, detours, 4, 1), 0);
        EXPECT_EQ(botlib->AAS_AltRouteGoals(origin, here, target, bad, TFL_DEFAULT, detours, 4, 1), 0);
        // Taken and freed within the pass, so the passes do not use up the goal states.
        int gs = botlib->BotGoal_AllocState(0);
        int inventory[256] = {};
        EXPECT_EQ(botlib->BotGoal_ChooseNearbyItem(gs, origin, inventory, TFL_DEFAULT, &goal, 100000), 0);
        botlib->BotGoal_FreeState(gs);
    }
    vec3_t at;
    // The same queries with good numbers, in the same world and with the same move state: the
    // refused calls must have left routing and the state usable.
    EXPECT_EQ(botlib->BotMove_PredictVisiblePosition(origin, here, &good, TFL_DEFAULT, at), 1);
    EXPECT_GT(botlib->AAS_GoalAreaTravelTime(here, origin, good.areanum, TFL_DEFAULT), 0);
    bot_move_outcome_t out;
    botlib->BotMove_ToGoal(&out, ms, &good, TFL_DEFAULT);
    EXPECT_EQ(out.failure, 0);
    EXPECT_EQ(out.traveltype, TRAVEL_WALK);
}

// A module may keep moving its bots after the library was shut down or a map failed to
// load: every movement query answers "nothing" without a world to trace in.
TEST_F(MoveSupport, WithoutAWorldMovesFail) {
    SetUpLibrary();
    // The first pass has a library that is set up but has no map, the second one that was shut
    // down.
    for (int shutDown = 0; shutDown < 2; shutDown++) {
        SCOPED_TRACE(shutDown);
        if (shutDown) {
            ASSERT_EQ(botlib->BotLibShutdown(), 0);
            // Keeps the fixture's note of the library in step with the shutdown done here.
            libraryUp = false;
        }
        const float origin[3] = {0, 0, 1}, target[3] = {100, 0, 10};
        // Move states can be had without a world, even after the shutdown. Only the queries that
        // need areas or traces are refused.
        int ms = StateAt(origin);
        ASSERT_GT(ms, 0);
        bot_goal_record_t goal;
        memset(&goal, 0, sizeof(goal));
        VectorCopy(target, goal.origin);
        // Filled in by hand, as there is no map in which to look up the area of a point. The
        // number is an ordinary one, so the refusal has to come from the missing world.
        goal.areanum = 1;
        bot_move_outcome_t out;
        botlib->BotMove_ToGoal(&out, ms, &goal, TFL_DEFAULT);
        EXPECT_EQ(out.failure, 1);
        vec3_t at;
        EXPECT_EQ(botlib->BotMove_ViewTarget(ms, &goal, TFL_DEFAULT, 100, at), 0);
        EXPECT_EQ(botlib->BotMove_PredictVisiblePosition(origin, 1, &goal, TFL_DEFAULT, at), 0);
        EXPECT_EQ(AAS_IsOnGround(origin, PRESENCE_NORMAL, 0), 0);
        botlib->BotMove_FreeState(ms);
    }
}
