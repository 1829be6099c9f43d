// Opening, reading, writing and seeking through the search path; whole-file reads.
#include "tests/filesystem/fs_harness.h"
#include "filesystem/fs_local.h"

#include <string.h>

namespace {

std::string Big(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
}

}   // namespace

TEST_F(FsTest, ArchiveNamesAreFoundInAnySpellingAndDotDotIsRefused) {
    Pak(base, "basevz/pak0.pkx", {{"Scripts/Mixed.CFG", "mixed"}});
    Loose(base, "secret.txt", "outside the game directory");
    Start();
    const char *spellings[] = {"scripts/mixed.cfg", "/scripts/mixed.cfg", "SCRIPTS\\MIXED.CFG", "\\Scripts/Mixed.cfg"};
    for (const char *name : spellings) EXPECT_EQ(ReadWhole(name), "mixed") << name;

    file_handle_t h = 99;
    EXPECT_EQ(FS_FOpenFileRead("../secret.txt", &h, 0), -1);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(FS_FOpenFileRead("a::b", &h, 0), -1);
    // The engine's own existence query takes the name as it is.
    EXPECT_EQ(FS_FOpenFileRead("../secret.txt", nullptr, 0), 1);
    EXPECT_EQ(FS_FOpenFileRead("nothing.txt", nullptr, 0), 0);
    // Modules do not get that: their existence queries pass the name rules.
    EXPECT_EQ(FSH_FOpenFile("../secret.txt", nullptr, FS_MODE_READ), 0);
    EXPECT_EQ(FSH_FOpenFile("scripts/mixed.cfg", nullptr, FS_MODE_READ), 1);
}

TEST_F(FsTest, PureListKeepsOnlyListedArchivesAndSomeLooseKinds) {
    Pak(base, "basevz/pak0.pkx", {{"listed.txt", "in pak0"}});
    Pak(base, "basevz/pak1.pkx", {{"unlisted.txt", "in pak1"}});
    Loose(base, "basevz/autoexec.cfg", "cfg");
    Loose(base, "basevz/demos/d.dm_68", "demo");
    Loose(base, "basevz/maps/m.bsp", "map");
    Start();
    std::string checksums = FS_ListLoadedPakChecksums();
    // Head first: pak1, pak0. Keep only pak0 on the list.
    std::string pak0 = checksums.substr(checksums.find(' ') + 1);
    FS_SetPureLoadedPaks(pak0.c_str(), "pak0");
    EXPECT_EQ(ReadWhole("listed.txt"), "in pak0");
    EXPECT_EQ(ReadWhole("unlisted.txt"), "<missing>");
    EXPECT_EQ(ReadWhole("autoexec.cfg"), "cfg");
    EXPECT_EQ(ReadWhole("demos/d.dm_68"), "demo");
    EXPECT_EQ(ReadWhole("maps/m.bsp"), "<missing>");
    int pure = 0;
    EXPECT_EQ(FS_PakContainsFile("listed.txt", &pure), 1);
    EXPECT_NE(pure, 0);
    EXPECT_EQ(FS_PakContainsFile("unlisted.txt", &pure), -1);
    std::string path;
    {
        CoreTest_PrintLog log;
        Cmd_RunLine("path");
        path = log.text();
    }
    EXPECT_NE(path.find("    on the pure list\n"), std::string::npos) << path;
    EXPECT_NE(path.find("    not on the pure list\n"), std::string::npos);
}

TEST_F(FsTest, SixtyThreeHandlesAndTheSixtyFourthIsADropError) {
    Loose(base, "basevz/f.txt", "f");
    Start();
    file_handle_t handles[63];
    for (int i = 0; i < 63; i++) ASSERT_EQ(FS_FOpenFileRead("f.txt", &handles[i], 0), 1) << i;
    CoreTest_Result r = CoreTest_Catch([] {
        file_handle_t extra;
        FS_FOpenFileRead("f.txt", &extra, 0);
    });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "FS_HandleForFile: none free");
    for (file_handle_t h : handles) FS_CloseFile(h);

    r = CoreTest_Catch([] {
        char b[4];
        FS_Read(b, 4, 64);
    });
    EXPECT_STREQ(r.message, "FS_FileForHandle: out of reange");
    r = CoreTest_Catch([] { FS_Write("x", 1, 5); });
    EXPECT_STREQ(r.message, "FS_FileForHandle: NULL");
}

