// Map spawn and the game modules' lifecycle, configstrings and their transport,
// userinfo services and the client array.
#include "server_harness.h"
#include "filesystem/filesystem.h"
#include "kvmasm.h"

#include <dlfcn.h>
#include <functional>
#include <unistd.h>

namespace {

// Base for these tests: SetUp starts the harness in a temporary directory and writes the "room"
// map, but runs no level. A test sets its cvars or files first and then calls Spawn.
struct SpawnedServer : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        SvTest_Start(dir);
        SvTest_WriteMap(dir, "room", SvTest_RoomMap());
    }
    // The ASSERTs leave this helper, not the calling test, so after a failed spawn the test body
    // still runs on.
    void Spawn(const char *command = "map room") {
        CoreTest_Result r = SvTest_Command(command);
        ASSERT_FALSE(r.raised) << r.message;
        ASSERT_EQ(sv.state, SS_GAME);
    }
};

TEST_F(SpawnedServer, SpawnInitsBothModulesSettlesAndBuildsBaselines) {
    Spawn();
    SvFixture f = SvFixture::Get();
    // init, three settle frames, one frame after the clients
    EXPECT_EQ(f.Commands(), (std::vector<int>{GM_INIT, GM_RUN_FRAME, GM_RUN_FRAME, GM_RUN_FRAME, GM_RUN_FRAME}));
    // Four GM_RUN_FRAME calls of 100 each give 400, so this changes with the number of settle
    // frames.
    EXPECT_EQ(svs.time, 400);
    EXPECT_STREQ(Cvar_StringValue("mapname"), "room");
    EXPECT_STREQ(Cvar_StringValue("nextmap"), "map_restart 0");
    // Clients learn the level number from sv_serverid in the system info string and return it in
    // their message headers, so the cvar has to agree with sv.levelId.
    EXPECT_EQ(Cvar_IntegerValue("sv_serverid"), sv.levelId);
    EXPECT_NE(sv.configstrings[CS_SERVERINFO][0], 0);
    EXPECT_NE(strstr(sv.configstrings[CS_SERVERINFO], "\\mapname\\room"), nullptr);
    EXPECT_NE(strstr(sv.configstrings[CS_SYSTEMINFO], "sv_serverid"), nullptr);
    // two misc_box entities after the 64 client slots; the unknown class was skipped
    EXPECT_EQ(sv.numEntities, 66);
    EXPECT_EQ(sv.svEntities[64].baseline.number, 64);
    EXPECT_EQ(sv.svEntities[65].baseline.number, 65);
    EXPECT_FLOAT_EQ(sv.svEntities[65].baseline.origin[0], -100);
    // 64 client slots plus two boxes make 66 entities, numbered 0 to 65. Slot 66 is the first
    // unused one, so its baseline is still zero.
    EXPECT_EQ(sv.svEntities[66].baseline.number, 0);
    EXPECT_TRUE(Hunk_MarkIsSet());
    // The server info and system info strings were found non-empty above, so they must lie at 0
    // and 1. The rest have to be empty, because neither the map nor the fixture module sets any.
    for (int i = 2; i < MAX_CONFIGSTRINGS; i++) ASSERT_STREQ(sv.configstrings[i], "") << i;
}

// Puts a bytecode file where the main module is looked for and checks which kind of module each
// pointer got. A null entryPoint marks bytecode, a set one a native library.
TEST_F(SpawnedServer, CompanionIsNativeWhateverTheMainModuleIs) {
    // a bytecode main module that answers every command with 0
    std::vector<uint8_t> file = kvmasm::Assemble("enter 8\nconst 0\nleave 8\n.bss 0x1000\n");
    dir.write("basevz/vm/svgame.kvm", std::string(file.begin(), file.end()));
    // Has to be set before Spawn, since the modules are created during the spawn.
    Cvar_ForceSet("vm_game", "1");
    Spawn();
    ASSERT_NE(sv_gameModule, nullptr);
    EXPECT_EQ(sv_gameModule->entryPoint, nullptr) << "the main module runs as bytecode";
    ASSERT_NE(sv_companionModule, nullptr);
    EXPECT_NE(sv_companionModule->entryPoint, nullptr) << "the companion is the native library";
}

