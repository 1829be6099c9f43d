// The world map loader on maps the map writer writes: every surface kind into its record,
// lightmaps, fogs, the tree, brush models, visibility, the entity keys and the light grid;
// and damaged files, each of which must end in a drop error that names the fault.
#include "scene_harness.h"

#include <functional>

namespace {

using mapwriter::MakeVert;
using mapwriter::MapData;
using mapwriter::Vec3;

// Fixture whose FullMap numbers its surfaces in the order they are added: the six faces of the
// room are 0 to 5, the patch is 6, the soup 7 and the flare 8. The tests index the loaded surfaces
// and the written ones by these numbers, so a surface added earlier in FullMap shifts those after
// it.
class WorldLoad : public SceneTest {
protected:
    // A room with a curved patch, a triangle soup and a flare, a fog brush and one cluster.
    MapData FullMap() {
        mapwriter::MapBuilder b = RoomMap({-256, -256, 0}, {256, 256, 256}, {"textures/wall"});
        int curve = b.AddShader("textures/curve", 0, 1);
        std::vector<mapwriter::DrawVert> cps;
        // The control points lie at x -64, 0 and 64 and z 0, 64 and 128, all with y 100. The
        // middle column is raised by 40, to z 104 in the middle row, so the patch bends along its
        // width. Along its height the points stay evenly spaced on straight lines, which lets the
        // loader drop the middle row.
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                cps.push_back(MakeVert({-64.0f + 64 * c, 100, 64.0f * r + (c == 1 ? 40.0f : 0)}, c * 0.5f, r * 0.5f));
        b.AddPatchVerts(3, 3, cps, curve);
        b.AddTriangleSoup({MakeVert({0, 0, 10}), MakeVert({10, 0, 10}), MakeVert({0, 10, 10})}, {0, 1, 2}, curve);
        b.AddFlare({0, 0, 200}, {1, 0.5f, 0.25f}, {0, 0, -1}, curve);
        fogBrush_ = b.AddBoxBrush({-100, -100, 0}, {100, 100, 50}, curve);
        // The 5 picks the brush side through which the fog is seen, here the top. The brush number
        // must be the one AddBoxBrush returned, because the fog's bounds come from that brush.
        b.AddFog("textures/fog", fogBrush_, 5);
        b.SetEntities("{\n\"classname\" \"worldspawn\"\n\"message\" \"a room\"\n}\n{\n\"classname\" \"light\"\n}\n");
        return b.Build();
    }
    int fogBrush_ = 0;
};

// Reads the loader's records back by surface number. The data pointer carries no type, so the kind
// is asserted before other fields are read: with the wrong kind, those fields would be another
// record's bytes.
TEST_F(WorldLoad, BuildsEverySurfaceKindTheTreeAndTheBrushModels) {
    MapData map = FullMap();
    WriteMap("maps/room.bsp", map);
    StartFake();
    ASSERT_FALSE(Load("maps/room.bsp").raised);
    EXPECT_TRUE(Printed("...loaded 6 faces, 1 meshes, 1 trisurfs, 1 flares\n"));
    EXPECT_TRUE(Printed("stitched 0 LoD cracks\n"));
    ASSERT_EQ(tr_world.numSurfaces, 9);

    const auto *face = (const srf_face_t *)tr_world.surfaces[0].data;
    ASSERT_EQ(face->surfaceKind, SK_PLANAR);
    EXPECT_EQ(face->numPoints, 4);
    // A convex face of n points splits into n - 2 triangles: 4 points give 2 triangles and 6
    // indexes.
    EXPECT_EQ(face->numIndices, 6);
    EXPECT_FLOAT_EQ(face->plane.normal[0], 1);   // the -x wall faces inward
    // The distance is the normal times a point on the wall: 1 * -256.
    EXPECT_FLOAT_EQ(face->plane.dist, -256);
    EXPECT_EQ(face->plane.type, 0);

    const auto *grid = (const srf_grid_t *)tr_world.surfaces[6].data;
    ASSERT_EQ(grid->surfaceKind, SK_PATCH);
    EXPECT_GE(grid->width, 3);    // the bulging column is kept
    EXPECT_EQ(grid->height, 2);   // the flat rows are removed
    // All control points have y 100, so a centre taken from them has y 100 too, however finely the
    // curve is divided.
    EXPECT_FLOAT_EQ(grid->lodOrigin[1], 100);

    const auto *soup = (const srf_trisoup_t *)tr_world.surfaces[7].data;
    ASSERT_EQ(soup->surfaceKind, SK_TRISOUP);
    EXPECT_EQ(soup->numIndexes, 3);
    EXPECT_FLOAT_EQ(soup->bounds[1][0], 10);

    const auto *flare = (const srf_flare_t *)tr_world.surfaces[8].data;
    ASSERT_EQ(flare->surfaceKind, SK_FLAREPOINT);
    EXPECT_FLOAT_EQ(flare->origin[2], 200);
    EXPECT_FLOAT_EQ(flare->color[1], 0.5f);

    // the fog brush's box and its visible top side
    ASSERT_EQ(tr_numWorldFogs, 2);
    // The map's only fog is entry 1 and the count is 2, since entry 0 does not stand for a fog of
    // the map.
    EXPECT_FLOAT_EQ(tr_worldFogs[1].bounds[0][0], -100);
    EXPECT_FLOAT_EQ(tr_worldFogs[1].bounds[1][2], 50);
    EXPECT_EQ(tr_worldFogs[1].hasSurface, 1);
    // The top side faces +z, so the surface plane is kept with its normal turned round.
    EXPECT_FLOAT_EQ(tr_worldFogs[1].surface[2], -1);

    // every leaf's parents lead to the root
    for (int i = 1; i < tr_world.numNodes; i++) {
        // Node 0 is the root and has no parent, so the walk starts at node 1. The limit of 1000
        // steps turns a loop in the parent links into a failed comparison instead of a test that
        // hangs.
        const world_node_t *n = &tr_world.nodes[i];
        int steps = 0;
        while (n->parent && steps < 1000) n = n->parent, steps++;
        EXPECT_EQ(n, &tr_world.nodes[0]);
    }

    int world = re->RegisterModel("*0");
    EXPECT_GT(world, 0);
    vec3_t mins, maxs;
    re->ModelBounds(world, mins, maxs);
    EXPECT_FLOAT_EQ(mins[0], -256);
    EXPECT_FLOAT_EQ(maxs[2], 256);
    // Handle 0 means that no such model exists, which is why the world model's handle above must
    // be greater than 0.
    EXPECT_EQ(re->RegisterModel("*1"), 0);   // the map has one model

    EXPECT_EQ(std::string(R_WorldBaseName()), "room");
}

TEST_F(WorldLoad, DamagedMapsEndInADropErrorThatNamesTheFault) {
    // One damaged file. Each row sets one of the two hooks and leaves the other null: damage edits
    // the map before it is written, bytes edits the finished file, which suits faults in the lump
    // table and a file cut short.
    struct Case {
        const char *what;
        std::function<void(MapData &)> damage;
        std::function<void(std::vector<uint8_t> &)> bytes;
        // Only a part of the message, so a row need not spell out the rest of the text.
        const char *expected;
    };
    // Overwrites four bytes at a byte offset. In a lump's header entry the offset comes first and
    // the length 4 bytes later, hence the + 4 in the rows that damage a length.
    auto setInt = [](std::vector<uint8_t> &b, int at, int32_t v) { memcpy(&b[at], &v, 4); };
    // Most rows sit just past a limit, so that a check that is off by one shows. A face with 4
    // points allows indexes 0 to 3 and gets 4; a box brush has sides 0 to 5 and the fog asks for
    // 6. Patch height 65 still passes the size check, unlike width 67, and so reaches the vertex
    // check with 3 * 65 = 195 points wanted. A negative child names leaf -1 - child, so -1000
    // means leaf 999. In a fog record, byte 64 starts the brush number and byte 68 the visible
    // side.
    const Case cases[] = {
        {"version", [](MapData &m) { m.version = 45; }, nullptr, "has wrong version number (45 should be 46)"},
        {"lump past the end", nullptr, [&](auto &b) { setInt(b, mapwriter::LumpHeaderOffset(13), 1 << 30); },
         "lies outside the file"},
        {"negative lump length", nullptr, [&](auto &b) { setInt(b, mapwriter::LumpHeaderOffset(2) + 4, -16); },
         "lies outside the file"},
        {"shader lump of 100 bytes", nullptr, [&](auto &b) { setInt(b, mapwriter::LumpHeaderOffset(1) + 4, 100); },
         "LoadMap: funny lump size in maps/t.bsp"},
        {"shader number", [](MapData &m) { m.surfaces[0].shader = 99; }, nullptr, "ShaderForShaderNum: bad num 99"},
        {"face vertices", [](MapData &m) { m.surfaces[0].firstVert = 1000; }, nullptr, "has bad vertices"},
        {"face index count", [](MapData &m) { m.surfaces[0].numIndexes = -3; }, nullptr, "has bad indexes"},
        {"face index", [](MapData &m) { m.drawIndexes[m.surfaces[0].firstIndex] = 4; }, nullptr,
         "Bad index in face surface"},
        {"soup index equal to its vertex count", [](MapData &m) { m.drawIndexes[m.surfaces[7].firstIndex + 2] = 3; },
         nullptr, "Bad index in triangle surface"},
        {"surface type", [](MapData &m) { m.surfaces[1].type = 7; }, nullptr, "Bad surfaceType"},
        {"fog number", [](MapData &m) { m.surfaces[2].fog = 5; }, nullptr, "bad fog number 5"},
        {"even patch width", [](MapData &m) { m.surfaces[6].patchWidth = 2; }, nullptr, "bad size (2 x 3)"},
        {"patch wider than the work grid", [](MapData &m) { m.surfaces[6].patchWidth = 67; }, nullptr,
         "bad size (67 x 3)"},
        {"patch vertices", [](MapData &m) { m.surfaces[6].patchHeight = 65; }, nullptr, "has bad vertices"},
        {"leaf surface number", [](MapData &m) { m.leafSurfaces[0] = 999; }, nullptr, "names surface 999"},
        {"node plane", [](MapData &m) { m.nodes[0].plane = 12345; }, nullptr, "node 0 has bad plane 12345"},
        {"node child", [](MapData &m) { m.nodes[0].children[1] = 500; }, nullptr, "node 0 has bad child 500"},
        {"leaf child", [](MapData &m) { m.nodes[0].children[1] = -1000; }, nullptr, "node 0 has bad child -1000"},
        {"node cycle", [](MapData &m) { m.nodes[0].children[0] = 0; }, nullptr, "is not a tree"},
        {"leaf area past the area mask", [](MapData &m) { m.leafs[0].area = 256; }, nullptr, "bad area 256"},
        {"leaf cluster", [](MapData &m) { m.leafs[0].cluster = -7; }, nullptr, "bad cluster -7"},
        {"leaf surfaces", [](MapData &m) { m.leafs[0].numLeafSurfaces = 1000; }, nullptr, "has bad surfaces"},
        {"model surfaces", [](MapData &m) { m.models[0].firstSurface = 50; }, nullptr, "model 0 of maps/t.bsp"},
        {"visibility rows past the lump",
         [](MapData &m) {
             m.visibility = mapwriter::MakeVisibility(1, {{0}});
             // The lump still holds the row of one cluster, so nine rows would run past its end.
             int32_t clusters = 9;
             memcpy(m.visibility.data(), &clusters, 4);
         },
         nullptr, "visibility of maps/t.bsp has bad sizes"},
        {"visibility rows too short",
         [](MapData &m) {
             m.visibility = mapwriter::MakeVisibility(16, {{0}});
             // A row has one bit for each cluster: 16 clusters need 2 bytes, and the header now
             // claims 1.
             int32_t bytes = 1;
             memcpy(m.visibility.data() + 4, &bytes, 4);
         },
         nullptr, "has bad sizes"},
        {"fog brush", [](MapData &m) { m.fogs[64] = 99; }, nullptr, "fog brushNumber out of range"},
        {"fog brush sides", [](MapData &m) { m.brushes.back().firstSide = (int)m.brushSides.size() - 3; }, nullptr,
         "fog brush sideNumber out of range"},
        {"fog visible side", [](MapData &m) { m.fogs[68] = 6; }, nullptr, "fog visibleSide out of range"},
        {"more fogs than the key holds",
         [](MapData &m) {
             // A fog record is 72 bytes. It is copied out first because inserting into m.fogs may
             // move its storage and invalidate iterators into it. The 31 copies and the original
             // make 32 fogs, one too many.
             std::vector<uint8_t> one(m.fogs.begin(), m.fogs.begin() + 72);
             for (int i = 0; i < 31; i++) m.fogs.insert(m.fogs.end(), one.begin(), one.end());
         },
         nullptr, "has 32 fogs (at most 31)"},
        {"header cut short", nullptr, [](auto &b) { b.resize(40); }, "is too short for its header"},
    };
    StartFake();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so no damage carries over into the next one.
        MapData map = FullMap();
        if (c.damage) c.damage(map);
        std::vector<uint8_t> bytes = mapwriter::WriteMap(map);
        if (c.bytes) c.bytes(bytes);
        WriteGameFile("maps/t.bsp", bytes);
        // A load while this flag is set is refused as redundant, and that error would hide the one
        // under test.
        tr_worldLoaded = 0;
        CoreTest_Result r = Load("maps/t.bsp");
        ASSERT_TRUE(r.raised);
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_NE(std::string(r.message).find(c.expected), std::string::npos) << r.message;
        // A load that fails partway must not leave a half-built world as the current one.
        EXPECT_EQ(tr_currentWorld, nullptr);
    }
    // and the sound map still loads after all of them
    EXPECT_EQ(LoadError(FullMap()), "");
}

