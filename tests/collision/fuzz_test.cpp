// Corrupted map files: every load ends in success or a drop error, never a crash or a
// read outside the file (the sanitizer build checks the reads).
#include <stdlib.h>
#include <string.h>
#include <random>

#include "cm_fixture.h"

namespace {

// Builds the one valid file that every seed corrupts. It mixes plain boxes, a sloped brush,
// patches, an inline model, areas and visibility, so that damage can land in many kinds of record.
std::vector<uint8_t> RichMap() {
    MapBuilder b = CmTest_RoomBuilder();
    for (int i = 0; i < 12; i++) b.AddBoxBrush({-200.0f + i * 30, -50, 8}, {-190.0f + i * 30, 50, 40}, 0);
    b.AddBrush({0, -100, 0}, {200, 100, 200}, {{{-0.7071f, 0, 0.7071f}, 0}}, 0);
    b.AddPatch(3, 3, CmTest_ArchPoints(60, 10), 0);
    // A 7 by 5 grid whose heights step through 30, 45 and 60: column 2 in row 1 gives 2 % 3 = 2,
    // so 60.
    std::vector<Vec3> wide;
    for (int row = 0; row < 5; row++)
        for (int col = 0; col < 7; col++)
            wide.push_back({-200 + col * 20.0f, -200 + row * 20.0f, 30 + ((col * row) % 3) * 15.0f});
    b.AddPatch(7, 5, wide, 0);
    // What is added from here on belongs to inline model 1 instead of the world.
    b.BeginModel();
    b.AddBoxBrush({0, 0, 0}, {16, 16, 16}, 0);
    b.AddPatch(3, 3, CmTest_ArchPoints(20, 0), 0);
    b.SetMaxPerLeaf(2);
    // The signs of a leaf's lower x and y choose its cluster and area: mins of (-200, 50) give
    // cluster 0 and area 1.
    b.SetClassifier([](const Vec3 &mins, const Vec3 &maxs, int *cluster, int *area) {
        *cluster = mins.x < 0 ? 0 : 1;
        *area = mins.y < 0 ? 0 : 1;
    });
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n");
    // Cluster 0 sees both clusters, cluster 1 only itself.
    b.SetVisibility(mapwriter::MakeVisibility(2, {{0, 1}, {1}}));
    return mapwriter::WriteMap(b.Build());
}

// Uses a loaded map the way callers do; nothing here may crash on an accepted file.
void Exercise(std::mt19937 &rng) {
    std::uniform_real_distribution<float> u(-300, 300);
    for (int i = 0; i < 20; i++) {
        Vec3 s{u(rng), u(rng), u(rng)}, t{u(rng), u(rng), u(rng)};
        // Bit 0 of i chooses between a point and a 16 x 16 x 32 box, bit 1 turns the capsule flag
        // on, so four rounds cover each pairing.
        Vec3 e = i & 1 ? Vec3{8, 8, 16} : Vec3{0, 0, 0};
        trace_result_t tr = CmTest_Trace(s, t, {-e.x, -e.y, -e.z}, e, 0, MASK_ALL, i & 2);
        (void)tr;
        // Start and end are the same, which makes this a position test instead of a sweep.
        CmTest_Trace(s, s, {-e.x, -e.y, -e.z}, e);
        vec3_t p = {s.x, s.y, s.z};
        CM_ContentsAtPoint(p, 0);
        int leaf = CM_LeafAtPoint(p);
        CM_ClusterVisibility(CM_LeafCluster(leaf));
        int list[64], last;
        vec3_t mins = {s.x - 50, s.y - 50, s.z - 50}, maxs = {s.x + 50, s.y + 50, s.z + 50};
        CM_LeavesInBox(mins, maxs, list, 64, &last);
    }
    // Model 0 is the world, so the rotated traces begin at 1.
    for (int m = 1; m < CM_InlineModelCount(); m++) {
        vec3_t s = {-50, 5, 5}, t = {50, 5, 5}, origin = {1, 2, 3}, angles = {10, 20, 30}, z = {0, 0, 0};
        trace_result_t tr;
        CM_TraceOrientedBox(&tr, s, t, z, z, m, MASK_ALL, origin, angles, 0);
    }
    // 32 bytes hold 256 bits, one for each area number from 0 to the highest the loader accepts,
    // 255.
    byte mask[32];
    memset(mask, 0, sizeof(mask));
    CM_ConnectedAreaBits(mask, -1);
    // A portal needs two different areas, and a corrupted file may leave fewer.
    if (cm.numAreas > 1) CM_AdjustAreaPortalState(0, cm.numAreas - 1, 1);
}

}   // namespace

