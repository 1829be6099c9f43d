// Movement prediction against hand-worked cases of its physics: a fall, a jump, walking into
// a wall, stepping up a stair, swimming, and the edge cases of the frame loop.
#include <math.h>

#include "botlib/aas/aas_local.h"
#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

const vec3_t kZero = {0, 0, 0};

class AasMove : public ::testing::Test {
protected:
    void Load(const aasgen::World &w) {
        BotTest_Start(dir.path());
        BotTest_LoadWorld(w, "move");
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
        ASSERT_EQ(botlib->BotLoadMap("move"), 0);
        ASSERT_EQ(botlib->BotStartFrame(0.1f), 0);
    }
    int Predict(aas_move_prediction_t *move, const vec3_t origin, const vec3_t velocity, const vec3_t cmd,
                int cmdframes, int maxframes, int stopevent, int onground = 1) {
        return botlib->AAS_PredictEntityMovement(move, -1, origin, PRESENCE_NORMAL, onground, velocity, cmd, cmdframes,
                                                 maxframes, 0.1f, stopevent, 0, 0);
    }
    TempDir dir;
};

TEST_F(AasMove, FallFromAKnownHeightLandsAfterTheFramesGravityGives) {
    Load(BotTest_Room());
    // Frame velocity falls by 800 x 0.1 x 0.1 = 8 units per frame each frame: after n
    // frames the drop is 8 n (n + 1) / 2. From 100 above the floor (plus the 0.25 lift)
    // the fifth frame would pass 120, so the box lands in frame 4 (0-based), stopped twice
    // 0.125 above the floor (the split and the stop each keep that distance).
    vec3_t origin = {0, 0, 100};
    aas_move_prediction_t move;
    ASSERT_EQ(Predict(&move, origin, kZero, kZero, 0, 20, SE_HITGROUND, 0), 1);
    EXPECT_EQ(move.stopevent, SE_HITGROUND);
    EXPECT_EQ(move.frames, 4);
    EXPECT_NEAR(move.time, 0.4f, 1e-5f);
    EXPECT_NEAR(move.endpos[2], 0.25f, 0.01f);
    EXPECT_NEAR(move.endpos[0], 0, 1e-4f);
}

TEST_F(AasMove, FallEndsWithDamageWhenTheStopIsHardEnough) {
    Load(BotTest_Room());
    // Falling 40 units per frame (400 u/s) stops at once: delta 40, (400)^2 * 1e-4 = 16.
    // 70 units per frame: (700)^2 * 1e-4 = 49 > 40: damage.
    struct Case {
        float speed;
        int damage;
    } cases[] = {{-400, 0}, {-700, 1}};
    for (const Case &c : cases) {
        vec3_t origin = {0, 0, 20}, velocity = {0, 0, c.speed};
        aas_move_prediction_t move;
        ASSERT_EQ(Predict(&move, origin, velocity, kZero, 0, 5, SE_HITGROUNDDAMAGE | SE_HITGROUND, 0), 1);
        EXPECT_EQ(move.stopevent, c.damage ? SE_HITGROUNDDAMAGE : SE_HITGROUND) << c.speed;
    }
}

TEST_F(AasMove, JumpRisesByWhatTheJumpVelocityGives) {
    Load(BotTest_Room());
    // Jump frame: z velocity 270 x 0.1 - 8 + 5 = 24 units per frame, then 16, 8, 0, -8 ...
    // The peak after frames 0..2 is 24 + 16 + 8 = 48 above the start (plus the 0.25 lift).
    vec3_t origin = {0, 0, 0.125f}, cmd = {0, 0, 1.01f};
    aas_move_prediction_t move;
    ASSERT_EQ(Predict(&move, origin, kZero, cmd, 1, 3, 0), 1);
    EXPECT_EQ(move.stopevent, 0);
    EXPECT_EQ(move.frames, 3);
    EXPECT_NEAR(move.endpos[2], 0.125f + 0.25f + 48, 0.01f);
    EXPECT_NEAR(move.velocity[2], 80, 0.01f);
    // A command z of exactly 1 does not jump.
    vec3_t cmd1 = {0, 0, 1};
    ASSERT_EQ(Predict(&move, origin, kZero, cmd1, 1, 3, 0), 1);
    EXPECT_LT(move.endpos[2], 1);
}