TEST_F(WorldLoad, OneLightmapMakesTwoImagesAndLightBytesAreShifted) {
    mapwriter::MapBuilder b = RoomMap({-64, -64, 0}, {64, 64, 64}, {"textures/wall"});
    std::vector<uint8_t> lightmaps;
    mapwriter::AppendLightmap(lightmaps, 40, 80, 120);
    b.SetLightmaps(lightmaps);
    WriteMap("maps/lit.bsp", b.Build());
    StartFake();
    ASSERT_FALSE(Load("maps/lit.bsp").raised);
    ASSERT_EQ(tr_numWorldLightmaps, 2);
    EXPECT_EQ(std::string(tr_worldLightmaps[0]->name), "*lightmap0");
    EXPECT_EQ(std::string(tr_worldLightmaps[1]->name), "*lightmap1");
    EXPECT_EQ(tr_worldLightmaps[0]->width, 128);

    // shifted by r_mapOverBrightBits less the overbright bits, scaled down when past 255
    int shift = r_mapOverBrightBits->integer - tr_images.overbrightBits;
    // The fourth byte is alpha and must come through unchanged, whatever the shift does to the
    // colours.
    const byte in[4] = {40, 80, 120, 7};
    byte out[4];
    R_ShiftMapLightBytes(in, out);
    // The third byte is the largest, so it decides the scaling. With a shift of 2 the values are
    // 160, 320 and 480, and 255 / 480 brings them to 85, 170 and 255, which keeps the hue. With a
    // shift of 1 they are 80, 160 and 240 and stay as they are.
    int r = 40 << shift, g = 80 << shift, bl = 120 << shift, max = bl;
    if (max > 255) r = r * 255 / max, g = g * 255 / max, bl = bl * 255 / max;
    EXPECT_EQ(out[0], r);
    EXPECT_EQ(out[1], g);
    EXPECT_EQ(out[2], bl);
    EXPECT_EQ(out[3], 7);
}

