// System services: clock, rounding, directory listings, clipboard, memory size, native
// module libraries and the security question.
#include "platform_harness.h"
#include "tests/support/core_harness.h"
#include "tests/support/temp_dir.h"
#include "platform/winapi/winapi_testing.h"
#include "filesystem/filesystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace {

// Runs one listing and checks the contract that holds for each case: the count equals the names
// before the null terminator, and a null list means a count of 0. The extra checks use EXPECT, so
// a mismatch is reported but the names still come back to the caller.
std::vector<std::string> List(const std::string &dir, const char *extension, const char *filter, int directoriesOnly,
                              int *countOut = nullptr) {
    // Starts at -1 so that a call which never writes the count fails the comparison below, even
    // when the list is empty.
    int count = -1;
    char **list = Sys_ListDirectory(dir.c_str(), extension, filter, &count, directoriesOnly);
    std::vector<std::string> names;
    if (list)
        for (int i = 0; list[i]; i++) names.push_back(list[i]);
    EXPECT_EQ(count, (int)names.size());
    if (countOut) *countOut = count;
    if (!list) {
        EXPECT_EQ(count, 0);
    }
    // Reached with a null list too, so the release has to accept one.
    Sys_FreeDirectoryList(list);
    return names;
}

using Names = std::vector<std::string>;

// "." and ".." compare equal within the shorter length, so they keep the directory's order.
Names DotsLast(Names names) {
    // Turns a tail of ".", ".." into "..", "." and leaves the other order alone, so the cases can
    // spell out one expected order.
    if (names.size() >= 2 && names[names.size() - 1] == ".." && names[names.size() - 2] == ".")
        std::swap(names[names.size() - 1], names[names.size() - 2]);
    return names;
}

