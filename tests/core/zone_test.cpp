/*
 * Tests the zone allocator by looking at its block headers as well as its results, and then the
 * byte fill and copy routines. Blocks form a ring through a sentinel in the zone, and most checks
 * compare sizes, tags, links or the zone's used count around an allocation and its free.
 * Z_CheckHeap ends the program on a broken ring, so tests that damage one on purpose run it in an
 * EXPECT_EXIT child, while the meminfo test repairs its damage in place.
 */
#include "tests/support/core_harness.h"
#include "core/zone_local.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// The header lies directly before the memory handed out, so this holds only for pointers that came
// from a zone.
static zone_block_t *HeaderOf(void *p) { return (zone_block_t *)p - 1; }

// The walk starts after the sentinel and ends on returning to it, so an empty ring gives 0.
static int FreeBlockCount(zone_t *zone) {
    int n = 0;
    for (zone_block_t *b = zone->blocklist.next; b != &zone->blocklist; b = b->next) n += b->tag == TAG_FREE;
    return n;
}

TEST(Zone, BlockSizesCountHeaderTrailerAndRounding) {
    CoreTest_Init();
    struct {
        int request, block;
    } cases[] = {{1, 28}, {4, 28}, {5, 32}, {0, 24}, {100, 124}};
    // Header and trailer take 24 bytes and the sum is rounded up to a multiple of 4: a request of
    // 1 gives 25, hence 28, and 5 gives 29, hence 32.
    for (auto c : cases) {
        int before = z_mainZone->used;
        void *p = Z_Malloc(c.request);
        EXPECT_EQ(HeaderOf(p)->size, c.block) << c.request;
        EXPECT_EQ(HeaderOf(p)->tag, TAG_GENERAL);
        EXPECT_EQ(z_mainZone->used - before, c.block);
        Z_Free(p);
        EXPECT_EQ(z_mainZone->used, before);
    }
    Z_CheckHeap();
}

TEST(Zone, SplitsOnlyWhenMoreThanSixtyFourBytesRemain) {
    // A private zone with exactly one free block of known size.
    for (int extra : {64, 68}) {
        static byte memory[4096] __attribute__((aligned(8)));
        zone_t *zone = (zone_t *)memory;
        int blockSize = 28;
        // Leaves a single free block of 28 + extra bytes once the zone's own structure is taken
        // off.
        Z_SetupZone(zone, (int)sizeof(zone_t) + blockSize + extra);
        zone_t *savedMain = z_mainZone;
        // Z_TagMalloc with TAG_GENERAL allocates from z_mainZone, so the private zone stands in
        // for it until the end of the pass.
        z_mainZone = zone;
        void *p = Z_TagMalloc(1, TAG_GENERAL);
        // A remainder of exactly 64 stays with the block, which becomes 92 bytes and is followed
        // by the sentinel; 68 is split off as a free block.
        if (extra == 64) {
            EXPECT_EQ(HeaderOf(p)->size, blockSize + 64);
            EXPECT_EQ(HeaderOf(p)->next, &zone->blocklist);
        } else {
            EXPECT_EQ(HeaderOf(p)->size, blockSize);
            EXPECT_EQ(HeaderOf(p)->next->size, 68);
            EXPECT_EQ(HeaderOf(p)->next->tag, TAG_FREE);
        }
        Z_CheckHeap();
        z_mainZone = savedMain;
    }
}

TEST(Zone, AdjacentFreesMergeInEitherOrder) {
    CoreTest_Init();
    for (int order = 0; order < 2; order++) {
        int freeBefore = FreeBlockCount(z_mainZone);
        void *a = Z_Malloc(100);
        void *b = Z_Malloc(200);
        void *c = Z_Malloc(300);   // keeps b away from the zone's free tail
        if (order == 0) {
            Z_Free(a);
            Z_Free(b);
        } else {
            Z_Free(b);
            Z_Free(a);
        }
        EXPECT_EQ(HeaderOf(a)->tag, TAG_FREE);
        // Requests of 100 and 200 occupy 124 and 224 bytes. The lower block's header survives the
        // merge in both orders, so a describes all 348.
        EXPECT_EQ(HeaderOf(a)->size, 124 + 224);
        Z_CheckHeap();
        // Freeing c joins the merged block to the free tail, which brings the number of free
        // blocks back to the start.
        Z_Free(c);
        EXPECT_EQ(FreeBlockCount(z_mainZone), freeBefore);
        Z_CheckHeap();
    }
}

TEST(Zone, FreedBytesAreFilledAndRoverStaysOnFreedBlock) {
    CoreTest_Init();
    byte *a = (byte *)Z_Malloc(16);
    // Stays allocated so that a cannot merge with the free space beyond it.
    void *b = Z_Malloc(16);
    Z_Free(a);
    for (int i = 0; i < 16; i++) EXPECT_EQ(a[i], 0xaa);
    EXPECT_EQ(z_mainZone->rover, HeaderOf(a));
    // The search starts at the rover, so a request of the same size gets the block just freed.
    void *again = Z_Malloc(16);
    EXPECT_EQ(again, a);
    Z_Free(again);
    Z_Free(b);
}

