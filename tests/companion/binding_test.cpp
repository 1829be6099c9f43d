// Module entry, binding to the main module's records, console variables, the pool and
// entity slots.
#include "companion/companion_local.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

namespace {

// Starts the module through its entry and command calls, then compares what it leaves in the
// shared records and in h, where the harness gathers prints, configstrings, console variables and
// system calls. SetUp maps and resets the records but leaves the module unstarted, so a test can
// first spoil a record or set a console variable and then run H_Start. H_Catch turns a raised
// error into a flag and a message.
class Binding : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(H_MapRecords());
        H_Reset(8);
    }
};

TEST_F(Binding, CommandsOutsideTheTableAnswerMinusOneAndTheSilentOnesDoNothing) {
    H_Start();
    // Start-up makes system calls of its own, so the list is emptied before the silent commands
    // are tried.
    h.calls.clear();
    EXPECT_EQ(H_Call(-1), -1);
    EXPECT_EQ(H_Call(11), -1);
    for (int command : {3, 6, 9, 10}) EXPECT_EQ(H_Call(command, 0), 0) << command;
    EXPECT_TRUE(h.calls.empty());
}

TEST_F(Binding, StartUpBindsAnnouncesSizesAndSetsThePortalModels) {
    H_Result r = H_Catch([] { H_Start(); });
    ASSERT_FALSE(r.raised) << r.message;
    EXPECT_NE(h.prints.find("------- Game Initialization -------\n"), std::string::npos);
    EXPECT_NE(h.prints.find("916,3336\n"), std::string::npos);
    EXPECT_EQ(h.configstrings[33], "models/portal/portal_blue.md3");
    EXPECT_EQ(h.configstrings[34], "models/portal/portal_red.md3");
    EXPECT_EQ(h.cvars["zr_motd"], "maps/racemap.rec");
}

TEST_F(Binding, EitherArrayWordWrongStopsBeforeAnythingIsWritten) {
    // Each pass aims one array pointer at element 1 and leaves the other right, so either check
    // must refuse on its own. The entity count is read beforehand to show that the level record
    // stays untouched.
    for (int word = 0; word < 2; word++) {
        H_Reset(8);
        if (word == 0)
            H_Level()->clients = H_Client(1);
        else
            H_Level()->entities = H_Ent(1);
        int count = H_Level()->num_entities;
        H_Result r = H_Catch([] { H_Start(); });
        EXPECT_TRUE(r.raised);
        EXPECT_STREQ(r.message, "Error memory initialization!\n");
        EXPECT_TRUE(h.configstrings.empty());
        EXPECT_EQ(h.locateCalls, 0);
        EXPECT_EQ(H_Level()->num_entities, count);
    }
}

TEST_F(Binding, UnmappedRecordsGiveTheErrorInsteadOfACrash) {
    // The level record's page gone: a main module loaded somewhere else.
    ASSERT_EQ(munmap((void *)0x2034E000, 0x1000), 0);
    h_entry.dllEntry(H_Syscall);
    H_Result r = H_Catch([] { H_Call(0, 0, 1, 0); });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "Error memory initialization!\n");
}

// The level record stays mapped and its pointers keep their values from the reset, so only a probe
// of the memory they lead to can refuse.
TEST_F(Binding, AnUnmappedEntityArrayIsRefusedEvenWithTheRightWords) {
    ASSERT_EQ(munmap((void *)0x2022B000, 0x1000), 0);
    H_Result r = H_Catch([] { H_Start(); });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "Error memory initialization!\n");
}

TEST_F(Binding, CommandsBeforeStartUpAndClientNumbersOutOfRangeAreIgnored) {
    h_entry.dllEntry(H_Syscall);
    EXPECT_EQ(H_Call(8, 0), 0);
    EXPECT_EQ(H_Call(2, 0), 0);
    H_Start();
    for (int n : {-1, 64, 1000000}) {
        EXPECT_EQ(H_Call(2, n, 1), 0);
        EXPECT_EQ(H_Call(4, n), 0);
        EXPECT_EQ(H_Call(5, n), 0);
        EXPECT_EQ(H_Call(7, n), 0);
    }
}

TEST_F(Binding, RegistersTheTableWithoutAUserinfoPassword) {
    H_Start();
    EXPECT_EQ(h.registeredFlags.size(), 47u);
    EXPECT_EQ(h.registeredFlags["g_password"], 0);
    EXPECT_EQ(h.registeredFlags["timelimit"], 1029);
    EXPECT_EQ(h.registeredFlags["g_gametype"], 38);
    EXPECT_EQ(h.registeredFlags["gamename"], 68);
}

