// Loading archives: hash sizes, entry names, base names and checksums.
#include "tests/filesystem/fs_harness.h"
#include "filesystem/fs_local.h"

#include <string.h>

namespace {

// Loads one archive written from the writer, outside any search path.
class PakTest : public FsTest {
protected:
    // Writes the archive under paks/ and loads it directly, so a test gets the raw pak without
    // mounting it. A null result is passed back and not recorded, leaving the caller to assert on
    // it; a successful load is kept in loaded until TearDown closes it. The bare file name goes in
    // separately from the full path, and the base name tests depend on it.
    pak_t *Load(const zipwriter::ZipWriter &w, const std::string &fileName = "pak0.pkx") {
        std::string path = root.write("paks/" + fileName, w.build());
        pak_t *pak = FS_LoadPak(path.c_str(), fileName.c_str());
        if (pak) loaded.push_back(pak);
        return pak;
    }
    void TearDown() override {
        for (pak_t *p : loaded) FS_ClosePak(p);
    }
    std::vector<pak_t *> loaded;
};

// Repeats a lookup by hand: the name is hashed with the pak's own hashSize, because the bucket
// index is only valid for that table size, then the chain is walked. The first match wins, so
// chain order decides between duplicate names. Returns null when nothing matches.
const pak_entry_t *Find(const pak_t *pak, const char *name) {
    for (const pak_entry_t *e = pak->hashTable[FS_FileNameHash(name, pak->hashSize)]; e; e = e->next) {
        if (FS_SamePath(e->name, name)) return e;
    }
    return nullptr;
}

}   // namespace

TEST_F(PakTest, HashSizeIsTheNextPowerOfTwoUpTo2048) {
    struct Case {
        int entries;
        int buckets;
    };
    // The bucket count is strictly greater than the entry count until the cap: 1023 entries fit
    // 1024 buckets, but exactly 1024 move up to 2048. 5000 entries stay at 2048, so chains must
    // hold several entries there.
    const Case cases[] = {{0, 1}, {1, 2}, {1023, 1024}, {1024, 2048}, {5000, 2048}};
    for (const Case &c : cases) {
        zipwriter::ZipWriter w;
        w.setPrefix("SFX");   // an empty archive's end record would otherwise sit at offset 0
        for (int i = 0; i < c.entries; i++) w.addStored("e" + std::to_string(i) + ".txt", "x");
        // Each case gets its own file name because earlier paks stay open until TearDown.
        pak_t *pak = Load(w, "h" + std::to_string(c.entries) + ".pkx");
        ASSERT_NE(pak, nullptr);
        EXPECT_EQ(pak->hashSize, c.buckets) << c.entries;
        EXPECT_EQ(pak->entryCount, c.entries);
        // Looks up the last entry added, in upper case, to show that the whole directory was
        // hashed and that case is ignored. With zero entries there is no last one to look for.
        if (c.entries) {
            EXPECT_NE(Find(pak, ("E" + std::to_string(c.entries - 1) + ".TXT").c_str()), nullptr);
        }
    }
}

TEST_F(PakTest, NamesDifferingInCaseFindTheLaterEntry) {
    zipwriter::ZipWriter w;
    w.addStored("Maps/Level.BSP", "first");
    w.addStored("maps/level.bsp", "second");
    pak_t *pak = Load(w);
    ASSERT_NE(pak, nullptr);
    const pak_entry_t *e = Find(pak, "MAPS/LEVEL.BSP");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "maps/level.bsp");
    EXPECT_STREQ(pak->entries[0].name, "maps/level.bsp");   // stored lower-case
    // Both names are identical once lower-cased, so only the address tells which duplicate was
    // found.
    EXPECT_EQ(e, &pak->entries[1]);
}

