// Polygon windings.
#include <math.h>
#include <sys/wait.h>

#include "cm_fixture.h"

namespace {

void ExpectPoint(const float *p, float x, float y, float z) {
    EXPECT_FLOAT_EQ(p[0], x);
    EXPECT_FLOAT_EQ(p[1], y);
    EXPECT_FLOAT_EQ(p[2], z);
}

clip_winding_t *Square() {
    clip_winding_t *w = AllocWinding(4);
    w->numpoints = 4;
    VectorSet(w->p[0], 0, 0, 0);
    VectorSet(w->p[1], 10, 0, 0);
    VectorSet(w->p[2], 10, 10, 0);
    VectorSet(w->p[3], 0, 10, 0);
    return w;
}

}   // namespace

TEST(CollisionWinding, BaseWindingForUpPlane) {
    CmTest_Init();
    vec3_t up = {0, 0, 1};
    clip_winding_t *w = BaseWindingForPlane(up, 10);
    ASSERT_EQ(w->numpoints, 4);
    ExpectPoint(w->p[0], 65535, 65535, 10);
    ExpectPoint(w->p[1], 65535, -65535, 10);
    ExpectPoint(w->p[2], -65535, -65535, 10);
    ExpectPoint(w->p[3], -65535, 65535, 10);
    vec3_t mins, maxs;
    WindingBounds(w, mins, maxs);
    EXPECT_FLOAT_EQ(mins[0], -65535);
    EXPECT_FLOAT_EQ(maxs[2], 10);
    FreeWinding(w);

    vec3_t bad = {NAN, NAN, NAN};
    CoreTest_Result r = CoreTest_Catch([&] { BaseWindingForPlane(bad, 0); });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "BaseWindingForPlane: no axis found");
}

TEST(CollisionWinding, ChopThroughOppositeCornersLeavesTriangle) {
    CmTest_Init();
    clip_winding_t *w = Square();
    // Plane x - y = 0 through corners 0 and 2; corner 1 (10, 0) is in front.
    float n = sqrtf(0.5f);
    vec3_t normal = {n, -n, 0};
    ChopWindingInPlace(&w, normal, 0, 0.1f);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->numpoints, 3);
    ExpectPoint(w->p[0], 0, 0, 0);
    ExpectPoint(w->p[1], 10, 0, 0);
    ExpectPoint(w->p[2], 10, 10, 0);
    FreeWinding(w);
}

TEST(CollisionWinding, ChopKeepsFrontDropsBackAndSnapsAxialCrossings) {
    CmTest_Init();
    clip_winding_t *w = Square();
    vec3_t x = {1, 0, 0};
    clip_winding_t *same = w;
    ChopWindingInPlace(&w, x, 0, 0.1f);   // every point in front or on: unchanged
    EXPECT_EQ(w, same);
    EXPECT_EQ(w->numpoints, 4);

    vec3_t z = {0, 0, 1};
    ChopWindingInPlace(&w, z, 0.05f, 0.1f);   // every point within the epsilon: gone
    EXPECT_EQ(w, nullptr);

    w = Square();
    ChopWindingInPlace(&w, x, 4, 0.1f);
    ASSERT_EQ(w->numpoints, 4);
    for (int i = 0; i < 4; i++) EXPECT_GE(w->p[i][0], 4);
    EXPECT_FLOAT_EQ(w->p[3][0], 4);   // crossing placed exactly on the axial plane
    FreeWinding(w);
}

TEST(CollisionWinding, SecondFreeIsFatal) {
    EXPECT_EXIT(
        {
            CmTest_Init();
            clip_winding_t *w = Square();
            clip_winding_t copy;
            FreeWinding(w);
            // The freed block is read back as the allocator left it; mark it by hand so the
            // check does not depend on what the zone writes into freed memory.
            copy.numpoints = (int)WINDING_FREED;
            FreeWinding(&copy);
        },
        [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }, "");
}
