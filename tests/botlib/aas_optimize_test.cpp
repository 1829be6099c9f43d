// Data optimisation before writing a completed file: only ladder faces with their edges and
// vertexes stay, renumbered; reachabilities follow, except the movers' data.
#include <stdlib.h>

#include "botlib/aas/aas_route.h"
#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

class AasOptimize : public ::testing::Test {
protected:
    void Load(const aasgen::World &w, const std::string &entities = "") {
        BotTest_Start(dir.path());
        BotTest_LoadWorld(w, "opt", entities);
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
        botlib->BotLib_SetVariable("aasoptimize", "1");
        ASSERT_EQ(botlib->BotLoadMap("opt"), 0);
        ASSERT_GT(BotTest_FramesUntilInitialised(), 1);
        EXPECT_TRUE(BotTest_Printed("AAS data optimized.\n", PRT_MESSAGE));
    }
    TempDir dir;
};

TEST_F(AasOptimize, WithoutLaddersNoFaceStaysAndMoversKeepTheirData) {
    // The platform scene: walks and drops lose their faces and edges, the elevator keeps
    // its model number and height.
    aasgen::World w;
    w.bounds = aasgen::Box{{-200, -200, 0}, {200, 200, 300}};
    w.solids.push_back({{0, -200, 0}, {200, 200, 120}});
    w.models.push_back({{-80, -40, -31}, {-2, 40, 95}});
    Load(w, "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"func_plat\"\n\"model\" \"*1\"\n}\n");
    EXPECT_EQ(aasworld.numfaces, 1);
    EXPECT_EQ(aasworld.numedges, 1);
    EXPECT_EQ(aasworld.numvertexes, 0);
    for (int a = 1; a < aasworld.numareas; a++) EXPECT_EQ(aasworld.areas[a].numfaces, 0);
    int elevators = 0;
    for (int i = 1; i < aasworld.reachabilitysize; i++) {
        const aas_reachability_t &r = aasworld.reachability[i];
        if ((r.traveltype & TRAVELTYPE_MASK) == TRAVEL_ELEVATOR) {
            elevators++;
            EXPECT_EQ(r.facenum, 1);
            EXPECT_EQ(r.edgenum, 120);
        } else {
            EXPECT_EQ(r.facenum, 0);
            EXPECT_EQ(r.edgenum, 0);
        }
    }
    EXPECT_EQ(elevators, 1);
    // The written file is the reduced one.
    int reach = aasworld.reachabilitysize;
    ASSERT_EQ(botlib->BotLoadMap("opt"), 0);
    EXPECT_EQ(aasworld.numfaces, 1);
    EXPECT_EQ(aasworld.reachabilitysize, reach);
}

TEST_F(AasOptimize, LadderFacesStayWithTheirEdgesAndTheLadderFollows) {
    // The ladder scene: the wall's ladder face and the upper floor's (4 edges each, the
    // top edge shared): 2 faces, 7 edges and 6 vertexes stay.
    aasgen::World w;
    w.bounds = aasgen::Box{{-200, -200, 0}, {200, 200, 400}};
    w.solids.push_back({{0, -200, 0}, {200, 200, 200}});
    aasgen::Zone lower, upper;
    lower.box = {{-200, -200, 0}, {0, 200, 400}};
    lower.ladderSide = 1;
    upper.box = {{0, -200, 200}, {200, 200, 400}};
    upper.ladderSide = 4;
    w.zones.push_back(lower);
    w.zones.push_back(upper);
    Load(w);
    EXPECT_EQ(aasworld.numfaces, 3);
    EXPECT_EQ(aasworld.numedges, 8);
    EXPECT_EQ(aasworld.numvertexes, 6);
    for (int f = 1; f < aasworld.numfaces; f++) EXPECT_TRUE(aasworld.faces[f].faceflags & FACE_LADDER);
    int ladders = 0;
    for (int i = 1; i < aasworld.reachabilitysize; i++) {
        const aas_reachability_t &r = aasworld.reachability[i];
        if (r.traveltype != TRAVEL_LADDER) continue;
        ladders++;
        ASSERT_GT(abs(r.facenum), 0);
        ASSERT_LT(abs(r.facenum), aasworld.numfaces);
        EXPECT_TRUE(aasworld.faces[abs(r.facenum)].faceflags & FACE_LADDER);
        ASSERT_GT(r.edgenum, 0);
        EXPECT_LT(r.edgenum, aasworld.numedges);
    }
    EXPECT_EQ(ladders, 1);
    // Each area lists its own ladder face, with its own sign.
    for (int a = 1; a < aasworld.numareas; a++) {
        ASSERT_EQ(aasworld.areas[a].numfaces, 1) << a;
        int f = aasworld.faceindex[aasworld.areas[a].firstface];
        const aas_face_t &face = aasworld.faces[abs(f)];
        EXPECT_EQ(f > 0 ? face.frontarea : face.backarea, a);
    }
}

}   // namespace
