// The program's start-up and frames with every layer installed as the program installs
// them, in a temporary game directory (the file system's base is the working directory).
#include "tests/support/core_harness.h"
#include "tests/support/filesystem_harness.h"
#include "tests/support/temp_dir.h"
#include "program/layers.h"
#include "platform/winapi/wgl_testing.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

class StartupTest : public ::testing::Test {
protected:
    TempDir dir;
    char oldCwd[512];
    void SetUp() override {
        Program_InstallLayers();
        ASSERT_TRUE(getcwd(oldCwd, sizeof(oldCwd)));
        dir.write("basevz/default.cfg", "echo default ran\nset order default\nseta saved fromdefault\n");
        // A client starts its user-interface module: the test one.
        ASSERT_EQ(symlink(UI_FIXTURE_PATH, (dir.path() + "/basevz/uix86.so").c_str()), 0);
        dir.write("basevz/vzconfig.cfg", "echo vzconfig ran\nset order vzconfig\n");
        dir.write("basevz/autoexec.cfg", "echo autoexec ran\nset order autoexec\n");
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        // A client starts its renderer: windowed, on the renderer tests' stand-in GL
        // driver, which needs no display.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        WinApi_SetSystemGLLibrary(FAKE_GL_DRIVER);
    }
    void TearDown() override {
        // The program's start-up runs once per process: shut down what it started, as quitting
        // does, and forget the core's variables, commands and hunk, so that the next case
        // starts the program afresh (a case that started it only in a child has nothing to stop).
        if (started_) {
            com_layers.server.SV_ShutdownServer("Server quit\n");
            com_layers.client.CL_Shutdown();
            CoreTest_StopFileSystem();
        }
        Cvar_ForgetAll();
        Cmd_ForgetAll();
        Hunk_Forget();
        Com_ResetErrorState();
        com_startupDone = 0;
        com_frameNumber = 0;
        (void)chdir(oldCwd);
    }
    void Start(const char *commandLine) {
        static char text[1024];
        // A client loads the test user-interface module as a native library, without asking.
        std::string line = commandLine;
        if (line.find("dedicated 1") == std::string::npos)
            line = "+set vm_ui 0 +set com_blindlyLoadDLLs 1 +set r_fullscreen 0 " + line;
        strncpy(text, line.c_str(), sizeof(text) - 1);
        started_ = true;
        Com_Startup(text);
    }
    bool started_ = false;
};

static size_t Find(const std::string &text, const char *part) {
    size_t at = text.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    return at;
}

