// Key names, bindings and their configuration lines, and how key and character events
// are routed to the console, the modules, the chat line and the bindings.
#include "client/client_local.h"
#include "filesystem/filesystem.h"
#include "tests/client/client_harness.h"
#include "tests/support/temp_dir.h"
#include "vm/vm.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Shared by the whole file: RecordCommand appends here and the tests compare the result. A
// binding's text goes through the command buffer, so a test calls Cbuf_ExecuteAll after Keys_Event
// before it reads this list, and clears it between steps.
std::vector<std::string> g_ran;

// Records the tokenized line of a test command.
void RecordCommand(void) {
    // The line is rebuilt from the tokens with single spaces, so the original spacing and quotes
    // are lost. "+probe 178 1000" in a test means three tokens: the command, the key number and
    // the event time.
    std::string line = Cmd_ArgAt(0);
    for (int i = 1; i < Cmd_ArgCount(); i++) line += std::string(" ") + Cmd_ArgAt(i);
    g_ran.push_back(line);
}

// Starts the client on a fresh directory for each test, without the modules. Tests that need the
// UI call StartModules, and those that watch the client game also call StartCgame; name and
// binding tests need neither.
class KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClientTest_InstallUIModule(dir.path());
        ClientTest_Start(dir.path(), 0);
        // The list is a global and outlives the fixture, so lines left by an earlier test must go.
        g_ran.clear();
        // Button commands of their own: the client registers the real ones.
        for (const char *name : {"+probe", "-probe", "stuff", "+gauge", "-gauge"}) Cmd_AddCommand(name, RecordCommand);
    }
    void StartModules() {
        ClientTest_StartModules();
        // Whatever catcher bits the start leaves are dropped, so that a routing test begins with
        // nobody catching keys.
        cls.keyCatchers = 0;
    }
    void StartCgame() {
        ClientTest_StartRecordingCgame(dir.path());
        // A fatal assertion may stand only in a function returning void, so this helper reports
        // failure through the assertion and not by a result.
        ASSERT_NE(cl_cgameModule, nullptr);
    }
    TempDir dir;
};

using KeyNamesTest = KeysTest;

TEST_F(KeyNamesTest, NumbersGiveTheirNames) {
    // Printable characters name themselves, except those that would break a configuration line: a
    // quote is written in hex and a semicolon, which separates commands, has a word. Other keys
    // have a word or fall back to two hex digits. Numbered groups are consecutive: JOY1 is 185, so
    // JOY16 is 185 + 15 = 200 and JOY32 is 216, directly before AUX1 at 217.
    const struct {
        int key;
        const char *name;
    } cases[] = {
        {-1, "<KEY NOT FOUND>"},
        {-2, "<OUT OF RANGE>"},
        {256, "<OUT OF RANGE>"},
        {INT_MAX, "<OUT OF RANGE>"},
        {'a', "a"},
        {'!', "!"},
        {'~', "~"},
        {'"', "0x22"},
        {';', "SEMICOLON"},
        {' ', "SPACE"},
        {0, "0x00"},
        {127, "BACKSPACE"},
        {255, "0xff"},
        {200, "JOY16"},
        {185, "JOY1"},
        {216, "JOY32"},
        {217, "AUX1"},
        {232, "AUX16"},
        {183, "MWHEELDOWN"},
        {184, "MWHEELUP"},
        {169, "KP_ENTER"},
        {131, "PAUSE"},
        {145, "F1"},
        {156, "F12"},
    };
    for (const auto &c : cases) EXPECT_STREQ(Keys_NumberToName(c.key), c.name) << c.key;
}