TEST(Clock, ElapsedStartsAtZeroAndFollowsTheTimer) {
    // The first reading fixes the origin: read in a process started afresh (the threadsafe
    // style runs the program again), whatever cases read the clock in this one before.
    std::string style = GTEST_FLAG_GET(death_test_style);
    // The flag is shared by the whole process, so the old style is put back at the end for the
    // other death tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int first = Sys_ElapsedMsec();
            WinApi_AdvanceClock(1234);
            int t = Sys_ElapsedMsec();
            fprintf(stderr, "first %d then %d\n", first, t);
            // a busy machine may stall between the calls
            exit(first <= 1 && t >= 1234 && t < 1234 + 10000 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// Halves go to the even neighbour: 0.5 gives 0, 1.5 gives 2 and -2.5 gives -2. Near 1e6 a float
// has steps of 1/16, so 1e6f + 0.5f is an exact tie and goes down to 1000000.
TEST(Rounding, NearestWithTiesToEven) {
    struct Case {
        float in[3];
        float out[3];
    };
    const Case cases[] = {
        {{0.5f, 1.5f, -2.5f}, {0, 2, -2}},
        {{2.5f, -0.5f, 3.49f}, {2, 0, 3}},
        {{-1.51f, 1e6f + 0.5f, 7.0f}, {-2, 1e6f, 7}},
    };
    for (const Case &c : cases) {
        // The vector is rounded in place, so a copy keeps the input for the failure message.
        float v[3] = {c.in[0], c.in[1], c.in[2]};
        Sys_RoundVector(v);
        for (int i = 0; i < 3; i++) EXPECT_EQ(v[i], c.out[i]) << c.in[i];
    }
    EXPECT_EQ(Sys_RoundFloat(4.5f), 4);
    EXPECT_EQ(Sys_RoundFloat(-3.5f), -4);
}

TEST(Memory, TotalPhysicalMemoryComesFromTheSystem) {
    struct sysinfo si;
    ASSERT_EQ(sysinfo(&si), 0);
    // Widened before the multiplication, because totalram is only 32 bits wide in a 32-bit build
    // and the product could wrap.
    uint64_t total = (uint64_t)si.totalram * si.mem_unit;
    MEMORYSTATUS status;
    GlobalMemoryStatus(&status);
    // The field has 32 bits, so from 4 GiB up the expected value stays at 0xffffffff instead of
    // wrapping.
    EXPECT_EQ(status.dwTotalPhys, total > 0xffffffffu ? 0xffffffffu : (DWORD)total);
    // The limit is 96 MiB, and a machine with exactly that much still counts as low.
    EXPECT_EQ(Sys_IsLowOnMemory(), total <= 0x6000000u ? 1 : 0);
}

TEST(Paths, DefaultsAndDirectoryCreation) {
    CoreTest_Init();
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_STREQ(Sys_InstallPathDefault(), cwd);
    // There is no default home path, which is reported as null, while the CD path default is an
    // empty string.
    EXPECT_EQ(Sys_HomePathDefault(), nullptr);
    EXPECT_STREQ(Sys_CDPathDefault(), "");

    TempDir dir;
    std::string path = dir.path() + "/made";
    EXPECT_EQ(Sys_MakeDirectory(path.c_str()), 0);
    // The return value alone does not prove that a directory was made, so the disk is asked as
    // well.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(Sys_MakeDirectory(path.c_str()), 0);   // already there: the caller ignores it
}

TEST(Listing, FilesInDescendingOrder) {
    CoreTest_Init();
    TempDir dir;
    // sub/inner.cfg is there to stay out of the results: without a filter the listing does not
    // descend, and the directory "sub" is not reported among files.
    for (const char *f : {"a.cfg", "c.cfg", "b.cfg", "notes.txt", "sub/inner.cfg"}) dir.write(f, "x");
    EXPECT_EQ(List(dir.path(), ".cfg", nullptr, 0), (Names{"c.cfg", "b.cfg", "a.cfg"}));
    EXPECT_EQ(List(dir.path(), ".CFG", nullptr, 0), (Names{"c.cfg", "b.cfg", "a.cfg"}));   // any case
    // A null extension takes files of every kind but still no directories.
    EXPECT_EQ(List(dir.path(), nullptr, nullptr, 0), (Names{"notes.txt", "c.cfg", "b.cfg", "a.cfg"}));
    EXPECT_EQ(List(dir.path(), ".pkx", nullptr, 0), Names{});
    // A directory that does not exist gives the same empty result as one with no match, not an
    // error.
    EXPECT_EQ(List(dir.path() + "/missing", ".cfg", nullptr, 0), Names{});
}

TEST(Listing, SortComparesSignedBytesAndKeepsPrefixesInOrder) {
    CoreTest_Init();
    TempDir dir;
    // "\xe9" is negative as a signed byte, so it sorts below every ASCII name.
    for (const char *f : {"ab", "\xe9t", "Zed", "abc", "b"}) dir.write(f, "x");
    Names names = List(dir.path(), "", nullptr, 0);
    ASSERT_EQ(names.size(), 5u);
    // First letters decide here: 'b' is 98, 'a' is 97, 'Z' is 90 and 0xe9 is -23 as a signed byte,
    // which gives the descending order checked below.
    EXPECT_EQ(names[0], "b");
    // "ab" and "abc" count as equal: they stay in the order the directory gave them.
    std::set<std::string> middle{names[1], names[2]};
    EXPECT_EQ(middle, (std::set<std::string>{"ab", "abc"}));
    EXPECT_EQ(names[3], "Zed");
    EXPECT_EQ(names[4], "\xe9t");
}

TEST(Listing, DirectoriesWithSlashOrTheFlag) {
    CoreTest_Init();
    TempDir dir;
    dir.write("basevz/x.cfg", "x");
    dir.write("mymod/y.cfg", "x");
    dir.write("file.pkx", "x");
    // The extension "/" asks for directories, so file.pkx is left out and the two dot entries are
    // included.
    EXPECT_EQ(DotsLast(List(dir.path(), "/", nullptr, 0)), (Names{"mymod", "basevz", "..", "."}));
    EXPECT_EQ(List(dir.path(), ".pkx", nullptr, 1), Names{});   // directories only, with the extension
    // With an empty extension the flag gives the same result as "/".
    EXPECT_EQ(DotsLast(List(dir.path(), "", nullptr, 1)), (Names{"mymod", "basevz", "..", "."}));
}

TEST(Listing, FilterWalksTheTreeAndNamesTopLevelEntriesWithABackslash) {
    CoreTest_Init();
    TempDir dir;
    dir.write("x.cfg", "x");
    dir.write("maps/q1.bsp", "x");
    dir.write("maps/deep/q2.bsp", "x");
    Names names = List(dir.path(), nullptr, "*.cfg", 0);
    // A top-level match carries a leading backslash, while the deeper matches below start with
    // their directory's name.
    EXPECT_EQ(names, Names{"\\x.cfg"});
    names = List(dir.path(), nullptr, "*.bsp", 0);
    // The order of a filtered walk is not under test, so it is sorted away; 'd' sorts before 'q',
    // which puts the deeper file first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names{"maps\\deep\\q2.bsp", "maps\\q1.bsp"}));
    // Directories are taken like files when they match.
    names = List(dir.path(), nullptr, "*deep", 0);
    // Only the presence of the directory matters, so other matches would not fail the case.
    EXPECT_NE(std::find(names.begin(), names.end(), "maps\\deep"), names.end());
}

TEST(Listing, SymbolicLinksToDirectoriesAreNotFollowed) {
    CoreTest_Init();
    TempDir dir;
    dir.write("a/file.cfg", "x");
    // The link points back to the root of the tree. A walk that followed it would find
    // a\loop\a\file.cfg and so on, round and round.
    ASSERT_EQ(symlink(dir.path().c_str(), (dir.path() + "/a/loop").c_str()), 0);
    // A link to a file is the contrast: it is listed like a plain file.
    ASSERT_EQ(symlink((dir.path() + "/a/file.cfg").c_str(), (dir.path() + "/a/alias.cfg").c_str()), 0);
    Names names = List(dir.path(), nullptr, "*.cfg", 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names{"a\\alias.cfg", "a\\file.cfg"}));
    // The link is not reported as a directory either, so only the dot entries remain.
    EXPECT_EQ(DotsLast(List(dir.path() + "/a", "/", nullptr, 0)), (Names{"..", "."}));
}

TEST(Listing, ATreeDeeperThanAPathCanNameEndsTheWalk) {
    CoreTest_Init();
    TempDir dir;
    std::string deep = dir.path();
    for (int i = 0; i < 40; i++) {
        // Each level adds 21 characters, so 40 levels add 840 to the path; the letter starts again
        // at 'a' after 26 levels.
        deep += "/" + std::string(20, (char)('a' + i % 26));
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    dir.write("top.cfg", "x");
    Names names = List(dir.path(), nullptr, "*.cfg", 0);
    // The walk gives up on the deep branch only; what it found elsewhere is still returned.
    EXPECT_EQ(names, Names{"\\top.cfg"});
    // The size leaves out the terminator, so it must stay strictly below MAX_OSPATH for the name
    // to fit a buffer of that size.
    for (auto &n : List(dir.path(), nullptr, "*", 0)) EXPECT_LT(n.size(), (size_t)MAX_OSPATH);
}

TEST(Listing, AtMost4095Names) {
    CoreTest_Init();
    TempDir dir;
    // Five files more than the limit, so the listing has to drop some without failing.
    for (int i = 0; i < 4100; i++) {
        std::string p = dir.path() + "/f" + std::to_string(i) + ".dat";
        int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    int count = 0;
    List(dir.path(), ".dat", nullptr, 0, &count);
    EXPECT_EQ(count, 4095);
    // The filtered walk gathers its names recursively, and the same limit must hold there.
    List(dir.path(), nullptr, "*.dat", 0, &count);
    EXPECT_EQ(count, 4095);
}

// Null leaves the clipboard empty. ASSERT_TRUE returns from this helper alone, so a failed open is
// recorded while the calling test runs on.
void SetClipboard(const char *text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    if (text) {
        // A moveable block is a handle, not an address, so it must be locked to be written and
        // unlocked before it is handed over.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, strlen(text) + 1);
        memcpy(GlobalLock(block), text, strlen(text) + 1);
        GlobalUnlock(block);
        // On success the clipboard owns the block, so it must not be freed here.
        SetClipboardData(CF_TEXT, block);
    }
    CloseClipboard();
}

TEST(Clipboard, TextEndsAtTheFirstLineBreakAfterOtherText) {
    CoreTest_Init();
    struct Case {
        const char *clip;
        const char *expected;   // null: no text
    };
    const Case cases[] = {
        {"abc\r\ndef", "abc"}, {"\nabc\ndef", "\nabc"}, {"one\btwo", "one"}, {"plain", "plain"}, {nullptr, nullptr},
    };
    // A break at the very start is kept and the cut comes at the next one: "\nabc\ndef" gives
    // "\nabc". A backspace cuts like a line break, so "one\btwo" gives "one".
    for (const Case &c : cases) {
        SetClipboard(c.clip);
        char *text = Sys_ClipboardText();
        if (!c.expected) {
            EXPECT_EQ(text, nullptr);
            continue;
        }
        ASSERT_NE(text, nullptr) << c.clip;
        EXPECT_STREQ(text, c.expected);
        // The caller owns the returned text and gives it back to the zone allocator.
        Z_Free(text);
    }
    // Held open elsewhere: no text.
    SetClipboard("x");
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(Sys_ClipboardText(), nullptr);
    // Closed again so that later code can open the clipboard.
    CloseClipboard();
}

// ---------------------------------------------------------------- native modules

intptr_t TestSystemCalls(intptr_t command, ...) { return command * 10; }

// One recorded question. The strings are copies, so they outlive the call; both pointers must be
// non-null.
struct Box {
    std::string text, caption;
    UINT type;
};
// Global because the handler is a plain function with no context argument; SetUp empties it for
// each case.
std::vector<Box> boxes;
// Read at the moment of each question. SetUp does not reset it, so a case that depends on the
// answer sets it first.
int boxAnswer = IDCANCEL;

int AnswerBox(LPCSTR text, LPCSTR caption, UINT type) {
    boxes.push_back({text, caption, type});
    return boxAnswer;
}

// A base directory with the game's default.cfg and the fixture modules, a home directory,
// and the file system started over both.
class ModuleLoader : public testing::Test {
protected:
    // The order matters: the files must exist and both path variables must be set before the file
    // system starts, and the core must be up before variables are registered.
    void SetUp() override {
        base.write("basevz/default.cfg", "// defaults\n");
        for (const char *m : {"goodx86.so", "nomainx86.so"}) {
            std::string from = std::string(MODULE_ROOT) + "/basevz/" + m;
            std::string to = base.path() + "/basevz/" + m;
            ASSERT_EQ(symlink(from.c_str(), to.c_str()), 0);
        }
        CoreTest_Init();
        FS_InstallLayer();
        Cvar_Get("fs_basepath", base.path().c_str(), CVAR_INIT);
        Cvar_Get("fs_homepath", home.path().c_str(), CVAR_INIT);
        FS_StartFileSystem();
        // The question is skipped on a dedicated server, so the cases begin with that off.
        Cvar_ForceSet("dedicated", "0");
        boxes.clear();
        WinApi_SetMessageBoxHandler(AnswerBox);
    }
    // The handler is shared by the process and would otherwise go on answering for later tests.
    void TearDown() override { WinApi_SetMessageBoxHandler(nullptr); }

    void *Load(const char *name, intptr_t (**entry)(int, ...), char *fileName) {
        return Sys_LoadModuleLibrary(name, fileName, entry, TestSystemCalls);
    }

    TempDir base, home;
};

TEST_F(ModuleLoader, LoadsFromTheBasePathAndHandsOverTheSystemCalls) {
    // Filled beforehand so that a name the loader never wrote would show.
    char fileName[64] = "junk";
    intptr_t (*entry)(int, ...) = nullptr;
    void *library = Load("good", &entry, fileName);
    ASSERT_NE(library, nullptr);
    // The reported name ends in .dll although the file on disk is goodx86.so.
    EXPECT_STREQ(fileName, "goodx86.dll");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(7), 71);
    EXPECT_TRUE(boxes.empty());   // not in the home directory: no question
    Sys_UnloadDll(library);
    // Releasing null must do nothing, so callers need not test for it.
    Sys_UnloadDll(nullptr);
}

TEST_F(ModuleLoader, FailuresReturnNullAndClearTheName) {
    char fileName[64] = "junk";
    intptr_t (*entry)(int, ...) = nullptr;
    // Two different failures: nomain is found but has no vmMain, while missing has no file at all.
    EXPECT_EQ(Load("nomain", &entry, fileName), nullptr);
    EXPECT_STREQ(fileName, "");
    EXPECT_EQ(Load("missing", &entry, fileName), nullptr);
}

// A game directory (a server's choice) without the library: the base game's is loaded,
// as a bytecode module is found along the search path; one of its own comes first.
TEST_F(ModuleLoader, AGameDirectoryWithoutTheLibraryFallsBackToTheBaseGame) {
    char fileName[64];
    intptr_t (*entry)(int, ...) = nullptr;
    // The directory does not exist yet, so the first attempt there has to fail.
    Cvar_ForceSet("fs_game", "othermod");
    void *library = Load("good", &entry, fileName);
    ASSERT_NE(library, nullptr);
    EXPECT_STREQ(fileName, "goodx86.dll");
    Sys_UnloadDll(library);
    // One recorded attempt on othermod's path shows that the game directory was tried and not
    // skipped.
    EXPECT_EQ(WinApi_LibraryLoads((base.path() + "/othermod/goodx86.dll").c_str()), 1);
    EXPECT_EQ(Load("missing", &entry, fileName), nullptr);

    // othermod's own copy lacks vmMain: taking it shows it was the one loaded.
    std::string from = std::string(MODULE_ROOT) + "/basevz/nomainx86.so";
    mkdir((base.path() + "/othermod").c_str(), 0777);
    ASSERT_EQ(symlink(from.c_str(), (base.path() + "/othermod/goodx86.so").c_str()), 0);
    // Null also shows that the search stops at a library it finds: one without vmMain does not
    // lead on to the good copy in the base game.
    EXPECT_EQ(Load("good", &entry, fileName), nullptr);
}

TEST_F(ModuleLoader, FallsBackToTheCdPath) {
    TempDir empty;
    Cvar_ForceSet("fs_basepath", empty.path().c_str());
    char fileName[64];
    intptr_t (*entry)(int, ...) = nullptr;
    // With the base path empty the load fails, which proves that the later success comes from the
    // CD path alone.
    EXPECT_EQ(Load("good", &entry, fileName), nullptr);
    Cvar_ForceSet("fs_cdpath", base.path().c_str());
    void *library = Load("good", &entry, fileName);
    ASSERT_NE(library, nullptr);
    Sys_UnloadDll(library);
}

TEST_F(ModuleLoader, ALibraryInTheHomeDirectoryIsAskedAboutAndOnlyAnOkSpares300Seconds) {
    // The mere presence of this file raises the question. Its text cannot be loaded, so the handle
    // obtained after an OK belongs to the copy in the base path.
    home.write("basevz/goodx86.so", "an ELF file in the home directory");
    char fileName[64];
    intptr_t (*entry)(int, ...) = nullptr;

    boxAnswer = IDCANCEL;
    EXPECT_EQ(Load("good", &entry, fileName), nullptr);
    // Asserted because the first box is read below.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Security Warning");
    EXPECT_EQ(boxes[0].text,
              "You are about to load a .DLL executable that\nhas not been verified for use with Bromak.\n"
              "This type of file can compromise the security of\nyour computer.\n\n"
              "Select 'OK' if you choose to load it anyway.");
    // The second button, Cancel, is the default, so pressing Enter by reflex refuses.
    EXPECT_EQ(boxes[0].type, MB_OKCANCEL | MB_DEFBUTTON2 | MB_TOPMOST | MB_SETFOREGROUND);

    // A Cancel is no consent: the next load asks again, and a second Cancel refuses again.
    WinApi_AdvanceClock(1000);
    EXPECT_EQ(Load("good", &entry, fileName), nullptr);
    EXPECT_EQ(boxes.size(), 2u);

    // An OK loads it, and the loads of the next 300 s go ahead unasked (10 s to spare).
    boxAnswer = IDOK;
    void *library = Load("good", &entry, fileName);
    EXPECT_NE(library, nullptr);
    EXPECT_EQ(boxes.size(), 3u);
    Sys_UnloadDll(library);
    // If a question were asked now, it would both refuse the load and add a box, so either check
    // would catch it.
    boxAnswer = IDCANCEL;
    WinApi_AdvanceClock(290000);
    library = Load("good", &entry, fileName);
    EXPECT_NE(library, nullptr);
    EXPECT_EQ(boxes.size(), 3u);
    Sys_UnloadDll(library);

    // Past 300 s since the OK it is asked again.
    WinApi_AdvanceClock(10001);
    EXPECT_EQ(Load("good", &entry, fileName), nullptr);
    EXPECT_EQ(boxes.size(), 4u);
}

TEST_F(ModuleLoader, NoQuestionOnADedicatedServerOrWhenLoadingBlindly) {
    home.write("basevz/goodx86.so", "x");
    char fileName[64];
    intptr_t (*entry)(int, ...) = nullptr;
    Cvar_ForceSet("dedicated", "1");
    void *library = Load("good", &entry, fileName);
    EXPECT_NE(library, nullptr);
    Sys_UnloadDll(library);
    // Switched back so that the second load can owe its silence only to com_blindlyLoadDLLs.
    Cvar_ForceSet("dedicated", "0");
    Cvar_ForceSet("com_blindlyLoadDLLs", "1");
    library = Load("good", &entry, fileName);
    EXPECT_NE(library, nullptr);
    Sys_UnloadDll(library);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ModuleLoader, WithoutADisplayTheQuestionIsDeclined) {
    home.write("basevz/goodx86.so", "x");
    // With no handler and no display nobody can answer, and that must count as a refusal rather
    // than consent.
    WinApi_SetMessageBoxHandler(nullptr);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    char fileName[64];
    intptr_t (*entry)(int, ...) = nullptr;
    EXPECT_EQ(Load("good", &entry, fileName), nullptr);
}

TEST_F(ModuleLoader, AFailedReleaseIsFatal) {
    char fileName[64];
    intptr_t (*entry)(int, ...) = nullptr;
    void *library = Load("good", &entry, fileName);
    ASSERT_NE(library, nullptr);
    // The failing release and the closed input belong to the dying process alone.
    EXPECT_EXIT(
        {
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
            WinApi_SetMessageBoxHandler(nullptr);
            WinApi_SetFreeLibraryFails(1);
            Sys_UnloadDll(library);
        },
        testing::ExitedWithCode(1), "Sys_UnloadDll FreeLibrary failed");
    // The child released only its own copy of the process state, so the library is still loaded
    // here and is released normally.
    Sys_UnloadDll(library);
}

}   // namespace
