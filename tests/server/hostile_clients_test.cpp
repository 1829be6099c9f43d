// Connected clients against a real bromak process, through the outside wire client over
// UDP: acknowledgements of what was never sent, game states that would not fit the
// channel, requests for game state after game state, and queues meant to fill the zone.
// Each time the level goes on and a second player still gets its snapshots.
#include "tests/server/wire/server_process.h"
#include "tests/server/wire/wire_client.h"
#include "tests/support/temp_dir.h"
#include "map_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdlib.h>

namespace {

enum { clc_clientCommand = 4 };

std::vector<uint8_t> BoxMap() {
    mapwriter::MapBuilder b;
    int s = b.AddShader("textures/base/wall", 0, 1);
    b.AddClosedRoom(256, 256, s);
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n"
                  "{\n\"classname\" \"info_player_start\"\n\"origin\" \"-100 0 40\"\n}\n"
                  "{\n\"classname\" \"fixture_marker\"\n\"origin\" \"100 100 40\"\n}\n");
    return mapwriter::WriteMap(b.Build());
}

std::string Userinfo(const std::string &name, int rate) {
    std::string info = wire::Client::DefaultUserinfo(name);
    wire::InfoSet(&info, "rate", std::to_string(rate));
    return info;
}

struct HostileClients : ::testing::Test {
    TempDir dir;
    wire::ServerProcess server;
    uint16_t port = 0;
    void SetUp() override {
        wire::PrepareGameDirectory(dir.path(), {wire::TestModulePath(), std::string(SV_FIXTURE_DIR) + "/psvgamex86.so"});
        std::vector<uint8_t> map = BoxMap();
        dir.write("basevz/maps/box.bsp", std::string(map.begin(), map.end()));
    }
    void Start(std::vector<std::string> extra = {}) {
        std::vector<std::string> a = wire::DedicatedArgs(dir.path(), wire::FreeUdpPort(), "box");
        // chat lines without the second a flood has to wait between them
        std::vector<std::string> settings = {"+set", "sv_pure", "0", "+set", "sv_master1", "", "+set",
                                             "sv_floodProtect", "0"};
        settings.insert(settings.end(), extra.begin(), extra.end());
        a.insert(a.begin(), settings.begin(), settings.end());
        ASSERT_TRUE(server.start(dir.path(), a));
        port = server.boundPort(10000);
        ASSERT_NE(port, 0) << server.output();
        ASSERT_TRUE(server.waitForOutput("fixture: spawn point", 10000)) << server.output();
    }
    void Enter(wire::Client &c, const std::string &userinfo) {
        // challenges are answered a few a second per address: a silent one is asked again
        wire::ConnectResult r;
        for (int i = 0; i < 20 && !r.accepted && r.reply.empty(); i++) r = c.handshake(userinfo, 1000);
        ASSERT_TRUE(r.accepted) << r.reply << server.output();
        ASSERT_TRUE(c.enterGame(5000)) << server.output();
    }
    // The talker says count lines of 1000 characters and waits until the last comes back:
    // every other client has them queued then.
    void SayLongLines(wire::Client &talker, int count, int first) {
        auto letter = [](int i) { return (char)('a' + i % 26); };
        for (int i = 0; i < count; i++) talker.queueCommand("say " + std::string(1000, letter(first + i)));
        ASSERT_TRUE(talker.waitForServerCommand(std::string(100, letter(first + count - 1)), 5000)) << server.output();
        ASSERT_TRUE(talker.run([&] { return talker.unacknowledgedCommands() == 0; }, 5000));
    }
    // The level goes on: the player gets snapshots and the console still has the map.
    void ExpectLevelRunning(wire::Client &player) {
        EXPECT_TRUE(server.running()) << server.output();
        EXPECT_TRUE(player.waitForSnapshots(10, 5000)) << server.output();
        size_t out = server.outputSize();
        server.command("status");
        EXPECT_TRUE(server.waitForOutput("map: box", 3000, out)) << server.output().substr(out);
        EXPECT_EQ(server.output().find("Server is not running."), std::string::npos);
    }
    // The longest frame the server reported (a loaded machine may show short hitches).
    int LongestHitch() {
        std::string out = server.output();
        const std::string hitch = "Hitch warning: ";
        int longest = 0;
        for (size_t at = out.find(hitch); at != std::string::npos; at = out.find(hitch, at + 1))
            longest = std::max(longest, atoi(out.c_str() + at + hitch.size()));
        return longest;
    }
};

