// The entry, the top-level slots and their guards, library variables and the log, and a
// whole life: set-up, map load, frames with entities, shutdown with no memory left.
#include <string.h>
#include <unistd.h>

#include "botlib/aas/aas_local.h"
#include "botlib/botlib_local.h"
#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(BotLibInterface, WrongVersionIsRefused) {
    TempDir dir;
    BotTest_Start(dir.path());
    bot_import_table_t imports = BotTest_Imports();
    BotTest_ClearPrints();
    EXPECT_EQ(BotLib_GetAPI(1, &imports), nullptr);
    EXPECT_TRUE(BotTest_Printed("Mismatched BOTLIB_API_VERSION: expected 2, got 1\n", PRT_ERROR));
}

TEST(BotLibInterface, EntriesBeforeSetupReturnOne) {
    TempDir dir;
    BotTest_Start(dir.path());
    EXPECT_EQ(botlib->BotStartFrame(1), BLERR_LIBRARYNOTSETUP);
    EXPECT_TRUE(BotTest_Printed("BotStartFrame: bot library used before being setup\n", PRT_ERROR));
    EXPECT_EQ(botlib->BotLoadMap("x"), BLERR_LIBRARYNOTSETUP);
    EXPECT_EQ(botlib->BotUpdateEntity(0, nullptr), BLERR_LIBRARYNOTSETUP);
    EXPECT_EQ(botlib->BotLibShutdown(), BLERR_LIBRARYNOTSETUP);
    EXPECT_TRUE(BotTest_Printed("BotLibShutdown: bot library used before being setup\n", PRT_ERROR));
    EXPECT_EQ(botlib->BotLib_Test(0, nullptr, nullptr, nullptr), 0);
}

TEST(BotLibInterface, VariablesThroughTheTable) {
    TempDir dir;
    BotTest_Start(dir.path());
    botlib->BotLib_SetVariable("Name", "abc");
    char buf[8];
    memset(buf, 'x', sizeof(buf));
    botlib->BotLib_GetVariable("name", buf, 1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 'x');
    memset(buf, 'x', sizeof(buf));
    botlib->BotLib_GetVariable("name", buf, 0);   // nothing written
    EXPECT_EQ(buf[0], 'x');
    botlib->BotLib_GetVariable("name", buf, -5);
    EXPECT_EQ(buf[0], 'x');
    botlib->BotLib_GetVariable("name", buf, 3);
    EXPECT_STREQ(buf, "ab");
    botlib->BotLib_GetVariable("missing", buf, 8);
    EXPECT_STREQ(buf, "");
}

TEST(BotLibInterface, ValueConversionAndDefaults) {
    TempDir dir;
    BotTest_Start(dir.path());
    struct Case {
        const char *text;
        float value;
    } cases[] = {{"0.25", 0.25f}, {"1.", 1},  {".5", 0.5f}, {"+5", 0},    {"5 ", 0},
                 {"-1", 0},       {"1e3", 0}, {"", 0},      {"1.2.3", 0}, {"0.7", 0.7f}};
    for (const Case &c : cases) EXPECT_EQ(BotLibVar_TextValue(c.text), c.value) << c.text;
    EXPECT_EQ(BotLibVar_Value("first", "3"), 3);
    EXPECT_EQ(BotLibVar_Value("first", "4"), 3);   // the first default wins
    EXPECT_EQ(BotLibVar_Changed("first"), 1);
    BotLibVar_ClearChanged("first");
    EXPECT_EQ(BotLibVar_Changed("first"), 0);
    EXPECT_EQ(BotLibVar_GetValue("never"), 0);
    EXPECT_EQ(BotLibVar_Find("never"), nullptr);
    BotLibVar_FreeAll();
    EXPECT_EQ(BotTest_ZoneBlocksOut(), 0);
}

TEST(BotLibInterface, TaggedMemory) {
    TempDir dir;
    BotTest_Start(dir.path());
    unsigned int *zone = (unsigned int *)BotMem_AllocCleared(10);
    EXPECT_EQ(zone[-1], 0x12345678u);
    EXPECT_EQ(BotTest_ZoneBlocksOut(), 1);
    unsigned int *hunk = (unsigned int *)BotMem_HunkAllocCleared(10);
    EXPECT_EQ(hunk[-1], 0x87654321u);
    BotMem_Free(hunk);   // allowed, does nothing
    EXPECT_EQ(BotTest_ZoneBlocksOut(), 1);
    BotMem_Free(zone);
    EXPECT_EQ(BotTest_ZoneBlocksOut(), 0);
}

