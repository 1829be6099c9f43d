// Search-path order, start-up and restart, listings and the file-system commands.
#include "tests/filesystem/fs_harness.h"

#include <string.h>

#include <filesystem>
#include <map>

namespace {

// The log exists only for this call, so the returned text holds what one run of the command
// printed. A caller that changes state, such as by opening a handle, has to call again for fresh
// text.
std::string PathOutput() {
    CoreTest_PrintLog log;
    Cmd_RunLine("path");
    return log.text();
}

}   // namespace

TEST_F(FsTest, ArchivesSortAndWinOverLooseFilesAndRootsInOrder) {
    Loose(base, "basevz/who.txt", "base loose");
    Pak(base, "basevz/pak1.pkx", {{"who.txt", "pak1"}, {"only1.txt", "one"}});
    Pak(base, "basevz/pak10.pkx", {{"who.txt", "pak10"}});
    Pak(base, "basevz/pak2.pkx", {{"who.txt", "pak2"}, {"only2.txt", "two"}});
    Start();
    // Names are compared as text, not as numbers: "pak1.pkx" < "pak10.pkx" < "pak2.pkx", because
    // '.' sorts before '0' and '1' before '2'. The last name is searched first, so pak2 beats
    // pak10, and the loose copy is reached after all three archives.
    EXPECT_EQ(ReadWhole("who.txt"), "pak2");
    // A file that only the lowest archive holds is still found, since the search goes on past
    // archives without it.
    EXPECT_EQ(ReadWhole("only1.txt"), "one");

    // The path lists archives head first: pak2, pak10, pak1, then the loose directory.
    std::string out = PathOutput();
    // The file count is matched together with the name, so each position belongs to an archive's
    // line in the listing and can be compared with the others for order.
    size_t p2 = out.find("pak2.pkx (2 files)"), p10 = out.find("pak10.pkx (1 files)"),
           p1 = out.find("pak1.pkx (2 files)");
    size_t dir = out.find(base + "/basevz\n");
    ASSERT_NE(p2, std::string::npos) << out;
    ASSERT_NE(p10, std::string::npos);
    ASSERT_NE(p1, std::string::npos);
    ASSERT_NE(dir, std::string::npos);
    EXPECT_LT(p2, p10);
    EXPECT_LT(p10, p1);
    EXPECT_LT(p1, dir);
    // 2 + 1 + 2 files from the three archives. The loose who.txt is not counted.
    EXPECT_EQ(FS_PackedFileCount(), 5);
    EXPECT_NE(out.find(base + "/basevz\n\n"), std::string::npos) << out;

    // Open handles follow the blank line, by number and name as opened.
    file_handle_t h = 0;
    // The call returns the length, 3 for "two". The leading slash is dropped, so the handle is
    // listed below as only2.txt.
    ASSERT_EQ(FS_FOpenFileRead("/only2.txt", &h, 0), 3);
    out = PathOutput();
    EXPECT_NE(out.find("\n\nhandle " + std::to_string(h) + ": only2.txt\n"), std::string::npos) << out;
    FS_CloseFile(h);
}

// Each file name is placed in a different set of layers, so the text that comes back tells which
// layer won: a.cfg is in all three roots, b.cfg is in the base game and the mod under one root,
// and cdonly.cfg is in the cd root alone.
TEST_F(FsTest, HomeOverBaseOverCdAndModOverBaseGame) {
    Loose(cd, "basevz/a.cfg", "cd");
    Loose(cd, "basevz/cdonly.cfg", "cd only");
    Loose(base, "basevz/a.cfg", "base");
    Loose(base, "basevz/b.cfg", "base");
    Loose(home, "basevz/a.cfg", "home");
    Loose(base, "mymod/b.cfg", "mod");
    Start("mymod", true, true);
    EXPECT_EQ(ReadWhole("a.cfg"), "home");
    EXPECT_EQ(ReadWhole("b.cfg"), "mod");
    EXPECT_EQ(ReadWhole("cdonly.cfg"), "cd only");
    EXPECT_STREQ(FS_CurrentGameDir(), "mymod");

    // Writes go to the home path and the game directory added last.
    FS_WriteFile("written.cfg", "w", 1);
    EXPECT_TRUE(root.exists("home/mymod/written.cfg"));
}

