// The user-interface module's interface through the test module: start and version,
// system calls and their refusals, the client state, configstrings, the browser lists
// as the module edits and reads them, and the server cache file.
#include "client/client_local.h"
#include "tests/client/client_harness.h"
#include "tests/client/recording_renderer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The four suite names below are aliases of this one fixture. SetUp starts the client without its
// modules, so a test begins the user interface itself, through Start() or straight through
// CL_InitUI. After that it drives the module with console commands, and reads the outcome from the
// printed text or from the client's globals.
class UiModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The module goes into the directory before the client starts on it. The 0 leaves the
        // modules unstarted, so a test can still set the version cvar, set a state or delete the
        // module file first.
        ClientTest_InstallUIModule(dir.path());
        ClientTest_Start(dir.path(), 0);
    }
    void Start() {
        ClientTest_StartModules();
        // Clears whatever the module's start left here, so a test that reads the catchers sees
        // what its own commands stored.
        cls.keyCatchers = 0;
    }
    // Runs a module console command and returns what the module printed.
    std::string Ask(const std::string &line) {
        // The log begins here, after any start messages, which is what lets callers compare the
        // whole output with == instead of searching it.
        CoreTest_PrintLog log;
        ClientTest_Command(line);
        return log.text();
    }
    // Runs a line that is expected to raise an error and hands back what was raised. The text is
    // static because the lambda captures nothing; it can reach a static, but not the parameter.
    CoreTest_Result Trap(const std::string &line) {
        static std::string text;
        text = line;
        CoreTest_Result r = CoreTest_Catch([] { Cmd_RunLine(text.c_str()); });
        // Clears what the drop left behind, so a loop can raise the next error in the same test.
        Com_ResetErrorState();
        return r;
    }
    TempDir dir;
};

using UiStartTest = UiModuleTest;

