// Native modules through the platform loader, and the mirroring of every "svgame"
// command to the companion "psvgame". The fixtures report each command through
// system call 900 (companion flag, command, first two arguments, last argument) and
// read the entity-token mode at init through call 901. The mirror's state after a call
// that ends in an error.
#include "vm_native_fixtures.h"
#include "filesystem/filesystem.h"

#include <gtest/gtest.h>

namespace {

struct Seen {
    int companion;
    int command;
    int a0, a1, a15;
};

std::vector<Seen> g_seen;
std::vector<std::pair<int, int>> g_tokenModes;   // (companion, mode at its init)
vm_t *g_current[2];
bool g_pointerIsValue;

int32_t Dispatch(int32_t *args) {
    if (args[0] == 900) {
        g_seen.push_back({args[1], args[2], args[3], args[4], args[5]});
        g_current[args[1]] = VM_CurrentModule();
        g_pointerIsValue = VM_PointerFromArg(0x1234) == (void *)0x1234;
        return 0;
    }
    if (args[0] == 901) {
        g_tokenModes.push_back({args[1], sv_entityTokenMode});
        return 0;
    }
    return -1;
}

class Native : public ::testing::Test {
protected:
    void SetUp() override {
        VmTest_Init();
        g_seen.clear();
        g_tokenModes.clear();
        VmTest_InstallNativeFixtures(temp_);
    }
    TempDir temp_;
};

}   // namespace

TEST_F(Native, LoadsTheLibraryAndCallsItWithAllArguments) {
    CoreTest_PrintLog log;
    vm_t *vm = VM_Create("svgame", Dispatch, 0);
    ASSERT_NE(vm, nullptr);
    EXPECT_TRUE(log.contains("Loading dll file svgame.\n"));
    EXPECT_NE(vm->libraryHandle, nullptr);
    EXPECT_STREQ(vm->libraryPath, "svgamex86.dll");
    EXPECT_EQ(VM_Call(vm, 5, 11, 12, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), 0);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].command, 5);
    EXPECT_EQ(g_seen[0].a0, 11);
    EXPECT_EQ(g_seen[0].a1, 12);
    EXPECT_EQ(g_seen[0].a15, 16);
    EXPECT_EQ(g_current[0], vm);
    // Native pointers are the values themselves.
    EXPECT_TRUE(g_pointerIsValue);
    Cmd_RunLine("vminfo");
    EXPECT_TRUE(log.contains("svgame : native\n"));
    VM_Destroy(vm);
    EXPECT_EQ(vm->name[0], 0);
}

TEST_F(Native, MissingLibraryFallsBackToBytecode) {
    CoreTest_PrintLog log;
    VmFiles::Put("vm/cgame.kvm", kvmasm::Assemble("enter 16\nconst 3\nleave 16\n.bss 64\n"));
    vm_t *vm = VM_Create("cgame", Dispatch, 0);
    ASSERT_NE(vm, nullptr);
    EXPECT_TRUE(log.contains("Failed to load dll, looking for kvm.\n"));
    EXPECT_EQ(vm->compiled, 1);
    EXPECT_EQ(VM_Call(vm, 0), 3);
}

TEST_F(Native, CompanionSeesEveryCommandAndAnExtraRunFrameAfterThink) {
    vm_t *game = VM_Create("svgame", Dispatch, 0);
    vm_t *companion = VM_Create("psvgame", Dispatch, 0);
    ASSERT_NE(game, nullptr);
    ASSERT_NE(companion, nullptr);
    VM_Call(game, 7, 1);
    VM_Call(game, 7, 2);
    VM_Call(game, 8, 100);
    EXPECT_EQ(CommandsOf(g_seen, 0), (std::vector<int>{7, 7, 8}));
    EXPECT_EQ(CommandsOf(g_seen, 1), (std::vector<int>{7, 7, 8, 8}));
    // Order: the companion's extra run frame comes before the primary's.
    std::vector<int> order;
    for (const Seen &s : g_seen) order.push_back(s.companion * 100 + s.command);
    EXPECT_EQ(order, (std::vector<int>{7, 107, 7, 107, 108, 8, 108}));
    // Same arguments, and each module is current while it runs.
    EXPECT_EQ(g_seen.back().a0, 100);
    EXPECT_EQ(g_current[0], game);
    EXPECT_EQ(g_current[1], companion);
    // A following lone run frame reaches the companion once.
    g_seen.clear();
    VM_Call(game, 8, 101);
    EXPECT_EQ(CommandsOf(g_seen, 1), (std::vector<int>{8}));
    // Calling the companion itself is not mirrored.
    g_seen.clear();
    VM_Call(companion, 4);
    EXPECT_EQ(CommandsOf(g_seen, 0), std::vector<int>{});
    EXPECT_EQ(CommandsOf(g_seen, 1), (std::vector<int>{4}));
}

