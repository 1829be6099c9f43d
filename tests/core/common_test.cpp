/*
 * Checks how the start-up command line is split and used, and how frame times are adjusted. Lines
 * hands the text to Com_SplitCommandLine, and the start-up functions then work on the lines of the
 * latest split, so a test calls Lines before them. The command-line tests also count the bytes
 * queued in the command buffer and clear them with Cbuf_Reset before going on to another command
 * line.
 */
#include "tests/support/core_harness.h"
#include "core/core_local.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

static std::vector<std::string> Lines(const char *commandLine) {
    // Static storage outlives the call, since the split lines are read after Lines has returned.
    // strncpy pads with zeros and leaves the last byte at its initial zero, so the copy is
    // terminated.
    static char text[1024];
    strncpy(text, commandLine, sizeof(text) - 1);
    Com_SplitCommandLine(text);
    std::vector<std::string> lines;
    for (int i = 0; i < Com_CommandLineCount(); i++) lines.push_back(Com_CommandLineAt(i));
    return lines;
}

TEST(CommandLine, SplitsAtPlusAndLineBreaksOutsideQuotes) {
    CoreTest_Init();
    struct {
        const char *text;
        std::vector<std::string> lines;
    } cases[] = {
        {"+set developer 1 +map q3dm1", {"", "set developer 1 ", "map q3dm1"}},
        {"say \"a+b\"+quit", {"say \"a+b\"", "quit"}},
        {"one\ntwo\rthree", {"one", "two", "three"}},
        {"\"open quote +stays", {"\"open quote +stays"}},
        {"", {""}},
    };
    for (auto &c : cases) EXPECT_EQ(Lines(c.text), c.lines) << c.text;

    std::string many;
    for (int i = 0; i < 40; i++) many += "+c" + std::to_string(i);
    std::vector<std::string> lines = Lines(many.c_str());
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[30], "c29");
    EXPECT_EQ(lines[31].substr(0, 8), "c30+c31+");   // the rest stays in the last line
}

TEST(CommandLine, SafeModeBlanksItsLine) {
    CoreTest_Init();
    // The match ignores case but looks at the first word of a line alone: "+set safe 1" below
    // requests nothing.
    Lines("+set a 1 +SAFE +map x");
    EXPECT_EQ(Com_SafeModeRequested(), 1);
    EXPECT_STREQ(Com_CommandLineAt(2), "");
    EXPECT_EQ(Com_QueueCommandLineCommands(), 1);   // the blanked line is not queued
    EXPECT_EQ(Cbuf_QueuedBytes(), (int)strlen("set a 1 \nmap x\n"));
    Cbuf_Reset();
    Lines("+cvar_restart");
    EXPECT_EQ(Com_SafeModeRequested(), 1);
    Lines("+set safe 1 +map safe");
    EXPECT_EQ(Com_SafeModeRequested(), 0);
}

TEST(CommandLine, StartupVariablesAndQueuedCommands) {
    CoreTest_Init();
    Lines("+set alpha 1 +set beta \"two words\" +SET gamma 3 +map x");
    Com_ApplyStartupVariable("beta");
    EXPECT_EQ(Cvar_Find("alpha"), nullptr);
    EXPECT_STREQ(Cvar_StringValue("beta"), "two words");
    Com_ApplyStartupVariable(nullptr);
    EXPECT_STREQ(Cvar_StringValue("alpha"), "1");
    EXPECT_EQ(Cvar_Find("gamma"), nullptr);   // "SET" is not "set" here
    EXPECT_TRUE(Cvar_Find("alpha")->flags & CVAR_USER_CREATED);
    // Applied again (after the scripts), a variable only the command line made is
    // still the user's: cvar_restart removes it.
    Com_ApplyStartupVariable("beta");
    EXPECT_TRUE(Cvar_Find("beta")->flags & CVAR_USER_CREATED);
    // Applying again to a variable a subsystem registered keeps it the subsystem's.
    Cvar_Get("alpha", "0", CVAR_ARCHIVE);
    Com_ApplyStartupVariable(nullptr);
    EXPECT_FALSE(Cvar_Find("alpha")->flags & CVAR_USER_CREATED);

    EXPECT_EQ(Com_QueueCommandLineCommands(), 1);
    EXPECT_EQ(Cbuf_QueuedBytes(), (int)strlen("set alpha 1 \nset beta \"two words\" \nSET gamma 3 \nmap x\n"));
    Cbuf_Reset();
    // Lines with set or seta do not count as commands for the return value; the map line above
    // did.
    Lines("+set only 1 +seta also 2");
    EXPECT_EQ(Com_QueueCommandLineCommands(), 0);
}

TEST(FrameTime, ModifiersAndClamps) {
    CoreTest_Init();
    struct {
        const char *timescale, *fixedtime, *camera, *dedicated, *running;
        int in, out;
    } cases[] = {
        {"1", "0", "0", "0", "0", 16, 16},     {"2", "0", "0", "0", "0", 16, 32},
        {"0.5", "0", "0", "0", "0", 15, 7},    {"0.01", "0", "0", "0", "0", 15, 1},   // below 1 with a timescale: 1
        {"0", "0", "0", "0", "0", 16, 16},       // no timescale, no camera: unchanged
        {"0", "0", "1", "0", "0", 16, 0},        // camera mode freezes time
        {"3", "16", "0", "0", "0", 100, 16},     // fixed time wins
        {"1", "0", "0", "0", "1", 1000, 200},    // local game
        {"1", "0", "0", "0", "0", 9000, 5000},   // client of a remote server
        {"1", "0", "0", "1", "1", 9000, 5000},   // dedicated
    };
    // 0.5 * 15 = 7.5 is cut to 7, while 0.01 * 15 falls to 0 and is raised to 1. Each case sets
    // the five variables, so no value carries over from the one before.
    for (auto &c : cases) {
        Cvar_ForceSet("timescale", c.timescale);
        Cvar_ForceSet("fixedtime", c.fixedtime);
        Cvar_ForceSet("com_cameraMode", c.camera);
        Cvar_ForceSet("dedicated", c.dedicated);
        Cvar_ForceSet("sv_running", c.running);
        EXPECT_EQ(Com_ModifyFrameMsec(c.in), c.out) << c.timescale << " " << c.fixedtime << " " << c.in;
    }
    CoreTest_PrintLog log;
    // The settings of the last case still hold here. The warning starts above 500, so 501 prints
    // it and 500 does not.
    Com_ModifyFrameMsec(501);
    EXPECT_EQ(log.text(), "Hitch warning: 501 msec frame time\n");
    log.clear();
    Com_ModifyFrameMsec(500);
    EXPECT_EQ(log.text(), "");
}

TEST(FrameTime, WallClock) {
    int parts[9];
    for (int &p : parts) p = -1;
    int now = Com_WallClock(parts);
    EXPECT_GT(now, 1600000000);
    EXPECT_GE(parts[3], 1);
    EXPECT_LE(parts[4], 11);
    EXPECT_GE(parts[5], 120);
    // The second may tick over between the two calls, so a difference of 1 passes.
    EXPECT_EQ(Com_WallClock(nullptr) - now <= 1, true);
}