// Grid points lie on multiples of the cell size, both ends included. The default cell of 64 x 64 x
// 128 gives 512 / 64 + 1 = 9 points along x and y and 256 / 128 + 1 = 3 along z; cells of 128 x
// 128 x 256 give 5, 5 and 2.
TEST_F(WorldLoad, LightGridIsSizedByTheWorldAndGridsizeAndRefusedWhenItsSizeDiffers) {
    StartFake();
    struct Case {
        const char *entities;
        int cells;   // written
        int expected[3];
        bool mismatch;
    };
    // world bounds -256..256 x -256..256 x 0..256
    const Case cases[] = {
        {"{\n}\n", 9 * 9 * 3, {9, 9, 3}, false},
        {"{\n\"gridsize\" \"128 128 256\"\n}\n", 5 * 5 * 2, {5, 5, 2}, false},
        {"{\n}\n{\n\"gridsize\" \"128 128 256\"\n}\n", 9 * 9 * 3, {9, 9, 3}, false},   // later blocks are not read
        {"{\n\"gridsize\" \"0 0 0\"\n}\n", 9 * 9 * 3, {9, 9, 3}, false},               // refused, the default stays
        {"{\n}\n", 10, {0, 0, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entities);
        mapwriter::MapBuilder b = RoomMap({-256, -256, 0}, {256, 256, 256}, {"textures/wall"});
        std::vector<uint8_t> grid;
        for (int i = 0; i < c.cells; i++) mapwriter::AppendLightGridCell(grid, 10, 20, 30, 40, 50, 60, 0, 0);
        b.SetLightGrid(grid);
        b.SetEntities(c.entities);
        // Cleared so that Printed speaks of this row's load alone.
        rt_prints.clear();
        // A grid of the wrong size costs the map its light grid, not the load: 10 cells where 243
        // are needed gives a warning and a null lightGridData.
        EXPECT_EQ(LoadError(b.Build()), "");
        EXPECT_EQ(Printed("WARNING: light grid mismatch\n"), c.mismatch);
        for (int k = 0; k < 3; k++) EXPECT_EQ(tr_world.lightGridBounds[k], c.expected[k]);
        EXPECT_EQ(tr_world.lightGridData == nullptr, c.mismatch);
    }
}

TEST_F(WorldLoad, EntityTokensWalkTheTextAndStartAgainAfterTheLast) {
    mapwriter::MapBuilder b = RoomMap({-64, -64, 0}, {64, 64, 64}, {"textures/wall"});
    b.SetEntities("{ \"classname\" \"worldspawn\" }");
    WriteMap("maps/e.bsp", b.Build());
    StartFake();
    ASSERT_FALSE(Load("maps/e.bsp").raised);
    char token[64];
    std::vector<std::string> seen;
    // Four tokens and a fifth call, which returns 0 with an empty token and moves the reader back
    // to the start of the text.
    for (int i = 0; i < 5; i++) {
        int more = re->GetEntityToken(token, sizeof(token));
        seen.push_back(std::string(more ? "" : "end:") + token);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"{", "classname", "worldspawn", "}", "end:"}));
    ASSERT_EQ(re->GetEntityToken(token, sizeof(token)), 1);
    EXPECT_STREQ(token, "{");
    // a small buffer gets the start of the token
    ASSERT_EQ(re->GetEntityToken(token, 4), 1);
    EXPECT_STREQ(token, "cla");
}

