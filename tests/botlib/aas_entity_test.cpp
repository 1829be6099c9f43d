// Entities over frames: updates link them into the areas they touch, a frame without an
// update unlinks them, and the queries read the table.
#include "botlib/aas/aas_local.h"
#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks how entity updates sent through the library become links between entities and areas, and
// how those links go away again. A link sits in two chains at once: LinksOf follows next_area from
// the entity's side, LinkedIn follows next_ent from the area's side, so the tests can look at both
// directions. The fixture only loads the map; start frames are left to the tests.
int LinksOf(int entnum) {
    int n = 0;
    for (aas_link_t *l = aasworld.entities[entnum].areas; l; l = l->next_area) n++;
    return n;
}

bool LinkedIn(int entnum, int area) {
    for (aas_link_t *l = aasworld.arealinkedentities[area]; l; l = l->next_ent) {
        if (l->entnum == entnum) return true;
    }
    return false;
}

class AasEntity : public ::testing::Test {
protected:
    // Stops before any start frame, because one test needs to query the world while it is still
    // uninitialised.
    void SetUp() override {
        BotTest_Start(dir.path());
        aasgen::World w = BotTest_Room();
        // A wall across the middle with a gap makes several areas.
        w.solids.push_back(aasgen::OriginSpaceOfSolid(aasgen::Box{{-10, -300, -24}, {10, 0, 300}}));
        BotTest_LoadWorld(w, "ents");
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
        ASSERT_EQ(botlib->BotLoadMap("ents"), 0);
    }
    // The box reaches 15 units either way in x and y, and from z 24 - 24 = 0 up to 24 + 32 = 56,
    // so it stands on z 0.
    bot_entity_update_t Box(float x, float y) {
        bot_entity_update_t u{};
        u.type = 2;
        u.solid = BOT_SOLID_BBOX;
        VectorSet(u.origin, x, y, 24);
        VectorSet(u.mins, -15, -15, -24);
        VectorSet(u.maxs, 15, 15, 32);
        u.extra[3] = 77;
        return u;
    }
    TempDir dir;
};

TEST_F(AasEntity, UpdatesLinkAndStaleEntitiesDisappearAFrameLater) {
    ASSERT_GT(BotTest_FramesUntilInitialised(0.05f), 0);
    botlib->BotStartFrame(0.1f);   // frame 1: everything updated now is linked
    bot_entity_update_t u = Box(100, -100);
    ASSERT_EQ(botlib->BotUpdateEntity(3, &u), 0);
    int area = botlib->AAS_PointAreaNum(u.origin);
    EXPECT_TRUE(LinkedIn(3, area));
    int links = LinksOf(3);
    EXPECT_GT(links, 0);

    botlib->BotStartFrame(0.2f);
    // The same placement again: not relinked, the chain stays as it was.
    aas_link_t *chain = aasworld.entities[3].areas;
    ASSERT_EQ(botlib->BotUpdateEntity(3, &u), 0);
    EXPECT_EQ(aasworld.entities[3].areas, chain);
    aas_entity_data_t info;
    botlib->AAS_EntityInfo(3, &info);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.extra[3], 77);
    // The updates came in the frames at 0.1 and 0.2, and the tolerance absorbs float rounding of
    // the difference.
    EXPECT_NEAR(info.updateinterval, 0.1f, 1e-6f);

    // Moving relinks into the new place.
    bot_entity_update_t moved = Box(-100, 100);
    ASSERT_EQ(botlib->BotUpdateEntity(3, &moved), 0);
    EXPECT_TRUE(LinkedIn(3, botlib->AAS_PointAreaNum(moved.origin)));
    EXPECT_FALSE(LinkedIn(3, area));
    botlib->AAS_EntityInfo(3, &info);
    // The x from before the move; the entity itself is now at -100.
    EXPECT_EQ(info.prevorigin[0], 100);

    // Not updated in a frame: marked invalid, then unlinked at the next start frame.
    botlib->BotStartFrame(0.3f);
    botlib->AAS_EntityInfo(3, &info);
    EXPECT_EQ(info.valid, 0);
    // Links outlast the valid flag by one start frame: the flag is cleared at 0.3, the links go at
    // 0.4.
    EXPECT_GT(LinksOf(3), 0);
    botlib->BotStartFrame(0.4f);
    EXPECT_EQ(LinksOf(3), 0);
    // No other entity is linked in this test, so a full free list shows that every link was
    // returned.
    EXPECT_EQ(aasworld.numfreelinks, aasworld.linkheapsize);
}

