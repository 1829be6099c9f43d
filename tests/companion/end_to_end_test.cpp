// The companion module in a real bromak dedicated server: the test main game module with
// its records at the companion's fixed addresses, the real psvgamex86 beside it, and the
// outside wire client over UDP on 127.0.0.1. The companion binds, sees every command
// right after the main module, reads the map's entity text from its start, refuses a
// second connection from one address, and times a race through the map's triggers into
// the map's records file, which it reads back on the next map.
#include "tests/server/wire/server_process.h"
#include "tests/server/wire/wire_client.h"
#include "tests/support/temp_dir.h"
#include "tools/mapwriter/map_writer.h"

#include <gtest/gtest.h>

#include "tests/support/std_regex.h"
#include <string>
#include <vector>

namespace {

// A corridor along x: the spawn point at its west end, then the start, checkpoint and
// finish triggers (inline models 1 to 3), each firing one of the companion's targets.
std::vector<uint8_t> RaceMap() {
    mapwriter::MapBuilder b;
    int wall = b.AddShader("textures/base/wall", 0, 1);
    int trigger = b.AddShader("textures/common/trigger", 0, 0x40000000);
    b.AddClosedRoom(512, 256, wall);
    for (float x : {-280.0f, 0.0f, 280.0f}) {
        b.BeginModel();
        b.AddBoxBrush({x - 20, -64, 0}, {x + 20, 64, 128}, trigger);
    }
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n\"message\" \"race\"\n}\n"
                  "{\n\"classname\" \"info_player_start\"\n\"origin\" \"-400 0 40\"\n}\n"
                  "{\n\"classname\" \"trigger_multiple\"\n\"model\" \"*1\"\n\"target\" \"race_start\"\n}\n"
                  "{\n\"classname\" \"trigger_multiple\"\n\"model\" \"*2\"\n\"target\" \"race_check\"\n}\n"
                  "{\n\"classname\" \"trigger_multiple\"\n\"model\" \"*3\"\n\"target\" \"race_stop\"\n}\n"
                  "{\n\"classname\" \"target_startTimer\"\n\"targetname\" \"race_start\"\n}\n"
                  "{\n\"classname\" \"target_checkpoint\"\n\"targetname\" \"race_check\"\n}\n"
                  "{\n\"classname\" \"target_stopTimer\"\n\"targetname\" \"race_stop\"\n}\n");
    return mapwriter::WriteMap(b.Build());
}

// Where text first appears in out, failing the test when it does not.
size_t At(const std::string &out, const std::string &text, size_t from = 0) {
    size_t at = out.find(text, from);
    EXPECT_NE(at, std::string::npos) << "missing: " << text;
    return at;
}

// Race times as the companion shows them: minutes, seconds, milliseconds.
struct RaceTime {
    std::string text;   // "MM:SS:mmm"
    int total = -1;     // milliseconds
};

RaceTime TimeIn(const std::string &command, const std::string &before) {
    std::smatch m;
    std::regex pattern(before + "([0-9]{2}):([0-9]{2}):([0-9]{3})");
    RaceTime t;
    if (std::regex_search(command, m, pattern)) {
        t.text = m[1].str() + ":" + m[2].str() + ":" + m[3].str();
        t.total = (std::stoi(m[1]) * 60 + std::stoi(m[2])) * 1000 + std::stoi(m[3]);
    }
    return t;
}

std::vector<std::string> CommandsWith(const wire::Client &c, const std::string &part, size_t from) {
    std::vector<std::string> found;
    const std::vector<std::string> &all = c.serverCommands();
    for (size_t i = from; i < all.size(); i++)
        if (all[i].find(part) != std::string::npos) found.push_back(all[i]);
    return found;
}

std::string WithZrName(const std::string &name, const std::string &zrName) {
    std::string info = wire::Client::DefaultUserinfo(name);
    wire::InfoSet(&info, "zr_name", zrName);
    return info;
}

struct CompanionRun : ::testing::Test {
    TempDir dir;
    wire::ServerProcess server;
    uint16_t port = 0;

