// The server browser end to end: two real bromak dedicated servers on loopback ports
// (their getinfo and getstatus answered by the server's own code), a master on
// 127.0.0.1 named by the master setting, and the test user-interface module browsing
// the lists through its system calls as a menu does: it sees both servers, their pings,
// infos and status.
#include "client/client_local.h"
#include "map_writer.h"
#include "tests/client/client_harness.h"
#include "tests/server/wire/server_process.h"
#include "tests/server/wire/wire_client.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> RoomMap() {
    mapwriter::MapBuilder b;
    int s = b.AddShader("textures/base/wall", 0, 1);
    b.AddClosedRoom(256, 256, s);
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n"
                  "{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 40\"\n}\n");
    return mapwriter::WriteMap(b.Build());
}

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class BrowserServersTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> map = RoomMap();
        const char *names[2] = {"First Room", "Second Room"};
        for (int i = 0; i < 2; i++) {
            // Each server its own directory: one's written configuration is not the other's.
            // The server's test main game module, and the companion beside it that only records.
            wire::PrepareGameDirectory(serverDirs[i].path(), {wire::TestModulePath(), COMPANION_FIXTURE_PATH});
            serverDirs[i].write("basevz/maps/room.bsp", std::string(map.begin(), map.end()));
            std::vector<std::string> args = wire::DedicatedArgs(serverDirs[i].path(), wire::FreeUdpPort(), "room");
            std::vector<std::string> settings = {"+set", "sv_pure", "0",           "+set",  "sv_master1",
                                                 "",     "+set",    "sv_hostname", names[i]};
            args.insert(args.begin(), settings.begin(), settings.end());
            servers[i] = std::make_unique<wire::ServerProcess>();
            ASSERT_TRUE(servers[i]->start(serverDirs[i].path(), args));
            ports[i] = servers[i]->boundPort(10000);
            ASSERT_NE(ports[i], 0) << servers[i]->output();
        }
        // A server drops the packets that come before its map is running: the pings wait
        // for both levels.
        for (auto &s : servers) ASSERT_TRUE(s->waitForOutput("fixture: spawned", 10000)) << s->output();
        ClientTest_Start(clientDir.path());   // with the test user-interface module
        clientPort = ClientTest_OpenNetwork();
        ASSERT_NE(clientPort, 0);
    }
    void TearDown() override {
        for (auto &s : servers) {
            if (s) {
                EXPECT_EQ(s->stop(), 0) << s->output();
            }
        }
    }
    std::string Address(int i) { return "127.0.0.1:" + std::to_string(ports[i]); }

    // Client frames with real time until the module has printed every line asked for.
    bool FramesUntil(CoreTest_PrintLog &log, const std::vector<std::string> &lines, int timeoutMs) {
        long long start = NowMs(), last = start;
        while (NowMs() - start < timeoutMs) {
            ClientTest_PumpEvents();
            long long now = NowMs();
            CL_RunFrame((int)(now - last));
            last = now;
            bool all = true;
            for (const std::string &l : lines) all = all && log.contains(l);
            if (all) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    TempDir serverDirs[2], clientDir;
    std::unique_ptr<wire::ServerProcess> servers[2];
    uint16_t ports[2] = {0, 0};
    int clientPort = 0;
};

TEST_F(BrowserServersTest, TheModuleListsFavouritesWithTheirPingsInfosAndStatus) {
    CoreTest_PrintLog log;
    ClientTest_Command("uifix_add 3 fav1 " + Address(0));
    ClientTest_Command("uifix_add 3 fav2 " + Address(1));
    ClientTest_Command("uifix_trap 70 3");   // reset the favourites' pings
    ClientTest_Command("uifix_status -");    // forget earlier status answers
    ClientTest_Command("uifix_browse 3");
    std::vector<std::string> expected;
    for (int i = 0; i < 2; i++) {
        expected.push_back("uifixture: server " + Address(i) + " ping ");
        expected.push_back("uifixture: status " + Address(i) + " \\");
    }
    ASSERT_TRUE(FramesUntil(log, expected, 15000)) << log.text() << servers[0]->output() << servers[1]->output();
    const std::string &text = log.text();
    EXPECT_NE(text.find("host First Room map room clients 0/"), std::string::npos) << text;
    EXPECT_NE(text.find("host Second Room map room clients 0/"), std::string::npos) << text;
    // The status line carries the server's settings, as its getstatus answer gave them.
    EXPECT_NE(text.find("\\sv_hostname\\First Room"), std::string::npos) << text;
    EXPECT_NE(text.find("\\mapname\\room"), std::string::npos) << text;
    for (int i = 0; i < 2; i++) {
        EXPECT_GT(cls.favoriteServers[i].ping, 0);
        EXPECT_STREQ(cls.favoriteServers[i].mapName, "room");
    }
    EXPECT_STREQ(cls.favoriteServers[0].hostName, "First Room");
}

TEST_F(BrowserServersTest, AMasterOnTheLoopbackListsTheServersForTheGlobalList) {
    wire::UdpSocket master;
    Cvar_ForceSet("cl_masterServer", ("127.0.0.1:" + std::to_string(master.port())).c_str());
    CoreTest_PrintLog log;
    ClientTest_Command("globalservers 0 68 full");
    std::vector<uint8_t> request;
    uint16_t from = 0;
    ASSERT_TRUE(master.receive(&request, &from, 5000));
    EXPECT_EQ(std::string(request.begin(), request.end()), "\xff\xff\xff\xffgetservers 68 full");
    EXPECT_EQ(from, clientPort);

    // A list sent by another address first: not taken.
    wire::UdpSocket stranger;
    std::string list = "getserversResponse";
    for (int i = 0; i < 2; i++)
        list += std::string({'\\', 127, 0, 0, 1, (char)(ports[i] >> 8), (char)(ports[i] & 0xff)});
    list += "\\EOT";
    stranger.sendTo(clientPort, wire::OutOfBandPacket(list));
    master.sendTo(clientPort, wire::OutOfBandPacket(list));
    ASSERT_TRUE(FramesUntil(log, {"2 servers parsed (total 2)\n"}, 5000)) << log.text();
    EXPECT_EQ(cls.numGlobalServers, 2);

    ClientTest_Command("uifix_status -");
    ClientTest_Command("uifix_browse 2");
    std::vector<std::string> expected;
    for (int i = 0; i < 2; i++) {
        expected.push_back("uifixture: server " + Address(i) + " ping ");
        expected.push_back("uifixture: status " + Address(i) + " \\");
    }
    ASSERT_TRUE(FramesUntil(log, expected, 15000)) << log.text() << servers[0]->output() << servers[1]->output();
    EXPECT_NE(log.text().find("host Second Room map room"), std::string::npos) << log.text();
}

}   // namespace