TEST_F(WorldLoad, RemapKeysNeedASemicolonAndANoDrawPatchIsSkipped) {
    mapwriter::MapBuilder b = RoomMap({-64, -64, 0}, {64, 64, 64}, {"textures/wall"});
    // The flag 0x80 is what makes the loader skip the surface; the shader's name plays no part in
    // the load result checked here.
    int nodraw = b.AddShader("textures/nodraw", 0x80, 1);
    std::vector<mapwriter::DrawVert> cps;
    for (int i = 0; i < 9; i++) cps.push_back(MakeVert({(float)(i % 3) * 8, (float)(i / 3) * 8, 5}));
    b.AddPatchVerts(3, 3, cps, nodraw);
    b.SetEntities("{\n\"remapshader\" \"textures/a\"\n}\n");
    WriteMap("maps/r.bsp", b.Build());
    StartFake();
    ASSERT_FALSE(Load("maps/r.bsp").raised);
    EXPECT_TRUE(Printed("WARNING: no semi colon in shaderremap 'textures/a'\n"));
    EXPECT_TRUE(Printed("...loaded 6 faces, 0 meshes, 0 trisurfs, 0 flares\n"));
    // The skipped patch keeps its number and points at a shared record, so the numbering used by
    // leafs and models is not disturbed.
    EXPECT_EQ(tr_world.surfaces[6].data, &tr_skipSurface);
}

