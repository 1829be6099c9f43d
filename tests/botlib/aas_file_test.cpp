// The area-awareness file: both versions load, bad files are refused with their codes and
// never read outside a lump, and what the library writes reads back.
#include <string.h>
#include <sys/stat.h>
#include <functional>

#include "botlib/aas/aas_local.h"
#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Copies the header out of the file image and hands it back with a plain directory. The version
// field lies in the first 8 bytes, which are never scrambled, so it can be tested before the other
// 116 bytes are decoded. The image must hold at least a whole header.
aas_header_t HeaderOf(const std::vector<uint8_t> &file) {
    aas_header_t h;
    memcpy(&h, file.data(), sizeof(h));
    if (h.version == AASVERSION) AAS_ScrambleHeaderBytes((unsigned char *)&h + 8, 116);
    return h;
}

// Undoes HeaderOf: the scramble is an XOR, so the same call encodes and decodes. The header is
// taken by value, which leaves the caller's copy plain for further edits.
void PutHeader(std::vector<uint8_t> &file, aas_header_t h) {
    if (h.version == AASVERSION) AAS_ScrambleHeaderBytes((unsigned char *)&h + 8, 116);
    memcpy(file.data(), &h, sizeof(h));
}

// Points straight into the file image, so a write through the result spoils the file in place. T
// must be the lump's record type, because the index is scaled by its size: index 1 of an int lump
// is 4 bytes past the lump's start. The index is not checked, and the pointer dies when the vector
// grows.
template <class T>
T *Record(std::vector<uint8_t> &file, int lump, int index) {
    aas_header_t h = HeaderOf(file);
    return (T *)(file.data() + h.lumps[lump].fileofs + index * (int)sizeof(T));
}

class AasFile : public ::testing::Test {
protected:
    void SetUp() override {
        BotTest_Start(dir.path());
        aasgen::World w = BotTest_Room();
        // A pillar in the middle of the room, given in world space and converted to the space of
        // player origins. The point (150, 150, 50) that the tests look up stays clear of it.
        w.solids.push_back(aasgen::OriginSpaceOfSolid(aasgen::Box{{-50, -50, -24}, {50, 50, 300}}));
        world = w;
        good = aasgen::Build(w).file;
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
    }
    // The library's variables (sv_mapChecksum, forcewrite) live until its shutdown.
    void TearDown() override { botlib->BotLibShutdown(); }
    // Each call overwrites the same map file and clears the recorded prints first, so a later
    // check for a message sees only what this load printed. Returns the library's code, 0 for
    // success.
    int Load(const std::vector<uint8_t> &file) {
        BotTest_WriteFile("maps/t.aas", file);
        BotTest_ClearPrints();
        return botlib->BotLoadMap("t");
    }
    TempDir dir;
    // The description that good was built from; tests copy it and change the version or checksum
    // before building again.
    aasgen::World world;
    std::vector<uint8_t> good;
};

TEST_F(AasFile, BothVersionsLoad) {
    EXPECT_EQ(Load(good), 0);
    EXPECT_TRUE(BotTest_Printed("loaded maps/t.aas\n", PRT_MESSAGE));
    EXPECT_EQ(AAS_WorldLoaded(), 1);
    aasgen::World v4 = world;
    v4.version = 4;
    EXPECT_EQ(Load(aasgen::Build(v4).file), 0);
    EXPECT_GT(aasworld.numareas, 4);
}

TEST_F(AasFile, HeaderErrorsGiveTheirCodes) {
    std::vector<uint8_t> ident = good;
    // The ident comes before the scrambled bytes, so it can be changed without decoding the
    // header.
    ident[0] = 'X';
    EXPECT_EQ(Load(ident), BLERR_WRONGAASFILEID);
    EXPECT_TRUE(BotTest_Printed("maps/t.aas is not an AAS file\n", PRT_FATAL));
    std::vector<uint8_t> version = good;
    aas_header_t h = HeaderOf(version);
    h.version = 3;
    memcpy(version.data(), &h, sizeof(h));
    EXPECT_EQ(Load(version), BLERR_WRONGAASFILEVERSION);
    EXPECT_TRUE(BotTest_Printed("aas file maps/t.aas is version 3, not 5\n", PRT_FATAL));
    // 40 bytes keep a correct ident and version but cut the 124-byte header short, which counts as
    // a wrong ident.
    EXPECT_EQ(Load(std::vector<uint8_t>(good.begin(), good.begin() + 40)), BLERR_WRONGAASFILEID);
    EXPECT_EQ(botlib->BotLoadMap("missing"), BLERR_CANNOTOPENAASFILE);
    EXPECT_TRUE(BotTest_Printed("can't open maps/missing.aas\n", PRT_FATAL));
    EXPECT_EQ(botlib->BotLoadMap("../escape"), BLERR_CANNOTOPENAASFILE);
}

