// Debug drawing through the engine's line and polygon services: the line pool, permanent
// lines, a failed line creation, arrows, and the range checks of faces, edges and areas.
#include "botlib/aas/aas_route.h"
#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

class AasDebug : public ::testing::Test {
protected:
    void SetUp() override {
        BotTest_Start(dir.path());
        aasgen::World w = BotTest_Room();
        aasgen::Zone z;
        z.box = {{0, -200, 0}, {200, 200, 200}};
        w.zones.push_back(z);
        BotTest_LoadWorld(w, "debug");
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
        ASSERT_EQ(botlib->BotLoadMap("debug"), 0);
        ASSERT_GT(BotTest_FramesUntilInitialised(), 0);
        AAS_DeleteAllLines();
        botTestDebug = BotTest_Debug();
    }
    TempDir dir;
};

const vec3_t kA = {0, 0, 0}, kB = {10, 0, 0};

TEST_F(AasDebug, TheLinePoolHoldsTenTwentyFourVisibleLines) {
    for (int i = 0; i < 1030; i++) AAS_ShowLine(kA, kB, 1);
    EXPECT_EQ(botTestDebug.linesCreated, 1024);
    EXPECT_EQ((int)botTestDebug.shows.size(), 1024);
    AAS_DeleteAllLines();
    EXPECT_EQ(botTestDebug.linesDeleted, 1024);
    AAS_ShowLine(kA, kB, 2);
    EXPECT_EQ(botTestDebug.linesCreated, 1025);   // a new handle for the emptied slot
    EXPECT_EQ(botTestDebug.shows.back().color, 2);
}

TEST_F(AasDebug, PermanentLinesTakeNoSlot) {
    for (int i = 0; i < 5; i++) AAS_ShowLinePermanent(kA, kB, 3);
    EXPECT_EQ(botTestDebug.linesCreated, 5);
    for (int i = 0; i < 1024; i++) AAS_ShowLine(kA, kB, 1);
    EXPECT_EQ(botTestDebug.linesCreated, 5 + 1024);
}

TEST_F(AasDebug, ALineTheEngineCannotCreateIsNotDrawn) {
    // The engine answers handle 0 once it has no line left: nothing is shown through it.
    botTestDebug.lineLimit = 2;
    for (int i = 0; i < 4; i++) AAS_ShowLine(kA, kB, 1);
    AAS_ShowLinePermanent(kA, kB, 1);
    EXPECT_EQ((int)botTestDebug.shows.size(), 2);
    for (const BotTest_Debug::Show &s : botTestDebug.shows) EXPECT_NE(s.line, 0);
}

TEST_F(AasDebug, AVerticalArrowHasItsHeadAlongX) {
    vec3_t start = {0, 0, 0}, end = {0, 0, 100};
    AAS_DrawArrowLines(start, end, 3, 4);
    ASSERT_EQ(botTestDebug.shows.size(), 3u);
    const BotTest_Debug::Show &h1 = botTestDebug.shows[1], &h2 = botTestDebug.shows[2];
    EXPECT_FLOAT_EQ(h1.start[0], 6);
    EXPECT_FLOAT_EQ(h2.start[0], -6);
    EXPECT_FLOAT_EQ(h1.start[2], 94);
    EXPECT_FLOAT_EQ(h1.start[1], 0);
    EXPECT_EQ(h1.color, 4);
    // A level arrow along x: the head's sides along y (d x up).
    botTestDebug.shows.clear();
    AAS_DrawArrowLines(kA, kB, 3, 4);
    EXPECT_FLOAT_EQ(botTestDebug.shows[1].start[0], 4);
    EXPECT_FLOAT_EQ(fabsf(botTestDebug.shows[1].start[1]), 6);
}

TEST_F(AasDebug, FacesEdgesAndAreasOutOfRangeDrawNothing) {
    BotTest_ClearPrints();
    AAS_DrawFaceEdges(aasworld.numfaces);
    EXPECT_TRUE(BotTest_Printed("facenum " + std::to_string(aasworld.numfaces) + " out of range\n", PRT_ERROR));
    AAS_DrawAreaPolygons(aasworld.numareas, 1, 0);
    EXPECT_TRUE(BotTest_Printed("area " + std::to_string(aasworld.numareas) + " out of range [0, " +
                                    std::to_string(aasworld.numareas) + "]\n",
                                PRT_ERROR));
    EXPECT_TRUE(botTestDebug.shows.empty());
    EXPECT_TRUE(botTestDebug.polygons.empty());
    // An edge numbered as the edge count is one past the end, refused like a face.
    const aas_face_t &face = aasworld.faces[1];
    aasworld.edgeindex[face.firstedge] = aasworld.numedges;
    AAS_DrawFaceEdges(1);
    EXPECT_TRUE(BotTest_Printed("edgenum " + std::to_string(aasworld.numedges) + " out of range\n", PRT_ERROR));
    EXPECT_EQ((int)botTestDebug.shows.size(), face.numedges - 1 + 1);   // the other edges and the normal
}

TEST_F(AasDebug, AreasDrawTheirFacesAsPolygons) {
    float p[3] = {-100, 0, 10};
    int area = AAS_PointAreaNum(p);
    AAS_DrawAreaPolygons(area, 2, 1);   // ground faces only: the one floor
    ASSERT_EQ(botTestDebug.polygons.size(), 1u);
    int floor = 0;
    for (int i = 0; i < aasworld.areas[area].numfaces; i++) {
        int f = abs(aasworld.faceindex[aasworld.areas[area].firstface + i]);
        if (aasworld.faces[f].faceflags & FACE_GROUND) floor = f;
    }
    EXPECT_EQ(botTestDebug.polygons[0].points, aasworld.faces[floor].numedges);
    EXPECT_EQ(botTestDebug.polygons[0].color, 2);
    AAS_DeleteAllPolygons();
    EXPECT_EQ(botTestDebug.polygonsDeleted, 1);
    AAS_DrawAreaPolygons(area, 2, 0);
    EXPECT_EQ((int)botTestDebug.polygons.size(), 1 + aasworld.areas[area].numfaces);
}

}   // namespace