TEST_F(WorldLoad, VisibilityFromTheLumpOrHandedInAndASecondLoadIsRefused) {
    mapwriter::MapBuilder b = RoomMap({-64, -64, 0}, {64, 64, 64}, {"textures/wall"});
    b.SetVisibility(mapwriter::MakeVisibility(1, {{0}}));
    WriteMap("maps/v.bsp", b.Build());
    mapwriter::MapBuilder novis = RoomMap({-64, -64, 0}, {64, 64, 64}, {"textures/wall"});
    WriteMap("maps/n.bsp", novis.Build());
    StartFake();

    // Static because the renderer keeps the pointer itself, as the comparison with tr_world.vis
    // shows.
    static const byte handed[8] = {0x5A};
    re->SetWorldVisibility(handed);
    ASSERT_FALSE(Load("maps/v.bsp").raised);
    EXPECT_EQ(tr_world.vis, handed);
    // The cluster count still comes from the map's lump; only the rows are replaced.
    EXPECT_EQ(tr_world.numClusters, 1);

    CoreTest_Result again = Load("maps/v.bsp");
    ASSERT_TRUE(again.raised);
    EXPECT_STREQ(again.message, "ERROR: attempted to redundantly load world map\n");

    // the handed rows served one load: the next map's own rows are used
    tr_worldLoaded = 0;
    ASSERT_FALSE(Load("maps/v.bsp").raised);
    EXPECT_NE(tr_world.vis, handed);
    // Bit 0 of the first row is set: cluster 0 sees itself, as MakeVisibility was told.
    EXPECT_EQ(tr_world.vis[0], 1);

    // no visibility: every cluster is visible through the all-ones row
    tr_worldLoaded = 0;
    ASSERT_FALSE(Load("maps/n.bsp").raised);
    EXPECT_EQ(tr_world.vis, nullptr);
    EXPECT_EQ(R_ClusterVisRow(0)[0], 0xFF);
    EXPECT_EQ(R_ClusterVisRow(5000), tr_world.novis);
}

