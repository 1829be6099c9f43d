#include "tests/support/core_harness.h"

#include <gtest/gtest.h>
#include <string>

class HunkTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoreTest_Init();
        CoreTest_InitHunk(1);
    }
};

TEST_F(HunkTest, PermanentBlocksAreMultiplesOf32AndCleared) {
    int total = Hunk_FreeSpace();
    EXPECT_EQ(total, 1 << 20);
    byte *a = (byte *)Hunk_Alloc(1, HUNK_PREF_LOW);
    EXPECT_EQ(((uintptr_t)a) & 31, 0u);
    EXPECT_EQ(Hunk_FreeSpace(), total - 32);
    byte *b = (byte *)Hunk_Alloc(33, HUNK_PREF_LOW);
    EXPECT_EQ(b - a, 32);
    EXPECT_EQ(Hunk_FreeSpace(), total - 96);
    for (int i = 0; i < 64; i++) EXPECT_EQ(b[i], 0);
}

TEST_F(HunkTest, TemporaryBlocksFreeInReverseOrder) {
    int total = Hunk_FreeSpace();
    void *a = Hunk_AllocateTempMemory(1);
    EXPECT_EQ(Hunk_FreeSpace(), total - 12);
    void *b = Hunk_AllocateTempMemory(100);
    EXPECT_EQ(Hunk_FreeSpace(), total - 12 - 108);
    CoreTest_PrintLog log;
    Hunk_FreeTempMemory(b);
    Hunk_FreeTempMemory(a);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(Hunk_FreeSpace(), total);

    a = Hunk_AllocateTempMemory(16);
    b = Hunk_AllocateTempMemory(16);
    Hunk_FreeTempMemory(a);
    EXPECT_EQ(log.text(), "Hunk_FreeTempMemory: not the final block\n");
    EXPECT_EQ(Hunk_FreeSpace(), total - 48);
    // Freeing the top block also gives back a, freed earlier and now on top.
    Hunk_FreeTempMemory(b);
    EXPECT_EQ(Hunk_FreeSpace(), total);
    Hunk_DiscardTempMemory();
    EXPECT_EQ(Hunk_FreeSpace(), total);
}

// Out-of-order frees on either end's layout: the space of already-freed blocks
// comes back as soon as they reach the top, and a live block below stops it.
static void CheckOutOfOrderFrees(int base) {
    CoreTest_PrintLog log;
    void *a = Hunk_AllocateTempMemory(16);    // 24 bytes
    void *b = Hunk_AllocateTempMemory(100);   // 108
    void *c = Hunk_AllocateTempMemory(1);     // 12
    void *d = Hunk_AllocateTempMemory(40);    // 48
    EXPECT_EQ(Hunk_FreeSpace(), base - 192);
    Hunk_FreeTempMemory(b);
    Hunk_FreeTempMemory(c);
    EXPECT_EQ(log.text(), "Hunk_FreeTempMemory: not the final block\n"
                          "Hunk_FreeTempMemory: not the final block\n");
    EXPECT_EQ(Hunk_FreeSpace(), base - 192);
    log.clear();
    Hunk_FreeTempMemory(d);   // d, then c and b; a is live and stops the walk
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(Hunk_FreeSpace(), base - 24);
    // The reclaimed space is handed out again at the same place.
    void *e = Hunk_AllocateTempMemory(100);
    EXPECT_EQ(e, b);
    Hunk_FreeTempMemory(a);
    EXPECT_EQ(log.text(), "Hunk_FreeTempMemory: not the final block\n");
    Hunk_FreeTempMemory(e);
    EXPECT_EQ(Hunk_FreeSpace(), base);
    // A double free of a block given back this way is still caught.
    EXPECT_EXIT(Hunk_FreeTempMemory(c), ::testing::ExitedWithCode(1), "Hunk_FreeTempMemory: bad magic");
}

TEST_F(HunkTest, OutOfOrderFreesComeBackOnTheHighEnd) {
    Hunk_Alloc(64, HUNK_PREF_LOW);   // permanent data below, temporary blocks above
    CheckOutOfOrderFrees(Hunk_FreeSpace());
}