TEST(CollisionFuzz, CorruptedMapsEndInDropErrorsOnly) {
    const std::vector<uint8_t> original = RichMap();
    {
        // The untouched file must load, otherwise the errors counted below would say nothing about
        // the corruption.
        CoreTest_Result r = CmTest_Load(original);
        ASSERT_FALSE(r.raised) << r.message;
    }
    int loaded = 0, dropped = 0;
    // CM_FUZZ_FIRST_SEED moves the window of seeds for longer runs by hand.
    const char *first = getenv("CM_FUZZ_FIRST_SEED");
    unsigned base = first ? (unsigned)atoi(first) : 1;
    for (unsigned seed = base; seed < base + 3000; seed++) {
        // The seed decides both the damage and the later traces, so the number in a failure
        // message is enough to repeat a round.
        std::mt19937 rng(seed);
        std::vector<uint8_t> bytes = original;
        switch (seed % 5) {
        case 0: {   // flipped bytes
            int n = 1 + (int)(rng() % 16);
            // The mask is 1 to 255 and never 0, so each flip really changes its byte.
            for (int i = 0; i < n; i++) bytes[rng() % bytes.size()] ^= (uint8_t)(1 + rng() % 255);
            break;
        }
        case 1: {   // truncated file
            // The new size is at least one byte short and may be 0.
            bytes.resize(rng() % bytes.size());
            break;
        }
        case 2: {   // a lump entry moved or resized
            int lump = (int)(rng() % 17);
            // Picks the offset word or, 4 bytes on, the length word of the lump's header entry.
            int field = mapwriter::LumpHeaderOffset(lump) + 4 * (int)(rng() % 2);
            int32_t v;
            memcpy(&v, &bytes[field], 4);
            int choice = (int)(rng() % 4);
            // Four kinds of damage: any value, a shift by -32 to 31, a value at most 63 below the
            // file size, or one from 0 down to -99.
            v = choice == 0   ? (int32_t)rng()
                : choice == 1 ? v + (int)(rng() % 64) - 32
                : choice == 2 ? (int32_t)(bytes.size() - rng() % 64)
                              : -(int32_t)(rng() % 100);
            memcpy(&bytes[field], &v, 4);
            break;
        }
        case 3: {   // an index-sized word inside a lump set to an out-of-range value
            int lump = (int)(rng() % 17);
            int32_t ofs, len;
            memcpy(&ofs, &bytes[mapwriter::LumpHeaderOffset(lump)], 4);
            memcpy(&len, &bytes[mapwriter::LumpHeaderOffset(lump) + 4], 4);
            // A lump without a whole word has nothing to overwrite, and len / 4 would be a
            // division by zero in the next step.
            if (len < 4) break;
            int at = ofs + 4 * (int)(rng() % (len / 4));
            static const int32_t values[] = {-1,  -2,  -1000, 1000, 65536, 0x7fffffff, (int32_t)0x80000000,
                                             255, 256, 1024,  33,   129};
            int32_t v = values[rng() % (sizeof(values) / sizeof(values[0]))];
            memcpy(&bytes[at], &v, 4);
            break;
        }
        case 4: {   // random words over a whole region
            int start = (int)(rng() % bytes.size());
            int n = 1 + (int)(rng() % 64);
            for (int i = 0; i < n && start + i < (int)bytes.size(); i++) bytes[start + i] = (uint8_t)rng();
            break;
        }
        }
        // The loader gets exactly the file's bytes, so the sanitizer sees any read past them.
        uint8_t *exact = new uint8_t[bytes.size() ? bytes.size() : 1];
        memcpy(exact, bytes.data(), bytes.size());
        int checksum;
        const int size = (int)bytes.size();
        CoreTest_Result r = CoreTest_Catch([&] { CM_LoadMapFromImage("maps/fuzz.bsp", exact, size, 0, &checksum); });
        // Freed before the map is used, so a loaded map that still pointed into the image would be
        // caught by the sanitizer too.
        delete[] exact;
        if (r.raised) {
            ASSERT_EQ(r.code, ERROR_DROP) << "seed " << seed << ": " << r.message;
            dropped++;
            CmTest_ForgetErrors();
        } else {
            loaded++;
            // An accepted map may still raise a drop error in use; other error codes fail the
            // test.
            CoreTest_Result use = CoreTest_Catch([&] { Exercise(rng); });
            if (use.raised) {
                ASSERT_EQ(use.code, ERROR_DROP) << "seed " << seed << ": " << use.message;
                CmTest_ForgetErrors();
            }
        }
        // The clip map is reset before the hunk is emptied, so it does not outlive its memory;
        // without the clear, 3000 loads would pile up there.
        CM_ResetMap();
        Hunk_Clear();
    }
    // Both floors keep the test meaningful: enough files must be refused, and enough must get
    // through to reach Exercise.
    EXPECT_GT(dropped, 1000);
    EXPECT_GT(loaded, 100);
    printf("fuzz: %d loaded, %d dropped\n", loaded, dropped);
}