TEST_F(KeyNamesTest, NamesGiveTheirNumbers) {
    // Words match in any case, but hex digits do not: "0x2a" is 2 * 16 + 10 = 42, while in "0x2A"
    // the capital counts as zero and gives 32, just as "0xzz" gives 0. Exactly two digits are
    // needed, so "0x1" and "0x123" are unknown. The single byte 0xe9 must come back as 233 and not
    // as a negative char.
    const struct {
        const char *name;
        int key;
    } cases[] = {
        {"", -1},           {"nosuchkey", -1}, {"a", 'a'},      {"0x2A", 32},      {"0x2a", 42},
        {"0xff", 255},      {"0xzz", 0},       {"0x1", -1},     {"kp_enter", 169}, {"ESCAPE", 27},
        {"SEMICOLON", ';'}, {"joy32", 216},    {"MOUSE1", 178}, {"\xe9", 0xe9},    {"0x123", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(Keys_NameToNumber(c.name), c.key) << c.name;
    EXPECT_EQ(Keys_NameToNumber(nullptr), -1);
}

TEST_F(KeyNamesTest, EveryKeysNameReadsBackAsThatKey) {
    // The configuration stores bindings by name, so two keys sharing a name, or a name that reads
    // back differently, would move a binding to another key on the next load.
    for (int key = 0; key < MAX_KEYS; key++) EXPECT_EQ(Keys_NameToNumber(Keys_NumberToName(key)), key) << key;
}

using BindTest = KeysTest;

TEST_F(BindTest, CommandsReportAndChangeBindings) {
    CoreTest_PrintLog log;
    ClientTest_Command("bind");
    EXPECT_TRUE(log.contains("bind <key> [command] : attach a command to a key\n"));
    ClientTest_Command("bind NOSUCH stuff");
    EXPECT_TRUE(log.contains("\"NOSUCH\" isn't a valid key\n"));
    ClientTest_Command("bind f5");
    EXPECT_TRUE(log.contains("\"f5\" is not bound\n"));
    // The command is put together again from its tokens, which is why the extra spaces are gone in
    // the stored text.
    ClientTest_Command("bind f5 stuff  one   two");
    // Function keys are numbered in a row, so F5 is K_F1 + 4.
    EXPECT_STREQ(Keys_GetBinding(K_F1 + 4), "stuff one two");
    ClientTest_Command("bind f5");
    EXPECT_TRUE(log.contains("\"f5\" = \"stuff one two\"\n"));

    ClientTest_Command("bind a stuff a");
    ClientTest_Command("bind 0x22 stuff quote");
    // The listing is compared as a whole below, so earlier output must be out of the log.
    log.clear();
    ClientTest_Command("bindlist");
    // The order is by key number and not by time of binding: the quote is 34, 'a' is 97 and F5 is
    // 149, although F5 was bound first.
    EXPECT_EQ(log.text(), "0x22 \"stuff quote\"\na \"stuff a\"\nF5 \"stuff one two\"\n");

    ClientTest_Command("unbind");
    EXPECT_TRUE(log.contains("unbind <key> : remove commands from a key\n"));
    ClientTest_Command("unbind nosuch");
    EXPECT_TRUE(log.contains("\"nosuch\" isn't a valid key\n"));
    ClientTest_Command("unbind a");
    // A key that was unbound holds an empty string, whereas one that was never bound gives null.
    // Callers have to cope with both.
    EXPECT_STREQ(Keys_GetBinding('a'), "");
    ClientTest_Command("unbindall");
    log.clear();
    ClientTest_Command("bindlist");
    // Emptied bindings are left out of the list, just like keys that were never bound.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(Keys_FindKeyForBinding("stuff one two"), -1);
}

TEST_F(BindTest, FindKeyForBindingIgnoresCaseAndTakesTheLowestKey) {
    // The higher key is bound first on purpose: the answer must be 'b' (98) and not 'z' (122),
    // whichever was set earlier.
    Keys_SetBinding('z', "+Attack");
    Keys_SetBinding('b', "+attack");
    EXPECT_EQ(Keys_FindKeyForBinding("+ATTACK"), 'b');
    EXPECT_EQ(Keys_FindKeyForBinding("+zoom"), -1);
}

TEST_F(BindTest, ChangingABindingMarksTheConfigurationForWriting) {
    // Starting the client may already have set the flag, so it is cleared before each command to
    // show that this command raised it.
    cvar_changedFlags = 0;
    ClientTest_Command("bind x stuff");
    EXPECT_TRUE(cvar_changedFlags & CVAR_ARCHIVE);
    cvar_changedFlags = 0;
    ClientTest_Command("unbind x");
    EXPECT_TRUE(cvar_changedFlags & CVAR_ARCHIVE);
}

TEST_F(BindTest, ACommandLongerThanALineIsRefusedNotCut) {
    CoreTest_PrintLog log;
    std::string words;
    for (int i = 0; i < 160; i++) words += " word" + std::to_string(i);   // over 1100 characters
    Keys_SetBinding('q', "stuff old");
    // The line is handed straight to the command parser. The command buffer cuts over-long lines,
    // and bind would then see a shorter command than the one meant here.
    Cmd_RunLine(("bind q" + words).c_str());
    EXPECT_STREQ(Keys_GetBinding('q'), "stuff old");
    EXPECT_TRUE(log.contains("too long"));
}

// The configuration holds "unbindall" and one line per bound key in key order, and
// executing it gives back the same bindings.
TEST_F(BindTest, BindingsAreWrittenToTheConfigurationAndReadBack) {
    Keys_SetBinding(K_MOUSE1, "+probe;stuff after");
    Keys_SetBinding('"', "stuff quote key");
    Keys_SetBinding(';', "stuff semicolon key");
    Keys_SetBinding(255, "stuff last");
    Keys_SetBinding(' ', "+zoom");
    // An empty binding counts as no binding, so no line may be written for it.
    Keys_SetBinding('x', "");
    Com_WriteConfigFile("bindings.cfg");
    std::string text = dir.read("basevz/bindings.cfg");
    // The block is searched for as one string, which checks the key order and also that no other
    // line stands between these.
    EXPECT_NE(text.find("unbindall\n"
                        "bind SPACE \"+zoom\"\n"
                        "bind 0x22 \"stuff quote key\"\n"
                        "bind SEMICOLON \"stuff semicolon key\"\n"
                        "bind MOUSE1 \"+probe;stuff after\"\n"
                        "bind 0xff \"stuff last\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("bind x "), std::string::npos);

    // Everything is emptied first, so the bindings found afterwards can only have come from the
    // file.
    ClientTest_Command("unbindall");
    ClientTest_Command("exec bindings.cfg");
    EXPECT_STREQ(Keys_GetBinding(K_MOUSE1), "+probe;stuff after");
    EXPECT_STREQ(Keys_GetBinding('"'), "stuff quote key");
    EXPECT_STREQ(Keys_GetBinding(';'), "stuff semicolon key");
    EXPECT_STREQ(Keys_GetBinding(255), "stuff last");
    EXPECT_STREQ(Keys_GetBinding(' '), "+zoom");
}

// A bindings file with over-long and hostile lines: nothing crashes, nothing outside a
// binding runs, and what is written back reads back as the same bindings.
TEST_F(BindTest, AHostileBindingsFileRoundTripsWithoutRunningAnything) {
    std::string longText(3000, 'x');
    std::string file = "bind a \"" + longText +
                       "\"\n"   // cut by the command buffer
                       "bind b " +
                       std::string(1010, 'y') +
                       " z\n"
                       "bind \"\xe9\" stuff accent\n"
                       "bind 0xzz stuff zero\n"
                       "bind \"\" stuff nothing\n"
                       "bind c \"unterminated quote\n"
                       "bind d stuff \"set injected 1\"\n"
                       "bind " +
                       longText + " stuff\n";
    dir.write("basevz/hostile.cfg", file);
    ClientTest_Command("exec hostile.cfg");
    // What a module could try: a binding that would end its own line in the file.
    Keys_SetBinding('e', "stuff\"\nset injected 1\n\"");
    Keys_SetBinding('f', "stuff\rset injected 1");
    // Text holding a quote together with line breaks, or a carriage return, is refused whole and
    // not trimmed. These keys were never bound before, so they still give null.
    EXPECT_EQ(Keys_GetBinding('e'), nullptr);
    EXPECT_EQ(Keys_GetBinding('f'), nullptr);
    EXPECT_STREQ(Keys_GetBinding(0xe9), "stuff accent");
    // "0xzz" reads as key 0, so this line binds a real key, while the empty name in the next line
    // of the file matches no key.
    EXPECT_STREQ(Keys_GetBinding(0), "stuff zero");
    // A quote left open ends with its line and does not swallow the bind that follows.
    EXPECT_STREQ(Keys_GetBinding('c'), "unterminated quote");

    std::vector<std::string> before;
    // Null and empty are treated as equal: an unbound key gets no line in the file, and unbindall
    // can turn null into an empty string.
    for (int k = 0; k < MAX_KEYS; k++) before.push_back(Keys_GetBinding(k) ? Keys_GetBinding(k) : "");
    Com_WriteConfigFile("written.cfg");
    ClientTest_Command("unbindall");
    ClientTest_Command("exec written.cfg");
    for (int k = 0; k < MAX_KEYS; k++) {
        const char *b = Keys_GetBinding(k);
        EXPECT_EQ(before[k], b ? b : "") << Keys_NumberToName(k);
        EXPECT_LT(strlen(b ? b : ""), (size_t)MAX_STRING_CHARS);
    }
    // This variable would exist only if one of the "set injected 1" pieces had run as a command of
    // its own.
    EXPECT_EQ(Cvar_Find("injected"), nullptr);
    EXPECT_TRUE(g_ran.empty());
}

// ---------------------------------------------------------------- routing

using KeyRoutingTest = KeysTest;

// A press of END goes to exactly one place: the console line or the chat line (its
// cursor moves to the end), a module (it reports the key) or the key's binding.
TEST_F(KeyRoutingTest, APressGoesWhereTheCatchersAndStateSay) {
    StartModules();
    StartCgame();
    Keys_SetBinding(K_END, "stuff bound");
    enum { CONSOLE, CHAT, UI, CGAME, BINDING, NOWHERE };
    // The cases give the order of precedence: console, UI, client game, chat. With no catcher the
    // connection state decides: disconnected goes to the console line, while connecting or active
    // goes to the binding.
    const struct {
        int catchers;
        int state;
        int expected;
    } cases[] = {
        {0, CONN_DISCONNECTED, CONSOLE},
        {0, CONN_ACTIVE, BINDING},
        {0, CONN_CONNECTING, BINDING},
        {KEYS_TO_CONSOLE, CONN_ACTIVE, CONSOLE},
        {KEYS_TO_CONSOLE | KEYS_TO_UI | KEYS_TO_CGAME, CONN_ACTIVE, CONSOLE},
        {KEYS_TO_UI, CONN_ACTIVE, UI},
        {KEYS_TO_UI | KEYS_TO_CGAME | KEYS_TO_CHAT, CONN_DISCONNECTED, UI},
        {KEYS_TO_CGAME, CONN_ACTIVE, CGAME},
        {KEYS_TO_CGAME | KEYS_TO_CHAT, CONN_ACTIVE, CGAME},
        {KEYS_TO_CHAT, CONN_ACTIVE, CHAT},
        {KEYS_TO_CHAT, CONN_DISCONNECTED, CHAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("catchers " + std::to_string(c.catchers) + " state " + std::to_string(c.state));
        cls.keyCatchers = c.catchers;
        cls.state = c.state;
        // Both lines get the same text with the cursor at 0, so END moves the cursor to 3 in the
        // line that received it and leaves the other at 0.
        strcpy(con_inputField.text, "abc");
        con_inputField.cursor = 0;
        strcpy(chat_field.text, "abc");
        chat_field.cursor = 0;
        g_ran.clear();
        ClientTest_CgameCalls().clear();
        CoreTest_PrintLog log;
        Keys_Event(K_END, 1, 1000);
        Cbuf_ExecuteAll();
        EXPECT_EQ(con_inputField.cursor, c.expected == CONSOLE ? 3 : 0);
        EXPECT_EQ(chat_field.cursor, c.expected == CHAT ? 3 : 0);
        EXPECT_EQ(log.contains("uifixture: key 144 1\n"), c.expected == UI);
        EXPECT_EQ(ClientTest_CgameCalls().size(), c.expected == CGAME ? 1u : 0u);
        if (c.expected == CGAME) {
            EXPECT_EQ(ClientTest_CgameCalls()[0], (std::vector<int>{CGM_KEY_EVENT, K_END, 1}));
        }
        EXPECT_EQ(g_ran, c.expected == BINDING ? std::vector<std::string>{"stuff bound"} : std::vector<std::string>{});
        // Without the release the key would stay down and the next case's press would count as a
        // repeat. It comes after the checks, so whatever it sends to a module is not counted.
        Keys_Event(K_END, 0, 1001);
    }
}

TEST_F(KeyRoutingTest, AReleaseGoesToTheModuleThatCatchesKeys) {
    StartModules();
    StartCgame();
    cls.state = CONN_ACTIVE;
    CoreTest_PrintLog log;
    cls.keyCatchers = KEYS_TO_UI | KEYS_TO_CGAME;
    // No press came before, yet the release is still delivered. As with presses, the UI goes
    // before the client game.
    Keys_Event('k', 0, 10);
    EXPECT_TRUE(log.contains("uifixture: key 107 0\n"));
    EXPECT_TRUE(ClientTest_CgameCalls().empty());
    cls.keyCatchers = KEYS_TO_CGAME;
    Keys_Event('k', 0, 11);
    ASSERT_EQ(ClientTest_CgameCalls().size(), 1u);
    EXPECT_EQ(ClientTest_CgameCalls()[0], (std::vector<int>{CGM_KEY_EVENT, 'k', 0}));
}

TEST_F(KeyRoutingTest, EscapeClosesOrOpensWhatTheCatchersAndStateSay) {
    StartModules();
    StartCgame();
    CoreTest_PrintLog log;

    cls.state = CONN_ACTIVE;
    // Three catchers are set at once, and the escapes below peel them off: chat first, then the
    // client game, and the UI last.
    cls.keyCatchers = KEYS_TO_CHAT | KEYS_TO_CGAME | KEYS_TO_UI;
    strcpy(chat_field.text, "typed");
    Keys_Event(K_ESCAPE, 1, 0);
    EXPECT_EQ(cls.keyCatchers, KEYS_TO_CGAME | KEYS_TO_UI);
    EXPECT_STREQ(chat_field.text, "");

    Keys_Event(K_ESCAPE, 1, 0);
    EXPECT_EQ(cls.keyCatchers, KEYS_TO_UI);
    ASSERT_EQ(ClientTest_CgameCalls().size(), 1u);
    // The client takes the catcher bit away itself and then tells the module, with 0, that it no
    // longer handles events.
    EXPECT_EQ(ClientTest_CgameCalls()[0], (std::vector<int>{CGM_EVENT_HANDLING, 0, 0}));

    // The UI is not closed by the client: it receives the key and its catcher bit is left for the
    // module to change.
    Keys_Event(K_ESCAPE, 1, 0);
    EXPECT_TRUE(log.contains("uifixture: key 27 1\n"));

    log.clear();
    cls.keyCatchers = 0;
    Keys_Event(K_ESCAPE, 1, 0);
    EXPECT_TRUE(log.contains("uifixture: menu 2\n"));   // the in-game menu

    log.clear();
    cls.state = CONN_DISCONNECTED;
    cls.keyCatchers = 0;
    Keys_Event(K_ESCAPE, 1, 0);
    EXPECT_TRUE(log.contains("uifixture: menu 1\n"));   // the main menu again
}

TEST_F(KeyRoutingTest, AnyKeyDuringACinematicActsAsEscapeAndForgetsTheNextDemo) {
    StartModules();
    Cvar_Get("nextdemo", "demo next", 0);
    cls.state = CONN_CINEMATIC;
    CoreTest_PrintLog log;
    Keys_Event('x', 1, 0);
    EXPECT_STREQ(Cvar_StringValue("nextdemo"), "");
    EXPECT_TRUE(log.contains("uifixture: menu 1\n"));

    // Not for keys above 127 other than MOUSE1.
    Cvar_ForceSet("nextdemo", "demo next");
    cls.keyCatchers = 0;
    Keys_Event(K_MOUSE2, 1, 0);
    EXPECT_STREQ(Cvar_StringValue("nextdemo"), "demo next");
}

TEST_F(KeyRoutingTest, ButtonBindingsRunWithKeyAndTimeOnPressAndRelease) {
    cls.state = CONN_ACTIVE;
    // A piece starting with '+' gets the key number and event time added. On release its '+'
    // becomes '-', and the plain piece after it runs a second time.
    Keys_SetBinding(K_MOUSE1, "+probe;stuff after");
    Keys_Event(K_MOUSE1, 1, 1000);
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"+probe 178 1000", "stuff after"}));
    g_ran.clear();
    Keys_Event(K_MOUSE1, 0, 1200);
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"-probe 178 1200", "stuff after"}));
}

