// A whole session with the test client game module: game state, loading, the module's
// start, snapshots to the active state, user commands going out, a demo recorded and
// played back with timedemo.
#include "tests/client/client_harness.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

class ClientSession : public ::testing::Test {
protected:
    TempDir dir;
    FakeServer server;
    void SetUp() override {
        std::ifstream in(CGAME_FIXTURE, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        dir.write("basevz/cgamex86.so", bytes.str());
        ClientTest_Start(dir.path().c_str());
        Cvar_ForceSet("vm_cgame", "0");
        Cvar_Get("com_blindlyLoadDLLs", "1", 0);   // no confirmation box without a display
        ClientTest_Connect();
    }
    void Gamestate() {
        server.Begin();
        server.WriteGamestate({{0, "\\mapname\\nomap\\sv_hostname\\test"}, {1, "\\sv_serverid\\7"}}, 0, 3, 0);
        MSG_WriteByte(&server.msg, svc_EOF);
        server.Send();
    }
    // A snapshot with entities 1..count, delta-coded on the previous message when asked.
    void Snapshot(int time, int count, int delta) {
        server.Begin();
        std::vector<int> numbers;
        for (int i = 1; i <= count; i++) numbers.push_back(i);
        if (!delta) {
            server.WriteSnapshot(time, 0, numbers);
        } else {
            // Unchanged entities and player state: a delta that names no entity.
            MSG_WriteByte(&server.msg, svc_snapshot);
            MSG_WriteLong(&server.msg, time);
            MSG_WriteByte(&server.msg, 1);
            MSG_WriteByte(&server.msg, 0);
            MSG_WriteByte(&server.msg, 0);
            player_state_t ps = cl.snap.ps;
            ps.commandTime = time;
            MSG_WriteDeltaPlayerstate(&server.msg, &cl.snap.ps, &ps);
            MSG_WriteBits(&server.msg, ENTITYNUM_NONE, ENTITYNUM_BITS);
        }
        MSG_WriteByte(&server.msg, svc_EOF);
        server.Send();
    }
    void Frame(int msec) {
        com_frameClock += msec;
        CL_RunFrame(msec);
        CL_DrawCGameFrame(0);   // what the screen update does in states 6 to 8
    }
};

TEST_F(ClientSession, GamestateStartsTheModuleAndTheFirstSnapshotMakesTheClientActive) {
    CoreTest_PrintLog log;
    Gamestate();
    EXPECT_EQ(cls.state, CONN_PRIMED) << log.text();
    EXPECT_TRUE(log.contains("cgame: init map nomap"));
    EXPECT_STREQ(cl.mapname, "maps/nomap.bsp");
    EXPECT_EQ(clconn.clientNum, 3);
    EXPECT_EQ(cl.serverId, 7);
    ClientTest_TakeServerPackets();
    int time = 1000;
    Snapshot(time, 5, 0);
    for (int i = 0; i < 10; i++) {
        Frame(50);
        time += 50;
        Snapshot(time, 5, 1);
    }
    EXPECT_EQ(cls.state, CONN_ACTIVE);
    EXPECT_GT(cl.cmdNumber, 0);
    EXPECT_FALSE(ClientTest_TakeServerPackets().empty());   // loopback: a packet every frame
    log.clear();
    CL_StopCgameModule();
    EXPECT_TRUE(log.contains("cgame: frames ")) << log.text();
    EXPECT_FALSE(log.contains(" snapshots 0 ")) << log.text();
    EXPECT_FALSE(log.contains(" entities 0 ")) << log.text();
}

TEST_F(ClientSession, ARecordedDemoPlaysBackWithTimedemo) {
    Gamestate();
    int time = 1000;
    Snapshot(time, 4, 0);
    Frame(50);
    ASSERT_EQ(cls.state, CONN_ACTIVE);
    Cmd_RunLine("record session");
    ASSERT_TRUE(clconn.demoRecording);
    EXPECT_TRUE(clconn.demoWaiting);
    for (int i = 0; i < 20; i++) {
        time += 50;
        Snapshot(time, 4, i != 0);   // the first full snapshot starts the recording
        Frame(50);
    }
    EXPECT_FALSE(clconn.demoWaiting);
    Cmd_RunLine("stoprecord");
    ASSERT_TRUE(dir.exists("basevz/demos/session.dm_68"));
    std::string file = dir.read("basevz/demos/session.dm_68");
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file.substr(file.size() - 8), std::string(8, '\xff'));

    CoreTest_PrintLog log;
    Cvar_ForceSet("timedemo", "1");
    Cmd_RunLine("demo session");
    EXPECT_TRUE(clconn.demoPlaying);
    // The report needs at least a millisecond of playback.
    for (int i = 0; i < 200 && cls.state != CONN_DISCONNECTED; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Frame(1);
    }
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);
    EXPECT_TRUE(log.contains(" frames, ")) << log.text();
    EXPECT_TRUE(log.contains(" fps\n")) << log.text();
}

}   // namespace