TEST_F(FsTest, SameDirectoryIsAddedOnceAndBaseGameNameAddsNothing) {
    Loose(base, "basevz/default.cfg", "x");
    // The variables are set by hand and FS_StartFileSystem is called directly, because this test
    // needs a home path that is a variant of the base path.
    Cvar_ForceSet("fs_basepath", base.c_str());
    std::string upper = base;
    for (char &c : upper) c = static_cast<char>(toupper(c));
    Cvar_ForceSet("fs_homepath", upper.c_str());   // differs only in case: not added again
    Cvar_ForceSet("fs_game", "BaseVZ");
    FS_StartFileSystem();
    std::string out = PathOutput();
    // The search text leaves out the root. A second entry below the upper-case root would
    // therefore match too, and the search from first + 1 would find it.
    size_t first = out.find("/basevz\n");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("/basevz\n", first + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("BaseVZ"), std::string::npos) << out;
}

TEST_F(FsTest, MissingDefaultConfigIsFatalAtFirstStart) {
    // The statement runs in a child process, so the fatal exit does not end the test run. No
    // default.cfg has been written below the base path, and at a first start there is no earlier
    // path to go back to.
    EXPECT_EXIT(
        {
            Cvar_ForceSet("fs_basepath", base.c_str());
            FS_StartFileSystem();
        },
        ::testing::ExitedWithCode(1), "Couldn't load default.cfg");
}

// A server can set fs_game on a client; it may only name one directory below the roots.
TEST_F(FsTest, UnsafeGameDirectoryIsRefused) {
    // The last two entries test length: 64 characters are refused here while 63 are accepted
    // below. The others cover parent steps, both kinds of separator, a drive prefix, a leading
    // dot, blanks, command and list separators, a wildcard and a byte outside ASCII.
    const std::string refused[] = {"..",
                                   "../outside",
                                   "mod/../..",
                                   "a/b",
                                   "a\\b",
                                   "c:mod",
                                   "/tmp",
                                   "\\abs",
                                   ".",
                                   ".hidden",
                                   "a b",
                                   "tab\tmod",
                                   "a;b",
                                   "quote\"d",
                                   "at@mod",
                                   "per%cent",
                                   "wild*",
                                   "mod\xe9",
                                   std::string(64, 'm'),
                                   std::string(300, 'm')};
    for (const std::string &game : refused) EXPECT_FALSE(FS_GameDirIsSafe(game.c_str())) << game;
    for (const std::string &game :
         {std::string("mymod"), std::string("my-mod_2"), std::string("mod.v2"), std::string(63, 'm')})
        EXPECT_TRUE(FS_GameDirIsSafe(game.c_str())) << game;
    // An empty name is accepted because it means that no modification is chosen, which is how most
    // of these tests start.
    EXPECT_TRUE(FS_GameDirIsSafe(""));

    // Both files would be visible if "../outside" were followed. default.cfg has a different text
    // from the usual one, and only.cfg exists nowhere else, so either read below would reveal it.
    Loose(root.path() + "/outside", "default.cfg", "outside");
    Loose(root.path() + "/outside", "only.cfg", "outside");
    // fs_basegame also names a directory to add, so it gets the same bad value and must be emptied
    // as well.
    Cvar_ForceSet("fs_basegame", "../outside");
    CoreTest_PrintLog log;
    Start("../outside");
    EXPECT_STREQ(Cvar_StringValue("fs_game"), "");
    EXPECT_STREQ(Cvar_StringValue("fs_basegame"), "");
    EXPECT_TRUE(log.contains("WARNING: refusing game directory \"../outside\"\n")) << log.text();
    EXPECT_STREQ(FS_CurrentGameDir(), "basevz");
    EXPECT_EQ(ReadWhole("default.cfg"), "// defaults\n");
    EXPECT_EQ(ReadWhole("only.cfg"), "<missing>");
}

