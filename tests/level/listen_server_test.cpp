// The generated level on a listen server: one bromak process with its window on a private
// X display, the server's modules and the test client game and user-interface modules,
// started as a player starts it ("+exec server.cfg": the map and its bots). The world and
// an item are drawn by the client game module through the renderer; keys pressed with xdotool move
// the player and open the console and the menu; screenshots of the world, the console and
// the menu are checked against the level's pictures, and kept in the build tree
// (tests/level/screenshots/). Started with "devmap" instead, the player records a walk and
// times it with timedemo while that server runs.
#include "tests/level/level_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include "tests/support/std_regex.h"

namespace {

Rgb Colour(levelgen::Rgb c) { return {c.r, c.g, c.b}; }

class LevelListenServer : public ::testing::Test {
protected:
    TempDir dir;
    XDisplay display;
    wire::ServerProcess game;
    int shots = 0;

    void SetUp() override {
        if (!XDisplay::Available() || !XDisplay::ToolAvailable()) GTEST_SKIP() << "no Xvfb or xdotool";
        ASSERT_TRUE(display.Start());
        PrepareLevel(dir.path(), {LEVEL_CGAME_MODULE, LEVEL_UI_MODULE});
        const std::string root = dir.path();
        ASSERT_TRUE(game.start(root, {"+set",
                                      "fs_basepath",
                                      root,
                                      "+set",
                                      "fs_homepath",
                                      root,
                                      "+set",
                                      "vm_game",
                                      "0",
                                      "+set",
                                      "vm_cgame",
                                      "0",
                                      "+set",
                                      "vm_ui",
                                      "0",
                                      "+set",
                                      "com_blindlyLoadDLLs",
                                      "1",
                                      "+set",
                                      "r_fullscreen",
                                      "0",
                                      "+set",
                                      "net_ip",
                                      "127.0.0.1",
                                      "+set",
                                      "net_port",
                                      std::to_string(wire::FreeUdpPort()),
                                      "+set",
                                      "activeAction",
                                      "echo client: active",
                                      "+exec",
                                      "server.cfg"}));
        ASSERT_TRUE(game.waitForOutput("client: active \n", 30000)) << game.output();
        ASSERT_TRUE(game.waitForOutput(BotAdded(1), 5000)) << game.output();
        // No window manager gives the window the keyboard: xdotool does.
        ASSERT_EQ(XDisplay::Tool({"search", "--sync", "--onlyvisible", "--name", ".", "windowfocus", "--sync"}), 0);
    }
    void TearDown() override {
        if (game.pid() > 0) {
            EXPECT_EQ(game.stop(10000), 0) << game.output();
        }
    }

    // A screenshot taken by the "screenshot" command at the end of a frame.
    Shot Screenshot(const std::string &what) {
        char name[64];
        snprintf(name, sizeof(name), "screenshots/shot%04d.tga", shots++);
        size_t mark = game.outputSize();
        game.command("screenshot");
        EXPECT_TRUE(game.waitForOutput(std::string("Wrote ") + name, 5000, mark)) << game.output().substr(mark);
        // The file is whole once the file system lets go of it.
        std::string bytes;
        for (int i = 0; i < 50 && bytes.size() < 18; i++) {
            bytes = dir.read(std::string("basevz/") + name);
            if (bytes.size() < 18) usleep(100000);
        }
        Shot shot = ReadShot(bytes);
        // Kept for a person to look at: the build tree's tests/level/screenshots/what.tga.
        std::string kept = std::string(BROMAK_BINARY_DIR) + "/tests/level/screenshots";
        mkdir(kept.c_str(), 0755);
        std::ofstream(kept + "/" + what + ".tga", std::ios::binary) << bytes;
        EXPECT_GT(shot.width, 0) << name << ": " << bytes.size() << " bytes, type "
                                 << (bytes.size() > 2 ? (int)bytes[2] : -1) << " depth "
                                 << (bytes.size() > 16 ? (int)bytes[16] : -1) << "\n"
                                 << game.output().substr(mark);
        return shot;
    }