TEST_F(PakTest, LongNamesAreCutTo255AndTerminated) {
    zipwriter::ZipWriter w;
    // The lengths straddle the limit: 255 fits whole, 256 loses one character and 400 loses 145.
    std::string exact(255, 'a'), longer(256, 'b'), longest(400, 'c');
    w.addStored(exact, "1");
    w.addStored(longer, "2");
    w.addStored(longest, "3");
    // A short name after the oversized ones shows that the reader steps over the full stored name,
    // not the cut length, to reach the next entry.
    w.addStored("short", "4");
    pak_t *pak = Load(w);
    ASSERT_NE(pak, nullptr);
    EXPECT_EQ(std::string(pak->entries[0].name), exact);
    EXPECT_EQ(std::string(pak->entries[1].name), longer.substr(0, 255));
    EXPECT_EQ(std::string(pak->entries[2].name), longest.substr(0, 255));
    EXPECT_STREQ(pak->entries[3].name, "short");
}

TEST_F(PakTest, BaseNamesAndChecksumsFollowTheNonEmptyEntries) {
    zipwriter::ZipWriter a, b, c, d;
    a.add("one.txt", "first contents");
    a.add("two.txt", "second contents");
    // Other names, an empty directory entry and other compression: same CRC list.
    b.addStored("dir/", "");
    b.addStored("x", "first contents");
    b.add("y", "second contents");
    c.add("two.txt", "second contents");   // other order
    c.add("one.txt", "first contents");
    d.add("one.txt", "first contents!");
    // The extension is removed whatever its case, so other.PKX gives "other". A file called just
    // .pkx keeps its whole name.
    pak_t *pa = Load(a, "pak0.pkx"), *pb = Load(b, "other.PKX"), *pc = Load(c, "c.pkx"), *pd = Load(d, ".pkx");
    ASSERT_TRUE(pa && pb && pc && pd);
    EXPECT_STREQ(pa->baseName, "pak0");
    EXPECT_STREQ(pb->baseName, "other");
    EXPECT_STREQ(pd->baseName, ".pkx");
    EXPECT_EQ(pa->checksum, pb->checksum);
    EXPECT_EQ(pa->pureChecksum, pb->pureChecksum);
    EXPECT_NE(pa->checksum, pc->checksum);
    EXPECT_NE(pa->checksum, pd->checksum);

    // The checksum is the block checksum of the little-endian CRC list; the pure one is keyed by the feed.
    uint32_t crcs[2] = {zipwriter::Crc32("first contents"), zipwriter::Crc32("second contents")};
    // The length 8 is two CRCs of four bytes each.
    EXPECT_EQ(static_cast<uint32_t>(pa->checksum), Com_MD4Checksum(crcs, 8));
    EXPECT_EQ(static_cast<uint32_t>(pa->pureChecksum), Com_MD4ChecksumKeyed(crcs, 8, 0));
    // The feed is taken in at load time, so it has to change before the second Load. The plain
    // checksum ignores it and only the pure one moves.
    fs_checksumFeed = 99;
    pak_t *again = Load(a, "again.pkx");
    EXPECT_EQ(again->checksum, pa->checksum);
    EXPECT_NE(again->pureChecksum, pa->pureChecksum);
    EXPECT_EQ(static_cast<uint32_t>(again->pureChecksum), Com_MD4ChecksumKeyed(crcs, 8, 99));
}

TEST_F(PakTest, NamelessEntriesCountInTheChecksumButAreNotListed) {
    zipwriter::ZipWriter a, b;
    a.add("one.txt", "first contents");
    a.add("two.txt", "second contents");
    b.add("one.txt", "first contents");
    b.add("", "second contents");
    pak_t *pa = Load(a, "a.pkx"), *pb = Load(b, "b.pkx");
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(pa->checksum, pb->checksum);   // same CRC list, names aside
    uint32_t crcs[2] = {zipwriter::Crc32("first contents"), zipwriter::Crc32("second contents")};
    EXPECT_EQ(static_cast<uint32_t>(pb->checksum), Com_MD4Checksum(crcs, 8));
    EXPECT_STREQ(pb->entries[0].name, "one.txt");
    EXPECT_EQ(pb->entries[1].name, nullptr);   // the list ends before the nameless entry
    // Walks every chain, since a nameless entry could otherwise sit in a bucket that no lookup by
    // name would visit.
    for (int bucket = 0; bucket < pb->hashSize; bucket++) {
        for (const pak_entry_t *e = pb->hashTable[bucket]; e; e = e->next) EXPECT_STRNE(e->name, "");
    }
}