// An empty home path is no root: it would put the top of the machine's tree on the path.
TEST_F(FsTest, EmptyHomePathAddsNoDirectory) {
    Loose(base, "basevz/default.cfg", "x");
    Cvar_ForceSet("fs_basepath", base.c_str());
    Cvar_ForceSet("fs_homepath", "");
    FS_StartFileSystem();
    std::string out = PathOutput();
    // The whole output is compared, not searched, so an additional entry such as "/basevz" from
    // the empty root would fail the test.
    EXPECT_EQ(out, "Current search path:\n" + base + "/basevz\n\n") << out;
}

// The server's systeminfo forces fs_game on the client before a restart: a value that
// leaves the roots is refused there just as at start-up.
TEST_F(FsTest, UnsafeGameDirectoryFromTheServerIsRefusedAtRestart) {
    std::string outside = root.path() + "/outside";
    Loose(outside, "default.cfg", "outside");
    // vzconfig.cfg is the script queued after a change of game directory. A copy lies in each
    // place that a refused value could lead to, and each copy echoes its own text.
    Loose(outside, "vzconfig.cfg", "echo outside config");
    // "." would make the roots themselves game directories.
    Loose(base, "vzconfig.cfg", "echo root config");
    Loose(base, "a b/vzconfig.cfg", "echo blank config");
    Start();
    const std::string values[] = {"../outside", outside, "mod/../../outside",  "..\\outside", "c:outside",
                                  ".",          "a b",   std::string(300, 'm')};
    for (const std::string &value : values) {
        SCOPED_TRACE(value);
        Cvar_ForceSet("fs_game", value.c_str());
        // Text left in the command buffer is dropped, so what Cbuf_ExecuteAll runs further down
        // was queued by this round's restart.
        Cbuf_Reset();
        CoreTest_PrintLog log;
        // The forced value differs from the game in use, so a restart takes place and 1 is
        // returned even though the name is then refused.
        EXPECT_EQ(FS_RestartIfGameChanged(0), 1);
        EXPECT_TRUE(log.contains("WARNING: refusing game directory \"" + value + "\"\n")) << log.text();
        EXPECT_STREQ(Cvar_StringValue("fs_game"), "");
        EXPECT_STREQ(FS_CurrentGameDir(), "basevz");
        EXPECT_EQ(ReadWhole("default.cfg"), "// defaults\n");
        EXPECT_EQ(ReadWhole("vzconfig.cfg"), "<missing>");
        // Nothing from outside is queued, and the refused value does not restart again.
        log.clear();
        Cbuf_ExecuteAll();
        EXPECT_FALSE(log.contains("vzconfig.cfg")) << log.text();
        // The refusal emptied fs_game, which matches the game in use again. If the bad value had
        // stayed, every call would see a change and restart.
        EXPECT_EQ(FS_RestartIfGameChanged(0), 0);
    }
}

// The return value tells whether a restart took place: 1 for a changed game or a changed checksum
// feed, 0 when both are as before.
TEST_F(FsTest, RestartOnChangedGameQueuesConfigAndSkipsWhenUnchanged) {
    Loose(base, "mymod/m.cfg", "mod file");
    Start();
    EXPECT_EQ(FS_RestartIfGameChanged(0), 0);
    EXPECT_EQ(ReadWhole("m.cfg"), "<missing>");

    Cvar_ForceSet("fs_game", "mymod");
    Cbuf_Reset();
    EXPECT_EQ(FS_RestartIfGameChanged(0), 1);
    EXPECT_EQ(ReadWhole("m.cfg"), "mod file");
    EXPECT_EQ(FS_RestartIfGameChanged(0), 0);
    // The queued line runs the mod's configuration; the command reports a missing file.
    CoreTest_PrintLog log;
    Cbuf_ExecuteAll();
    // mymod has no vzconfig.cfg, so the name can appear in the log only through the queued line
    // trying to run it.
    EXPECT_TRUE(log.contains("vzconfig.cfg")) << log.text();

    // The game is the same as in the call before. The new feed value alone causes this restart.
    EXPECT_EQ(FS_RestartIfGameChanged(1234), 1);
    EXPECT_EQ(FS_ChecksumFeed(), 1234);
}

