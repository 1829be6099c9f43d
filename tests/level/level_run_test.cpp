// The generated level as scripts/run.sh starts it (a dedicated bromak, the test main
// module, the companion beside it, two bots from server.cfg), joined over UDP by a second
// bromak process with the test client game and user-interface modules: the client becomes
// active, sees the bots and the items in its snapshots, records a demo of a walk beside
// them and plays it back with timedemo. The level's sounds, played by the client, come
// out of SDL's "disk" audio device at their pitch.
#include "tests/level/level_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include "tests/support/std_regex.h"

namespace {

class LevelRun : public ::testing::Test {
protected:
    TempDir serverDir, clientDir;
    XDisplay display;   // the client's window
    wire::ServerProcess server, client;
    uint16_t port = 0;

    void SetUp() override {
        if (!XDisplay::Available()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(display.Start());
        PrepareLevel(serverDir.path());
        ASSERT_TRUE(StartLevelServer(server, serverDir.path(), &port));
    }
    // A client with the level's files (the map is loose, so nothing to download).
    void StartClient() {
        wire::PrepareGameDirectory(clientDir.path(), {LEVEL_CGAME_MODULE, LEVEL_UI_MODULE});
        std::string error;
        ASSERT_TRUE(levelgen::WriteGameDirectory(clientDir.path() + "/basevz", &error)) << error;
        const std::string root = clientDir.path();
        ASSERT_TRUE(client.start(root, {"+set",
                                        "fs_basepath",
                                        root,
                                        "+set",
                                        "fs_homepath",
                                        root,
                                        "+set",
                                        "vm_cgame",
                                        "0",
                                        "+set",
                                        "vm_ui",
                                        "0",
                                        "+set",
                                        "r_fullscreen",
                                        "0",
                                        "+set",
                                        "com_blindlyLoadDLLs",
                                        "1",
                                        "+set",
                                        "net_ip",
                                        "127.0.0.1",
                                        "+set",
                                        "net_port",
                                        std::to_string(wire::FreeUdpPort()),
                                        "+set",
                                        "activeAction",
                                        "echo client: active",
                                        "+connect",
                                        "127.0.0.1:" + std::to_string(port)}));
    }
    std::string Both() { return "--- client:\n" + client.output() + "\n--- server:\n" + server.output(); }
};

// Upward zero crossings per second of the left channel over the stretch that is not
// silent, in the device's 22050 Hz 16-bit stereo output; 0 when under a tenth of a second
// sounds.
double ToneFrequency(const std::string &raw, int *peak) {
    std::vector<int16_t> out(raw.size() / 2);
    memcpy(out.data(), raw.data(), out.size() * 2);
    int frames = (int)out.size() / 2, first = -1, last = -1;
    *peak = 0;
    for (int i = 0; i < frames; i++)
        if (std::abs((int)out[2 * i]) > 64) {
            if (first < 0) first = i;
            last = i;
            *peak = std::max(*peak, std::abs((int)out[2 * i]));
        }
    if (first < 0 || last - first < 2205) return 0;
    int crossings = 0, firstCrossing = -1, lastCrossing = -1;
    for (int i = first + 1; i <= last; i++)
        if (out[2 * (i - 1)] < 0 && out[2 * i] >= 0) {
            if (firstCrossing < 0) firstCrossing = i;
            lastCrossing = i;
            crossings++;
        }
    return crossings > 1 ? (crossings - 1) * 22050.0 / (lastCrossing - firstCrossing) : 0;
}

// Whether the 16-bit stereo output holds a sound followed by a tenth of a second of
// silence: the device writes on at its own pace, so a sound played out is one that ended.
bool SoundEnded(const std::string &raw) {
    int frames = (int)raw.size() / 4, last = -1;
    for (int i = 0; i < frames; i++) {
        int16_t left;
        memcpy(&left, raw.data() + 4 * i, 2);
        if (std::abs((int)left) > 64) last = i;
    }
    return last >= 0 && frames - last > 2205;
}

TEST_F(LevelRun, TheLevelsSoundsComeOutOfTheAudioDeviceAtTheirPitch) {
    const std::string device = clientDir.path() + "/device.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", device.c_str(), 1);
    StartClient();
    ASSERT_TRUE(client.waitForOutput("\nclient: active \n", 20000)) << Both();
    // the generator's three sounds: 220 Hz for a second, 880 Hz and 440 Hz shorter
    const double pitch[] = {220, 880, 440};
    const std::vector<std::string> &sounds = levelgen::LevelLayout().sounds;
    ASSERT_EQ(sounds.size(), 3u);
    for (size_t i = 0; i < sounds.size(); i++) {
        SCOPED_TRACE(sounds[i]);
        size_t from = clientDir.read("device.raw").size();
        size_t mark = client.outputSize();
        client.command("play " + sounds[i]);
        // the device's file grows as the sound is mixed and played: read until it has ended
        std::string raw;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            usleep(50000);
            raw = clientDir.read("device.raw");
        } while (!(raw.size() > from && SoundEnded(raw.substr(from & ~size_t(3)))) &&
                 std::chrono::steady_clock::now() < end);
        EXPECT_EQ(client.output().find("Couldn't", mark), std::string::npos) << client.output().substr(mark);
        ASSERT_GT(raw.size(), from);
        int peak = 0;
        double f = ToneFrequency(raw.substr(from & ~size_t(3)), &peak);
        EXPECT_NEAR(f, pitch[i], pitch[i] * 0.03) << "peak " << peak;
        EXPECT_GT(peak, 1000);
    }
    EXPECT_EQ(client.stop(), 0) << Both();
}

