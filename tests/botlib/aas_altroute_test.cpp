// Alternative route goals between a start and a goal joined by two corridors.
#include "botlib/aas/aas_route.h"
#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

class AasAltRoute : public ::testing::Test {
protected:
    void SetUp() override {
        // A west and an east room joined by a north and a south corridor around a block.
        BotTest_Start(dir.path());
        aasgen::World w;
        w.bounds = aasgen::Box{{-400, -300, 0}, {400, 300, 200}};
        w.solids.push_back({{-200, -200, 0}, {200, 200, 200}});
        for (float x : {-200.0f, -100.0f, 0.0f, 100.0f}) {
            aasgen::Zone z;
            z.box = {{x, -300, 0}, {x + 100, 300, 200}};
            w.zones.push_back(z);
        }
        BotTest_LoadWorld(w, "alt");
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
        ASSERT_EQ(botlib->BotLoadMap("alt"), 0);
        ASSERT_GT(BotTest_FramesUntilInitialised(), 1);
        vec3_t s = {-350, 0, 10}, g = {350, 0, 10};
        VectorCopy(s, start);
        VectorCopy(g, goal);
        startarea = AAS_PointAreaNum(start);
        goalarea = AAS_PointAreaNum(goal);
        ASSERT_TRUE(startarea && goalarea);
    }
    TempDir dir;
    vec3_t start, goal;
    int startarea = 0, goalarea = 0;
};

TEST_F(AasAltRoute, GoalsLieBetweenAndTheirTimesAddUp) {
    aas_detour_goal_t goals[8];
    int direct = AAS_AreaTravelTimeToGoalArea(startarea, start, goalarea, TFL_DEFAULT);
    ASSERT_GT(direct, 0);
    int n = botlib->AAS_AltRouteGoals(start, startarea, goal, goalarea, TFL_DEFAULT, goals, 8, ALTROUTEGOAL_ALL);
    ASSERT_GE(n, 1);
    for (int i = 0; i < n; i++) {
        const aas_detour_goal_t &g = goals[i];
        EXPECT_EQ(g.starttraveltime, AAS_AreaTravelTimeToGoalArea(startarea, start, g.areanum, TFL_DEFAULT));
        EXPECT_EQ(g.goaltraveltime, AAS_AreaTravelTimeToGoalArea(g.areanum, nullptr, goalarea, TFL_DEFAULT));
        EXPECT_LE(g.starttraveltime, 1.1f * direct);
        EXPECT_LE(g.goaltraveltime, 0.8f * direct);
        int extra = g.starttraveltime + g.goaltraveltime - direct;
        EXPECT_EQ(g.extratraveltime, extra < 0 ? 0 : extra);
        for (int k = 0; k < 3; k++) EXPECT_EQ(g.origin[k], aasworld.areas[g.areanum].center[k]);
    }
    // At most one: the group of the lowest-numbered area in range comes first.
    aas_detour_goal_t one[1];
    EXPECT_EQ(botlib->AAS_AltRouteGoals(start, startarea, goal, goalarea, TFL_DEFAULT, one, 1, ALTROUTEGOAL_ALL), 1);
    EXPECT_EQ(one[0].areanum, goals[0].areanum);
    EXPECT_EQ(botlib->AAS_AltRouteGoals(start, startarea, goal, goalarea, TFL_DEFAULT, one, 0, ALTROUTEGOAL_ALL), 0);
}

TEST_F(AasAltRoute, AdjacentAreasInRangeFormOneGoal) {
    aas_detour_goal_t goals[32];
    int n = botlib->AAS_AltRouteGoals(start, startarea, goal, goalarea, TFL_DEFAULT, goals, 32, ALTROUTEGOAL_ALL);
    // No two goals' areas touch: touching areas in range are one group.
    for (int i = 0; i < n; i++) {
        const aas_area_t &a = aasworld.areas[goals[i].areanum];
        for (int k = 0; k < a.numfaces; k++) {
            const aas_face_t &f = aasworld.faces[abs(aasworld.faceindex[a.firstface + k])];
            int other = f.frontarea == goals[i].areanum ? f.backarea : f.frontarea;
            for (int j = 0; j < n; j++) EXPECT_NE(other, goals[j].areanum);
        }
    }
}

TEST_F(AasAltRoute, NoStartOrNoGoalOrTheSameAreaGiveNone) {
    aas_detour_goal_t goals[4];
    EXPECT_EQ(botlib->AAS_AltRouteGoals(start, 0, goal, goalarea, TFL_DEFAULT, goals, 4, ALTROUTEGOAL_ALL), 0);
    EXPECT_EQ(botlib->AAS_AltRouteGoals(start, startarea, goal, 0, TFL_DEFAULT, goals, 4, ALTROUTEGOAL_ALL), 0);
    // Start = goal: the direct time is 1, no area is that close to both.
    EXPECT_EQ(botlib->AAS_AltRouteGoals(start, startarea, start, startarea, TFL_DEFAULT, goals, 4, ALTROUTEGOAL_ALL),
              0);
    // Only former portals asked for: every goal is one.
    int n = botlib->AAS_AltRouteGoals(start, startarea, goal, goalarea, TFL_DEFAULT, goals, 4, ALTROUTEGOAL_WASPORTALS);
    for (int i = 0; i < n; i++) EXPECT_TRUE(aasworld.areasettings[goals[i].areanum].contents & AREACONTENTS_WASPORTAL);
}

}   // namespace
