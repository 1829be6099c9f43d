// Pure lists, references, the validation string and the missing-archive lists.
#include "tests/filesystem/fs_harness.h"
#include "filesystem/fs_local.h"

#include <stdlib.h>
#include <string.h>

namespace {

std::vector<int> Numbers(const std::string &text) {
    std::vector<int> out;
    const char *p = text.c_str();
    char *end;
    for (;;) {
        while (*p == ' ' || *p == '@') p++;
        long long v = strtoll(p, &end, 10);
        if (end == p) break;
        out.push_back(static_cast<int>(v));
        p = end;
    }
    return out;
}

}   // namespace

TEST_F(FsTest, ListsOfLoadedAndReferencedArchives) {
    Pak(base, "basevz/pak0.pkx", {{"maps/a.bsp", "a"}, {"scripts/s.shader", "s"}});
    Pak(base, "basevz/pak1.pkx", {{"vm/cgame.kvm", "c"}, {"vm/ui.kvm", "u"}});
    Pak(base, "mymod/zz.pkx", {{"mod.txt", "m"}});
    Start("mymod");
    EXPECT_STREQ(FS_ListLoadedPakNames(), "zz pak1 pak0");
    std::vector<int> sums = Numbers(FS_ListLoadedPakChecksums());
    std::vector<int> pures = Numbers(FS_ListLoadedPakPureChecksums());
    ASSERT_EQ(sums.size(), 3u);
    ASSERT_EQ(pures.size(), 3u);

    // Only the mod's archive counts as referenced before anything is opened.
    EXPECT_STREQ(FS_ListReferencedPakNames(), "mymod/zz");
    // No references yet: bits 4 and 2 supply nothing, so the string begins with "@ ".
    std::string validation = FS_ListReferencedPakPureChecksums();
    EXPECT_EQ(validation, "@ " + std::to_string(FS_ChecksumFeed() ^ 0) + " ");

    ReadWhole("scripts/s.shader");   // exempt from the general reference
    EXPECT_STREQ(FS_ListReferencedPakNames(), "mymod/zz");
    ReadWhole("maps/a.bsp");
    ReadWhole("vm/cgame.kvm");
    ReadWhole("vm/ui.kvm");
    EXPECT_STREQ(FS_ListReferencedPakNames(), "mymod/zz basevz/pak1 basevz/pak0");
    EXPECT_EQ(Numbers(FS_ListReferencedPakChecksums()), sums);

    // pak1 supplied the bit-4 and bit-2 names; pak1 and pak0 are generally referenced.
    int expectedTail = FS_ChecksumFeed() ^ pures[1] ^ pures[2] ^ 2;
    char expected[256];
    snprintf(expected, sizeof(expected), "%i %i @ %i %i %i ", pures[1], pures[1], pures[1], pures[2], expectedTail);
    EXPECT_STREQ(FS_ListReferencedPakPureChecksums(), expected);

    FS_ResetPakReferences(4);
    snprintf(expected, sizeof(expected), "%i @ %i %i %i ", pures[1], pures[1], pures[2], expectedTail);
    EXPECT_STREQ(FS_ListReferencedPakPureChecksums(), expected);
    FS_ResetPakReferences(0);
    EXPECT_STREQ(FS_ListReferencedPakNames(), "mymod/zz");
}