TEST_F(LevelRun, AClientJoinsTheBotsSeesThemAndPlaysItsDemoBack) {
    std::string out = server.output();
    // the level as the generator laid it out, the bots' area file loaded and used
    EXPECT_NE(out.find("fixture: door "), std::string::npos) << out;
    for (const std::string &item : levelgen::LevelLayout().items)
        EXPECT_NE(out.find(" " + item + " model "), std::string::npos) << item;
    EXPECT_NE(out.find("fixture: bot map arena 0"), std::string::npos) << out;
    // each bot chooses an item of the level, routed through the area file
    ASSERT_TRUE(server.waitForOutput("fixture: bot 1 goal ", 10000)) << out;
    EXPECT_TRUE(server.waitForOutput("fixture: bot 0 goal ", 10000)) << server.output();
    EXPECT_EQ(out.find("Error memory initialization!"), std::string::npos);
#if LEVEL_REAL_COMPANION
    EXPECT_NE(out.find("916,3336\n"), std::string::npos) << "the companion bound";
#endif

    StartClient();
    ASSERT_TRUE(client.waitForOutput("\nclient: active \n", 20000)) << Both();
    ASSERT_TRUE(client.waitForOutput("cgame: init map arena", 1000)) << Both();
    // client 2 after the two bots, at the third spawn point
    ASSERT_TRUE(server.waitForOutput("fixture: begin 2 at 400 -250 40", 5000)) << Both();
    // the bots are players (type 1) in the client's snapshots, and the items (type 2)
    for (const char *line : {"cgame: sees entity 0 type 1\n", "cgame: sees entity 1 type 1\n", "type 2\n"})
        EXPECT_TRUE(client.waitForOutput(line, 5000)) << line << Both();

    // bots walk: the server's status shows all three, the bots without an address
    size_t mark = server.outputSize();
    server.command("status");
    ASSERT_TRUE(server.waitForOutput("127.0.0.1:", 3000, mark)) << Both();
    std::string status = server.output().substr(mark);
    for (const std::string &bot : levelgen::LevelLayout().bots)
        EXPECT_NE(status.find(bot), std::string::npos) << status;

    size_t clientMark = client.outputSize();
    client.command("record arena");
    ASSERT_TRUE(client.waitForOutput("recording to demos/arena.dm_68.", 5000, clientMark)) << Both();
    client.command("+forward");
    usleep(1500000);   // the walk's length, which the demo's frames count below
    client.command("-forward");
    client.command("stoprecord");
    ASSERT_TRUE(client.waitForOutput("Stopped demo.", 5000, clientMark)) << Both();
    std::string demo = clientDir.read("basevz/demos/arena.dm_68");
    ASSERT_GT(demo.size(), 8u);
    EXPECT_EQ(demo.substr(demo.size() - 8), std::string(8, '\xff'));

    size_t serverMark = server.outputSize();
    client.command("disconnect");
    EXPECT_TRUE(server.waitForOutput("fixture: disconnect 2", 5000, serverMark)) << Both();
    clientMark = client.outputSize();
    client.command("timedemo 1");
    client.command("demo arena");
    ASSERT_TRUE(client.waitForOutput(" fps\n", 20000, clientMark)) << Both();
    std::string report = client.output().substr(clientMark);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex("([0-9]+) frames, [0-9]+\\.[0-9] seconds: [0-9]+\\.[0-9] fps")))
        << report;
    EXPECT_GE(atoi(m[1].str().c_str()), 15) << report;   // a second and a half at 20 snapshots a second
    // the demo starts the client game module on its own game state
    EXPECT_NE(report.find("cgame: init map arena"), std::string::npos) << report;

    EXPECT_EQ(client.stop(), 0) << Both();
    EXPECT_EQ(server.stop(), 0) << Both();
    EXPECT_FALSE(server.killed());
}

}   // namespace