TEST_F(AasFile, ChecksumMustMatchTheMap) {
    aasgen::World w = world;
    w.checksum = 1234;
    std::vector<uint8_t> file = aasgen::Build(w).file;
    EXPECT_EQ(Load(file), BLERR_WRONGAASFILEVERSION);
    EXPECT_TRUE(BotTest_Printed("aas file maps/t.aas is out of date\n", PRT_FATAL));
    // The bytes of the file stay the same; only the expected checksum changes, so the refusal
    // above came from the checksum alone.
    botlib->BotLib_SetVariable("sv_mapChecksum", "1234");
    EXPECT_EQ(Load(file), 0);
}

TEST_F(AasFile, LumpsOutOfDirectoryOrderWarnAndLoad) {
    // Swap the places of the vertex and plane lumps in the file, fixing the directory.
    aas_header_t h = HeaderOf(good);
    aas_lump_t v = h.lumps[AASLUMP_VERTEXES], p = h.lumps[AASLUMP_PLANES];
    // Relies on the vertexes lying directly before the planes. With vertexes at 1000 (120 bytes)
    // and planes of 400 bytes, the planes go to 1000, the vertexes to 1400, and the rest still
    // starts at 1520, so no other directory entry changes.
    std::vector<uint8_t> file(good.begin(), good.begin() + v.fileofs);
    file.insert(file.end(), good.begin() + p.fileofs, good.begin() + p.fileofs + p.filelen);
    file.insert(file.end(), good.begin() + v.fileofs, good.begin() + v.fileofs + v.filelen);
    file.insert(file.end(), good.begin() + p.fileofs + p.filelen, good.end());
    h.lumps[AASLUMP_PLANES].fileofs = v.fileofs;
    h.lumps[AASLUMP_VERTEXES].fileofs = v.fileofs + p.filelen;
    PutHeader(file, h);
    EXPECT_EQ(Load(file), 0);
    int warnings = 0;
    for (auto &pr : botTestPrints) warnings += pr.text == "AAS file not sequentially read\n";
    // Lumps are read in directory order, and three starts miss the previous end. In the example
    // above: vertexes at 1400 instead of 1000, planes at 1000 instead of 1520, and the lump after
    // them at 1520 instead of 1400.
    EXPECT_EQ(warnings, 3);
    vec3_t p1 = {150, 150, 50};
    EXPECT_NE(botlib->AAS_PointAreaNum(p1), 0);
}

// The version-5 scramble written out by hand: byte j after the version is XORed with
// (j * 119) & 0xFF.
void ScrambleByHand(uint8_t *file) {
    // For j = 0 the key is 0, so byte 8 is stored as it is; for j = 3 it is 357 & 0xFF = 101. A
    // second call restores the plain bytes.
    for (int j = 0; j < 116; j++) file[8 + j] ^= (uint8_t)((j * 119) & 0xFF);
}

