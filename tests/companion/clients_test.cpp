// Connection refusal by address, the name logs, disconnects and hostile userinfo.
#include "companion/companion_local.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <gtest/gtest.h>

namespace {

// Fixture with Ann in slot 0 at 10.0.0.5. Each test then drives the module through numbered
// harness calls: 2 to connect, 4 for a changed userinfo, 5 to disconnect.
class Clients : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(H_MapRecords());
        H_Reset(8);
        H_AddClient(0, "\\name\\Ann\\ip\\10.0.0.5:27960");
        H_Start();
    }
    // Puts the slot in the connecting state and ties entity to client before making the call. The
    // result is null when the client is accepted, otherwise the text of the refusal.
    const char *Connect(int n, const char *userinfo) {
        h.userinfo[n] = userinfo;
        H_Client(n)->connected = 1;
        H_Ent(n)->inuse = 1;
        H_Ent(n)->client = H_Client(n);
        return (const char *)H_Call(2, n, 1, 0);
    }
};

TEST_F(Clients, ASecondClientFromOneAddressIsRefusedOnlyByAStrictDedicatedServer) {
    // Ann's port is 27960 and the refused Bob's is 27961, so only the host part is compared. An
    // address without digits, or none at all, matches nobody.
    struct {
        const char *dedicated;
        const char *userinfo;
        bool refused;
    } cases[] = {
        {"2", "\\name\\Bob\\ip\\10.0.0.5:27961", true},
        {"2", "\\name\\Bob\\ip\\10.0.0.6:27960", false},
        {"1", "\\name\\Bob\\ip\\10.0.0.5:27961", false},
        {"2", "\\name\\Bob\\ip\\localhost", false},
        {"2", "\\name\\Bob", false},
    };
    for (auto &c : cases) {
        h.cvars["dedicated"] = c.dedicated;
        // Emptied for each case so the count of one drop message below belongs to this connect
        // alone.
        h.serverCommands.clear();
        const char *answer = Connect(1, c.userinfo);
        if (c.refused) {
            ASSERT_NE(answer, nullptr) << c.userinfo;
            EXPECT_STREQ(answer, "You have already connected to the server.");
            // A refusal also undoes what Connect set up, leaving slot 1 free for the next case.
            EXPECT_EQ(H_Client(1)->connected, 0);
            EXPECT_EQ(H_Ent(1)->inuse, 0);
            EXPECT_STREQ(H_Ent(1)->classname, "disconnected");
            EXPECT_EQ(h.configstrings[CS_PLAYERS + 1], "");
            EXPECT_EQ(H_CountCommands(-1, "print \"Bob^s dropped due to multi connections\n\""), 1);
            EXPECT_NE(h.log.find("Kick: 1 multi connections\n"), std::string::npos);
        } else {
            EXPECT_EQ(answer, nullptr) << c.dedicated << " " << c.userinfo;
        }
    }
}

TEST_F(Clients, OwnSlotNeverMatchesAndConnectingClientsCount) {
    h.cvars["dedicated"] = "2";
    EXPECT_EQ(Connect(0, "\\name\\Ann\\ip\\10.0.0.5:27960"), nullptr);
    H_Client(0)->connected = 1;
    // Ann is still at state 1 and counts as a match. The drop message prefers zr_name, giving
    // Racer and not Cy; without one it falls back to name, as with Bob above.
    EXPECT_NE(Connect(2, "\\name\\Cy\\zr_name\\Racer\\ip\\10.0.0.5:1"), nullptr);
    EXPECT_EQ(H_CountCommands(-1, "print \"Racer^s dropped"), 1);
}

TEST_F(Clients, EveryConnectAndUserinfoChangeLogsBothNamesCleaned) {
    // The carriage return and the newline must go, or one name could break a log line in two.
    Connect(1, "\\name\\Bo\rb\\zr_name\\Z\nZ");
    H_Call(4, 1);
    EXPECT_NE(h.log.find("ClientName: 1 Bob\n"), std::string::npos);
    EXPECT_NE(h.log.find("ClientZrName: 1 ZZ\n"), std::string::npos);
    size_t first = h.log.find("ClientName: 1 Bob\n");
    // Searching again from just past the first hit proves a second line, since the userinfo itself
    // did not change.
    EXPECT_NE(h.log.find("ClientName: 1 Bob\n", first + 1), std::string::npos);
}

TEST_F(Clients, HostileUserinfoNeitherCrashesNorOverflows) {
    h.cvars["dedicated"] = "2";
    std::string longName = "\\name\\" + std::string(1100, 'x') + "\\ip\\10.0.0.5:2";
    // The engine's copy cuts it at 1023 characters, which loses the address: accepted.
    EXPECT_EQ(Connect(1, longName.c_str()), nullptr);
    // About 640 characters in all, so the address survives the cut here and is accepted for being
    // different. Colour codes stay in the logged name.
    std::string colours = "\\name\\^1R^2e^3d\\zr_name\\^7" + std::string(600, 'q') + "\\ip\\1.2.3.4:5";
    EXPECT_EQ(Connect(2, colours.c_str()), nullptr);
    EXPECT_NE(h.log.find("ClientName: 2 ^1R^2e^3d\n"), std::string::npos);
}

TEST_F(Clients, DisconnectHandsBothPortalGroupsBack) {
    game_entity_t *blue = G_Spawn(), *red = G_Spawn();
    // The mark has to be cleared on disconnect, or the portal entities would outlive their owner.
    blue->neverFree = red->neverFree = 1;
    H_Ent(0)->link1 = blue;
    H_Ent(0)->link2 = red;
    H_Call(5, 0);
    EXPECT_EQ(H_Ent(0)->link1, nullptr);
    EXPECT_EQ(H_Ent(0)->link2, nullptr);
    EXPECT_EQ(blue->neverFree, 0);
    EXPECT_EQ(blue->freeAfterEvent, 1);
    EXPECT_EQ(red->freeAfterEvent, 1);
}

}   // namespace
