// The generated level's server kept busy for a bounded while: clients joining and
// leaving, bots added and kicked, and a map change or map_restart every cycle. Nothing
// raises an error, a client that stays through every change is never lost, the bots
// come back on every level, and the hunk and zone in use after each change equal what
// they were on the first level.
#include "tests/level/level_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include "tests/support/std_regex.h"

namespace {

constexpr int kCycles = 10;

// The figures of a "meminfo" answer that must not move between levels.
struct MemoryInUse {
    long hunk = -1;
    long zoneBytes = -1, zoneBlocks = -1;
    long botlib = -1, other = -1;
    long small = -1;   // shown, not compared: it holds variables' strings, whose lengths follow their values
    bool operator==(const MemoryInUse &o) const {
        return hunk == o.hunk && zoneBytes == o.zoneBytes && zoneBlocks == o.zoneBlocks && botlib == o.botlib &&
               other == o.other;
    }
};

std::ostream &operator<<(std::ostream &out, const MemoryInUse &m) {
    return out << "hunk " << m.hunk << ", zone " << m.zoneBytes << " in " << m.zoneBlocks << " (botlib " << m.botlib
               << ", other " << m.other << "), small " << m.small;
}

long Figure(const std::string &text, const std::string &pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::stol(m[1]) : -1;
}

class LevelSoak : public ::testing::Test {
protected:
    TempDir dir;
    wire::ServerProcess server;
    uint16_t port = 0;
    std::unique_ptr<wire::Client> stayer;   // connected through every change

    void SetUp() override {
        PrepareLevel(dir.path());
        ASSERT_TRUE(StartLevelServer(server, dir.path(), &port));
    }

    // Keeps the stayer's packets going until the server prints text at or after from.
    bool ServerPrints(const std::string &text, size_t from, int timeoutMs = 10000) {
        auto printed = [&] { return server.output().find(text, from) != std::string::npos; };
        if (!stayer) return server.waitForOutput(text, timeoutMs, from);
        return stayer->run(printed, timeoutMs);
    }

    MemoryInUse MemInfo() {
        size_t mark = server.outputSize();
        server.command("meminfo");
        EXPECT_TRUE(ServerPrints("bytes in small Zone memory\n", mark, 5000)) << server.output().substr(mark);
        std::string out = server.output().substr(mark);
        MemoryInUse m;
        m.hunk = Figure(out, "([0-9]+) total hunk in use");
        m.zoneBytes = Figure(out, "([0-9]+) bytes in [0-9]+ zone blocks");
        m.zoneBlocks = Figure(out, "[0-9]+ bytes in ([0-9]+) zone blocks");
        m.botlib = Figure(out, "([0-9]+) bytes in dynamic botlib");
        m.other = Figure(out, "([0-9]+) bytes in dynamic other");
        m.small = Figure(out, "([0-9]+) bytes in small Zone memory");
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        return m;
    }

    // A client that joins, plays a moment and leaves.
    void JoinAndLeave(const std::string &name) {
        wire::Client c(port);
        ASSERT_TRUE(c.handshake(wire::Client::DefaultUserinfo(name)).accepted) << server.output();
        ASSERT_TRUE(c.enterGame(8000)) << server.output();
        c.setMove(127, 0, 0, 90);
        ASSERT_TRUE(c.waitForSnapshots(20, 5000));   // a second of play
        size_t mark = server.outputSize();
        c.disconnect();
        ASSERT_TRUE(ServerPrints("\"" + name + "\"\n", mark)) << server.output().substr(mark);
        ASSERT_TRUE(ServerPrints("fixture: disconnect ", mark)) << server.output().substr(mark);
    }

