// A bot through the whole program: a dedicated bromak with the test main game module sets the
// bot library up over a generated map and its area file, adds a bot client, the library
// loads its character, and the bot walks its route to an item.
#include "tests/server/wire/server_process.h"
#include "tests/server/wire/wire_client.h"
#include "tests/support/temp_dir.h"
#include "core/shared/shared.h"
#include "aasgen.h"
#include "map_writer.h"

#include <gtest/gtest.h>

namespace {

// Three rooms' worth of floor in a row (zones split it into areas), the spawn point at the
// west end and a health at the east end.
aasgen::World Hall() {
    aasgen::World w;
    w.bounds = aasgen::Box{{-300, -100, 0}, {300, 100, 200}};
    aasgen::Zone west, east;
    west.box = {{-300, -100, 0}, {-100, 100, 200}};
    east.box = {{100, -100, 0}, {300, 100, 200}};
    w.zones = {west, east};
    return w;
}

const char *kEntities = "{\n\"classname\" \"worldspawn\"\n}\n"
                        "{\n\"classname\" \"info_player_start\"\n\"origin\" \"-250 0 1\"\n}\n"
                        "{\n\"classname\" \"item_health\"\n\"origin\" \"250 30 -9\"\n\"modelindex\" \"1\"\n}\n";

struct BotEndToEnd : ::testing::Test {
    TempDir dir;
    wire::ServerProcess server;
    void SetUp() override {
        // The companion module the server creates beside the main one only records.
        wire::PrepareGameDirectory(dir.path(),
                                   {wire::TestModulePath(), std::string(SV_FIXTURE_DIR) + "/psvgamex86.so"});
        aasgen::World w = Hall();
        std::vector<uint8_t> map = mapwriter::WriteMap(aasgen::MakeCollisionMap(w, kEntities));
        dir.write("basevz/maps/hall.bsp", std::string(map.begin(), map.end()));
        // The module gives the library the map's checksum, which the area file must carry.
        w.checksum = (int)Com_MD4Checksum(map.data(), (int)map.size());
        std::vector<uint8_t> aas = aasgen::Build(w).file;
        dir.write("basevz/maps/hall.aas", std::string(aas.begin(), aas.end()));
        dir.write("basevz/botfiles/items.c", "iteminfo \"item_health\" { name \"Health\" modelindex 1 respawntime 35\n"
                                             "  mins {-15, -15, -15} maxs {15, 15, 15} }\n");
        for (const char *file : {"weapons.c", "syn.c", "rnd.c", "match.c", "rchat.c"})
            dir.write(std::string("basevz/botfiles/") + file, "");
        dir.write("basevz/botfiles/bots/default_c.c", "skill 1 { 0 \"nobody\" 1 \"bots/default_i.c\" }\n");
        dir.write(
            "basevz/botfiles/bots/walker_c.c",
            "skill 1 { 0 \"Walker\" 1 \"bots/walker_i.c\" }\nskill 4 { 0 \"Walker\" }\nskill 5 { 0 \"Walker\" }\n");
        dir.write("basevz/botfiles/bots/walker_i.c", "weight \"item_health\" return 100;\n");
    }
};

TEST_F(BotEndToEnd, ABotAddedToTheServerWalksToAnItem) {
    std::vector<std::string> args = {"+set", "sv_pure", "0", "+set", "sv_master1", "", "+set", "fixture_bots", "1"};
    std::vector<std::string> dedicated = wire::DedicatedArgs(dir.path(), wire::FreeUdpPort(), "hall");
    args.insert(args.end(), dedicated.begin(), dedicated.end());
    ASSERT_TRUE(server.start(dir.path(), args));
    ASSERT_TRUE(server.waitForOutput("fixture: bot map hall 0", 10000)) << server.output();
    EXPECT_NE(server.output().find("fixture: bot library setup 0"), std::string::npos);
    EXPECT_NE(server.output().find("found 1 level items"), std::string::npos) << server.output();
    size_t mark = server.outputSize();
    server.command("fixture_addbot Walker bots/walker_c.c 2");
    ASSERT_TRUE(server.waitForOutput("fixture: begin 0 at -250 0 1", 5000, mark)) << server.output();
    // Skill 2 lies between the file's skills 1 and 4: the library interpolates a character,
    // whose characteristic 1 names the item weights.
    ASSERT_TRUE(server.waitForOutput(" move state 1", 5000, mark)) << server.output();
    EXPECT_NE(server.output().find("loaded skill 4 from bots/walker_c.c", mark), std::string::npos) << server.output();
    size_t character = server.output().find("fixture: bot 0 character ", mark);
    ASSERT_NE(character, std::string::npos);
    EXPECT_EQ(server.output().substr(server.output().find('"', character), 8), "\"Walker\"") << server.output();
    EXPECT_NE(server.output().find("loaded bots/walker_i.c", mark), std::string::npos) << server.output();
    EXPECT_NE(server.output().find("fixture: bot 0 goal state 1 weights bots/walker_i.c 0", mark), std::string::npos)
        << server.output();
    // The area file's reachabilities are computed over frames, then the bot chooses and walks.
    ASSERT_TRUE(server.waitForOutput("fixture: bot 0 goal 1 area ", 10000, mark)) << server.output();
    ASSERT_TRUE(server.waitForOutput("fixture: bot 0 reached Health at ", 10000, mark)) << server.output();
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_EQ(server.output().find("Fatal"), std::string::npos) << server.output();
    EXPECT_EQ(server.output().find("Error:"), std::string::npos) << server.output();
}

TEST_F(BotEndToEnd, BotsStayWhileASilentPlayerTimesOut) {
    std::vector<std::string> args = {"+set", "sv_pure",      "0", "+set", "sv_master1", "",
                                     "+set", "fixture_bots", "1", "+set", "sv_timeout", "2"};
    std::vector<std::string> dedicated = wire::DedicatedArgs(dir.path(), wire::FreeUdpPort(), "hall");
    args.insert(args.end(), dedicated.begin(), dedicated.end());
    ASSERT_TRUE(server.start(dir.path(), args));
    ASSERT_TRUE(server.waitForOutput("fixture: bot map hall 0", 10000)) << server.output();
    uint16_t port = server.boundPort(1000);
    ASSERT_NE(port, 0);
    size_t mark = server.outputSize();
    server.command("fixture_addbot Walker bots/walker_c.c 2");
    ASSERT_TRUE(server.waitForOutput("fixture: bot 0 \"Walker\" added", 5000, mark)) << server.output();
    // The bot has been silent longer than the player when the player times out.
    wire::Client player(port);
    ASSERT_TRUE(player.handshake(wire::Client::DefaultUserinfo("quiet")).accepted) << server.output();
    ASSERT_TRUE(player.enterGame(5000)) << server.output();
    ASSERT_TRUE(server.waitForOutput("quiet timed out", 15000, mark)) << server.output();
    EXPECT_EQ(server.output().find("Walker timed out"), std::string::npos) << server.output();
    size_t out = server.outputSize();
    server.command("status");
    ASSERT_TRUE(server.waitForOutput("map: hall", 3000, out));
    EXPECT_TRUE(server.waitForOutput(" Walker", 3000, out)) << server.output().substr(out);
    EXPECT_EQ(server.stop(), 0) << server.output();
}

}   // namespace