TEST_F(FsTest, SeeksInArchivesCountFromTheEntryStart) {
    std::string data = Big(100000);
    Pak(base, "basevz/pak0.pkx", {{"big.dat", data}});
    Loose(base, "basevz/loose.dat", data);
    Start();
    file_handle_t h = 0;
    ASSERT_EQ(FS_FOpenFileRead("big.dat", &h, 1), 100000);
    char buf[32];
    ASSERT_EQ(FS_Read(buf, 20, h), 20);
    // Any origin counts from the entry's start: "10 from the end" reads 10 bytes.
    EXPECT_EQ(FS_Seek(h, 10, FS_SEEK_END), 10);
    EXPECT_EQ(FS_Tell(h), 10);
    ASSERT_EQ(FS_Read(buf, 5, h), 5);
    EXPECT_EQ(std::string(buf, 5), data.substr(10, 5));
    EXPECT_EQ(FS_Seek(h, 0, FS_SEEK_SET), 0);
    EXPECT_EQ(FS_Tell(h), 0);
    EXPECT_EQ(FS_Seek(h, -5, FS_SEEK_CUR), 0);   // negative offsets restart the entry only
    EXPECT_EXIT(FS_Seek(h, 70000, FS_SEEK_SET), ::testing::ExitedWithCode(1), "ZIP FILE FSEEK NOT YET IMPLEMENTED");
    FS_CloseFile(h);

    // Loose files: 0 current, 1 end, 2 set.
    ASSERT_EQ(FS_FOpenFileRead("loose.dat", &h, 0), 100000);
    EXPECT_EQ(FS_Seek(h, 100, FS_SEEK_SET), 0);
    EXPECT_EQ(FS_Seek(h, 50, FS_SEEK_CUR), 0);
    EXPECT_EQ(FS_Tell(h), 150);
    EXPECT_EQ(FS_Seek(h, -10, FS_SEEK_END), 0);
    EXPECT_EQ(FS_Tell(h), 99990);
    EXPECT_EXIT(FS_Seek(h, 0, 3), ::testing::ExitedWithCode(1), "Bad origin in FS_Seek");
    FS_CloseFile(h);
}