TEST_F(Native, CompanionRefusalOfAConnectWins) {
    vm_t *game = VM_Create("svgame", Dispatch, 0);
    ASSERT_NE(VM_Create("psvgame", Dispatch, 0), nullptr);
    // The fixtures answer a connect with argument 0 (primary) and argument 1 (companion).
    EXPECT_EQ(VM_Call(game, 2, 0, 0x5000), 0x5000);   // primary accepts, companion refuses
    EXPECT_EQ(VM_Call(game, 2, 0x6000, 0), 0x6000);   // primary refuses, companion accepts
    EXPECT_EQ(VM_Call(game, 2, 0x6000, 0x5000), 0x5000);
    EXPECT_EQ(VM_Call(game, 2, 0, 0), 0);
}

TEST_F(Native, InitRewindsTheEntityTokensForTheCompanion) {
    vm_t *game = VM_Create("svgame", Dispatch, 0);
    ASSERT_NE(VM_Create("psvgame", Dispatch, 0), nullptr);
    EXPECT_EQ(sv_entityTokenMode, 1);
    VM_Call(game, 0, 1000, 1, 0);
    ASSERT_EQ(g_tokenModes.size(), 2u);
    EXPECT_EQ(g_tokenModes[0], std::make_pair(0, 1));   // the primary saves the cursor
    EXPECT_EQ(g_tokenModes[1], std::make_pair(1, 2));   // the companion restores it
    EXPECT_EQ(sv_entityTokenMode, 1);
}

TEST_F(Native, NoMirrorWithoutANativeCompanionOrForABytecodeGame) {
    // Native "svgame" alone.
    vm_t *game = VM_Create("svgame", Dispatch, 0);
    VM_Call(game, 7);
    VM_Call(game, 8);
    EXPECT_EQ(CommandsOf(g_seen, 1), std::vector<int>{});
    EXPECT_EQ(CommandsOf(g_seen, 0), (std::vector<int>{7, 8}));
    VM_Destroy(game);
    // A bytecode "svgame" beside a native companion is called alone.
    g_seen.clear();
    VmFiles::Put("vm/svgame.kvm", kvmasm::Assemble("enter 16\nconst 3\nleave 16\n.bss 64\n"));
    ASSERT_NE(VM_Create("psvgame", Dispatch, 0), nullptr);
    game = VM_Create("svgame", Dispatch, 1);
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(VM_Call(game, 7), 3);
    EXPECT_EQ(VM_Call(game, 8), 3);
    EXPECT_EQ(VM_Call(game, 2), 3);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(Native, RestartReloadsTheLibrary) {
    vm_t *game = VM_Create("svgame", Dispatch, 0);
    vm_t *again = VM_Restart(game);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->entryPoint, nullptr);
    VM_Call(again, 3);
    EXPECT_EQ(CommandsOf(g_seen, 0), (std::vector<int>{3}));
}

// Bytecode read through the real file system: every whole-file buffer is given back,
// on creation, on restart and on a refused restart.
TEST(VmFiles, ReadsModulesThroughTheFileSystemAndReleasesTheBuffers) {
    VmTest_Init();
    TempDir dir;
    dir.write("basevz/default.cfg", "\n");
    std::vector<uint8_t> bytes = kvmasm::Assemble("enter 16\nconst 0\nload4\nleave 16\n.data 41\n.bss 60\n");
    dir.write("basevz/vm/cgame.kvm", std::string(bytes.begin(), bytes.end()));
    Cvar_Get("fs_basepath", "", CVAR_INIT);
    Cvar_ForceSet("fs_basepath", dir.path().c_str());
    Cvar_Get("fs_homepath", "", CVAR_INIT);
    Cvar_ForceSet("fs_homepath", dir.path().c_str());
    FS_StartFileSystem();
    vm_fileSource.read = FS_ReadFile;
    vm_fileSource.release = FS_FreeFile;
    for (int mode : kBothModes) {
        vm_t *vm = VM_Create("cgame", VmCalls::Record, mode);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(FS_LoadStackDepth(), 0);
        EXPECT_EQ(VM_Call(vm, 0), 41);
        EXPECT_EQ(VM_Restart(vm), vm);
        EXPECT_EQ(FS_LoadStackDepth(), 0);
        EXPECT_EQ(VM_Call(vm, 0), 41);
        VM_Destroy(vm);
    }
    EXPECT_EQ(VM_Create("ui", VmCalls::Record, 2), nullptr);
    EXPECT_EQ(FS_LoadStackDepth(), 0);
}