TEST_F(SpawnedServer, CompanionReceivesEveryCommandAfterTheMainModule) {
    Spawn();
    ASSERT_NE(sv_companionModule, nullptr);
    // Looks the log up through the companion's own library handle, because the main module is
    // built with the same symbol names and has a separate log. Each row is four ints, with the
    // command number in the first.
    int(*log)[4] = (int(*)[4])dlsym(sv_companionModule->libraryHandle, "fixture_log");
    int *count = (int *)dlsym(sv_companionModule->libraryHandle, "fixture_logCount");
    ASSERT_TRUE(log && count);
    std::vector<int> seen;
    for (int i = 0; i < *count; i++) seen.push_back(log[i][0]);
    // Comparing whole vectors checks the number and the order of the commands, so one that reached
    // a single module would fail here.
    EXPECT_EQ(seen, SvFixture::Get().Commands());
}

// Goes through three failures, a missing map, an unusable map and a missing module, and then shows
// that an ordinary spawn still works in the same process.
TEST_F(SpawnedServer, FailedSpawnsAreDropErrorsAndTheNextMapRuns) {
    CoreTest_PrintLog log;
    CoreTest_Result missing = SvTest_Command("map nowhere");
    // A missing map is reported by a printed line and raises nothing, unlike the two failures
    // below.
    EXPECT_FALSE(missing.raised);
    EXPECT_TRUE(log.contains("Can't find map maps/nowhere.bsp\n"));

    MapData broken = SvTest_RoomMap();
    broken.version = 45;
    SvTest_WriteMap(dir, "broken", broken);
    CoreTest_Result bad = SvTest_Command("map broken");
    EXPECT_TRUE(bad.raised);
    EXPECT_EQ(bad.code, ERROR_DROP);

    // A module that does not load ends that spawn only.
    std::string lib = dir.path() + "/basevz/svgamex86.so", kept = lib + ".kept";
    // The library is renamed rather than deleted so that it can be put back before the last Spawn,
    // which needs it.
    ASSERT_EQ(rename(lib.c_str(), kept.c_str()), 0);
    CoreTest_Result noModule = SvTest_Command("map room");
    EXPECT_TRUE(noModule.raised);
    EXPECT_EQ(noModule.code, ERROR_DROP);
    EXPECT_STREQ(noModule.message, "VM_Create on game failed");
    SV_ShutdownServer("test");   // what the frame's error recovery does
    ASSERT_EQ(rename(kept.c_str(), lib.c_str()), 0);

    Spawn();
    EXPECT_EQ(sv_running->integer, 1);
    EXPECT_EQ(FS_LoadStackDepth(), 0) << "the broken map's abandoned buffer is not counted";
}

// Remembers the module pointer and level number, then asks for a name containing "..". Both must
// be unchanged afterwards, which shows the request was refused before the running level was
// touched.
TEST_F(SpawnedServer, MapNameLeavingTheMapsFolderKeepsTheRunningLevel) {
    Spawn();
    vm_t *module = sv_gameModule;
    int level = sv.levelId;
    CoreTest_PrintLog log;
    EXPECT_FALSE(SvTest_Command("map ../basevz/maps/room").raised);
    EXPECT_TRUE(log.contains("Can't find map maps/../basevz/maps/room.bsp\n"));
    EXPECT_EQ(sv_gameModule, module);
    EXPECT_EQ(sv.levelId, level);
    EXPECT_EQ(sv.state, SS_GAME);
}

TEST_F(SpawnedServer, MapVariantsSetCheatsGameTypeAndClientCount) {
    struct Case {
        const char *command;
        int cheats;
        int gametype;
    };
    // The order makes cheats go 1, 0, 1, 0 and the game type 0, 0, 2, 2. With no shutdown in
    // between, a command that failed to reset sv_cheats would inherit the value of the one before
    // it.
    const Case cases[] = {{"devmap room", 1, 0}, {"map room", 0, 0}, {"spdevmap room", 1, 2}, {"spmap room", 0, 2}};
    for (const Case &c : cases) {
        Spawn(c.command);
        EXPECT_EQ(Cvar_IntegerValue("sv_cheats"), c.cheats) << c.command;
        EXPECT_EQ(Cvar_IntegerValue("g_gametype"), c.gametype) << c.command;
    }
    // the game type keeps one set of flags: serverinfo and latch, never userinfo
    EXPECT_EQ(Cvar_Find("g_gametype")->flags & (CVAR_SERVERINFO | CVAR_LATCH | CVAR_USERINFO),
              CVAR_SERVERINFO | CVAR_LATCH);
}