TEST_F(FsTest, WholeFileReadsOfEmptyAndMissingFiles) {
    Loose(base, "basevz/empty.txt", "");
    Start();
    void *buffer = nullptr;
    EXPECT_EQ(FS_ReadFile("empty.txt", &buffer), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(static_cast<char *>(buffer)[0], 0);
    EXPECT_EQ(FS_LoadStackDepth(), 1);
    FS_FreeFile(buffer);
    EXPECT_EQ(FS_LoadStackDepth(), 0);
    buffer = reinterpret_cast<void *>(1);
    EXPECT_EQ(FS_ReadFile("missing.txt", &buffer), -1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(FS_ReadFile("empty.txt", nullptr), 0);
    EXPECT_EXIT(FS_ReadFile("", nullptr), ::testing::ExitedWithCode(1), "FS_ReadFile with empty name");
    EXPECT_EXIT(FS_FreeFile(nullptr), ::testing::ExitedWithCode(1), "FS_FreeFile\\( NULL \\)");
    EXPECT_EXIT(FS_WriteFile("x", nullptr, 0), ::testing::ExitedWithCode(1), "FS_WriteFile: NULL parameter");
}

// A damaged archive entry is never passed off as a whole file.
TEST_F(FsTest, FailedReadsAreReportedNotPassedOffAsWholeFiles) {
    std::string data = Big(200000);
    zipwriter::ZipWriter w;
    w.add("corrupt.dat", data);
    w.add("good.dat", data);
    zipwriter::Layout layout;
    std::string bytes = w.build(&layout);
    for (uint32_t i = layout.entries[0].dataOffset + 50; i < layout.entries[0].dataOffset + 150; i++) bytes[i] = '\xff';
    Loose(base, "basevz/pak0.pkx", bytes);

    // A stored entry whose data runs past the end of the file.
    zipwriter::ZipWriter t;
    t.addStored("cut.dat", data);
    zipwriter::Layout tl;
    std::string cut = t.build(&tl);
    std::string truncated = cut.substr(0, tl.entries[0].dataOffset + 1000) + cut.substr(tl.centralOffset);
    zipwriter::Put32(truncated, truncated.size() - 22 + 16, tl.entries[0].dataOffset + 1000);
    Loose(base, "basevz/pak1.pkx", truncated);

    // A data-descriptor entry whose directory states more than its deflate data holds.
    zipwriter::ZipWriter l;
    zipwriter::EntryOptions descriptor;
    descriptor.dataDescriptor = true;
    l.add("long.dat", data.substr(0, 150000), descriptor);
    zipwriter::Layout ll;
    std::string longer = l.build(&ll);
    zipwriter::Put32(longer, ll.entries[0].centralHeaderOffset + 24, 200000);
    Loose(base, "basevz/pak2.pkx", longer);
    Start();

    EXPECT_EQ(ReadWhole("good.dat"), data);
    for (const char *name : {"corrupt.dat", "cut.dat", "long.dat"}) {
        CoreTest_PrintLog log;
        void *buffer = reinterpret_cast<void *>(1);
        EXPECT_EQ(FS_ReadFile(name, &buffer), -1) << name;
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(FS_LoadStackDepth(), 0);
        file_handle_t h = 0;
        if (!strcmp(name, "cut.dat")) {
            // Sizes the archive cannot hold are seen when the entry is opened.
            EXPECT_TRUE(log.contains("WARNING: cut.dat in ")) << log.text();
            EXPECT_TRUE(log.contains(" is damaged")) << log.text();
            EXPECT_EQ(FS_FOpenFileRead(name, &h, 0), -1);
            EXPECT_EQ(h, 0);
            continue;
        }
        EXPECT_TRUE(log.contains("could not be read whole")) << log.text();

        ASSERT_EQ(FS_FOpenFileRead(name, &h, 0), 200000);
        std::vector<char> all(200000);
        int got = FS_Read(all.data(), 200000, h);
        EXPECT_TRUE(got < 0 || got < 200000) << name << " " << got;
        FS_CloseFile(h);
    }
}

// A downloaded archive in the home directory whose "default.cfg" cannot be read: the
// restart that follows the download, and the reads after it, find the next copy along
// the search path instead of ending the program.
TEST_F(FsTest, UnreadableArchiveEntriesAreSkippedAlongTheSearchPath) {
    CoreTest_InitHunk(1);
    Start("", true);
    const std::string text = "// defaults\n";
    std::string noise(3000, 0);   // barely compressible
    uint32_t x = 12345;
    for (char &ch : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        ch = static_cast<char>(x);
    }

    // Local header offsets 18 and 22, directory offsets 20 and 24: the two sizes.
    auto setSizes = [](std::string &b, const zipwriter::EntryLayout &e, uint32_t compressed, uint32_t full) {
        zipwriter::Put32(b, e.localHeaderOffset + 18, compressed);
        zipwriter::Put32(b, e.localHeaderOffset + 22, full);
        zipwriter::Put32(b, e.centralHeaderOffset + 20, compressed);
        zipwriter::Put32(b, e.centralHeaderOffset + 24, full);
    };
    struct Case {
        const char *what;
        std::string bytes;
        std::string warning;
    };
    const std::string damaged = "WARNING: default.cfg in " + home + "/basevz/download.pkx is damaged";
    std::vector<Case> cases;
    {
        zipwriter::ZipWriter w;
        w.addStored("default.cfg", "exec autoexec.cfg\n");
        zipwriter::Layout l;
        std::string b = w.build(&l);
        setSizes(b, l.entries[0], 1000000, 1000000);
        cases.push_back({"stored data beyond the archive", b, damaged});
    }
    {
        zipwriter::ZipWriter w;
        w.add("default.cfg", noise);
        zipwriter::Layout l;
        std::string b = w.build(&l);
        setSizes(b, l.entries[0], l.entries[0].compressedSize, 0x90000000u);
        cases.push_back({"a size beyond 2 GB", b, damaged});
    }
    {
        // As much as deflate could make of the data, but more than the hunk holds.
        zipwriter::ZipWriter w;
        w.add("default.cfg", noise);
        zipwriter::Layout l;
        std::string b = w.build(&l);
        setSizes(b, l.entries[0], l.entries[0].compressedSize, l.entries[0].compressedSize * 1000);
        cases.push_back({"a size beyond memory", b, "WARNING: FS_ReadFile: default.cfg is too large to hold"});
    }
    {
        zipwriter::ZipWriter w;
        w.add("default.cfg", noise);
        zipwriter::Layout l;
        std::string b = w.build(&l);
        // An invalid block type in the first byte of the deflate stream.
        for (uint32_t i = l.entries[0].dataOffset; i < l.entries[0].dataOffset + 50; i++) b[i] = '\xff';
        cases.push_back({"bad deflate data", b, "WARNING: FS_ReadFile: default.cfg could not be read whole"});
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Loose(home, "basevz/download.pkx", c.bytes);
        CoreTest_PrintLog log;
        FS_Reinitialize(0);   // a fatal error here ends the test process
        EXPECT_GT(FS_ReadFile("default.cfg", nullptr), 0);
        EXPECT_EQ(ReadWhole("default.cfg"), text);
        EXPECT_EQ(FS_LoadStackDepth(), 0);
        EXPECT_TRUE(log.contains(c.warning)) << log.text();
    }
}

TEST_F(FsTest, FreeingTheLastBufferKeepsOtherTemporaryBlocks) {
    CoreTest_InitHunk(1);
    Loose(base, "basevz/a.txt", "aaaa");
    Start();
    void *file = nullptr;
    ASSERT_EQ(FS_ReadFile("a.txt", &file), 4);
    char *mine = static_cast<char *>(Hunk_AllocateTempMemory(64));
    memset(mine, 'm', 64);
    FS_FreeFile(file);
    // A later temporary block must not be laid over one that is still held.
    char *next = static_cast<char *>(Hunk_AllocateTempMemory(64));
    memset(next, 'n', 64);
    EXPECT_NE(next, mine);
    EXPECT_EQ(mine[0], 'm');
    EXPECT_EQ(mine[63], 'm');
    Hunk_FreeTempMemory(next);
    Hunk_FreeTempMemory(mine);
}

TEST_F(FsTest, RestartClosesHandlesOnSharedArchiveReaders) {
    Pak(base, "basevz/pak0.pkx", {{"a.txt", "archive a"}, {"b.txt", "archive b"}});
    Loose(base, "basevz/loose.txt", "loose");
    Start();
    file_handle_t shared = 0, own = 0, loose = 0;
    ASSERT_EQ(FS_FOpenFileRead("a.txt", &shared, 0), 9);
    ASSERT_EQ(FS_FOpenFileRead("b.txt", &own, 1), 9);
    ASSERT_EQ(FS_FOpenFileRead("loose.txt", &loose, 0), 5);
    FS_Reinitialize(0);
    EXPECT_EQ(fs_files[shared].stream, nullptr);   // its reader was freed with the pak
    char buf[16];
    EXPECT_EQ(FS_Read(buf, 9, own), 9);   // a private reader outlives the restart
    EXPECT_EQ(std::string(buf, 9), "archive b");
    EXPECT_EQ(FS_Read(buf, 5, loose), 5);
    FS_CloseFile(own);
    FS_CloseFile(loose);
    FS_CloseFile(shared);   // closing the freed slot again is harmless

    // Module read handles (recorded length) are closed by a restart as well.
    file_handle_t module = 0;
    ASSERT_EQ(FSH_FOpenFile("b.txt", &module, FS_MODE_READ), 9);
    FS_Reinitialize(0);
    EXPECT_EQ(fs_files[module].stream, nullptr);
}

TEST_F(FsTest, SharedReaderTakenOverByAnotherOpenIsNotReadAsTheOldEntry) {
    Pak(base, "basevz/pak0.pkx", {{"a.txt", "archive a"}, {"b.txt", "archive b"}});
    Start();
    file_handle_t a = 0, b = 0;
    ASSERT_EQ(FS_FOpenFileRead("a.txt", &a, 0), 9);
    ASSERT_EQ(FS_FOpenFileRead("b.txt", &b, 0), 9);
    char buf[16];
    EXPECT_LT(FS_Read(buf, 9, a), 0);
    EXPECT_EQ(FS_Read(buf, 9, b), 9);
    EXPECT_EQ(std::string(buf, 9), "archive b");
    FS_CloseFile(a);
    FS_CloseFile(b);
}

TEST_F(FsTest, WritesGoUnderTheHomePathAndModuleWritesAreFenced) {
    Start("", true);
    file_handle_t h = FS_FOpenFileWrite("sub/dir/out.txt");
    ASSERT_NE(h, 0);
    EXPECT_EQ(FS_Write("hello", 5, h), 5);
    FS_FormatWrite(h, " %s %d", "world", 42);
    FS_CloseFile(h);
    EXPECT_EQ(root.read("home/basevz/sub/dir/out.txt"), "hello world 42");
    h = FS_FOpenFileAppend("sub/dir/out.txt");
    FS_Write("!", 1, h);
    FS_CloseFile(h);
    EXPECT_EQ(root.read("home/basevz/sub/dir/out.txt"), "hello world 42!");
    {
        CoreTest_PrintLog log;
        EXPECT_EQ(FS_FOpenFileWrite("../escape.txt"), 0);
        EXPECT_TRUE(log.contains("WARNING: refusing to create relative path"));
    }
    EXPECT_FALSE(root.exists("home/escape.txt"));

    const char *refused[] = {"gamex86.dll",  "vm/ui.kvm",        "x.so",        "lib/y.so.1", "pak9.pkx",
                             "autoexec.cfg", "sub/VZCONFIG.CFG", "default.cfg", "../up.txt",  "pak0.pkx.downloaded",
                             "pak0.pkx.tmp"};
    for (const char *name : refused) {
        file_handle_t m = 77;
        EXPECT_EQ(FSH_FOpenFile(name, &m, FS_MODE_WRITE), -1) << name;
        EXPECT_EQ(m, 0);
        EXPECT_EQ(FSH_FOpenFile(name, &m, FS_MODE_APPEND_SYNC), -1) << name;
    }
    file_handle_t m = 0;
    ASSERT_EQ(FSH_FOpenFile("logs/game.log", &m, FS_MODE_APPEND_SYNC), 0);
    EXPECT_EQ(FS_Write("line\n", 5, m), 5);
    EXPECT_EQ(root.read("home/basevz/logs/game.log"), "line\n");   // flushed at once
    FS_CloseFile(m);
    EXPECT_EXIT(FSH_FOpenFile("x", &m, 4), ::testing::ExitedWithCode(1), "FSH_FOpenFile: bad mode");
}

TEST_F(FsTest, PerUserFilesOutsideTheGameDirectories) {
    Loose(cd, "servercache.dat", "from cd");
    Loose(root.path() + "/secret", "key.txt", "secret");
    Start("", true, true);
    file_handle_t h = 0;
    EXPECT_EQ(FS_SV_FOpenFileRead("servercache.dat", &h), 7);
    ASSERT_NE(h, 0);
    FS_CloseFile(h);
    EXPECT_EQ(FS_SV_FOpenFileRead("../secret/key.txt", &h), 0);
    EXPECT_EQ(h, 0);

    h = FS_SV_FOpenFileWrite("downloads/new.tmp");
    ASSERT_NE(h, 0);
    FS_Write("data", 4, h);
    FS_CloseFile(h);
    EXPECT_TRUE(FS_HomeFileIsPresent("downloads/new.tmp"));
    EXPECT_EQ(FS_SV_FOpenFileWrite("../outside.tmp"), 0);
    FS_SV_Rename("downloads/new.tmp", "basevz/new.pkx");
    EXPECT_EQ(root.read("home/basevz/new.pkx"), "data");
    EXPECT_FALSE(FS_HomeFileIsPresent("downloads/new.tmp"));
    FS_SV_Rename("basevz/new.pkx", "../stolen.pkx");
    EXPECT_TRUE(FS_HomeFileIsPresent("basevz/new.pkx"));
    EXPECT_FALSE(FS_HomeFileIsPresent("../secret/key.txt"));
    EXPECT_TRUE(FS_FileIsPresent("new.pkx"));
    EXPECT_FALSE(FS_FileIsPresent("../../secret/key.txt"));
}

// With no CD path (the default here) the last per-user try must not become the top of
// the machine's file tree: a name that spells an absolute path without its leading
// slash stays unreadable.
TEST_F(FsTest, PerUserReadsNeverTryAnEmptyRoot) {
    Loose(root.path() + "/secret", "key.pkx", "secret");
    Start("", true);
    ASSERT_STREQ(Cvar_StringValue("fs_cdpath"), "");
    std::string name = (root.path() + "/secret/key.pkx").substr(1);
    file_handle_t h = 5;
    EXPECT_EQ(FS_SV_FOpenFileRead(name.c_str(), &h), 0);
    EXPECT_EQ(h, 0);
    Cvar_ForceSet("fs_homepath", "");
    EXPECT_FALSE(FS_HomeFileIsPresent(name.c_str()));
    EXPECT_FALSE(FS_FileIsPresent(name.c_str()));
    EXPECT_EQ(FS_SV_FOpenFileRead(name.c_str(), &h), 0);
    for (int i = 0; i < FS_MAX_HANDLES; i++) EXPECT_EQ(fs_files[i].stream, nullptr) << i;
}

// A directory opens like a file on this machine and then fails every read; it must read
// as absent, not as a file whose read is fatal.
TEST_F(FsTest, DirectoriesAreNotFiles) {
    Loose(base, "basevz/maps/m.bsp", "map");
    Loose(base, "basevz/folder.cfg/inside.txt", "x");
    Start();
    for (const char *name : {"maps", "folder.cfg"}) {
        SCOPED_TRACE(name);
        file_handle_t h = 7;
        EXPECT_EQ(FS_FOpenFileRead(name, &h, 0), -1);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(FS_FOpenFileRead(name, nullptr, 0), 0);
        EXPECT_EQ(ReadWhole(name), "<missing>");
        EXPECT_EQ(FSH_FOpenFile(name, &h, FS_MODE_READ), -1);
        EXPECT_EQ(FS_SV_FOpenFileRead((std::string("basevz/") + name).c_str(), &h), 0);
        EXPECT_FALSE(FS_FileIsPresent(name));
    }
    EXPECT_FALSE(FS_HomeFileIsPresent("basevz"));
    EXPECT_EQ(ReadWhole("maps/m.bsp"), "map");
}

TEST_F(FsTest, SystemPathsUseForwardSlashesInTwoBuffers) {
    Start();
    const char *a = FS_BuildSystemPath("/r", "g", "dir\\file.txt");
    const char *b = FS_BuildSystemPath("/s", "", "x");
    EXPECT_STREQ(a, "/r/g/dir/file.txt");
    EXPECT_STREQ(b, "/s/basevz/x");
}

// A path that does not fit is refused whole: cut, it would name another file (a name's
// ".pkx" or ".txt" can be what is lost).
TEST_F(FsTest, SystemPathBuilderRefusesWhatDoesNotFitAndNeverCuts) {
    Start();
    const std::string prefix = "/r/g/";
    struct Case {
        size_t total;
        bool built;
    } cases[] = {{254, true}, {255, true}, {256, false}, {257, false}, {400, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total);
        std::string name = std::string(c.total - prefix.size() - 4, 'n') + ".pkx";
        const char *path = FS_BuildSystemPath("/r", "g", name.c_str());
        if (!c.built) {
            EXPECT_EQ(path, nullptr);
            continue;
        }
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(path, prefix + name);
    }
    // The root and the game directory count as much as the name.
    EXPECT_EQ(FS_BuildSystemPath(std::string(260, 'r').c_str(), "g", "x"), nullptr);
    EXPECT_EQ(FS_BuildSystemPath("/r", std::string(255, 'g').c_str(), ""), nullptr);
}

// Each write names a file whose whole path would be 255 or 256 characters, where the cut
// path already holds a file of the user's: at 255 it is written, at 256 refused, and the
// user's file is left alone.
TEST_F(FsTest, WritesWhosePathsDoNotFitAreRefusedAndTouchNothing) {
    Start("", true);
    const std::string gameRoot = home + "/basevz/";   // FS_FOpenFileWrite's names start here
    const std::string homeRoot = home + "/";          // FS_SV_FOpenFileWrite's names start here
    struct Case {
        const char *what;
        file_handle_t (*open)(const char *);
        std::string start;    // the system path before the name
        std::string prefix;   // what the name holds of the path's first 255 characters
    } cases[] = {
        {"game file", FS_FOpenFileWrite, gameRoot, "vzconfig.cfg"},
        {"appended game file", FS_FOpenFileAppend, gameRoot, "autoexec.cfg"},
        {"home file", FS_SV_FOpenFileWrite, homeRoot, "basevz/cgamex86.so"},
    };
    for (const Case &c : cases) {
        for (size_t total : {255, 256}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(total));
            // name = prefix, then "./" pairs up to the 255th character, then a tail.
            std::string name = c.prefix;
            while (c.start.size() + name.size() + 2 <= 255) name = "./" + name;
            if (c.start.size() + name.size() < 255) name = "/" + name;   // odd length
            ASSERT_EQ(c.start.size() + name.size(), 255u);
            std::string victim = (c.start + c.prefix).substr(root.path().size() + 1);
            root.write(victim, "the user's own");
            if (total == 256) name += "x";
            TempDir::Tree before = root.tree();
            CoreTest_PrintLog log;
            file_handle_t h = c.open(name.c_str());
            if (total == 255) {
                // A name as long as a path may be: the very file it names.
                ASSERT_NE(h, 0);
                FS_Write("new", 3, h);
                FS_CloseFile(h);
                EXPECT_EQ(root.read(victim), c.open == FS_FOpenFileAppend ? "the user's ownnew" : "new");
                continue;
            }
            EXPECT_EQ(h, 0);
            EXPECT_TRUE(log.contains("WARNING: refusing to write \"" + name + "\": its path is too long\n"))
                << log.text();
            EXPECT_EQ(TempDir::Changes(before, root.tree()), "");
        }
    }
    for (int i = 1; i < FS_MAX_HANDLES; i++) EXPECT_EQ(fs_files[i].stream, nullptr) << i;
}

// The home-root names of reads, presence queries and renames: past the limit nothing is
// opened, found or moved, even where the cut path holds a file.
TEST_F(FsTest, HomeRootNamesThatDoNotFitAreNotOpenedFoundOrRenamed) {
    Start("", true);
    const std::string homeRoot = home + "/";
    std::string name = "cut.txt";
    while (homeRoot.size() + name.size() < 255) name = "/" + name;
    Loose(home, name.substr(name.find_first_not_of('/')), "present");
    ASSERT_TRUE(FS_HomeFileIsPresent(name.c_str()));
    std::string longer = name + "x";
    file_handle_t h = 3;
    EXPECT_EQ(FS_SV_FOpenFileRead(longer.c_str(), &h), 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(FS_HomeFileIsPresent(longer.c_str()));
    TempDir::Tree before = root.tree();
    FS_SV_Rename(longer.c_str(), "moved.txt");
    FS_SV_Rename("cut.txt", longer.c_str());
    EXPECT_EQ(TempDir::Changes(before, root.tree()), "");
}

// A module's write goes to the path that is opened, and the fence against native
// libraries, archives and start-up scripts is applied to that path: "./" parts that make
// it too long to hold the name's tail refuse the name, and no library appears.
TEST_F(FsTest, ModuleWriteFenceHoldsForThePathThatIsOpened) {
    Start();
    const std::string gameRoot = base + "/basevz/";
    for (const char *target : {"uix86.dll", "uix86.so", "cgamex86.so", "pak9.pkx", "autoexec.cfg"}) {
        SCOPED_TRACE(target);
        std::string name = target;
        while (gameRoot.size() + name.size() + 2 <= 255) name = "./" + name;
        if (gameRoot.size() + name.size() < 255) name = "/" + name;
        name += "-padding.txt";
        TempDir::Tree before = root.tree();
        for (int mode : {FS_MODE_WRITE, FS_MODE_APPEND, FS_MODE_APPEND_SYNC}) {
            file_handle_t m = 77;
            EXPECT_EQ(FSH_FOpenFile(name.c_str(), &m, mode), -1) << mode;
            EXPECT_EQ(m, 0);
        }
        EXPECT_EQ(TempDir::Changes(before, root.tree()), "");
        // Spelled with "./" parts that fit, the name is still the library's.
        file_handle_t m = 77;
        EXPECT_EQ(FSH_FOpenFile((std::string("././") + target).c_str(), &m, FS_MODE_WRITE), -1);
        EXPECT_EQ(m, 0);
        EXPECT_FALSE(root.exists(std::string("base/basevz/") + target));
    }
    // A plain long name that fits is written as it is.
    std::string fits = std::string(255 - gameRoot.size() - 4, 'l') + ".txt";
    file_handle_t m = 0;
    ASSERT_EQ(FSH_FOpenFile(fits.c_str(), &m, FS_MODE_WRITE), 0);
    FS_CloseFile(m);
    EXPECT_TRUE(root.exists("base/basevz/" + fits));
}

TEST_F(FsTest, CopyFilesFromTheCdPath) {
    Loose(cd, "basevz/cdfile.txt", "on cd");
    Cvar_ForceSet("fs_copyfiles", "1");
    Start("", false, true);
    EXPECT_EQ(ReadWhole("cdfile.txt"), "on cd");
    EXPECT_EQ(root.read("base/basevz/cdfile.txt"), "on cd");
}

// Configuration reads recorded in the journal replay as they happened: contents, empty
// files as empty and missing files as missing.
TEST_F(FsTest, JournalReplaysConfigurationReadsAsRecorded) {
    Loose(base, "basevz/present.cfg", "seta a 1\n");
    Loose(base, "basevz/empty.cfg", "");
    Start();
    Cvar_ForceSet("journal", "1");
    Com_OpenJournal();
    ASSERT_NE(com_journalDataFile, 0);

    struct Read {
        const char *name;
        bool wantBuffer;
        int length;
        const char *contents;
    };
    const Read reads[] = {{"present.cfg", true, 9, "seta a 1\n"},
                          {"present.cfg", false, 9, nullptr},
                          {"empty.cfg", true, 0, ""},
                          {"empty.cfg", false, 0, nullptr},
                          {"missing.cfg", true, -1, nullptr},
                          {"missing.cfg", false, -1, nullptr}};
    auto runAll = [&](const char *phase) {
        for (const Read &r : reads) {
            SCOPED_TRACE(std::string(phase) + " " + r.name + (r.wantBuffer ? " buffer" : " length"));
            void *buffer = reinterpret_cast<void *>(1);
            int length = FS_ReadFile(r.name, r.wantBuffer ? &buffer : nullptr);
            EXPECT_EQ(length, r.length);
            if (!r.wantBuffer) continue;
            if (!r.contents) {
                EXPECT_EQ(buffer, nullptr);
                continue;
            }
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(std::string(static_cast<char *>(buffer)), r.contents);
            FS_FreeFile(buffer);
        }
    };
    runAll("record");
    FS_CloseFile(com_journalFile);
    FS_CloseFile(com_journalDataFile);
    com_journalFile = com_journalDataFile = 0;

    // The replay must not look at the disk: change what is there.
    Loose(base, "basevz/present.cfg", "changed");
    Loose(base, "basevz/missing.cfg", "now here");
    Cvar_ForceSet("journal", "2");
    Com_OpenJournal();
    ASSERT_NE(com_journalDataFile, 0);
    runAll("replay");
    // Past the end of the recorded data, reads come back missing.
    EXPECT_EQ(FS_ReadFile("present.cfg", nullptr), -1);
}

TEST_F(FsTest, DamagedEntryIsSkippedForTheNextPlaceOnThePath) {
    zipwriter::ZipWriter w;
    w.add("x.txt", "from the archive");
    w.add("y.txt", "fine");
    zipwriter::Layout layout;
    std::string bytes = w.build(&layout);
    zipwriter::Put32(bytes, layout.entries[0].localHeaderOffset, 0xdeadbeef);
    Loose(base, "basevz/pak0.pkx", bytes);
    Loose(base, "basevz/x.txt", "loose");
    Start();
    CoreTest_PrintLog log;
    EXPECT_EQ(ReadWhole("x.txt"), "loose");
    EXPECT_TRUE(log.contains("WARNING: x.txt in")) << log.text();
    EXPECT_EQ(ReadWhole("y.txt"), "fine");
}

TEST_F(FsTest, ModuleReadsAndSeeksGoThroughTheStreamOnce) {
    std::string data = Big(5000);
    Loose(base, "basevz/m.dat", data);
    Pak(base, "basevz/pak0.pkx", {{"z.dat", data}});
    Start();
    for (const char *name : {"m.dat", "z.dat"}) {
        SCOPED_TRACE(name);
        file_handle_t h = 0;
        ASSERT_EQ(FSH_FOpenFile(name, &h, FS_MODE_READ), 5000);
        char buf[16];
        ASSERT_EQ(FS_ModuleRead(buf, 10, h), 10);
        EXPECT_EQ(std::string(buf, 10), data.substr(0, 10));
        if (!strcmp(name, "m.dat")) {
            // A relative seek moves once, not once in the stream layer and again here.
            EXPECT_EQ(FS_Seek(h, 10, FS_SEEK_CUR), 0);
            EXPECT_EQ(FS_Tell(h), 20);
        } else {
            EXPECT_EQ(FS_Seek(h, 20, FS_SEEK_CUR), 20);
        }
        ASSERT_EQ(FS_ModuleRead(buf, 5, h), 5);
        EXPECT_EQ(std::string(buf, 5), data.substr(20, 5));
        EXPECT_EQ(FS_ModuleRead(buf, 5, 0), 0);
        FS_CloseFile(h);
    }
}

TEST_F(FsTest, OutOfHunkDuringAWholeFileReadLeavesNoHandleOpen) {
    CoreTest_InitHunk(1);
    // A loose file: an archive entry beyond the memory left is passed over instead.
    Loose(base, "basevz/huge.dat", Big(3 << 20));
    Start();
    CoreTest_Result r = CoreTest_Catch([] {
        void *buffer;
        FS_ReadFile("huge.dat", &buffer);
    });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_NE(strstr(r.message, "Hunk_AllocateTempMemory: failed on"), nullptr) << r.message;
    for (int i = 0; i < FS_MAX_HANDLES; i++) EXPECT_EQ(fs_files[i].stream, nullptr) << i;
    EXPECT_EQ(FS_LoadStackDepth(), 0);
}

// ---------------------------------------------------------------- downloads

TEST_F(FsTest, DownloadNamesAreOneArchiveInOneGameDirectoryWithWholePaths) {
    Start("", true);
    // The longest name whose marker still has its whole path: home/name.downloaded.
    const size_t room = 255 - (home.size() + 1) - strlen(".downloaded");
    std::string longest = "basevz/" + std::string(room - strlen("basevz/") - 4, 'a') + ".pkx";
    ASSERT_EQ(longest.size(), room);
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"basevz/maps1.pkx", true},
        {"mod/a.PKX", true},
        {"my-mod_2/pak+x.pkx", true},
        {longest, true},
        {"basevz/a" + longest.substr(7), false},   // one more character
        {"basevz/" + std::string(300, 'b') + ".pkx", false},
        {"basevz/./cgamex86.so.pkx", false},
        {"basevz/././vzconfig.cfg.pkx", false},
        {"basevz//x.pkx", false},
        {"./basevz/x.pkx", false},
        {"basevz/sub/x.pkx", false},
        {"x.pkx", false},
        {"/basevz/x.pkx", false},
        {"basevz\\x.pkx", false},
        {"../x.pkx", false},
        {"basevz/a..b.pkx", false},
        {"basevz/.pkx", false},
        {"basevz/.hidden.pkx", false},
        {"./x.pkx", false},
        {"c:/x.pkx", false},
        {"basevz/a@b.pkx", false},
        {"basevz/a b.pkx", false},
        {"basevz/a;b.pkx", false},
        {"basevz/autoexec.cfg", false},
        {"basevz/x.pkx.tmp", false},
        {"a b/x.pkx", false},
        {std::string(64, 'm') + "/x.pkx", false},
    };
    for (const Case &c : cases) EXPECT_EQ(FS_DownloadNameIsValid(c.name.c_str()), c.valid ? 1 : 0) << c.name;
}