TEST_F(AasMove, WalkingIntoAWallSlidesAlongIt) {
    Load(BotTest_Room());
    // Walk in +x diagonally into the wall at x = 200: the x motion stops there, y goes on.
    vec3_t origin = {150, 0, 0.125f}, velocity = {300, 300, 0}, cmd = {400, 400, 0};
    aas_move_prediction_t move;
    ASSERT_EQ(Predict(&move, origin, velocity, cmd, 5, 5, 0), 1);
    EXPECT_NEAR(move.endpos[0], 200 - 0.25f, 0.15f);
    EXPECT_GT(move.endpos[1], 100);
    EXPECT_NEAR(move.velocity[0], 0, 0.01f);
}

TEST_F(AasMove, WalkingUpAStairStep) {
    aasgen::World w = BotTest_Room();
    // A 16-unit step on the floor (world z -24) beyond x = 50, in world space: below the
    // step height of 19, so the box climbs it while walking.
    w.solids.push_back(aasgen::OriginSpaceOfSolid(aasgen::Box{{50, -300, -40}, {400, 300, -8}}));
    Load(w);
    vec3_t origin = {0, 0, 0.125f}, velocity = {320, 0, 0}, cmd = {400, 0, 0};
    aas_move_prediction_t move;
    ASSERT_EQ(Predict(&move, origin, velocity, cmd, 10, 10, 0), 1);
    EXPECT_GT(move.endpos[0], 60);
    EXPECT_NEAR(move.endpos[2], 16, 0.5f);
    // A 24-unit ledge is above the step height: the box stays in front of it.
    aasgen::World high = BotTest_Room();
    high.solids.push_back(aasgen::OriginSpaceOfSolid(aasgen::Box{{50, -300, -40}, {400, 300, 0}}));
    TempDir other;
    BotTest_Start(other.path());   // shuts the library down: set it up again over the other directory
    BotTest_LoadWorld(high, "high");
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    ASSERT_EQ(botlib->BotLoadMap("high"), 0);
    ASSERT_EQ(Predict(&move, origin, velocity, cmd, 10, 10, 0), 1);
    EXPECT_LT(move.endpos[0], 50 - 15);
    EXPECT_LT(move.endpos[2], 10);
}

TEST_F(AasMove, SwimmingUsesWaterGravityAndEndsOnEnteringWater) {
    aasgen::World w = BotTest_Room();
    aasgen::Zone water;
    water.box = aasgen::Box{{-200, -200, 0}, {200, 200, 60}};
    water.contents = AREACONTENTS_WATER;
    w.zones.push_back(water);
    Load(w);
    vec3_t origin = {0, 0, 30};
    EXPECT_EQ(botlib->AAS_IsSwimming(origin), 1);
    vec3_t dry = {0, 0, 150};
    EXPECT_EQ(botlib->AAS_IsSwimming(dry), 0);
    // In water gravity is 400 x 0.1 x 0.1 = 4 per frame, and friction 6 slows the sinking.
    aas_move_prediction_t move;
    ASSERT_EQ(Predict(&move, origin, kZero, kZero, 0, 1, 0, 0), 1);
    EXPECT_NEAR(move.endpos[2], 30 + 0.25f - 4, 0.01f);
    // Falling from above into the water stops with the water event.
    vec3_t above = {0, 0, 120};
    ASSERT_EQ(Predict(&move, above, kZero, kZero, 0, 20, SE_ENTERWATER, 0), 1);
    EXPECT_EQ(move.stopevent, SE_ENTERWATER);
    EXPECT_LT(move.endpos[2], 60 + 22 + 1);
    EXPECT_TRUE(move.endcontents & 32);
}