// Sets configstring 7 to values of several lengths and reads the resulting commands back from the
// client's ring. The first client is primed and must get them, the second is merely connected and
// must not.
TEST_F(SpawnedServer, ConfigstringsTravelWholeOrInPieces) {
    Spawn();
    sv_client_t *cl = &svs.clients[0];
    cl->state = CS_PRIMED;
    sv_client_t *waiting = &svs.clients[1];
    waiting->state = CS_CONNECTED;

    struct Case {
        int length;
        std::vector<std::pair<std::string, int>> pieces;
    };
    // A value of up to 999 characters goes as one "cs". Longer ones are cut every 999: 2500
    // becomes 999 + 999 + 502, sent as bcs0 (first), bcs1 (middle) and bcs2 (last). With two
    // pieces there is no bcs1.
    const Case cases[] = {
        {999, {{"cs", 999}}},
        {1000, {{"bcs0", 999}, {"bcs2", 1}}},
        {1999, {{"bcs0", 999}, {"bcs1", 999}, {"bcs2", 1}}},
        {2500, {{"bcs0", 999}, {"bcs1", 999}, {"bcs2", 502}}},
    };
    char value = 'a';
    for (const Case &c : cases) {
        // Each case uses another letter, so text left over from an earlier case cannot pass for
        // this one.
        std::string text(c.length, value++);
        int before = cl->commandSeq;
        SV_SetConfigstring(7, text.c_str());
        ASSERT_EQ(cl->commandSeq - before, (int)c.pieces.size()) << c.length;
        std::string joined;
        for (size_t i = 0; i < c.pieces.size(); i++) {
            // The ring has 64 places and commandSeq is the number of the newest command, so the
            // first new one is at before + 1, wrapped by the mask.
            std::string sent = cl->commandRing[(before + 1 + i) & 63];
            std::string head = c.pieces[i].first + " 7 \"";
            ASSERT_EQ(sent.compare(0, head.size(), head), 0) << sent.substr(0, 20);
            // The 2 removes the characters that close the command after the value, leaving the
            // piece alone.
            std::string piece = sent.substr(head.size(), sent.size() - head.size() - 2);
            EXPECT_EQ((int)piece.size(), c.pieces[i].second) << c.length;
            joined += piece;
        }
        EXPECT_EQ(joined, text);
        EXPECT_STREQ(sv.configstrings[7], text.c_str());
    }
    int before = cl->commandSeq;
    // Passes the server's own stored pointer, so SV_SetConfigstring must compare before it
    // releases or overwrites the old value.
    SV_SetConfigstring(7, sv.configstrings[7]);
    EXPECT_EQ(cl->commandSeq, before) << "an unchanged value is not sent";
    EXPECT_EQ(waiting->commandSeq, 0) << "a client without its game state gets none";
}

