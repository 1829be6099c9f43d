// Clip handles, temporary models, point, leaf, cluster and area queries, area portals.
#include <string.h>

#include "cm_fixture.h"

namespace {

// Model 0 is the world, so the loop starts at 1 and the map ends up with exactly `models` models.
// Each extra one holds the same cube from 0 to 16, which the oriented contents test relies on for
// its coordinates.
MapData RoomWithModels(int models) {
    MapBuilder b = CmTest_RoomBuilder();
    for (int i = 1; i < models; i++) {
        b.BeginModel();
        b.AddBoxBrush({0, 0, 0}, {16, 16, 16}, 0);
    }
    return b.Build();
}

// A room whose leafs are spread over the given number of areas.
MapData RoomWithAreas(int areas) {
    // Twice as many separate boxes as areas, with one brush allowed per leaf, push the builder to
    // split the room into enough leafs. Areas are then dealt out in turn, so with 6 areas leafs 0
    // and 6 both get area 0. With fewer leafs than areas the highest area numbers would go unused,
    // hence the check before dealing.
    MapBuilder b = CmTest_RoomBuilder();
    for (int i = 0; i < 2 * areas; i++) b.AddBoxBrush({-200.0f + i * 16, 0, 0}, {-196.0f + i * 16, 4, 4}, 0);
    b.SetMaxPerLeaf(1);
    MapData map = b.Build();
    EXPECT_GE((int)map.leafs.size(), areas);
    for (size_t i = 0; i < map.leafs.size(); i++) map.leafs[i].area = (int)(i % areas);
    return map;
}

// The whole message is compared, including the numbers formatted into it, so rewording an error
// breaks the callers.
void ExpectDrop(CoreTest_Result r, const char *message) {
    EXPECT_TRUE(r.raised) << message;
    EXPECT_EQ(r.code, ERROR_DROP) << message;
    EXPECT_STREQ(r.message, message);
    CmTest_ForgetErrors();
}

}   // namespace

TEST(CollisionHandles, ResolutionOrderAndMessages) {
    CmTest_MustLoad(RoomWithModels(40));
    // With 40 models, handles 0 to 39 are the map's own, and 254 and 255 both lead to the one
    // shared box_model.
    EXPECT_EQ(CM_ClipHandleToModel(0), &cm.cmodels[0]);
    EXPECT_EQ(CM_ClipHandleToModel(39), &cm.cmodels[39]);
    EXPECT_EQ(CM_ClipHandleToModel(254), &box_model);
    EXPECT_EQ(CM_ClipHandleToModel(255), &box_model);
    // A handle between the last model and 256 gets the message with the range in it; 40 is the
    // first such value. Negative handles and 300 get the short message.
    ExpectDrop(CoreTest_Catch([] { CM_ClipHandleToModel(200); }), "CM_ClipHandleToModel: bad handle 40 < 200 < 256");
    ExpectDrop(CoreTest_Catch([] { CM_ClipHandleToModel(40); }), "CM_ClipHandleToModel: bad handle 40 < 40 < 256");
    ExpectDrop(CoreTest_Catch([] { CM_ClipHandleToModel(300); }), "CM_ClipHandleToModel: bad handle 300");
    ExpectDrop(CoreTest_Catch([] { CM_ClipHandleToModel(-1); }), "CM_ClipHandleToModel: bad handle -1");
    EXPECT_EQ(CM_InlineModel(39), 39);
    ExpectDrop(CoreTest_Catch([] { CM_InlineModel(40); }), "CM_InlineModel: bad number");
    ExpectDrop(CoreTest_Catch([] { CM_InlineModel(-1); }), "CM_InlineModel: bad number");
    ExpectDrop(CoreTest_Catch([] { CM_LeafCluster(cm.numLeafs); }), "CM_LeafCluster: bad number");
    ExpectDrop(CoreTest_Catch([] { CM_LeafArea(-1); }), "CM_LeafArea: bad number");
}

TEST(CollisionHandles, InlineModelsComeBeforeTemporaryHandles) {
    CmTest_MustLoad(RoomWithModels(256));
    // With 256 models the map itself owns 254 and 255. The inline range therefore has to be tested
    // before the temporary handles, or these two models could not be reached.
    EXPECT_EQ(CM_ClipHandleToModel(254), &cm.cmodels[254]);
    EXPECT_EQ(CM_ClipHandleToModel(255), &cm.cmodels[255]);
}