    void SetUp() override {
        wire::PrepareGameDirectory(dir.path(), {COMPANION_MAIN_MODULE_PATH, COMPANION_MODULE_PATH});
        std::vector<uint8_t> map = RaceMap();
        dir.write("basevz/maps/race.bsp", std::string(map.begin(), map.end()));
    }
    // A dedicated server (1, or 2 for an internet server) with no master to talk to.
    void Start(int dedicated, std::vector<std::string> extra = {}) {
        std::vector<std::string> a = wire::DedicatedArgs(dir.path(), wire::FreeUdpPort(), "race");
        for (size_t i = 0; i + 1 < a.size(); i++)
            if (a[i] == "dedicated") a[i + 1] = std::to_string(dedicated);
        std::vector<std::string> settings = {"+set", "sv_pure", "0", "+set", "sv_master1", ""};
        settings.insert(settings.end(), extra.begin(), extra.end());
        a.insert(a.begin(), settings.begin(), settings.end());
        ASSERT_TRUE(server.start(dir.path(), a));
        port = server.boundPort(10000);
        ASSERT_NE(port, 0) << server.output();
        ASSERT_TRUE(server.waitForOutput("916,3336\n", 10000)) << server.output();
    }
    // Runs from the spawn point through the three triggers; the commands the race sent.
    RaceTime Race(wire::Client &c, const std::string &displayName, RaceTime *split) {
        size_t mark = c.serverCommands().size();
        c.setMove(127, 0, 0);
        EXPECT_TRUE(c.waitForServerCommand("Finish: ", 15000, mark)) << server.output();
        c.setMove(0, 0, 0);
        std::vector<std::string> go = CommandsWith(c, "GO GO GO !!!", mark);
        EXPECT_EQ(go.size(), 1u) << "one start print however long the player stands in the trigger";
        std::vector<std::string> checks = CommandsWith(c, "cp \"00:", mark);
        EXPECT_EQ(checks.size(), 1u);
        *split = checks.empty() ? RaceTime() : TimeIn(checks[0], "cp \"");
        std::vector<std::string> finish = CommandsWith(c, "Finish: ", mark);
        RaceTime t = finish.empty() ? RaceTime() : TimeIn(finish[0], "Finish: ");
        EXPECT_TRUE(c.waitForServerCommand("Time performed by " + displayName + " ^s: " + t.text, 2000, mark));
        EXPECT_GT(split->total, 0);
        EXPECT_LT(split->total, t.total);
        return t;
    }
    // Keeps the client's packets going until the server prints text (at or after from).
    bool ServerPrints(wire::Client &c, const std::string &text, size_t from, int timeoutMs = 3000) {
        return c.run([&] { return server.output().find(text, from) != std::string::npos; }, timeoutMs);
    }
};

TEST_F(CompanionRun, BindsBesideTheMainModuleAndGetsEveryCommandRightAfterIt) {
    Start(1, {"+set", "g_listEntity", "1"});
    // the first frame lists the slots: the companion's targets beside the main module's
    // entities, so both read the whole entity text from its start
    ASSERT_TRUE(server.waitForOutput("1022: worldspawn\n", 5000)) << server.output();
    std::string out = server.output();
    EXPECT_EQ(out.find("Error memory initialization!"), std::string::npos);
    size_t records = At(out,
                        "fixture: records for the companion at 0x2034ec80, entities 0x2022bac0, clients 0x2031a840");
    size_t mainSkipped = At(out, "fixture: skipped target_startTimer\n");
    size_t mainDone = At(out, "fixture: spawned ");
    size_t banner = At(out, "------- Game Initialization -------\n");
    size_t sizes = At(out, "916,3336\n");
    EXPECT_LT(records, mainSkipped);
    EXPECT_LT(mainDone, banner);
    EXPECT_LT(banner, sizes);
    for (const char *line : {": bodyque\n", ": trigger_multiple\n", ": target_startTimer\n", ": target_checkpoint\n",
                             ": target_stopTimer\n"})
        EXPECT_NE(out.find(line, sizes), std::string::npos) << line;

    wire::Client client(port);
    ASSERT_TRUE(client.handshake(WithZrName("racer", "Ace")).accepted) << server.output();
    ASSERT_TRUE(client.enterGame(5000)) << server.output();
    // the two model configstrings the main module leaves free carry the companion's portals
    EXPECT_EQ(client.gameState().configstring(33), "models/portal/portal_blue.md3");
    EXPECT_EQ(client.gameState().configstring(34), "models/portal/portal_red.md3");
    ASSERT_TRUE(ServerPrints(client, "ClientZrName: 0 Ace\n", 0)) << server.output();
    out = server.output();
    size_t mainConnect = At(out, "fixture: connect 0 \"racer\" first 1");
    size_t name = At(out, "ClientName: 0 racer\n");
    EXPECT_LT(mainConnect, name);
    EXPECT_LT(name, At(out, "ClientZrName: 0 Ace\n"));

    size_t mark = server.outputSize();
    client.queueCommand("userinfo \"" + WithZrName("renamed", "Deuce") + "\"");
    ASSERT_TRUE(ServerPrints(client, "ClientZrName: 0 Deuce\n", mark)) << server.output();
    out = server.output();
    EXPECT_LT(At(out, "fixture: userinfo 0 \"renamed\"", mark), At(out, "ClientName: 0 renamed\n", mark));

    mark = server.outputSize();
    EXPECT_EQ(server.stop(), 0) << server.output();
    out = server.output();
    EXPECT_LT(At(out, "fixture: shutdown restart 0", mark), At(out, "High scores was writed!\n", mark));
}