// ---------------------------------------------------------------- the mirror when a module call ends in an error

// The companion mirror when a module call ends in an error: the host's mirror state is
// put back so that the next level starts as the first one did.
namespace {

struct MirrorSeen {
    int companion, command;
};
std::vector<MirrorSeen> g_mirrorSeen;
int g_failCompanionOn = -1;   // the companion's command on which the dispatcher raises
int g_failMainInit;           // the main module's init takes its first token, then raises
std::vector<int> g_modesAtInit;

// The fixtures report each command through call 900 and read the token mode through 901.
int32_t MirrorDispatch(int32_t *args) {
    if (args[0] == 900) {
        g_mirrorSeen.push_back({args[1], args[2]});
        if (args[1] == 1 && args[2] == g_failCompanionOn) Com_RaiseError(ERROR_DROP, "companion failed");
        return 0;
    }
    if (args[0] == 901) {
        g_modesAtInit.push_back(sv_entityTokenMode);
        if (args[1] == 0 && g_failMainInit) {
            // As the server's entity-token call does at the first request: save, then 0.
            sv_entityTokenMode = 0;
            Com_RaiseError(ERROR_DROP, "main failed");
        }
        return 0;
    }
    return -1;
}

class NativeMirror : public ::testing::Test {
protected:
    void SetUp() override {
        VmTest_Init();
        g_mirrorSeen.clear();
        g_modesAtInit.clear();
        g_failCompanionOn = -1;
        g_failMainInit = 0;
        VmTest_InstallNativeFixtures(temp_);
        game_ = VM_Create("svgame", MirrorDispatch, 0);
        companion_ = VM_Create("psvgame", MirrorDispatch, 0);
        ASSERT_NE(game_, nullptr);
        ASSERT_NE(companion_, nullptr);
        ASSERT_NE(companion_->entryPoint, nullptr);
    }
    TempDir temp_;
    vm_t *game_ = nullptr, *companion_ = nullptr;
};

}   // namespace

// An error inside either module's init leaves the entity-token mode word at 0 or 2; the
// next init would then skip saving the new cursor or restore a stale one into the old
// level's text. The word is back at 1 after the error.
TEST_F(NativeMirror, ErrorDuringInitPutsTheTokenModeBack) {
    struct Case {
        int failCompanionOn, failMainInit;
        const char *message;
    };
    const Case cases[] = {{0, 0, "companion failed"}, {-1, 1, "main failed"}};
    for (const Case &c : cases) {
        g_failCompanionOn = c.failCompanionOn;
        g_failMainInit = c.failMainInit;
        static vm_t *game;
        game = game_;
        CoreTest_Result r = VmTest_Catch([] { VM_Call(game, 0, 1000, 1, 0); });
        ASSERT_TRUE(r.raised);
        EXPECT_STREQ(r.message, c.message);
        EXPECT_EQ(sv_entityTokenMode, 1) << c.message;
        EXPECT_EQ(VM_CurrentModule(), nullptr);
        // The next init runs as the first: the main module saves, the companion restores.
        g_failCompanionOn = -1;
        g_failMainInit = 0;
        g_modesAtInit.clear();
        VM_Call(game_, 0, 2000, 2, 0);
        EXPECT_EQ(g_modesAtInit, (std::vector<int>{1, 2})) << c.message;
        EXPECT_EQ(sv_entityTokenMode, 1);
    }
}

// Every command reaches the companion right after the main module, with the main
// module's answer standing for every command but connect.
TEST_F(NativeMirror, CompanionFollowsEachCommandAndOnlyConnectTakesItsAnswer) {
    for (int command : {0, 1, 3, 4, 5, 6, 9}) {
        g_mirrorSeen.clear();
        VM_Call(game_, command, 0, 77);
        ASSERT_EQ(g_mirrorSeen.size(), 2u) << command;
        EXPECT_EQ(g_mirrorSeen[0].companion, 0);
        EXPECT_EQ(g_mirrorSeen[1].companion, 1);
        EXPECT_EQ(g_mirrorSeen[1].command, command);
    }
    // The fixtures answer connect with argument 0 (main) or 1 (companion), other commands 0.
    EXPECT_EQ(VM_Call(game_, 2, 0, 0x5000), 0x5000);
    EXPECT_EQ(VM_Call(game_, 3, 0, 0x5000), 0);
}