TEST(CollisionHandles, TemporaryBoxFacesCountAsInside) {
    CmTest_MustLoad(CmTest_BoxRoom());
    vec3_t mins = {-15, -15, -24}, maxs = {15, 15, 32};
    EXPECT_EQ(CM_MakeTempBoxModel(mins, maxs, 0), BOX_MODEL_HANDLE);
    // The x = 15 face belongs to the box, while 16 is past it and z = -24.5 is half a unit under
    // the bottom at -24.
    vec3_t onFace = {15, 0, 0}, outside = {16, 0, 0}, below = {0, 0, -24.5f};
    EXPECT_EQ(CM_ContentsAtPoint(onFace, BOX_MODEL_HANDLE), CONTENTS_BODY);
    EXPECT_EQ(CM_ContentsAtPoint(outside, BOX_MODEL_HANDLE), 0);
    EXPECT_EQ(CM_ContentsAtPoint(below, BOX_MODEL_HANDLE), 0);

    EXPECT_EQ(CM_MakeTempBoxModel(mins, maxs, 1), CAPSULE_MODEL_HANDLE);
    vec3_t m, x;
    CM_ClipModelBounds(CAPSULE_MODEL_HANDLE, m, x);
    EXPECT_FLOAT_EQ(m[2], -24);
    EXPECT_FLOAT_EQ(x[0], 15);
}

TEST(CollisionHandles, CapsuleContentsUseTheCapsuleBounds) {
    CmTest_MustLoad(CmTest_BoxRoom());
    vec3_t boxMins = {0, 0, 0}, boxMaxs = {10, 10, 10};
    vec3_t capMins = {100, 100, 100}, capMaxs = {110, 110, 130};
    // The box is made first and the capsule second, with bounds far apart. A capsule query that
    // still read the box's bounds would find (5, 5, 5) solid and miss (105, 105, 120).
    CM_MakeTempBoxModel(boxMins, boxMaxs, 0);
    CM_MakeTempBoxModel(capMins, capMaxs, 1);
    vec3_t inCapsule = {105, 105, 120}, inOldBox = {5, 5, 5};
    EXPECT_EQ(CM_ContentsAtPoint(inCapsule, CAPSULE_MODEL_HANDLE), CONTENTS_BODY);
    EXPECT_EQ(CM_ContentsAtPoint(inOldBox, CAPSULE_MODEL_HANDLE), 0);
}

TEST(CollisionHandles, TemporaryModelNeedsALoadedMap) {
    CmTest_MustLoad(CmTest_BoxRoom());
    CM_ResetMap();
    vec3_t mins = {-1, -1, -1}, maxs = {1, 1, 1};
    ExpectDrop(CoreTest_Catch([&] { CM_MakeTempBoxModel(mins, maxs, 0); }), "CM_MakeTempBoxModel: no map loaded");
    ExpectDrop(CoreTest_Catch([&] { CM_MakeTempBoxModel(mins, maxs, 1); }), "CM_MakeTempBoxModel: no map loaded");
    vec3_t p = {0, 0, 0};
    // Point queries without a map answer 0 instead of raising an error, unlike making a temporary
    // model.
    EXPECT_EQ(CM_ContentsAtPoint(p, 0), 0);
    EXPECT_EQ(CM_LeafAtPoint(p), 0);
}