// A pure server checks the first two values against the archives holding the client-game
// and the user-interface bytecode, in that order.
TEST_F(FsTest, ValidationStringLeadsWithClientGameThenUserInterfaceArchive) {
    Pak(base, "basevz/pak0.pkx", {{"vm/ui.kvm", "u"}});
    Pak(base, "basevz/pak1.pkx", {{"vm/cgame.kvm", "c"}});
    Pak(base, "basevz/pak2.pkx", {{"vm/svgame.kvm", "s"}});
    Start();
    ReadWhole("vm/ui.kvm");
    ReadWhole("vm/svgame.kvm");
    ReadWhole("vm/cgame.kvm");
    int cgame = 0, ui = 0, svgame = 0;
    ASSERT_EQ(FS_PakContainsFile("vm/cgame.kvm", &cgame), 1);
    ASSERT_EQ(FS_PakContainsFile("vm/ui.kvm", &ui), 1);
    ASSERT_EQ(FS_PakContainsFile("vm/svgame.kvm", &svgame), 1);
    ASSERT_NE(cgame, ui);

    // Head first the search path is pak2, pak1, pak0; all three are generally referenced.
    int closing = FS_ChecksumFeed() ^ svgame ^ cgame ^ ui ^ 3;
    std::string expected = std::to_string(cgame) + " " + std::to_string(ui) + " @ " + std::to_string(svgame) + " " +
                           std::to_string(cgame) + " " + std::to_string(ui) + " " + std::to_string(closing) + " ";
    EXPECT_EQ(FS_ListReferencedPakPureChecksums(), expected);

    FS_ResetPakReferences(4);   // the client-game mark
    EXPECT_EQ(std::string(FS_ListReferencedPakPureChecksums()).find(std::to_string(ui) + " @ "), 0u);
    FS_ResetPakReferences(2);
    EXPECT_EQ(std::string(FS_ListReferencedPakPureChecksums()).find("@ "), 0u);
}

TEST_F(FsTest, LooseNonExemptReadAddsTheFakeChecksum) {
    Loose(base, "basevz/maps/loose.bsp", "x");
    Start();
    ReadWhole("maps/loose.bsp");
    std::vector<int> values = Numbers(FS_ListReferencedPakPureChecksums());
    // fake after the bit-4 group, after the bit-2 group, after the bit-1 group, then the closing value.
    ASSERT_EQ(values.size(), 4u);
    EXPECT_NE(values[0], 0);
    EXPECT_EQ(values[0], values[1]);
    EXPECT_EQ(values[1], values[2]);
}

TEST_F(FsTest, PureOrderMovesListedArchivesFirstAndClearingRestarts) {
    Pak(base, "basevz/a.pkx", {{"f.txt", "a"}});
    Pak(base, "basevz/b.pkx", {{"f.txt", "b"}});
    Pak(base, "basevz/c.pkx", {{"f.txt", "c"}});
    Start();
    EXPECT_EQ(ReadWhole("f.txt"), "c");
    std::vector<int> sums = Numbers(FS_ListLoadedPakChecksums());   // c b a
    ASSERT_EQ(sums.size(), 3u);

    // The server's order: a then c. A restart applies it.
    std::string list = std::to_string(sums[2]) + " " + std::to_string(sums[0]);
    FS_SetPureLoadedPaks(list.c_str(), "a c");
    FS_Reinitialize(FS_ChecksumFeed());
    EXPECT_STREQ(FS_ListLoadedPakNames(), "a c b");
    EXPECT_EQ(ReadWhole("f.txt"), "a");
    EXPECT_EQ(fs_reorderPending, 1);

    // Clearing the list restarts once, back to the normal order.
    FS_SetPureLoadedPaks("", "");
    EXPECT_EQ(fs_reorderPending, 0);
    EXPECT_STREQ(FS_ListLoadedPakNames(), "c b a");
    EXPECT_EQ(ReadWhole("f.txt"), "c");

    // Listing the archives that already lead still sets the flag.
    list = std::to_string(sums[0]) + " " + std::to_string(sums[1]);
    FS_SetPureLoadedPaks(list.c_str(), "c b");
    FS_MovePurePaksFirst();
    EXPECT_EQ(fs_reorderPending, 1);
    EXPECT_STREQ(FS_ListLoadedPakNames(), "c b a");
}