    // Screenshots until ready holds for one, or timeoutMs pass: the picture settles a few
    // frames after what starts it (a snapshot, a key), later on a busy machine.
    Shot ScreenshotWhen(const std::string &what, const std::function<bool(const Shot &)> &ready,
                        int timeoutMs = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            Shot shot = Screenshot(what);
            if (shot.width <= 0 || ready(shot) || std::chrono::steady_clock::now() >= end) return shot;
        }
    }

    // The local player's x from the module's "fixture_status" answer; NAN when none.
    float PlayerX() {
        size_t mark = game.outputSize();
        game.command("fixture_status");
        if (!game.waitForOutput(" entities, ", 3000, mark)) return NAN;
        std::string out = game.output().substr(mark);
        std::smatch m;
        std::regex line("fixture: client [0-9]+ \"([^\"]+)\" begun 1 at ([-0-9.e]+) ");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
            if ((*it)[1] != "Ann" && (*it)[1] != "Bob") return std::stof((*it)[2]);
        return NAN;
    }
};

// The player stands at the third spawn point (400 -250 40) looking east along the room's
// south side (its moves, and so its view, start at yaw 0): the vault's curve over the top
// of the view, the east wall ahead down to the horizon a little below the middle, the
// floor below it, the south wall closing in on the right, and the rocket launcher 200
// units ahead as the client game module's sprite, 12 units each way around its origin.
// Each in its picture's own colour (the level's shaders are unlit).
TEST_F(LevelListenServer, TheWorldAndAnItemAreDrawnFromThePlayersEye) {
    ASSERT_TRUE(game.waitForOutput("fixture: begin 2 at 400 -250 40", 5000)) << game.output();
    // the item is in the client's snapshots and drawn where the player comes to stand
    ASSERT_TRUE(game.waitForOutput(" type 2\n", 10000)) << game.output();
    // (the view settles once the player has dropped onto the floor)
    Shot world = ScreenshotWhen("world", [](const Shot &s) {
        return s.width == 640 && s.height == 480 && Differs(s, 0, 62, 420, 86, Colour(levelgen::kVaultColour)) == "" &&
               Differs(s, 0, 140, 420, 255, Colour(levelgen::kWallColour)) == "" &&
               Differs(s, 0, 305, 420, 480, Colour(levelgen::kFloorColour)) == "" &&
               Differs(s, 600, 140, 640, 360, Colour(levelgen::kWallColour)) == "" &&
               Differs(s, 304, 265, 336, 298, Colour(levelgen::kMarkerColour)) == "";
    });
    ASSERT_EQ(world.width, 640);
    ASSERT_EQ(world.height, 480);
    EXPECT_EQ(Differs(world, 0, 62, 420, 86, Colour(levelgen::kVaultColour)), "");
    EXPECT_EQ(Differs(world, 0, 140, 420, 255, Colour(levelgen::kWallColour)), "");
    EXPECT_EQ(Differs(world, 0, 305, 420, 480, Colour(levelgen::kFloorColour)), "");
    EXPECT_EQ(Differs(world, 600, 140, 640, 360, Colour(levelgen::kWallColour)), "") << "the south wall";
    // the sprite spans x 301..339 and y 262..301: 12 / 200 and (66 - 52) / 200 of 320
    EXPECT_EQ(Differs(world, 304, 265, 336, 298, Colour(levelgen::kMarkerColour)), "");
    EXPECT_EQ(Differs(world, 280, 265, 296, 290, Colour(levelgen::kWallColour)), "") << "left of the sprite";
    EXPECT_EQ(Differs(world, 344, 265, 420, 290, Colour(levelgen::kWallColour)), "") << "right of the sprite";
}