TEST_F(KeyRoutingTest, BindingPiecesAreCutAtSemicolonsAndPlainOnesRunOnlyAfterAButton) {
    cls.state = CONN_ACTIVE;
    // Empty pieces between semicolons are skipped and leading spaces and tabs are trimmed. Because
    // the binding starts with a button, its plain pieces run on both press and release.
    Keys_SetBinding('g', "+gauge ;;  stuff one; +probe;\tstuff two");
    Keys_Event('g', 1, 5);
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"+gauge 103 5", "stuff one", "+probe 103 5", "stuff two"}));
    g_ran.clear();
    Keys_Event('g', 0, 6);
    Cbuf_ExecuteAll();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"-gauge 103 6", "stuff one", "-probe 103 6", "stuff two"}));

    // A plain binding runs once on press and nothing on release, even with a button inside.
    g_ran.clear();
    Keys_SetBinding('h', "stuff first;+probe");
    Keys_Event('h', 1, 7);
    Cbuf_ExecuteAll();
    // A binding that does not start with '+' goes to the command buffer as it stands, so the
    // button inside arrives without key and time.
    EXPECT_EQ(g_ran, (std::vector<std::string>{"stuff first", "+probe"}));
    g_ran.clear();
    Keys_Event('h', 0, 8);
    Cbuf_ExecuteAll();
    // The release still goes through the pieces: "stuff first" is passed over, but the button
    // piece sends its '-' form with key 104 and time 8.
    EXPECT_EQ(g_ran, (std::vector<std::string>{"-probe 104 8"}));
}