TEST_F(PakTest, FilesThatAreNotArchivesAreSkippedSilently) {
    Loose(base, "basevz/text.pkx", "this is not a zip file at all");
    Loose(base, "basevz/empty.pkx", "");
    Pak(base, "basevz/real.pkx", {{"in.txt", "in"}});
    // The log has to exist before Start, because the archives are opened during startup.
    CoreTest_PrintLog log;
    Start();
    EXPECT_EQ(ReadWhole("in.txt"), "in");
    EXPECT_EQ(FS_PackedFileCount(), 1);
    EXPECT_EQ(log.text().find("text.pkx"), std::string::npos) << log.text();
}

TEST(FsNames, FileNameHashAndPathOrder) {
    // h += c * (i + 119) up to the first '.', folded.
    int h = 'a' * 119 + '/' * 120 + 'b' * 121;
    // For a/b the sum is 11543 + 5640 + 11858 = 29041; folding with 29041 >> 10 = 28 gives 29037,
    // which the mask leaves unchanged. The argument A\B.txt must reach the same value, so letters
    // are lower-cased and a backslash counts as a slash.
    EXPECT_EQ(FS_FileNameHash("A\\B.txt", 1 << 20), (h ^ (h >> 10) ^ (h >> 20)) & ((1 << 20) - 1));
    EXPECT_EQ(FS_FileNameHash("a/b", 64), FS_FileNameHash("A/B.other", 64));
    EXPECT_TRUE(FS_SamePath("Maps\\X:y", "maps/x/Y"));
    EXPECT_FALSE(FS_SamePath("maps/x", "maps/xy"));
    EXPECT_LT(FS_ComparePaths("pak1.pkx", "pak10.pkx"), 0);
    // The order is by character, not by number: '1' sorts before '2', so pak10 comes ahead of
    // pak2.
    EXPECT_LT(FS_ComparePaths("pak10.pkx", "pak2.pkx"), 0);
    EXPECT_LT(FS_ComparePaths("abc", "ABCD"), 0);
    EXPECT_EQ(FS_ComparePaths("a\\b", "A/B"), 0);
    // Signed bytes: a high byte sorts before ASCII.
    EXPECT_LT(FS_ComparePaths("\xe9", "a"), 0);
}

// Damaged archives on the search path: left out, or loaded with the entries read before
// the damage; listings and reads never crash.
TEST_F(PakTest, DamagedArchivesOnTheSearchPath) {
    zipwriter::ZipWriter w;
    w.add("d/one.txt", "one");
    w.add("d/two.txt", "two");
    w.add("d/three.txt", "three");
    zipwriter::Layout layout;
    std::string good = w.build(&layout);

    // The end record sits at the tail of a zip, so cutting the file in half removes it along with
    // the directory.
    std::string truncated = good.substr(0, good.size() / 2);
    std::string noEnd = good.substr(0, layout.endRecordOffset);
    std::string brokenDirectory = good;
    // Overwrites the signature of the second directory header. The end record stays intact, so the
    // archive still opens and reading stops after d/one.txt.
    zipwriter::Put32(brokenDirectory, layout.entries[1].centralHeaderOffset, 0);
    zipwriter::ZipWriter multi;
    multi.add("d/multi.txt", "m");
    multi.setDiskNumbers(0, 2);
    Loose(base, "basevz/a_truncated.pkx", truncated);
    Loose(base, "basevz/b_noend.pkx", noEnd);
    Loose(base, "basevz/c_multidisk.pkx", multi.build());
    Loose(base, "basevz/d_broken.pkx", brokenDirectory);
    Start();

    // Only the archive with a readable end record loads; it keeps the entries before the damage.
    EXPECT_EQ(FS_PackedFileCount(), 3);
    EXPECT_EQ(ReadWhole("d/one.txt"), "one");
    EXPECT_EQ(ReadWhole("d/two.txt"), "<missing>");
    EXPECT_EQ(ReadWhole("d/multi.txt"), "<missing>");
    int count = 0;
    char **list = FS_ListMatchingFiles("d", ".txt", &count);
    EXPECT_EQ(count, 1);
    FS_ReleaseFileList(list);
    CoreTest_PrintLog log;
    Cmd_RunLine("fdir *.txt");
    EXPECT_TRUE(log.contains("1 files listed")) << log.text();
}