TEST_F(CompanionRun, TheGameTypeStaysTheServersWhateverTheCompanionAsksFor) {
    // the companion registers g_gametype with the userinfo flag too; the variable keeps
    // serverinfo and latch only, so no local player's userinfo ever carries it
    Start(1);
    size_t mark = server.outputSize();
    server.command("cvarlist g_gametype");
    ASSERT_TRUE(server.waitForOutput(" g_gametype \"0\"\n", 5000, mark)) << server.output();
    std::string out = server.output();
    size_t at = out.find(" g_gametype \"0\"\n", mark);
    size_t start = out.rfind('\n', at) + 1;
    EXPECT_EQ(out.substr(start, at - start), "S    L ");
}

TEST_F(CompanionRun, AMainModuleWithItsRecordsElsewhereEndsTheMapWithTheBindingError) {
    wire::PrepareGameDirectory(dir.path(), {wire::TestModulePath(), COMPANION_MODULE_PATH});
    std::vector<std::string> a = wire::DedicatedArgs(dir.path(), wire::FreeUdpPort(), "race");
    a.insert(a.begin(), {"+set", "sv_pure", "0", "+set", "sv_master1", ""});
    ASSERT_TRUE(server.start(dir.path(), a));
    ASSERT_TRUE(server.waitForOutput("Error memory initialization!", 10000)) << server.output();
    // a drop error, not a crash: the process keeps taking commands
    size_t mark = server.outputSize();
    server.command("map race");
    ASSERT_TRUE(server.waitForOutput("Error memory initialization!", 5000, mark)) << server.output();
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.output().find("916,3336"), std::string::npos);
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_FALSE(server.killed());
}

TEST_F(CompanionRun, TheCompanionsRefusalReplacesTheMainModulesAcceptance) {
    Start(2, {"+set", "fixture_refuse", "blocked"});

    // refused by the main module alone: the companion's acceptance leaves that standing
    wire::Client blocked(port, 1111);
    wire::ConnectResult r = blocked.handshake(wire::Client::DefaultUserinfo("blocked"));
    EXPECT_FALSE(r.accepted);
    EXPECT_NE(r.reply.find("fixture refuses blocked"), std::string::npos) << r.reply;

    wire::Client first(port, 2222);
    ASSERT_TRUE(first.handshake(wire::Client::DefaultUserinfo("first")).accepted) << server.output();
    ASSERT_TRUE(first.enterGame(5000));

    // one host, another port: the main module accepts, the companion refuses
    size_t mark = server.outputSize();
    size_t commands = first.serverCommands().size();
    wire::Client second(port, 3333);
    r = second.handshake(WithZrName("second", "Seat Two"));
    EXPECT_FALSE(r.accepted);
    EXPECT_NE(r.reply.find("You have already connected to the server."), std::string::npos) << r.reply;
    ASSERT_TRUE(first.waitForServerCommand("print \"Seat Two^s dropped due to multi connections\n\"", 3000, commands));
    // the client can hear of the drop before the server's own lines about it reach us
    ASSERT_TRUE(server.waitForOutput("Kick: 1 multi connections\n", 5000, mark)) << server.output();
    std::string out = server.output();
    size_t accepted = At(out, "fixture: connect 1 \"second\"", mark);
    size_t same = At(out,
                     "client 1 with ip 127.0.0.1:" + std::to_string(second.socket().port()) +
                         " has same ip as client 0 with ip 127.0.0.1:" + std::to_string(first.socket().port()) + "\n",
                     mark);
    EXPECT_LT(accepted, same);
    At(out, "Kick: 1 multi connections\n", mark);

    wire::Status status = first.getStatus();
    ASSERT_TRUE(status.answered);
    ASSERT_EQ(status.players.size(), 1u);
    EXPECT_NE(status.players[0].find("\"first\""), std::string::npos);
    EXPECT_EQ(server.stop(), 0) << server.output();
}