TEST(Zone, StaticStringsAreSharedAndNeverFreed) {
    CoreTest_Init();
    int used = z_smallZone->used;
    char *empty = Z_StringCopy("");
    char *seven = Z_StringCopy("7");
    EXPECT_EQ(empty, Z_StringCopy(""));
    EXPECT_EQ(seven, Z_StringCopy("7"));
    EXPECT_STREQ(seven, "7");
    EXPECT_EQ(HeaderOf(seven)->tag, TAG_STATIC);
    EXPECT_EQ(HeaderOf(seven)->size, 24);
    EXPECT_EQ(z_smallZone->used, used);
    // Freeing a shared string must leave it intact, since other holders have the same pointer.
    Z_Free(empty);
    Z_Free(seven);
    EXPECT_STREQ(Z_StringCopy("7"), "7");

    char *word = Z_StringCopy("77");
    EXPECT_EQ(HeaderOf(word)->tag, TAG_SMALL);
    EXPECT_GT(z_smallZone->used, used);
    Z_Free(word);
    EXPECT_EQ(z_smallZone->used, used);
}

TEST(Zone, RandomAllocAndFreeKeepsTheRingConsistent) {
    CoreTest_Init();
    // A fixed seed makes a failing sequence repeatable.
    srand(1234);
    std::vector<void *> live;
    int used = z_mainZone->used;
    for (int step = 0; step < 20000; step++) {
        // Two steps in three allocate, so the live set grows to several thousand blocks while
        // frees punch holes at random places. Requests of 0 bytes occur too.
        if (live.empty() || rand() % 3) {
            live.push_back(Z_Malloc(rand() % 2000));
        } else {
            int i = rand() % live.size();
            Z_Free(live[i]);
            live.erase(live.begin() + i);
        }
        if (step % 1000 == 0) Z_CheckHeap();
    }
    for (void *p : live) Z_Free(p);
    Z_CheckHeap();
    EXPECT_EQ(z_mainZone->used, used);
}