TEST_F(HunkTest, OutOfOrderFreesComeBackOnTheLowEnd) {
    // A temporary peak on the high end makes it the permanent end; temporary
    // blocks then grow upward from the low end's permanent data.
    void *t = Hunk_AllocateTempMemory(4000);
    Hunk_FreeTempMemory(t);
    byte *top = (byte *)Hunk_Alloc(64, HUNK_PREF_EITHER);
    byte *probe = (byte *)Hunk_AllocateTempMemory(4);
    EXPECT_LT(probe, top);
    EXPECT_EQ(((uintptr_t)(probe - 8)) & 31, 0u);   // the low end's start
    Hunk_FreeTempMemory(probe);
    CheckOutOfOrderFrees(Hunk_FreeSpace());
}

TEST_F(HunkTest, ADamagedHeaderBelowStopsTheGivingBackWithoutAHang) {
    // Low-end layout, where finding the block below the top walks the headers.
    void *t = Hunk_AllocateTempMemory(4000);
    Hunk_FreeTempMemory(t);
    Hunk_Alloc(64, HUNK_PREF_EITHER);
    int base = Hunk_FreeSpace();
    void *a = Hunk_AllocateTempMemory(16);   // 24 bytes
    void *b = Hunk_AllocateTempMemory(16);
    void *c = Hunk_AllocateTempMemory(16);
    Hunk_FreeTempMemory(a);
    for (int size : {0, -8, 1 << 30}) {
        ((int *)a)[-1] = size;   // the freed block's size word
        Hunk_FreeTempMemory(c);
        Hunk_FreeTempMemory(b);   // still the top: given back; a stays used
        EXPECT_EQ(Hunk_FreeSpace(), base - 24) << size;
        b = Hunk_AllocateTempMemory(16);
        c = Hunk_AllocateTempMemory(16);
    }
    Hunk_DiscardTempMemory();
    EXPECT_EQ(Hunk_FreeSpace(), base);
}

TEST_F(HunkTest, MarkAndResetReturnBothEnds) {
    Hunk_Alloc(1000, HUNK_PREF_LOW);
    EXPECT_FALSE(Hunk_MarkIsSet());
    Hunk_StoreMark();
    EXPECT_TRUE(Hunk_MarkIsSet());
    int atMark = Hunk_FreeSpace();
    Hunk_Alloc(5000, HUNK_PREF_HIGH);
    Hunk_Alloc(300, HUNK_PREF_LOW);
    Hunk_ResetToMark();
    EXPECT_EQ(Hunk_FreeSpace(), atMark);
    Hunk_Clear();
    EXPECT_FALSE(Hunk_MarkIsSet());
    EXPECT_EQ(Hunk_FreeSpace(), 1 << 20);
}

TEST_F(HunkTest, EndsSwapToTheOneWithTheLargerTemporaryPeak) {
    // The temporary end (high) peaks at 4000 bytes; the permanent end has none.
    void *t = Hunk_AllocateTempMemory(4000);
    Hunk_FreeTempMemory(t);
    // Now a permanent block: "either" lets the ends swap, so it comes from the
    // high end, right below the area's top.
    byte *top = (byte *)Hunk_Alloc(32, HUNK_PREF_EITHER);
    EXPECT_EQ(Hunk_FreeSpace(), (1 << 20) - 32);
    // Asking for the low end only asks for a swap; the rule refuses it (the low end
    // has no temporary peak), so this one also comes from the high end.
    byte *next = (byte *)Hunk_Alloc(32, HUNK_PREF_LOW);
    EXPECT_EQ(next + 32, top);
    // A temporary block now comes from the low end.
    byte *tmp = (byte *)Hunk_AllocateTempMemory(8);
    EXPECT_LT(tmp + 8, next);
    EXPECT_EQ(((uintptr_t)(tmp - 8)) & 31, 0u);   // the start of the area
}