    // The stayer is active on the new level: after a map change with its new game state,
    // after a restart with the old one and the level's toggled snapshot bit.
    void StayerFollows(bool restart, int gamestatesBefore, int toggleBefore, size_t commandsBefore) {
        if (restart) {
            ASSERT_TRUE(stayer->waitForServerCommand("map_restart", 10000, commandsBefore)) << server.output();
        }
        ASSERT_TRUE(stayer->run(
            [&] {
                const wire::Snapshot *snap = stayer->snapshot();
                bool newLevel = restart ? snap && (snap->flags & 4) != toggleBefore
                                        : stayer->gamestateCount() > gamestatesBefore;
                return newLevel && snap && !(snap->flags & 2);
            },
            15000))
            << server.output();
        EXPECT_FALSE(stayer->disconnectedByServer()) << stayer->disconnectReason();
    }
};

TEST_F(LevelSoak, ClientsBotsAndLevelChangesLeaveNothingBehind) {
    stayer = std::make_unique<wire::Client>(port);
    ASSERT_TRUE(stayer->handshake(wire::Client::DefaultUserinfo("stayer")).accepted) << server.output();
    ASSERT_TRUE(stayer->enterGame(8000)) << server.output();
    stayer->setMove(127, 0, 0, 45);

    // Every level is measured in one state: two bots and the stayer, the area world set up;
    // the figures after the first change are the ones every later change must equal.
    MemoryInUse first;

    for (int cycle = 0; cycle < kCycles; cycle++) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        JoinAndLeave("visitor" + std::to_string(cycle));

        size_t mark = server.outputSize();
        const std::string bot = "Cid" + std::to_string(cycle);
        server.command(levelgen::AddBotCommand(bot));
        ASSERT_TRUE(ServerPrints("\"" + bot + "\" added\n", mark)) << server.output().substr(mark);
        long slot = Figure(server.output().substr(mark), "fixture: bot ([0-9]+) \"" + bot + "\" added");
        ASSERT_TRUE(ServerPrints("fixture: first think " + std::to_string(slot), mark)) << server.output().substr(mark);
        mark = server.outputSize();
        server.command("kick " + bot);
        ASSERT_TRUE(ServerPrints("fixture: disconnect " + std::to_string(slot) + " \"" + bot + "\"\n", mark))
            << server.output().substr(mark);

        int gamestates = stayer->gamestateCount();
        ASSERT_TRUE(stayer->snapshot());
        int toggle = stayer->snapshot()->flags & 4;
        size_t commands = stayer->serverCommands().size();
        mark = server.outputSize();
        bool restart = cycle % 2 == 1;
        server.command(restart ? "map_restart 0" : "map arena");
        ASSERT_TRUE(ServerPrints(restart ? "fixture: init level time" : "Server: arena\n", mark))
            << server.output().substr(mark);
        ASSERT_TRUE(ServerPrints("fixture: begin 1 at", mark)) << server.output().substr(mark);
        StayerFollows(restart, gamestates, toggle, commands);
        if (!restart) {
            ASSERT_TRUE(ServerPrints("AAS initialized.\n", mark)) << server.output().substr(mark);
        }

        MemoryInUse now = MemInfo();
        if (cycle == 0) {
            first = now;
            ASSERT_GT(first.hunk, 0);
            ASSERT_GT(first.botlib, 0) << "the area world is in the zone";
        }
        EXPECT_EQ(now, first);
        ASSERT_TRUE(server.running());
    }

    // both bots and the stayer are still in the game
    size_t mark = server.outputSize();
    server.command("status");
    ASSERT_TRUE(ServerPrints("stayer", mark)) << server.output().substr(mark);
    std::string status = server.output().substr(mark);
    for (const std::string &bot : levelgen::LevelLayout().bots)
        EXPECT_NE(status.find(bot), std::string::npos) << status;

    std::string out = server.output();
    for (const char *bad : {"ERROR", "Error", "WARNING: Hunk", "memory initialization"})
        EXPECT_EQ(out.find(bad), std::string::npos) << bad << "\n" << out;
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_FALSE(server.killed());
}

}   // namespace