TEST(Zone, MainZoneSizeFollowsZoneMegs) {
    struct {
        const char *megs;
        int bytes;
    } cases[] = {{"16", 16 << 20}, {"19", 16 << 20}, {"24", 24 << 20}};
    for (auto c : cases) {
        // Each size is set up in a child process, which leaves this process's zones alone and
        // reports the comparison through its exit code. The variable is forced before
        // Z_InitMainZone reads it; 19 still gives 16 MB, while 24 is used as given.
        EXPECT_EXIT(
            {
                Z_InitSmallZone();
                Cvar_RegisterBuiltins();
                Cvar_ForceSet("com_zoneMegs", c.megs);
                Z_InitMainZone();
                exit(z_mainZone->size == c.bytes ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.megs;
    }
}

using ZoneDeath = ::testing::Test;

TEST(ZoneDeath, BadFreesAreFatal) {
    CoreTest_Init();
    EXPECT_EXIT(
        {
            char *p = (char *)Z_Malloc(8);
            p[8] = 1;   // into the trailer word
            Z_Free(p);
        },
        ::testing::ExitedWithCode(1), "Z_Free: memory block wrote past end");
    EXPECT_EXIT(
        {
            void *p = Z_Malloc(8);
            Z_Free(p);
            Z_Free(p);
        },
        ::testing::ExitedWithCode(1), "Z_Free: freed a freed pointer");
    EXPECT_EXIT(
        {
            int *p = (int *)Z_Malloc(8);
            p[-1] = 0;   // the header guard
            Z_Free(p);
        },
        ::testing::ExitedWithCode(1), "Z_Free: freed a pointer without ZONEID");
    // TAG_FREE marks unused blocks, so a live block carrying it would look free to the allocator.
    EXPECT_EXIT(Z_TagMalloc(4, TAG_FREE), ::testing::ExitedWithCode(1), "Z_TagMalloc: tried to use a 0 tag");
}

TEST(ZoneDeath, ExhaustionIsFatalWithTheZoneName) {
    CoreTest_Init();
    // The message gives the block size, 4000 + 24, and not the request.
    EXPECT_EXIT(
        {
            for (;;) Z_SmallMalloc(4000);
        },
        ::testing::ExitedWithCode(1), "Z_Malloc: failed on allocation of 4024 bytes from the small zone");
    EXPECT_EXIT(Z_Malloc(32 << 20), ::testing::ExitedWithCode(1), "from the main zone");
    EXPECT_EXIT(Z_Malloc(-100), ::testing::ExitedWithCode(1), "from the main zone");
    // Adding the 24 bytes of overhead to this request exceeds the largest int, so the size must be
    // refused and not wrap to a small or negative one.
    EXPECT_EXIT(Z_Malloc(0x7ffffff0), ::testing::ExitedWithCode(1), "from the main zone");
}

TEST(ZoneDeath, CheckHeapFindsABrokenRing) {
    CoreTest_Init();
    EXPECT_EXIT(
        {
            void *a = Z_Malloc(64);
            Z_Malloc(64);
            HeaderOf(a)->size += 4;
            Z_CheckHeap();
        },
        ::testing::ExitedWithCode(1), "Z_CheckHeap: block size does not touch the next block");
    EXPECT_EXIT(
        {
            void *a = Z_Malloc(64);
            void *b = Z_Malloc(64);
            HeaderOf(b)->prev = HeaderOf(b);
            (void)a;
            Z_CheckHeap();
        },
        ::testing::ExitedWithCode(1), "Z_CheckHeap: next block doesn't have proper back link");
    EXPECT_EXIT(
        {
            Z_Malloc(64);
            void *b = Z_Malloc(64);   // the free rest of the zone follows it
            HeaderOf(b)->tag = TAG_FREE;
            Z_CheckHeap();
        },
        ::testing::ExitedWithCode(1), "Z_CheckHeap: two consecutive free blocks");
}

TEST(Zone, MeminfoReportsTheFaultsTheCheckFindsWithoutEndingTheProgram) {
    CoreTest_Init();
    CoreTest_InitHunk(1);
    void *a = Z_Malloc(64);
    void *b = Z_Malloc(64);
    struct {
        const char *error;
    } cases[] = {
        {"ERROR: block size does not touch the next block\n"},
        {"ERROR: next block doesn't have proper back link\n"},
        {"ERROR: two consecutive free blocks\n"},
    };
    for (int i = 0; i < 3; i++) {
        // The whole header is saved and put back right after the report, before the zone is used
        // again. Case 0 damages a; the others damage b, which borders the free rest of the zone.
        zone_block_t saved = *HeaderOf(i == 0 ? a : b);
        if (i == 0) HeaderOf(a)->size += 4;
        if (i == 1) HeaderOf(b)->prev = HeaderOf(b);
        if (i == 2) HeaderOf(b)->tag = TAG_FREE;
        CoreTest_PrintLog log;
        Cmd_RunLine("meminfo");
        *HeaderOf(i == 0 ? a : b) = saved;
        EXPECT_TRUE(log.contains(cases[i].error)) << log.text();
        // This line comes late in the report, so finding it shows that the fault did not cut the
        // report short.
        EXPECT_TRUE(log.contains("bytes in small Zone memory\n"));
    }
    Z_CheckHeap();
    Z_Free(a);
    Z_Free(b);
}

TEST(ByteRoutines, FillAndCopyEveryLengthAndAlignment) {
    byte src[300], dst[320];
    // Multiplying by 7 gives 256 different values in a row, so a copy shifted by a few bytes
    // cannot match.
    for (int i = 0; i < 300; i++) src[i] = (byte)(i * 7 + 1);
    for (int offset = 0; offset < 4; offset++) {
        for (int count = 0; count <= 260; count++) {
            memset(dst, 0x11, sizeof(dst));
            // Source and destination offsets run in opposite directions, 0 with 3 up to 3 with 0,
            // so the two are aligned differently. The byte after the copy must keep 0x11.
            Com_CopyBytes(dst + offset, src + (3 - offset), count);
            ASSERT_EQ(memcmp(dst + offset, src + (3 - offset), count), 0) << count;
            ASSERT_EQ(dst[offset + count], 0x11) << count;

            memset(dst, 0x11, sizeof(dst));
            // Only the low byte of the fill value counts: 0x1ab fills with 0xab.
            Com_FillBytes(dst + offset, 0x1ab, count);
            for (int i = 0; i < count; i++) ASSERT_EQ(dst[offset + i], 0xab);
            ASSERT_EQ(dst[offset + count], 0x11);
        }
    }
    uint32_t words[40];
    memset(words, 0, sizeof(words));
    Com_FillWords(words, 0xdeadbeef, 37);
    for (int i = 0; i < 37; i++) EXPECT_EQ(words[i], 0xdeadbeefu);
    EXPECT_EQ(words[37], 0u);
}

TEST(ByteRoutines, CopyReadsNothingBeyondTheSource) {
    long page = sysconf(_SC_PAGESIZE);
    byte *area = (byte *)mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    // With the second page unreadable, a copy that reads even one byte past its source faults.
    ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
    byte dst[64];
    for (int count : {1, 10, 33, 64}) {
        byte *src = area + page - count;   // ends right at the unreadable page
        memset(src, 0x5c, count);
        Com_CopyBytes(dst, src, count);
        EXPECT_EQ(dst[count - 1], 0x5c);
    }
    munmap(area, page * 2);
}
