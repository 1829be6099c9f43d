// A listen server in this process: the whole program started as it starts itself, the
// server with the test main game module (and the companion's recording stand-in), and
// the client connecting to it through the loopback queues with the test client game
// module; the recording renderer stands in for the renderer.
#include "tests/client/client_harness.h"
#include "tests/server/wire/server_process.h"
#include "tests/support/temp_dir.h"
#include "program/layers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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
                 "+set sv_pure 0 +set com_blindlyLoadDLLs 1 +set net_ip 127.0.0.1 +set net_port %d +map room",
                 dir.path().c_str(), dir.path().c_str(), wire::FreeUdpPort());
        Com_Startup(line);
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

}   // namespace