TEST_F(Binding, AnOutOfRangeGameTypeIsClampedInTheCopyToo) {
    h.cvars["g_gametype"] = "9";
    H_Start();
    EXPECT_NE(h.prints.find("g_gametype 9 is out of range, defaulting to 0\n"), std::string::npos);
    EXPECT_EQ(h.cvars["g_gametype"], "0");
    EXPECT_EQ(g_gametype.integer, 0);
    // Team rules would have run with 9.
    H_AddClient(0, "\\name\\a");
    H_AddClient(1, "\\name\\b");
    EXPECT_EQ(G_SameTeam(H_Ent(0), H_Ent(1)), 0);
}

TEST_F(Binding, PortalsAreOffOnlyOnMapsStartingWithTestroom) {
    struct {
        const char *map;
        int portal;
    } cases[] = {{"testroom1", 0}, {"testroom", 0}, {"Testroom1", 1}, {"testroo", 1}, {"racemap", 1}};
    // A case-sensitive prefix match: "testroom" alone is enough, "testroo" is one letter short and
    // "Testroom1" differs in its first letter.
    for (auto &c : cases) {
        H_Reset(8);
        h.cvars["mapname"] = c.map;
        H_Start();
        EXPECT_EQ(g_portal.integer, c.portal) << c.map;
    }
}

TEST_F(Binding, PoolRoundsToThirtyTwoAndTestsTheUnroundedSize) {
    H_Start();
    int before = G_PoolUsed();
    G_Alloc(1);
    G_Alloc(1);
    EXPECT_EQ(G_PoolUsed() - before, 64);
    // Asking for exactly what is left must succeed, after which a single byte is too much. The
    // message names the size asked for, not the 32 it would round to.
    int left = POOL_SIZE - G_PoolUsed();
    H_Result fits = H_Catch([&] { G_Alloc(left); });
    EXPECT_FALSE(fits.raised);
    H_Result over = H_Catch([] { G_Alloc(1); });
    EXPECT_TRUE(over.raised);
    EXPECT_STREQ(over.message, "G_Alloc: failed on allocation of 1 bytes\n");
}

TEST_F(Binding, SpawnSkipsASlotFreedMomentsAgo) {
    H_Start();
    struct {
        int freedAgo;
        int slot;
        int count;
    } cases[] = {{500, 100, 101}, {1500, 70, 100}};
    for (auto &c : cases) {
        // Slots 64 to 71 are the body queue, in use since start-up, so slot 70 becomes the one gap
        // below 100. Freed 500 ms ago it is passed over, slot 100 opens and the grown count is
        // located anew; freed 1500 ms ago it is reused and the count stays at 100.
        for (int i = 72; i < 100; i++) H_Ent(i)->inuse = 1;
        H_Level()->num_entities = 100;
        H_Ent(70)->inuse = 0;
        H_Ent(70)->freetime = H_Level()->time - c.freedAgo;
        H_Ent(100)->inuse = 0;
        int locates = h.locateCalls;
        game_entity_t *e = G_Spawn();
        EXPECT_EQ(G_EntityNumber(e), c.slot);
        EXPECT_EQ(H_Level()->num_entities, c.count);
        EXPECT_EQ(h.locateCalls - locates, c.count == 101 ? 1 : 0);
        EXPECT_STREQ(e->classname, "noclass");
        EXPECT_EQ(e->r.ownerNum, ENTITYNUM_NONE);
        e->inuse = 0;
    }
}

TEST_F(Binding, SpawnAtTheLimitReusesARecentlyFreedSlotAndFailsOnlyWhenFull) {
    H_Start();
    for (int i = 64; i < 1022; i++) H_Ent(i)->inuse = 1;
    H_Level()->num_entities = 1022;
    // The one gap, freed only 10 ms ago. With the count at its limit the first spawn takes it
    // regardless, leaving nothing for the second.
    H_Ent(500)->inuse = 0;
    H_Ent(500)->freetime = H_Level()->time - 10;
    H_Result r = H_Catch([] { EXPECT_EQ(G_EntityNumber(G_Spawn()), 500); });
    EXPECT_FALSE(r.raised) << r.message;
    r = H_Catch([] { G_Spawn(); });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "G_Spawn: no free entities");
    EXPECT_NE(h.prints.find("1021: <none>\n"), std::string::npos);
}

TEST_F(Binding, ReleasingANeverFreeEntityOnlyUnlinksIt) {
    H_Start();
    game_entity_t *e = G_Spawn();
    e->classname = (char *)"keep";
    e->neverFree = 1;
    H_Link(e);
    G_ReleaseEntity(e);
    EXPECT_EQ(e->r.linked, 0);
    EXPECT_EQ(e->inuse, 1);
    EXPECT_STREQ(e->classname, "keep");
    // With the mark cleared the same call frees the slot and stamps freetime, from which G_Spawn
    // measures its waiting period.
    e->neverFree = 0;
    G_ReleaseEntity(e);
    EXPECT_EQ(e->inuse, 0);
    EXPECT_STREQ(e->classname, "freed");
    EXPECT_EQ(e->freetime, H_Level()->time);
}

}   // namespace
