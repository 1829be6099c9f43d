// A real bromak process as a dedicated server with the test main game module, and the
// outside wire client over UDP on 127.0.0.1: connect, game state, snapshots, moves,
// commands, a download, the operator's commands, heartbeats, failed spawns and quit.
#include "tests/server/wire/master_listener.h"
#include "tests/server/wire/server_process.h"
#include "tests/server/wire/wire_client.h"
#include "tests/support/temp_dir.h"
#include "map_writer.h"
#include "tests/server/box_level.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

namespace {

// The room with a spawn point, a door model and a marker box.
std::vector<uint8_t> BoxMap() {
    mapwriter::MapBuilder b;
    int s = b.AddShader("textures/base/wall", 0, 1);
    b.AddClosedRoom(256, 256, s);
    // Brushes added from here on go into a second model, which the func_door entity below names as
    // "*1". Adding the box before this call would make it part of the world and leave the door
    // without brushes.
    b.BeginModel();
    b.AddBoxBrush({-8, 200, 0}, {8, 256, 128}, s);
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n"
                  "{\n\"classname\" \"info_player_start\"\n\"origin\" \"-100 0 40\"\n}\n"
                  "{\n\"classname\" \"func_door\"\n\"model\" \"*1\"\n}\n"
                  "{\n\"classname\" \"fixture_marker\"\n\"origin\" \"100 100 40\"\n}\n");
    return mapwriter::WriteMap(b.Build());
}

// Each test gets its own directory and process. SetUp only prepares the files; Start launches the
// server, so a test can still change the directory in between, as the download test does when it
// swaps the loose map for an archive.
struct EndToEnd : ::testing::Test {
    TempDir dir;
    wire::ServerProcess server;
    uint16_t port = 0;
    void SetUp() override {
        wire::PrepareGameDirectory(dir.path(), {wire::TestModulePath(), CompanionPath()});
        std::vector<uint8_t> map = BoxMap();
        dir.write("basevz/maps/box.bsp", std::string(map.begin(), map.end()));
    }
    // Both inserts go to the front, the second ahead of the first, so the command line reads
    // extra, settings, then the base arguments with port and map.
    std::vector<std::string> Args(const std::string &map, std::vector<std::string> extra = {}) {
        std::vector<std::string> a = wire::DedicatedArgs(dir.path(), wire::FreeUdpPort(), map);
        std::vector<std::string> settings = {"+set", "sv_pure", "0", "+set", "sv_master1", ""};
        a.insert(a.begin(), settings.begin(), settings.end());
        a.insert(a.begin(), extra.begin(), extra.end());
        return a;
    }
    // A failed ASSERT leaves only this function, not the test that called it. The tests therefore
    // assert a line of server output straight after Start, which stops them if the server never
    // came up.
    void Start(const std::string &map, std::vector<std::string> extra = {}) {
        ASSERT_TRUE(server.start(dir.path(), Args(map, extra)));
        port = server.boundPort(10000);
        ASSERT_NE(port, 0) << server.output();
    }
};