TEST_F(StartupTest, StepsRunInOrderAndTheCommandLineWins) {
    CoreTest_PrintLog log;
    Start("+set dedicated 1 +set order cmdline +set developer 1 +echo first frame");
    const std::string &out = log.text();
    size_t version = Find(out, "VZ 1.32b/FDL/Halvex/VMx2/Halvexfix/RC1.01 win-x86 Oct 14 2012\n");
    size_t fs = Find(out, "----- FS_Startup -----");
    size_t def = Find(out, "default ran");
    size_t vz = Find(out, "vzconfig ran");
    size_t autoexec = Find(out, "autoexec ran");
    size_t hunk = Find(out, "Hunk_Clear: reset the hunk ok\n");
    size_t done = Find(out, "--- Common Initialization Complete ---\n");
    EXPECT_EQ(version, 0u);
    EXPECT_LT(version, fs);
    EXPECT_LT(fs, def);
    EXPECT_LT(def, vz);
    EXPECT_LT(vz, autoexec);
    EXPECT_LT(autoexec, hunk);
    EXPECT_LT(hunk, done);
    EXPECT_EQ(out.find("first frame"), std::string::npos);

    EXPECT_STREQ(Cvar_StringValue("order"), "cmdline");
    EXPECT_EQ(com_startupDone, 1);
    EXPECT_EQ(Cvar_IntegerValue("viewlog"), 1);   // dedicated shows the console
    EXPECT_STREQ(Cvar_StringValue("version"), "VZ 1.32b/FDL/Halvex/VMx2/Halvexfix/RC1.01 win-x86 Oct 14 2012");
    EXPECT_FALSE(cvar_changedFlags & CVAR_ARCHIVE);   // reading the scripts triggers no write

    // developer was set before the scripts: its commands exist.
    static std::vector<std::string> names;
    names.clear();
    Cmd_ForEachCommandName([](const char *n) { names.push_back(n); });
    for (const char *name : {"error", "crash", "freeze", "quit", "changeVectors", "writeconfig", "meminfo", "exec"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }

    log.clear();
    Com_RunFrame();
    EXPECT_NE(log.text().find("first frame \n"), std::string::npos);
    // Measured from start-up's end, not from the clock's origin (the system's
    // uptime). A loaded machine may still stall a while, so only a frame time
    // of a minute or more counts as wrong.
    size_t hitch = log.text().find("Hitch warning: ");
    if (hitch != std::string::npos) {
        EXPECT_LT(atoi(log.text().c_str() + hitch + 15), 60000) << log.text();
    }
    EXPECT_EQ(com_frameNumber, 1);
}

TEST_F(StartupTest, SavedSettingsAndTheCommandLineReachTheHunkAndTheCommonVariables) {
    // The saved configuration runs before the common variables and the hunk exist:
    // its values are adopted by the registrations that follow, and the command
    // line's hunk size, applied after the scripts, sizes the hunk.
    dir.write("basevz/vzconfig.cfg", "seta com_maxfps 30\nseta com_hunkMegs 9\n");
    CoreTest_PrintLog log;
    Start("+set dedicated 1 +set com_hunkMegs 3");
    cvar_record_t *maxfps = Cvar_Find("com_maxfps");
    ASSERT_NE(maxfps, nullptr);
    EXPECT_STREQ(maxfps->string, "30");
    EXPECT_STREQ(maxfps->resetString, "85");
    EXPECT_EQ(maxfps->flags & (CVAR_ARCHIVE | CVAR_USER_CREATED), CVAR_ARCHIVE);
    EXPECT_EQ(Hunk_FreeSpace(), 3 << 20);   // a dedicated server takes a small hunk
    EXPECT_FALSE(log.contains("Minimum com_hunkMegs"));
}

static std::vector<std::string> g_frameRan;
static void FrameRecord_f(void) { g_frameRan.push_back(Cmd_ArgAt(1)); }

// Each start-up needs a fresh process (variables such as the latched dedicated
// persist), so the two cases are two tests.
static void CheckFrameExecutions(const char *commandLine, const std::vector<std::string> &afterOneFrame, TempDir &dir) {
    Cmd_AddCommand("framerec", FrameRecord_f);
    Com_RunFrame();   // the start-up commands and the logo
    Cbuf_Reset();
    g_frameRan.clear();
    // One wait delays the rest by one execution of the buffer.
    Cbuf_AddText("framerec a;wait;framerec b\n");
    Com_RunFrame();
    EXPECT_EQ(g_frameRan, afterOneFrame) << commandLine;
    Com_RunFrame();
    EXPECT_EQ(g_frameRan, (std::vector<std::string>{"a", "b"})) << commandLine;
    // An archived change made by a command is written at the top of the next frame.
    Cbuf_AddText("seta framesaved 1\n");
    Com_RunFrame();
    EXPECT_EQ(dir.read("basevz/vzconfig.cfg").find("framesaved"), std::string::npos);
    Com_RunFrame();
    EXPECT_NE(dir.read("basevz/vzconfig.cfg").find("seta framesaved \"1\""), std::string::npos);
}

TEST_F(StartupTest, ADedicatedFrameExecutesTheBufferOnce) {
    Start("+set dedicated 1");
    CheckFrameExecutions("+set dedicated 1", {"a"}, dir);
}

TEST_F(StartupTest, AClientFrameExecutesTheBufferTwice) {
    Start("");
    CheckFrameExecutions("", {"a", "b"}, dir);
}

TEST_F(StartupTest, SafeModeSkipsTheSavedConfiguration) {
    CoreTest_PrintLog log;
    Start("+set dedicated 1 +safe");
    EXPECT_TRUE(log.contains("default ran"));
    EXPECT_FALSE(log.contains("vzconfig ran"));
    EXPECT_TRUE(log.contains("autoexec ran"));
    EXPECT_STREQ(Cvar_StringValue("order"), "autoexec");
}

TEST_F(StartupTest, WithoutCommandsTheLogoIsQueuedOnTheFirstRun) {
    CoreTest_PrintLog log;
    Start("");
    EXPECT_STREQ(Cvar_StringValue("nextmap"), "cinematic intro.RoQ");
    EXPECT_STREQ(Cvar_StringValue("com_introplayed"), "1");
    EXPECT_STREQ(Cvar_StringValue("r_uiFullScreen"), "1");
    EXPECT_STREQ(Cvar_StringValue("ui_singlePlayerActive"), "0");
    log.clear();
    // Without the client's handler the queued line reaches the unknown-command report,
    // which shows that it ran.
    Cmd_DeleteCommand("cinematic");
    Com_RunFrame();
    EXPECT_TRUE(log.contains("Unknown command \"cinematic\"")) << log.text();
    // The archived change of com_introplayed rewrites the configuration next frame.
    Com_RunFrame();
    EXPECT_TRUE(dir.exists("basevz/vzconfig.cfg"));
    EXPECT_NE(dir.read("basevz/vzconfig.cfg").find("seta com_introplayed \"1\""), std::string::npos);
}

static void DropNow_f(void) { Com_RaiseError(ERROR_DROP, "dropped on purpose"); }

TEST_F(StartupTest, ErrorsInAFrameResumeAtTheNextFrame) {
    Start("+set dedicated 1");
    Cmd_AddCommand("dropnow", DropNow_f);
    CoreTest_PrintLog log;
    Cbuf_AddText("dropnow\necho still queued\n");
    Com_RunFrame();
    EXPECT_TRUE(log.contains("ERROR: dropped on purpose"));
    EXPECT_FALSE(log.contains("still queued"));
    EXPECT_EQ(com_frameNumber, 0);   // the frame was abandoned
    Com_RunFrame();
    EXPECT_TRUE(log.contains("still queued"));
    EXPECT_EQ(com_frameNumber, 1);
}

TEST_F(StartupTest, QuitEndsWithSuccessAndFatalErrorsWithFailure) {
    EXPECT_EXIT(
        {
            Start("+set dedicated 1 +quit");
            for (int i = 0; i < 10; i++) Com_RunFrame();
            exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            Start("+set dedicated 1 +set developer 1 +error");
            for (int i = 0; i < 10; i++) Com_RunFrame();
            exit(0);
        },
        ::testing::ExitedWithCode(1), "Testing fatal error");
    EXPECT_EXIT(
        {
            Start("+set dedicated 1 +set developer 1 +crash");
            for (int i = 0; i < 10; i++) Com_RunFrame();
            exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(StartupTest, NonFatalErrorDuringStartupBecomesErrorDuringInitialization) {
    dir.write("basevz/autoexec.cfg", "dropnow\n");
    EXPECT_EXIT(
        {
            // A command that exists before start-up registers the rest.
            Z_InitSmallZone();
            Cmd_AddCommand("dropnow", DropNow_f);
            Start("+set dedicated 1");
            exit(0);
        },
        ::testing::ExitedWithCode(1), "Error during initialization");
}

TEST_F(StartupTest, MissingDefaultsAreFatal) {
    unlink((dir.path() + "/basevz/default.cfg").c_str());
    EXPECT_EXIT(Start("+set dedicated 1"), ::testing::ExitedWithCode(1), "Couldn't load default.cfg");
}

TEST_F(StartupTest, JournalOpensAfterTheFileSystemAndRecordsTheScriptsAndFrames) {
    CoreTest_PrintLog log;
    Start("+set dedicated 1 +set journal 1");
    const std::string &out = log.text();
    size_t fs = Find(out, "----- FS_Startup -----");
    size_t journal = Find(out, "Journaling events\n");
    size_t def = Find(out, "default ran");
    EXPECT_LT(fs, journal);
    EXPECT_LT(journal, def);
    Com_RunFrame();
    Com_RunFrame();
    Com_CloseLogAndJournal();
    std::string events = dir.read("basevz/journal.dat");
    EXPECT_GE(events.size(), 3 * 24u);   // at least the empty events of start-up and frames
    EXPECT_EQ(events.size() % 24, 0u);   // none of them carries a payload
    std::string data = dir.read("basevz/journaldata.dat");
    EXPECT_NE(data.find("echo default ran"), std::string::npos);
    EXPECT_NE(data.find("echo autoexec ran"), std::string::npos);
}

TEST_F(StartupTest, FrameReportsAndTheFreezeUsage) {
    Start("+set dedicated 1 +set developer 1");
    Com_RunFrame();
    CoreTest_PrintLog log;
    Cvar_ForceSet("com_speeds", "1");
    Cvar_ForceSet("com_showtrace", "1");
    c_traces = 7;
    c_brush_traces = 3;
    c_patch_traces = 2;
    c_pointcontents = 11;
    Com_RunFrame();
    // a dedicated server reports only what it measured: no client, renderer times
    size_t at = log.text().find("frame:1 all:");
    ASSERT_NE(at, std::string::npos) << log.text();
    std::string line = log.text().substr(at, log.text().find('\n', at) - at);
    int frame = -1, all = -1, sv = -1, ev = -1, gm = -1;
    ASSERT_EQ(sscanf(line.c_str(), "frame:%d all:%d sv:%d ev:%d gm:%d", &frame, &all, &sv, &ev, &gm), 5) << line;
    EXPECT_GE(all, 0) << line;
    EXPECT_GE(sv, 0) << line;
    EXPECT_GE(ev, 0) << line;
    EXPECT_EQ(line.find(" cl:"), std::string::npos) << line;
    EXPECT_TRUE(log.contains("   7 traces  (3b 2p)   11 points\n")) << log.text();
    EXPECT_EQ(c_traces, 0);
    EXPECT_EQ(c_pointcontents, 0);
    Cvar_ForceSet("com_speeds", "0");
    Cvar_ForceSet("com_showtrace", "0");
    log.clear();
    Cmd_RunLine("freeze");
    EXPECT_EQ(log.text(), "freeze <seconds>\n");
    int before = Com_CurrentMsec();
    Cmd_RunLine("freeze 0.05");
    EXPECT_GE(Com_CurrentMsec() - before, 50);
}