TEST_F(KeyRoutingTest, UnboundKeysFrom200OnSayHowToBindThem) {
    cls.state = CONN_ACTIVE;
    CoreTest_PrintLog log;
    Keys_Event(199, 1, 0);
    EXPECT_EQ(log.text(), "");
    Keys_Event(200, 1, 0);
    EXPECT_EQ(log.text(), "JOY16 is unbound, use controls menu to set.\n");
}

TEST_F(KeyRoutingTest, HeldKeysAreCountedOnceAndNeverBelowZero) {
    cls.state = CONN_ACTIVE;
    Keys_Event('w', 1, 0);
    Keys_Event('w', 1, 30);   // auto-repeat
    EXPECT_EQ(keys_downCount, 1);
    // The second press raises the key's own repeat count to 2, while the count of held keys stays
    // at 1.
    EXPECT_EQ(keys['w'].repeats, 2);
    EXPECT_TRUE(Keys_IsDown('w'));
    Keys_Event('w', 0, 60);
    // A release without a press must not lower the count again, or it would drift below the number
    // of keys really held.
    Keys_Event('w', 0, 61);
    EXPECT_EQ(keys_downCount, 0);
    EXPECT_EQ(keys['w'].repeats, 0);
    EXPECT_FALSE(Keys_IsDown('w'));
}