TEST(BotLibInterface, LogIsOpenedAtSetupWhenAsked) {
    TempDir dir;
    BotTest_Start(dir.path());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    botlib->BotLib_SetVariable("log", "1");
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    EXPECT_TRUE(BotTest_Printed("Opened log botlib.log\n", PRT_MESSAGE));
    BotLog_PrintfStamped("line %d", 7);
    BotLog_Printf("plain");
    EXPECT_EQ(botlib->BotLibShutdown(), 0);
    EXPECT_TRUE(BotTest_Printed("Closed log botlib.log\n", PRT_MESSAGE));
    EXPECT_EQ(dir.read("botlib.log"), "0   00:00:00:00   line 7\r\nplain");
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(BotLibInterface, AWholeLifeLeavesNoMemory) {
    TempDir dir;
    BotTest_Start(dir.path());
    aasgen::World w = BotTest_Room();
    BotTest_LoadWorld(
        w, "life",
        "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info\"\n\"origin\" \"1 2\"\n\"origin\" \"8 9 10\"\n}\n");
    botlib->BotLibShutdown();   // a library an earlier case left set up
    int before = BotTest_ZoneBlocksOut();
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    EXPECT_TRUE(BotTest_Printed("------- BotLib Initialization -------\n"));
    ASSERT_EQ(botlib->BotLoadMap("life"), 0);
    EXPECT_EQ(botlib->AAS_IsInitialized(), 0);
    EXPECT_GT(BotTest_FramesUntilInitialised(0.5f), 1);   // reachabilities computed over frames
    EXPECT_TRUE(BotTest_Printed("AAS initialized.\n"));
    EXPECT_EQ(botlib->AAS_CurrentTime(), 0.5f);
    // Map entities: the later of two values of one key is found.
    int ent = botlib->AAS_NextMapEntity(0);
    EXPECT_EQ(ent, 1);
    ent = botlib->AAS_NextMapEntity(ent);
    vec3_t origin;
    EXPECT_EQ(botlib->AAS_MapEntityVector(ent, "origin", origin), 1);
    EXPECT_EQ(origin[2], 10);
    char value[4] = "zz";
    EXPECT_EQ(botlib->AAS_MapEntityValue(ent, "classname", value, 0), 1);
    EXPECT_STREQ(value, "zz");   // a size of 0 writes nothing
    EXPECT_EQ(botlib->AAS_NextMapEntity(ent), 0);
    for (int frame = 0; frame < 3; frame++) {
        bot_entity_update_t u{};
        u.solid = BOT_SOLID_BBOX;
        VectorSet(u.origin, frame * 10.0f, 0, 24);
        VectorSet(u.mins, -15, -15, -24);
        VectorSet(u.maxs, 15, 15, 32);
        EXPECT_EQ(botlib->BotUpdateEntity(1, &u), 0);
        EXPECT_EQ(botlib->BotStartFrame(0.6f + frame * 0.1f), 0);
    }
    // A null map name keeps the world.
    EXPECT_EQ(botlib->BotLoadMap(nullptr), 0);
    EXPECT_EQ(botlib->AAS_IsInitialized(), 1);
    EXPECT_EQ(botlib->BotLibShutdown(), 0);
    EXPECT_TRUE(BotTest_Printed("AAS shutdown.\n"));
    EXPECT_EQ(BotTest_ZoneBlocksOut(), before);
}

TEST(BotLibInterface, MalformedEntityTextDropsEveryEntity) {
    TempDir dir;
    BotTest_Start(dir.path());
    BotTest_LoadWorld(BotTest_Room(), "ents", "{\n\"classname\" \"a\"\n}\n{\nkey \"v\"\n}\n");
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    ASSERT_EQ(botlib->BotLoadMap("ents"), 0);
    EXPECT_EQ(botlib->AAS_NextMapEntity(0), 0);
    EXPECT_TRUE(BotTest_Printed("invalid key", PRT_ERROR));
}

}   // namespace

namespace {

// A setup over a set-up library that fails part way (here the item configuration is gone)
// clears the set-up flag, so shutdown refuses: the loaded world must not stay behind it,
// holding routing caches and lumps of a hunk the engine clears at the next level.
TEST(BotLibInterface, ASecondSetupThatFailsLeavesNoWorldBehind) {
    TempDir dir;
    BotTest_Start(dir.path());
    BotTest_LoadWorld(aasgen::MakeGrid(6, 2, 3, 1), "again");
    botlib->BotLibShutdown();   // a library an earlier case left set up
    int before = BotTest_ZoneBlocksOut();
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    ASSERT_EQ(botlib->BotLoadMap("again"), 0);
    ASSERT_GT(BotTest_FramesUntilInitialised(0.1f), 0);
    vec3_t a = {aasworld.areas[1].center[0], aasworld.areas[1].center[1], aasworld.areas[1].center[2]};
    ASSERT_GT(botlib->AAS_GoalAreaTravelTime(1, a, aasworld.numareas - 1, TFL_DEFAULT), 0);   // caches made

    BotTest_RemoveFile("botfiles/items.c");
    EXPECT_EQ(botlib->BotLib_Setup(), BLERR_CANNOTLOADITEMCONFIG);
    EXPECT_EQ(AAS_WorldLoaded(), 0);
    EXPECT_EQ(botlib->AAS_IsInitialized(), 0);
    EXPECT_EQ(botlib->BotLibShutdown(), BLERR_LIBRARYNOTSETUP);

    // The next level: the hunk cleared, the library set up again, the map loaded and let go.
    Hunk_Clear();
    BotTest_LoadWorld(aasgen::MakeGrid(6, 2, 3, 1), "again");
    BotTest_WriteText("botfiles/items.c", "// no items\n");
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    ASSERT_EQ(botlib->BotLoadMap("again"), 0);
    ASSERT_GT(BotTest_FramesUntilInitialised(0.2f), 0);
    EXPECT_GT(botlib->AAS_GoalAreaTravelTime(1, a, aasworld.numareas - 1, TFL_DEFAULT), 0);
    EXPECT_EQ(botlib->BotLibShutdown(), 0);
    EXPECT_EQ(BotTest_ZoneBlocksOut(), before);
}

}   // namespace
