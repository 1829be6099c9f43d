// Map loading: header, lumps, limits, checked indexes and the reuse of a loaded map.
#include <string.h>
#include <functional>

#include "cm_fixture.h"
#include "filesystem/filesystem.h"
#include "tests/support/temp_dir.h"

namespace {

// Overwrites a lump's two header words without checking them, since the cases need impossible
// values. The image must still hold its whole header.
void SetLump(std::vector<uint8_t> &bytes, int lump, int ofs, int len) {
    memcpy(&bytes[mapwriter::LumpHeaderOffset(lump)], &ofs, 4);
    memcpy(&bytes[mapwriter::LumpHeaderOffset(lump) + 4], &len, 4);
}

// Gives the offset the writer chose, so that a case can change a lump's length and leave its place
// alone.
int LumpOffset(const std::vector<uint8_t> &bytes, int lump) {
    int v;
    memcpy(&v, &bytes[mapwriter::LumpHeaderOffset(lump)], 4);
    return v;
}

// The six room walls are brushes 0 to 5 of the world; the two boxes added after BeginModel become
// brushes 6 and 7 of inline model 1.
MapData RoomWithPatchAndModel() {
    MapBuilder b = CmTest_RoomBuilder();
    b.AddPatch(3, 3, CmTest_ArchPoints(32), 0);
    b.BeginModel();
    b.AddBoxBrush({0, 0, 0}, {16, 16, 16}, 0);
    b.AddBoxBrush({32, 0, 0}, {48, 16, 16}, 0);
    return b.Build();
}

}   // namespace

TEST(CollisionLoad, BoxRoomLoadsAllRecords) {
    MapBuilder b = CmTest_RoomBuilder();
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}");
    CmTest_MustLoad(b.Build());
    EXPECT_EQ(cm.numBrushes, 6);
    // The world itself counts as inline model 0.
    EXPECT_EQ(CM_InlineModelCount(), 1);
    EXPECT_STREQ(CM_EntityText(), "{\n\"classname\" \"worldspawn\"\n}");
    EXPECT_EQ(cm.vised, 0);
    EXPECT_STREQ(cm.name, "maps/test.bsp");
    // The floor brush's bounds come from its first six sides.
    EXPECT_FLOAT_EQ(cm.brushes[0].bounds[0][0], -272);
    // The floor is the builder's first brush and its top lies at z 0.
    EXPECT_FLOAT_EQ(cm.brushes[0].bounds[1][2], 0);
    EXPECT_EQ(cm.brushes[0].contents, CONTENTS_SOLID);
    // Inline model bounds are widened by one unit.
    EXPECT_FLOAT_EQ(cm.cmodels[0].mins[0], -273);
    // The walls reach from -272 to 272 on the outside, so the widened bounds end at -273 and 273.
    EXPECT_FLOAT_EQ(cm.cmodels[0].maxs[2], 273);
}

TEST(CollisionLoad, InlineModelLeafListsItsOwnBrushesAndSurfaces) {
    CmTest_MustLoad(RoomWithPatchAndModel());
    ASSERT_EQ(CM_InlineModelCount(), 2);
    // An inline model carries one leaf of its own. Its firstLeafBrush is an index into
    // cm.leafbrushes, and the entries found there are the brush numbers.
    const clip_leaf_t &leaf = cm.cmodels[1].leaf;
    ASSERT_EQ(leaf.numLeafBrushes, 2);
    EXPECT_EQ(cm.leafbrushes[leaf.firstLeafBrush], 6);
    EXPECT_EQ(cm.leafbrushes[leaf.firstLeafBrush + 1], 7);
    EXPECT_EQ(leaf.numLeafSurfaces, 0);
    EXPECT_EQ(leaf.cluster, 0);
    // The world's brushes are listed by the leafs of its tree, so the leaf inside its model record
    // stays empty.
    EXPECT_EQ(cm.cmodels[0].leaf.numLeafBrushes, 0);
    // The patch got its collision form; no other surface has one.
    ASSERT_EQ(cm.numSurfaces, 1);
    ASSERT_NE(cm.surfaces[0], nullptr);
    EXPECT_GT(cm.surfaces[0]->pc->numFacets, 0);
}