TEST_F(KeyRoutingTest, TheConsoleKeysOnlyToggleTheConsole) {
    cls.state = CONN_ACTIVE;
    // Bound so that a toggle key reaching its binding would show up in g_ran.
    Keys_SetBinding('`', "stuff backquote");
    Keys_Event('`', 1, 0);
    EXPECT_EQ(cls.keyCatchers, KEYS_TO_CONSOLE);
    Keys_Event('`', 0, 0);
    Keys_Event('~', 1, 0);
    EXPECT_EQ(cls.keyCatchers, 0);
    Keys_CharEvent('`');
    Keys_CharEvent('~');
    Cbuf_ExecuteAll();
    EXPECT_TRUE(g_ran.empty());
    EXPECT_STREQ(con_inputField.text, "");
}

// Key numbers from modules and journals outside 0..255 reach no table.
TEST_F(KeyRoutingTest, KeyNumbersOutsideTheTableAreIgnoredEverywhere) {
    StartModules();
    cls.state = CONN_ACTIVE;
    // The extremes are included because a range check that does arithmetic on the key first could
    // overflow. For such keys the readers give neutral answers, not down and an empty string, so
    // callers need no check of their own.
    for (int key : {-1, -200, 256, 4096, INT_MIN, INT_MAX}) {
        Keys_Event(key, 1, 0);
        Keys_Event(key, 0, 0);
        Keys_CharEvent(key);
        Keys_SetBinding(key, "stuff never");
        EXPECT_EQ(Keys_IsDown(key), 0);
        EXPECT_STREQ(Keys_GetBinding(key), "");
        Keys_ReleaseBindingCommands(key, 0);
    }
    EXPECT_EQ(keys_downCount, 0);
    EXPECT_EQ(Keys_FindKeyForBinding("stuff never"), -1);

    CoreTest_PrintLog log;
    ClientTest_Command("uifix_bind 300 stuff");
    ClientTest_Command("uifix_bind -5 stuff");
    ClientTest_Command("uifix_keys -100000");
    // The two spaces after "binding" are the empty binding text between them.
    EXPECT_TRUE(log.contains("uifixture: key -100000 name <OUT OF RANGE> binding  down 0\n")) << log.text();
    EXPECT_EQ(Keys_FindKeyForBinding("stuff"), -1);
}