TEST_F(AasMove, FrameLoopEdgeCases) {
    Load(BotTest_Room());
    vec3_t origin = {0, 0, 50};
    aas_move_prediction_t move;
    ASSERT_EQ(Predict(&move, origin, kZero, kZero, 0, 0, 0), 1);
    EXPECT_EQ(move.stopevent, 0);
    EXPECT_EQ(move.frames, 0);
    EXPECT_EQ(move.time, 0);
    EXPECT_EQ(move.endpos[2], 50.25f);
    // A frame time of 0 counts as 0.1.
    ASSERT_EQ(botlib->AAS_PredictEntityMovement(&move, -1, origin, PRESENCE_NORMAL, 0, kZero, kZero, 0, 2, 0, 0, 0, 0),
              1);
    EXPECT_NEAR(move.time, 0.2f, 1e-6f);
    // Leaving the ground is reported from a standing start over nothing.
    ASSERT_EQ(Predict(&move, origin, kZero, kZero, 0, 3, SE_LEAVEGROUND), 1);
    EXPECT_EQ(move.stopevent, SE_LEAVEGROUND);
    EXPECT_EQ(move.frames, 0);
}

TEST_F(AasMove, WithoutAnAreaWorldThePredictionFailsWithAClearedRecord) {
    // Set up without a map, a map whose area file is missing, and after shutdown.
    BotTest_Start(dir.path());
    CmTest_MustLoad(aasgen::MakeCollisionMap(BotTest_Room()));
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    vec3_t origin = {0, 0, 50};
    aas_move_prediction_t move;
    for (int stage = 0; stage < 3; stage++) {
        if (stage == 1) {
            ASSERT_EQ(botlib->BotLoadMap("nofile"), BLERR_CANNOTOPENAASFILE);
        } else if (stage == 2) {
            BotTest_LoadWorld(BotTest_Room(), "room");
            ASSERT_EQ(botlib->BotLoadMap("room"), 0);
            ASSERT_EQ(Predict(&move, origin, kZero, kZero, 0, 1, 0), 1) << "loaded: it predicts";
            ASSERT_EQ(botlib->BotLibShutdown(), 0);
        }
        memset(&move, 0xcc, sizeof(move));
        EXPECT_EQ(Predict(&move, origin, kZero, kZero, 0, 5, SE_HITGROUND, 0), 0) << stage;
        aas_move_prediction_t cleared;
        memset(&cleared, 0, sizeof(cleared));
        EXPECT_EQ(memcmp(&move, &cleared, sizeof(move)), 0) << stage;
    }
}

TEST_F(AasMove, WalkingOnDryGroundUsesTheWaterFrictionSetting) {
    Load(BotTest_Room());
    // From 300 u/s with friction 1: 300 - 0.1 x 300 x 1 = 270 after one frame (6 would give 120).
    vec3_t origin = {0, 0, 0.125f}, velocity = {300, 0, 0};
    aas_move_prediction_t move;
    ASSERT_EQ(Predict(&move, origin, velocity, kZero, 0, 1, 0), 1);
    EXPECT_NEAR(move.velocity[0], 270, 0.01f);
}

TEST(AasMovePhysics, FrictionAccelerationAndJumpFormulas) {
    // Friction below the stop speed works against the stop speed.
    vec3_t v = {50, 0, 7};
    AAS_FrictionVelocity(v, 6, 100, 0.05f);   // 50 - 0.05 x 100 x 6 = 20
    EXPECT_NEAR(v[0], 20, 1e-4f);
    EXPECT_EQ(v[2], 7);
    vec3_t w = {0, 0, 0}, dir = {1, 0, 0};
    AAS_AccelerateVelocity(w, 0.1f, dir, 320, 10);   // min(320, 10 x 0.1 x 320)
    EXPECT_NEAR(w[0], 320, 1e-3f);
    vec3_t fast = {400, 0, 0};
    AAS_AccelerateVelocity(fast, 0.1f, dir, 320, 10);   // already faster: unchanged
    EXPECT_EQ(fast[0], 400);
    // Jump horizontal speed: t = 270/800, drop = 0.5 x 800 t^2 = 45.5625 (same height),
    // time = sqrt(45.5625/400) + t = 0.675 s; 200 units need 296.3 u/s.
    aassettings.phys_gravity = 800;
    aassettings.phys_maxvelocity = 320;
    vec3_t start = {0, 0, 0}, end = {200, 0, 0}, far = {300, 0, 0};
    float speed;
    EXPECT_EQ(AAS_JumpHorizontalVelocity(270, start, end, &speed), 1);
    EXPECT_NEAR(speed, 200 / 0.675f, 0.05f);
    EXPECT_EQ(AAS_JumpHorizontalVelocity(270, start, far, &speed), 0);
    EXPECT_EQ(speed, 320);
}

}   // namespace