TEST(CollisionQueries, PointOnPlaneGoesToFrontAndFacesAreInside) {
    MapData map = CmTest_BoxRoom();
    // One node on x = 0: leaf 0 in front, leaf 1 behind, both with every brush.
    map.planes.push_back({{1, 0, 0}, 0});
    // A negative child names a leaf as -1 - n, so -1 is leaf 0 and -2 is leaf 1. The plane was
    // pushed last, which makes its index the size minus one.
    map.nodes.assign(1, mapwriter::Node{(int)map.planes.size() - 1, {-1, -2}, {0, 0, 0}, {0, 0, 0}});
    map.leafBrushes = {0, 1, 2, 3, 4, 5};
    map.leafs.assign(2, mapwriter::Leaf{});
    // Both leafs start at entry 0 and share the same six brushes, so contents do not depend on the
    // side of the node a point falls on.
    map.leafs[0].numLeafBrushes = map.leafs[1].numLeafBrushes = 6;
    map.leafs[1].cluster = 1;
    CmTest_MustLoad(map);
    vec3_t onPlane = {0, 5, 5}, behind = {-0.01f, 5, 5};
    EXPECT_EQ(CM_LeafAtPoint(onPlane), 0);
    EXPECT_EQ(CM_LeafAtPoint(behind), 1);
    int before = c_pointcontents;
    vec3_t onFloor = {10, 10, 0}, aboveFloor = {10, 10, 0.01f}, inWall = {-260, 0, 100};
    EXPECT_EQ(CM_ContentsAtPoint(onFloor, 0), CONTENTS_SOLID);
    EXPECT_EQ(CM_ContentsAtPoint(aboveFloor, 0), 0);
    EXPECT_EQ(CM_ContentsAtPoint(inWall, 0), CONTENTS_SOLID);
    // The counter is read after the leaf lookups, so the difference of 3 comes from the three
    // contents calls alone.
    EXPECT_EQ(c_pointcontents, before + 3);
}

TEST(CollisionQueries, OrientedContentsRotateIntoTheModel) {
    CmTest_MustLoad(RoomWithModels(2));
    vec3_t origin = {0, 0, 0}, yaw90 = {0, 90, 0}, none = {0, 0, 0};
    // Yaw 90 turns the cube's y axis towards -x, so it covers x -16 to 0 and y 0 to 16. In the
    // model's frame p then becomes (8, 8, 8), inside; unturned, p has x = -8 and is outside.
    vec3_t p = {-8, 8, 8};
    EXPECT_EQ(CM_ContentsAtOrientedPoint(p, 1, origin, none), 0);
    EXPECT_EQ(CM_ContentsAtOrientedPoint(p, 1, origin, yaw90), CONTENTS_SOLID);
    vec3_t moved = {100, 0, 0}, q = {108, 8, 8};
    EXPECT_EQ(CM_ContentsAtOrientedPoint(q, 1, moved, none), CONTENTS_SOLID);
    // The temporary box is never rotated.
    vec3_t mins = {0, 0, 0}, maxs = {16, 16, 16};
    CM_MakeTempBoxModel(mins, maxs, 0);
    // A turned box of this size would contain p, so 0 shows that the angles were ignored.
    EXPECT_EQ(CM_ContentsAtOrientedPoint(p, BOX_MODEL_HANDLE, origin, yaw90), 0);
}

TEST(CollisionQueries, LeavesInBoxKeepsLastClusterLeafWhenFull) {
    MapBuilder b = CmTest_RoomBuilder();
    for (int i = 0; i < 12; i++) b.AddBoxBrush({-200.0f + i * 32, 0, 0}, {-190.0f + i * 32, 8, 8}, 0);
    b.SetMaxPerLeaf(1);
    MapData map = b.Build();
    CmTest_MustLoad(map);
    vec3_t mins = {-210, -1, 1}, maxs = {170, 9, 7};
    int all[256], last = -5;
    int n = CM_LeavesInBox(mins, maxs, all, 256, &last);
    // At least six leafs are needed below: all[n - 2] then has index 4 or more and cannot be among
    // the four that fit in the short list.
    ASSERT_GE(n, 6);
    EXPECT_EQ(last, all[n - 1]);

    // Without a cluster the last leaf reached is not reported.
    map.leafs[all[n - 1]].cluster = -1;
    CmTest_MustLoad(map);
    int four[4], lastFour = -5;
    // The list stops at four entries, but the walk goes on and keeps updating the last leaf that
    // has a cluster.
    EXPECT_EQ(CM_LeavesInBox(mins, maxs, four, 4, &lastFour), 4);
    EXPECT_EQ(memcmp(four, all, sizeof(four)), 0);
    EXPECT_EQ(lastFour, all[n - 2]);
}