TEST_F(HostileClients, AnAcknowledgementOfACommandNeverSentIsRefused) {
    Start();
    wire::Client player(port, 1111), attacker(port, 2222);
    Enter(player, wire::Client::DefaultUserinfo("player"));
    Enter(attacker, wire::Client::DefaultUserinfo("attacker"));
    int slot = attacker.gameState().clientNum;

    // one message: the highest command acknowledgement there is, and a command of its own
    wire::Message m;
    m.writeLong(attacker.serverId());
    m.writeLong(attacker.channel().incomingSeq);
    m.writeLong(0x7fffffff);
    m.writeByte(clc_clientCommand);
    m.writeLong(1);
    m.writeString("say forged");
    attacker.transmit(m);

    ASSERT_TRUE(player.waitForSnapshots(20, 5000)) << "the server froze\n" << server.output();
    // the refused message ran nothing; the attacker's next true one is read
    attacker.queueCommand("say afterwards");
    std::string after = "fixture: say " + std::to_string(slot) + " afterwards";
    ASSERT_TRUE(attacker.run([&] { return server.output().find(after) != std::string::npos; }, 5000))
        << server.output();
    EXPECT_EQ(server.output().find("forged"), std::string::npos) << server.output();
    ExpectLevelRunning(player);
    EXPECT_LT(LongestHitch(), 5000) << server.output();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(HostileClients, AGameStateBehindHeldAcknowledgementsCostsOnlyThatClient) {
    Start();
    wire::Client talker(port, 1111), holder(port, 2222);
    Enter(talker, wire::Client::DefaultUserinfo("talker"));
    Enter(holder, wire::Client::DefaultUserinfo("holder"));
    // The holder reads nothing from here on, so it acknowledges none of these; together
    // they are more than one message can carry.
    for (int batch = 0; batch < 4; batch++) SayLongLines(talker, 10, 10 * batch);
    size_t out = server.outputSize();
    holder.queueCommand("donedl");
    holder.sendPacket();
    EXPECT_TRUE(server.waitForOutput("WARNING: game state for holder left out ", 5000, out)) << server.output();
    EXPECT_EQ(server.output().find("Netchan_Transmit"), std::string::npos) << server.output();
    ExpectLevelRunning(talker);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(HostileClients, QueuedGameStatesOfManyClientsCannotExhaustTheZone) {
    // Slow clients keep their channels busy with fragments, so that every game state
    // they ask for would wait in a queue.
    Start({"+set", "sv_maxclients", "32", "+set", "sv_lanForceRate", "0"});
    wire::Client talker(port, 1111);
    Enter(talker, wire::Client::DefaultUserinfo("talker"));
    std::vector<std::unique_ptr<wire::Client>> slow;
    for (int i = 0; i < 31; i++) {
        slow.push_back(std::make_unique<wire::Client>(port, 2000 + i));
        Enter(*slow.back(), Userinfo("slow" + std::to_string(i), 1000));
    }
    SayLongLines(talker, 10, 0);
    size_t out = server.outputSize();
    for (auto &c : slow) {
        for (int i = 0; i < 31; i++) c->queueCommand("donedl");
        c->sendPacket();
    }
    ExpectLevelRunning(talker);
    EXPECT_EQ(server.output().find("Z_Malloc", out), std::string::npos) << server.output().substr(out);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(HostileClients, RequestsForTheGameStateBringBackLittleMoreThanTheyCost) {
    Start({"+set", "sv_lanForceRate", "0"});
    wire::Client player(port, 1111), asker(port, 2222);
    Enter(player, wire::Client::DefaultUserinfo("player"));
    Enter(asker, wire::Client::DefaultUserinfo("asker"));
    long long sent = asker.bytesSent(), received = asker.bytesReceived();
    int gamestates = asker.gamestateCount();
    // 1500 "donedl" in 25 messages of 60, each sent once the previous ones were taken
    const int rounds = 25;
    for (int round = 0; round < rounds; round++) {
        for (int i = 0; i < 60; i++) asker.queueCommand("donedl");
        asker.sendPacket();
        ASSERT_TRUE(asker.run([&] { return asker.unacknowledgedCommands() == 0; }, 5000)) << server.output();
    }
    ASSERT_TRUE(asker.enterGame(5000)) << server.output();
    sent = asker.bytesSent() - sent;
    received = asker.bytesReceived() - received;
    EXPECT_LE(asker.gamestateCount() - gamestates, rounds) << "at most one game state for each it had received";
    EXPECT_LT(received, 4 * sent) << "sent " << sent << " bytes, received " << received;
    ExpectLevelRunning(player);
    EXPECT_EQ(server.stop(), 0);
}

}   // namespace
