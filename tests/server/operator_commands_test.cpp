// Operator commands and master heartbeats.
#include "loopback_client.h"

#include <algorithm>

namespace {

// Base for these tests: a level is already running when a test body starts.
struct Operator : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        CoreTest_Result r = SvTest_StartLevel(dir);
        ASSERT_FALSE(r.raised) << r.message;
    }
    sv_client_t *Human(int n, const char *name, int state = CS_ACTIVE) {
        sv_client_t *cl = &svs.clients[n];
        cl->state = state;
        cl->channel.remote.type = ADDR_IP;   // a documentation address: nothing is sent there in these tests
        cl->channel.remote.ip[0] = 192;
        cl->channel.remote.ip[2] = 2;
        cl->channel.remote.ip[3] = (byte)(10 + n);
        cl->channel.kport = 100 + n;
        // An empty queue has its tail pointing at the head, so the first append has somewhere to
        // link.
        cl->queueTail = &cl->queueHead;
        K_strncpyz(cl->name, name, sizeof(cl->name));
        K_strncpyz(cl->userinfo, Com_FormatTemp("\\name\\%s\\password\\hush\\rate\\8000", name), sizeof(cl->userinfo));
        cl->rate = 8000;
        // Counts as heard from just now, which keeps the client from timing out and makes lastmsg
        // 0 in the status table.
        cl->lastHeard = svs.time;
        return cl;
    }
    // Runs one line and returns what it printed. EXPECT lets the function go on after an error, so
    // the output is still returned.
    std::string Run(const std::string &line) {
        CoreTest_PrintLog log;
        CoreTest_Result r = SvTest_Command(line);
        EXPECT_FALSE(r.raised) << line << ": " << r.message;
        return log.text();
    }
};

TEST_F(Operator, StatusListsEverySlotInColumns) {
    Human(0, "Kelv");
    Human(2, "Gone", CS_ZOMBIE);
    Human(3, "Joining", CS_CONNECTED);
    svs.clients[0].ping = 42;
    std::string out = Run("status");
    EXPECT_NE(out.find("map: room\n"), std::string::npos);
    EXPECT_NE(out.find("num score ping name            lastmsg address               kport rate\n"), std::string::npos);
    // name, colour reset, padding to 16 after the name; address padded to 22
    std::string row = std::string("  0     0   42 Kelv^7") + std::string(12, ' ') + "      0 " + "192.0.2.10:0" +
                      std::string(10, ' ') + "  100  8000\n";
    EXPECT_NE(out.find(row), std::string::npos) << out;
    // A slot that is not active shows its state in the ping column.
    EXPECT_NE(out.find("  2     0 ZMBI Gone^7"), std::string::npos);
    EXPECT_NE(out.find("  3     0 CNCT Joining^7"), std::string::npos);
}

TEST_F(Operator, DumpuserHidesThePassword) {
    Human(1, "Secretive");
    std::string out = Run("dumpuser Secretive");
    EXPECT_NE(out.find("userinfo\n--------\n"), std::string::npos);
    // "hush" is the password Human puts in the userinfo, so it must not appear anywhere in the
    // output.
    EXPECT_EQ(out.find("hush"), std::string::npos) << out;
    EXPECT_NE(out.find("********"), std::string::npos);
    EXPECT_NE(out.find("Secretive"), std::string::npos);
    EXPECT_NE(Run("dumpuser").find("Usage: info <userid>\n"), std::string::npos);
}