TEST(CollisionAreas, PortalReferenceCounts) {
    CmTest_MustLoad(RoomWithAreas(6));
    ASSERT_EQ(cm.numAreas, 6);
    EXPECT_FALSE(CM_AreasLinked(2, 5));
    // Two opens and one close leave a count of 1, so the areas stay linked.
    CM_AdjustAreaPortalState(2, 5, 1);
    CM_AdjustAreaPortalState(2, 5, 1);
    CM_AdjustAreaPortalState(2, 5, 0);
    EXPECT_TRUE(CM_AreasLinked(2, 5));
    // Another open portal keeps them joined: 2-3-5.
    CM_AdjustAreaPortalState(2, 3, 1);
    CM_AdjustAreaPortalState(3, 5, 1);
    CM_AdjustAreaPortalState(2, 5, 0);
    EXPECT_TRUE(CM_AreasLinked(2, 5));
    EXPECT_FALSE(CM_AreasLinked(2, 4));
    // Closing 3-5 cuts the only route left, since the direct 2-5 count is already 0. One more
    // close of 2-5 would take it below zero and is refused.
    CM_AdjustAreaPortalState(3, 5, 0);
    EXPECT_FALSE(CM_AreasLinked(2, 5));
    EXPECT_TRUE(CM_AreasLinked(2, 3));
    ExpectDrop(CoreTest_Catch([] { CM_AdjustAreaPortalState(2, 5, 0); }),
               "CM_AdjustAreaPortalState: negative reference count");
}

TEST(CollisionAreas, NegativeAndBadAreas) {
    CmTest_MustLoad(RoomWithAreas(6));
    int stamp = cm.floodvalid;
    CM_AdjustAreaPortalState(-1, 3, 1);
    EXPECT_EQ(cm.floodvalid, stamp);   // nothing changed, nothing reflooded
    EXPECT_FALSE(CM_AreasLinked(-1, 3));
    // Six areas are numbered 0 to 5, so 6 is the first bad one. A negative area is ignored or
    // unlinked rather than an error.
    ExpectDrop(CoreTest_Catch([] { CM_AdjustAreaPortalState(1, 6, 1); }), "CM_ChangeAreaPortalState: bad area number");
    ExpectDrop(CoreTest_Catch([] { CM_AreasLinked(0, 6); }), "area >= cm.numAreas");
    byte mask[32];
    ExpectDrop(CoreTest_Catch([&] { CM_ConnectedAreaBits(mask, 6); }), "CM_ConnectedAreaBits: bad area number 6");
}

TEST(CollisionAreas, ConnectedAreaBits) {
    // Nine areas need a second mask byte, which makes the returned length 2.
    CmTest_MustLoad(RoomWithAreas(9));
    ASSERT_EQ(cm.numAreas, 9);
    CM_AdjustAreaPortalState(0, 8, 1);
    CM_AdjustAreaPortalState(8, 3, 1);
    byte mask[32];
    memset(mask, 0, sizeof(mask));
    EXPECT_EQ(CM_ConnectedAreaBits(mask, 3), 2);
    // Area 3 reaches 0 through 8: bits 0 and 3 give 0x09 in the first byte, and area 8 is bit 0 of
    // the second.
    EXPECT_EQ(mask[0], 0x09);
    EXPECT_EQ(mask[1], 0x01);
    EXPECT_EQ(mask[2], 0);
    memset(mask, 0, sizeof(mask));
    // Area -1 sets whole bytes, including the bits past area 8, but nothing beyond the returned
    // length.
    EXPECT_EQ(CM_ConnectedAreaBits(mask, -1), 2);
    EXPECT_EQ(mask[0], 0xff);
    EXPECT_EQ(mask[1], 0xff);
    EXPECT_EQ(mask[2], 0);

    Cvar_Set2("cm_noAreas", "1", 1);
    // With cm_noAreas set, even a negative area counts as linked, and no portal has to be open
    // between 1 and 4.
    EXPECT_TRUE(CM_AreasLinked(-1, 4));
    EXPECT_TRUE(CM_AreasLinked(1, 4));
    memset(mask, 0, sizeof(mask));
    CM_ConnectedAreaBits(mask, 4);
    EXPECT_EQ(mask[1], 0xff);
    Cvar_Set2("cm_noAreas", "0", 1);
}