TEST_F(AasFile, VersionFiveHeadersUseTheByteTimes119Scramble) {
    // A file of the generator: unscrambled by hand, its directory runs back to back from
    // the header to the file's end, and the checksum is the world's.
    std::vector<uint8_t> file = aasgen::Build(world).file;
    aas_header_t h;
    memcpy(&h, file.data(), sizeof(h));
    ASSERT_EQ(h.version, AASVERSION);
    // Decoded without AAS_ScrambleHeaderBytes, so a mistake in that function cannot hide itself
    // here.
    ScrambleByHand((uint8_t *)&h);
    EXPECT_EQ(h.bspchecksum, world.checksum);
    int at = 124;
    for (int i = 0; i < AAS_LUMPS; i++) {
        EXPECT_EQ(h.lumps[i].fileofs, at) << "lump " << i;
        EXPECT_GE(h.lumps[i].filelen, 0) << "lump " << i;
        at += h.lumps[i].filelen;
    }
    EXPECT_EQ(at, (int)file.size());

    // A header built by hand (a checksum, lumps packed from offset 124), scrambled by hand,
    // reads in order without a warning.
    aas_header_t plain = HeaderOf(good);
    std::vector<uint8_t> hand = good;
    aas_header_t built;
    memset(&built, 0, sizeof(built));
    built.ident = AASID;
    built.version = AASVERSION;
    built.bspchecksum = plain.bspchecksum;
    at = 124;
    // The lengths are those of the good file, so only the header has to be replaced; the lump data
    // already lies where these offsets point.
    for (int i = 0; i < AAS_LUMPS; i++) {
        built.lumps[i].fileofs = at;
        built.lumps[i].filelen = plain.lumps[i].filelen;
        at += plain.lumps[i].filelen;
    }
    ASSERT_EQ(at, (int)hand.size());
    memcpy(hand.data(), &built, sizeof(built));
    ScrambleByHand(hand.data());
    // The stored bytes of offset 124 in the first directory slot (j = 4..7).
    EXPECT_EQ(hand[12], (uint8_t)(124 ^ ((4 * 119) & 0xFF)));
    // The second byte of the offset 124 is 0, so the stored byte is the key itself: 595 & 0xFF =
    // 83. The byte before it is 124 ^ 220 = 160.
    EXPECT_EQ(hand[13], (uint8_t)((5 * 119) & 0xFF));
    EXPECT_EQ(Load(hand), 0);
    EXPECT_FALSE(BotTest_Printed("AAS file not sequentially read\n"));
    vec3_t p = {150, 150, 50};
    EXPECT_NE(botlib->AAS_PointAreaNum(p), 0);

    // Version 4 stays plain: the same directory unscrambled is read as it stands.
    std::vector<uint8_t> v4 = good;
    // Only the version differs from the header scrambled above. Decoding it anyway would turn the
    // offsets into nonsense.
    built.version = 4;
    memcpy(v4.data(), &built, sizeof(built));
    EXPECT_EQ(Load(v4), 0);
    EXPECT_FALSE(BotTest_Printed("AAS file not sequentially read\n"));
}

TEST_F(AasFile, EmptyLumpsAreNotComparedWithTheReadPosition) {
    aas_header_t h = HeaderOf(good);
    int empty = 0;
    for (int i = 0; i < AAS_LUMPS; i++) empty += h.lumps[i].filelen == 0;
    ASSERT_GE(empty, 2);   // the room has no clusters: portals and clusters are empty
    // The box lump emptied too, so that an empty lump lies before non-empty ones.
    std::vector<uint8_t> file(good.begin(), good.begin() + 124);
    file.insert(file.end(), good.begin() + h.lumps[1].fileofs, good.end());
    // The lumps are packed, so this is the length of the box lump that was cut out. Every later
    // lump moves down by it.
    int shift = h.lumps[1].fileofs - 124;
    for (int i = 1; i < AAS_LUMPS; i++) h.lumps[i].fileofs -= shift;
    h.lumps[0].filelen = 0;
    // Offsets inside the header, exactly at its end, and past the end of the file. None may matter
    // for a lump without bytes, so both the range check and the order check have to pass over it.
    for (int where : {0, 124, 77, (int)file.size() + 5000}) {
        for (int i = 0; i < AAS_LUMPS; i++) {
            if (h.lumps[i].filelen == 0) h.lumps[i].fileofs = where;
        }
        PutHeader(file, h);
        EXPECT_EQ(Load(file), 0) << where;
        EXPECT_FALSE(BotTest_Printed("AAS file not sequentially read\n")) << where;
        EXPECT_EQ(aasworld.numbboxes, 0);
        EXPECT_EQ(aasworld.numclusters, 0);
    }
    // A non-empty lump that does not start where the last one ended still warns: four
    // bytes of padding before the vertexes.
    file.insert(file.begin() + 124, 4, 0);
    // Empty lumps keep their stray offset. The vertexes now start at 128 while reading stands at
    // 124, which gives the one warning; every later lump again starts where the last one ended.
    for (int i = 1; i < AAS_LUMPS; i++) h.lumps[i].fileofs += h.lumps[i].filelen ? 4 : 0;
    PutHeader(file, h);
    EXPECT_EQ(Load(file), 0);
    int warnings = 0;
    for (auto &pr : botTestPrints) warnings += pr.text == "AAS file not sequentially read\n";
    EXPECT_EQ(warnings, 1);
}

