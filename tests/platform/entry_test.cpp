// Process entry and the platform's start-up step.
#include "platform_harness.h"
#include "tests/support/core_harness.h"
#include "platform/winapi/winapi_testing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace {

// Quoting is decided per argument: a blank, a tab or an empty argument brings quotes, anything
// else is passed bare. An empty argument has to become "" because it would otherwise vanish from
// the line and shift the ones after it.
TEST(CommandLine, ArgumentsJoinWithBlanksAndQuotesKeepBlanksInOne) {
    struct Case {
        std::vector<const char *> args;
        const char *line;
    };
    const Case cases[] = {
        {{}, ""},
        {{"+set", "dedicated", "1"}, "+set dedicated 1"},
        {{"+map", "my map"}, "+map \"my map\""},
        {{"+set", "sv_hostname", ""}, "+set sv_hostname \"\""},
        {{"+say", "tab\there"}, "+say \"tab\there\""},
    };
    for (const Case &c : cases) {
        // The program name sits in argv[0] and is in none of the expected lines, so a start
        // without arguments gives the empty string.
        std::vector<char *> argv{(char *)"bromak"};
        for (const char *a : c.args) argv.push_back((char *)a);
        EXPECT_EQ(WinApi_JoinCommandLine((int)argv.size(), argv.data()), c.line);
    }
}

// Two statics give distinct non-null addresses to pass as handles. A non-null previous instance
// must end WinMain with 0 before it stores its own instance or opens the console window, which the
// two checks after the call confirm.
TEST(Entry, APreviousInstanceReturnsAtOnce) {
    static char self, other;
    sys_window.instance = nullptr;   // as before any entry
    EXPECT_EQ(WinMain((HINSTANCE)&self, (HINSTANCE)&other, (char *)"+set dedicated 1", SW_SHOWDEFAULT), 0);
    EXPECT_EQ(Sys_ConsoleWindowHandle(), nullptr);
    EXPECT_EQ(sys_window.instance, nullptr);
}

TEST(InitPlatform, CpuKeywordsForceTheTypeAndKeepTheText) {
    struct Case {
        const char *text;
        int type;
        bool warns;
    };
    // MMX and mmx both give 34, so case does not matter. Both generic and pentium end as type 0,
    // but only the unknown word pentium may warn.
    const Case cases[] = {
        {"MMX", 34, false},        {"mmx", 34, false}, {"x87", 33, false},    {"3DNow", 48, false},
        {"pentiumiii", 35, false}, {"AXP", 16, false}, {"generic", 0, false}, {"pentium", 0, true},
    };
    for (const Case &c : cases) {
        // Each start-up step registers its commands again: run each case in its own process.
        EXPECT_EXIT(
            {
                CoreTest_Init();
                CoreTest_PrintLog log;
                Cvar_Get("sys_cpustring", c.text, 0);
                Sys_InitPlatform();
                bool ok = Cvar_IntegerValue("sys_cpuid") == c.type &&
                          !strcmp(Cvar_StringValue("sys_cpustring"), c.text) &&
                          log.contains("...forcing CPU type to ") &&
                          log.contains(std::string("WARNING: unknown sys_cpustring '") + c.text + "'\n") == c.warns;
                exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.text;
    }
}

TEST(InitPlatform, DetectionStoresTheTypesText) {
    CoreTest_Init();
    CoreTest_PrintLog log;
    Sys_InitPlatform();
    // Asking for the type a second time must give what start-up stored, so detection has to be
    // repeatable.
    int type = Sys_DetectCpu();
    EXPECT_EQ(Cvar_IntegerValue("sys_cpuid"), type);
    // This machine has CPUID, MMX and SSE.
    EXPECT_TRUE(type == 35 || type == 48) << type;
    const char *text = type == 35 ? "Intel Pentium III" : "AMD w/ 3DNow!";
    EXPECT_STREQ(Cvar_StringValue("sys_cpustring"), text);
    EXPECT_TRUE(log.contains(std::string("...detecting CPU, found ") + text + "\n"));
}

TEST(InitPlatform, RegistersTheHandlesUserAndCommands) {
    static char self;
    sys_window.instance = (HINSTANCE)&self;
    CoreTest_Init();
    Sys_InitPlatform();
    // The variable holds an int, so where pointers are wider only the low 32 bits of the address
    // are compared.
    EXPECT_EQ(Cvar_IntegerValue("win_hinstance"), (int)(intptr_t)&self);
    EXPECT_EQ(Cvar_IntegerValue("win_wndproc"), (int)(intptr_t)&Sys_MainWindowProc);
    cvar_record_t *wndproc = Cvar_Find("win_wndproc");
    ASSERT_NE(wndproc, nullptr);
    EXPECT_TRUE(wndproc->flags & CVAR_ROM);
    EXPECT_STRNE(Cvar_StringValue("username"), "");
    EXPECT_STREQ(Cvar_StringValue("arch"), "winnt");
    // 148 is the size of the ANSI version record: five 4-byte fields plus 128 characters of text.
    EXPECT_EQ(sys_window.osVersion.dwOSVersionInfoSize, 148u);
    // The lambda captures nothing, so the set must be static for it to reach it.
    static std::set<std::string> commands;
    Cmd_ForEachCommandName([](const char *name) { commands.insert(name); });
    EXPECT_TRUE(commands.count("in_restart"));
    EXPECT_TRUE(commands.count("net_restart"));
    // The handle is shared by the whole process; it is cleared so that later tests do not find
    // this one's address.
    sys_window.instance = nullptr;
}

TEST(InitPlatform, ArchitectureFollowsTheVersion) {
    struct Case {
        DWORD platform, build;
        const char *arch;
    };
    const Case cases[] = {
        {VER_PLATFORM_WIN32_WINDOWS, 950, "win95"},
        {VER_PLATFORM_WIN32_WINDOWS, 0x040A03B6, "win95"},   // only the low 16 bits (950) count
        {VER_PLATFORM_WIN32_WINDOWS, 1111, "win95 osr2.x"},
        {VER_PLATFORM_WIN32_WINDOWS, 1998, "win98"},
        {7, 0, "unknown Windows variant"},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                WinApi_SetVersion(c.platform, 4, c.build, 1);
                CoreTest_Init();
                Sys_InitPlatform();
                exit(strcmp(Cvar_StringValue("arch"), c.arch) == 0 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.arch;
    }
}

TEST(InitPlatformDeathTest, UnsupportedSystemsAreFatal) {
    struct Case {
        DWORD platform, major;
        int ok;
        const char *message;
    };
    // Each row fails one check only: the first has a good version but a failing query, the second
    // a major version below 4, the third a sufficient version on the wrong platform.
    const Case cases[] = {
        {VER_PLATFORM_WIN32_NT, 5, 0, "Couldn't get OS info"},
        {VER_PLATFORM_WIN32_NT, 3, 1, "Bromak requires Windows version 4 or greater"},
        {VER_PLATFORM_WIN32s, 4, 1, "Bromak doesn't run on Win32s"},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                int devnull = open("/dev/null", O_RDONLY);
                dup2(devnull, 0);
                WinApi_SetVersion(c.platform, c.major, 0, c.ok);
                CoreTest_Init();
                Sys_OpenConsoleWindow();
                Sys_InitPlatform();
            },
            testing::ExitedWithCode(1), c.message);
    }
}

}   // namespace