TEST_F(SpawnedServer, ServiceArgumentErrorsAreDropErrors) {
    Spawn();
    // Static so that the lambdas below can use it without a capture.
    static char buffer[64];
    SV_SetUserinfo(2, "\\name\\Kel\\rate\\5000");
    EXPECT_STREQ(svs.clients[2].name, "Kel");
    // A size of 6 leaves room for five characters and the terminator, so the copy stops after
    // "\name".
    SV_GetUserinfo(2, buffer, 6);
    EXPECT_STREQ(buffer, "\\name");

    // Each drop error also shuts the server down, as the frame's recovery does.
    struct Case {
        std::function<void()> call;
        const char *message;
    };
    const Case cases[] = {
        {[] { SV_SetConfigstring(1024, "x"); }, "SV_SetConfigstring: bad index 1024\n"},
        {[] { SV_SetConfigstring(-1, "x"); }, "SV_SetConfigstring: bad index -1\n"},
        {[] { SV_GetConfigstring(0, buffer, 0); }, "SV_GetConfigstring: bufferSize == 0"},
        {[] { SV_GetConfigstring(1024, buffer, 8); }, "SV_GetConfigstring: bad index 1024\n"},
        {[] { SV_SetUserinfo(8, "x"); }, "SV_SetUserinfo: bad index 8\n"},
        {[] { SV_GetUserinfo(0, buffer, 0); }, "SV_GetUserinfo: bufferSize == 0"},
        {[] { SV_GetUserinfo(-1, buffer, 8); }, "SV_GetUserinfo: bad index -1\n"},
        {[] { SV_GetServerinfo(buffer, 0); }, "SV_GetServerinfo: bufferSize == 0"},
    };
    for (const Case &c : cases) {
        // The lambda given to CoreTest_Catch captures nothing, so the current case reaches it
        // through a static pointer.
        static const std::function<void()> *call;
        call = &c.call;
        CoreTest_Result r = CoreTest_Catch([] { (*call)(); });
        SvTest_ForgetErrors();
        EXPECT_TRUE(r.raised) << c.message;
        EXPECT_STREQ(r.message, c.message);
    }
}

TEST_F(SpawnedServer, ClientCountIsBoundedAndShrinksNoBelowAConnectedSlot) {
    Cvar_ForceSet("sv_maxclients", "100");
    Spawn();
    EXPECT_EQ(sv_maxclients->integer, 64);
    // Stops the server so that the next count is applied to a fresh start and not to a running
    // level.
    SvTest_Command("killserver");
    Cvar_ForceSet("sv_maxclients", "0");
    Spawn();
    EXPECT_EQ(sv_maxclients->integer, 1);
    SvTest_Command("killserver");

    Cvar_ForceSet("sv_maxclients", "16");
    Spawn();
    sv_client_t *nine = &svs.clients[9];
    nine->state = CS_CONNECTED;
    K_strncpyz(nine->userinfo, "\\name\\nine", sizeof(nine->userinfo));
    nine->channel.remote.type = ADDR_IP;
    Cvar_UserSet("sv_maxclients", "4");
    Cvar_Get("sv_maxclients", "8", 0);   // applies the latched value, as a spawn's read does
    Spawn();
    // Four slots were asked for, but slot 9 is connected, so the count can fall no lower than 9 +
    // 1 = 10. The client must also keep its slot, userinfo and state through the new array.
    EXPECT_EQ(sv_maxclients->integer, 10);
    EXPECT_STREQ(svs.clients[9].userinfo, "\\name\\nine");
    EXPECT_EQ(svs.clients[9].state, CS_CONNECTED);
}

TEST_F(SpawnedServer, ListenServerRingHoldsSeveralFullSnapshots) {
    TempDir other;
    Cvar_ForceSet("dedicated", "0");
    Cvar_ForceSet("sv_maxclients", "1");
    Spawn();
    // Even with a single client on a listen server the ring must hold four snapshots of the
    // largest size.
    EXPECT_GE(svs.numSnapshotEntities, 4 * MAX_SNAPSHOT_ENTITIES);
}

TEST_F(SpawnedServer, BotsAreKeptOrDroppedAtTheNextSpawn) {
    Spawn();
    // Starts at -1 so that a call which writes no result is not taken for slot 0.
    intptr_t slot = -1;
    ASSERT_FALSE(SvTest_Syscall({34}, &slot).raised);
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_EQ(svs.clients[0].channel.remote.type, ADDR_BOT);

    Spawn("map room");
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    // The second spawn loaded the modules again, so this log holds that spawn alone.
    std::vector<int> commands = SvFixture::Get().Commands();
    // init, settle frames, the bot's connect and begin, then the last frame
    EXPECT_EQ(commands, (std::vector<int>{GM_INIT, GM_RUN_FRAME, GM_RUN_FRAME, GM_RUN_FRAME, GM_CLIENT_CONNECT,
                                          GM_CLIENT_BEGIN, GM_RUN_FRAME}));

    // Going from map to devmap turns sv_cheats from 0 to 1, and here the bot is not carried over.
    Spawn("devmap room");
    EXPECT_NE(svs.clients[0].state, CS_ACTIVE);
}

}   // namespace
