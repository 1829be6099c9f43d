// The companion mirror when a module call ends in an error: the host's mirror state is
// put back so that the next level starts as the first one did.
#include "vm_native_fixtures.h"

#include <gtest/gtest.h>

namespace {

struct Seen {
    int companion, command;
};
std::vector<Seen> g_seen;
int g_failCompanionOn = -1;   // the companion's command on which the dispatcher raises
int g_failMainInit;           // the main module's init takes its first token, then raises
std::vector<int> g_modesAtInit;

// The fixtures report each command through call 900 and read the token mode through 901.
int32_t Dispatch(int32_t *args) {
    if (args[0] == 900) {
        g_seen.push_back({args[1], args[2]});
        if (args[1] == 1 && args[2] == g_failCompanionOn)
            Com_RaiseError(ERROR_DROP, "companion failed");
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

class ReviewNative : public ::testing::Test {
protected:
    void SetUp() override {
        VmTest_Init();
        g_seen.clear();
        g_modesAtInit.clear();
        g_failCompanionOn = -1;
        g_failMainInit = 0;
        VmTest_InstallNativeFixtures(temp_);
        game_ = VM_Create("svgame", Dispatch, 0);
        companion_ = VM_Create("psvgame", Dispatch, 0);
        ASSERT_NE(game_, nullptr);
        ASSERT_NE(companion_, nullptr);
        ASSERT_NE(companion_->entryPoint, nullptr);
    }
    TempDir temp_;
    vm_t *game_ = nullptr, *companion_ = nullptr;
};

}  // namespace

// An error inside either module's init leaves the entity-token mode word at 0 or 2; the
// next init would then skip saving the new cursor or restore a stale one into the old
// level's text. The word is back at 1 after the error.
TEST_F(ReviewNative, ErrorDuringInitPutsTheTokenModeBack) {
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
TEST_F(ReviewNative, CompanionFollowsEachCommandAndOnlyConnectTakesItsAnswer) {
    for (int command : {0, 1, 3, 4, 5, 6, 9}) {
        g_seen.clear();
        VM_Call(game_, command, 0, 77);
        ASSERT_EQ(g_seen.size(), 2u) << command;
        EXPECT_EQ(g_seen[0].companion, 0);
        EXPECT_EQ(g_seen[1].companion, 1);
        EXPECT_EQ(g_seen[1].command, command);
    }
    // The fixtures answer connect with argument 0 (main) or 1 (companion), other commands 0.
    EXPECT_EQ(VM_Call(game_, 2, 0, 0x5000), 0x5000);
    EXPECT_EQ(VM_Call(game_, 3, 0, 0x5000), 0);
}