TEST(CollisionLoad, PlaneTypesAndSignBits) {
    MapBuilder b = CmTest_RoomBuilder();
    // The planes are used by no brush; they are in the map only to be classified at load. A type
    // of 0 to 2 names the axis of a normal that points along it in the positive direction, and 3
    // stands for any other normal. Bit i of signbits is set when component i is negative.
    int down = b.AddPlane(0, 0, -1, 5);
    int y = b.AddPlane(0, 1, 0, 5);
    int slanted = b.AddPlane(-0.6f, 0.8f, 0, 5);
    CmTest_MustLoad(b.Build());
    // The normal (0, 0, -1) lies on an axis but points the negative way, so its type is 3; the
    // negative z sets bit 2, which is 4.
    EXPECT_EQ(cm.planes[down].type, 3);
    EXPECT_EQ(cm.planes[down].signbits, 4);
    EXPECT_EQ(cm.planes[y].type, 1);
    EXPECT_EQ(cm.planes[y].signbits, 0);
    EXPECT_EQ(cm.planes[slanted].type, 3);
    // Only x is negative in (-0.6, 0.8, 0), so only bit 0 is set.
    EXPECT_EQ(cm.planes[slanted].signbits, 1);
}

TEST(CollisionLoad, WrongVersionNamesFileAndBothVersions) {
    MapData map = CmTest_BoxRoom();
    map.version = 45;
    CoreTest_Result r = CmTest_LoadMap(map);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "CM_LoadMap: maps/test.bsp has wrong version number (45 should be 46)");
}

TEST(CollisionLoad, EmptyNameIsDropError) {
    CmTest_Init();
    int checksum;
    // The empty image is bad as well, but the message must be about the name: that check comes
    // before the header is looked at.
    CoreTest_Result r = CoreTest_Catch([&] { CM_LoadMapFromImage("", "", 0, 0, &checksum); });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "CM_LoadMap: NULL name");
}

// Each case edits a valid map's records; the load must end in a drop error that says what
// was wrong.
struct RecordCase {
    const char *label;
    // Runs on the records before they are written, so the writer still lays out a well-formed file
    // around the one bad value.
    std::function<void(MapData &)> edit;
    const char *message;   // expected start of the message
};