TEST_F(HunkTest, ExhaustionIsADropError) {
    CoreTest_Result r = CoreTest_Catch([] { Hunk_Alloc(2 << 20, HUNK_PREF_LOW); });
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "Hunk_Alloc failed on 2097152");
    r = CoreTest_Catch([] { Hunk_AllocateTempMemory((1 << 20) - 4); });
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "Hunk_AllocateTempMemory: failed on 1048580");
    r = CoreTest_Catch([] { Hunk_Alloc(-64, HUNK_PREF_LOW); });
    EXPECT_EQ(r.code, ERROR_DROP);
    r = CoreTest_Catch([] { Hunk_AllocateTempMemory(-8); });
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_EQ(Hunk_FreeSpace(), 1 << 20);
}

TEST_F(HunkTest, BadTemporaryFreesAreFatal) {
    EXPECT_EXIT(
        {
            void *a = Hunk_AllocateTempMemory(8);
            Hunk_FreeTempMemory(a);
            Hunk_FreeTempMemory(a);
        },
        ::testing::ExitedWithCode(1), "Hunk_FreeTempMemory: bad magic");
    EXPECT_EXIT(
        {
            static int local[4];
            Hunk_FreeTempMemory(&local[2]);
        },
        ::testing::ExitedWithCode(1), "Hunk_FreeTempMemory: bad magic");
}

TEST_F(HunkTest, MeminfoReport) {
    Hunk_Alloc(64, HUNK_PREF_LOW);
    void *t = Hunk_AllocateTempMemory(20);
    CoreTest_PrintLog log;
    Cmd_RunLine("meminfo");
    const std::string &out = log.text();
    EXPECT_EQ(out.rfind(" 1048576 bytes total hunk\n", 0), 0u) << out;
    EXPECT_TRUE(log.contains("16777216 bytes total zone\n\n"));
    // The temporary block went to the low end: the high end's peak (0) beats the
    // low end's (0 - 64), so the ends swapped.
    EXPECT_TRUE(
        log.contains("       0 low mark\n      64 low permanent\n      92 low temp\n      92 low tempHighwater\n\n"));
    EXPECT_TRUE(log.contains("       0 high mark\n       0 high permanent\n       0 high tempHighwater\n\n"));
    EXPECT_TRUE(log.contains("      64 total hunk in use\n      28 unused highwater\n\n"));
    // The zone part, in order, each count right-aligned in eight places.
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(
        out, ::testing::internal::RE("\n\n[ 0-9]{8} bytes in [0-9]+ zone blocks\n"
                                     "        [ 0-9]{8} bytes in dynamic botlib\n"
                                     "        [ 0-9]{8} bytes in dynamic renderer\n"
                                     "        [ 0-9]{8} bytes in dynamic other\n"
                                     "        [ 0-9]{8} bytes in small Zone memory\n$")))
        << out;
    EXPECT_FALSE(log.contains("block:"));
    log.clear();
    Cmd_RunLine("meminfo all");
    EXPECT_TRUE(log.contains("block:"));
    Hunk_FreeTempMemory(t);
}

TEST(HunkInit, MinimumSizes) {
    CoreTest_Init();
    CoreTest_PrintLog log;
    Cvar_ForceSet("com_hunkMegs", "20");
    Hunk_Init();
    EXPECT_TRUE(log.contains("Minimum com_hunkMegs is 56, allocating 56 megs.\n"));
    EXPECT_EQ(Hunk_FreeSpace(), 56 << 20);
}

TEST(HunkInit, DedicatedAcceptsSmallHunksAndTempMemoryFallsBackToTheZone) {
    CoreTest_Init();
    void *early = Hunk_AllocateTempMemory(100);   // before the hunk: from the zone
    EXPECT_FALSE(Hunk_IsInitialized());
    EXPECT_EXIT(Hunk_Alloc(1, HUNK_PREF_LOW), ::testing::ExitedWithCode(1),
                "Hunk_Alloc: Hunk memory system not initialized");
    CoreTest_InitHunk(20);
    EXPECT_EQ(Hunk_FreeSpace(), 20 << 20);
    Hunk_FreeTempMemory(early);   // a zone block still frees after the hunk exists
    Z_CheckHeap();
}