TEST_F(AasFile, CorruptFilesAreRefusedWithTheLumpCode) {
    // Each spoil function does one kind of damage to a fresh copy of the good file; what names the
    // case when an expectation fails.
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> spoil;
    } cases[] = {
        {"negative lump length",
         [](std::vector<uint8_t> &f) {
             aas_header_t h = HeaderOf(f);
             h.lumps[5].filelen = -24;
             PutHeader(f, h);
         }},
        {"lump past the end",
         [](std::vector<uint8_t> &f) {
             aas_header_t h = HeaderOf(f);
             h.lumps[7].filelen += 4800;
             PutHeader(f, h);
         }},
        {"lump inside the header",
         [](std::vector<uint8_t> &f) {
             aas_header_t h = HeaderOf(f);
             // The length stays valid, so only a lower limit on the offset, the end of the
             // 124-byte header, catches this.
             h.lumps[2].fileofs = 4;
             PutHeader(f, h);
         }},
        {"face plane", [](std::vector<uint8_t> &f) { Record<aas_face_t>(f, AASLUMP_FACES, 1)->planenum = 100000; }},
        {"face edges", [](std::vector<uint8_t> &f) { Record<aas_face_t>(f, AASLUMP_FACES, 2)->firstedge = 1 << 30; }},
        {"face area", [](std::vector<uint8_t> &f) { Record<aas_face_t>(f, AASLUMP_FACES, 1)->backarea = -3; }},
        {"edge vertex", [](std::vector<uint8_t> &f) { Record<aas_edge_t>(f, AASLUMP_EDGES, 1)->v[1] = 99999; }},
        {"edge index", [](std::vector<uint8_t> &f) { *Record<int>(f, AASLUMP_EDGEINDEX, 1) = (int)0x80000000; }},
        {"face index", [](std::vector<uint8_t> &f) { *Record<int>(f, AASLUMP_FACEINDEX, 1) = -99999; }},
        {"area faces", [](std::vector<uint8_t> &f) { Record<aas_area_t>(f, AASLUMP_AREAS, 1)->numfaces = 1 << 30; }},
        {"node child", [](std::vector<uint8_t> &f) { Record<aas_node_t>(f, AASLUMP_NODES, 1)->children[0] = 99999; }},
        {"node area", [](std::vector<uint8_t> &f) { Record<aas_node_t>(f, AASLUMP_NODES, 2)->children[1] = -99999; }},
        {"cyclic node tree", [](std::vector<uint8_t> &f) { Record<aas_node_t>(f, AASLUMP_NODES, 2)->children[0] = 1; }},
        {"empty node tree",
         [](std::vector<uint8_t> &f) {
             aas_header_t h = HeaderOf(f);
             // Leaves room for a single node record, number 0, so the tree has no node 1 to start
             // from.
             h.lumps[AASLUMP_NODES].filelen = 12;
             PutHeader(f, h);
         }},
        {"settings reachabilities",
         [](std::vector<uint8_t> &f) {
             Record<aas_areasettings_t>(f, AASLUMP_AREASETTINGS, 1)->numreachableareas = 5;
         }},
        {"settings cluster",
         [](std::vector<uint8_t> &f) { Record<aas_areasettings_t>(f, AASLUMP_AREASETTINGS, 1)->cluster = 3; }},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> file = good;
        c.spoil(file);
        EXPECT_EQ(Load(file), BLERR_CANNOTREADAASLUMP) << c.what;
        // A refused file must not leave a half-read world behind: the point below lies in an area
        // of the good file, yet the lookup has to answer 0.
        EXPECT_EQ(AAS_WorldLoaded(), 0) << c.what;
        vec3_t p = {150, 150, 50};
        EXPECT_EQ(botlib->AAS_PointAreaNum(p), 0) << c.what;
    }
}