TEST(CollisionLoad, MalformedRecordsEndInDropErrors) {
    const RecordCase cases[] = {
        {"no leafs", [](MapData &m) { m.leafs.clear(); }, "Map with no leafs"},
        {"no shaders", [](MapData &m) { m.shaders.clear(); }, "Map with no shaders"},
        {"no planes",
         [](MapData &m) {
             // Everything that refers to planes goes with them, sides, brushes and the counts in
             // leafs and models, so that no dangling reference can be reported in place of the
             // missing planes.
             m.planes.clear();
             m.brushSides.clear();
             m.brushes.clear();
             m.leafBrushes.clear();
             for (auto &l : m.leafs) l.numLeafBrushes = 0;
             for (auto &mo : m.models) mo.numBrushes = 0;
         },
         "Map with no planes"},
        {"no models", [](MapData &m) { m.models.clear(); }, "Map with no models"},
        {"no nodes", [](MapData &m) { m.nodes.clear(); }, "Map has no nodes"},
        {"257 models", [](MapData &m) { m.models.resize(257, m.models[0]); }, "MAX_SUBMODELS exceeded"},
        {"side plane", [](MapData &m) { m.brushSides[3].plane = (int)m.planes.size(); },
         "CMod_LoadBrushSides: bad planeNum"},
        {"negative side plane", [](MapData &m) { m.brushSides[0].plane = -1; }, "CMod_LoadBrushSides: bad planeNum"},
        {"side shader", [](MapData &m) { m.brushSides[2].shader = 99; }, "CMod_LoadBrushSides: bad shaderNum: 99"},
        {"brush shader", [](MapData &m) { m.brushes[1].shader = -1; }, "CMod_LoadBrushes: bad shaderNum: -1"},
        {"brush sides past the lump", [](MapData &m) { m.brushes[5].firstSide = (int)m.brushSides.size() - 2; },
         "CM_LoadMap: bad brush side range"},
        {"brush side count", [](MapData &m) { m.brushes[0].numSides = 3; }, "CMod_LoadBrushes: brush 0 has 3 sides"},
        {"node plane", [](MapData &m) { m.nodes[0].plane = 100000; }, "CMod_LoadNodes: bad planeNum"},
        {"node leaf child", [](MapData &m) { m.nodes[0].children[1] = -1 - (int)m.leafs.size(); },
         "CMod_LoadNodes: bad child"},
        {"node loops back", [](MapData &m) { m.nodes.back().children[0] = 0; }, "CMod_LoadNodes: bad child"},
        {"node past the lump", [](MapData &m) { m.nodes[0].children[0] = (int)m.nodes.size(); },
         "CMod_LoadNodes: bad child"},
        {"leaf brush number", [](MapData &m) { m.leafBrushes[0] = 6; }, "CM_LoadMap: bad brush number 6"},
        {"leaf surface number",
         [](MapData &m) {
             // The list and the leaf's count grow together, which leaves the number itself as the
             // fault: the map has one surface, number 0.
             m.leafSurfaces.push_back(7);
             m.leafs[0].numLeafSurfaces++;
         },
         "CM_LoadMap: bad surface number 7"},
        {"leaf brush run", [](MapData &m) { m.leafs[0].numLeafBrushes = 1000; }, "CM_LoadMap: bad leaf brush range"},
        {"leaf surface run", [](MapData &m) { m.leafs[0].firstLeafSurface = -4; },
         "CM_LoadMap: bad leaf surface range"},
        {"leaf cluster", [](MapData &m) { m.leafs[0].cluster = -2; }, "CMod_LoadLeafs: bad cluster -2"},
        {"too many areas", [](MapData &m) { m.leafs[0].area = 256; }, "CMod_LoadLeafs: area 256 in leaf 0 exceeds 256"},
        {"model brushes", [](MapData &m) { m.models[0].numBrushes = 7; }, "CM_LoadMap: bad model brush range"},
        {"model surfaces",
         [](MapData &m) {
             // The run would cover surface 3 of a map that has only surface 0.
             m.models[0].firstSurface = 3;
             m.models[0].numSurfaces = 1;
         },
         "CM_LoadMap: bad model surface range"},
        {"33 x 33 patch",
         [](MapData &m) {
             // 33 x 33 is 1089 control points, above the 1023 that still load. The surface has no
             // vertices of its own either, so the message also shows that the size limit is
             // checked before the vertex range.
             mapwriter::Surface s{};
             s.type = mapwriter::kSurfacePatch;
             s.patchWidth = 33;
             s.patchHeight = 33;
             m.surfaces.push_back(s);
         },
         "ParseMesh: MAX_PATCH_VERTS"},
        {"patch vertices past the lump",
         [](MapData &m) {
             mapwriter::Surface s{};
             s.type = mapwriter::kSurfacePatch;
             s.patchWidth = 3;
             s.patchHeight = 3;
             // The map has 9 vertices, so the run starts at 5 and its 3 x 3 points would end at
             // 14.
             s.firstVert = (int)m.drawVerts.size() - 4;
             m.surfaces.push_back(s);
         },
         "CM_LoadMap: bad patch vertex range"},
        {"patch shader", [](MapData &m) { m.surfaces.back().shader = 5; }, "ParseMesh: bad shaderNum: 5"},
        {"even patch width",
         [](MapData &m) {
             m.surfaces.back().patchWidth = 4;
             // 4 x 3 needs 12 vertices; with that many present the range check passes and the even
             // width is what gets refused.
             m.drawVerts.resize(12);
         },
         "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
        {"patch width 2", [](MapData &m) { m.surfaces.back().patchWidth = 2; },
         "CM_GeneratePatchFacets: bad parameters: (2, 3,"},
        {"negative patch size",
         [](MapData &m) {
             // Both sizes are negative because -3 x -3 is 9, exactly the vertices the map has: a
             // check of the product alone would let the patch through.
             m.surfaces.back().patchWidth = -3;
             m.surfaces.back().patchHeight = -3;
         },
         "CM_GeneratePatchFacets: bad parameters: (-3, -3,"},
        {"visibility header cut", [](MapData &m) { m.visibility.assign(5, 0); },
         "CMod_LoadVisibility: lump of 5 bytes holds no header"},
        {"visibility rows past the lump",
         [](MapData &m) {
             // Four clusters take an 8 byte header and four rows of one byte, 12 in all; one byte
             // less leaves the 11 in the message.
             m.visibility = mapwriter::MakeVisibility(4, {});
             m.visibility.resize(m.visibility.size() - 1);
         },
         "CMod_LoadVisibility: 4 rows of 1 bytes do not fit a lump of 11 bytes"},
        {"visibility rows too short for the clusters",
         [](MapData &m) {
             m.visibility = mapwriter::MakeVisibility(4, {});
             int bytes = 0;
             // The second header word is the row length. At 0 the rows fit any lump, but they
             // cannot hold a bit for each of four clusters.
             memcpy(&m.visibility[4], &bytes, 4);
         },
         "CMod_LoadVisibility: 4 rows of 0 bytes"},
        {"leaf cluster beyond the visibility",
         [](MapData &m) {
             m.visibility = mapwriter::MakeVisibility(1, {{0}});
             // Clusters count from 0, so a leaf in cluster 3 means four clusters, while the lump
             // describes one.
             m.leafs[0].cluster = 3;
         },
         "CMod_LoadVisibility: leafs use 4 clusters, visibility has 1"},
    };
    // Each case gets a fresh map of six brushes and one 3 x 3 patch, so edits do not add up and
    // surfaces.back() is that patch.
    for (const RecordCase &c : cases) {
        MapBuilder b = CmTest_RoomBuilder();
        b.AddPatch(3, 3, CmTest_ArchPoints(32), 0);
        MapData map = b.Build();
        c.edit(map);
        CoreTest_Result r = CmTest_LoadMap(map);
        EXPECT_TRUE(r.raised) << c.label;
        EXPECT_EQ(r.code, ERROR_DROP) << c.label;
        // Only the start is compared, since a case may leave out the rest of a longer message.
        EXPECT_EQ(strncmp(r.message, c.message, strlen(c.message)), 0) << c.label << ": " << r.message;
    }
}

// Cases that edit the file bytes: header and lump bounds, lump sizes.
struct ByteCase {
    const char *label;
    // Runs on the finished file, for faults that the map writer would not produce from records.
    std::function<void(std::vector<uint8_t> &)> edit;
    const char *message;
};

TEST(CollisionLoad, MalformedFilesEndInDropErrors) {
    // The wrap case adds 0x7ffffff0 to itself, which is -32 in 32 bits and would pass a plain
    // comparison with the file size. The odd lengths are no multiple of their record size: 73
    // bytes, for example, are one more than a 72 byte shader record.
    const ByteCase cases[] = {
        {"shorter than header", [](std::vector<uint8_t> &b) { b.resize(100); },
         "CM_LoadMap: maps/test.bsp is shorter than its header (100 bytes)"},
        {"empty file", [](std::vector<uint8_t> &b) { b.clear(); }, "CM_LoadMap: maps/test.bsp is shorter"},
        {"lump past the end", [](std::vector<uint8_t> &b) { SetLump(b, 2, LumpOffset(b, 2), (int)b.size()); },
         "CM_LoadMap: maps/test.bsp has lump 2 outside the file"},
        {"negative offset", [](std::vector<uint8_t> &b) { SetLump(b, 4, -48, 48); },
         "CM_LoadMap: maps/test.bsp has lump 4"},
        {"negative length", [](std::vector<uint8_t> &b) { SetLump(b, 0, 0, -1); },
         "CM_LoadMap: maps/test.bsp has lump 0"},
        {"offset and length wrap", [](std::vector<uint8_t> &b) { SetLump(b, 16, 0x7ffffff0, 0x7ffffff0); },
         "CM_LoadMap: maps/test.bsp has lump 16"},
        {"shader lump of 73 bytes", [](std::vector<uint8_t> &b) { SetLump(b, 1, LumpOffset(b, 1), 73); },
         "CMod_LoadShaders: funny lump size"},
        {"leaf lump of 0 bytes", [](std::vector<uint8_t> &b) { SetLump(b, 4, 0, 0); }, "Map with no leafs"},
        {"leaf lump of 50 bytes", [](std::vector<uint8_t> &b) { SetLump(b, 4, LumpOffset(b, 4), 50); },
         "MOD_LoadBmodel: funny lump size"},
        {"model lump of 41 bytes", [](std::vector<uint8_t> &b) { SetLump(b, 7, LumpOffset(b, 7), 41); },
         "CMod_LoadSubmodels: funny lump size"},
        {"surface lump of 154 bytes", [](std::vector<uint8_t> &b) { SetLump(b, 13, LumpOffset(b, 13), 154); },
         "MOD_LoadBmodel: funny lump size"},
        {"vertex lump of 45 bytes", [](std::vector<uint8_t> &b) { SetLump(b, 10, LumpOffset(b, 10), 45); },
         "MOD_LoadBmodel: funny lump size"},
    };
    for (const ByteCase &c : cases) {
        MapBuilder b = CmTest_RoomBuilder();
        b.AddPatch(3, 3, CmTest_ArchPoints(32), 0);
        // Without this lump a lengthened one could run past the end of the file and be refused for
        // its bounds before its size is looked at.
        b.SetVisibility(mapwriter::MakeVisibility(64, {}));   // room behind the other lumps
        std::vector<uint8_t> bytes = mapwriter::WriteMap(b.Build());
        c.edit(bytes);
        CoreTest_Result r = CmTest_Load(bytes);
        EXPECT_TRUE(r.raised) << c.label;
        EXPECT_EQ(r.code, ERROR_DROP) << c.label;
        EXPECT_EQ(strncmp(r.message, c.message, strlen(c.message)), 0) << c.label << ": " << r.message;
    }
}

TEST(CollisionLoad, LimitsAtTheirEdgeStillLoad) {
    MapData map = CmTest_BoxRoom();
    // 256 is the highest count that loads; the table of malformed records has the refusal of 257.
    map.models.resize(256, map.models[0]);
    map.models[1].numBrushes = 0;   // copies of the world list all brushes; that is allowed
    CmTest_MustLoad(map);
    EXPECT_EQ(CM_InlineModelCount(), 256);

    // 33 x 31 = 1023 control points pass the vertex limit.
    MapBuilder b = CmTest_RoomBuilder();
    // Both sizes are odd, as a quadratic patch needs, and the columns alternate between heights 0
    // and 4, so the patch is not flat.
    std::vector<Vec3> pts;
    for (int row = 0; row < 31; row++)
        for (int col = 0; col < 33; col++) pts.push_back({col * 8.0f, row * 8.0f, (col % 2) * 4.0f});
    b.AddPatch(33, 31, pts, 0);
    CmTest_MustLoad(b.Build());
    ASSERT_NE(cm.surfaces[0], nullptr);

    // 255 areas fit the area masks.
    map = CmTest_BoxRoom();
    map.leafs[0].area = 255;
    CmTest_MustLoad(map);
    // The count is the highest area number plus one. A leaf in area 256 is refused.
    EXPECT_EQ(cm.numAreas, 256);
}

// When the file has no visibility lump, the loader makes a table of set bits, so each cluster sees
// all others. 33 clusters need only 33 bits, yet the table is 64 bytes long.
TEST(CollisionLoad, ThirtyThreeClustersWithoutVisibilitySeeEverything) {
    MapBuilder b;
    int s = b.AddShader("textures/base/wall", 0, CONTENTS_SOLID);
    // The boxes are 32 units wide with gaps of 32 between them, so the tree can part them; at one
    // brush to a leaf this gives the 33 or more leafs the test needs.
    for (int i = 0; i < 80; i++) b.AddBoxBrush({i * 64.0f, 0, 0}, {i * 64.0f + 32, 32, 32}, s);
    b.SetMaxPerLeaf(1);
    MapData map = b.Build();
    ASSERT_GE(map.leafs.size(), 33u);
    // The remainder uses each cluster from 0 to 32 at least once, and the highest one sets the
    // count of 33.
    for (size_t i = 0; i < map.leafs.size(); i++) map.leafs[i].cluster = (int)(i % 33);
    CmTest_MustLoad(map);
    EXPECT_EQ(cm.numClusters, 33);
    EXPECT_EQ(cm.clusterBytes, 64);
    EXPECT_EQ(cm.vised, 0);
    for (int i = 0; i < 64; i++) EXPECT_EQ(cm.visibility[i], 0xff);
    // The pointers are compared, not the bytes: cluster 20 gets the start of the table, not a row
    // of its own.
    EXPECT_EQ(CM_ClusterVisibility(20), cm.visibility);
}

TEST(CollisionLoad, VisibilityRowsComeFromTheLump) {
    MapData map = CmTest_BoxRoom();
    // Cluster 2 is the last one that three rows allow.
    map.leafs[0].cluster = 2;
    map.visibility = mapwriter::MakeVisibility(3, {{0}, {1, 2}, {2}});
    CmTest_MustLoad(map);
    EXPECT_EQ(cm.vised, 1);
    EXPECT_EQ(cm.numClusters, 3);
    EXPECT_EQ(cm.clusterBytes, 1);
    // Each visible cluster is one bit: row 1 lists clusters 1 and 2, which is 2 + 4 = 6, and row 2
    // lists only cluster 2, which is 4.
    EXPECT_EQ(CM_ClusterVisibility(1)[0], 0x06);
    EXPECT_EQ(CM_ClusterVisibility(2)[0], 0x04);
    EXPECT_EQ(CM_ClusterVisibility(-1)[0], 0x01);   // out of range: cluster 0's row
    EXPECT_EQ(CM_ClusterVisibility(3)[0], 0x01);
}

TEST(CollisionLoad, EntityTextIsTerminatedEvenWithoutZero) {
    MapData map = CmTest_BoxRoom();
    map.entities = "{ \"a\" \"b\" }";
    std::vector<uint8_t> bytes = mapwriter::WriteMap(map);
    ASSERT_FALSE(CmTest_Load(bytes).raised);
    // The count is that of the lump's 11 characters; the zero that ends the text is not part of
    // it.
    EXPECT_EQ(cm.numEntityChars, 11);
    EXPECT_STREQ(CM_EntityText(), "{ \"a\" \"b\" }");
}

TEST(CollisionLoad, ChecksumIsTheMd4OfTheWholeFile) {
    std::vector<uint8_t> bytes = mapwriter::WriteMap(CmTest_BoxRoom());
    int checksum = 0;
    ASSERT_FALSE(CmTest_Load(bytes, 0, &checksum).raised);
    // The sum is taken here over the same bytes, header included, so a loader that hashed only
    // some lumps would fail.
    EXPECT_EQ((uint32_t)checksum, Com_MD4Checksum(bytes.data(), (int)bytes.size()));
}

// Through the file system: a client load of the map the server loaded is not read again,
// a client-only load is.
class CollisionLoadFromFiles : public ::testing::Test {
protected:
    void SetUp() override {
        CmTest_Init();
        // No clip map of an earlier case: a client load of the same name would reuse it.
        CM_ResetMap();
        // The game directory and its default.cfg exist before the file system starts.
        dir_.write("basevz/default.cfg", "\n");
        Cvar_Get("fs_basepath", dir_.path().c_str(), CVAR_INIT);
        // Cvar_Get creates the variable but leaves an existing value alone, so from the second
        // test on the path must be forced, or it would still name the previous test's directory.
        Cvar_ForceSet("fs_basepath", dir_.path().c_str());
        Cvar_Get("fs_homepath", dir_.path().c_str(), CVAR_INIT);
        Cvar_ForceSet("fs_homepath", dir_.path().c_str());
        FS_StartFileSystem();
    }
    // The temporary directory makes an empty file and gives its path, then SaveFile fills in the
    // binary map. A second call replaces the first map. A failed assertion here leaves only this
    // helper, not the calling test.
    void WriteMap(const MapData &map) {
        std::vector<uint8_t> bytes = mapwriter::WriteMap(map);
        ASSERT_TRUE(mapwriter::SaveFile(dir_.write("basevz/maps/room.bsp", ""), bytes));
    }
    // Unlike CmTest_Load this does not forget a raised error.
    CoreTest_Result Load(int clientload, int *checksum) {
        return CoreTest_Catch([&] { CM_LoadMap("maps/room.bsp", clientload, checksum); });
    }
    TempDir dir_;
};

TEST_F(CollisionLoadFromFiles, ServerThenClientReadsOnce) {
    WriteMap(CmTest_BoxRoom());
    int serverSum = 0, clientSum = 0;
    ASSERT_FALSE(Load(0, &serverSum).raised);
    MapBuilder b = CmTest_RoomBuilder();
    b.AddBoxBrush({0, 0, 0}, {8, 8, 8}, 0);
    WriteMap(b.Build());   // changed on disk: a reuse would not see it
    ASSERT_FALSE(Load(1, &clientSum).raised);
    EXPECT_EQ(clientSum, serverSum);
    // The file on disk now has seven brushes; six prove that the server's map is still the one in
    // use.
    EXPECT_EQ(cm.numBrushes, 6);
}

TEST_F(CollisionLoadFromFiles, ClientOnlyLoadsReadEveryTime) {
    WriteMap(CmTest_BoxRoom());
    int first = 0, second = 0;
    ASSERT_FALSE(Load(1, &first).raised);
    // A client-only load leaves the name empty, so a later client load finds nothing to match and
    // must read the file.
    EXPECT_STREQ(cm.name, "");
    MapBuilder b = CmTest_RoomBuilder();
    b.AddBoxBrush({0, 0, 0}, {8, 8, 8}, 0);
    WriteMap(b.Build());
    ASSERT_FALSE(Load(1, &second).raised);
    EXPECT_NE(first, second);
    // The six walls and the box that was added between the two loads.
    EXPECT_EQ(cm.numBrushes, 7);
}

TEST_F(CollisionLoadFromFiles, MissingFileIsDropError) {
    int checksum;
    // The file is looked for before any image is parsed, so this message comes from CM_LoadMap
    // itself.
    CoreTest_Result r = CoreTest_Catch([&] { CM_LoadMap("maps/none.bsp", 0, &checksum); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "Couldn't load maps/none.bsp");
}

// A load that fails after the nodes were read must not leave a half-built map to trace
// through: the clip map is cleared, and the next load works as usual.
TEST(CollisionLoad, FailedLoadLeavesNoHalfBuiltMap) {
    // A good map is loaded first, so what the failed load leaves behind could come from either
    // map; both must be gone.
    CmTest_MustLoad(RoomWithPatchAndModel());
    MapBuilder b = CmTest_RoomBuilder();
    b.AddPatch(3, 3, CmTest_ArchPoints(32), 0);
    b.SetVisibility(mapwriter::MakeVisibility(64, {}));
    std::vector<uint8_t> bytes = mapwriter::WriteMap(b.Build());
    // The lump keeps its place but is shorter than the 8 byte visibility header.
    SetLump(bytes, 16, LumpOffset(bytes, 16), 5);   // read after the nodes
    CoreTest_Result r = CmTest_Load(bytes);
    ASSERT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "CMod_LoadVisibility: lump of 5 bytes holds no header");
    EXPECT_EQ(cm.numNodes, 0);
    EXPECT_EQ(cm.numSubModels, 0);
    EXPECT_EQ(cm.surfaces, nullptr);

    // The point lies 8 units below the floor's top, inside the floor brush: solid while a room is
    // loaded, 0 when there is none.
    vec3_t p = {0, 0, -8}, mins = {-8, -8, -8}, maxs = {8, 8, 8};
    EXPECT_EQ(CM_ContentsAtPoint(p, 0), 0);
    // The temporary box is only available with a map loaded, so it must raise an error instead of
    // using cleared data.
    r = CoreTest_Catch([&] { CM_MakeTempBoxModel(mins, maxs, 0); });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "CM_MakeTempBoxModel: no map loaded");
    // This error was caught directly and not by CmTest_Load, so it has to be forgotten by hand
    // before the next load.
    CmTest_ForgetErrors();

    CmTest_MustLoad(RoomWithPatchAndModel());
    // The same point and the same box as above now succeed, which shows that nothing of the failed
    // load lingers.
    EXPECT_EQ(CM_ContentsAtPoint(p, 0), CONTENTS_SOLID);
    EXPECT_EQ(CM_MakeTempBoxModel(mins, maxs, 0), BOX_MODEL_HANDLE);
}