TEST_F(Operator, KickByNameAllAndSlot) {
    Human(0, "^1Red");
    Human(1, "Blue");
    // The host connects for real because its loopback address is what protects it from a kick.
    // Slots 0 and 1 are taken, so it lands in slot 2.
    SvLoopClient host;
    ASSERT_TRUE(host.Connect("\\name\\Host"));
    int hostSlot = 2;
    ASSERT_EQ(svs.clients[hostSlot].channel.remote.type, ADDR_LOOPBACK);

    EXPECT_NE(Run("kick red").find(""), std::string::npos);
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE) << "names match with colours removed";
    std::string out = Run("kick all");
    // With no player called "all", the name lookup prints its message first, and then everyone but
    // the host is kicked.
    EXPECT_NE(out.find("Player all is not on the server\n"), std::string::npos);
    EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[hostSlot].state, CS_CONNECTED) << "the host player stays";
    Run("kick Host");
    EXPECT_EQ(svs.clients[hostSlot].state, CS_CONNECTED);
    // The whole argument has to be a number: "1a" is refused, not read as 1. Below, 9 is outside
    // the client array, while 5 is a valid slot with nobody in it.
    EXPECT_NE(Run("clientkick 1a").find("Bad slot number: 1a\n"), std::string::npos);
    EXPECT_NE(Run("clientkick 9").find("Bad client slot: 9\n"), std::string::npos);
    EXPECT_NE(Run("clientkick 5").find("Client 5 is not active\n"), std::string::npos);
    EXPECT_NE(Run("clientkick").find("Usage: kicknum <client number>\n"), std::string::npos);
}

TEST_F(Operator, SayBroadcastsAtMostTheLineLength) {
    sv_client_t *cl = Human(0, "Listener");
    Run("say " + std::string(2000, 'w'));
    std::string sent = cl->commandRing[cl->commandSeq & 63];
    // the line is cut to 1023 characters, then the reliable command to its own 1023
    EXPECT_EQ(sent.rfind("chat \"console: www", 0), 0u);
    EXPECT_EQ(sent.size(), 1023u);
    // A lone quote just has to run without an error. The ring is checked after the next line,
    // where the outer quotes are removed from the text.
    Run("say \"");
    Run("say \"quoted words\"");
    EXPECT_STREQ(cl->commandRing[cl->commandSeq & 63], "chat \"console: quoted words\n\"");
}

// Covers both forms: without an argument the restart waits 5000 ms and announces its time in a
// configstring, and with 0 it happens at once and keeps the client active.
TEST_F(Operator, MapRestartWaitsOrRestartsInPlace) {
    Cvar_Get("g_doWarmup", "0", 0);
    sv_client_t *cl = Human(0, "Stayer");
    int level = sv.levelId;
    // A restart takes its level number from this clock and is refused if the clock has not moved
    // since the last one, so the test moves it on by hand.
    com_frameClock += 10;
    Run("map_restart");
    EXPECT_EQ(sv.restartDue, svs.time + 5000);
    EXPECT_EQ(atoi(sv.configstrings[CS_WARMUP]), sv.restartDue);
    EXPECT_EQ(sv.levelId, level);
    SvTest_Frames(101);
    EXPECT_EQ(sv.levelId, level) << "not before its time";
    SvTest_Frames(1);
    // Runs any text still waiting in the command buffer before the level number is compared.
    Cbuf_ExecuteAll();
    EXPECT_NE(sv.levelId, level) << "the frame ran the delayed restart";

    level = sv.levelId;
    com_frameClock += 10;
    int time = svs.time;
    int snapBit = svs.snapFlagBit;
    *SvFixture::Get().logCount = 0;
    Run("map_restart 0");
    EXPECT_NE(sv.levelId, level);
    EXPECT_EQ(sv.levelId, com_frameClock);
    // The restart settles the level with the same 400 ms of frames as a first spawn.
    EXPECT_EQ(svs.time, time + 400);
    EXPECT_NE(svs.snapFlagBit, snapBit);
    EXPECT_EQ(cl->state, CS_ACTIVE);
    // The newest reliable command has to be map_restart, so nothing may be queued for the client
    // after it.
    EXPECT_STREQ(cl->commandRing[(cl->commandSeq - 0) & 63], "map_restart\n");
    std::vector<int> commands = SvFixture::Get().Commands();
    ASSERT_GE(commands.size(), 2u);
    // the restart re-created the modules: a fresh log begins with init
    EXPECT_EQ(commands.front(), GM_INIT);
    level = sv.levelId;
    // The clock was not moved this time, so this second restart is refused and the level number
    // stays.
    Run("map_restart 0");
    EXPECT_EQ(sv.levelId, level) << "one restart a frame";
}

