// The generated level's bot character on a real dedicated server: added from the command
// line at every skill from 1 to 5 (after server.cfg's two bots at skill 2), each bot gets
// its character's item weights and goes into the game.
#include "tests/level/level_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(LevelBots, TheLevelsCharacterLoadsAtEverySkill) {
    TempDir dir;
    PrepareLevel(dir.path());
    const char *names[] = {"Ace", "Bee", "Cid", "Dot", "Eve"};
    std::vector<std::string> args = LevelServerArgs(dir.path(), wire::FreeUdpPort());
    for (int skill = 1; skill <= 5; skill++)
        args.insert(args.end(), {"+fixture_addbot", names[skill - 1], "bots/runner_c.c", std::to_string(skill)});
    wire::ServerProcess server;
    ASSERT_TRUE(server.start(dir.path(), args));
    // server.cfg's two bots are clients 0 and 1, the command line's 2 to 6.
    for (int skill = 1; skill <= 5; skill++) {
        const std::string added =
            "fixture: bot " + std::to_string(skill + 1) + " \"" + names[skill - 1] + "\" added\n";
        ASSERT_TRUE(server.waitForOutput(added, 20000)) << skill << "\n" << server.output();
    }
    const std::string out = server.output();
    const std::string loaded = "weights bots/runner_i.c 0 move state";
    int count = 0;
    for (size_t at = out.find(loaded); at != std::string::npos; at = out.find(loaded, at + 1)) count++;
    EXPECT_EQ(count, 7) << out;
    EXPECT_EQ(out.find("is not initialized"), std::string::npos) << out;
    EXPECT_EQ(out.find("couldn't load weights"), std::string::npos) << out;
    EXPECT_NE(out.find("loaded skill 4 from bots/runner_c.c"), std::string::npos) << out;
    EXPECT_NE(out.find("loaded skill 5 from bots/runner_c.c"), std::string::npos) << out;
    server.command("quit");
    EXPECT_EQ(server.wait(10000), 0) << server.output();
}

}   // namespace