TEST_F(FsTest, MissingArchivesInBothForms) {
    Pak(base, "basevz/pak0.pkx", {{"x", "x"}});
    Loose(home, "mymod/pak9.pkx", "a local copy with another checksum");
    Start("", true);
    char buffer[1024] = "untouched";
    EXPECT_EQ(FS_FindMissingPaks(buffer, sizeof(buffer), 1), 0);
    EXPECT_STREQ(buffer, "untouched");

    std::string have = std::to_string(Numbers(FS_ListLoadedPakChecksums())[0]);
    std::string sums = "11 22 33 " + have + " 44 55 66 77";
    FS_SetPureReferencedPaks(sums.c_str(),
                             "basevz/pak3 basevz/pak9 mymod/pak9 basevz/pak0 ../../evil bad@name c:drive /rooted");
    EXPECT_EQ(FS_FindMissingPaks(buffer, sizeof(buffer), 1), 1);
    EXPECT_STREQ(buffer, "@basevz/pak9.pkx@basevz/pak9.pkx@mymod/pak9.pkx@mymod/pak9.00000021.pkx");
    EXPECT_EQ(FS_FindMissingPaks(buffer, sizeof(buffer), 0), 1);
    EXPECT_STREQ(buffer, "basevz/pak9.pkx\nmymod/pak9.pkx (local file exists with wrong checksum)\n");

    EXPECT_TRUE(FS_IsStockPak("basevz/pak8", "basevz"));
    EXPECT_TRUE(FS_IsStockPak("ADDONPACK\\PAK0", "addonpack"));
    EXPECT_FALSE(FS_IsStockPak("basevz/pak9", "basevz"));
    EXPECT_FALSE(FS_IsStockPak("basevz/pak0", "addonpack"));
}

// The download list holds whole pairs only. Cut at its size, the last local name could
// become another archive's: with 987 characters before it, the pair of "basevz/pak0.pkx"
// (the archive a server names "basevz/pak0.pkx") would end in the local name
// "basevz/pak0.pkx", the user's own archive.
TEST_F(FsTest, MissingArchiveListHoldsWholePairsOnly) {
    Loose(home, "basevz/have.pkx", "a local copy with another checksum");
    Start("", true);
    const std::string target = "basevz/pak0.pkx";
    const int size = 1024;
    for (int before = 947; before < size; before++) {   // the pairs before the target all fit
        SCOPED_TRACE(before);
        // Pairs before the target's that fill exactly before characters: one with a
        // checksum in its local name (odd length) when needed, then plain ones.
        std::string names, sums;
        int left = before;
        if (left % 2) {
            names += "basevz/have ";   // "@basevz/have.pkx@basevz/have.0000000b.pkx": 41
            sums += "11 ";
            left -= 41;
        }
        for (char letter = 'a'; left > 0; letter++) {
            int n = left > 430 ? 150 : (left - 10) / 2;   // a pair of a name of n is 2n + 10
            names += "basevz/" + std::string(n - 7, letter) + " ";
            sums += std::to_string(100 + letter) + " ";
            left -= 2 * n + 10;
        }
        ASSERT_EQ(left, 0);
        names += target;
        sums += "22";
        FS_SetPureReferencedPaks(sums.c_str(), names.c_str());
        char buffer[size];
        ASSERT_EQ(FS_FindMissingPaks(buffer, size, 1), 1);
        std::string list = buffer;
        // Every pair is whole: its local name is its remote name, or that with a checksum.
        for (size_t at = 0; at < list.size();) {
            ASSERT_EQ(list[at], '@') << list;
            size_t mid = list.find('@', at + 1), end = list.find('@', mid + 1);
            ASSERT_NE(mid, std::string::npos) << list;
            if (end == std::string::npos) end = list.size();
            std::string remote = list.substr(at + 1, mid - at - 1), local = list.substr(mid + 1, end - mid - 1);
            if (remote == "basevz/have.pkx")
                EXPECT_EQ(local, "basevz/have.0000000b.pkx");
            else
                EXPECT_EQ(local, remote) << list;
            at = end;
        }
        EXPECT_EQ(list.find("@" + target + "@"), std::string::npos);
        bool fits = before + 2 * (int)(target.size() + 4) + 2 < size;
        EXPECT_EQ(list.find("@" + target + ".pkx@" + target + ".pkx") != std::string::npos, fits);
    }
}

// Names held by the lists are freed on every change, however many the text held: a
// server repeating long name lists must not wear out the small zone.
TEST_F(FsTest, PureListsFreeEveryNameTheyStored) {
    Start();
    std::string names;
    for (int i = 0; i < 4096; i++) names += std::string(100, 'n') + std::to_string(i) + " ";
    for (int round = 0; round < 6; round++) {
        FS_SetPureReferencedPaks("1", names.c_str());
        FS_SetPureLoadedPaks("", names.c_str());
    }
    FS_SetPureReferencedPaks("", "");
    EXPECT_EQ(fs_referencedNames[0], nullptr);
    EXPECT_EQ(fs_referencedNames[4095], nullptr);
}
