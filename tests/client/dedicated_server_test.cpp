// Two bromak processes over UDP on 127.0.0.1: a dedicated server with the test main game
// module (and the companion's recording stand-in), and a client with the test client game
// module that connects with +connect, downloads the archive holding the map, plays, moves,
// reconnects, records a demo and plays it back with timedemo.
#include "tests/client/client_harness.h"
#include "tests/server/wire/server_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <chrono>

#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include "tests/support/std_regex.h"

namespace {

// A spawn point looking along +x.
const char kSpawnPoint[] = "{\n\"classname\" \"info_player_start\"\n\"origin\" \"-100 0 40\"\n}\n";


// The x of client 0 in the last "fixture_status" answer after from; NAN when none.
float ClientX(const std::string &out, size_t from) {
    size_t at = out.rfind("fixture: client 0 ");
    if (at == std::string::npos || at < from) return NAN;
    at = out.find(" at ", at);
    return at == std::string::npos ? NAN : strtof(out.c_str() + at + 4, nullptr);
}

size_t Count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

class DedicatedServer : public ::testing::Test {
protected:
    TempDir serverDir, clientDir;
    XDisplay display;   // the client process opens its window here
    wire::ServerProcess server, client;
    std::string pkx;
    uint16_t port = 0;

    void SetUp() override {
        if (!XDisplay::Available()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(display.Start());
        wire::PrepareGameDirectory(serverDir.path(), {wire::TestModulePath(), PSVGAME_MODULE});
        zipwriter::ZipWriter zip;
        zip.add("maps/room.bsp", ClientTest_RoomMap(256, kSpawnPoint));
        pkx = zip.build();
        serverDir.write("basevz/maps.pkx", pkx);
        std::vector<std::string> args = wire::DedicatedArgs(serverDir.path(), wire::FreeUdpPort(), "room");
        std::vector<std::string> settings = {"+set", "sv_pure",          "0", "+set", "sv_master1", "",
                                             "+set", "sv_allowDownload", "1"};
        args.insert(args.begin(), settings.begin(), settings.end());
        ASSERT_TRUE(server.start(serverDir.path(), args));
        port = server.boundPort(10000);
        ASSERT_NE(port, 0) << server.output();
        ASSERT_TRUE(server.waitForOutput("fixture: spawn point", 10000)) << server.output();

        // The client has its game module but not the archive with the map.
        wire::PrepareGameDirectory(clientDir.path(), {CGAME_MODULE});
        ClientTest_InstallUIModule(clientDir.path());
        const std::string root = clientDir.path();
        std::vector<std::string> clientArgs = wire::ClientArgs(root);
        for (const char *a : {"+set", "activeAction", "echo client: active", "+connect"}) clientArgs.push_back(a);
        clientArgs.push_back("127.0.0.1:" + std::to_string(port));
        ASSERT_TRUE(client.start(root, clientArgs));
    }
    std::string Both() { return "--- client:\n" + client.output() + "\n--- server:\n" + server.output(); }
    // What activeAction's echo prints, not the typed line that sets it.
    const std::string active = "\nclient: active \n";
};

TEST_F(DedicatedServer, ClientConnectsDownloadsMovesReconnectsAndPlaysItsDemoBack) {
    // Connection, the missing archive fetched and the game state taken again with it.
    ASSERT_TRUE(client.waitForOutput("Need paks: @basevz/maps.pkx@basevz/maps.pkx", 20000)) << Both();
    ASSERT_TRUE(client.waitForOutput(active, 20000)) << Both();
    EXPECT_EQ(clientDir.read("basevz/maps.pkx"), pkx);
    EXPECT_FALSE(clientDir.exists("basevz/maps.pkx.tmp"));
    EXPECT_TRUE(client.waitForOutput("cgame: init map room", 1000)) << Both();
    ASSERT_TRUE(server.waitForOutput("fixture: begin 0 at -100 0 40", 5000)) << Both();
    // The server's module runs the client's user commands.
    ASSERT_TRUE(server.waitForOutput("fixture: first think 0", 5000)) << Both();

    // Held forward, the player walks along +x on the server.
    size_t mark = server.outputSize();
    server.command("fixture_status");
    ASSERT_TRUE(server.waitForOutput("fixture: client 0 ", 3000, mark)) << Both();
    float start = ClientX(server.output(), mark);
    ASSERT_FALSE(std::isnan(start)) << Both();
    client.command("+forward");
    float x = start;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(x > start + 40) && std::chrono::steady_clock::now() < end) {
        mark = server.outputSize();
        server.command("fixture_status");
        ASSERT_TRUE(server.waitForOutput("fixture: client 0 ", 3000, mark)) << Both();
        x = ClientX(server.output(), mark);
    }
    EXPECT_GT(x, start + 40) << Both();
    client.command("-forward");

    // A new connection finds the archive at home: nothing is downloaded again.
    size_t clientMark = client.outputSize();
    client.command("set activeAction \"echo client: active\"");
    client.command("reconnect");
    ASSERT_TRUE(client.waitForOutput(active, 20000, clientMark)) << Both();
    EXPECT_EQ(client.output().find("Need paks", clientMark), std::string::npos) << Both();
    EXPECT_EQ(Count(server.output(), "clientDownload: 0 : begining"), 1u) << Both();

    // A demo of about a second, then played back as fast as it goes.
    clientMark = client.outputSize();
    client.command("record walk");
    ASSERT_TRUE(client.waitForOutput("recording to demos/walk.dm_68.", 5000, clientMark)) << Both();
    client.command("+forward");
    usleep(1200000);   // the walk's length, which the demo's frames count below
    client.command("-forward");
    client.command("stoprecord");
    ASSERT_TRUE(client.waitForOutput("Stopped demo.", 5000, clientMark)) << Both();
    std::string demo = clientDir.read("basevz/demos/walk.dm_68");
    ASSERT_GT(demo.size(), 8u);
    EXPECT_EQ(demo.substr(demo.size() - 8), std::string(8, '\xff'));

    // timedemo is a cheat: it is set once the server's sv_cheats 0 no longer holds.
    size_t serverMark = server.outputSize();
    client.command("disconnect");
    EXPECT_TRUE(server.waitForOutput("fixture: disconnect 0", 5000, serverMark)) << Both();
    clientMark = client.outputSize();
    client.command("timedemo 1");
    client.command("demo walk");
    ASSERT_TRUE(client.waitForOutput(" fps\n", 20000, clientMark)) << Both();
    std::string report = client.output().substr(clientMark);
    printf("%s", report.substr(report.rfind('\n', report.size() - 2) + 1).c_str());   // frames and fps
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex("([0-9]+) frames, [0-9]+\\.[0-9] seconds: [0-9]+\\.[0-9] fps")))
        << report;
    EXPECT_GE(atoi(m[1].str().c_str()), 10) << report;   // a second of snapshots at 20 a second
    EXPECT_EQ(report.find("cheat protected"), std::string::npos) << report;

    EXPECT_EQ(client.stop(), 0) << Both();
    EXPECT_FALSE(client.killed());
    EXPECT_EQ(server.stop(), 0) << Both();
}

}   // namespace
