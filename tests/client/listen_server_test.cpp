// A listen server in this process: the whole program started as it starts itself, the
// server with the test main game module (and the companion's recording stand-in), and
// the client connecting to it through the loopback queues with the test client game
// module; the recording renderer stands in for the renderer.
#include "tests/client/client_harness.h"
#include "tests/server/wire/server_process.h"
#include "tests/support/temp_dir.h"
#include "program/layers.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include "tests/support/std_regex.h"

namespace {

// A spawn point looking along +x.
const char kSpawnPoint[] = "{\n\"classname\" \"info_player_start\"\n\"origin\" \"-100 0 40\"\n}\n";

std::string FileBytes(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class ListenServer : public ::testing::Test {
protected:
    TempDir dir;
    const char *mapCommand = "map";   // "devmap" for a game with cheats
    void SetUp() override {
        dir.write("basevz/default.cfg", "// defaults\n");
        dir.write("basevz/svgamex86.so", FileBytes(SVGAME_MODULE));
        dir.write("basevz/psvgamex86.so", FileBytes(PSVGAME_MODULE));
        dir.write("basevz/cgamex86.so", FileBytes(CGAME_MODULE));
        dir.write("basevz/maps/room.bsp", ClientTest_RoomMap(256, kSpawnPoint));
        ClientTest_InstallUIModule(dir.path());
        Program_InstallLayers();
        CL_SetRendererEntry(ClientTest_RecordingRenderer);
        static char line[1024];
        snprintf(line, sizeof(line),
                 "+set dedicated 0 +set fs_basepath %s +set fs_homepath %s +set vm_game 0 +set vm_cgame 0 +set vm_ui 0 "
                 "+set sv_pure 0 +set com_blindlyLoadDLLs 1 +set net_ip 127.0.0.1 +set net_port %d +%s room",
                 dir.path().c_str(), dir.path().c_str(), wire::FreeUdpPort(), mapCommand);
        Com_Startup(line);
    }
    // The next test starts the program again in this process: nothing of this one's
    // server or connection may still be there.
    void TearDown() override {
        com_layers.server.SV_ShutdownServer("Server quit\n");
        CL_Shutdown();
    }
    // Frames as the program runs them, with the client game module drawing each one as
    // the screen update does in states 6 to 8.
    bool RunUntil(bool (*done)(void), int frames) {
        for (int i = 0; i < frames; i++) {
            Com_RunFrame();
            if (cls.state >= CONN_LOADING && cls.state <= CONN_ACTIVE) CL_DrawCGameFrame(0);
            if (done()) return true;
        }
        return false;
    }
    // The same with at least a millisecond between frames, for what takes real time.
    bool RunPaced(bool (*done)(void), int frames) {
        for (int i = 0; i < frames; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (RunUntil(done, 1)) return true;
        }
        return false;
    }
};

TEST_F(ListenServer, TheLocalClientBecomesActiveFollowsSnapshotsAndMoves) {
    CoreTest_PrintLog log;
    ASSERT_TRUE(RunUntil([] { return cls.state == CONN_ACTIVE; }, 400)) << "state " << cls.state << "\n" << log.text();
    EXPECT_STREQ(cls.servername, "localhost");
    EXPECT_TRUE(NET_IsLoopbackAddress(clconn.netchan.remote));
    EXPECT_TRUE(log.contains("fixture: begin 0 at -100 0 40")) << log.text();
    EXPECT_TRUE(log.contains("cgame: init map room")) << log.text();
    EXPECT_STREQ(cl.mapname, "maps/room.bsp");

    // Every new snapshot is whole and no older than the one before (a loopback client
    // gets one for each of its packets, several within one server frame), the server's
    // time moves on, and the client's clock stays inside the window the snapshots give.
    int snapshots = 0, serverFrames = 0, lastNum = cl.snap.messageNum, lastTime = cl.snap.serverTime;
    for (int i = 0; i < 60; i++) {
        ASSERT_TRUE(RunUntil([] { return true; }, 1));
        ASSERT_EQ(cls.state, CONN_ACTIVE);
        ASSERT_TRUE(cl.snap.valid);
        if (cl.snap.messageNum != lastNum) {
            EXPECT_GT(cl.snap.messageNum, lastNum);
            EXPECT_GE(cl.snap.serverTime, lastTime);
            serverFrames += cl.snap.serverTime > lastTime;
            lastNum = cl.snap.messageNum;
            lastTime = cl.snap.serverTime;
            snapshots++;
        }
        EXPECT_LE(cl.serverTime, cl.snap.serverTime + 100);
    }
    EXPECT_GE(snapshots, 20);
    EXPECT_GE(serverFrames, 10);
    EXPECT_EQ(cl.snap.ps.clientNum, clconn.clientNum);
    EXPECT_TRUE(log.contains("fixture: first think 0")) << log.text();

    // Held forward, the server's module walks the player along +x.
    float start = cl.snap.ps.origin[0];
    Cbuf_AddText("+forward\n");
    static float from;
    from = start;
    EXPECT_TRUE(RunUntil([] { return cl.snap.ps.origin[0] > from + 40; }, 200))
        << "origin " << cl.snap.ps.origin[0] << " from " << start;
    Cbuf_AddText("-forward\n");

    log.clear();
    CL_StopCgameModule();
    std::string summary = log.text();
    EXPECT_NE(summary.find("cgame: frames "), std::string::npos) << summary;
    EXPECT_EQ(summary.find(" snapshots 0 "), std::string::npos) << summary;
    EXPECT_EQ(summary.find(" traces 0"), std::string::npos) << summary;
}

// timedemo is a cheat: a player times a demo in a game started with "devmap".
class ListenServerWithCheats : public ListenServer {
protected:
    ListenServerWithCheats() { mapCommand = "devmap"; }
};

TEST_F(ListenServerWithCheats, AWalkRecordedHereIsTimedWhileTheServerStillRuns) {
    CoreTest_PrintLog log;
    ASSERT_TRUE(RunUntil([] { return cls.state == CONN_ACTIVE; }, 400)) << "state " << cls.state << "\n" << log.text();
    // A walk of a second of server time (loopback snapshots come with every packet, many
    // of them within one server frame): frames a millisecond apart at least.
    Cbuf_AddText("record walk\n+forward\n");
    static float from;
    static int startTime;
    from = cl.snap.ps.origin[0];
    startTime = cl.snap.serverTime;
    ASSERT_TRUE(RunPaced(
        [] {
            return clconn.demoRecording && !clconn.demoWaiting && cl.snap.ps.origin[0] > from + 40 &&
                   cl.snap.serverTime >= startTime + 1000;
        },
        5000))
        << log.text();
    Cbuf_AddText("-forward\nstoprecord\n");
    ASSERT_TRUE(RunUntil([] { return !clconn.demoRecording; }, 10)) << log.text();
    ASSERT_TRUE(log.contains("Stopped demo.\n")) << log.text();

    // Typed into the running game: the local server goes down before the playback starts,
    // and the playback runs through to its report.
    log.clear();
    Cbuf_AddText("timedemo 1; demo walk\n");
    ASSERT_TRUE(RunUntil([] { return clconn.demoPlaying != 0; }, 10)) << log.text();
    EXPECT_STREQ(Cvar_StringValue("sv_running"), "0");
    // The report needs a millisecond of playback at least.
    EXPECT_TRUE(RunPaced([] { return cls.state == CONN_DISCONNECTED; }, 2000)) << "state " << cls.state;
    std::string text = log.text();
    size_t shutdown = text.find("----- Server Shutdown -----");
    size_t init = text.find("cgame: init map room");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("([0-9]+) frames, [0-9]+\\.[0-9] seconds: [0-9]+\\.[0-9] fps\n")))
        << text;
    EXPECT_GE(atoi(m[1].str().c_str()), 15) << text;   // a second of server time, 50 ms a frame
    ASSERT_NE(shutdown, std::string::npos) << text;
    ASSERT_NE(init, std::string::npos) << text;
    EXPECT_LT(shutdown, init) << text;
    EXPECT_LT(init, (size_t)m.position(0)) << text;
    EXPECT_EQ(text.find("cheat protected"), std::string::npos) << text;
}

}   // namespace