TEST_F(EndToEnd, ClientPlaysDownloadsAndLeavesThenTheServerQuits) {
    // The level is loaded from the archive, so the server offers it to its clients.
    std::vector<uint8_t> map = BoxMap();
    zipwriter::ZipWriter zip;
    zip.add("maps/box.bsp", std::string(map.begin(), map.end()));
    zip.add("textures/extra.txt", std::string(3000, 'e'));
    std::string pkx = zip.build();
    // SetUp left a loose copy of the map. It has to go before Start, so that the archive is the
    // one source of maps/box.bsp and counts as used by the level; remove returns 0 on success.
    ASSERT_EQ(std::remove((dir.path() + "/basevz/maps/box.bsp").c_str()), 0);
    dir.write("basevz/extra.pkx", pkx);
    Start("box");
    ASSERT_TRUE(server.waitForOutput("fixture: spawn point", 10000)) << server.output();

    wire::Client client(port);
    wire::ConnectResult r = client.handshake(wire::Client::DefaultUserinfo("walker"));
    ASSERT_TRUE(r.accepted) << r.reply << server.output();
    ASSERT_TRUE(client.enterGame(5000)) << server.output();
    // The first client gets slot 0; the fixture lines awaited below, "say 0" and "disconnect 0",
    // carry that number.
    EXPECT_EQ(client.gameState().clientNum, 0);
    EXPECT_NE(client.gameState().configstring(0).find("\\mapname\\box"), std::string::npos);
    // Snapshots must have come before the next line, which dereferences client.snapshot().
    ASSERT_TRUE(client.waitForSnapshots(3, 3000));
    float start = client.snapshot()->ps.origin[0];
    client.setMove(127, 0, 0);
    // The start is measured, not assumed: from a start at x -100 this passes once a snapshot shows
    // x above -60. run keeps the client going until the condition holds or 5 seconds have passed.
    ASSERT_TRUE(client.run([&] { return client.snapshot()->ps.origin[0] > start + 40; }, 5000))
        << "the module moved the player: " << client.snapshot()->ps.origin[0] << "\n"
        << server.output();
    EXPECT_EQ(client.badSnapshots(), 0);
    client.setMove(0, 0, 0);

    // Marks how many server commands have come so far, so that the search for the chat text starts
    // at the new ones.
    size_t mark = client.serverCommands().size();
    client.queueCommand("say hello there");
    ASSERT_TRUE(client.waitForServerCommand("hello there", 3000, mark)) << server.output();
    EXPECT_TRUE(server.waitForOutput("fixture: say 0", 2000));

    wire::Download d = client.download("basevz/extra.pkx", 10000);
    ASSERT_TRUE(d.done) << d.refusal << server.output();
    EXPECT_EQ(d.size, (int)pkx.size());
    EXPECT_EQ(std::string(d.data.begin(), d.data.end()), pkx);
    wire::Download refused = client.download("basevz/notthere.pkx", 5000);
    EXPECT_TRUE(refused.refused);
    EXPECT_NE(refused.refusal.find("not found on server"), std::string::npos);

    // Output is kept from the start of the process; waiting from this offset lets only lines
    // printed after the command count.
    size_t out = server.outputSize();
    server.command("status");
    ASSERT_TRUE(server.waitForOutput("map: box", 3000, out));
    EXPECT_TRUE(server.waitForOutput(" walker ", 3000, out)) << server.output();

    client.disconnect();
    EXPECT_TRUE(server.waitForOutput("fixture: disconnect 0", 3000)) << server.output();

    out = server.outputSize();
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_FALSE(server.killed());
    std::string tail = server.output().substr(out);
    EXPECT_NE(tail.find("----- Server Shutdown -----"), std::string::npos) << tail;
}