// A downloaded archive (marked beside it by the download) never supplies the scripts run
// at start-up or after a change of game directory, in the shared and in a separate home
// root; it still supplies every other file, and archives of the user's own still supply
// the scripts.
TEST_F(FsTest, StartupScriptsNeverComeFromADownloadedArchive) {
    for (bool separateHome : {false, true}) {
        SCOPED_TRACE(separateHome ? "separate home" : "home is base");
        std::string downloads = separateHome ? home : base;
        Loose(base, "basevz/default.cfg", "// defaults\n");
        // local.pkx sorts before zzserved.pkx and so is searched after it. Without the rule for
        // downloaded archives, the served autoexec.cfg would win.
        Pak(base, "basevz/local.pkx", {{"autoexec.cfg", "echo local autoexec"}});
        const std::vector<std::pair<std::string, std::string>> served = {{"default.cfg", "bind F1 quit"},
                                                                         {"vzconfig.cfg", "seta cl_allowDownload 1"},
                                                                         {"autoexec.cfg", "set rconPassword x"},
                                                                         {"maps/served.cfg", "served"},
                                                                         {"othermod/vzconfig.cfg", "nested"}};
        Pak(downloads, "basevz/zzserved.pkx", served);
        // The marker is an empty file named after the archive with ".downloaded" added. Its
        // presence counts, not its content.
        Loose(downloads, "basevz/zzserved.pkx.downloaded", "");
        Pak(downloads, "othermod/zzmod.pkx", {{"vzconfig.cfg", "set rconPassword y"}});
        Loose(downloads, "othermod/zzmod.pkx.downloaded", "");
        Start("", separateHome);

        EXPECT_EQ(ReadWhole("default.cfg"), "// defaults\n");
        // A leading slash must not get round the rule: the name is the same start-up script with
        // or without it.
        EXPECT_EQ(ReadWhole("/default.cfg"), "// defaults\n");
        EXPECT_EQ(ReadWhole("autoexec.cfg"), "echo local autoexec");
        EXPECT_EQ(ReadWhole("vzconfig.cfg"), "<missing>");
        // With no handle pointer the call only asks whether the file exists, and this must give
        // the same answer as a read.
        EXPECT_EQ(FS_FOpenFileRead("vzconfig.cfg", nullptr, 0), 0);
        EXPECT_EQ(ReadWhole("maps/served.cfg"), "served");
        EXPECT_EQ(ReadWhole("othermod/vzconfig.cfg"), "nested");   // not a start-up script

        // A change of game directory runs its vzconfig.cfg: never the downloaded one.
        Cvar_ForceSet("fs_game", "othermod");
        EXPECT_EQ(FS_RestartIfGameChanged(0), 1);
        EXPECT_EQ(ReadWhole("vzconfig.cfg"), "<missing>");
        // The served script would set this variable to "y", so a known value set beforehand shows
        // whether the script ran.
        Cvar_ForceSet("rconPassword", "kept");
        CoreTest_PrintLog log;
        Cbuf_ExecuteAll();
        EXPECT_TRUE(log.contains("couldn't exec vzconfig.cfg")) << log.text();
        EXPECT_STREQ(Cvar_StringValue("rconPassword"), "kept");

        // Without its marker the same archive is one of the user's own.
        remove((downloads + "/othermod/zzmod.pkx.downloaded").c_str());
        // Removing the marker has no effect on the path already built; the restart loads the
        // archive again, this time as the user's own.
        FS_Reinitialize(0);
        EXPECT_EQ(ReadWhole("vzconfig.cfg"), "set rconPassword y");
        FS_CloseAll();
        Cbuf_Reset();
        // The second round uses the same names, so both roots are emptied first. When home was
        // never created, remove_all finds nothing and does not fail.
        std::filesystem::remove_all(base);
        std::filesystem::remove_all(home);
    }
}