TEST_F(CompanionRun, ARaceIsTimedRankedWrittenAndReadBackOnTheNextMap) {
    Start(1, {"+set", "timelimit", "25"});
    wire::Client client(port);
    ASSERT_TRUE(client.handshake(WithZrName("racer", "Ace")).accepted) << server.output();
    ASSERT_TRUE(client.enterGame(5000)) << server.output();
    ASSERT_TRUE(client.waitForSnapshots(3, 3000));

    size_t mark = client.serverCommands().size();
    RaceTime split, first = Race(client, "Ace", &split);
    // 490 units between the triggers at 320 units a second
    EXPECT_GE(first.total, 1200) << first.text;
    EXPECT_LE(first.total, 3000) << first.text;

    // everyone counted has finished: the table after 3 s, then the operator's time limit
    ASSERT_TRUE(client.waitForServerCommand("print \"Top 10 results:\n\"", 6000, mark)) << server.output();
    ASSERT_TRUE(client.waitForServerCommand("print \"1. " + first.text + " Ace^s\n\"", 2000, mark));
    EXPECT_EQ(dir.read("basevz/maps/race.rec"), "01. " + first.text + " Ace\r\n");
    // the announcement's motd command runs on the server in a later frame (no module takes it here)
    EXPECT_TRUE(server.waitForOutput("Unknown command \"motd\"", 3000)) << server.output();
    size_t out = server.outputSize();
    server.command("timelimit");
    ASSERT_TRUE(server.waitForOutput("\"timelimit\" is:\"25\"", 3000, out)) << server.output();

    // the server stops (the companion writes its table once more), a row is added to the
    // file by hand, and the next map's table comes from the file
    out = server.outputSize();
    server.command("killserver");
    ASSERT_TRUE(server.waitForOutput("High scores was writed!\n", 5000, out)) << server.output();
    ASSERT_TRUE(server.waitForOutput("----- Server Shutdown -----", 5000, out));
    EXPECT_EQ(dir.read("basevz/maps/race.rec"), "01. " + first.text + " Ace\r\n");
    dir.write("basevz/maps/race.rec", "01. " + first.text + " Ace\r\n02. 09:59:999 Keeper\r\n");
    out = server.outputSize();
    server.command("set fixture_speed 160");
    server.command("map race");
    ASSERT_TRUE(server.waitForOutput("916,3336\n", 10000, out)) << server.output();
    wire::Client next(port);
    ASSERT_TRUE(next.handshake(WithZrName("racer", "Bee")).accepted) << server.output();
    ASSERT_TRUE(next.enterGame(5000)) << server.output();
    ASSERT_TRUE(next.waitForSnapshots(3, 3000));

    mark = next.serverCommands().size();
    RaceTime second = Race(next, "Bee", &split);
    EXPECT_GT(second.total, first.total) << "half the speed";
    ASSERT_TRUE(next.waitForServerCommand("print \"Top 10 results:\n\"", 6000, mark)) << server.output();
    ASSERT_TRUE(next.waitForServerCommand("print \"3. 09:59:999 Keeper^s\n\"", 2000, mark)) << server.output();
    std::vector<std::string> rows = CommandsWith(next, "^s\n\"", mark);
    ASSERT_GE(rows.size(), 3u);
    rows.erase(rows.begin(), rows.end() - 3);
    EXPECT_EQ(rows[0], "print \"1. " + first.text + " Ace^s\n\"");
    EXPECT_EQ(rows[1], "print \"2. " + second.text + " Bee^s\n\"");
    EXPECT_EQ(dir.read("basevz/maps/race.rec"),
              "01. " + first.text + " Ace\r\n02. " + second.text + " Bee\r\n03. 09:59:999 Keeper\r\n");

    EXPECT_EQ(server.stop(), 0) << server.output();
    // the companion's log lines went into the main module's log, with the level time
    std::string log = dir.read("basevz/games.log");
    EXPECT_TRUE(std::regex_search(log, std::regex("[ 0-9]{3}:[0-5][0-9] Time performed by id 0 <Ace> : " + first.text)))
        << log;
    EXPECT_NE(log.find("ClientZrName: 0 Bee\n"), std::string::npos) << log;
}

}   // namespace