// Cluster and portal numbers that routing uses as slot indices are checked too.
TEST_F(AasFile, ClusterSlotNumbersBeyondTheirClustersAreRefused) {
    std::vector<uint8_t> clustered = aasgen::Build(aasgen::MakeGrid(6, 2, 3, 1)).file;
    // The unspoiled grid has to load first, otherwise the refusals below would prove nothing about
    // the spoiled numbers.
    ASSERT_EQ(Load(clustered), 0);
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> spoil;
    } cases[] = {
        {"cluster areas",
         [](std::vector<uint8_t> &f) { Record<aas_cluster_t>(f, AASLUMP_CLUSTERS, 1)->numareas = 1 << 28; }},
        {"portal front slot",
         [](std::vector<uint8_t> &f) { Record<aas_portal_t>(f, AASLUMP_PORTALS, 1)->clusterareanum[0] = 500; }},
        {"portal back slot",
         [](std::vector<uint8_t> &f) { Record<aas_portal_t>(f, AASLUMP_PORTALS, 1)->clusterareanum[1] = 500; }},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> file = clustered;
        c.spoil(file);
        EXPECT_EQ(Load(file), BLERR_CANNOTREADAASLUMP) << c.what;
    }
}

TEST_F(AasFile, ForceWriteWritesVersionFiveThatReadsBackTheSame) {
    // Starting from version 4 makes the version 5 found on disk proof that the library wrote the
    // file, and not a leftover of the generator's.
    aasgen::World v4 = world;
    v4.version = 4;
    ASSERT_EQ(Load(aasgen::Build(v4).file), 0);
    int areas = aasworld.numareas, faces = aasworld.numfaces, nodes = aasworld.numnodes;
    // The write happens while the frames run up to initialisation, so the variable must be set
    // before them. It is cleared afterwards so that the reload does not write again.
    botlib->BotLib_SetVariable("forcewrite", "1");
    BotTest_FramesUntilInitialised();
    EXPECT_TRUE(BotTest_Printed("maps/t.aas written succesfully\n", PRT_MESSAGE));
    EXPECT_EQ(botlib->AAS_IsInitialized(), 1);
    botlib->BotLib_SetVariable("forcewrite", "0");
    std::string written = dir.read("basevz/maps/t.aas");
    aas_header_t h;
    memcpy(&h, written.data(), sizeof(h));
    EXPECT_EQ(h.version, AASVERSION);
    // Calls the library directly, because Load would overwrite the written file with a generated
    // one.
    ASSERT_EQ(botlib->BotLoadMap("t"), 0);
    EXPECT_EQ(aasworld.numareas, areas);
    EXPECT_EQ(aasworld.numfaces, faces);
    EXPECT_EQ(aasworld.numnodes, nodes);
    // Lumps packed back to back from the header in lump order.
    AAS_ScrambleHeaderBytes((unsigned char *)&h + 8, 116);
    EXPECT_EQ(h.lumps[0].fileofs, 124);
    for (int i = 1; i < AAS_LUMPS; i++) EXPECT_EQ(h.lumps[i].fileofs, h.lumps[i - 1].fileofs + h.lumps[i - 1].filelen);
}

TEST_F(AasFile, AFailedWriteIsNotReportedAsSuccess) {
    ASSERT_EQ(Load(good), 0);
    // A directory in the file's place makes the open for writing fail.
    std::string path = dir.path() + "/basevz/maps/t.aas";
    // The file has to go before mkdir can take its name. The world is already in memory, so the
    // frames below still get as far as writing.
    ASSERT_EQ(remove(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
    botlib->BotLib_SetVariable("forcewrite", "1");
    BotTest_FramesUntilInitialised();
    EXPECT_TRUE(BotTest_Printed("couldn't write maps/t.aas\n", PRT_ERROR));
    EXPECT_FALSE(BotTest_Printed("written succesfully"));
}

}   // namespace