// The archive is written as ".tmp", marked as downloaded, and only then takes its name;
// a name that breaks the rule writes nothing at all.
TEST_F(FsTest, ADownloadIsWrittenAsTmpThenMarkedThenNamed) {
    Start("", true);
    file_handle_t h = FS_OpenDownloadFile("basevz/fresh.pkx");
    ASSERT_NE(h, 0);
    EXPECT_EQ(FS_Write("zip bytes", 9, h), 9);
    FS_CloseFile(h);
    EXPECT_EQ(root.read("home/basevz/fresh.pkx.tmp"), "zip bytes");
    EXPECT_FALSE(root.exists("home/basevz/fresh.pkx"));
    EXPECT_FALSE(root.exists("home/basevz/fresh.pkx.downloaded"));
    EXPECT_EQ(FS_FinishDownloadFile("basevz/fresh.pkx"), 1);
    EXPECT_EQ(root.read("home/basevz/fresh.pkx"), "zip bytes");
    EXPECT_TRUE(root.exists("home/basevz/fresh.pkx.downloaded"));
    EXPECT_FALSE(root.exists("home/basevz/fresh.pkx.tmp"));

    Loose(home, "basevz/cgamex86.so", "the user's module");
    TempDir::Tree before = root.tree();
    for (const char *name : {"basevz/./cgamex86.so", "basevz/cgamex86.so", "../x.pkx", "basevz/sub/x.pkx"}) {
        SCOPED_TRACE(name);
        CoreTest_PrintLog log;
        EXPECT_EQ(FS_OpenDownloadFile(name), 0);
        EXPECT_EQ(FS_FinishDownloadFile(name), 0);
        EXPECT_TRUE(log.contains(std::string("WARNING: refusing download \"") + name + "\"\n")) << log.text();
    }
    EXPECT_EQ(TempDir::Changes(before, root.tree()), "");
}