TEST_F(AasEntity, NullUpdateUnlinksAtOnceAndEntity1022IsNeverLinked) {
    botlib->BotStartFrame(0.1f);
    bot_entity_update_t u = Box(100, -100);
    ASSERT_EQ(botlib->BotUpdateEntity(4, &u), 0);
    EXPECT_GT(LinksOf(4), 0);
    ASSERT_EQ(botlib->BotUpdateEntity(4, nullptr), 0);
    EXPECT_EQ(LinksOf(4), 0);
    // Unlike an entity that goes stale, one unlinked by a null update stays valid.
    EXPECT_EQ(aasworld.entities[4].i.valid, 1);
    ASSERT_EQ(botlib->BotUpdateEntity(1022, &u), 0);
    EXPECT_EQ(LinksOf(1022), 0);
    // The update is still stored for this number; only the linking is skipped.
    EXPECT_EQ(aasworld.entities[1022].i.origin[0], 100);
}

TEST_F(AasEntity, EntityNumbersAreChecked) {
    bot_entity_update_t u = Box(0, 0);
    struct Case {
        int ent;
        int code;
    } cases[] = {{-1, BLERR_INVALIDENTITYNUMBER}, {1024, BLERR_INVALIDENTITYNUMBER}, {1023, BLERR_NOERROR}};
    for (const Case &c : cases) {
        BotTest_ClearPrints();
        EXPECT_EQ(botlib->BotUpdateEntity(c.ent, &u), c.code) << c.ent;
        // The message must appear exactly when the code is an error: for -1 and 1024, but not for
        // 1023, the highest number accepted.
        EXPECT_EQ(BotTest_Printed("BotUpdateEntity: invalid entity number " + std::to_string(c.ent) + ", [0, 1023]\n",
                                  PRT_ERROR),
                  c.code != 0);
    }
}

TEST_F(AasEntity, InfoBeforeInitialisationIsZeroWithTheMessage) {
    aas_entity_data_t info;
    // A nonzero fill, so the zeros checked below can only have been written by the call.
    memset(&info, 0x55, sizeof(info));
    botlib->AAS_EntityInfo(2, &info);
    EXPECT_TRUE(BotTest_Printed("AAS_EntityInfo: aasworld not initialized\n", PRT_FATAL));
    const unsigned char *bytes = (const unsigned char *)&info;
    for (size_t i = 0; i < sizeof(info); i++) ASSERT_EQ(bytes[i], 0) << i;
    ASSERT_GT(BotTest_FramesUntilInitialised(), 0);
    botlib->AAS_EntityInfo(5000, &info);
    EXPECT_TRUE(BotTest_Printed("AAS_EntityInfo: entnum 5000 out of range\n", PRT_FATAL));
}

TEST_F(AasEntity, QueriesReadTheTable) {
    ASSERT_GT(BotTest_FramesUntilInitialised(), 0);
    bot_entity_update_t mover = Box(50, 50);
    mover.type = 4;
    mover.modelindex = 7;
    ASSERT_EQ(botlib->BotUpdateEntity(9, &mover), 0);
    vec3_t origin;
    EXPECT_EQ(AAS_MoverOrigin(7, origin), 1);
    EXPECT_EQ(origin[0], 50);
    EXPECT_EQ(AAS_MoverOrigin(8, origin), 0);
    // Seen from the mover at (50, 50, 24), the first point is sqrt(10*10 + 30*30) = 31.6 units
    // away and the second 41, so the search has to give up somewhere between the two.
    vec3_t near = {60, 80, 24}, far = {50, 91, 24};
    EXPECT_EQ(AAS_ClosestEntityWithModel(near, 7), 9);
    EXPECT_EQ(AAS_ClosestEntityWithModel(far, 7), 0);
    // A negative start finds the first valid entity; from 9 there is none after it, which is
    // answered with 0.
    EXPECT_EQ(AAS_NextValidEntity(-5), 9);
    EXPECT_EQ(AAS_NextValidEntity(9), 0);
    EXPECT_NE(AAS_EntityPickedArea(9), 0);
    EXPECT_EQ(AAS_EntityType(9), 4);
}

}   // namespace