TEST_F(Operator, MapRestartAfterAClientCountChangeSpawnsAgain) {
    com_frameClock += 10;
    Cvar_UserSet("sv_maxclients", "12");
    // Applies the latched 12. A restart in place cannot resize the client array, so map_restart
    // does a full spawn instead.
    Cvar_Get("sv_maxclients", "8", 0);
    std::string out = Run("map_restart 0");
    EXPECT_NE(out.find("variable change -- restarting.\n"), std::string::npos);
    EXPECT_EQ(svs.clientCount, 12);
}

TEST_F(Operator, HeartbeatGoesToTheMasterAddress) {
    // A real UDP socket on this machine stands for the master, and its port goes into the cvar
    // below.
    SvUdpPeer master;
    Cvar_ForceSet("dedicated", "2");
    Cvar_ForceSet("sv_master2", Com_FormatTemp("127.0.0.1:%d", master.port()));
    std::string out = Run("heartbeat");
    // The heartbeat is expected once a frame has run after the command.
    SvTest_Frames(1);
    EXPECT_EQ(master.ReceiveText(), "heartbeat Bromak-1\n");
    // not again until five minutes have passed
    SvTest_Frames(2);
    EXPECT_TRUE(master.Receive(100).empty());
    // Stopping the server sends at once, although the five minutes have not passed.
    Run("killserver");
    EXPECT_EQ(master.ReceiveText(), "heartbeat Bromak-1\n") << "a stopping server sends two";
    EXPECT_EQ(master.ReceiveText(), "heartbeat Bromak-1\n");
}

TEST_F(Operator, MasterWithoutAPortUsesTheDefault) {
    Cvar_ForceSet("dedicated", "2");
    Cvar_ForceSet("sv_master3", "127.0.0.1");
    // Run would stop logging when the command returns, but these lines may be printed during the
    // frame after it, so the log is kept open here.
    CoreTest_PrintLog log;
    SvTest_Command("heartbeat");
    SvTest_Frames(1);
    EXPECT_TRUE(log.contains("Resolving 127.0.0.1\n"));
    // The address had no port, so 27950 was filled in.
    EXPECT_TRUE(log.contains("127.0.0.1 resolved to 127.0.0.1:27950\n"));
}

TEST_F(Operator, KillserverShutsTheModulesDown) {
    vm_t *game = sv_gameModule;
    ASSERT_NE(game, nullptr);
    Run("killserver");
    EXPECT_EQ(sv_running->integer, 0);
    EXPECT_EQ(sv_gameModule, nullptr);
    EXPECT_EQ(sv_companionModule, nullptr);
    // Without a server, status answers with a line of text and raises no error, which Run also
    // checks.
    EXPECT_NE(Run("status").find("Server is not running.\n"), std::string::npos);
    ASSERT_FALSE(SvTest_Command("map room").raised);
    EXPECT_EQ(sv_running->integer, 1);
}

TEST_F(Operator, InfoCommandsPrintThePairs) {
    std::string out = Run("serverinfo");
    // rfind from position 0 can match just at the start, so this requires the heading to come
    // first in the output.
    EXPECT_EQ(out.rfind("Server info settings:\n", 0), 0u);
    EXPECT_NE(out.find("mapname"), std::string::npos);
    out = Run("systeminfo");
    EXPECT_EQ(out.rfind("System info settings:\n", 0), 0u);
    EXPECT_NE(out.find("sv_serverid"), std::string::npos);
}

}   // namespace
