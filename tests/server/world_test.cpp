// World linking and entity queries over a static entity array registered directly.
#include "server_harness.h"

#include <cmath>
#include <functional>
#include <vector>

namespace {

// Stands in for the game module with two static arrays. Static members can be named inside the
// captureless lambdas given to CoreTest_Catch, but they also outlive a single test, so Load has to
// reset the entities. A test calls Load first, then places entities with Box, then queries.
struct World : ::testing::Test {
    TempDir dir;
    static shared_entity_t ents[MAX_GENTITIES];
    static player_state_t clients[MAX_CLIENTS];

    void Load(const MapData &map) {
        // Static so that the lambda below can use it without a capture. The assignment is a
        // separate statement because an initializer would run on the first call only.
        static std::vector<uint8_t> bytes;
        bytes = mapwriter::WriteMap(map);
        CoreTest_Result r = CoreTest_Catch([] {
            int checksum;
            CM_LoadMapFromImage("maps/test.bsp", bytes.data(), (int)bytes.size(), 0, &checksum);
            SV_ResetWorldSectors();
        });
        // A fatal failure here leaves Load but not the test that called it.
        ASSERT_FALSE(r.raised) << r.message;
        memset(ents, 0, sizeof(ents));
        // Zeroed entities are not ready for use: ownerNum 0 would name entity 0 as the owner, and
        // linking finds the server's own record through s.number, so the number has to match the
        // index.
        for (int i = 0; i < MAX_GENTITIES; i++) {
            ents[i].s.number = i;
            ents[i].r.ownerNum = ENTITYNUM_NONE;
        }
        SV_RegisterGameArrays(ents, MAX_GENTITIES, sizeof(shared_entity_t), clients, sizeof(player_state_t));
    }
    void SetUp() override { SvTest_Start(dir); }
    // Contents and owner are written before the link because linking derives s.solid from the
    // entity as it stands. Calling this again for the same number moves the entity and relinks it.
    static shared_entity_t *Box(int n, Vec3 origin, Vec3 mins, Vec3 maxs, int contents = 1,
                                int owner = ENTITYNUM_NONE) {
        shared_entity_t *e = &ents[n];
        VectorSet(e->r.currentOrigin, origin.x, origin.y, origin.z);
        VectorSet(e->s.origin, origin.x, origin.y, origin.z);
        VectorSet(e->r.mins, mins.x, mins.y, mins.z);
        VectorSet(e->r.maxs, maxs.x, maxs.y, maxs.z);
        e->r.contents = contents;
        e->r.ownerNum = owner;
        SV_LinkGameEntity(e);
        return e;
    }
    // A point trace, since no box is given. The mask of -1 has every bit set, so entities with
    // differing contents can all stop it, and the default pass number leaves out no entity.
    static trace_result_t Trace(Vec3 start, Vec3 end, int pass = ENTITYNUM_NONE, int capsule = 0) {
        trace_result_t tr;
        vec3_t s = {start.x, start.y, start.z}, e = {end.x, end.y, end.z};
        SV_TraceMove(&tr, s, nullptr, nullptr, e, pass, -1, capsule);
        return tr;
    }
};
shared_entity_t World::ents[MAX_GENTITIES];
player_state_t World::clients[MAX_CLIENTS];

// A room with an inline model (a 32-unit block) as model 1.
MapData RoomWithDoor() {
    MapBuilder b = [] {
        MapBuilder r;
        int s = r.AddShader("textures/base/wall", 0, 1);
        r.AddClosedRoom(256, 256, s);
        // Brushes added from here on belong to the inline model that tests name "*1", not to the
        // world.
        r.BeginModel();
        r.AddBoxBrush({-16, -16, 0}, {16, 16, 64}, s);
        return r;
    }();
    return b.Build();
}

TEST_F(World, SolidFieldPacksTheBoxOrMarksBrushModels) {
    Load(RoomWithDoor());
    struct Case {
        Vec3 mins, maxs;
        int contents;
        int solid;
    };
    // The low byte is maxs x, the next is the depth below the origin (-mins z), the third is maxs
    // z plus 32, and each is held to 1..255. So maxs z 32 gives 64, a width of 300 gives 255, 0.5
    // truncates to 0 and is raised to 1, and maxs z -40 gives -8 and also becomes 1. The last two
    // contents values give 0 whatever the box.
    const Case cases[] = {
        {{-15, -15, -24}, {15, 15, 32}, 0x2000000, 15 | 24 << 8 | 64 << 16},
        {{-15, -15, -24}, {300, 15, 32}, 0x2000000, 255 | 24 << 8 | 64 << 16},
        {{-15, -15, -24}, {0.5f, 15, 32}, 1, 1 | 24 << 8 | 64 << 16},
        {{-15, -15, 0}, {15, 15, -40}, 1, 15 | 1 << 8 | 1 << 16},
        {{-15, -15, -24}, {15, 15, 32}, 0, 0},
        {{-15, -15, -24}, {15, 15, 32}, 0x40000000, 0},
    };
    int n = 10;
    for (const Case &c : cases) {
        shared_entity_t *e = Box(n++, {0, 0, 100}, c.mins, c.maxs, c.contents);
        EXPECT_EQ(e->s.solid, c.solid) << n;
        EXPECT_EQ(e->r.linked, 1);
    }
    shared_entity_t *door = &ents[40];
    VectorSet(door->r.currentOrigin, 100, 0, 0);
    // Setting the model also links the entity, which is why linkcount is 1 below without a
    // separate link call. Its solid value has all three bytes at 255, marking a brush model
    // instead of a packed box.
    SV_SetBrushModel(door, "*1");
    EXPECT_EQ(door->s.solid, 0xFFFFFF);
    EXPECT_EQ(door->r.bmodel, 1);
    EXPECT_EQ(door->r.contents, -1);
    EXPECT_EQ(door->s.modelindex, 1);
    vec3_t mins, maxs;
    CM_ClipModelBounds(CM_InlineModel(1), mins, maxs);
    // The linked bounds are the origin plus the model's bounds, widened by one unit on each side.
    EXPECT_FLOAT_EQ(door->r.absmin[0], 100 + mins[0] - 1);
    EXPECT_FLOAT_EQ(door->r.absmax[2], maxs[2] + 1);
    EXPECT_EQ(door->r.linkcount, 1);
}

TEST_F(World, BrushModelNamesAreChecked) {
    Load(RoomWithDoor());
    static shared_entity_t *door = &ents[40];
    CoreTest_Result r = CoreTest_Catch([] { SV_SetBrushModel(door, nullptr); });
    EXPECT_STREQ(r.message, "SV_SetBrushModel: NULL");
    SvTest_ForgetErrors();
    r = CoreTest_Catch([] { SV_SetBrushModel(door, "models/door"); });
    EXPECT_STREQ(r.message, "SV_SetBrushModel: models/door isn't a brush model");
    SvTest_ForgetErrors();
    // The entity's address is fine; the link is refused because the server's record is looked up
    // by s.number.
    ents[41].s.number = 5000;
    r = CoreTest_Catch([] { SV_LinkGameEntity(&ents[41]); });
    EXPECT_STREQ(r.message, "SV_SvEntityForGentity: bad gEnt");
}

TEST_F(World, BoxOnTheRootPlaneStaysAtTheRootAndIsFound) {
    Load(RoomWithDoor());
    ASSERT_NE(sv_worldSectors[0].axis, -1);
    // The root may split on x or y, so the box is centred on whichever plane was chosen. Reaching
    // 4 units to both sides, it fits in neither child and has to stay at the root.
    int axis = sv_worldSectors[0].axis;
    float dist = sv_worldSectors[0].dist;
    Vec3 origin = {0, 0, 50};
    if (axis == 0)
        origin.x = dist;
    else
        origin.y = dist;
    Box(12, origin, {-4, -4, -4}, {4, 4, 4});
    EXPECT_EQ(sv.svEntities[12].worldSector, &sv_worldSectors[0]);
    // a box well inside one side goes down to a leaf
    Box(13, {200, 200, 50}, {-4, -4, -4}, {4, 4, 4});
    EXPECT_EQ(sv.svEntities[13].worldSector->axis, -1);

    int list[8];
    vec3_t mins = {origin.x - 1, origin.y - 1, 40}, maxs = {origin.x + 1, origin.y + 1, 60};
    ASSERT_EQ(SV_EntitiesInBox(mins, maxs, list, 8), 1);
    EXPECT_EQ(list[0], 12);

    CoreTest_PrintLog log;
    Box(14, {200, 190, 50}, {-4, -4, -4}, {4, 4, 4});
    Box(15, {190, 200, 50}, {-4, -4, -4}, {4, 4, 4});
    // Boxes 12 to 15 all lie in this range. With room for 2 the call returns 2, the number written
    // and not the number found, and prints the warning; with room for 8 it returns 4.
    vec3_t all0 = {-250, -250, 1}, all1 = {250, 250, 250};
    EXPECT_EQ(SV_EntitiesInBox(all0, all1, list, 2), 2);
    EXPECT_TRUE(log.contains("SV_AreaEntities: MAXCOUNT\n"));
    EXPECT_EQ(SV_EntitiesInBox(all0, all1, list, 8), 4);

    SV_UnlinkEntity(&ents[12]);
    EXPECT_EQ(ents[12].r.linked, 0);
    EXPECT_EQ(SV_EntitiesInBox(mins, maxs, list, 8), 0);
}

// A query lists a sector's entities newest linked first, the node's own before its
// children's; relinking moves an entity to the front, unlinking keeps the others' order,
// and the bounds are the module's as they stand, read when the query runs.
TEST_F(World, AreaQueriesListNewestLinkedFirstAndReadTheBoundsInPlace) {
    Load(RoomWithDoor());
    // Heights run from 20 to 60 in steps of 10. Sharing one x and y puts the five boxes in one
    // leaf, and the order expected below holds only within a single sector.
    for (int n = 20; n <= 24; n++) Box(n, {200, 200, (float)(20 + 10 * n - 200)}, {-2, -2, -2}, {2, 2, 2});
    ASSERT_EQ(sv.svEntities[20].worldSector->axis, -1);
    for (int n = 21; n <= 24; n++) ASSERT_EQ(sv.svEntities[n].worldSector, sv.svEntities[20].worldSector);
    const int axis = sv_worldSectors[0].axis;
    Vec3 onRoot = {0, 0, 30};
    (axis == 0 ? onRoot.x : onRoot.y) = sv_worldSectors[0].dist;
    Box(30, onRoot, {-2, -2, -2}, {2, 2, 2});
    ASSERT_EQ(sv.svEntities[30].worldSector, &sv_worldSectors[0]);

    auto listed = [] {
        int list[16];
        vec3_t mins = {-250, -250, 1}, maxs = {250, 250, 250};
        int n = SV_EntitiesInBox(mins, maxs, list, 16);
        return std::vector<int>(list, list + n);
    };
    EXPECT_EQ(listed(), (std::vector<int>{30, 24, 23, 22, 21, 20}));
    SV_UnlinkEntity(&ents[22]);
    EXPECT_EQ(listed(), (std::vector<int>{30, 24, 23, 21, 20}));
    // Relinking 21 moves it ahead of 24 but not ahead of 30, although 30 is now the older link:
    // the root's own list comes before the leaf's.
    SV_LinkGameEntity(&ents[21]);
    EXPECT_EQ(listed(), (std::vector<int>{30, 21, 24, 23, 20}));
    SV_LinkGameEntity(&ents[22]);
    EXPECT_EQ(listed(), (std::vector<int>{30, 22, 21, 24, 23, 20}));

    // moved by the module without a relink: the query goes by the bounds it finds
    ents[23].r.absmin[0] = 1000;
    ents[23].r.absmax[0] = 1004;
    // bounds that compare false every way are not outside any box
    ents[24].r.absmin[2] = ents[24].r.absmax[2] = NAN;
    EXPECT_EQ(listed(), (std::vector<int>{30, 22, 21, 24, 20}));
    // Entity 24 was placed at height 60, far below this range, and is found only because no
    // comparison with NaN can reject it.
    vec3_t high0 = {-250, -250, 240}, high1 = {250, 250, 250};
    int list[4];
    ASSERT_EQ(SV_EntitiesInBox(high0, high1, list, 4), 1);
    EXPECT_EQ(list[0], 24);
}

TEST_F(World, TracesHitTheWorldFirstThenTheNearestEntity) {
    Load(RoomWithDoor());
    // wholly inside the floor: fraction 0 and no entity tried
    Box(20, {0, 0, -8}, {-4, -4, -4}, {4, 4, 4});
    // The entity encloses the start as well, so a result naming the world shows that the world's
    // hit was taken first.
    trace_result_t tr = Trace({0, 0, -8}, {10, 0, -8});
    EXPECT_EQ(tr.fraction, 0.0f);
    EXPECT_EQ(tr.entityNum, ENTITYNUM_WORLD);
    tr = Trace({-200, -200, 200}, {-190, -200, 200});
    EXPECT_EQ(tr.fraction, 1.0f);
    EXPECT_EQ(tr.entityNum, ENTITYNUM_NONE);

    // the farther entity is linked first: the nearer one still wins
    Box(21, {100, 0, 50}, {-8, -8, -8}, {8, 8, 8});
    Box(22, {50, 0, 50}, {-8, -8, -8}, {8, 8, 8});
    tr = Trace({0, 0, 50}, {200, 0, 50});
    EXPECT_EQ(tr.entityNum, 22);
    // The near face of 22 is at 50 - 8 = 42; the tolerance leaves room for a stop slightly off the
    // face.
    EXPECT_NEAR(tr.endpos[0], 42, 0.2);
}

TEST_F(World, PassEntityIgnoresItselfItsMissilesAndItsOwnersMissiles) {
    Load(RoomWithDoor());
    // along the x axis: 5 (the mover), then 6 owned by 5, 7 owned by 9 (5's owner), 9, 8
    Box(5, {0, 0, 50}, {-4, -4, -4}, {4, 4, 4}, 1, 9);
    Box(6, {40, 0, 50}, {-4, -4, -4}, {4, 4, 4}, 1, 5);
    Box(7, {80, 0, 50}, {-4, -4, -4}, {4, 4, 4}, 1, 9);
    Box(9, {120, 0, 50}, {-4, -4, -4}, {4, 4, 4});
    Box(8, {160, 0, 50}, {-4, -4, -4}, {4, 4, 4});
    // With 5 passed, the trace goes through 5, through 6 (owned by 5) and through 7 (which shares
    // owner 9 with 5). The owner itself is not exempt, so 9 stops it before 8 can.
    EXPECT_EQ(Trace({-20, 0, 50}, {200, 0, 50}, 5).entityNum, 9);
    EXPECT_EQ(Trace({-20, 0, 50}, {200, 0, 50}).entityNum, 5);
    EXPECT_EQ(Trace({-20, 0, 50}, {200, 0, 50}, 6).entityNum, 5) << "6 has no owner of its own";
}

TEST_F(World, CapsuleFlagPicksTheCapsuleClipModel) {
    Load(RoomWithDoor());
    shared_entity_t *e = Box(30, {0, 0, 100}, {-15, -15, -24}, {15, 15, 32}, 0x2000000);
    EXPECT_EQ(SV_EntityClipHandle(e), BOX_MODEL_HANDLE);
    // The flag is read when the handle is asked for, so no relink is needed. It stays set for the
    // brush model check below, which shows that the model is considered before the flag.
    e->r.svFlags |= SVF_CAPSULEBOX;
    EXPECT_EQ(SV_EntityClipHandle(e), CAPSULE_MODEL_HANDLE);
    SV_SetBrushModel(e, "*1");
    EXPECT_EQ(SV_EntityClipHandle(e), CM_InlineModel(1)) << "a brush model keeps its own model";
}

TEST_F(World, ContentsAddEveryEntityAtThePointButThePassEntity) {
    Load(RoomWithDoor());
    Box(31, {0, 0, 100}, {-8, -8, -8}, {8, 8, 8}, 0x20);
    vec3_t p = {0, 0, 100};
    // a box entity's clip model has the temporary box's body contents
    EXPECT_EQ(SV_ContentsAtPoint(p, ENTITYNUM_NONE), CONTENTS_BODY);
    EXPECT_EQ(SV_ContentsAtPoint(p, 31), 0) << "the world alone";
    vec3_t inFloor = {0, 0, -8};
    EXPECT_EQ(SV_ContentsAtPoint(inFloor, 31), 1);
    vec3_t mins = {-2, -2, 98}, maxs = {2, 2, 102};
    // The entity spans 92 to 108 in height and 8 units to each side, so this box lies inside it,
    // while the one at 50 misses it.
    EXPECT_EQ(SV_EntityTouchesBox(mins, maxs, &ents[31], 0), 1);
    vec3_t farMins = {50, 50, 98}, farMaxs = {52, 52, 102};
    EXPECT_EQ(SV_EntityTouchesBox(farMins, farMaxs, &ents[31], 0), 0);
}

// A corridor of 24 floor tiles along x, each leaf its own cluster; cluster c sees c-1..c+1.
MapData Corridor(int tiles = 24) {
    MapBuilder b;
    int s = b.AddShader("textures/base/floor", 0, 1);
    // Tile i covers x from -1200 + 100i to -1100 + 100i, so 24 tiles end at 1200.
    for (int i = 0; i < tiles; i++) b.AddBoxBrush({-1200.0f + 100 * i, -64, -16}, {-1100.0f + 100 * i, 64, 0}, s);
    b.SetMaxPerLeaf(1);
    b.SetClassifier([](const Vec3 &mins, const Vec3 &maxs, int *cluster, int *area) {
        // The leaf's centre picks the cluster: tile 0 has centre -1150, giving 50 / 100 = 0, and
        // tile 23 has centre 1150, giving 23. Leaves centred beyond the tiles are clamped to the
        // end clusters.
        float centre = 0.5f * (mins.x + maxs.x);
        int c = (int)((centre + 1200) / 100);
        *cluster = c < 0 ? 0 : c > 23 ? 23 : c;
        *area = 0;
    });
    std::vector<std::vector<int>> rows;
    // The end rows repeat their own cluster in place of the absent neighbour: row 0 is 0, 0, 1.
    for (int c = 0; c < 24; c++) rows.push_back({c > 0 ? c - 1 : c, c, c < 23 ? c + 1 : c});
    b.SetVisibility(mapwriter::MakeVisibility(24, rows));
    return b.Build();
}

TEST_F(World, EntitiesStoreSixteenClustersAndTheLastOne) {
    Load(Corridor());
    ASSERT_GE(CM_ClusterCount(), 20);
    // leaves are visited from the high end; the last one lies at the box's low end
    Box(50, {0, 0, 20}, {-1150, -8, -8}, {1150, 8, 8});
    const sv_entity_t *e = &sv.svEntities[50];
    EXPECT_EQ(e->numClusters, 16);
    int leafs[128], lastLeaf = 0;
    // Asks for the leaves with the entity's linked bounds, so the count and last leaf are those
    // the link worked from.
    int count = CM_LeavesInBox(ents[50].r.absmin, ents[50].r.absmax, leafs, 128, &lastLeaf);
    ASSERT_GT(count, 16);
    EXPECT_EQ(e->lastCluster, CM_LeafCluster(lastLeaf));
    // a box whose sixteenth cluster comes from its last leaf has no last cluster
    int few = 0;
    float right = -1150;
    // Widens the box 5 units at a time until it touches 16 leaves. The query bounds carry the
    // one-unit margin that linking adds by itself, so Box 52 gets the plain sizes.
    while (few < 16 && right < 1150) {
        right += 5;
        vec3_t mn = {-1151, -9, 11}, mx = {right + 1, 9, 29};
        few = CM_LeavesInBox(mn, mx, leafs, 128, &lastLeaf);
    }
    ASSERT_EQ(few, 16);
    Box(52, {0, 0, 20}, {-1150, -8, -8}, {right, 8, 8});
    EXPECT_EQ(sv.svEntities[52].numClusters, 16);
    EXPECT_EQ(sv.svEntities[52].lastCluster, 0);
    // This small box sits on the border of tiles 1 and 2 at x -1000, hence up to two clusters.
    Box(51, {-1000, 0, 20}, {-4, -4, -4}, {4, 4, 4});
    EXPECT_LE(sv.svEntities[51].numClusters, 2);
    EXPECT_EQ(sv.svEntities[51].lastCluster, 0);
    EXPECT_EQ(sv.svEntities[51].areanum, 0);
    EXPECT_EQ(sv.svEntities[51].areanum2, -1);
}

TEST_F(World, PointsSeeEachOtherThroughTheirClusterRows) {
    Load(Corridor());
    vec3_t a = {-1150, 0, 20}, same = {-1148, 0, 20}, far = {1150, 0, 20};
    int ca = CM_LeafCluster(CM_LeafAtPoint(a));
    // Walks along x until the cluster changes; the bound at 1200 ends the walk if it never does,
    // and the ASSERT_NE then fails.
    vec3_t next = {-1150, 0, 20};
    while (CM_LeafCluster(CM_LeafAtPoint(next)) == ca && next[0] < 1200) next[0] += 1;
    int cn = CM_LeafCluster(CM_LeafAtPoint(next));
    ASSERT_NE(ca, cn);
    EXPECT_EQ(SV_PointsInPVS(a, same), 1);
    EXPECT_EQ(SV_PointsInPVS(a, next), (cn == ca + 1 || cn == ca - 1) ? 1 : 0);
    EXPECT_EQ(SV_PointsInPVS(a, far), 0);
    // The whole corridor is one area, so leaving portals out changes nothing: the cluster rows
    // alone hide the far point.
    EXPECT_EQ(SV_PointsInPVSIgnoringPortals(a, far), 0);
}

TEST_F(World, SectorListCountsEachNode) {
    Load(RoomWithDoor());
    Box(60, {0, 0, 50}, {-4, -4, -4}, {4, 4, 4});
    CoreTest_PrintLog log;
    SV_SectorListCommand();
    EXPECT_TRUE(log.contains("sector 0: 1 entities\n"));
    EXPECT_TRUE(log.contains("sector 63: 0 entities\n"));
    int used = 0;
    // An unused node is all zero. A leaf has axis -1, and a node split on x has axis 0 but does
    // have children, so both tests are needed. The 31 nodes are 1 + 2 + 4 + 8 + 16.
    for (int i = 0; i < AREA_NODES; i++)
        if (sv_worldSectors[i].axis != 0 || sv_worldSectors[i].children[0] || i == 0) used++;
    EXPECT_EQ(used, 31);
}

}   // namespace