TEST_F(WorldLoad, FacesOverSixtyFourPointsKeepOnlyTrianglesOfTheKeptPoints) {
    mapwriter::MapBuilder b;
    int shader = b.AddShader("textures/wall", 0, 1);
    std::vector<mapwriter::DrawVert> ring;
    // Seventy points on a circle of radius 100. The negated sine makes them run clockwise seen
    // from +z.
    for (int i = 0; i < 70; i++)
        ring.push_back(MakeVert({cosf(i * 6.2831853f / 70) * 100, -sinf(i * 6.2831853f / 70) * 100, 0}));
    b.AddFace(ring, {0, 0, 1}, shader);
    WriteMap("maps/big.bsp", b.Build());
    StartFake();
    ASSERT_FALSE(Load("maps/big.bsp").raised);
    EXPECT_TRUE(Printed("WARNING: MAX_FACE_POINTS exceeded: 70\n"));
    const auto *face = (const srf_face_t *)tr_world.surfaces[0].data;
    EXPECT_EQ(face->numPoints, 64);
    EXPECT_EQ(face->numIndices, 62 * 3);   // the fan's triangles up to point 63
    // The indexes sit in the same block as the face, ofsIndices bytes from its start.
    const int *idx = (const int *)((const byte *)face + face->ofsIndices);
    for (int i = 0; i < face->numIndices; i++) EXPECT_LT(idx[i], 64);
    EXPECT_EQ(tr_world.surfaces[0].shader, tr_defaultShader);
}

}   // namespace