TEST_F(LevelListenServer, KeysMoveThePlayerAndOpenTheConsoleAndTheMenu) {
    // "w" is bound to +forward by the level's default.cfg: held, the player walks
    float start = PlayerX();
    ASSERT_FALSE(std::isnan(start)) << game.output();
    ASSERT_EQ(XDisplay::Tool({"keydown", "w"}), 0);
    // held until the server has the player 40 units on, or ten seconds pass
    float moved = start;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(fabsf(moved - start) > 40.0f) && std::chrono::steady_clock::now() < end) moved = PlayerX();
    ASSERT_EQ(XDisplay::Tool({"keyup", "w"}), 0);
    EXPECT_GT(fabsf(moved - start), 40.0f) << "from " << start << " to " << moved;

    // the console key brings the console down over the top half: the console picture
    // there, the view below it
    ASSERT_EQ(XDisplay::Tool({"key", "grave"}), 0);
    // the console slides down: its red line reaches the middle
    Shot console = ScreenshotWhen("console", [](const Shot &s) {
        return s.width == 640 && s.height == 480 && Differs(s, 0, 238, 640, 240, {255, 0, 0}) == "";
    });
    ASSERT_EQ(console.width, 640);
    ASSERT_EQ(console.height, 480);
    // the top half is the console picture with the text's white glyph blocks and the red
    // version (blended at their edges), then the red line, then no console
    const Rgb blue = Colour(levelgen::kConsoleColour);
    int glyphPixels = 0;
    std::string stray;
    for (int y = 0; y < 238 && stray.empty(); y++)
        for (int x = 0; x < 640; x++) {
            const uint8_t *p = console.at(x, y);
            bool toWhite = p[0] == p[1] && p[2] >= blue.b;                            // blue blended with white
            bool toRed = p[1] == 0 && (p[2] == blue.b ? p[0] == 0 : p[2] < blue.b);   // with red
            if (p[0] == 255 && p[1] == 255) glyphPixels++;
            if (!toWhite && !toRed) {
                stray = "(" + std::to_string(x) + "," + std::to_string(y) + ")";
                break;
            }
        }
    EXPECT_EQ(stray, "");
    EXPECT_GT(glyphPixels, 2000) << "the console's lines of text";
    EXPECT_EQ(Differs(console, 0, 238, 640, 240, {255, 0, 0}), "");
    EXPECT_NE(Differs(console, 0, 240, 640, 480, blue), "") << "the console covers the top half only";
    ASSERT_EQ(XDisplay::Tool({"key", "grave"}), 0);
    // the console goes up again: its red line leaves the middle
    Shot closed = ScreenshotWhen("console_closed", [](const Shot &s) {
        return s.width == 640 && s.height == 480 && Differs(s, 0, 238, 640, 240, {255, 0, 0}) != "";
    });
    ASSERT_NE(Differs(closed, 0, 238, 640, 240, {255, 0, 0}), "") << "the console stays down";

    // Escape opens the in-game menu: the user-interface module draws its background over
    // the whole screen
    size_t mark = game.outputSize();
    ASSERT_EQ(XDisplay::Tool({"key", "Escape"}), 0);
    ASSERT_TRUE(game.waitForOutput("uifixture: menu ", 5000, mark)) << game.output().substr(mark);
    // drawn from the next frame on, over what the console left
    Shot menu = ScreenshotWhen("menu", [](const Shot &s) {
        return s.width == 640 && Differs(s, 8, 8, 632, 472, Colour(levelgen::kMenuColour)) == "";
    });
    ASSERT_EQ(menu.width, 640);
    // the picture's edge texels blend with the clamped border
    EXPECT_EQ(Differs(menu, 8, 8, 632, 472, Colour(levelgen::kMenuColour)), "");
}

// The level on a cheat-enabled listen server ("devmap"), no bots: a walk recorded there
// and timed with timedemo while the player's own server still runs. The demo command
// shuts the local server down before the playback starts, so the playback is not the
// connection the shutdown drops. The menu module reads its scripts there too.
class LevelDevmapServer : public ::testing::Test {
protected:
    TempDir dir;
    XDisplay display;
    wire::ServerProcess game;