TEST_F(KeyRoutingTest, TheModuleReadsAndSetsBindingsByKeyNumber) {
    StartModules();
    CoreTest_PrintLog log;
    // The quotes keep the semicolon inside one argument. Without them the command buffer would
    // split the line and the module would see just "+attack".
    ClientTest_Command("uifix_bind 178 \"+attack;stuff x\"");
    EXPECT_STREQ(Keys_GetBinding(K_MOUSE1), "+attack;stuff x");
    Keys_Event('w', 1, 0);
    ClientTest_Command("uifix_keys 178");
    ClientTest_Command("uifix_keys 119");
    EXPECT_TRUE(log.contains("uifixture: key 178 name MOUSE1 binding +attack;stuff x down 0\n")) << log.text();
    EXPECT_TRUE(log.contains("uifixture: key 119 name w binding  down 1\n")) << log.text();
}

TEST_F(KeyRoutingTest, ClearingStatesReleasesHeldButtonsButNotTheConsoleKey) {
    StartModules();
    cls.state = CONN_ACTIVE;
    Keys_SetBinding(K_MOUSE1, "+probe");
    Keys_Event(K_MOUSE1, 1, 100);
    Keys_Event('`', 1, 100);
    Cbuf_ExecuteAll();
    g_ran.clear();
    // Set by hand over the console catcher that the backquote press turned on, so that the
    // releases reach the UI module and show in the log.
    cls.keyCatchers = KEYS_TO_UI;
    com_frameClock = 250;
    CoreTest_PrintLog log;
    Keys_ClearStates();
    Cbuf_ExecuteAll();
    // The made-up release carries the frame clock, 250, as its time, so the button command gets a
    // proper end time for the press at 100.
    EXPECT_EQ(g_ran, (std::vector<std::string>{"-probe 178 250"}));
    EXPECT_TRUE(log.contains("uifixture: key 178 0\n"));
    EXPECT_FALSE(log.contains("uifixture: key 96 0\n"));
    EXPECT_EQ(keys_downCount, 0);
    // The console key, 96, is not reported to the module, but it is no longer held either.
    for (int k = 0; k < MAX_KEYS; k++) EXPECT_FALSE(Keys_IsDown(k)) << k;
}

