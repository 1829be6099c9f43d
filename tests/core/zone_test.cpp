#include "tests/support/core_harness.h"
#include "core/zone_local.h"

#include <gtest/gtest.h>

static zone_block_t *HeaderOf(void *p) { return (zone_block_t *)p - 1; }

TEST(Zone, OneByteTakesTwentyEightBytes) {
    CoreTest_Init();
    int before = z_mainZone->used;
    void *p = Z_Malloc(1);
    EXPECT_EQ(HeaderOf(p)->size, 28);
    EXPECT_EQ(z_mainZone->used - before, 28);
    Z_Free(p);
    EXPECT_EQ(z_mainZone->used, before);
    Z_CheckHeap();
}

TEST(Zone, NullFreeIsADropError) {
    CoreTest_Init();
    CoreTest_Result r = CoreTest_Catch([] { Z_Free(nullptr); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "Z_Free: NULL pointer");
}