TEST_F(EndToEnd, OperatorCommandsKickRestartHeartbeatAndKill) {
    wire::MasterListener master;
    Start("box", {"+set", "dedicated", "2", "+set", "sv_master2", "127.0.0.1:" + std::to_string(master.port())});
    ASSERT_TRUE(server.waitForOutput("fixture: spawn point", 10000)) << server.output();
    ASSERT_TRUE(master.waitForHeartbeats(1, 5000)) << server.output();
    EXPECT_EQ(master.heartbeats()[0], "heartbeat Bromak-1\n");

    // one host: distinct client ports tell the two apart
    wire::Client stayer(port, 1111), leaver(port, 2222);
    ASSERT_TRUE(stayer.handshake(wire::Client::DefaultUserinfo("stayer")).accepted);
    ASSERT_TRUE(leaver.handshake(wire::Client::DefaultUserinfo("leaver")).accepted) << server.output();
    ASSERT_TRUE(stayer.enterGame(5000));
    ASSERT_TRUE(leaver.enterGame(5000));

    server.command("kick leaver");
    ASSERT_TRUE(leaver.run([&] { return leaver.disconnectedByServer(); }, 3000)) << server.output();
    EXPECT_NE(leaver.disconnectReason().find("was kicked"), std::string::npos) << leaver.disconnectReason();

    size_t mark = stayer.serverCommands().size();
    server.command("map_restart 0");
    ASSERT_TRUE(stayer.waitForServerCommand("map_restart", 3000, mark)) << server.output();
    EXPECT_TRUE(stayer.run([&] { return stayer.snapshot() && stayer.state() == wire::ClientState::Active; }, 3000));

    // Counted afresh, because more than the first heartbeat may have come by now. With 2 seen, the
    // command must bring the count to 3, and the shutdown further down, with its two more, to 5.
    size_t beats = master.heartbeats().size();
    server.command("heartbeat");
    ASSERT_TRUE(master.waitForHeartbeats(beats + 1, 5000)) << server.output();

    size_t out = server.outputSize();
    server.command("killserver");
    ASSERT_TRUE(server.waitForOutput("----- Server Shutdown -----", 3000, out));
    EXPECT_TRUE(stayer.run([&] { return stayer.disconnectedByServer(); }, 3000));
    server.command("status");
    ASSERT_TRUE(server.waitForOutput("Server is not running.", 3000, out));
    EXPECT_TRUE(master.waitForHeartbeats(beats + 3, 3000)) << "a stopping public server sends two more";

    out = server.outputSize();
    server.command("map box");
    // Needs the new mark: the first start already printed this same line.
    ASSERT_TRUE(server.waitForOutput("fixture: spawn point", 5000, out)) << server.output();
    wire::Client again(port, 3333);
    EXPECT_TRUE(again.handshake(wire::Client::DefaultUserinfo("again")).accepted);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(EndToEnd, FailedSpawnsAreCleanErrorsAndTheNextMapWorks) {
    // Start succeeds although the map does not exist, as the port is bound whether or not the
    // level loads.
    Start("nowhere");
    ASSERT_TRUE(server.waitForOutput("Can't find map maps/nowhere.bsp", 10000)) << server.output();
    size_t out = server.outputSize();
    server.command("map box");
    ASSERT_TRUE(server.waitForOutput("fixture: spawn point", 5000, out)) << server.output();

    // the game module gone: the spawn fails with a drop error, the process stays
    std::string module = dir.path() + "/basevz/svgamex86.so";
    // Loading the map again loads the module again, so moving the file away makes this spawn fail
    // even though the same map has just worked.
    ASSERT_EQ(rename(module.c_str(), (module + ".away").c_str()), 0);
    out = server.outputSize();
    server.command("map box");
    ASSERT_TRUE(server.waitForOutput("VM_Create on game failed", 5000, out)) << server.output();
    EXPECT_TRUE(server.running());
    ASSERT_EQ(rename((module + ".away").c_str(), module.c_str()), 0);
    out = server.outputSize();
    server.command("map box");
    ASSERT_TRUE(server.waitForOutput("fixture: spawn point", 5000, out)) << server.output();
    wire::Client client(port);
    EXPECT_TRUE(client.handshake(wire::Client::DefaultUserinfo("late")).accepted);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(EndToEnd, HostilePacketsLeaveOtherClientsServed) {
    Start("box");
    ASSERT_TRUE(server.waitForOutput("fixture: spawn point", 10000)) << server.output();
    wire::Client player(port);
    ASSERT_TRUE(player.handshake(wire::Client::DefaultUserinfo("steady")).accepted);
    ASSERT_TRUE(player.enterGame(5000));

    wire::UdpSocket attacker;
    // Requests without their arguments or far too long, a compressed text that is one run of
    // backslashes, the bare four byte marker of connectionless packets, a packet shorter than a
    // sequence number, and a large block of 0xff.
    std::vector<std::vector<uint8_t>> packets = {
        wire::OutOfBandPacket("connect"),
        wire::OutOfBandPacket("rcon"),
        wire::OutOfBandPacket("getstatus " + std::string(3000, 'x')),
        wire::CompressedOutOfBandPacket("connect \"" + std::string(5000, '\\') + "\""),
        {0xff, 0xff, 0xff, 0xff},
        {1, 2, 3},
        std::vector<uint8_t>(1400, 0xff),
    };
    // Sizes run from 6 to at most 1305 bytes: 6 for i = 0, 1301 for i = 35, then 38 for i = 36.
    // The formula has no random part, so a failing run can be repeated.
    for (int i = 0; i < 200; i++) {
        std::vector<uint8_t> junk(6 + (i * 37) % 1300);
        for (size_t k = 0; k < junk.size(); k++) junk[k] = (uint8_t)(i * 131 + k * 29);
        packets.push_back(junk);
    }
    for (const auto &p : packets) attacker.sendTo(port, p);
    // the player keeps getting snapshots and the process lives
    ASSERT_TRUE(player.waitForSnapshots(10, 5000)) << server.output();
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.stop(), 0);
}

}   // namespace