TEST_F(KeyRoutingTest, CharactersGoToTheLineOrModuleThatTakesThem) {
    StartModules();
    CoreTest_PrintLog log;
    cls.state = CONN_DISCONNECTED;
    cls.keyCatchers = 0;
    Keys_CharEvent('a');
    EXPECT_STREQ(con_inputField.text, "a");

    cls.state = CONN_ACTIVE;
    // An active game with no catcher drops characters, unlike a key press, which would go to the
    // binding.
    Keys_CharEvent('b');   // nobody takes it
    EXPECT_STREQ(con_inputField.text, "a");

    cls.keyCatchers = KEYS_TO_CHAT;
    chat_field.width = 30;
    Keys_CharEvent('c');
    EXPECT_STREQ(chat_field.text, "c");

    cls.keyCatchers = KEYS_TO_UI | KEYS_TO_CHAT;
    Keys_CharEvent('d');
    EXPECT_TRUE(log.contains("uifixture: key 1124 1\n"));   // 'd' + 1024
    EXPECT_STREQ(chat_field.text, "c");

    cls.keyCatchers = KEYS_TO_CONSOLE | KEYS_TO_UI;
    Keys_CharEvent('e');
    // The "a" is still there from the first step, and "e" joins it because the console goes before
    // the UI for characters too.
    EXPECT_STREQ(con_inputField.text, "ae");
}

}   // namespace