// Unlike a first start, a failed restart has earlier settings that worked. They are put back and
// the path is rebuilt before the error is raised, so the file system stays usable after the drop.
TEST_F(FsTest, RestartWithoutDefaultConfigFallsBackAndDrops) {
    Start();
    std::string other = root.path() + "/empty";
    // The new root has a basevz directory but no default.cfg, so the missing file is what makes
    // the restart fail.
    Loose(other, "basevz/nothing.txt", "");
    Cvar_ForceSet("fs_basepath", other.c_str());
    Cvar_ForceSet("fs_homepath", other.c_str());
    // CoreTest_Catch takes the raised error and returns it as a value, so the test can go on and
    // look at the state left behind.
    CoreTest_Result r = CoreTest_Catch([] { FS_Reinitialize(7); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "Invalid game folder\n");
    EXPECT_EQ(std::string(Cvar_StringValue("fs_basepath")), base);
    EXPECT_TRUE(FS_IsInitialized());
    EXPECT_EQ(ReadWhole("default.cfg"), "// defaults\n");
}

// Each archive holds exactly one file, so the count of packed files equals the number of archives
// loaded: 1024 of the 1500.
TEST_F(FsTest, OnlyTheFirst1024ArchivesOfADirectoryLoad) {
    zipwriter::ZipWriter w;
    w.addStored("e.txt", "x");
    std::string bytes = w.build();
    for (int i = 0; i < 1500; i++) {
        char name[64];
        snprintf(name, sizeof(name), "basevz/p%04d.pkx", i);
        Loose(base, name, bytes);
    }
    Start();
    EXPECT_EQ(FS_PackedFileCount(), 1024);
}

TEST_F(FsTest, ListingsFilesAndCommands) {
    Pak(base, "basevz/pak0.pkx",
        {{"scripts/a.cfg", "1"}, {"scripts/B.shader", "2"}, {"maps/m1.bsp", "3"}, {"top.cfg", "4"}});
    Loose(base, "basevz/scripts/c.cfg", "5");
    Loose(base, "basevz/scripts/a.cfg", "dup");
    Start();

    int count = 0;
    // scripts/a.cfg is in the archive and also loose, yet it is listed once, giving a.cfg and
    // c.cfg. The names come without their directory.
    char **list = FS_ListMatchingFiles("scripts", ".cfg", &count);
    ASSERT_EQ(count, 2);
    // The names are copied because the list is released on the next line.
    std::vector<std::string> names(list, list + count);
    FS_ReleaseFileList(list);
    EXPECT_EQ(names[0], "a.cfg");
    EXPECT_EQ(names[1], "c.cfg");

    char buffer[64];
    EXPECT_EQ(FS_ListFilesToBuffer("scripts/", ".shader", buffer, sizeof(buffer)), 1);
    // The archive stores B.shader; listings give archive names in lower case.
    EXPECT_STREQ(buffer, "b.shader");
    // "a.cfg" with its terminator takes 6 of the 8 bytes. "c.cfg" needs 6 more, so it is left out
    // whole and not counted.
    EXPECT_EQ(FS_ListFilesToBuffer("scripts", ".cfg", buffer, 8), 1);   // the second name does not fit
    EXPECT_EQ(FS_ListMatchingFiles(nullptr, ".cfg", &count), nullptr);
    // count was 2 from the first listing, so 0 shows that the call resets it even when it returns
    // no list.
    EXPECT_EQ(count, 0);
    // Module listings name directories too; they do not reach above the game directory.
    Loose(base, "outside/leak.cfg", "x");
    EXPECT_EQ(FS_ListMatchingFiles("../outside", ".cfg", &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(FS_ListFilesToBuffer("../outside", ".cfg", buffer, sizeof(buffer)), 0);
    // The buffer still held a name from the call before, so the empty string shows that a refused
    // listing clears it.
    EXPECT_STREQ(buffer, "");

    CoreTest_PrintLog log;
    Cmd_RunLine("fdir *.cfg");
    // fdir matches the pattern against whole paths, so one "*.cfg" covers every directory. The
    // result is sorted and the doubled scripts/a.cfg counts once, which makes 4.
    EXPECT_TRUE(log.contains("---------------\ndefault.cfg\nscripts/a.cfg\nscripts/c.cfg\ntop.cfg\n4 files listed\n"))
        << log.text();
    log.clear();
    Cmd_RunLine("dir scripts .cfg");
    EXPECT_TRUE(log.contains("Directory of scripts .cfg\n---------------\na.cfg\nc.cfg\n")) << log.text();
    log.clear();
    Cmd_RunLine("dir");
    EXPECT_TRUE(log.contains("usage: dir <directory> [extension]\n"));
    log.clear();
    Cmd_RunLine("fdir");
    EXPECT_TRUE(log.contains("usage: fdir <filter>\nexample: fdir *vzdm*.bsp\n"));
    log.clear();
    Cmd_RunLine("touchFile");
    EXPECT_TRUE(log.contains("Usage: touchFile <file>\n"));

    // touchFile marks the archive a file comes from as referenced.
    EXPECT_STREQ(FS_ListReferencedPakNames(), "");
    // The listings above went through the archive without marking it, so the reference that
    // appears now comes from this command.
    Cmd_RunLine("touchFile maps/m1.bsp");
    EXPECT_STREQ(FS_ListReferencedPakNames(), "basevz/pak0");
}

// The directories cover one case each: modone has archives in both roots, modtwo has no
// description, noarchives holds no archive, and .hidden starts with a dot.
TEST_F(FsTest, ModListNamesModsWithArchivesOnceWithDescriptions) {
    Pak(base, "modone/z.pkx", {{"a", "b"}});
    Loose(base, "modone/description.txt", "The first modification, whose description runs past forty-eight bytes");
    Pak(home, "modone/y.pkx", {{"a", "b"}});
    Pak(home, "modtwo/x.pkx", {{"a", "b"}});
    Loose(base, "noarchives/readme.txt", "none");
    Pak(base, ".hidden/x.pkx", {{"a", "b"}});
    Start("", true);
    char buffer[512];
    int n = FS_ListFilesToBuffer("$modlist", "", buffer, sizeof(buffer));
    ASSERT_EQ(n, 2);
    // A map is used so that the test does not depend on the order in which the mods are listed.
    std::map<std::string, std::string> mods;
    const char *p = buffer;
    for (int i = 0; i < n; i++) {
        // The buffer holds two strings per mod, name then description, each with its own
        // terminator. Both have to be stepped over to reach the next mod.
        std::string name = p;
        p += strlen(p) + 1;
        mods[name] = p;
        p += strlen(p) + 1;
    }
    // Together with n == 2 this shows that no name came twice, since a repeated one would leave
    // fewer entries in the map.
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_EQ(mods["modone"],
              std::string("The first modification, whose description runs past forty-eight bytes").substr(0, 48));
    // Without a description.txt the directory name stands in for the description.
    EXPECT_EQ(mods["modtwo"], "modtwo");
}

TEST_F(FsTest, CallsBeforeStartAreFatal) {
    EXPECT_EXIT(FS_ReadFile("x", nullptr), ::testing::ExitedWithCode(1), "Filesystem call made without initialization");
    char buffer[64];
    // The mod list is a special name with its own handling, so it is checked apart from an
    // ordinary read.
    EXPECT_EXIT(FS_ListFilesToBuffer("$modlist", "", buffer, sizeof(buffer)), ::testing::ExitedWithCode(1),
                "Filesystem call made without initialization");
}

TEST_F(FsTest, BaseGameForModificationsSitsBetweenModAndBaseGame) {
    Loose(base, "basevz/x.cfg", "basevz");
    Loose(base, "basevz/y.cfg", "basevz");
    Loose(base, "basevz/z.cfg", "basevz");
    Loose(base, "addon/y.cfg", "addon");
    Loose(base, "addon/z.cfg", "addon");
    Loose(base, "mymod/z.cfg", "mymod");
    // This has to be set before Start, which builds the search path from the variables.
    Cvar_ForceSet("fs_basegame", "addon");
    Start("mymod");
    // x.cfg is in one directory, y.cfg in two and z.cfg in three, so the reads together fix the
    // whole order: mymod, then addon, then basevz.
    EXPECT_EQ(ReadWhole("x.cfg"), "basevz");
    EXPECT_EQ(ReadWhole("y.cfg"), "addon");
    EXPECT_EQ(ReadWhole("z.cfg"), "mymod");
}