TEST_F(UiStartTest, ApiVersions4And6AreAcceptedAndOthersRefused) {
    // The cvar decides which version the test module reports, so it has to be set before CL_InitUI
    // asks. Stopping the module at the end of the round makes the second version go through a
    // fresh start.
    for (const char *version : {"4", "6"}) {
        Cvar_ForceSet("uifixture_api", version);
        CoreTest_PrintLog log;
        CL_InitUI();
        EXPECT_TRUE(log.contains("uifixture: init 0\n")) << version;
        CL_StopUIModule();
    }
    Cvar_ForceSet("uifixture_api", "5");
    CoreTest_PrintLog log;
    // A refused version is raised from inside CL_InitUI, so it must run under the catch. The log
    // is opened before it because the recovery's warning is printed during this same call.
    CoreTest_Result r = CoreTest_Catch([] { CL_InitUI(); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "User Interface is version 5, expected 6");
    // The error's recovery restarts the client's modules without trying this one again.
    EXPECT_TRUE(log.contains("WARNING: the user interface failed to start; going on without it\n"));
    EXPECT_EQ(cl_uiModule, nullptr);
    Com_ResetErrorState();
    Cvar_ForceSet("uifixture_api", "6");
    CL_InitUI();   // a later start tries again
    EXPECT_NE(cl_uiModule, nullptr);
}

TEST_F(UiStartTest, TheInGameFlagTellsWhetherAGameIsBeingLoaded) {
    for (int state : {CONN_DISCONNECTED, CONN_CONNECTING, CONN_CONNECTED, CONN_PRIMED, CONN_ACTIVE, CONN_CINEMATIC}) {
        cls.state = state;
        CoreTest_PrintLog log;
        CL_InitUI();
        // The expected flag is 1 from state 2 up to and including CONN_PRIMED. CONN_ACTIVE lies
        // past that range: a game already running is no longer being loaded, so the module gets 0,
        // as it does when disconnected.
        bool loading = state >= 2 && state <= CONN_PRIMED;
        EXPECT_TRUE(log.contains(loading ? "uifixture: init 1\n" : "uifixture: init 0\n")) << state;
        CL_StopUIModule();
        EXPECT_TRUE(log.contains("uifixture: shutdown\n"));
        EXPECT_EQ(cl_uiModule, nullptr);
    }
}

// Stands in for the platform's fatal error handler. The message goes to stderr because that is the
// stream EXPECT_EXIT matches, and _exit ends the process with code 1 without running exit handlers
// or static destructors.
[[noreturn]] void FatalToStderr(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    _exit(1);
}

TEST_F(UiStartTest, AModuleThatCannotBeLoadedIsFatal) {
    // SetUp installed the module, so it is removed again to make the load fail.
    unlink((dir.path() + "/basevz/uix86.so").c_str());
    // The block runs in a child process. The replaced handler and the exit stay there, and the
    // parent's com_layers is unchanged for later tests.
    EXPECT_EXIT(
        {
            com_layers.platform.Sys_FatalError = FatalToStderr;
            CL_InitUI();
        },
        ::testing::ExitedWithCode(1), "VM_Create on UI failed");
}

TEST_F(UiStartTest, UnclaimedConsoleCommandsReachTheModule) {
    Start();
    EXPECT_EQ(Ask("uifix_get sensitivity"), "uifixture: cvar sensitivity \"5\" 5\n");
    // Cmd_Tokenize sets the arguments without running the line, so CL_UICommand can be asked
    // directly. It answers 0 for a command the module does not know, and also 0 once there is no
    // module to ask.
    Cmd_Tokenize("notthemodules");
    EXPECT_EQ(CL_UICommand(), 0);
    CL_StopUIModule();
    EXPECT_EQ(CL_UICommand(), 0);
}

using UiTrapTest = UiModuleTest;

TEST_F(UiTrapTest, UnservedNumbersAreADropError) {
    Start();
    // The numbers include gaps between served calls as well as values past both ends, 300 and -1.
    // The loop also shows that the module can be used again after a drop, since the next round
    // goes through it.
    for (int number : {30, 53, 54, 81, 88, 99, 109, 110, 300, -1}) {
        CoreTest_Result r = Trap("uifix_trap " + std::to_string(number));
        EXPECT_TRUE(r.raised) << number;
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_EQ(std::string(r.message), "Bad UI system trap: " + std::to_string(number));
    }
    // A neighbour of the refused 88 is served and answers 0, so a 0 result and an unserved number
    // are different outcomes.
    EXPECT_EQ(Ask("uifix_trap 87"), "uifixture: trap 87 -> 0\n");
}

TEST_F(UiTrapTest, ABadCommandMomentIsADropErrorNotTheEnd) {
    Start();
    for (const char *when : {"3", "-1", "1000"}) {
        CoreTest_Result r = Trap(std::string("uifix_exec ") + when + " \"set ran 1\"");
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_NE(strstr(r.message, "bad exec_when"), nullptr);
    }
    // The refused text was meant to set this cvar. That it does not exist shows the command was
    // dropped with the error and not run or queued.
    EXPECT_EQ(Cvar_Find("ran"), nullptr);
    // With moment 0 the same kind of text is accepted and has taken effect by the time the command
    // returns.
    ClientTest_Command("uifix_exec 0 \"set ran now\"");
    EXPECT_STREQ(Cvar_StringValue("ran"), "now");
}

// Buffers of size 0 get nothing written; a null buffer with a size is refused, not used.
TEST_F(UiTrapTest, BuffersOfNoSizeGetNothingAndMissingOnesAreRefused) {
    Start();
    for (int number : {5, 9, 11, 33, 34, 42, 45, 49, 66, 67}) {
        std::string line = "uifix_trap " + std::to_string(number);
        // every text and buffer argument 0, every size 0
        CoreTest_Result r = Trap(line + " 0 0 0 0 0 0");
        EXPECT_FALSE(r.raised) << number << ": " << r.message;
    }
    // Call 33 was accepted above with a null buffer and size 0. Here it gets key 65, the same null
    // buffer and size 64, and is refused, so the size decides. The other calls have no size to
    // excuse a missing destination.
    for (const char *line : {"uifix_trap 33 65 0 64",                   // a key name into no buffer
                             "uifix_trap 48 0 0 0 0",                   // a ping into no number
                             "uifix_trap 43 0", "uifix_trap 44 0"}) {   // records into nothing
        CoreTest_Result r = Trap(line);
        EXPECT_TRUE(r.raised) << line;
        EXPECT_EQ(r.code, ERROR_DROP) << line;
    }
}

TEST_F(UiTrapTest, TheLerpTagCallAnswersZeroWhateverTheRendererSays) {
    Start();
    static tag_orientation_t tag;
    char line[128];
    // The addresses travel as decimal ints inside the command text, which works only where a
    // pointer fits in an int.
    snprintf(line, sizeof(line), "uifix_trap 29 %d 1 0 0 0 %d", (int)(intptr_t)&tag, (int)(intptr_t) "tag");
    EXPECT_EQ(Ask(line), "uifixture: trap 29 -> 0\n");
    // The recorded call shows that the renderer was really asked, so the 0 above is not the answer
    // of a call that was skipped.
    EXPECT_EQ(RecordingRenderer::CallsNamed("LerpTag").size(), 1u);
}

TEST_F(UiTrapTest, TheClientStateCarriesConnectionAndTexts) {
    Start();
    // The reported state is gathered from three globals: cls gives the connection state and the
    // server and motd texts, clconn the packet count and message, cl the client number from the
    // snapshot. Distinct values make a swapped field show up in the output.
    cls.state = CONN_CHALLENGING;
    clconn.connectPacketCount = 3;
    cl.snap.ps.clientNum = 5;
    K_strncpyz(cls.servername, "127.0.0.1:27960", sizeof(cls.servername));
    K_strncpyz(cls.updateInfoString, "\\motd\\hi", sizeof(cls.updateInfoString));
    K_strncpyz(clconn.serverMessage, "Server is full.", sizeof(clconn.serverMessage));
    EXPECT_EQ(Ask("uifix_state"), "uifixture: state 4 packets 3 client 5 server \"127.0.0.1:27960\" "
                                  "motd \"\\motd\\hi\" message \"Server is full.\"\n");
}

TEST_F(UiTrapTest, ConfigstringsAreReadWithinTheTableOnly) {
    Start();
    // Byte 0 is an empty string, "first" starts at offset 1 and ends with the null at 6, and
    // "second" starts at 7. An index whose offset is 0, such as 5 below, therefore has no text.
    const char data[] = "\0first\0second";
    memcpy(cl.gameState.stringData, data, sizeof(data));
    cl.gameState.stringOffsets[0] = 1;
    cl.gameState.stringOffsets[1023] = 7;
    cl.gameState.dataCount = sizeof(data);
    EXPECT_EQ(Ask("uifix_configstring 0"), "uifixture: configstring 0 -> 1 \"first\"\n");
    EXPECT_EQ(Ask("uifix_configstring 1023"), "uifixture: configstring 1023 -> 1 \"second\"\n");
    EXPECT_EQ(Ask("uifix_configstring 5"), "uifixture: configstring 5 -> 0 \"\"\n");
    // An index outside 0 to 1023 also answers 0, but the module's buffer still reads "unchanged",
    // so nothing was written to it. Index 5 above is within the table and had its buffer emptied.
    for (const char *index : {"1024", "-1", "-100000", "2147483647"})
        EXPECT_EQ(Ask(std::string("uifix_configstring ") + index),
                  std::string("uifixture: configstring ") + index + " -> 0 \"unchanged\"\n");
}

TEST_F(UiTrapTest, TheCatcherIsStoredAsGiven) {
    Start();
    // 13 is 8 + 4 + 1, three bits at once, and all of them must arrive in the field.
    ClientTest_Command("uifix_catcher 13");
    EXPECT_EQ(cls.keyCatchers, 13);
}

// A menu script read as a menu reads it: through the bot library's script precompiler,
// with an include, a global define and a conditional.
TEST_F(UiTrapTest, AMenuScriptIsReadThroughTheBoundPrecompiler) {
    Start();
    dir.write("basevz/ui/menudef.h", "#define MENU_WIDTH 640\n");
    dir.write("basevz/ui/main.menu", "// the main menu\n"
                                     "#include \"ui/menudef.h\"\n"
                                     "menuDef {\n"
                                     "  name \"main\"\n"
                                     "#ifdef UIFIXTURE_WIDE\n"
                                     "  rect 0 0 MENU_WIDTH 480\n"
                                     "#endif\n"
                                     "}\n");
    // Without a bound library every call answers 0.
    EXPECT_EQ(Ask("uifix_define \"UIFIXTURE_WIDE 1\""), "uifixture: define 0\n");
    // Handle 0 means that no script was opened, the same answer the missing file gets at the end
    // of this test.
    EXPECT_EQ(Ask("uifix_script ui/main.menu"), "uifixture: script ui/main.menu handle 0\n");

    ASSERT_NE(ClientTest_BindBotLibrary(), nullptr);
    // The define has to be made before the script is opened, because the #ifdef around the rect
    // line depends on it. It outlives a script: the second reading below gives the same tokens
    // without defining it again.
    EXPECT_EQ(Ask("uifix_define \"UIFIXTURE_WIDE 1\""), "uifixture: define 1\n");
    // A string's line is the one after it: the precompiler looks for a string to join it
    // with, running the conditional on the way.
    const char *tokens = "uifixture: token 4 \"menuDef\" 0 at ui/main.menu:3\n"
                         "uifixture: token 5 \"{\" 0 at ui/main.menu:3\n"
                         "uifixture: token 4 \"name\" 0 at ui/main.menu:4\n"
                         "uifixture: token 1 \"main\" 0 at ui/main.menu:6\n"
                         "uifixture: token 4 \"rect\" 0 at ui/main.menu:6\n"
                         "uifixture: token 3 \"0\" 0 at ui/main.menu:6\n"
                         "uifixture: token 3 \"0\" 0 at ui/main.menu:6\n"
                         "uifixture: token 3 \"640\" 640 at ui/main.menu:6\n"
                         "uifixture: token 3 \"480\" 480 at ui/main.menu:6\n"
                         "uifixture: token 5 \"}\" 0 at ui/main.menu:8\n";
    EXPECT_EQ(Ask("uifix_script ui/main.menu"),
              std::string("uifixture: script ui/main.menu handle 1\n") + tokens + "uifixture: script end free 1\n");
    EXPECT_EQ(ClientTest_BotLibraryPrints(), "");
    // The freed handle is taken again; freeing it twice, or a handle never given, answers 0.
    EXPECT_EQ(Ask("uifix_script ui/main.menu"),
              std::string("uifixture: script ui/main.menu handle 1\n") + tokens + "uifixture: script end free 1\n");
    for (const char *handle : {"1", "0", "63", "64", "-1"})
        EXPECT_EQ(Ask(std::string("uifix_scriptfree ") + handle), "uifixture: free 0\n") << handle;
    EXPECT_EQ(Ask("uifix_script ui/missing.menu"), "uifixture: script ui/missing.menu handle 0\n");
}

// ---------------------------------------------------------------- browser lists

using UiBrowserTest = UiModuleTest;

TEST_F(UiBrowserTest, AddingServersRefusesDuplicatesAndFullLists) {
    Start();
    EXPECT_EQ(Ask("uifix_add 3 first 127.0.0.1:27960"), "uifixture: add 1\n");
    // The name differs but the address is the same, so duplicates are judged by address. The
    // answers are 1 for added, 0 for already there and -1 for a full or unknown list.
    EXPECT_EQ(Ask("uifix_add 3 again 127.0.0.1:27960"), "uifixture: add 0\n");
    EXPECT_EQ(cls.numFavoriteServers, 1);
    EXPECT_STREQ(cls.favoriteServers[0].hostName, "first");
    EXPECT_EQ(cls.favoriteServers[0].visible, 1);
    // Starting at 1 counts the entry already added. Ports 30001 to 30127 give 127 new addresses,
    // which fills the list to exactly 128.
    for (int i = 1; i < MAX_FAVORITE_SERVERS; i++)
        Browser_AddServer(AS_FAVORITES, "f", ("127.0.0.1:" + std::to_string(30000 + i)).c_str());
    EXPECT_EQ(cls.numFavoriteServers, 128);
    EXPECT_EQ(Ask("uifix_add 3 full 127.0.0.2:1"), "uifixture: add -1\n");
    EXPECT_EQ(Ask("uifix_add 4 wrong 127.0.0.2:1"), "uifixture: add -1\n");
    EXPECT_EQ(Ask("uifix_add -1 wrong 127.0.0.2:1"), "uifixture: add -1\n");
    // A name longer than the record's field is cut at 31 characters.
    EXPECT_EQ(Ask("uifix_add 0 " + std::string(40, 'n') + " 127.0.0.3:1"), "uifixture: add 1\n");
    EXPECT_EQ(std::string(cls.localServers[0].hostName), std::string(31, 'n'));
}

TEST_F(UiBrowserTest, RemovingTheFirstOfThreeMovesTheOthersUp) {
    Start();
    for (const char *a : {"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3"}) Ask(std::string("uifix_add 3 s ") + a);
    // The entries behind the removed one move down a slot, so ports 2 and 3 end up at indexes 0
    // and 1 with no gap, and the count drops to 2.
    ClientTest_Command("uifix_remove 3 127.0.0.1:1");
    EXPECT_EQ(cls.numFavoriteServers, 2);
    std::string list = Ask("uifix_list 3");
    EXPECT_NE(list.find("uifixture: count 2\n"), std::string::npos);
    EXPECT_NE(list.find("uifixture: entry 0 127.0.0.1:2 "), std::string::npos) << list;
    EXPECT_NE(list.find("uifixture: entry 1 127.0.0.1:3 "), std::string::npos) << list;
    ClientTest_Command("uifix_remove 3 127.0.0.1:9");   // not there: nothing moves
    ClientTest_Command("uifix_remove 7 127.0.0.1:2");
    EXPECT_EQ(cls.numFavoriteServers, 2);
}

TEST_F(UiBrowserTest, AnEntrysInfoHoldsItsFieldsSetInOrder) {
    Start();
    // This is the last slot of the global list, filled directly while the list's count stays as it
    // was. Entries are looked up against the capacity of 4096, not against the count.
    server_info_record_t &e = cls.globalServers[4095];
    NET_StringToAddress("127.0.0.5:27961", &e.adr);
    strcpy(e.hostName, "Host");
    strcpy(e.mapName, "box");
    strcpy(e.game, "basevz");
    e.clients = 3, e.maxClients = 8, e.ping = 42, e.minPing = 1, e.maxPing = 999, e.gameType = 4, e.netType = 1;
    e.punkbuster = 0, e.visible = 1;
    // Each key set goes in front of the ones set before it.
    EXPECT_EQ(Ask("uifix_info 2 4095"),
              "uifixture: info \"\\punkbuster\\0\\addr\\127.0.0.5:27961\\nettype\\1\\gametype\\4\\game\\basevz"
              "\\maxping\\999\\minping\\1\\ping\\42\\sv_maxclients\\8\\clients\\3\\mapname\\box\\hostname\\Host\" "
              "address \"127.0.0.5:27961\" ping 42 visible 1\n");
}

// Sources and entries from the module are checked against the lists' capacities.
TEST_F(UiBrowserTest, SourcesAndEntriesOutsideTheListsAreRefused) {
    Start();
    const struct {
        int source, n;
    } cases[] = {{-1, 0}, {4, 0}, {1 << 30, 0}, {0, -1}, {0, 128}, {2, 4096}, {3, -100000}, {1, 1 << 30}};
    for (const auto &c : cases) {
        std::string where = std::to_string(c.source) + " " + std::to_string(c.n);
        EXPECT_EQ(Ask("uifix_info " + where), "uifixture: info \"\" address \"\" ping -1 visible 0\n") << where;
        ClientTest_Command("uifix_visible " + where + " 1");
        EXPECT_EQ(Ask("uifix_compare " + std::to_string(c.source) + " 4 0 " + std::to_string(c.n) + " 0"),
                  "uifixture: compare 0\n")
            << where;
        char text[16];
        snprintf(text, sizeof(text), "%d", c.source);
        ClientTest_Command(std::string("uifix_trap 70 ") + text);   // reset pings
        // These two calls take the source alone, so the cases with a good source and a bad entry
        // run them on a real list.
        ClientTest_Command(std::string("uifix_trap 69 ") + text);   // update visible pings
    }
    EXPECT_EQ(Ask("uifix_trap 65 9"), "uifixture: trap 65 -> 0\n");
    // n = -1 marks every slot of a list, not just the counted ones.
    ClientTest_Command("uifix_visible 0 -1 1");
    for (int i = 0; i < MAX_LOCAL_SERVERS; i++) EXPECT_EQ(cls.localServers[i].visible, 1) << i;
}

TEST_F(UiBrowserTest, ServersCompareByTheChosenKeyAndDirection) {
    Start();
    server_info_record_t *list = cls.favoriteServers;
    // The two names differ in case alone and the expected result for the host key is 0, so names
    // compare without regard to case. Neither entry is counted in the list, yet both can be
    // compared.
    strcpy(list[0].hostName, "alpha");
    strcpy(list[1].hostName, "ALPHA");
    strcpy(list[0].mapName, "box");
    strcpy(list[1].mapName, "arena");
    list[0].clients = 2, list[1].clients = 5;
    list[0].gameType = 3, list[1].gameType = 3;
    list[0].ping = 50, list[1].ping = 80;
    const struct {
        // For the map key "box" comes after "arena", giving 1, and direction 1 turns that into -1.
        // Pings 50 and 80 give -1, then 1 when reversed. Equal game types and the unknown key 7
        // give 0.
        int key, direction, expected;
    } cases[] = {
        {UI_SORT_HOST, 0, 0}, {UI_SORT_MAP, 0, 1},   {UI_SORT_MAP, 1, -1}, {UI_SORT_CLIENTS, 0, -1},
        {UI_SORT_GAME, 0, 0}, {UI_SORT_PING, 0, -1}, {UI_SORT_PING, 1, 1}, {7, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Ask("uifix_compare 3 " + std::to_string(c.key) + " " + std::to_string(c.direction) + " 0 1"),
                  "uifixture: compare " + std::to_string(c.expected) + "\n")
            << c.key << " " << c.direction;
    }
}

// ---------------------------------------------------------------- the server cache

using ServerCacheTest = UiModuleTest;

TEST_F(ServerCacheTest, TheListsAreSavedWholeAndLoadedBack) {
    Start();
    Browser_AddServer(AS_FAVORITES, "fav", "127.0.0.1:1");
    Browser_AddServer(AS_FAVORITES, "fav2", "127.0.0.1:2");
    Browser_AddServer(AS_GLOBAL, "global", "127.0.0.1:3");
    Browser_AddServer(AS_MPLAYER, "second", "127.0.0.1:4");
    Browser_AddServer(AS_LOCAL, "local", "127.0.0.1:5");
    ClientTest_Command("uifix_cache save");
    std::string file = dir.read("servercache.dat");
    // The file is a 16-byte header and the full arrays, empty slots included: 4096 global, 128
    // second-list and 128 favorite records make 4352, times 152 bytes is 661504, plus 16 is
    // 661520.
    ASSERT_EQ(file.size(), 661520u);
    int32_t header[4];
    memcpy(header, file.data(), sizeof(header));
    // The first three words are the global, second-list and favorite counts. The fourth is a check
    // word equal to the size of the arrays, 0xA1800 = 661504, so changing a record's layout or a
    // list's capacity changes it.
    EXPECT_EQ(header[0], 1);
    EXPECT_EQ(header[1], 1);
    EXPECT_EQ(header[2], 2);
    EXPECT_EQ(header[3], 0xA1800);
    // Favorites come last, at 16 + (4096 + 128) * 152 = 642064. One record further is the second
    // favorite, and its host name follows 20 bytes of address.
    EXPECT_EQ(file.substr(642064 + 152 + 20, 5), std::string("fav2\0", 5));

    // The counts and the favorite records are wiped so that what is found after loading must have
    // come from the file. The local count is left alone, which lets the last check show that
    // loading does not touch it.
    cls.numFavoriteServers = cls.numGlobalServers = cls.numMplayerServers = 0;
    memset(cls.favoriteServers, 0, sizeof(cls.favoriteServers));
    ClientTest_Command("uifix_cache load");
    EXPECT_EQ(cls.numFavoriteServers, 2);
    EXPECT_EQ(cls.numGlobalServers, 1);
    EXPECT_EQ(cls.numMplayerServers, 1);
    EXPECT_STREQ(cls.favoriteServers[1].hostName, "fav2");
    EXPECT_EQ(cls.numLocalServers, 1);   // the local list is never saved or loaded
}

// A file that is not a cache the client wrote gives empty lists and reads nothing wrong.
TEST_F(ServerCacheTest, ABrokenCacheGivesEmptyLists) {
    Start();
    Browser_AddServer(AS_FAVORITES, "fav", "127.0.0.1:1");
    ClientTest_Command("uifix_cache save");
    const std::string good = dir.read("servercache.dat");
    // Returns a copy of the good file with some bytes overwritten in place. The length stays the
    // same, so such a case fails for its contents and not for its size.
    auto with = [&](int offset, const std::string &bytes) {
        std::string f = good;
        f.replace(offset, bytes.size(), bytes);
        return f;
    };
    // The explicit length of 4 matters: built as a plain C string, word(0) would be empty and
    // would overwrite nothing.
    auto word = [](int32_t v) { return std::string((const char *)&v, 4); };
    const struct {
        const char *what;
        // Offsets 0, 4, 8 and 12 are the header's words, and 129 and 4097 are one above their
        // lists' capacities. 642064 is the first favorite: its address type comes first, and its
        // 32-byte name field at 20 is filled completely, leaving no room for the ending null.
        std::string file;
    } cases[] = {
        {"check word 0 with counts", with(12, word(0))},
        {"a count above its list", with(8, word(129))},
        {"a global count above its list", with(0, word(4097))},
        {"a negative count", with(4, word(-1))},
        {"a cut file", good.substr(0, 400000)},
        {"only a header", good.substr(0, 16)},
        {"an empty file", ""},
        {"a host name without its end", with(642064 + 20, std::string(32, 'h'))},
        {"an address of no known type", with(642064, word(77))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("servercache.dat", c.file);
        // Set to wrong values before loading, so the zeros below show that a refused file clears
        // the counts instead of leaving the old ones.
        cls.numFavoriteServers = 5;
        cls.numGlobalServerAddresses = 9;
        ClientTest_Command("uifix_cache load");
        EXPECT_EQ(cls.numFavoriteServers, 0);
        EXPECT_EQ(cls.numGlobalServers, 0);
        EXPECT_EQ(cls.numMplayerServers, 0);
        EXPECT_EQ(cls.numGlobalServerAddresses, 0);
    }
    // A missing file is treated like a broken one: the old favorite count is cleared, not kept.
    unlink((dir.path() + "/servercache.dat").c_str());
    cls.numFavoriteServers = 5;
    ClientTest_Command("uifix_cache load");
    EXPECT_EQ(cls.numFavoriteServers, 0);
}

}   // namespace