    void SetUp() override {
        if (!XDisplay::Available()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(display.Start());
        PrepareLevel(dir.path(), {LEVEL_CGAME_MODULE, LEVEL_UI_MODULE});
        const std::string root = dir.path();
        ASSERT_TRUE(game.start(root, {"+set", "fs_basepath", root, "+set", "fs_homepath", root, "+set", "vm_game",
                                      "0", "+set", "vm_cgame", "0", "+set", "vm_ui", "0", "+set",
                                      "com_blindlyLoadDLLs", "1", "+set", "r_fullscreen", "0", "+set", "net_ip",
                                      "127.0.0.1", "+set", "net_port", std::to_string(wire::FreeUdpPort()), "+set",
                                      "activeAction", "echo client: active", "+devmap", levelgen::kMapName}));
        ASSERT_TRUE(game.waitForOutput("client: active \n", 30000)) << game.output();
    }
    void TearDown() override {
        if (game.pid() > 0) {
            EXPECT_EQ(game.stop(10000), 0) << game.output();
        }
    }
};

TEST_F(LevelDevmapServer, AWalkRecordedOnTheOwnServerIsTimedWhileThatServerRuns) {
    size_t mark = game.outputSize();
    game.command("record walk");
    ASSERT_TRUE(game.waitForOutput("recording to demos/walk.dm_68.", 5000, mark)) << game.output().substr(mark);
    game.command("+forward");
    usleep(1200000);   // the walk's length, which the demo's frames count below
    game.command("-forward");
    game.command("stoprecord");
    ASSERT_TRUE(game.waitForOutput("Stopped demo.", 5000, mark)) << game.output().substr(mark);

    // Both on one line, as a player types them into the console of the running game.
    mark = game.outputSize();
    game.command("timedemo 1; demo walk");
    ASSERT_TRUE(game.waitForOutput(" fps\n", 20000, mark)) << game.output().substr(mark);
    std::string report = game.output().substr(mark);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex("([0-9]+) frames, [0-9]+\\.[0-9] seconds: [0-9]+\\.[0-9] fps")))
        << report;
    EXPECT_GE(atoi(m[1].str().c_str()), 10) << report;   // a second of snapshots at 20 a second
    // the local server went down first, and the demo's own game state started the client
    // game module afterwards
    size_t shutdown = report.find("----- Server Shutdown -----");
    size_t init = report.find("cgame: init map arena");
    ASSERT_NE(shutdown, std::string::npos) << report;
    ASSERT_NE(init, std::string::npos) << report;
    EXPECT_LT(shutdown, init) << report;
    EXPECT_EQ(report.find("cheat protected"), std::string::npos) << report;
}

// The menu reads its script through the bot library the program's server bound.
TEST_F(LevelDevmapServer, TheMenuReadsAScriptThroughTheServersBotLibrary) {
    dir.write("basevz/ui/test.menu", "menuDef\n{\n  name \"test\"\n}\n");
    size_t mark = game.outputSize();
    game.command("uifix_script ui/test.menu");
    ASSERT_TRUE(game.waitForOutput("uifixture: script end free 1\n", 5000, mark)) << game.output().substr(mark);
    std::string out = game.output().substr(mark);
    EXPECT_NE(out.find("uifixture: script ui/test.menu handle "), std::string::npos) << out;
    EXPECT_EQ(out.find("uifixture: script ui/test.menu handle 0\n"), std::string::npos) << out;
    size_t first = out.find("uifixture: token 4 \"menuDef\" 0 at ui/test.menu:");
    size_t last = out.find("uifixture: token 5 \"}\" 0 at ui/test.menu:4\n");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(last, std::string::npos) << out;
    EXPECT_NE(out.find("uifixture: token 1 \"test\" 0 at ui/test.menu:"), std::string::npos) << out;
}

}   // namespace
